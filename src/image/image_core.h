// The image core shared by every local image command: pixel buffers, decoding an encoded
// image file into one, conversion to the 8-bit RGB working form, and the sample arithmetic
// (saturating float-to-integer conversion, IEEE 754 half precision) the image tasks use.
//
// Decoding accepts PNG, JPEG, WebP and GIF (first frame) through libvips and BMP through
// stb_image, the format recognised from the content or named by the caller. Before any
// pixel is decoded the size of the decoded buffer is computed from the header and refused
// above 512 MiB; truncated files are refused; libvips' untrusted loaders are blocked and
// only those four of its loaders are ever called. A JPEG comes out upright by its EXIF
// orientation, as the web engine shows it; the orientation tags of PNG and WebP are left
// alone, as the web engine leaves them.
//
// Thread-safe: every function may run on any thread at the same time (libvips is set up
// once, on first use).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace korvane::image {

// Leaves samples default-initialised (for integers: unwritten) unless a value is given, so
// that an operation which writes every sample of its output can skip a pass over it.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Samples compare equal to a plain vector holding the same values.
template <class T>
bool operator==(const std::vector<T, DefaultInitAllocator<T>>& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Interleaved samples, rows top to bottom with no gap. 1 channel is grey, 2 grey and alpha,
// 3 RGB, 4 RGBA.
template <class T>
struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::vector<T, DefaultInitAllocator<T>> samples;

    Raster() = default;
    // Zero-filled.
    Raster(std::uint32_t w, std::uint32_t h, std::uint32_t c)
        : width(w), height(h), channels(c), samples(std::size_t{w} * h * c, T{}) {}
    // Samples left unwritten, for an operation that writes every one of them. Untouched
    // memory is only mapped when first written, so threads that fill their own rows also
    // share that cost instead of one zero-filling pass paying it alone.
    static Raster unwritten(std::uint32_t w, std::uint32_t h, std::uint32_t c) {
        Raster r;
        r.width = w;
        r.height = h;
        r.channels = c;
        r.samples.resize(std::size_t{w} * h * c);
        return r;
    }

    std::size_t row_samples() const { return std::size_t{width} * channels; }
    T* row(std::uint32_t y) { return samples.data() + y * row_samples(); }
    const T* row(std::uint32_t y) const { return samples.data() + y * row_samples(); }
    T* pixel(std::uint32_t x, std::uint32_t y) { return row(y) + std::size_t{x} * channels; }
    const T* pixel(std::uint32_t x, std::uint32_t y) const { return row(y) + std::size_t{x} * channels; }
};

using Image8 = Raster<std::uint8_t>;
using Image16 = Raster<std::uint16_t>;

// A decoded image in the sample format the file stores: 8 or 16 bits a sample.
using DecodedImage = std::variant<Image8, Image16>;

// The largest decoded pixel buffer accepted (width × height × channels × bytes a sample).
inline constexpr std::uint64_t kDecodeAllocationLimit = 512ull * 1024 * 1024;

// Decodes an encoded image file. Fails with the codec's text for an unknown format, damaged
// or truncated data, or a decoded size above kDecodeAllocationLimit.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes);

// Whether the PNG file after its 8-byte signature is whole: every chunk lies wholly inside
// the data, up to the closing IEND chunk. Fails with "truncated PNG file: …" naming where it
// ends early, before anything is read past the end or allocated for a chunk that is not there.
Status check_png_complete(std::span<const std::uint8_t> png);

enum class ImageFormat : std::uint8_t { Png, Jpeg, Webp, Gif, Bmp };

// The size of a width × height image scaled to fit within box × box with its aspect ratio:
// r = min(box ÷ width, box ÷ height), then round(width × r) × round(height × r), each at
// least 1. Images smaller than the box on both sides are enlarged to touch it.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Decodes the regular file open at `fd` (from its start; the descriptor stays open) with the
// loader of `format` alone, whatever the content is, so a PNG read as JPEG fails with the JPEG
// loader's text, and scales it to fit_within(box) by the area average of area_resize.h, in
// the sample format and channel count the file stores (palettes expanded, CMYK made RGB).
// PNG and JPEG rows stream from the file through the average, so their full-size image is
// never held; the other formats are read whole first. A JPEG that is to shrink by a factor of
// 4 or more is decoded at libjpeg's reduced scale, always leaving at least a factor of 2 to the
// average: 1/8 from a factor of 16, 1/4 from 8, 1/2 from 4. The allocation limit applies to the
// size the header declares. A JPEG is fitted and turned upright by its EXIF orientation.
Result<DecodedImage> decode_fitted(int fd, ImageFormat format, std::uint32_t box);

std::uint32_t image_width(const DecodedImage& image);
std::uint32_t image_height(const DecodedImage& image);

// 8-bit RGB: alpha dropped (not composited), grey repeated into R, G and B, 16-bit samples
// scaled to 8 bits with rounding (v × 255 / 65535).
Image8 to_rgb8(const DecodedImage& image);

// round(v), halves away from zero, saturated into Int's range; NaN gives 0.
template <class Int, class Float>
Int saturate_round(Float v) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (std::isnan(v)) return 0;
    if (v <= static_cast<Float>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (v >= static_cast<Float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    if constexpr (sizeof(Int) <= 4) {
        // Truncate, then step away from zero when the dropped fraction (exact in floating
        // point) is at least one half: a library round() call per sample is much slower.
        auto t = static_cast<std::int64_t>(v);
        const Float fraction = v - static_cast<Float>(t);
        if (fraction >= Float(0.5)) ++t;
        else if (fraction <= Float(-0.5)) --t;
        return static_cast<Int>(std::clamp<std::int64_t>(t, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()));
    } else {
        const Float r = std::round(v);
        if (r >= static_cast<Float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
        return static_cast<Int>(r);
    }
}

// trunc(v), toward zero, saturated into Int's range; NaN gives 0.
template <class Int, class Float>
Int saturate_trunc(Float v) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (std::isnan(v)) return 0;
    if (v <= static_cast<Float>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (v >= static_cast<Float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// IEEE 754 binary16 conversions: narrowing rounds to nearest, ties to even; overflow gives
// infinity, NaN stays NaN (quiet).
std::uint16_t float_to_half(float v);
float half_to_float(std::uint16_t h);

}  // namespace korvane::image
