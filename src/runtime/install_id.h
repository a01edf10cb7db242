// The install id: a random version-4 UUID that names one installation for the lifetime of
// its app data folder, kept in the file "install-id" (36 characters, no line feed). Read
// or created once per process, on first request; empty when it can be neither read nor
// stored, and then not retried in this process.
//
// What can fail: resolving the app data folder, reading or writing the file, the system's
// random generator; each gives no id (a failed store is logged at WARN).
// Thread-safe: concurrent first requests wait for the first one and all get the same text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"

namespace korvane::runtime {

// The stored form: 36 bytes, "-" at 8, 13, 18 and 23, ASCII hexadecimal digits elsewhere
// (either letter case; version and variant digits not checked).
bool is_valid(std::string_view text);

// Sets the version-4 and RFC 4122 variant bits and writes the 16 bytes as lower-case
// hexadecimal in groups of 8, 4, 4, 4 and 12.
std::string format_v4(std::array<std::uint8_t, 16> bytes);

// A new id from getrandom, or the system's error text.
Result<std::string> generate();

// Reads the stored id (trimmed of whitespace) or creates and stores a new one. Runs every
// time it is called; the process's id comes from `get`.
std::optional<std::string> load_or_create(const AppHandle& app);

// The process's install id, read or created on the first call only; "" when there is none.
const std::string& get(const AppHandle& app);

}  // namespace korvane::runtime
