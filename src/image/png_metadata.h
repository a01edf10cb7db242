// The generation metadata of a gallery image, inside the PNG file: one uncompressed iTXt chunk
// with the keyword "Pelandor:GenerationMetadata", an empty language tag and translated keyword,
// and the metadata text as its UTF-8 text.
//
// Writing re-encodes the image: signature, IHDR (never interlaced), the metadata chunk, the
// image data as one IDAT (split only past 2^31 − 1 bytes), IEND. Only the first frame's pixels
// survive, in their stored sample layout (bit depth and colour type unchanged); palettes,
// transparency, colour and text chunks and animation are dropped, so an indexed-colour image
// cannot be written and fails with the PNG writer's text.
//
// Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvane::image {

inline constexpr std::string_view kPngMetadataKeyword = "Pelandor:GenerationMetadata";

// What the PNG reader may allocate for the chunks it reads, inflated text included.
inline constexpr std::size_t kPngReaderLimit = 64u << 20;

// Fails with the PNG reader's or writer's text, or "Unknown PNG output buffer size" when the
// decoded image would not fit in memory at all.
Result<std::vector<std::uint8_t>> encode_png_with_metadata(std::span<const std::uint8_t> png, std::string_view text);

// The text of the first iTXt chunk before the image data whose keyword is exactly the metadata
// keyword, inflated when it is compressed; nothing when there is none (tEXt and zTXt chunks are
// never looked at). Fails for data that is not a PNG, a damaged chunk before the image data,
// compressed text that does not inflate within kPngReaderLimit, and text that is not UTF-8.
Result<std::optional<std::string>> png_metadata_text(std::span<const std::uint8_t> png);

}  // namespace korvane::image
