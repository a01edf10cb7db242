#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/image_fixtures.h"

namespace korvane::image {
namespace {

template <class T>
Raster<T> line(std::vector<T> v, bool vertical) {
    Raster<T> r(vertical ? 1 : static_cast<std::uint32_t>(v.size()), vertical ? static_cast<std::uint32_t>(v.size()) : 1, 1);
    r.samples.assign(v.begin(), v.end());
    return r;
}

TEST(ResampleSeparable, MatchesTheWorkedExamplesAlongBothAxes) {
    struct Case {
        ResampleKernel kernel;
        bool sixteen;
        std::vector<std::uint16_t> in;
        std::vector<std::uint16_t> out;
    };
    const Case cases[] = {
        {ResampleKernel::Triangle, false, {0, 255}, {0, 64, 191, 255}},
        {ResampleKernel::Triangle, false, {0, 0, 255, 255}, {36, 219}},
        {ResampleKernel::CatmullRom, true, {0, 65535}, {0, 13575, 51960, 65535}},
        {ResampleKernel::CatmullRom, true, {0, 0, 65535, 65535}, {5416, 60119}},
    };
    for (const auto& c : cases)
        for (const bool vertical : {false, true}) {
            const auto n = static_cast<std::uint32_t>(c.out.size());
            const std::uint32_t w = vertical ? 1 : n, h = vertical ? n : 1;
            std::vector<std::uint16_t> got;
            if (c.sixteen) {
                const auto r = resample_separable(line(c.in, vertical), w, h, c.kernel);
                got.assign(r.samples.begin(), r.samples.end());
            } else {
                const auto r = resample_separable(line(std::vector<std::uint8_t>(c.in.begin(), c.in.end()), vertical), w, h, c.kernel);
                got.assign(r.samples.begin(), r.samples.end());
            }
            EXPECT_EQ(got, c.out) << "kernel " << static_cast<int>(c.kernel) << (vertical ? " vertical" : " horizontal");
        }
}

TEST(ResampleSeparable, KernelsAreNormalisedAndChannelsIndependent) {
    // A flat image stays flat for every kernel and ratio, per channel (alpha included).
    Image8 flat(51, 37, 4);
    for (std::size_t i = 0; i < flat.samples.size(); i += 4) flat.samples[i] = 0, flat.samples[i + 1] = 77, flat.samples[i + 2] = 200, flat.samples[i + 3] = 255;
    for (auto kernel : {ResampleKernel::Triangle, ResampleKernel::CatmullRom, ResampleKernel::Lanczos3})
        for (auto [w, h] : {std::pair{17u, 11u}, std::pair{120u, 90u}, std::pair{51u, 5u}}) {
            const Image8 out = resample_separable(flat, w, h, kernel);
            ASSERT_EQ(out.width, w);
            ASSERT_EQ(out.height, h);
            for (std::size_t i = 0; i < out.samples.size(); ++i)
                ASSERT_EQ(out.samples[i], flat.samples[i % 4]) << static_cast<int>(kernel) << " at " << i;
        }
    EXPECT_NEAR(resample_kernel_value(ResampleKernel::Lanczos3, 1.0f), 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(resample_kernel_value(ResampleKernel::Lanczos3, 0.0f), 1.0f);
    EXPECT_NEAR(resample_kernel_value(ResampleKernel::Lanczos3, 0.5f), 0.6079271f, 1e-6);
    EXPECT_FLOAT_EQ(resample_kernel_value(ResampleKernel::CatmullRom, 1.5f), -0.0625f);
}

TEST(ResampleSeparable, UnchangedAxisPassesThroughAndSizeOneIsACopy) {
    const auto noise = testing::noise_raster<std::uint16_t>(40, 30, 3);
    EXPECT_EQ(resample_separable(noise, 40, 30, ResampleKernel::Lanczos3).samples, noise.samples);
    // Width kept: each column is resampled on its own and only vertically.
    const auto tall = resample_separable(noise, 40, 12, ResampleKernel::Triangle);
    Raster<std::uint16_t> column(1, 30, 1);
    for (std::uint32_t y = 0; y < 30; ++y) column.samples[y] = noise.pixel(5, y)[1];
    const auto column_out = resample_separable(column, 1, 12, ResampleKernel::Triangle);
    for (std::uint32_t y = 0; y < 12; ++y) EXPECT_EQ(tall.pixel(5, y)[1], column_out.samples[y]);

    const auto empty = resample_separable(Image8(0, 0, 3), 4, 4, ResampleKernel::Triangle);
    EXPECT_EQ(empty.samples, std::vector<std::uint8_t>(48, 0));
}

TEST(ResampleSeparable, LargeImagesSplitAcrossThreadsGiveTheSameSamples) {
    // A large resize runs on several threads; single rows and columns are small enough to
    // run on one. Both must agree sample for sample.
    const auto big = testing::noise_raster<std::uint8_t>(1200, 1400, 3, 9);
    const Image8 across = resample_separable(big, 700, 1400, ResampleKernel::Lanczos3);
    const Image8 down = resample_separable(big, 1200, 1000, ResampleKernel::Lanczos3);
    for (std::uint32_t y : {0u, 3u, 699u, 1399u}) {
        Image8 row(1200, 1, 3);
        std::copy(big.row(y), big.row(y) + big.row_samples(), row.samples.begin());
        const Image8 row_out = resample_separable(row, 700, 1, ResampleKernel::Lanczos3);
        EXPECT_TRUE(std::equal(row_out.samples.begin(), row_out.samples.end(), across.row(y))) << "row " << y;
    }
    for (std::uint32_t x : {0u, 601u, 1199u}) {
        Image8 column(1, 1400, 3);
        for (std::uint32_t y = 0; y < 1400; ++y) std::copy(big.pixel(x, y), big.pixel(x, y) + 3, column.pixel(0, y));
        const Image8 column_out = resample_separable(column, 1, 1000, ResampleKernel::Lanczos3);
        for (std::uint32_t y = 0; y < 1000; ++y)
            ASSERT_TRUE(std::equal(column_out.pixel(0, y), column_out.pixel(0, y) + 3, down.pixel(x, y))) << x << "," << y;
    }
}

// The resampling as its header describes it, one sample at a time: taps per axis, the
// vertical pass into unrounded floats, then the horizontal pass, clamped and rounded half away
// from zero. The vector paths must give exactly these samples.
struct ReferenceTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::vector<float>> weights;
};

ReferenceTaps reference_taps(std::uint32_t from, std::uint32_t to, ResampleKernel kernel, float support) {
    ReferenceTaps t;
    const float ratio = static_cast<float>(from) / static_cast<float>(to);
    const float sratio = std::max(ratio, 1.0f);
    for (std::uint32_t j = 0; j < to; ++j) {
        const float c = (static_cast<float>(j) + 0.5f) * ratio;
        const float left = std::clamp(std::floor(c - support * sratio), 0.0f, static_cast<float>(from - 1));
        const float right = std::clamp(std::ceil(c + support * sratio), left + 1.0f, static_cast<float>(from));
        std::vector<float> w;
        float sum = 0.0f;
        for (auto i = static_cast<std::uint32_t>(left); i < static_cast<std::uint32_t>(right); ++i) {
            w.push_back(resample_kernel_value(kernel, (static_cast<float>(i) - (c - 0.5f)) / sratio));
            sum += w.back();
        }
        if (sum != 0.0f)
            for (float& v : w) v /= sum;
        t.first.push_back(static_cast<std::uint32_t>(left));
        t.weights.push_back(std::move(w));
    }
    return t;
}

template <class T>
T reference_store(float v) {
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    if (!(v > 0.0f)) return 0;
    if (v >= kMax) return std::numeric_limits<T>::max();
    const auto t = static_cast<std::uint32_t>(v);
    return static_cast<T>(t + (v - static_cast<float>(t) >= 0.5f ? 1u : 0u));
}

template <class T>
Raster<T> reference_resample(const Raster<T>& src, std::uint32_t width, std::uint32_t height, ResampleKernel kernel,
                             float support) {
    const std::uint32_t c = src.channels;
    std::vector<float> mid(std::size_t{src.width} * height * c);
    const auto rows = reference_taps(src.height, height, kernel, support);
    for (std::uint32_t j = 0; j < height; ++j)
        for (std::size_t x = 0; x < src.row_samples(); ++x) {
            float acc = 0.0f;
            if (height == src.height) {
                acc = static_cast<float>(src.row(j)[x]);
            } else {
                for (std::size_t k = 0; k < rows.weights[j].size(); ++k)
                    acc += rows.weights[j][k] * static_cast<float>(src.row(rows.first[j] + static_cast<std::uint32_t>(k))[x]);
            }
            mid[j * src.row_samples() + x] = acc;
        }
    Raster<T> out(width, height, c);
    const auto columns = reference_taps(src.width, width, kernel, support);
    for (std::uint32_t j = 0; j < height; ++j)
        for (std::uint32_t i = 0; i < width; ++i)
            for (std::uint32_t ch = 0; ch < c; ++ch) {
                const float* m = mid.data() + j * src.row_samples();
                float acc = 0.0f;
                if (width == src.width) {
                    acc = m[std::size_t{i} * c + ch];
                } else {
                    for (std::size_t k = 0; k < columns.weights[i].size(); ++k)
                        acc += columns.weights[i][k] * m[(columns.first[i] + k) * c + ch];
                }
                out.pixel(i, j)[ch] = reference_store<T>(acc);
            }
    return out;
}

template <class T>
void expect_reference_samples() {
    struct Size {
        std::uint32_t w, h, tw, th;
    };
    // Shrinking and enlarging along either axis or both, rows whose sample count is not a
    // multiple of the vector width, and the conform ratio 1.5 with a wide enough row to use
    // the grouped stores.
    const Size sizes[] = {{150, 90, 100, 60}, {641, 361, 640, 360}, {37, 23, 5, 61}, {17, 40, 29, 40}, {64, 48, 64, 20}};
    const std::pair<ResampleKernel, float> kernels[] = {
        {ResampleKernel::Triangle, 1.0f}, {ResampleKernel::CatmullRom, 2.0f}, {ResampleKernel::Lanczos3, 3.0f}};
    for (const auto& [kernel, support] : kernels)
        for (const Size& s : sizes)
            for (std::uint32_t c = 1; c <= 4; ++c) {
                const auto src = testing::noise_raster<T>(s.w, s.h, c, s.w * 4 + c);
                const auto got = resample_separable(src, s.tw, s.th, kernel);
                const auto want = reference_resample(src, s.tw, s.th, kernel, support);
                ASSERT_TRUE(got.samples == std::vector<T>(want.samples.begin(), want.samples.end()))
                    << "kernel " << static_cast<int>(kernel) << " " << s.w << "x" << s.h << " to " << s.tw << "x"
                    << s.th << " with " << c << " channels, " << sizeof(T) * 8 << " bits";
            }
}

TEST(ResampleSeparable, GivesTheSamplesOfTheOneSampleAtATimeDefinition) {
    expect_reference_samples<std::uint8_t>();
    expect_reference_samples<std::uint16_t>();
}

TEST(ResampleSeparable, IntoReusesTheTargetAndReadsTheCallersSamples) {
    const auto src = testing::noise_raster<std::uint8_t>(300, 200, 4, 3);
    Image8 out = testing::noise_raster<std::uint8_t>(500, 500, 4, 5);  // a larger earlier frame
    resample_separable_into(src.samples, 300, 200, 4, 200, 133, ResampleKernel::Triangle, out);
    const Image8 whole = resample_separable(src, 200, 133, ResampleKernel::Triangle);
    EXPECT_EQ(out.width, 200u);
    EXPECT_EQ(out.height, 133u);
    EXPECT_EQ(out.channels, 4u);
    EXPECT_TRUE(out.samples == std::vector<std::uint8_t>(whole.samples.begin(), whole.samples.end()));
    resample_separable_into(src.samples, 300, 200, 4, 300, 200, ResampleKernel::Triangle, out);
    EXPECT_TRUE(out.samples == std::vector<std::uint8_t>(src.samples.begin(), src.samples.end()));
}

TEST(ResampleSeparable, DecodedImageKeepsItsSampleFormat) {
    const DecodedImage d16 = testing::noise_raster<std::uint16_t>(9, 9, 2);
    const DecodedImage out = resample_separable(d16, 4, 3, ResampleKernel::Triangle);
    ASSERT_TRUE(std::holds_alternative<Image16>(out));
    EXPECT_EQ(std::get<Image16>(out).channels, 2u);
    EXPECT_EQ(image_width(out), 4u);
    EXPECT_EQ(image_height(out), 3u);
}

}  // namespace
}  // namespace korvane::image
