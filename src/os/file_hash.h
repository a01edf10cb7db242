// SHA-256 of a whole file, read in bounded chunks, as 64 lower-case hexadecimal digits.
//
// Failures: the open or read error worded by `describe`. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "base/system_error.h"

namespace korvane::os {

Result<std::string> sha256_file_hex(const std::filesystem::path& path, std::size_t chunk = 65536,
                                    std::string (*describe)(int) = base::os_error_text);

}  // namespace korvane::os
