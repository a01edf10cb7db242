// Separable resampling of 8- and 16-bit rasters, each channel on its own (alpha included).
//
// Two passes: vertical first, into 32-bit float rows kept without rounding or clamping,
// then horizontal, whose results are clamped to the sample range and rounded half away
// from zero. Along each axis, with ratio = source ÷ target and sratio = max(ratio, 1), the
// output sample j is centred at c = (j + 0.5) × ratio and takes the inputs i from
// floor(c − support × sratio) to ceil(c + support × sratio) (clamped to the image), each
// weighted k((i − (c − 0.5)) ÷ sratio) and the weights divided by their sum. All in single
// precision. Shrinking stretches the kernel by the ratio; an axis whose size does not
// change is passed through unchanged.
//
// Thread-safe: pure functions; large images are split across a few threads of their own.
#pragma once

#include <cstdint>
#include <span>

#include "image/image_core.h"

namespace korvane::image {

enum class ResampleKernel {
    Triangle,    // support 1: 1 − |x|
    CatmullRom,  // support 2: cubic with B = 0, C = 0.5
    Lanczos3,    // support 3: sinc(x) × sinc(x ÷ 3)
};

float resample_kernel_value(ResampleKernel kernel, float x);

// A source or target with no pixels gives a zero-filled target.
Image8 resample_separable(const Image8& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel);
Image16 resample_separable(const Image16& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel);

// The same for 8-bit samples the caller holds (`src_height` tightly packed rows of
// src_width × channels samples; `samples` must hold at least that many), written into `out`,
// whose storage is reused when it is large enough: a loop that resizes frame after frame
// allocates nothing after the first.
void resample_separable_into(std::span<const std::uint8_t> samples, std::uint32_t src_width, std::uint32_t src_height,
                             std::uint32_t channels, std::uint32_t width, std::uint32_t height, ResampleKernel kernel,
                             Image8& out);

// The decoded image resized in its own sample format.
DecodedImage resample_separable(const DecodedImage& src, std::uint32_t width, std::uint32_t height,
                                ResampleKernel kernel);

}  // namespace korvane::image
