// The gate between internal failure texts and the short error codes that the web interface
// translates: a known code passes unchanged, anything else becomes the caller's fallback
// and the replaced text is logged at WARN (target "app_lib::error_codes").
//
// Thread-safe: no state.
#pragma once

#include <string>
#include <string_view>

namespace korvane::base {

// True when `code` is, byte for byte, one of the known error codes.
bool is_known_error_code(std::string_view code);

// `raw` when it is a known code, otherwise `fallback` (which is not checked). Never fails.
std::string sanitize_error_code(std::string raw, std::string_view fallback);

}  // namespace korvane::base
