#include "os/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace korvane::os {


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
    int saved = errno;
    ::close(release());
    if (rc != 0) return err(base::errno_text(saved));
    return {};
}

Status write_all(int fd, const char* data, std::size_t length) {
    const int failed = base::write_all(fd, data, length);
    if (failed != 0) return err(base::errno_text(failed == base::kWroteNothing ? EIO : failed));
    return {};
}

namespace {


// A new file beside `target` that nobody else can have opened: O_EXCL on a random name.
Result<std::pair<UniqueFd, std::filesystem::path>> create_temp_beside(const std::filesystem::path& target,
                                                                      std::string (*describe)(int)) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temp = target.parent_path() / fmt::format(".{}.tmp-{:08x}{:08x}",
                                                                        target.filename().string(), random(), random());
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid()) return std::pair{std::move(fd), temp};
        if (errno != EEXIST) return err(describe(errno));
    }
    return err("could not create a temporary file");
}

}  // namespace

Status sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return err(base::errno_text(errno));
    return fd.close_synced();
}

Status replace_file(const std::filesystem::path& file, std::string_view bytes, std::optional<mode_t> mode,
                    std::string (*describe)(int)) {
    auto temp = create_temp_beside(file, describe);
    if (!temp) return err(temp.take_error());
    auto& [fd, temp_path] = *temp;
    Status written;
    if (mode && ::fchmod(fd.get(), *mode) != 0) written = err(describe(errno));
    if (written) written = write_all(fd.get(), bytes.data(), bytes.size());
    if (written) written = fd.close_synced();
    if (written && ::rename(temp_path.c_str(), file.c_str()) != 0) written = err(describe(errno));
    if (!written) {
        ::unlink(temp_path.c_str());
        return written;
    }
    return sync_folder(file.parent_path());
}

}  // namespace korvane::os
