/*
 * Shrinks or enlarges rasters by exact area averaging in integer arithmetic. The constructor works
 * out the horizontal weights once; each source row is then reduced to the target width in a
 * scratch row, and that row is added, times its vertical overlap, to the 64-bit totals of the
 * target rows it touches. Division waits until the end, so rounding happens once per sample. Rows
 * must arrive top to bottom, because a running row counter alone decides where they land.
 */
#include "image/area_resize.h"

#include <algorithm>

namespace korvane::image {
namespace {

// The channel bound matters to add_rows, whose switch treats whatever is not 1, 2 or 3 as 4.
bool resizable(std::uint64_t src_width, std::uint64_t src_height, std::uint32_t channels, std::uint64_t width,
               std::uint64_t height) {
    return src_width && src_height && width && height && channels >= 1 && channels <= 4;
}

// One source row reduced (or spread) to the target width: weighted sums, not yet divided.
template <class T, int C>
void across(const T* row, const std::vector<std::uint32_t>& first, const std::vector<std::uint32_t>& count,
            const std::vector<std::size_t>& offset, const std::vector<std::uint32_t>& weights, std::uint64_t* out) {
    for (std::size_t j = 0; j < first.size(); ++j) {
        std::uint64_t acc[C] = {};
        const T* p = row + std::size_t{first[j]} * C;
        const std::uint32_t* w = weights.data() + offset[j];
        for (std::uint32_t k = 0; k < count[j]; ++k, p += C)
            for (int c = 0; c < C; ++c) acc[c] += std::uint64_t{w[k]} * p[c];
        // Overwrites instead of adding, so the scratch row needs no clearing between source rows.
        for (int c = 0; c < C; ++c) out[j * C + c] = acc[c];
    }
}

}  // namespace

// For n = 5, m = 2, target 0 covers [0, 5) and gets weights 2, 2, 1 from sources 0 to 2; target 1
// covers [5, 10) and gets 1, 2, 2 from sources 2 to 4. Each target's weights sum to n.
template <class T>
typename AreaAccumulator<T>::Axis AreaAccumulator<T>::axis(std::uint32_t n, std::uint32_t m) {
    Axis a;
    a.first.reserve(m);
    a.count.reserve(m);
    a.offset.reserve(m);
    // Neighbouring targets share at most one source pixel, so there are fewer than m + n weights.
    a.weights.reserve(std::size_t{m} + n);
    for (std::uint64_t j = 0; j < m; ++j) {
        const std::uint64_t lo = j * n, hi = lo + n;
        // hi is exclusive; without the - 1, a target ending on a pixel boundary would take in one
        // more source pixel with weight 0.
        const std::uint64_t i0 = lo / m, i1 = (hi - 1) / m;
        a.first.push_back(static_cast<std::uint32_t>(i0));
        a.count.push_back(static_cast<std::uint32_t>(i1 - i0 + 1));
        a.offset.push_back(a.weights.size());
        for (std::uint64_t i = i0; i <= i1; ++i)
            a.weights.push_back(static_cast<std::uint32_t>(std::min(hi, (i + 1) * m) - std::max(lo, i * m)));
    }
    return a;
}

template <class T>
AreaAccumulator<T>::AreaAccumulator(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t channels,
                                    std::uint32_t width, std::uint32_t height)
    : src_width_(src_width), src_height_(src_height), channels_(channels), width_(width), height_(height) {
    // Leaves total_ empty, which add_rows and finish take as the sign that there is nothing to
    // average.
    if (!resizable(src_width, src_height, channels, width, height)) return;
    across_ = axis(src_width, width);
    sums_.resize(std::size_t{width} * channels);
    total_.assign(std::size_t{width} * height * channels, 0);
}

template <class T>
void AreaAccumulator<T>::add_rows(const T* rows, std::uint32_t count, std::size_t stride) {
    if (total_.empty()) return;
    const std::size_t row_samples = sums_.size();
    // next_row_ carries on from one call to the next, and rows past the source height are ignored.
    for (std::uint32_t k = 0; k < count && next_row_ < src_height_; ++k, ++next_row_) {
        const T* row = rows + k * stride;
        switch (channels_) {
            case 1: across<T, 1>(row, across_.first, across_.count, across_.offset, across_.weights, sums_.data()); break;
            case 2: across<T, 2>(row, across_.first, across_.count, across_.offset, across_.weights, sums_.data()); break;
            case 3: across<T, 3>(row, across_.first, across_.count, across_.offset, across_.weights, sums_.data()); break;
            default: across<T, 4>(row, across_.first, across_.count, across_.offset, across_.weights, sums_.data()); break;
        }
        // The target rows this source row overlaps, in the same units as along the row.
        const std::uint64_t lo = std::uint64_t{next_row_} * height_, hi = lo + height_;
        // With 2 source and 3 target rows, source row 0 spans [0, 3) and adds weight 2 to target
        // row 0 and weight 1 to row 1.
        for (std::uint64_t ty = lo / src_height_; ty <= (hi - 1) / src_height_; ++ty) {
            const std::uint64_t weight = std::min(hi, (ty + 1) * src_height_) - std::max(lo, ty * src_height_);
            std::uint64_t* target = total_.data() + ty * row_samples;
            for (std::size_t s = 0; s < row_samples; ++s) target[s] += weight * sums_[s];
        }
    }
}

template <class T>
Raster<T> AreaAccumulator<T>::finish() && {
    Raster<T> out(width_, height_, channels_);
    if (total_.empty()) return out;
    const std::uint64_t area = std::uint64_t{src_width_} * src_height_;
    // Both axes' weights together sum to the source area, hence the divisor. Adding half of it
    // rounds halves up: total 5 over area 2 gives (10 + 2) / 4 = 3. For 16-bit samples the
    // numerator fits in 64 bits up to an area of 2^47.
    for (std::size_t s = 0; s < total_.size(); ++s) out.samples[s] = static_cast<T>((2 * total_[s] + area) / (2 * area));
    return out;
}

// The member definitions are visible only here, so a further sample type needs its own
// instantiation.
template class AreaAccumulator<std::uint8_t>;
template class AreaAccumulator<std::uint16_t>;

namespace {

template <class T>
Raster<T> resize_raster(const Raster<T>& src, std::uint32_t width, std::uint32_t height) {
    AreaAccumulator<T> average(src.width, src.height, src.channels, width, height);
    average.add_rows(src.samples.data(), src.height, src.row_samples());
    return std::move(average).finish();
}

}  // namespace

Image8 area_resize(const Image8& src, std::uint32_t width, std::uint32_t height) {
    return resize_raster(src, width, height);
}

Image16 area_resize(const Image16& src, std::uint32_t width, std::uint32_t height) {
    return resize_raster(src, width, height);
}

DecodedImage area_resize(const DecodedImage& src, std::uint32_t width, std::uint32_t height) {
    return std::visit([&](const auto& r) { return DecodedImage(resize_raster(r, width, height)); }, src);
}

}  // namespace korvane::image
