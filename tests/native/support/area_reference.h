// A slow, plainly written area average for checking resizes against: for every target pixel,
// every source pixel that overlaps its area, weighted by the overlap (computed exactly, in units
// of 1/target-size source pixels), and the sum divided with halves rounded up.
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/image_core.h"

namespace korvane::testing {

template <class T>
image::Raster<T> area_reference(const image::Raster<T>& src, std::uint32_t width, std::uint32_t height) {
    image::Raster<T> out(width, height, src.channels);
    const std::uint64_t sw = src.width, sh = src.height;
    auto overlap = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) -> std::uint64_t {
        const std::uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
        return hi > lo ? hi - lo : 0;
    };
    for (std::uint64_t ty = 0; ty < height; ++ty) {
        for (std::uint64_t tx = 0; tx < width; ++tx) {
            for (std::uint32_t c = 0; c < src.channels; ++c) {
                unsigned __int128 sum = 0;
                // Only the source rows and columns that can overlap the target pixel are visited.
                const std::uint64_t y_first = ty * sh / height, x_first = tx * sw / width;
                for (std::uint64_t sy = y_first; sy < sh && sy * height < (ty + 1) * sh; ++sy) {
                    const std::uint64_t oy = overlap(sy * height, (sy + 1) * height, ty * sh, (ty + 1) * sh);
                    for (std::uint64_t sx = x_first; sx < sw && sx * width < (tx + 1) * sw; ++sx) {
                        const std::uint64_t ox = overlap(sx * width, (sx + 1) * width, tx * sw, (tx + 1) * sw);
                        sum += static_cast<unsigned __int128>(ox) * oy * src.pixel(sx, sy)[c];
                    }
                }
                const unsigned __int128 area = static_cast<unsigned __int128>(sw) * sh;
                out.pixel(tx, ty)[c] = static_cast<T>((2 * sum + area) / (2 * area));
            }
        }
    }
    return out;
}

}  // namespace korvane::testing
