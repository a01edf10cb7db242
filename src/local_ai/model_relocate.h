// Moving the models folder: every file of the folder in force is copied into the new folder
// under a ".relocating" name, renamed into place and deleted from the old folder, one at a
// time with a "model-relocation-progress" event before each; the old folder is removed when
// left empty, and the new folder is recorded in "models-location.json" (replaced atomically).
// The same folder named another way (a link, "..", a bind mount) is recognised by device and
// inode and left alone, so a file is never renamed over itself and then deleted.
//
// Errors are returned as they are (no error-code filter): "busy" (a download or another
// relocation runs), "storage_error" (an empty or relative target, or a file-system step
// failed; nothing is rolled back), "internal_error" (local data folder unknown).
// Log lines use app_lib::models. Thread-safe: runs alone (see RelocationClaim); blocks.
#pragma once

#include <cstdint>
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

}  // namespace korvane::local_ai
