// Whole-file reads and writes with the operating system's error text, for small files
// (log files, the diagnostic bundle, the install id).
//
// Thread-safe: no state; concurrent writers of one path race as the file system lets them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "base/result.h"
#include "base/system_error.h"

namespace korvane::os {


// The file's whole contents as bytes; the error is base::os_error_text of the failure.
Result<std::string> read(const std::filesystem::path& path);

// Everything from the descriptor's current offset to the end of the file, at most `max_bytes`
// bytes (`size_hint`, the size the caller expects, saves growing the buffer). The error is
// os_error_text of a failure or "the file is larger than {max_bytes} bytes".
Result<std::string> read_descriptor(int fd, std::uint64_t size_hint = 0,
                                    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// The whole contents of a regular file of at most `max_bytes` bytes, opened with
// open_for_reading (file_io.h): a FIFO, socket, device or folder at the path is refused at once
// instead of being waited on. The error is open_error_text of the refusal ("not a regular
// file", "Is a directory (os error 21)", ...) or "the file is larger than {max_bytes} bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// Creates the file or replaces its contents with `bytes` (mode 0666 less the umask for a
// new file). The folder must exist. The error is base::os_error_text of the failure; a partly
// written file may remain.
Status write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvane::os
