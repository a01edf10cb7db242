#include "image/resample.h"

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
