/*
 * Tests depth estimation from the scaling of raw model values up to the PNG that the command
 * answers. The first tests call the scaling and the choice of inference side directly. The fixture
 * tests send a picture through the estimate_depth command, decode the answer and compare samples
 * at chosen columns. One reads the file with libpng itself to see the stored bytes, and others use
 * the log and the session cache to see which side and session a job used.
 */
#include "local_ai/depth_estimate/depth_estimate.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

#include <gtest/gtest.h>
#include <png.h>

#include "support/image_tools.h"
#include "support/log_capture.h"

namespace korvane::local_ai::depth_estimate {
namespace {

namespace kt = korvane::testing;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fast gives (v - min) / range and quality (max - v) / range, each times 65535 and rounded. For
// 12.5 in 10..20 that is 0.25, so 16383.75 becomes 16384, and 0.75, so 49151.25 becomes 49151. A
// constant map is 0 in both tiers, which 1 minus the fast result would not give. Positions without
// a value stay 0 in the quality tier as well, not 65535.
TEST(DepthFromOutput, ScalesByMinAndMaxInTheTiersDirection) {
    const struct {
        std::vector<float> values;
        ModelTier tier;
        std::vector<std::uint16_t> expected;  // a 2 × 2 map; missing values stay 0
    } cases[] = {
        {{0.0f, 0.5f, 1.0f}, ModelTier::Fast, {0, 32768, 65535, 0}},
        {{0.0f, 0.5f, 1.0f}, ModelTier::Quality, {65535, 32768, 0, 0}},
        {{10.0f, 12.5f, 20.0f}, ModelTier::Fast, {0, 16384, 65535, 0}},
        {{10.0f, 12.5f, 20.0f}, ModelTier::Quality, {65535, 49151, 0, 0}},
        {{3.0f, 3.0f, 3.0f, 3.0f}, ModelTier::Fast, {0, 0, 0, 0}},      // the range floor: all black
        {{3.0f, 3.0f, 3.0f, 3.0f}, ModelTier::Quality, {0, 0, 0, 0}},
        {{2.0f, kNaN, 4.0f, 3.0f}, ModelTier::Fast, {0, 0, 65535, 32768}},  // NaN: no part in min/max, 0
        {{2.0f, kNaN, 4.0f, 3.0f}, ModelTier::Quality, {65535, 0, 0, 32768}},
        // A range of 2^-24 is raised to 2^-23: the larger value lands half way.
        {{0.5f, std::nextafter(0.5f, 1.0f)}, ModelTier::Fast, {0, 32768, 0, 0}},
    };
    for (const auto& c : cases) {
        auto depth = depth_from_output(c.values, 2, c.tier);
        ASSERT_TRUE(depth.ok()) << depth.error();
        EXPECT_EQ(depth->width, 2u);
        EXPECT_EQ(depth->height, 2u);
        EXPECT_EQ(depth->samples, c.expected) << c.values[0] << " tier " << static_cast<int>(c.tier);
    }
    // Too few values are padded, but one more than the 2 × 2 map holds is an error.
    EXPECT_FALSE(depth_from_output(std::vector<float>(5, 1.0f), 2, ModelTier::Fast).ok());
}

// An empty side means the call is refused. Fast takes 518 when no size is given and accepts 1 to
// 2048, both ends included. Quality answers 1008 whatever the size, even for 0 or the largest
// 32-bit value, which fast refuses.
TEST(DepthInputSide, QualityIsFixedAndFastIsBounded) {
    const struct { ModelTier tier; std::optional<std::uint32_t> size; std::optional<std::uint32_t> side; } cases[] = {
        {ModelTier::Fast, std::nullopt, 518},  {ModelTier::Fast, 854, 854},       {ModelTier::Fast, 1, 1},
        {ModelTier::Fast, 2048, 2048},         {ModelTier::Fast, 0, std::nullopt}, {ModelTier::Fast, 2049, std::nullopt},
        {ModelTier::Fast, 4294967295u, std::nullopt},
        {ModelTier::Quality, std::nullopt, 1008}, {ModelTier::Quality, 854, 1008}, {ModelTier::Quality, 0, 1008},
        {ModelTier::Quality, 4294967295u, 1008},
    };
    for (const auto& c : cases) {
        auto side = depth_input_side(c.tier, c.size);
        if (c.side) {
            ASSERT_TRUE(side.ok()) << side.error();
            EXPECT_EQ(*side, *c.side);
        } else {
            ASSERT_FALSE(side.ok());
            EXPECT_EQ(side.error(), "invalid_input");
        }
    }
}

struct PngRead {
    std::uint32_t width = 0, height = 0;
    // PNG_COLOR_TYPE_GRAY is 0, so -1 keeps a file that could not be read from passing as grey.
    int bit_depth = 0, color_type = -1;
    std::vector<std::vector<std::uint8_t>> rows;  // as stored in the file
};

// Reads a PNG with libpng itself, without transformations, so the stored byte order shows.
PngRead read_png_raw(const std::vector<std::uint8_t>& bytes) {
    // The read position lives beside the bytes because libpng asks for the file piece by piece.
    struct Source {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } source{&bytes};
    PngRead out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this has to be set before the first call
    // that reads. The second return frees both structs and gives an empty result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng could not read the file";
        return {};
    }
    // libpng takes a plain function pointer, so the lambda cannot capture and gets its Source
    // through the io pointer.
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t size) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        // png_error does not return, so the copy below stays within the buffer.
        if (s->at + size > s->bytes->size()) png_error(p, "short file");
        std::memcpy(data, s->bytes->data() + s->at, size);
        s->at += size;
    });
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.color_type = png_get_color_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    // The row pointers belong to the info struct and are freed with it, so the bytes are copied
    // out before the destroy call.
    for (std::uint32_t y = 0; y < out.height; ++y) out.rows.emplace_back(rows[y], rows[y] + row_bytes);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

