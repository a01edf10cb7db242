// Whole-file reads and writes with the operating system's error text, for small files
// (log files, the diagnostic bundle, the install id).
//
// Thread-safe: no state; concurrent writers of one path race as the file system lets them.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "base/system_error.h"

namespace korvane::os {


// The file's whole contents as bytes; the error is base::os_error_text of the failure.
Result<std::string> read(const std::filesystem::path& path);

// Creates the file or replaces its contents with `bytes` (mode 0666 less the umask for a
// new file). The folder must exist. The error is base::os_error_text of the failure; a partly
// written file may remain.
Status write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvane::os
