/*
 * Reads and writes whole files through plain descriptors, retrying interrupted reads and turning
 * failures into error text. read takes a path and has no size limit, while read_regular_file opens
 * through file_io.h and leaves the bounded reading to read_descriptor. write truncates the file in
 * place, so a concurrent reader can see it empty or half written.
 */
#include "os/text_file.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "os/file_io.h"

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
            // Saved because close may change errno.
            const int e = errno;
            ::close(fd);
            return err(base::os_error_text(e));
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<std::string> read_descriptor(int fd, std::uint64_t size_hint, std::uint64_t max_bytes) {
    const auto too_large = [&] { return err(fmt::format("the file is larger than {} bytes", max_bytes)); };
    // Refused before a buffer of that size is allocated.
    if (size_hint > max_bytes) return too_large();
    // Room for one byte more than expected, to see the end of the file without growing.
    const std::uint64_t cap = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
    // With size_hint 10 and max_bytes 20 this is 11 bytes: ten are read, and the next read finds
    // the end with no growth.
    std::string out(static_cast<std::size_t>(std::min(size_hint + 1, cap)), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            // A full buffer of max_bytes + 1 proves the file is too large; a file of exactly
            // max_bytes still passes.
            if (done > max_bytes) return too_large();
            // Doubles, but to no less than 4096 and no more than cap: a hint of 0 goes from 1 to
            // 4096 to 8192.
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(out.size() * 2, 4096), cap)));
        }
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(base::os_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the unused zero bytes behind what was read.
    out.resize(done);
    return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    ReadableFile file = open_for_reading(path);
    if (!file.ok()) return err(open_error_text(file.error));
    // The size found at opening is only a hint; a file that grows meanwhile is still read to its
    // end, within the limit.
    return read_descriptor(file.fd.get(), file.size, max_bytes);
}

Status write(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return err(base::os_error_text(errno));
    if (const int failed = base::write_all(fd, bytes.data(), bytes.size()); failed != 0) {
        ::close(fd);
        return err(base::os_error_text(failed == base::kWroteNothing ? EIO : failed));
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) return err(base::os_error_text(errno));
    return {};
}

}  // namespace korvane::os
