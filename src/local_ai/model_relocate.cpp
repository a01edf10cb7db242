#include "local_ai/model_relocate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "os/file_io.h"
#include "os/text_file.h"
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
    // The new name must be on disk before the only other copy goes: folders on two drives
    // are written back in no particular order.
    if (Status synced = os::sync_folder(new_dir); !synced) {
        KLOG_WARN(kTarget, "failed to finalize relocated model file: {}", synced.error());
        return err("storage_error");
    }
    fs::remove(source, ec);
    if (ec) {
        KLOG_WARN(kTarget, "failed to remove source model file after relocation: {}", ec.message());
        return err("storage_error");
    }
    return {};
}

// Creates `dir` and the missing folders above it, each new one's name flushed to disk in its
// parent, so that a power loss cannot take the folder (and the files moved into it) away.
Status create_folders_synced(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path at = dir; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    fs::create_directories(dir, ec);
    if (ec) return err(ec.message());
    for (const auto& created : missing) KORVANE_TRY(os::sync_folder(created.parent_path()));
    return {};
}

Status write_location(const fs::path& location, const std::string& path_text) {
    Json config;
    config["path"] = path_text;
    std::error_code ec;
    fs::create_directories(location.parent_path(), ec);
    if (Status saved = os::replace_file(location, base::dump_json(config)); !saved) {
        KLOG_WARN(kTarget, "failed to persist models location config: {}", saved.error());
        return err("storage_error");
    }
    return {};
}

void remove_record(const fs::path& record) {
    std::error_code ec;
    fs::remove(record, ec);
    if (ec) KLOG_WARN(kTarget, "failed to remove the record of the models folder move: {}", ec.message());
    (void)os::sync_folder(record.parent_path());
}

bool exists_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Moves every listed file still in `from` into `to`; a half-written copy beside a file that has
// arrived is removed (it is never renamed into place: only a whole copy is).
Status move_listed(const std::vector<std::string>& files, const fs::path& from, const fs::path& to) {
    if (Status created = create_folders_synced(to); !created) {
        KLOG_WARN(kTarget, "failed to create new models directory: {}", created.error());
        return err("storage_error");
    }
    for (const auto& name : files) {
        if (exists_at(from / name)) KORVANE_TRY(move_file(from / name, to));
        std::error_code ec;
        if (exists_at(to / name)) fs::remove(to / (name + std::string(kRelocatingSuffix)), ec);
    }
    return {};
}

std::string unix_millis() {
    using namespace std::chrono;
    return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

void finish_interrupted_move(const fs::path& local) {
    const fs::path record_path = local / kMoveRecordFileName;
    std::error_code ec;
    if (!fs::exists(record_path, ec)) return;
    auto text = os::read(record_path);
    auto record = text ? parse_models_move_record(*text) : std::nullopt;
    if (!record) {
        fs::path aside = record_path;
        aside += ".corrupt-" + unix_millis();
        fs::rename(record_path, aside, ec);
        KLOG_WARN(kTarget, "the record of a models folder move cannot be read; set it aside as {}",
                  aside.filename().string());
        return;
    }
    const fs::path to(record->to);
    if (!fs::is_directory(to, ec)) {
        // The move made its folder before anything else, so it has vanished (a drive that is
        // not mounted now): the files that reached it cannot be moved either way, and making
        // the folder anew would put the others beside a mount point.
        const bool none_moved = std::all_of(record->files.begin(), record->files.end(),
                                            [&](const std::string& name) { return exists_at(record->from / name); });
        if (none_moved) {
            remove_record(record_path);
            KLOG_INFO(kTarget, "start-up: the models folder move that was cut short had moved nothing");
        } else {
            KLOG_ERROR(kTarget, "start-up: the folder of the models folder move that was cut short is not there; "
                                "trying again at the next start");
        }
        return;
    }
    KLOG_INFO(kTarget, "start-up: finishing the models folder move that was cut short ({} files)", record->files.size());
    if (move_listed(record->files, record->from, to).ok()) {
        fs::remove(record->from, ec);  // only succeeds when it is left empty
        if (write_location(local / kLocationFileName, record->to).ok()) {
            remove_record(record_path);
            KLOG_INFO(kTarget, "start-up: the models folder move is finished");
            return;
        }
    }
    // The new folder cannot take them (a full or read-only drive): back to where they were.
    KLOG_WARN(kTarget, "start-up: the models folder move cannot be finished; moving the files back");
    if (move_listed(record->files, to, record->from).ok()) {
        for (const auto& name : record->files) fs::remove(to / (name + std::string(kRelocatingSuffix)), ec);
        fs::remove(to, ec);
        if (models_directory_in(local) == record->from ||
            write_location(local / kLocationFileName, record->from.string()).ok()) {
            remove_record(record_path);
            KLOG_INFO(kTarget, "start-up: the models folder move is undone");
            return;
        }
    }
    KLOG_ERROR(kTarget, "start-up: the models folder move can be neither finished nor undone; trying again at the next start");
}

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
    auto location = models_location_path(app);
    if (!location) return err(location.take_error());
    const fs::path local = location->parent_path();
    const fs::path record_path = local / kMoveRecordFileName;
    // A move that start-up could not finish keeps its files' whereabouts in its record: finish
    // it before a new one, whose record would take its place.
    if (exists_at(record_path)) {
        finish_interrupted_move(local);
        if (exists_at(record_path)) return err("storage_error");
        old_dir = models_directory(app);
        if (!old_dir) return err(old_dir.take_error());
        if (same_components(*old_dir, new_dir) || same_folder_on_disk(*old_dir, new_dir)) return {};
    }

    if (Status created = create_folders_synced(new_dir); !created) {
        KLOG_WARN(kTarget, "failed to create new models directory: {}", created.error());
        return err("storage_error");
    }
    auto files = list_files(*old_dir);
    if (!files) {
        KLOG_WARN(kTarget, "failed to read current models directory: {}", files.error());
        return err("storage_error");
    }
    // Recorded before the first file is touched: a crash from here on is finished at the next
    // start, so the models never stay split between the two folders.
    ModelsMoveRecord record{fs::absolute(*old_dir), new_path, {}};
    for (const auto& file : *files) record.files.push_back(file.filename().native());
    fs::create_directories(local);
    if (Status saved = os::replace_file(record_path, models_move_record_text(record)); !saved) {
        KLOG_WARN(kTarget, "failed to record the models folder move: {}", saved.error());
        return err("storage_error");
    }
    const auto total = static_cast<std::uint32_t>(files->size());
    for (std::uint32_t i = 0; i < total; ++i) {
        const fs::path& source = (*files)[i];
        app.emit(kRelocationProgressEvent,
                 to_json(ModelRelocationProgress{i, total, utf8_lossy(source.filename().native())}));
        if (Status moved = move_file(source, new_dir); !moved) {
            // An answered failure leaves the files where they are, as the caller is told.
            remove_record(record_path);
            return moved;
        }
    }
    std::error_code ec;
    fs::remove(*old_dir, ec);  // only succeeds when it is left empty
    if (Status written = write_location(*location, new_path); !written) {
        remove_record(record_path);
        return written;
    }
    remove_record(record_path);
    return {};
}

runtime::Task<Status> set_models_directory_command(std::shared_ptr<AppHandle> app, std::string new_path) {
    auto work = [app, new_path] { return set_models_directory(*app, new_path); };
    auto joined = co_await runtime::run_blocking(work);
    if (!joined) co_return err("internal_error");
    co_return std::move(joined).value();
}

}  // namespace korvane::local_ai
