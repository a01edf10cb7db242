#include "local_ai/background_remove/background_remove.h"

#include <cmath>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "image/resample.h"
#include "support/image_fixtures.h"
#include "support/image_tools.h"
#include "support/log_capture.h"

namespace korvane::local_ai::background_remove {
namespace {

namespace kt = korvane::testing;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(AlphaRule, IsTheLogisticRoundedWithNaNTransparent) {
    const struct { float v; int alpha; } cases[] = {
        {0.0f, 128}, {kNaN, 0}, {kInf, 255}, {-kInf, 0}, {1e4f, 255}, {-1e4f, 0},
        {1.0f, 186},   // 0.7310586 × 255 = 186.42
        {-1.0f, 69},   // 0.2689414 × 255 = 68.58
    };
    for (const auto& c : cases) EXPECT_EQ(alpha_of(c.v), c.alpha) << c.v;
}

TEST(SquareInputTensor, NormalisesEveryByteIntoPlanesWithTwoDivisions) {
    // 16 × 16 pixels holding every byte value once per channel, already at the model's side,
    // so the resize leaves them as they are.
    image::Image8 src(16, 16, 3);
    for (std::uint32_t i = 0; i < 256; ++i) {
        src.samples[i * 3] = static_cast<std::uint8_t>(i);
        src.samples[i * 3 + 1] = static_cast<std::uint8_t>(255 - i);
        src.samples[i * 3 + 2] = static_cast<std::uint8_t>(i * 7);
    }
    const std::vector<float> values = square_input_tensor(image::DecodedImage(src), 16);
    ASSERT_EQ(values.size(), 3u * 256);
    const float means[] = {0.485f, 0.456f, 0.406f};
    const float deviations[] = {0.229f, 0.224f, 0.225f};
    std::size_t mismatches = 0;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 256; ++i) {
            const float byte = src.samples[i * 3 + c];
            const float expected = (byte / 255.0f + (-means[c])) / deviations[c];
            mismatches += values[c * 256 + i] != expected;
        }
    EXPECT_EQ(mismatches, 0u);
}

TEST(SquareInputTensor, ResizesInTheSourceFormatThenTakesEightBitRgb) {
    // 16-bit grey 2 × 1 (0 and 65535) stretched to a 4 × 4 square: the triangle filter
    // interpolates in 16 bits (0, 16384, 49151, 65535 along a row) before the 8-bit conversion.
    image::Image16 grey(2, 1, 1);
    grey.samples = {0, 65535};
    const std::vector<float> values = square_input_tensor(image::DecodedImage(grey), 4);
    const auto expected = image::to_rgb8(image::resample_separable(image::DecodedImage(grey), 4, 4,
                                                                   image::ResampleKernel::Triangle));
    for (std::size_t i = 0; i < 16; ++i) {
        const float byte = expected.samples[i * 3];
        EXPECT_EQ(values[i], (byte / 255.0f + (-0.485f)) / 0.229f) << i;
        EXPECT_EQ(values[32 + i], (byte / 255.0f + (-0.406f)) / 0.225f) << i;  // grey in every plane
    }
    EXPECT_EQ(expected.samples[3], 64);  // 16384 × 255 / 65535, rounded
}

// The stand-in model outputs 10000 × the normalised red plane, so red 124 and above is
// opaque and 123 and below transparent.
image::Image8 expected_mask(const image::DecodedImage& source) {
    const image::Image8 square =
        image::to_rgb8(image::resample_separable(source, 1024, 1024, image::ResampleKernel::Triangle));
    image::Image8 mask(1024, 1024, 1);
    for (std::size_t i = 0; i < mask.samples.size(); ++i) {
        const float red = square.samples[i * 3];
        mask.samples[i] = alpha_of((red / 255.0f + (-0.485f)) / 0.229f * 10000.0f);
    }
    return image::resample_separable(mask, image::image_width(source), image::image_height(source),
                                     image::ResampleKernel::Triangle);
}

struct RemoveBackground : ::testing::Test {
    kt::ImageToolModels models;
    void SetUp() override { ASSERT_TRUE(models.make()); }

    // The result through the dispatcher, checked to be an RGBA8 PNG at the source's size.
    image::Image8 remove(const image::DecodedImage& source, Json extra = Json::object()) {
        Json payload = {{"imageBase64", std::visit([](const auto& r) { return kt::png_text(r); }, source)},
                        {"tier", "fast"}};
        payload.update(extra);
        const std::string text = kt::answered_text(kt::call_command("remove_background", payload, models.app()));
        const image::DecodedImage result = kt::decode_png_text(text);
        EXPECT_TRUE(std::holds_alternative<image::Image8>(result));
        const auto& rgba = std::get<image::Image8>(result);
        EXPECT_EQ(rgba.channels, 4u);
        EXPECT_EQ(rgba.width, image::image_width(source));
        EXPECT_EQ(rgba.height, image::image_height(source));
        return rgba;
    }
};

image::Image8 channel(const image::Image8& image, std::uint32_t c) {
    image::Image8 out(image.width, image.height, 1);
    for (std::size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = image.samples[i * image.channels + c];
    return out;
}

image::Image8 without_alpha(const image::Image8& rgba) {
    image::Image8 out(rgba.width, rgba.height, 3);
    for (std::size_t i = 0; i < std::size_t{rgba.width} * rgba.height; ++i)
        std::copy_n(&rgba.samples[i * 4], 3, &out.samples[i * 3]);
    return out;
}

TEST_F(RemoveBackground, ASquareSourceKeepsTheModelsMaskUnresampled) {
    kt::LogCapture logs;
    image::Image8 src(1024, 1024, 3);
    for (std::uint32_t y = 0; y < 1024; ++y)
        for (std::uint32_t x = 0; x < 1024; ++x) {
            std::uint8_t* p = src.pixel(x, y);
            p[0] = x < 512 ? 124 : 123;
            p[1] = static_cast<std::uint8_t>(x);
            p[2] = static_cast<std::uint8_t>(y);
        }
    const image::Image8 out = remove(image::DecodedImage(src));
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < 1024; ++y)
        for (std::uint32_t x = 0; x < 1024; ++x) wrong += out.pixel(x, y)[3] != (x < 512 ? 255 : 0);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(without_alpha(out).samples, src.samples);
    const auto lines = logs.messages("app_lib::background_remove");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("background removal: inference took [0-9]+ms"))) << lines[0];
}