struct EstimateDepth : ::testing::Test {
    kt::ImageToolModels models;
    void SetUp() override { ASSERT_TRUE(models.make()); }

    // The keys in extra replace the defaults, so a case can also change the tier.
    std::string estimate(const image::Image8& source, Json extra = Json::object()) {
        Json payload = {{"imageBase64", kt::png_text(source)}, {"tier", "fast"}};
        payload.update(extra);
        return kt::answered_text(kt::call_command("estimate_depth", payload, models.app()));
    }
    image::Image16 depth_map(const std::string& text) {
        const image::DecodedImage decoded = kt::decode_png_text(text);
        // ASSERT macros need a function that returns void. A picture of another kind is therefore
        // recorded as a failure and answered with an empty map.
        EXPECT_TRUE(std::holds_alternative<image::Image16>(decoded));
        return std::holds_alternative<image::Image16>(decoded) ? std::get<image::Image16>(decoded) : image::Image16();
    }
};

// Red 0 in columns below 100, 50 up to 199, 200 from there: the stand-in's depth is the
// normalised red plane, so those columns map to 0, 16384 and 65535 in the fast tier.
image::Image8 three_bands(std::uint32_t side) {
    // The minimum is 0 and the maximum 200, so red 50 lies at 0.25 of the range and 0.25 × 65535
    // rounds to 16384. The side has to be above 200, or the brightest band is missing and the
    // scale changes.
    image::Image8 src(side, side, 3);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) src.pixel(x, y)[0] = x < 100 ? 0 : x < 200 ? 50 : 200;
    return src;
}

