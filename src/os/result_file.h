// Saving a finished result (a trim, an extracted audio track) into a folder under a stamped
// name, without ever replacing an existing file or showing a half-written one.
//
// The temporary file is a partial file of os/partial_files.h: when the process ends while it is
// written, it is removed, and once the process is ending no save starts ("Operation canceled").
//
// Thread-safe: no shared state but that record; concurrent saves into one folder get distinct names because the
// final name is claimed atomically by the file system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "base/system_error.h"

namespace korvane::os {

// The largest result the interface takes in (700 MiB, its own result limit). Reads that hand a
// page-given file back whole stop there: every file the interface reads is smaller.
inline constexpr std::uint64_t kResultByteLimit = std::uint64_t{700} * 1024 * 1024;

// The local date and time formatted "%Y%m%d-%H%M%S" followed by the milliseconds as three
// digits: 18 characters, e.g. "20250314-092653042".
std::string result_stamp(std::chrono::system_clock::time_point when);

// Moves `from` to `to` unless `to` exists, atomically; the system error text otherwise
// ("File exists (os error 17)" when `to` is taken), and `from` stays where it was.
Status move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `folder` with its missing parents, writes `bytes` to a temporary file in it, flushes
// it and moves it to `stem` + `extension` (e.g. ".m4a"). When that name is taken the file is
// saved as stem-1, stem-2, ... instead; an existing file is never replaced. Answers the name
// the file got within the folder. Failure: the system error text; nothing is left behind.
Result<std::string> save_result_file(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& extension, std::span<const uint8_t> bytes);

// Writes the contents into the file open at the descriptor; answers its own failure text.
using ResultWriter = std::function<Status(int fd)>;

// The same, with the contents written by `write` straight into the temporary file, so they
// never need to be in memory at once. A failure of `write` answers its text; the temporary file
// and the folders this call created are removed, so nothing is left behind.
Result<std::string> save_result_file(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& extension, const ResultWriter& write);

}  // namespace korvane::os