TEST_F(RemoveBackground, TheMaskIsStretchedBackAndTheColourIsTheSourcesOwn) {
    // Red falls from 255 to 0 across 300 columns, so the mask's edge lies inside the image.
    image::Image8 rgb(300, 200, 3);
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
            std::uint8_t* p = rgb.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(255 - x * 255 / 299);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 40;
        }
    image::Image8 rgba(300, 200, 4);  // the same colours, fully transparent
    image::Image8 grey(300, 200, 1);
    image::Image16 deep(300, 200, 3);
    for (std::size_t i = 0; i < 300u * 200; ++i) {
        std::copy_n(&rgb.samples[i * 3], 3, &rgba.samples[i * 4]);
        grey.samples[i] = rgb.samples[i * 3];
        for (int c = 0; c < 3; ++c) deep.samples[i * 3 + c] = static_cast<std::uint16_t>(std::min(65535, rgb.samples[i * 3 + c] * 257 + 100));
    }
    const struct { const char* name; image::DecodedImage source; } cases[] = {
        {"rgb", rgb}, {"rgba with alpha 0", rgba}, {"grey", grey}, {"16-bit rgb", deep},
    };
    for (const auto& c : cases) {
        const image::Image8 out = remove(c.source);
        EXPECT_EQ(channel(out, 3).samples, expected_mask(c.source).samples) << c.name;
        EXPECT_EQ(without_alpha(out).samples, image::to_rgb8(c.source).samples) << c.name;
        EXPECT_EQ(channel(out, 3).samples.front(), 255) << c.name;
        EXPECT_EQ(channel(out, 3).samples.back(), 0) << c.name;
    }
    const image::Image8 from_grey = remove(grey);
    EXPECT_EQ(channel(from_grey, 0).samples, channel(from_grey, 1).samples);
    EXPECT_EQ(channel(from_grey, 0).samples, channel(from_grey, 2).samples);
}

TEST_F(RemoveBackground, AShortOutputLeavesTheBottomRowsTransparent) {
    ASSERT_TRUE(kt::make_broken_models(models.broken_folder()));
    models.use_broken("background-short");  // the first 1000 of 1024 rows
    image::Image8 src(1024, 1024, 3);
    std::fill(src.samples.begin(), src.samples.end(), std::uint8_t{200});
    const image::Image8 alpha = channel(remove(image::DecodedImage(src)), 3);
    EXPECT_EQ(alpha.row(999)[0], 255);
    EXPECT_EQ(alpha.row(999)[1023], 255);
    for (std::uint32_t y = 1000; y < 1024; ++y)
        EXPECT_EQ(std::count(alpha.row(y), alpha.row(y) + 1024, 0), 1024) << y;
}

TEST_F(RemoveBackground, EachTierBuildsItsSessionOnceOnTheCpu) {
    kt::LogCapture logs;
    const image::DecodedImage src = kt::noise_raster<std::uint8_t>(40, 30, 3);
    // useGpu true: this build has no DirectML, so the CPU is requested and used.
    for (const char* tier : {"quality", "quality", "fast"}) remove(src, {{"tier", tier}, {"useGpu", true}});
    kt::expect_session_steps(logs, "background removal",
                             {
                                 "background removal: loading onnxruntime",
                                 "background removal: session cache locked",
                                 "background removal: building background-remover-quality.bin session on cpu",
                                 "background removal: loaded background-remover-quality.bin on cpu in ",
                                 "background removal: loading onnxruntime",
                                 "background removal: session cache locked",
                                 "background removal: loading onnxruntime",
                                 "background removal: session cache locked",
                                 "background removal: building background-remover-fast.bin session on cpu",
                                 "background removal: loaded background-remover-fast.bin on cpu in ",
                             });
    std::lock_guard guard(background_cache().lock);
    EXPECT_EQ(background_cache().sessions.count("cpu::background-remover-quality.bin"), 1u);
    EXPECT_EQ(background_cache().sessions.count("cpu::background-remover-fast.bin"), 1u);
    EXPECT_EQ(background_cache().sessions.size(), 2u);
}

}  // namespace
}  // namespace korvane::local_ai::background_remove