TEST_F(EstimateDepth, WritesSixteenBitGreyWithBigEndianSamples) {
    const std::string text = estimate(three_bands(518));
    const PngRead png = read_png_raw(*base::base64_decode(text));
    EXPECT_EQ(png.width, 518u);
    EXPECT_EQ(png.height, 518u);
    EXPECT_EQ(png.bit_depth, 16);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
    // The lines below index row 10, so a wrong row count has to end the test here. A sample takes
    // two bytes: column 150, in the band of red 50, is stored at bytes 300 and 301.
    ASSERT_EQ(png.rows.size(), 518u);
    // 16384 is 0x4000: stored high byte first.
    EXPECT_EQ(png.rows[10][2 * 150], 0x40);
    EXPECT_EQ(png.rows[10][2 * 150 + 1], 0x00);
    // A 518 × 518 source is the model's own side: nothing is resampled on the way back.
    const image::Image16 map = depth_map(text);
    // Columns 99 and 100 lie on either side of a band edge, and 0 and 517 are the first and last
    // rows, so a shift by one pixel would show.
    for (std::uint32_t y : {0u, 517u}) {
        EXPECT_EQ(map.samples[y * 518 + 99], 0u);
        EXPECT_EQ(map.samples[y * 518 + 100], 16384u);
        EXPECT_EQ(map.samples[y * 518 + 200], 65535u);
        EXPECT_EQ(map.samples[y * 518 + 517], 65535u);
    }
}

TEST_F(EstimateDepth, TheSideFollowsTheTierAndOneFastSessionServesEverySide) {
    kt::LogCapture logs;
    // A side of 300 differs from each inference side below, so the map must be scaled back to the
    // source's size.
    const image::Image8 src = three_bands(300);
    const struct { Json args; std::string side; } cases[] = {
        {Json::object(), "518"},
        {{{"inputSize", 854}}, "854"},
        {{{"inputSize", nullptr}, {"useGpu", false}}, "518"},
        {{{"tier", "quality"}, {"inputSize", 854}}, "1008"},
    };
    for (const auto& c : cases) {
        // The counts below are per job, so the lines of the job before must go first.
        logs.clear();
        const image::Image16 map = depth_map(estimate(src, c.args));
        EXPECT_EQ(map.width, 300u);
        EXPECT_EQ(map.height, 300u);
        const auto lines = logs.messages("app_lib::depth_estimate");
        ASSERT_EQ(lines.size(), 1u) << c.args.dump();
        EXPECT_TRUE(std::regex_match(lines[0], std::regex("depth estimation: inference at " + c.side + " took [0-9]+ms")))
            << lines[0];
        std::size_t builds = 0;
        for (const auto& line : logs.messages("app_lib::inference")) builds += line.starts_with("depth estimation: building");
        // The fast session is built by the first job only; the quality model has its own.
        EXPECT_EQ(builds, &c == &cases[0] || &c == &cases[3] ? 1u : 0u) << c.args.dump();
    }
    std::lock_guard guard(depth_cache().lock);
    // Four jobs leave two sessions. The key holds the device and the model file but not the side,
    // so 518 and 854 share one session.
    EXPECT_EQ(depth_cache().sessions.size(), 2u);
    EXPECT_EQ(depth_cache().sessions.count("cpu::depth-estimator-quality.bin"), 1u);
}

TEST_F(EstimateDepth, BrokenOutputsGiveABlackMapOrZeroForNaN) {
    ASSERT_TRUE(kt::make_broken_models(models.broken_folder()));
    models.use_broken("depth-constant");
    const image::Image16 flat = depth_map(estimate(three_bands(518)));
    // Every one of the 268324 samples must be 0, since a constant output has no range to spread.
    EXPECT_EQ(std::count(flat.samples.begin(), flat.samples.end(), 0), 518 * 518);

    // The NaN stand-in is NaN where red is below 124: there 0, and the rest spans 0..65535.
    models.use_broken("depth-nan");
    // Red 0 becomes NaN, which leaves 150 as the minimum and 250 as the maximum. Column 50 is 0
    // because it is NaN, column 200 because it is the minimum, and column 400 reaches 65535.
    image::Image8 src(518, 518, 3);
    for (std::uint32_t y = 0; y < 518; ++y)
        for (std::uint32_t x = 0; x < 518; ++x) src.pixel(x, y)[0] = x < 100 ? 0 : x < 300 ? 150 : 250;
    const image::Image16 map = depth_map(estimate(src));
    EXPECT_EQ(map.samples[5 * 518 + 50], 0u);
    EXPECT_EQ(map.samples[5 * 518 + 200], 0u);
    EXPECT_EQ(map.samples[5 * 518 + 400], 65535u);
}

}  // namespace
}  // namespace korvane::local_ai::depth_estimate
