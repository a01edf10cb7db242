// How an image enters the local tools: a phone's portrait JPEG (stored sideways, with an EXIF
// orientation) is processed and answered upright by every tool, as the page shows it.
#include "local_ai/image_io.h"

#include <functional>

#include <gtest/gtest.h>

#include "local_ai/upscale/upscale.h"
#include "support/image_tools.h"
#include "support/oriented_images.h"

namespace korvane::local_ai {
namespace {

namespace kt = korvane::testing;

struct OrientedSource : ::testing::Test {
    kt::ImageToolModels models;
    void SetUp() override {
        ASSERT_TRUE(models.make());
        std::lock_guard guard(upscale_cache().lock);
        upscale_cache().sessions.clear();
    }
};

// Each picture a command answers, decoded to 8-bit RGB.
std::vector<image::Image8> answered_images(const std::string& command, const kt::Answer& answer) {
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error.dump();
    if (!answer.ok) return {};
    const Json value = Json::parse(answer.json_text);
    std::vector<image::Image8> out;
    if (value.is_string()) out.push_back(image::to_rgb8(kt::decode_png_text(value.get<std::string>())));
    else if (value.is_object()) out.push_back(image::to_rgb8(kt::decode_png_text(value["imageBase64"].get<std::string>())));
    else
        for (const Json& found : value) out.push_back(image::to_rgb8(kt::decode_png_text(found["maskPngBase64"].get<std::string>())));
    return out;
}

TEST_F(OrientedSource, EveryToolAnswersThePictureUpright) {
    // 64 × 48 upright, stored 48 × 64 and turned by its tag (the common portrait orientations).
    const image::Image8 upright = kt::orientation_pattern();
    for (const int orientation : {6, 8}) {
        const std::string source = base::base64_encode(kt::oriented_jpeg(upright, orientation));
        const struct Row {
            std::string command;
            Json payload;
            std::uint32_t scale;  // of the answered picture's sides
            // Its samples are the source's own (within the JPEG's loss), not made by a model.
            bool same_pixels;
        } rows[] = {
            {"resize_image_lanczos", {{"maxLongEdge", 2048}}, 1, true},
            {"upscale_image", {{"model", "standard"}, {"useRestore", false}, {"useSharpen", false}, {"useGpu", false}}, 4, false},
            {"remove_background", {{"tier", "fast"}}, 1, true},
            {"estimate_depth", {{"tier", "fast"}}, 1, false},
            {"detect_objects", {{"tier", "fast"}}, 1, false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.command + " orientation " + std::to_string(orientation));
            Json payload = row.payload;
            payload["imageBase64"] = source;
            const auto images = answered_images(row.command, kt::call_command(row.command, payload, models.app()));
            ASSERT_FALSE(images.empty());
            for (const image::Image8& image : images) {
                EXPECT_EQ(image.width, upright.width * row.scale);
                EXPECT_EQ(image.height, upright.height * row.scale);
                if (row.same_pixels) {
                    EXPECT_LT(kt::mean_difference(image, upright), 3.0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvane::local_ai
