#include "os/text_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace korvane::os {

Result<std::string> read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(base::os_error_text(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return err(base::os_error_text(e));
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Status write(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return err(base::os_error_text(errno));
    if (const int failed = base::write_all(fd, bytes.data(), bytes.size()); failed != 0) {
        ::close(fd);
        return err(base::os_error_text(failed == base::kWroteNothing ? EIO : failed));
    }
    if (::close(fd) != 0) return err(base::os_error_text(errno));
    return {};
}

}  // namespace korvane::os
