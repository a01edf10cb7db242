#include "image/area_resize.h"

#include <gtest/gtest.h>

#include "support/area_reference.h"
#include "support/image_fixtures.h"

namespace korvane::image {
namespace {

using testing::area_reference;
using testing::noise_raster;

TEST(AreaResize, WorkedExamplesAlongOneAxis) {
    // Halving averages pairs (the half rounds up); a third of the way blends by share.
    struct Case {
        std::vector<std::uint8_t> in;
        std::uint32_t width;
        std::vector<std::uint8_t> out;
    };
    const Case cases[] = {
        {{10, 20, 30, 41}, 2, {15, 36}},
        {{0, 255}, 3, {0, 128, 255}},      // the middle target pixel is half of each
        {{0, 90, 180}, 2, {30, 150}},      // each target covers 1.5 source pixels
        {{100}, 4, {100, 100, 100, 100}},  // enlarging a single pixel repeats it
    };
    for (const Case& c : cases) {
        Image8 src(static_cast<std::uint32_t>(c.in.size()), 1, 1);
        src.samples.assign(c.in.begin(), c.in.end());
        EXPECT_EQ(area_resize(src, c.width, 1).samples, c.out) << "from " << c.in.size() << " to " << c.width;
        Image8 column(1, static_cast<std::uint32_t>(c.in.size()), 1);
        column.samples.assign(c.in.begin(), c.in.end());
        EXPECT_EQ(area_resize(column, 1, c.width).samples, c.out) << "vertical, to " << c.width;
    }
}

TEST(AreaResize, MatchesTheReferenceExactlyInEveryDirection) {
    struct Case {
        std::uint32_t w, h, channels, tw, th;
    };
    const Case cases[] = {
        {97, 61, 3, 13, 9},     // shrinking by uneven factors
        {5, 3, 4, 17, 11},      // enlarging
        {40, 3, 2, 7, 20},      // shrinking one way, enlarging the other
        {8, 8, 1, 8, 8},        // unchanged
        {1, 1, 3, 6, 6},        // one pixel spread over all
        {1200, 900, 3, 384, 288},  // a photo-like reduction
    };
    for (const Case& c : cases) {
        const auto src8 = noise_raster<std::uint8_t>(c.w, c.h, c.channels, c.w);
        const Image8 got8 = area_resize(src8, c.tw, c.th);
        ASSERT_EQ(got8.channels, c.channels);
        EXPECT_EQ(got8.samples, area_reference(src8, c.tw, c.th).samples) << c.w << "x" << c.h << " to " << c.tw;

        const auto src16 = noise_raster<std::uint16_t>(c.w, c.h, c.channels, c.h);
        const Image16 got16 = area_resize(src16, c.tw, c.th);
        EXPECT_EQ(got16.samples, area_reference(src16, c.tw, c.th).samples) << "16-bit " << c.w << "x" << c.h;
    }
    // Rows may come in bands of any height, with gaps between rows.
    const auto src = noise_raster<std::uint8_t>(50, 37, 3, 11);
    AreaAccumulator<std::uint8_t> banded(50, 37, 3, 20, 15);
    std::vector<std::uint8_t> padded;
    for (std::uint32_t y = 0; y < 37; ++y) {
        padded.insert(padded.end(), src.row(y), src.row(y) + src.row_samples());
        padded.insert(padded.end(), 6, 0xEE);
    }
    for (std::uint32_t y = 0; y < 37; y += 5)
        banded.add_rows(padded.data() + y * (src.row_samples() + 6), std::min(5u, 37 - y), src.row_samples() + 6);
    EXPECT_EQ(std::move(banded).finish().samples, area_reference(src, 20, 15).samples);

    // An unchanged size gives the source back.
    const auto same = noise_raster<std::uint8_t>(9, 7, 3, 3);
    EXPECT_EQ(area_resize(same, 9, 7).samples, same.samples);
}

TEST(AreaResize, KeepsTheSampleFormatOfADecodedImageAndHandlesEmptySizes) {
    const DecodedImage sixteen = noise_raster<std::uint16_t>(30, 20, 2, 5);
    const DecodedImage resized = area_resize(sixteen, 12, 8);
    ASSERT_TRUE(std::holds_alternative<Image16>(resized));
    EXPECT_EQ(std::get<Image16>(resized).channels, 2u);

    const Image8 empty_target = area_resize(noise_raster<std::uint8_t>(4, 4, 3), 0, 5);
    EXPECT_EQ(empty_target.width, 0u);
    EXPECT_TRUE(empty_target.samples.empty());
    const Image8 from_empty = area_resize(Image8(0, 0, 3), 2, 2);
    EXPECT_EQ(from_empty.samples, std::vector<std::uint8_t>(12, 0));
}

}  // namespace
}  // namespace korvane::image
