// The program's JSON value and its one way to write it as text; reading JSON that comes from
// outside the process (the page's calls, store files) with a bound on how deeply arrays and
// objects may nest. The parser itself does not recurse, but
// copying, comparing and writing a value do, one stack frame per level: a value nested tens
// of thousands deep would overflow the stack later, wherever it is first copied or written.
// Refusing it where it comes in keeps every later step bounded.
//
// Thread-safe: no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace korvane::base {

using Json = nlohmann::ordered_json;

// The JSON text of `value`, compact unless `indent` says otherwise. Strings that are not
// valid UTF-8 have the bad bytes replaced by U+FFFD instead of throwing; `ensure_ascii`
// escapes everything outside ASCII.
inline std::string dump_json(const Json& value, int indent = -1, bool ensure_ascii = false) {
    return value.dump(indent, ' ', ensure_ascii, Json::error_handler_t::replace);
}

// Far above anything the interface sends (its deepest records nest about a dozen levels).
inline constexpr std::size_t kMaxJsonDepth = 512;

// True when no array or object in the JSON text opens more than `max_depth` levels deep
// ("[]" is one level, "[[]]" two; a scalar none). Brackets inside strings do not count. The
// text need not be valid JSON; the scan stops at the first level past the bound.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses JSON text whose nesting stays within `max_depth`. Errors: "the JSON text is nested
// deeper than N levels" or "the JSON text is not valid".
Result<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace korvane::base
