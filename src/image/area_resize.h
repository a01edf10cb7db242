// Resizing by area averaging: each target pixel is the average of the source samples that its
// area covers, each weighted by the part of it that lies inside (so enlarging blends the one or
// two nearest source pixels by their share). Channels are averaged as stored, alpha included,
// with no colour-space or alpha correction.
//
// The arithmetic is exact: along an axis of n source and m target pixels, target pixel j covers
// [j·n, (j+1)·n) and source pixel i covers [i·m, (i+1)·m) in units of 1/m source pixel, so every
// weight is a whole number and a target sample is round(Σ wx·wy·v ÷ (n_x·n_y)), halves up.
//
// Thread-safe: pure functions; an AreaAccumulator belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image_core.h"

namespace korvane::image {

// The area average built up from the source rows, given top to bottom a band at a time, so
// that a decoder can stream an image through it without ever holding the whole image.
template <class T>
class AreaAccumulator {
public:
    AreaAccumulator(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t channels, std::uint32_t width,
                    std::uint32_t height);

    // The next `count` source rows, `stride` samples from the start of one to the next.
    void add_rows(const T* rows, std::uint32_t count, std::size_t stride);

    // The target. Source rows that were never added count as zero.
    Raster<T> finish() &&;

private:
    struct Axis {
        std::vector<std::uint32_t> first, count, weights;
        std::vector<std::size_t> offset;
    };
    static Axis axis(std::uint32_t n, std::uint32_t m);

    std::uint32_t src_width_, src_height_, channels_, width_, height_;
    std::uint32_t next_row_ = 0;
    Axis across_;
    std::vector<std::uint64_t> sums_;  // one source row reduced to the target width
    std::vector<std::uint64_t> total_; // every target sample, not yet divided
};

extern template class AreaAccumulator<std::uint8_t>;
extern template class AreaAccumulator<std::uint16_t>;

// A source or target with no pixels, or with other than 1 to 4 channels, gives a zero-filled
// target.
Image8 area_resize(const Image8& src, std::uint32_t width, std::uint32_t height);
Image16 area_resize(const Image16& src, std::uint32_t width, std::uint32_t height);

// The decoded image resized in its own sample format and channel count.
DecodedImage area_resize(const DecodedImage& src, std::uint32_t width, std::uint32_t height);

}  // namespace korvane::image
