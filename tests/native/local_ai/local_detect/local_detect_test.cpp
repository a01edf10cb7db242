/*
 * Tests object detection from the pure steps up to the whole detect_objects command. An image is
 * scaled and centred on a 640 x 640 grey square, the model's 38-value rows are filtered and
 * ranked, and boxes are mapped back to source pixels. Mask coefficients are combined with
 * prototype planes into a grid, which is then read at source resolution and cut to the box. The
 * early tests feed hand-made values to one step at a time; the DetectObjects tests send an encoded
 * image through the command and read the JSON, the PNG masks and the log.
 */
#include "local_ai/local_detect/local_detect.h"

#include <cmath>
#include <limits>
#include <regex>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/image_fixtures.h"
#include "support/image_tools.h"
#include "support/log_capture.h"

namespace korvane::local_ai::local_detect {
namespace {

namespace kt = korvane::testing;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Letterbox, ScalesTheLongerSideTo640AndCentres) {
    // The scale is the smaller of 640 / w and 640 / h, and the padding is half of what is left,
    // rounded down. For 1000 x 750 this gives 0.64, a height of 480 and (640 - 480) / 2 = 80 rows
    // above.
    const struct { std::uint32_t w, h; float s; std::uint32_t nw, nh, pad_x, pad_y; } cases[] = {
        {1000, 750, 0.64f, 640, 480, 0, 80},
        {100, 50, 6.4f, 640, 320, 0, 160},
        {640, 481, 1.0f, 640, 481, 0, 79},   // 79 grey rows above, 80 below
        {5000, 2, 0.128f, 640, 1, 0, 319},   // 0.256 would round to no row at all
        {2, 5000, 0.128f, 1, 640, 319, 0},
        {640, 640, 1.0f, 640, 640, 0, 0},
    };
    for (const auto& c : cases) {
        const Letterbox lb = letterbox_for(c.w, c.h);
        EXPECT_EQ(lb.scale, c.s) << c.w << "x" << c.h;
        EXPECT_EQ(lb.width, c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(lb.height, c.nh) << c.w << "x" << c.h;
        EXPECT_EQ(lb.pad_x, c.pad_x) << c.w << "x" << c.h;
        EXPECT_EQ(lb.pad_y, c.pad_y) << c.w << "x" << c.h;
    }
}

TEST(Letterbox, AThinSourceStillReachesTheModelOnGrey) {
    // Alpha is 0 throughout, so blending would lose the colour; the model must still see the
    // stored 255, 0, 51.
    image::Image8 src(5000, 2, 4);  // RGBA: alpha dropped, not composited
    for (std::size_t i = 0; i < src.samples.size(); i += 4) {
        src.samples[i] = 255;
        src.samples[i + 1] = 0;
        src.samples[i + 2] = 51;
        src.samples[i + 3] = 0;
    }
    const Letterbox lb = letterbox_for(5000, 2);
    const std::vector<float> values = letterbox_input(image::DecodedImage(src), lb);
    ASSERT_EQ(values.size(), 3u * 640 * 640);
    // The input is planar: the whole red plane, then green, then blue, so a channel is reached by
    // adding multiples of plane.
    const std::size_t plane = 640 * 640;
    // The scaled source is one row high and lands on row 319. Rows 318 and 320 next to it must
    // hold the grey padding value, 114 / 255.
    for (std::uint32_t x : {0u, 320u, 639u}) {
        EXPECT_EQ(values[319 * 640 + x], 1.0f);
        EXPECT_EQ(values[plane + 319 * 640 + x], 0.0f);
        EXPECT_EQ(values[2 * plane + 319 * 640 + x], 51.0f / 255.0f);
        EXPECT_EQ(values[318 * 640 + x], 114.0f / 255.0f);
        EXPECT_EQ(values[2 * plane + 320 * 640 + x], 114.0f / 255.0f);
    }
}

TEST(Candidates, KeepScoresFromTheThresholdUpAndRankByTotalOrder) {
    // Covers both sides of the threshold: 0.35 itself is kept and the next float below it is not.
    // NaN and minus infinity are dropped, while plus infinity is kept.
    const float scores[] = {0.35f, std::nextafter(0.35f, 0.0f), kNaN, 0.5f, kInf, 0.9f, 0.5f, -kInf};
    std::vector<float> values;
    for (const float s : scores) {
        std::vector<float> row(38, 0.0f);
        row[4] = s;
        values.insert(values.end(), row.begin(), row.end());
    }
    std::vector<Candidate> kept = collect_detection_candidates(values, 38, 0, std::size(scores));
    std::vector<std::uint64_t> rows;
    for (const auto& c : kept) rows.push_back(c.row);
    EXPECT_EQ(rows, (std::vector<std::uint64_t>{0, 3, 4, 5, 6}));
    rank_candidates(kept);
    rows.clear();
    for (const auto& c : kept) rows.push_back(c.row);
    // Infinity ranks first, then 0.9. The two scores of 0.5 keep their row order, 3 before 6, so
    // equal scores give a repeatable result.
    EXPECT_EQ(rows, (std::vector<std::uint64_t>{4, 5, 3, 6, 0}));
    // The last two arguments are a half-open row range: this one covers rows 1 and 2, which are
    // both rejected. Row 3 would have been kept.
    EXPECT_TRUE(collect_detection_candidates(values, 38, 1, 3).empty());
}

TEST(Candidates, MoreThanFortyAreCutToTheStrongestWithALogLine) {
    kt::LogCapture logs;
    std::vector<Candidate> candidates;
    // Scores rise with the row number, so row 44 is the strongest and the cut removes rows 0 to 4.
    for (std::uint64_t i = 0; i < 45; ++i) candidates.push_back({i, 0.4f + static_cast<float>(i) / 100.0f});
    rank_candidates(candidates);
    ASSERT_EQ(candidates.size(), 40u);
    EXPECT_EQ(candidates.front().row, 44u);
    EXPECT_EQ(candidates.back().row, 5u);
    EXPECT_TRUE(logs.contains(base::LogLevel::Info, "detect: 45 objects over threshold, keeping the 40 strongest"));
}

TEST(ClassLabel, RoundsHalfAwayAndFallsBackToObject) {
    // The last class index is 79, so 79.4 still rounds to a label and 79.5 rounds to 80, which has
    // none. Values below zero and NaN end at class 0, while huge values get the fallback label.
    const struct { float v; const char* label; } cases[] = {
        {79.4f, "toothbrush"}, {79.5f, "object"}, {-0.6f, "person"}, {kNaN, "person"}, {1e30f, "object"},
        {16.0f, "dog"},        {0.49f, "person"}, {0.5f, "bicycle"}, {-kInf, "person"}, {kInf, "object"},
    };
    for (const auto& c : cases) EXPECT_EQ(class_label(c.v), c.label) << c.v;
}

TEST(BoxInSource, MapsBackClampsAndEmptiesWhatLeavesTheImage) {
    const Letterbox wide = letterbox_for(1000, 750);  // s 0.64, padY 80
    const Letterbox tall = letterbox_for(480, 640);   // s 1, padX 80
    // A corner maps back as (value - pad) / scale, then is clamped to the image. In the second
    // case x is 64 / 0.64 = 100 and y is (112 - 80) / 0.64 = 50.
    const struct { Letterbox lb; std::uint32_t w, h; std::array<float, 4> row; Box box; bool empty; } cases[] = {
        {wide, 1000, 750, {0, 0, 640, 640}, {0, 0, 1000, 750}, false},           // y −125 and 875 clamp
        {wide, 1000, 750, {64, 112, 320, 400}, {100, 50, 500, 500}, false},
        {tall, 480, 640, {10, 100, 70, 200}, {0, 100, 0, 200}, true},             // wholly in the left padding
        {tall, 480, 640, {600, 100, 630, 200}, {480, 100, 480, 200}, true},       // wholly in the right padding
        {tall, 480, 640, {kNaN, 100, 200, 200}, {0, 100, 120, 200}, false},       // a NaN corner clamps to 0
        {tall, 480, 640, {100, 100, kNaN, 200}, {20, 100, 0, 200}, true},
        {tall, 480, 640, {100, 300, 200, 300}, {20, 300, 120, 300}, true},        // no height
    };
    for (const auto& c : cases) {
        std::vector<float> row(38, 0.0f);
        std::copy(c.row.begin(), c.row.end(), row.begin());
        const Box box = box_in_source(row, c.lb, c.w, c.h);
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(box[k], c.box[k]) << c.row[0] << " corner " << k;
        // A box is empty when its right or bottom edge does not lie beyond the left or top one.
        // This covers the inverted box made by a NaN right edge, whose corners are returned as
        // they are.
        EXPECT_EQ(box_is_empty(box), c.empty) << c.row[0];
    }
}

TEST(Mask, SigmoidOfTheWeightedPlanesReadBilinearly) {
    // Plane 0 is 1 in grid column 159 and 0 elsewhere; plane 1 is 0 and a coefficient of 0
    // never reads it, so a missing plane 1 is no failure then.
    std::vector<float> prototypes(2 * kPlaneValues, 0.0f);
    // A logit of 100 is large enough for the sigmoid to round to exactly 1 in a float, so the grid
    // can be compared without a tolerance.
    for (std::size_t r = 0; r < kGridSide; ++r) prototypes[r * kGridSide + 159] = 100.0f;
    std::vector<float> coefficients(32, 0.0f);
    coefficients[0] = 1.0f;
    auto grid = mask_grid(coefficients, std::span(prototypes).first(kPlaneValues));
    ASSERT_TRUE(grid.ok()) << grid.error();
    EXPECT_EQ((*grid)[0], 0.5f);
    EXPECT_EQ((*grid)[159], 1.0f);

    // With a nonzero coefficient plane 1 is needed: the full buffer works, and the buffer cut to
    // one plane must give an error naming the plane.
    coefficients[1] = -0.5f;
    EXPECT_TRUE(mask_grid(coefficients, prototypes).ok());
    auto short_planes = mask_grid(coefficients, std::span(prototypes).first(kPlaneValues));
    ASSERT_FALSE(short_planes.ok());
    EXPECT_NE(short_planes.error().find("prototype plane 1"), std::string::npos);

    // 640 × 640: s 1, no padding. Column 639 reads grid position 159.75, capped to 159 with
    // 159 as its neighbour too; 636 is cell 159; 635 is 3/4 of the way from cell 158 (0.5) to
    // 159 (1).
    const struct { std::uint32_t at; float scale, pad; std::uint32_t first, second; float weight; } taps[] = {
        {639, 1.0f, 0.0f, 159, 159, 0.0f}, {636, 1.0f, 0.0f, 159, 159, 0.0f}, {635, 1.0f, 0.0f, 158, 159, 0.75f},
        {0, 1.0f, 0.0f, 0, 1, 0.0f},       {1, 1.0f, 0.0f, 0, 1, 0.25f},
        {749, 0.64f, 80.0f, 139, 140, 0.84f},  // a 1000 × 750 source's last row: (749 × 0.64 + 80) / 4
        {0, 0.128f, 319.0f, 79, 80, 0.75f},
    };
    for (const auto& t : taps) {
        // The grid position is (at * scale + pad) / 4, split into a cell and a weight for the next
        // one. Pixel 635 gives 158.75, so cell 158 with weight 0.75.
        const GridTap tap = grid_tap(t.at, t.scale, t.pad);
        EXPECT_EQ(tap.first, t.first) << t.at;
        EXPECT_EQ(tap.second, t.second) << t.at;
        EXPECT_NEAR(tap.weight, t.weight, 1e-4) << t.at;
    }
    const Letterbox lb = letterbox_for(640, 640);
    // The left and top edges are fractional on purpose: 100.5 and 10.2 start the mask at column
    // 100 and row 10. The right and bottom edges are exclusive.
    const image::Image8 mask = render_mask(*grid, {100.5f, 10.2f, 640.0f, 50.0f}, lb, 640, 640);
    EXPECT_EQ(mask.width, 640u);
    EXPECT_EQ(mask.height, 640u);
    EXPECT_EQ(mask.row(20)[639], 255);
    EXPECT_EQ(mask.row(20)[636], 255);
    EXPECT_EQ(mask.row(20)[635], 223);  // (0.25 × 0.5 + 0.75 × 1) × 255 = 223.125
    EXPECT_EQ(mask.row(20)[100], 128);  // sigmoid 0 = 0.5 → 127.5 rounds up
    // Outside the rectangle [100, 640) × [10, 50) every byte is 0.
    EXPECT_EQ(mask.row(20)[99], 0);
    EXPECT_EQ(mask.row(9)[300], 0);
    EXPECT_EQ(mask.row(10)[300], 128);
    EXPECT_EQ(mask.row(49)[300], 128);
    EXPECT_EQ(mask.row(50)[300], 0);
    // The lowest value inside the box is 128, so counting nonzero bytes measures the filled area:
    // 540 columns by 40 rows.
    std::size_t inside = 0;
    for (std::uint8_t v : mask.samples) inside += v != 0;
    EXPECT_EQ(inside, 540u * 40);
}

TEST(WriteDetectionsResult, ShortestFloatsNullForNonFiniteAndKeysInOrder) {
    EXPECT_EQ(write_detections_result({}).text, "[]");
    const std::vector<Detection> detections = {
        {"person", 0.35f, {64.0f, 0.0f, 320.5f, 1e30f}, "AAAA"},
        {"traffic light", kInf, {kNaN, -0.0f, 0.1f, 1.0f / 3.0f}, "QQ=="},
    };
    EXPECT_EQ(write_detections_result(detections).text,
              R"([{"label":"person","confidence":0.35,"bbox":[64,0,320.5,1e+30],"maskPngBase64":"AAAA"},)"
              R"({"label":"traffic light","confidence":null,"bbox":[null,-0,0.1,0.33333334],"maskPngBase64":"QQ=="}])");
}

// The filter type byte of every row of a PNG (IDAT inflated), and its size.
struct PngFilters {
    std::uint32_t width = 0, height = 0;
    // Starts at -1 because 0 is a real colour type, greyscale; a PNG without a header chunk would
    // otherwise pass the check.
    int bit_depth = 0, color_type = -1;
    std::vector<int> filters;
};

// Walks the chunks by hand, because decoding an image undoes the row filters and leaves no trace
// of which were used.
PngFilters png_filters(const std::vector<std::uint8_t>& png) {
    PngFilters out;
    std::vector<std::uint8_t> idat;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    // Starts after the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4
    // of checksum, so the step is length + 12.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(at);
        const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
        if (type == "IHDR") {
            out.width = be32(at + 8);
            out.height = be32(at + 12);
            out.bit_depth = png[at + 16];
            out.color_type = png[at + 17];
        } else if (type == "IDAT") {
            // Image data may be split over several chunks that form one zlib stream, so the parts
            // are joined before inflating.
            idat.insert(idat.end(), png.begin() + static_cast<long>(at) + 8, png.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    // One filter byte plus one byte per pixel in a row, which fits 8-bit single-channel images
    // without interlacing. Other formats would fail the size check below.
    std::vector<std::uint8_t> raw(std::size_t{out.height} * (out.width + 1));
    // zlib reads this as the room available and overwrites it with the bytes produced, so it is
    // compared afterwards.
    uLongf size = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
    EXPECT_EQ(size, raw.size());
    for (std::uint32_t y = 0; y < out.height; ++y) out.filters.push_back(raw[std::size_t{y} * (out.width + 1)]);
    return out;
}

struct DetectObjects : ::testing::Test {
    kt::ImageToolModels models;
    void SetUp() override { ASSERT_TRUE(models.make()); }

    // Encodes the image as PNG text, runs the real command and keeps the raw reply in last_text. A
    // failed command is recorded as a test failure and gives a null Json, so callers check the
    // size before they index.
    Json detect(const image::Image8& source, const char* tier = "fast") {
        const kt::Answer answer = kt::call_command(
            "detect_objects", {{"imageBase64", kt::png_text(source)}, {"tier", tier}}, models.app());
        EXPECT_TRUE(answer.ok) << answer.error.dump();
        last_text = answer.json_text;
        return answer.ok ? Json::parse(answer.json_text) : Json();
    }
    // The reply as written, since parsing loses the spelling of numbers that some tests compare.
    std::string last_text;
};

// The stand-in's rows for a 640 × 480 source (padY 80): person 0.9 over [64,0,320,240] with
// mask logit 8, dog 0.6 over [320,80,576,400] with logit 0, a row under the threshold, and
// class 85 at 0.5 over [100,320,200,480] with logit −8.
TEST_F(DetectObjects, AnswersTheStandInsObjectsStrongestFirstWithFullSizeMasks) {
    kt::LogCapture logs;
    const Json found = detect(kt::noise_raster<std::uint8_t>(640, 480, 3));
    // The masks are long base64 strings, so they are blanked here to compare the rest as exact
    // text, and decoded one by one below.
    const std::string without_masks = std::regex_replace(last_text, std::regex(R"("maskPngBase64":"[^"]*")"), R"("maskPngBase64":"")");
    EXPECT_EQ(without_masks,
              R"([{"label":"person","confidence":0.9,"bbox":[64,0,320,240],"maskPngBase64":""},)"
              R"({"label":"dog","confidence":0.6,"bbox":[320,80,576,400],"maskPngBase64":""},)"
              R"({"label":"object","confidence":0.5,"bbox":[100,320,200,480],"maskPngBase64":""}])");
    ASSERT_EQ(found.size(), 3u);
    // A sigmoid of logit 8 times 255 is about 254.9 and rounds to 255, logit 0 gives 127.5 and
    // rounds to 128, and logit -8 gives about 0.09 and rounds to 0.
    const int inside[] = {255, 128, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string text = found[i]["maskPngBase64"].get<std::string>();
        const PngFilters filters = png_filters(*base::base64_decode(text));
        EXPECT_EQ(filters.width, 640u);
        EXPECT_EQ(filters.height, 480u);
        EXPECT_EQ(filters.bit_depth, 8);
        EXPECT_EQ(filters.color_type, 0);
        EXPECT_EQ(filters.filters, std::vector<int>(480, 0)) << "row filters of mask " << i;

        const image::DecodedImage decoded = kt::decode_png_text(text);
        const auto& mask = std::get<image::Image8>(decoded);
        const auto& bbox = found[i]["bbox"];
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < 480; ++y)
            for (std::uint32_t x = 0; x < 640; ++x) {
                // Left and top edges belong to the box, right and bottom edges do not, so boxes
                // that touch share no pixels.
                const bool in = x >= bbox[0].get<float>() && x < bbox[2].get<float>() && y >= bbox[1].get<float>() &&
                                y < bbox[3].get<float>();
                wrong += mask.row(y)[x] != (in ? inside[i] : 0);
            }
        EXPECT_EQ(wrong, 0u) << "mask " << i;
    }
    EXPECT_TRUE(logs.contains(base::LogLevel::Info, "detect: source is 640x480, preprocessing"));
    const auto lines = logs.messages("app_lib::local_detect");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("detect: decoding [0-9]+ bytes")));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("object detection: inference took [0-9]+ms")));
}

TEST_F(DetectObjects, CutsToFortyBeforeDroppingEmptyBoxes) {
    ASSERT_TRUE(kt::make_broken_models(models.broken_folder()));
    models.use_broken("detect-many");  // 45 rows over the threshold; rows 10, 30, 44 empty
    kt::LogCapture logs;
    const Json found = detect(image::Image8(640, 480, 3));
    // The cut keeps rows 44 to 5, and three of those are empty, leaving 37. Dropping empty boxes
    // first would leave 42 rows and a result of 40.
    ASSERT_EQ(found.size(), 37u);
    EXPECT_TRUE(logs.contains(base::LogLevel::Info, "detect: 45 objects over threshold, keeping the 40 strongest"));
    // Strongest first: rows 43 down to 5, without the three empty ones.
    std::vector<float> expected;
    // Starts at 43 because the strongest row, 44, is one of the empty ones. The scores fall by
    // 0.01 per row from 0.79.
    for (int row = 43; row >= 5; --row)
        if (row != 30 && row != 10) expected.push_back(0.36f + static_cast<float>(row) / 100.0f);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i]["confidence"].get<float>(), expected[i], 1e-6) << i;
        EXPECT_EQ(found[i]["bbox"].dump(), "[10,20,50,70]");
    }
}

