/*
 * Turns errno values into text through the standard library's generic category, and drives
 * write(2) until a whole buffer has gone out or a call makes no progress.
 */
#include "base/system_error.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace korvane::base {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string os_error_text(int code) { return fmt::format("{} (os error {})", errno_text(code), code); }

int write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return kWroteNothing;
        // If 3 of 10 bytes go out, the next round writes the remaining 7 from bytes + 3.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace korvane::base
