#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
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

// A read-only source: `height` rows of width × channels samples, tightly packed, held by the
// caller (a raster, or a frame buffer that is not one).
template <class T>
struct SourceView {
    const T* samples;
    std::uint32_t width, height, channels;
    std::size_t row_samples() const { return std::size_t{width} * channels; }
    const T* row(std::uint32_t y) const { return samples + y * row_samples(); }
};

// One output row of the vertical pass. Columns go in blocks of eight whose sums stay in
// registers across the taps; every sum still adds its taps in input order, as a product
// then a sum (never fused), so each instruction set gives the same bits.
template <class T>
[[gnu::always_inline]] inline void vertical_row_body(const SourceView<T>& src, std::uint32_t first,
                                                     std::uint32_t count, const float* w, float* out) {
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

// Eight samples from `in` as eight floats (exact: every sample is an integer below 2^24).
template <class T>
__attribute__((target("avx2"))) inline __m256 eight_floats(const T* in) {
    if constexpr (sizeof(T) == 1)
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in))));
    else
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

// The same loop with eight-lane vectors where the processor has them: AVX2 without FMA, so
// each product is rounded before it is added, as above.
template <class T>
__attribute__((target("avx2"))) void vertical_row_avx2(const SourceView<T>& src, std::uint32_t first,
                                                       std::uint32_t count, const float* w, float* out) {
    constexpr std::size_t kBlock = 8;
    const std::size_t n = src.row_samples();
    std::size_t x = 0;
    for (; x + 2 * kBlock <= n; x += 2 * kBlock) {
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
        for (std::uint32_t k = 0; k < count; ++k) {
            const T* in = src.row(first + k) + x;
            const __m256 wk = _mm256_set1_ps(w[k]);
            a = _mm256_add_ps(a, _mm256_mul_ps(wk, eight_floats(in)));
            b = _mm256_add_ps(b, _mm256_mul_ps(wk, eight_floats(in + kBlock)));
        }
        _mm256_storeu_ps(out + x, a);
        _mm256_storeu_ps(out + x + kBlock, b);
    }
    for (; x < n; ++x) {
        float acc = 0.0f;
        for (std::uint32_t k = 0; k < count; ++k) acc += w[k] * static_cast<float>(src.row(first + k)[x]);
        out[x] = acc;
    }
}

template <class T>
void vertical_row_base(const SourceView<T>& src, std::uint32_t first, std::uint32_t count, const float* w,
                       float* out) {
    vertical_row_body(src, first, count, w, out);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

using v4 = float __attribute__((vector_size(16)));

v4 load4(const float* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// store_sample on the first C lanes at once: the lanes clamped to [0, max] (a NaN to 0),
// truncated, and one added where the dropped fraction is at least one half, which is the
// same value store_sample gives for each.
template <std::uint32_t C, class T>
inline void store_samples(v4 v, T* out) {
    using i4 = std::int32_t __attribute__((vector_size(16)));
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    const v4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const v4 top = {kMax, kMax, kMax, kMax};
    const v4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    v4 c = v > zero ? v : zero;
    c = c < top ? c : top;
    const i4 t = __builtin_convertvector(c, i4);
    const i4 rounded = t - (c - __builtin_convertvector(t, v4) >= half);
    for (std::uint32_t ch = 0; ch < C; ++ch) out[ch] = static_cast<T>(rounded[ch]);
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
            for (std::uint32_t q = 0; q < kGroup; ++q) store_samples<C>(acc[q], out + std::size_t{j + q} * C);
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

// Resamples `src` into `out`, which is resized to the target (its storage reused when it is
// already large enough).
// store_sample on four lanes at once, as 32-bit integers: clamped to [0, max] (maxps gives
// its second operand for a NaN, so a NaN becomes 0), truncated, and one added where the
// dropped fraction is at least one half.
inline __m128i rounded_samples(__m128 v, float max) {
    const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(max));
    const __m128i t = _mm_cvttps_epi32(c);
    const __m128 up = _mm_cmpge_ps(_mm_sub_ps(c, _mm_cvtepi32_ps(t)), _mm_set1_ps(0.5f));
    return _mm_sub_epi32(t, _mm_castps_si128(up));
}

// horizontal_row for 8-bit RGBA: four neighbouring pixels with the same tap count keep their
// sums in four registers and are stored together as sixteen bytes.
void horizontal_row_rgba8(const float* in, const Taps& taps, std::uint32_t width, std::uint8_t* out) {
    constexpr std::uint32_t kGroup = 4;
    std::uint32_t j = 0;
    for (; j + kGroup <= width; j += kGroup) {
        const std::uint32_t count = taps.count[j];
        if (taps.count[j + 1] != count || taps.count[j + 2] != count || taps.count[j + 3] != count) {
            for (std::uint32_t q = 0; q < kGroup; ++q) horizontal_pixel<4>(in, taps, j + q, out);
            continue;
        }
        const float* w0 = taps.weights.data() + taps.offset[j];
        const float* w1 = taps.weights.data() + taps.offset[j + 1];
        const float* w2 = taps.weights.data() + taps.offset[j + 2];
        const float* w3 = taps.weights.data() + taps.offset[j + 3];
        const float* p0 = in + std::size_t{taps.first[j]} * 4;
        const float* p1 = in + std::size_t{taps.first[j + 1]} * 4;
        const float* p2 = in + std::size_t{taps.first[j + 2]} * 4;
        const float* p3 = in + std::size_t{taps.first[j + 3]} * 4;
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (std::uint32_t k = 0; k < count; ++k) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(w0[k]), _mm_loadu_ps(p0 + 4 * k)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_set1_ps(w1[k]), _mm_loadu_ps(p1 + 4 * k)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_set1_ps(w2[k]), _mm_loadu_ps(p2 + 4 * k)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_set1_ps(w3[k]), _mm_loadu_ps(p3 + 4 * k)));
        }
        // Every value is within [0, 255], so the saturating packs only narrow.
        const __m128i low = _mm_packs_epi32(rounded_samples(a0, 255.0f), rounded_samples(a1, 255.0f));
        const __m128i high = _mm_packs_epi32(rounded_samples(a2, 255.0f), rounded_samples(a3, 255.0f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{j} * 4), _mm_packus_epi16(low, high));
    }
    for (; j < width; ++j) horizontal_pixel<4>(in, taps, j, out);
}

