/*
 * Writes a result to a hidden temporary file in the target folder, flushes it, and gives it its
 * final name only when complete, adding a number when the name is taken. Both saves run through
 * the overload that takes a writer; the one for bytes merely wraps them in such a writer. The
 * temporary name is recorded in the partial file registry from creation until the save returns.
 * Staying within one folder keeps the final rename on one file system.
 */
#include "os/result_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "os/partial_files.h"

namespace korvane::os {

std::string result_stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    auto secs = static_cast<time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    // Division truncates towards zero, so times before 1970 leave a negative remainder: -1 ms
    // gives secs 0 and millis -1, corrected to secs -1 and millis 999.
    if (millis < 0) millis += 1000, --secs;
    struct tm local {};
    localtime_r(&secs, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return fmt::format("{}{:03d}", text, millis);
}

namespace {

constexpr int kMaxSuffix = 1000;

// Moves `from` to `to` unless `to` exists. renameat2 does that atomically; file systems
// without it get a hard link, which fails on an existing name just the same.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two codes mean the call or its flag is not supported here; other codes, EEXIST among
    // them, are the real answer and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // Both names exist for a moment between link and unlink, but the target is never overwritten.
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
    return save_result_file(folder, stem, extension, [bytes](int fd) -> Status {
        if (const int failed = base::write_all(fd, bytes.data(), bytes.size()); failed != 0)
            return err(base::os_error_text(failed == base::kWroteNothing ? EIO : failed));
        return {};
    });
}

Result<std::string> save_result_file(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& extension, const ResultWriter& write) {
    // The folders that do not exist yet, outermost last, to be removed again after a failure.
    std::vector<std::filesystem::path> created;
    std::error_code ec;
    // With only /a present, /a/b/c collects /a/b/c and then /a/b, so remove_created deletes
    // children before parents. The root is its own parent, hence the break.
    for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        created.push_back(p);
        if (p == p.parent_path()) break;
    }
    auto remove_created = [&] {
        std::error_code ignored;
        for (const auto& p : created) std::filesystem::remove(p, ignored);  // only while empty
    };
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(base::os_error_text(ec.value()));

    // The temporary name starts with a dot so that folder listings skip it while it is written.
    std::string temp = (folder / ("." + stem + ".XXXXXX.part")).string();
    // 5 is the length of ".part", which mkostemps keeps while it replaces the six X's in temp
    // itself.
    int fd = create_partial_file(temp, [&temp] { return ::mkostemps(temp.data(), 5, O_CLOEXEC); });
    if (fd < 0) {
        // Taken before remove_created, whose file system calls may change errno.
        int code = errno;
        remove_created();
        return err(base::os_error_text(code));
    }
    // Forgets the path on each return below, after the rename or unlink, so an exit in between
    // still finds it recorded. Declared after temp, it is destroyed first and its reference stays
    // valid.
    struct Forget {
        const std::string& path;
        ~Forget() { forget_partial_file(path); }
    } forget{temp};
    Status written = write(fd);
    // Flushed before the rename, so the final name does not appear ahead of its contents. This
    // step and the close keep an earlier error rather than replace it.
    if (written && ::fsync(fd) != 0) written = err(base::os_error_text(errno));
    if (::close(fd) != 0 && written) written = err(base::os_error_text(errno));
    if (!written) {
        ::unlink(temp.c_str());
        remove_created();
        return err(written.take_error());
    }
    // mkostemps creates the file 0600; results are ordinary user files.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);

    // Tries stem, then stem-1 up to stem-1000. Only EEXIST moves on to the next name, since
    // another error would just repeat.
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
