/*
 * Serves reads at arbitrary offsets from one descriptor, keeping the latest small read's
 * surroundings in memory so that neighbouring small reads need no system call. pread takes its own
 * offset, so no file position is shared between calls. The object owns the descriptor, and -1
 * marks one that has been moved from.
 */
#include "media/mp4/buffered_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/system_error.h"
#include "os/file_io.h"

namespace korvane::media::mp4 {

Result<BufferedFile> BufferedFile::open(const std::string& path) {
    os::ReadableFile file = os::open_for_reading(path);
    if (!file.ok()) return err(os::open_error_text(file.error));
    // release() gives up the handle's ownership, so only the new object closes the descriptor.
    return BufferedFile(file.fd.release());
}

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), buffer_offset_(other.buffer_offset_) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Leaving -1 behind keeps the other object's destructor from closing the descriptor now
        // held here.
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        buffer_offset_ = other.buffer_offset_;
    }
    return *this;
}

BufferedFile::~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> BufferedFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return err(base::os_error_text(errno));
    return static_cast<uint64_t>(st.st_size);
}

Status BufferedFile::fill(uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked, so each pass resumes after the `done` bytes
        // already stored.
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(fmt::format("reading at byte {}: {}", offset + done, base::os_error_text(errno)));
        }
        if (n == 0) return err(fmt::format("unexpected end of file at byte {}", offset + done));
        done += static_cast<size_t>(n);
    }
    return {};
}

Status BufferedFile::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (out.empty()) return {};  // empty samples exist; there is nothing to copy
    // Large reads leave the buffer as it was, so it can still serve later small reads.
    if (out.size() >= kBufferSize) return fill(offset, out);
    // The whole request must lie inside the buffer. With 8192 bytes held from 1000, a 16-byte read
    // at 9180 ends at 9196, past 9192, so the buffer is refilled from 9180.
    if (offset < buffer_offset_ || offset + out.size() > buffer_offset_ + buffer_.size()) {
        buffer_.resize(kBufferSize);
        size_t got = 0;
        while (got < kBufferSize) {
            ssize_t n = ::pread(fd_, buffer_.data() + got, kBufferSize - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                // The buffer may be partly overwritten and no longer matches buffer_offset_;
                // emptying it forces the next small read to refill.
                buffer_.clear();
                return err(fmt::format("reading at byte {}: {}", offset + got, base::os_error_text(errno)));
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        // Near the end of the file fewer bytes arrive; shrinking to `got` keeps stale or zero
        // bytes from counting as file data.
        buffer_.resize(got);
        buffer_offset_ = offset;
        if (got < out.size()) return err(fmt::format("unexpected end of file at byte {}", offset + got));
    }
    std::memcpy(out.data(), buffer_.data() + (offset - buffer_offset_), out.size());
    return {};
}

}  // namespace korvane::media::mp4
