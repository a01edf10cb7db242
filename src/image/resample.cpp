#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <numbers>
#include <vector>

#include "base/parallel_rows.h"

namespace korvane::image {
namespace {

float support_of(ResampleKernel kernel) {
    switch (kernel) {
        case ResampleKernel::Triangle: return 1.0f;
        case ResampleKernel::CatmullRom: return 2.0f;
        case ResampleKernel::Lanczos3: return 3.0f;
    }
    return 1.0f;
}

float sinc(float x) {
    const float px = std::numbers::pi_v<float> * x;
    return std::sin(px) / px;
}

// The taps of one axis: for output j, the inputs first[j] … first[j] + count[j] − 1 with
// their normalised weights.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> offset;
    std::vector<float> weights;
};

Taps make_taps(std::uint32_t from, std::uint32_t to, ResampleKernel kernel) {
    Taps t;
    t.first.resize(to);
    t.count.resize(to);
    t.offset.resize(to);
    const float ratio = static_cast<float>(from) / static_cast<float>(to);
    const float sratio = std::max(ratio, 1.0f);
    const float reach = support_of(kernel) * sratio;
    const float last = static_cast<float>(from - 1);
    for (std::uint32_t j = 0; j < to; ++j) {
        const float c = (static_cast<float>(j) + 0.5f) * ratio;
        const float left_f = std::clamp(std::floor(c - reach), 0.0f, last);
        const auto left = static_cast<std::uint32_t>(left_f);
        const float right_f = std::clamp(std::ceil(c + reach), left_f + 1.0f, static_cast<float>(from));
        const auto right = static_cast<std::uint32_t>(right_f);
        t.first[j] = left;
        t.count[j] = right - left;
        t.offset[j] = t.weights.size();
        float sum = 0.0f;
        for (std::uint32_t i = left; i < right; ++i) {
            const float w = resample_kernel_value(kernel, (static_cast<float>(i) - (c - 0.5f)) / sratio);
            t.weights.push_back(w);
            sum += w;
        }
        if (sum != 0.0f)
            for (std::size_t k = t.offset[j]; k < t.weights.size(); ++k) t.weights[k] /= sum;
    }
    return t;
}

// Clamped to the sample range and rounded half away from zero (the same result as
// saturate_round of the clamped value, NaN giving 0), written out so that it inlines into
// the row loops: it runs once per output sample.
template <class T>
inline T store_sample(float v) {
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    if (!(v > 0.0f)) return 0;
    if (v >= kMax) return std::numeric_limits<T>::max();
    const auto t = static_cast<std::uint32_t>(v);
    return static_cast<T>(t + (v - static_cast<float>(t) >= 0.5f ? 1u : 0u));
}

// One output row of the vertical pass. Columns go in blocks of eight whose sums stay in
// registers across the taps; every sum still adds its taps in input order.
template <class T>
void vertical_row(const Raster<T>& src, std::uint32_t first, std::uint32_t count, const float* w, float* out) {
    constexpr std::size_t kBlock = 8;
    const std::size_t n = src.row_samples();
    std::size_t x = 0;
    for (; x + kBlock <= n; x += kBlock) {
        float acc[kBlock] = {};
        for (std::uint32_t k = 0; k < count; ++k) {
            const T* in = src.row(first + k) + x;
            const float wk = w[k];
            for (std::size_t i = 0; i < kBlock; ++i) acc[i] += wk * static_cast<float>(in[i]);
        }
        for (std::size_t i = 0; i < kBlock; ++i) out[x + i] = acc[i];
    }
    for (; x < n; ++x) {
        float acc = 0.0f;
        for (std::uint32_t k = 0; k < count; ++k) acc += w[k] * static_cast<float>(src.row(first + k)[x]);
        out[x] = acc;
    }
}

using v4 = float __attribute__((vector_size(16)));

v4 load4(const float* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <std::uint32_t C, class T>
void horizontal_pixel(const float* in, const Taps& taps, std::uint32_t j, T* out) {
    float acc[C] = {};
    const float* w = taps.weights.data() + taps.offset[j];
    const float* p = in + std::size_t{taps.first[j]} * C;
    for (std::uint32_t k = 0; k < taps.count[j]; ++k, p += C)
        for (std::uint32_t ch = 0; ch < C; ++ch) acc[ch] += w[k] * p[ch];
    for (std::uint32_t ch = 0; ch < C; ++ch) out[std::size_t{j} * C + ch] = store_sample<T>(acc[ch]);
}

// Four neighbouring outputs with the same tap count are summed together: twelve independent
// sums (for RGB) keep the processor busy where one pixel's three would wait on each other.
// Each sum still adds its own taps in input order.
template <std::uint32_t C, class T>
void horizontal_row(const float* in, const Taps& taps, std::uint32_t width, T* out) {
    constexpr std::uint32_t kGroup = 4;
    std::uint32_t j = 0;
    for (; j + kGroup <= width; j += kGroup) {
        const std::uint32_t count = taps.count[j];
        bool same = true;
        for (std::uint32_t q = 1; q < kGroup; ++q) same = same && taps.count[j + q] == count;
        if (!same) {
            for (std::uint32_t q = 0; q < kGroup; ++q) horizontal_pixel<C>(in, taps, j + q, out);
            continue;
        }
        const float* w[kGroup];
        const float* p[kGroup];
        for (std::uint32_t q = 0; q < kGroup; ++q) {
            w[q] = taps.weights.data() + taps.offset[j + q];
            p[q] = in + std::size_t{taps.first[j + q]} * C;
        }
        if constexpr (C == 3 || C == 4) {
            // One pixel's channels as the lanes of one vector (a fourth lane of RGB reads the
            // next sample, or the row's padding, and is dropped), so each tap is four vector
            // multiply-adds instead of twelve scalar ones. Every lane still adds in input order.
            v4 acc[kGroup] = {};
            for (std::uint32_t k = 0; k < count; ++k)
                for (std::uint32_t q = 0; q < kGroup; ++q) acc[q] += w[q][k] * load4(p[q] + std::size_t{k} * C);
            for (std::uint32_t q = 0; q < kGroup; ++q)
                for (std::uint32_t ch = 0; ch < C; ++ch) out[std::size_t{j + q} * C + ch] = store_sample<T>(acc[q][ch]);
            continue;
        }
        float acc[kGroup][C] = {};
        for (std::uint32_t k = 0; k < count; ++k)
            for (std::uint32_t q = 0; q < kGroup; ++q)
                for (std::uint32_t ch = 0; ch < C; ++ch) acc[q][ch] += w[q][k] * p[q][std::size_t{k} * C + ch];
        for (std::uint32_t q = 0; q < kGroup; ++q)
            for (std::uint32_t ch = 0; ch < C; ++ch) out[std::size_t{j + q} * C + ch] = store_sample<T>(acc[q][ch]);
    }
    for (; j < width; ++j) horizontal_pixel<C>(in, taps, j, out);
}

template <class T>
Raster<T> resample(const Raster<T>& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel) {
    if (src.width == 0 || src.height == 0 || width == 0 || height == 0)
        return Raster<T>(width, height, src.channels);
    if (width == src.width && height == src.height) return src;

    const std::uint32_t c = src.channels;
    const std::size_t in_row = src.row_samples();
    const bool vertical = height != src.height;
    const bool horizontal = width != src.width;
    const Taps rows = vertical ? make_taps(src.height, height, kernel) : Taps{};
    const Taps columns = horizontal ? make_taps(src.width, width, kernel) : Taps{};

    // Each output row is finished on its own: its vertical sums go to a row buffer of the
    // thread, which the horizontal pass then reads, so no intermediate image is held.
    auto out = Raster<T>::unwritten(width, height, c);
    base::parallel_rows(height, (in_row + std::size_t{width} * c) * 8, [&](std::uint32_t begin, std::uint32_t end) {
        // One float of padding: the vector loads of the horizontal pass read one sample past
        // the last pixel of an RGB row.
        std::vector<float> mid(in_row + 1);
        for (std::uint32_t j = begin; j < end; ++j) {
            if (vertical) {
                vertical_row(src, rows.first[j], rows.count[j], rows.weights.data() + rows.offset[j], mid.data());
            } else {
                const T* in = src.row(j);
                for (std::size_t x = 0; x < in_row; ++x) mid[x] = static_cast<float>(in[x]);
            }
            T* o = out.row(j);
            if (!horizontal) {
                for (std::size_t x = 0; x < in_row; ++x) o[x] = store_sample<T>(mid[x]);
                continue;
            }
            switch (c) {
                case 1: horizontal_row<1>(mid.data(), columns, width, o); break;
                case 2: horizontal_row<2>(mid.data(), columns, width, o); break;
                case 3: horizontal_row<3>(mid.data(), columns, width, o); break;
                default: horizontal_row<4>(mid.data(), columns, width, o); break;
            }
        }
    });
    return out;
}

}  // namespace

float resample_kernel_value(ResampleKernel kernel, float x) {
    const float a = std::fabs(x);
    switch (kernel) {
        case ResampleKernel::Triangle:
            return a < 1.0f ? 1.0f - a : 0.0f;
        case ResampleKernel::CatmullRom:
            if (a < 1.0f) return (9.0f * a * a * a - 15.0f * x * x + 6.0f) / 6.0f;
            if (a < 2.0f) return (-3.0f * a * a * a + 15.0f * x * x - 24.0f * a + 12.0f) / 6.0f;
            return 0.0f;
        case ResampleKernel::Lanczos3:
            if (a == 0.0f) return 1.0f;
            if (a >= 3.0f) return 0.0f;
            return sinc(x) * sinc(x / 3.0f);
    }
    return 0.0f;
}

Image8 resample_separable(const Image8& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel) {
    return resample(src, width, height, kernel);
}

Image16 resample_separable(const Image16& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel) {
    return resample(src, width, height, kernel);
}

DecodedImage resample_separable(const DecodedImage& src, std::uint32_t width, std::uint32_t height,
                                ResampleKernel kernel) {
    return std::visit([&](const auto& r) { return DecodedImage(resample(r, width, height, kernel)); }, src);
}

}  // namespace korvane::image
