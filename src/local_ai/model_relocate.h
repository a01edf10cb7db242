// Moving the models folder: every file of the folder in force is copied into the new folder
// under a ".relocating" name, renamed into place and deleted from the old folder, one at a
// time with a "model-relocation-progress" event before each; the old folder is removed when
// left empty, and the new folder is recorded in "models-location.json" (replaced atomically).
// Before the first file is touched the move is recorded in "models-move.json" (both folders
// and the file names), and every new name is on disk before its source goes, so a move that
// a crash or a power loss cuts short is finished at the next start (finish_interrupted_move).
// The same folder named another way (a link, "..", a bind mount) is recognised by device and
// inode and left alone, so a file is never renamed over itself and then deleted.
//
// Errors are returned as they are (no error-code filter): "busy" (a download or another
// relocation runs), "storage_error" (an empty or relative target, a file-system step failed:
// nothing is rolled back, and the record goes with the answer; or an earlier move that could
// not be finished), "internal_error" (local data folder unknown).
// Log lines use app_lib::models. Thread-safe: runs alone (see RelocationClaim); blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "runtime/async_runtime.h"
#include "base/result.h"

namespace korvane::local_ai {

inline constexpr std::string_view kRelocationProgressEvent = "model-relocation-progress";
inline constexpr std::string_view kRelocatingSuffix = ".relocating";

struct ModelRelocationProgress {
    std::uint32_t file_index = 0;  // counted from 0
    std::uint32_t total_files = 0;
    std::string current_file;      // the file name only
};
Json to_json(const ModelRelocationProgress& progress);

// Command set_models_directory.
Status set_models_directory(AppHandle& app, const std::string& new_path);
// Its asynchronous body: the steps above on the runtime's blocking pool; a body that throws
// answers "internal_error" (the exception is logged as a panic).
runtime::Task<Status> set_models_directory_command(std::shared_ptr<AppHandle> app, std::string new_path);

// At start-up, before any model is looked up: a move whose record is still there was cut short.
// Its files still in the old folder are moved on (a half-written ".relocating" copy is never
// taken for a file: each is copied again from its source) and the new folder is put in force;
// when the new folder cannot take them, the moved files go back and the old folder stays in
// force. Either way every file ends in the one folder in force and the record goes. When the
// new folder has vanished (a drive not mounted) after files reached it, nothing is touched and
// the record stays for the next start. A record that cannot be read is set aside as
// "models-move.json.corrupt-<ms>". `local` is the local data folder. Logs under app_lib::models.
void finish_interrupted_move(const std::filesystem::path& local);

}  // namespace korvane::local_ai
