#include "image/webp_encode.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>
#include <webp/decode.h>

#include "base/base64.h"
#include "app/dispatch.h"
#include "support/fake_responder.h"

namespace korvane::image {
namespace {

namespace kt = korvane::testing;

// A gradient with an alpha ramp, so that a lost alpha channel or swapped channels show.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
            p[2] = 200;
            p[3] = static_cast<std::uint8_t>(255 - x * 255 / (w - 1));
        }
    return px;
}

TEST(EncodeWebp, WritesAWebpFileThatDecodesBackToThePicture) {
    const std::uint32_t w = 64, h = 48;
    const auto px = gradient(w, h);
    auto file = encode_webp_rgba(px, w, h, 90);
    ASSERT_TRUE(file) << file.error();
    ASSERT_GT(file->size(), 12u);
    EXPECT_EQ(std::string(file->begin(), file->begin() + 4), "RIFF");
    EXPECT_EQ(std::string(file->begin() + 8, file->begin() + 12), "WEBP");

    int dw = 0, dh = 0;
    std::uint8_t* decoded = WebPDecodeRGBA(file->data(), file->size(), &dw, &dh);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(dw, 64);
    ASSERT_EQ(dh, 48);
    int worst = 0;
    for (std::size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(decoded[i]) - int(px[i])));
    WebPFree(decoded);
    // Lossy, but every channel stays near its value; a dropped alpha or swapped channel is off by far more.
    EXPECT_LT(worst, 24);
}

TEST(EncodeWebp, RefusesInputsThatDoNotDescribeAPicture) {
    const auto px = gradient(4, 4);
    struct Case {
        std::uint32_t w, h;
        double quality;
        std::size_t bytes;
        const char* error;
    } cases[] = {
        {0, 4, 80, 0, "WebP pictures are 1 to 16383 pixels on each side, not 0x4"},
        {20000, 1, 80, 80000, "WebP pictures are 1 to 16383 pixels on each side, not 20000x1"},
        {4, 4, 80, 63, "63 bytes do not hold 4x4 RGBA pixels"},
        {4, 4, 100.5, 64, "WebP quality must be between 0 and 100"},
        {4, 4, -1, 64, "WebP quality must be between 0 and 100"},
        {4, 4, std::numeric_limits<double>::quiet_NaN(), 64, "WebP quality must be between 0 and 100"},
    };
    std::vector<std::uint8_t> big(80000);
    for (const auto& c : cases) {
        std::span<const std::uint8_t> data = c.bytes <= px.size() ? std::span(px).first(c.bytes) : std::span(big);
        auto file = encode_webp_rgba(data, c.w, c.h, c.quality);
        ASSERT_FALSE(file) << c.error;
        EXPECT_EQ(file.error(), c.error);
    }
}

Json run_command(Json payload) {
    auto log = std::make_shared<kt::AnswerLog>();
    EXPECT_TRUE(app::dispatch_command(kt::make_invoke("encode_webp", std::move(payload), log)));
    EXPECT_TRUE(log->wait_released());
    const auto answers = log->answers();
    if (answers.size() != 1) return "answered " + std::to_string(answers.size()) + " times";
    return answers[0].ok ? Json::parse(answers[0].json_text) : Json{{"error", answers[0].error}};
}

TEST(EncodeWebp, TheCommandTakesAndAnswersBase64) {
    const auto px = gradient(8, 8);
    const Json answer = run_command({{"width", 8}, {"height", 8}, {"quality", 75}, {"rgba", base::base64_encode(px)}});
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    auto file = base::base64_decode(answer.get<std::string>());
    ASSERT_TRUE(file) << file.error();
    int dw = 0, dh = 0;
    ASSERT_TRUE(WebPGetInfo(file->data(), file->size(), &dw, &dh));
    EXPECT_EQ(dw, 8);
    EXPECT_EQ(dh, 8);

    const Json refused = run_command({{"width", 8}, {"height", 8}, {"quality", 75}, {"rgba", "not base64"}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["error"].get<std::string>().rfind("invalid RGBA data: ", 0), 0u) << refused.dump();
}

}  // namespace
}  // namespace korvane::image
