/*
 * Owns descriptors, opens files for reading without blocking, and replaces files atomically. The
 * worded helpers do the flushing and writing with a caller-chosen error text; the public functions
 * of the same purpose call them with the plain errno text. replace_file chains them in a fixed
 * order: create a temporary file, write, flush, rename, flush the folder.
 */
#include "os/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "os/partial_files.h"

namespace korvane::os {


UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// The old descriptor is closed before the new one is taken over. Without the self check, moving an
// object onto itself would close the descriptor it keeps.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

ReadableFile open_for_reading(const std::filesystem::path& path) {
    ReadableFile file;
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal of this process
    // before the check below refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        file.error = errno;
        return file;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) file.error = errno;
    else if (S_ISDIR(st.st_mode)) file.error = EISDIR;
    else if (!S_ISREG(st.st_mode)) file.error = kNotRegularFile;
    // On refusal the local owner closes the descriptor, and file.fd stays invalid, so ok() is
    // false.
    if (file.error != 0) return file;
    // Reads of a regular file never wait anyway; the flag is dropped so that nobody downstream
    // sees EAGAIN semantics they did not ask for.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    file.size = static_cast<std::uint64_t>(st.st_size);
    // Moved in last, so a valid descriptor always comes with its size filled in.
    file.fd = std::move(fd);
    return file;
}

std::string open_error_text(int error) {
    return error == kNotRegularFile ? std::string("not a regular file") : base::os_error_text(error);
}

namespace {

// The steps below word the system's errors with `describe`.
Status close_synced_worded(UniqueFd& fd, std::string (*describe)(int)) {
    if (!fd.valid()) return {};
    int rc = ::fsync(fd.get());
    // Saved at once, since close may change errno. The descriptor is released and closed even when
    // the flush failed, so the owner does not close it a second time.
    int saved = errno;
    ::close(fd.release());
    if (rc != 0) return err(describe(saved));
    return {};
}

Status write_all_worded(int fd, const char* data, std::size_t length, std::string (*describe)(int)) {
    const int failed = base::write_all(fd, data, length);
    // kWroteNothing is no errno, so it is turned into EIO before it is worded.
    if (failed != 0) return err(describe(failed == base::kWroteNothing ? EIO : failed));
    return {};
}

Status sync_folder_worded(const std::filesystem::path& folder, std::string (*describe)(int)) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return err(describe(errno));
    return close_synced_worded(fd, describe);
}

// Uses the low 64 bits only: "a.json" with the value 0x1f gives ".a.json.tmp-000000000000001f".
std::string default_temp_name(const std::string& target_name, unsigned __int128 random) {
    return fmt::format(".{}.tmp-{:016x}", target_name, static_cast<std::uint64_t>(random));
}

// A new file beside `target` that nobody else can have opened: O_EXCL on a random name.
Result<std::pair<UniqueFd, std::filesystem::path>> create_temp_beside(const std::filesystem::path& target,
                                                                      std::string (*describe)(int),
                                                                      TempName temp_name) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned __int128 value = 0;
        // Four 32-bit draws fill the 128 bits, the first one ending up highest.
        for (int word = 0; word < 4; ++word) value = (value << 32) | random();
        // The same folder as the target, because rename cannot cross file systems.
        std::string temp = (target.parent_path() / temp_name(target.filename().string(), value)).string();
        UniqueFd fd(create_partial_file(temp, [&temp] {
            return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }));
        if (fd.valid()) return std::pair{std::move(fd), std::filesystem::path(temp)};
        // Only a name already taken is worth another draw, up to 16 times; an error such as a
        // missing folder ends the loop at once.
        if (errno != EEXIST) return err(describe(errno));
    }
    return err("could not create a temporary file");
}

}  // namespace

Status UniqueFd::close_synced() { return close_synced_worded(*this, base::errno_text); }

Status write_all(int fd, const char* data, std::size_t length) {
    return write_all_worded(fd, data, length, base::errno_text);
}

Status sync_folder(const std::filesystem::path& folder) { return sync_folder_worded(folder, base::errno_text); }

Status replace_file(const std::filesystem::path& file, std::string_view bytes, std::optional<mode_t> mode,
                    std::string (*describe)(int), TempName temp_name) {
    auto temp = create_temp_beside(file, describe, temp_name ? temp_name : default_temp_name);
    if (!temp) return err(temp.take_error());
    auto& [fd, temp_path] = *temp;
    // Runs on each way out, after the rename or the unlink, so the file stays registered as
    // partial for as long as it may exist. It refers to temp_path, which is declared earlier and
    // so outlives it.
    struct Forget {
        const std::filesystem::path& path;
        ~Forget() { forget_partial_file(path.string()); }
    } forget{temp_path};
    Status written;
    // Set before any byte is written, so the content is never readable under a wider mode. Unlike
    // the mode given to open, fchmod ignores the umask.
    if (mode && ::fchmod(fd.get(), *mode) != 0) written = err(describe(errno));
    if (written) written = write_all_worded(fd.get(), bytes.data(), bytes.size(), describe);
    // Each step runs only if the earlier ones succeeded. The flush must precede the rename, or a
    // crash could leave the final name pointing at incomplete data.
    if (written) written = close_synced_worded(fd, describe);
    if (written && ::rename(temp_path.c_str(), file.c_str()) != 0) written = err(describe(errno));
    if (!written) {
        ::unlink(temp_path.c_str());
        return written;
    }
    return sync_folder_worded(file.parent_path(), describe);
}

}  // namespace korvane::os