template <class T>
void resample_into(const SourceView<T>& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel,
                   Raster<T>& out) {
    out.width = width;
    out.height = height;
    out.channels = src.channels;
    if (src.width == 0 || src.height == 0 || width == 0 || height == 0) {
        out.samples.assign(std::size_t{width} * height * src.channels, T{});
        return;
    }
    out.samples.resize(std::size_t{width} * height * src.channels);
    if (width == src.width && height == src.height) {
        std::memcpy(out.samples.data(), src.samples, out.samples.size() * sizeof(T));
        return;
    }

    const std::uint32_t c = src.channels;
    const std::size_t in_row = src.row_samples();
    const bool vertical = height != src.height;
    const bool horizontal = width != src.width;
    const Taps rows = vertical ? make_taps(src.height, height, kernel) : Taps{};
    const Taps columns = horizontal ? make_taps(src.width, width, kernel) : Taps{};
    const auto vertical_row = has_avx2() ? &vertical_row_avx2<T> : &vertical_row_base<T>;

    // Each output row is finished on its own: its vertical sums go to a row buffer of the
    // thread, which the horizontal pass then reads, so no intermediate image is held.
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
                default:
                    if constexpr (sizeof(T) == 1)
                        horizontal_row_rgba8(mid.data(), columns, width, o);
                    else
                        horizontal_row<4>(mid.data(), columns, width, o);
                    break;
            }
        }
    });
}

template <class T>
Raster<T> resample(const Raster<T>& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel) {
    if (src.width == 0 || src.height == 0 || width == 0 || height == 0)
        return Raster<T>(width, height, src.channels);
    if (width == src.width && height == src.height) return src;
    Raster<T> out;
    resample_into(SourceView<T>{src.samples.data(), src.width, src.height, src.channels}, width, height, kernel, out);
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

void resample_separable_into(std::span<const std::uint8_t> samples, std::uint32_t src_width, std::uint32_t src_height,
                             std::uint32_t channels, std::uint32_t width, std::uint32_t height, ResampleKernel kernel,
                             Image8& out) {
    resample_into(SourceView<std::uint8_t>{samples.data(), src_width, src_height, channels}, width, height, kernel, out);
}

DecodedImage resample_separable(const DecodedImage& src, std::uint32_t width, std::uint32_t height,
                                ResampleKernel kernel) {
    return std::visit([&](const auto& r) { return DecodedImage(resample(r, width, height, kernel)); }, src);
}

}  // namespace korvane::image
