// Standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /", "=" padding): how images, videos and
// audio cross the command boundary.
//
// Decoding is strict: the length is a multiple of four, padding is canonical (at most two
// "=" and only at the end), the unused low bits of the last symbol are zero, and nothing
// else is accepted (no white space, no line breaks, no "data:" prefix). So one byte string
// has exactly one accepted text.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvane::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Fails with a text naming the first offending symbol and its offset, or the bad length.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace korvane::base
