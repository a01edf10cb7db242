// Lossy WebP encoding of straight-alpha RGBA pixels for the page, whose canvas in this webview
// cannot produce WebP (it silently writes PNG instead).
//
// What can fail: a zero or oversized dimension, a pixel buffer whose length is not
// width × height × 4, a quality outside 0 to 100, or libwebp refusing the picture (its
// error code named in the text).
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/async_runtime.h"
#include "base/result.h"

namespace korvane::image {

// Returns the bytes of a WebP file of `width` × `height` pixels.
Result<std::vector<std::uint8_t>> encode_webp_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, double quality);

// The page's command: the pixels and the file in standard Base64; encodes on the blocking pool.
runtime::Task<Result<std::string>> encode_webp(std::uint32_t width, std::uint32_t height, double quality,
                                             std::string rgba_base64);

}  // namespace korvane::image
