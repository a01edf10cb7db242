// The file-system plugin ("plugin:fs|…"). A path is absolute, or relative to the folder named
// by `options.baseDir` (the names of path_plugin.h); file contents cross as Base64 text.
//
// Commands (answers): exists {path, options} → bool; mkdir {path, options: {baseDir,
// recursive}}; read_dir {path, options} → [{name, isDirectory, isFile, isSymlink}] sorted by
// name; stat {path, options} → {isFile, isDirectory, isSymlink, size, mtime (ms or null)};
// read_file {path, options} → Base64 text of a regular file of at most kMaxReadFileBytes;
// write_file {path, data (Base64), options};
// remove {path, options: {baseDir, recursive}}; rename {oldPath, newPath, options:
// {oldPathBaseDir, newPathBaseDir}}. The granted `open` and `write` are not used by the
// interface and answer that they are not supported.
//
// What can fail: a path with NUL, a relative path without a base folder, an unknown base
// folder, data that is not Base64, and every system failure, as "failed to <action> at path:
// <path> with error: <system text>". `write_file` replaces a file atomically (a temporary
// file in the same folder, fsync, rename), keeping an existing file's mode and writing
// through a symbolic link to its target; a failed write leaves the old file as it was.
// `remove` never follows a symbolic link into a folder. `read_file` opens without waiting
// (os::open_for_reading): a FIFO, socket, device or folder is refused at once. The work runs on the blocking pool,
// not on the main thread.
// Thread-safe: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/app_handle.h"
#include "framework/plugin.h"
#include "os/result_file.h"

namespace korvane::framework::plugins {

// The largest file read_file answers: the interface's result limit, above every file it reads
// (results, library models, receipts); a larger one is refused before it is read whole.
inline constexpr std::uint64_t kMaxReadFileBytes = os::kResultByteLimit;


// `path` made absolute against the folder named by `base_dir` (a string or null/absent).
Result<std::filesystem::path> resolve(const AppHandle& app, const std::string& path, const Json& base_dir);

bool exists(const std::filesystem::path& path);
Status make_dir(const std::filesystem::path& path, bool recursive);
Result<Json> read_dir(const std::filesystem::path& path);
Result<Json> stat(const std::filesystem::path& path);
Result<std::string> read_file_base64(const std::filesystem::path& path);
Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status remove(const std::filesystem::path& path, bool recursive);
Status rename(const std::filesystem::path& from, const std::filesystem::path& to);


class FsPlugin final : public framework::Plugin {
public:
    std::string_view name() const override { return "fs"; }
    bool handle(std::string_view command, framework::Invoke&& invoke) override;
};

}  // namespace korvane::framework::plugins
