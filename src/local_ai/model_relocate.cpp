#include "local_ai/model_relocate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "os/file_io.h"
#include "base/log.h"
#include "local_ai/model_download.h"
#include "local_ai/models.h"

namespace korvane::local_ai {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::models";
constexpr std::size_t kCopyChunk = 1 << 20;


// Component by component, so "a/b/", "a//b" and "a/./b" name the same folder as "a/b".
bool same_components(const fs::path& a, const fs::path& b) {
    auto significant = [](const fs::path& p) {
        std::vector<fs::path> parts;
        for (const auto& part : p)
            if (!part.empty() && part != ".") parts.push_back(part);
        return parts;
    };
    return significant(a) == significant(b);
}

// Both exist and are one folder (links, "..", bind mounts seen through).
bool same_folder_on_disk(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Copies `source` over `dest` (created or truncated) and answers the number of bytes copied.
Result<std::uint64_t> copy_counting(const fs::path& source, const fs::path& dest) {
    os::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return err(base::errno_text(errno));
    os::UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) return err(base::errno_text(errno));
    std::vector<char> buffer(kCopyChunk);
    std::uint64_t copied = 0;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(base::errno_text(errno));
        if (n == 0) break;
        KORVANE_TRY(os::write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)));
        copied += static_cast<std::uint64_t>(n);
    }
    KORVANE_TRY(out.close_synced());
    return copied;
}

// The files of `dir` in listing order (links to files count, folders are skipped); empty when
// the folder does not exist.
Result<std::vector<fs::path>> list_files(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec == std::errc::no_such_file_or_directory) return files;
    if (ec) return err(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        if (it->is_regular_file(status_ec)) files.push_back(it->path());
    }
    if (ec) return err(ec.message());
    return files;
}

Status move_file(const fs::path& source, const fs::path& new_dir) {
    const std::string name = source.filename().string();
    const fs::path temp = new_dir / (name + std::string(kRelocatingSuffix));
    const fs::path dest = new_dir / name;

    std::error_code ec;
    std::uintmax_t size = fs::file_size(source, ec);
    if (ec) {
        KLOG_WARN(kTarget, "failed to read source file metadata during relocation: {}", ec.message());
        return err("storage_error");
    }
    auto copied = copy_counting(source, temp);
    if (!copied) {
        KLOG_WARN(kTarget, "failed to copy model file during relocation: {}", copied.error());
        return err("storage_error");
    }
    if (*copied != size) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        KLOG_WARN(kTarget, "relocation copy size mismatch for {}: expected {}, got {}", temp.filename().string(), size,
                  *copied);
        return err("storage_error");
    }
    fs::rename(temp, dest, ec);
    if (ec) {
        KLOG_WARN(kTarget, "failed to finalize relocated model file: {}", ec.message());
        return err("storage_error");
    }
    fs::remove(source, ec);
    if (ec) {
        KLOG_WARN(kTarget, "failed to remove source model file after relocation: {}", ec.message());
        return err("storage_error");
    }
    return {};
}

}  // namespace

Json to_json(const ModelRelocationProgress& progress) {
    Json out;
    out["fileIndex"] = progress.file_index;
    out["totalFiles"] = progress.total_files;
    out["currentFile"] = progress.current_file;
    return out;
}

Status set_models_directory(AppHandle& app, const std::string& new_path) {
    auto old_dir = models_directory(app);
    if (!old_dir) return err(old_dir.take_error());
    const fs::path new_dir(new_path);
    // A relative or empty text would land in the process's working folder, which the location
    // file cannot name.
    if (new_path.empty() || !new_dir.is_absolute()) {
        KLOG_WARN(kTarget, "refused models directory that is not an absolute path");
        return err("storage_error");
    }
    if (same_components(*old_dir, new_dir) || same_folder_on_disk(*old_dir, new_dir)) return {};

    auto claim = RelocationClaim::try_acquire();
    if (!claim) return err("busy");

    std::error_code ec;
    fs::create_directories(new_dir, ec);
    if (ec) {
        KLOG_WARN(kTarget, "failed to create new models directory: {}", ec.message());
        return err("storage_error");
    }
    auto files = list_files(*old_dir);
    if (!files) {
        KLOG_WARN(kTarget, "failed to read current models directory: {}", files.error());
        return err("storage_error");
    }
    const auto total = static_cast<std::uint32_t>(files->size());
    for (std::uint32_t i = 0; i < total; ++i) {
        const fs::path& source = (*files)[i];
        app.emit(kRelocationProgressEvent,
                 to_json(ModelRelocationProgress{i, total, utf8_lossy(source.filename().native())}));
        KORVANE_TRY(move_file(source, new_dir));
    }
    fs::remove(*old_dir, ec);  // only succeeds when it is left empty

    auto location = models_location_path(app);
    if (!location) return err(location.take_error());
    Json config;
    config["path"] = new_path;
    fs::create_directories(location->parent_path(), ec);
    if (Status saved = os::replace_file(*location, base::dump_json(config));
        !saved) {
        KLOG_WARN(kTarget, "failed to persist models location config: {}", saved.error());
        return err("storage_error");
    }
    return {};
}

runtime::Task<Status> set_models_directory_command(std::shared_ptr<AppHandle> app, std::string new_path) {
    auto work = [app, new_path] { return set_models_directory(*app, new_path); };
    auto joined = co_await runtime::run_blocking(work);
    if (!joined) co_return err("internal_error");
    co_return std::move(joined).value();
}

}  // namespace korvane::local_ai
