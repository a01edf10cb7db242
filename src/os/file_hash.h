// SHA-256 of a whole file, or of what a descriptor reads from its current position to the end,
// read in bounded chunks, as 64 lower-case hexadecimal digits.
//
// Failures: the open or read error worded by `describe`. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "base/system_error.h"

namespace korvane::os {

Result<std::string> sha256_fd_hex(int fd, std::size_t chunk = 65536,
                                  std::string (*describe)(int) = base::os_error_text);
Result<std::string> sha256_file_hex(const std::filesystem::path& path, std::size_t chunk = 65536,
                                    std::string (*describe)(int) = base::os_error_text);

}  // namespace korvane::os