TEST_F(DetectObjects, AnInfiniteScorePassesAndIsWrittenAsNull) {
    ASSERT_TRUE(kt::make_broken_models(models.broken_folder()));
    models.use_broken("detect-infinite-score");  // +inf and NaN scores
    const Json found = detect(image::Image8(640, 640, 3));
    // The NaN row fails the threshold test, so the infinite one is the sole result.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["label"], "bicycle");
    EXPECT_TRUE(found[0]["confidence"].is_null());
    EXPECT_NE(last_text.find(R"("confidence":null)"), std::string::npos);
}

TEST_F(DetectObjects, ASecondDetectionOfATierBuildsNothing) {
    kt::LogCapture logs;
    // The same tier twice, so both calls need the same cache entry; the second should add just the
    // two lines that come before a build.
    for (const char* tier : {"quality", "quality"}) detect(image::Image8(32, 32, 3), tier);
    kt::expect_session_steps(logs, "object detection",
                             {
                                 "object detection: loading onnxruntime",
                                 "object detection: session cache locked",
                                 "object detection: building object-detect-quality.bin session on cpu",
                                 "object detection: loaded object-detect-quality.bin on cpu in ",
                                 "object detection: loading onnxruntime",
                                 "object detection: session cache locked",
                             });
}

}  // namespace
}  // namespace korvane::local_ai::local_detect
