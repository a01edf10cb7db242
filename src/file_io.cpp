/*
 * Turns failing POSIX calls into Status errors through errno_text, with UniqueFd as the single
 * owner that closes its descriptor on destruction, on reassignment or after a sync.
 */
#include "file_io.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvane {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Status UniqueFd::close_synced() {
    if (fd_ < 0) return {};
    int rc = ::fsync(fd_);
    // Saved before close, which may overwrite errno; the descriptor is closed even when the sync
    // failed.
    int saved = errno;
    ::close(release());
    if (rc != 0) return err(errno_text(saved));
    return {};
}

Status write_all(int fd, const char* data, std::size_t length) {
    std::size_t written = 0;
    while (written < length) {
        // After a short write of 3 of 10 bytes, the next call starts at offset 3 and asks for 7.
        ssize_t n = ::write(fd, data + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(errno_text(errno));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace korvane
