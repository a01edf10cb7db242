// PNG encoding through libpng into memory.
//
// The writer produces: signature, IHDR, the text chunks asked for (uncompressed iTXt with an
// empty language tag and translated keyword), the image data as one IDAT chunk (split only
// where a chunk would pass 2^31 − 1 bytes), IEND. Rows are filtered adaptively unless `filter`
// names the one filter type of every row.
//
// With `parallel`, a large image without text chunks is written by our own encoder instead:
// the rows are cut into bands that are filtered (adaptively, the same minimum-sum-of-differences
// choice among the five filters, or by the one type asked for) and deflated on several threads
// (at level 1 by ISA-L's compressor, at the other levels by zlib), and the band streams joined
// into the one zlib stream of the IDAT chunk. The file is a valid PNG of the same pixels, not
// byte-identical to the one-thread encoding.
//
// Fails with libpng's own text (a fixed text for the banded encoder). Thread-safe: each call
// has its own writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_core.h"
#include "base/result.h"

namespace korvane::image {

// Colour types as the PNG header stores them.
enum class PngColorType : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct PngText {
    std::string keyword;
    std::string text;
};

// How rows are filtered before deflate: each by the filter whose bytes are smallest (slow, the
// smallest file), or every row by one type. Up (the row less the row above) costs one
// subtraction a byte and makes flat areas and smooth pictures runs of zeros, which deflate
// shrinks sooner and faster than the raw samples.
enum class PngRowFilter : std::uint8_t { Adaptive, None, Up };

struct PngOptions {
    int compression_level = 6;  // zlib level 0 … 9
    PngRowFilter filter = PngRowFilter::Adaptive;
    // Deflate looks for runs of one repeated byte only (zlib's Z_RLE strategy), not for matches
    // anywhere in its window. After filtering, a photograph's bytes hardly repeat further back:
    // runs alone make a file about as small, several times faster. (ISA-L's level 1 keeps its
    // own search.)
    bool runs_only = false;
    bool parallel = false;  // bands of rows on several threads for a large image
    std::vector<PngText> texts;
};

// Rows already in PNG sample layout: 16-bit samples big-endian, sub-byte depths packed.
struct PngRows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PngColorType color = PngColorType::Rgb;
    int bit_depth = 8;
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;  // bytes from one row to the next
};

Result<std::vector<std::uint8_t>> encode_png_rows(const PngRows& rows, const PngOptions& options = {});

// 8-bit grey, grey+alpha, RGB or RGBA by the raster's channel count.
Result<std::vector<std::uint8_t>> encode_png(const Image8& image, const PngOptions& options = {});
// 16 bits a sample, same colour types.
Result<std::vector<std::uint8_t>> encode_png(const Image16& image, const PngOptions& options = {});

}  // namespace korvane::image
