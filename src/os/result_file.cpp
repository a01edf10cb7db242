#include "os/result_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace korvane::os {

std::string result_stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    auto secs = static_cast<time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) millis += 1000, --secs;
    struct tm local {};
    localtime_r(&secs, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return fmt::format("{}{:03d}", text, millis);
}

namespace {

constexpr int kMaxSuffix = 1000;

Status write_and_sync(int fd, std::span<const uint8_t> bytes) {
    if (const int failed = base::write_all(fd, bytes.data(), bytes.size()); failed != 0)
        return err(base::os_error_text(failed == base::kWroteNothing ? EIO : failed));
    if (::fsync(fd) != 0) return err(base::os_error_text(errno));
    return {};
}

// Moves `from` to `to` unless `to` exists. renameat2 does that atomically; file systems
// without it get a hard link, which fails on an existing name just the same.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

Status move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (int code = rename_no_replace(from.string(), to.string()); code != 0) return err(base::os_error_text(code));
    return {};
}

Result<std::string> save_result_file(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& extension, std::span<const uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(base::os_error_text(ec.value()));

    // The temporary name starts with a dot so that folder listings skip it while it is written.
    std::string temp = (folder / ("." + stem + ".XXXXXX.part")).string();
    int fd = ::mkostemps(temp.data(), 5, O_CLOEXEC);
    if (fd < 0) return err(base::os_error_text(errno));
    Status written = write_and_sync(fd, bytes);
    if (::close(fd) != 0 && written) written = err(base::os_error_text(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return err(written.take_error());
    }
    // mkostemps creates the file 0600; results are ordinary user files.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);

    for (int n = 0; n <= kMaxSuffix; ++n) {
        std::string name = n == 0 ? stem + extension : fmt::format("{}-{}{}", stem, n, extension);
        int code = rename_no_replace(temp, (folder / name).string());
        if (code == 0) return name;
        if (code != EEXIST) {
            ::unlink(temp.c_str());
            return err(base::os_error_text(code));
        }
    }
    ::unlink(temp.c_str());
    return err(base::os_error_text(EEXIST));
}

}  // namespace korvane::os
