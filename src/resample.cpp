/*
 * Resizes rasters in two one-dimensional passes: the vertical pass blends whole source rows into a
 * float buffer, and the horizontal pass blends pixels within each of those rows and rounds to the
 * sample type. Each pass first builds a table of weights for its axis from the chosen kernel, then
 * spreads its output rows over threads that only read the shared table and input. The public
 * overloads all end in the same template, so every image type gets the same arithmetic.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace korvane {
namespace {

// Radius of each kernel in its own units. It has to agree with the cut-offs in
// resample_kernel_value: a smaller radius would drop taps that still carry weight.
float support_of(ResampleKernel kernel) {
    switch (kernel) {
        case ResampleKernel::Triangle: return 1.0f;
        case ResampleKernel::CatmullRom: return 2.0f;
        case ResampleKernel::Lanczos3: return 3.0f;
    }
    return 1.0f;
}

// Divides by x, so zero would give NaN; the Lanczos3 case returns 1 for zero before calling this.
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
    // Shrinking stretches the kernel by the ratio so that skipped inputs still contribute;
    // enlarging keeps its natural width.
    const float sratio = std::max(ratio, 1.0f);
    const float reach = support_of(kernel) * sratio;
    const float last = static_cast<float>(from - 1);
    for (std::uint32_t j = 0; j < to; ++j) {
        const float c = (static_cast<float>(j) + 0.5f) * ratio;
        const float left_f = std::clamp(std::floor(c - reach), 0.0f, last);
        const auto left = static_cast<std::uint32_t>(left_f);
        // The lower bound guarantees at least one tap, and left_f is at most from − 1, so the
        // clamp bounds stay in order.
        const float right_f = std::clamp(std::ceil(c + reach), left_f + 1.0f, static_cast<float>(from));
        const auto right = static_cast<std::uint32_t>(right_f);
        t.first[j] = left;
        t.count[j] = right - left;
        t.offset[j] = t.weights.size();
        float sum = 0.0f;
        for (std::uint32_t i = left; i < right; ++i) {
            // c is measured from the edge of the axis, where input i has its centre at i + 0.5;
            // taking 0.5 from c puts both on the index scale.
            const float w = resample_kernel_value(kernel, (static_cast<float>(i) - (c - 0.5f)) / sratio);
            t.weights.push_back(w);
            sum += w;
        }
        // Taps cut off at the borders would otherwise darken the edges; with a sum of 1 a flat
        // area keeps its value.
        if (sum != 0.0f)
            for (std::size_t k = t.offset[j]; k < t.weights.size(); ++k) t.weights[k] /= sum;
    }
    return t;
}

// Runs body(begin, end) over [0, n) on up to hardware_concurrency threads; small jobs stay
// on the calling thread. Every index is computed alone, so the split never changes results.
template <class Body>
void parallel_rows(std::uint32_t n, std::size_t work_per_row, Body body) {
    constexpr std::size_t kMinWorkPerThread = 1u << 18;
    // hardware_concurrency may return 0 when the count is unknown.
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t by_work = std::max<std::size_t>(1, std::size_t{n} * work_per_row / kMinWorkPerThread);
    const std::size_t threads = std::min({hw, by_work, std::size_t{n}, std::size_t{16}});
    if (threads <= 1) {
        body(0u, n);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    // Rounded up so that the ranges cover every row. Example: 100 rows on 3 threads give a chunk
    // of 34, so the ranges are 0–34, 34–68 and 68–100.
    const std::uint32_t chunk = static_cast<std::uint32_t>((n + threads - 1) / threads);
    for (std::size_t k = 1; k < threads; ++k) {
        const std::uint32_t b = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(k * chunk));
        const std::uint32_t e = std::min<std::uint32_t>(n, b + chunk);
        // Rounding up can leave the last ranges empty, and those start no thread. body is captured
        // by reference, which holds because the joins below come before this function returns.
        if (b < e) pool.emplace_back([&body, b, e] { body(b, e); });
    }
    body(0u, std::min<std::uint32_t>(n, chunk));
    for (auto& t : pool) t.join();
}

template <class T>
Raster<T> resample(const Raster<T>& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel) {
    if (src.width == 0 || src.height == 0 || width == 0 || height == 0)
        return Raster<T>(width, height, src.channels);
    if (width == src.width && height == src.height) return src;

    const std::uint32_t c = src.channels;
    const std::size_t in_row = src.row_samples();
    // Starts at zero because the vertical pass adds into it. Values stay unclamped floats, so
    // overshoot from negative weights is not cut between the passes.
    std::vector<float> mid(std::size_t{height} * in_row);

    if (height == src.height) {
        std::transform(src.samples.begin(), src.samples.end(), mid.begin(),
                       [](T v) { return static_cast<float>(v); });
    } else {
        const Taps taps = make_taps(src.height, height, kernel);
        parallel_rows(height, in_row * 8, [&](std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t j = begin; j < end; ++j) {
                // Each output row belongs to one range, so threads write without a lock.
                float* out = mid.data() + j * in_row;
                const float* w = taps.weights.data() + taps.offset[j];
                for (std::uint32_t k = 0; k < taps.count[j]; ++k) {
                    const T* in = src.row(taps.first[j] + k);
                    const float wk = w[k];
                    for (std::size_t x = 0; x < in_row; ++x) out[x] += wk * static_cast<float>(in[x]);
                }
            }
        });
    }

    Raster<T> out(width, height, c);
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    // Negative kernel lobes can push a sum below 0 or above the maximum, so it is clamped before
    // rounding.
    const auto store = [&](float v) { return saturate_round<T>(std::clamp(v, 0.0f, kMax)); };
    if (width == src.width) {
        std::transform(mid.begin(), mid.end(), out.samples.begin(), store);
        return out;
    }
    const Taps taps = make_taps(src.width, width, kernel);
    parallel_rows(height, std::size_t{width} * c * 8, [&](std::uint32_t begin, std::uint32_t end) {
        // One accumulator per range, since threads must not share it.
        std::vector<float> acc(c);
        for (std::uint32_t y = begin; y < end; ++y) {
            const float* in = mid.data() + y * in_row;
            T* o = out.row(y);
            for (std::uint32_t j = 0; j < width; ++j) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                const float* w = taps.weights.data() + taps.offset[j];
                const float* p = in + std::size_t{taps.first[j]} * c;
                for (std::uint32_t k = 0; k < taps.count[j]; ++k, p += c)
                    for (std::uint32_t ch = 0; ch < c; ++ch) acc[ch] += w[k] * p[ch];
                for (std::uint32_t ch = 0; ch < c; ++ch) o[std::size_t{j} * c + ch] = store(acc[ch]);
            }
        }
    });
    return out;
}

}  // namespace

// Symmetric in x and 1 at zero. CatmullRom and Lanczos3 go negative past 1, which sharpens edges:
// CatmullRom at 1.5 gives −0.0625.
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
    // The visitor wraps each result back into DecodedImage, so the sample type of the source is
    // kept.
    return std::visit([&](const auto& r) { return DecodedImage(resample(r, width, height, kernel)); }, src);
}

}  // namespace korvane
