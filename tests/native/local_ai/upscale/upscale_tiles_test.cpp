/*
 * Checks how an image is cut into 256 × 256 tiles, run through a model and blended back together.
 * A fake model takes the place of the real session: it records each input it is given, then builds
 * its output with a function the test supplies. The early tests cover tile origins, padding and
 * blend weights separately, and the later ones run the generic pass and the fixed 4x pass on top
 * of them. Expected pixels come from nearest-neighbour copying, hand-computed weights or, where
 * the order of float additions matters, stored fingerprints.
 */
#include "local_ai/upscale/tiles.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/image_fixtures.h"

namespace korvane::local_ai::upscale {
namespace {

using testing::FakeApp;

// A stand-in model: `make` builds the output values of one tile from its input planes.
struct FakeModel : TileModel {
    struct Call {
        std::string input_name, output_name;
        TensorElement element;
        // A copy, because the tests look at it after the pass has returned, when the tile buffer
        // behind the input pointer may be gone. Channels lie one after another, so channel c
        // starts at c × 65536.
        std::vector<float> planes;  // the input, widened to float
    };
    std::function<TileOutput(const std::vector<float>& planes)> make;
    std::vector<Call> calls;

    Result<TileOutput> run(const TileInput& in, std::string_view output_name) override {
        EXPECT_EQ(std::vector<std::int64_t>(in.shape.begin(), in.shape.end()), (std::vector<std::int64_t>{1, 3, 256, 256}));
        std::vector<float> planes(3 * 256 * 256);
        // The byte count is checked before the data is read: two bytes per value for half floats,
        // four for floats. Widening both to float lets one `make` function serve either kind.
        if (in.element == TensorElement::Float16) {
            EXPECT_EQ(in.bytes, planes.size() * 2);
            const auto* h = static_cast<const std::uint16_t*>(in.data);
            for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = image::half_to_float(h[i]);
        } else {
            EXPECT_EQ(in.bytes, planes.size() * 4);
            std::copy_n(static_cast<const float*>(in.data), planes.size(), planes.begin());
        }
        // Recorded before `make` runs, so inside `make` the call count is already 1 for the first
        // tile. Several tests choose a tile's values by that count and would be off by one if
        // these two steps were swapped.
        calls.push_back({std::string(in.name), std::string(output_name), in.element, planes});
        return make(planes);
    }
};

TileOutput float_output(std::vector<float> values, std::vector<std::int64_t> shape) {
    // The output carries a raw pointer plus this shared owner. The owner has to travel with it,
    // since the vector would otherwise be freed on return and leave the pointer dangling. Copies
    // of the output share the one buffer.
    auto keep = std::make_shared<std::vector<float>>(std::move(values));
    return {TensorElement::Float32, std::move(shape), keep->data(), keep->size(), keep};
}

TileOutput half_output(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    auto keep = std::make_shared<std::vector<std::uint16_t>>(values.size());
    // Half floats just below 1 are 1/2048 apart, so rounding is off by at most 1/4096, or about
    // 0.06 on the byte scale. Bytes therefore survive the trip exactly.
    std::transform(values.begin(), values.end(), keep->begin(), image::float_to_half);
    return {TensorElement::Float16, std::move(shape), keep->data(), keep->size(), keep};
}

// Nearest-neighbour enlargement of the input planes to `side` × `side` (side ≥ 256).
std::vector<float> enlarge(const std::vector<float>& planes, std::uint32_t side) {
    // Planes are stored channel by channel, row by row. Each output coordinate is multiplied by
    // 256 before the division by `side`: for side 1024, column 5 reads input column 5 × 256 / 1024
    // = 1.
    std::vector<float> out(3 * std::size_t{side} * side);
    for (std::uint32_t c = 0; c < 3; ++c)
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x)
                out[(c * side + y) * side + x] = planes[(c * 256 + y * 256 / side) * 256 + x * 256 / side];
    return out;
}

FakeModel scaling_model(std::uint32_t scale, bool half = false) {
    FakeModel m;
    // Captures by value, so the model can be returned and moved freely. The lambdas further down
    // that capture the model itself need it to stay where it is.
    m.make = [scale, half](const std::vector<float>& p) {
        const std::int64_t side = 256 * scale;
        auto values = enlarge(p, 256 * scale);
        return half ? half_output(values, {1, 3, side, side}) : float_output(values, {1, 3, side, side});
    };
    return m;
}

FakeModel constant_model(std::vector<std::int64_t> shape, float value) {
    FakeModel m;
    m.make = [shape, value](const std::vector<float>&) {
        // The amount of data follows from the shape, so the two agree even for a flat,
        // one-dimensional shape. Tests that want them to disagree build the output directly.
        std::size_t n = 1;
        for (auto d : shape) n *= static_cast<std::size_t>(d);
        return float_output(std::vector<float>(n, value), shape);
    };
    return m;
}

image::Image8 nearest(const image::Image8& src, std::uint32_t s) {
    image::Image8 out(src.width * s, src.height * s, 3);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) std::copy_n(src.pixel(x / s, y / s), 3, out.pixel(x, y));
    return out;
}

TEST(TileOrigins, FollowTheStepAndEndFlush) {
    // The step is 224, which leaves an overlap of 32, and the last tile is moved back to end on
    // the image edge. For 481, the tile at 224 ends at 480, one pixel short, so another starts at
    // 481 − 256 = 225. For 480 the second tile already ends flush and no third is added.
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> cases = {
        {100, {0}}, {256, {0}}, {257, {0, 1}}, {480, {0, 224}}, {481, {0, 224, 225}},
        {1000, {0, 224, 448, 672, 744}}, {1024, {0, 224, 448, 672, 768}},
    };
    for (const auto& [n, origins] : cases) EXPECT_EQ(tile_origins(n), origins) << n;
}

TEST(PadToTile, RepeatsTheLastColumnAndRow) {
    // Four different pixels make the direction visible: the last column is repeated to the right,
    // the last row downwards, and the new corner takes the value 4 from the old one.
    image::Image8 img(2, 2, 3);
    img.samples = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    const image::Image8 padded = pad_to_tile(img, 3, 3);
    EXPECT_EQ(padded.samples, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 4, 4,
                                                          3, 3, 3, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(pad_to_tile(img, 2, 2).samples, img.samples);
}

TEST(FeatherWeights, RiseHoldAndFallAtTheOutputScale) {
    // The ramp covers 32 × scale samples and its value at k is (k + 1) / (32 × scale + 1). It
    // starts at 1/33 and not at 0, so pixels on the image border, which only one tile covers,
    // still have a weight to divide by.
    const auto w1 = feather_weights(1);
    ASSERT_EQ(w1.size(), 256u);
    EXPECT_FLOAT_EQ(w1[0], 1.0f / 33);
    EXPECT_FLOAT_EQ(w1[31], 32.0f / 33);
    EXPECT_EQ(w1[32], 1.0f);
    EXPECT_EQ(w1[223], 1.0f);
    EXPECT_FLOAT_EQ(w1[224], 32.0f / 33);
    EXPECT_FLOAT_EQ(w1[255], 1.0f / 33);
    const auto w4 = feather_weights(4);
    ASSERT_EQ(w4.size(), 1024u);
    EXPECT_FLOAT_EQ(w4[0], 1.0f / 129);
    EXPECT_FLOAT_EQ(w4[127], 128.0f / 129);
    EXPECT_EQ(w4[128], 1.0f);
    EXPECT_EQ(w4[895], 1.0f);
    EXPECT_FLOAT_EQ(w4[1023], 1.0f / 129);
    // Across an overlap of exactly 32 input pixels the two tiles' weights sum to 1.
    for (int k = 0; k < 32; ++k) EXPECT_FLOAT_EQ(w1[224 + k] + w1[k], 1.0f) << k;
}

TEST(TiledPass, IdentityAndWholeScalesGiveBackTheInputExactly) {
    // The tile count is the product of the two axes: 481 × 300 needs three columns and two rows,
    // so six, and 300 × 257 needs two of each, so four.
    struct Case { std::uint32_t w, h, scale; bool half; std::size_t tiles; };
    const Case cases[] = {
        {100, 80, 1, false, 1}, {100, 80, 2, false, 1}, {256, 256, 1, false, 1}, {257, 256, 1, false, 2},
        {1000, 480, 1, false, 10}, {481, 300, 2, false, 6}, {300, 257, 1, true, 4},
    };
    for (const auto& c : cases) {
        FakeApp app("/nonexistent");
        // The total lies far above any tile count here, so the cap on the counter cannot come into
        // play.
        UpscaleProgressCounter progress{&app, 0, 1000};
        FakeModel model = scaling_model(c.scale, c.half);
        const image::Image8 src = testing::noise_raster<std::uint8_t>(c.w, c.h, 3, c.w + c.h);
        auto out = tiled_upscale_pass(model, src, c.half, progress);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(out->width, c.w * c.scale);
        EXPECT_EQ(out->height, c.h * c.scale);
        // Exact equality holds even where tiles overlap, because there they carry the same values
        // and the weighted mean of equal values rounds back to the same byte.
        EXPECT_EQ(out->samples, nearest(src, c.scale).samples) << c.w << "x" << c.h << " s" << c.scale;
        EXPECT_EQ(model.calls.size(), c.tiles);
        EXPECT_EQ(app.events_named("upscale-progress").size(), c.tiles);
        for (const auto& call : model.calls) {
            EXPECT_EQ(call.input_name, "input");
            EXPECT_EQ(call.output_name, "output");
            EXPECT_EQ(call.element, c.half ? TensorElement::Float16 : TensorElement::Float32);
        }
    }
}

TEST(TiledPass, TilesRunRowByRowFromThePaddedImage) {
    // Each pixel carries its own coordinates, so a tile's first input value names its origin.
    image::Image8 src(1000, 480, 3);
    for (std::uint32_t y = 0; y < 480; ++y)
        for (std::uint32_t x = 0; x < 1000; ++x) {
            std::uint8_t* p = src.pixel(x, y);
            // Dividing by 4 and 2 keeps the coordinates within a byte, at most 249 and 239.
            // Nothing is lost for the origins, since every expected x is a multiple of 4 and every
            // y is even.
            p[0] = static_cast<std::uint8_t>(x / 4);
            p[1] = static_cast<std::uint8_t>(y / 2);
        }
    FakeModel model = scaling_model(1);
    // A null app is allowed: the pass runs and counts as usual and has nowhere to send its events.
    UpscaleProgressCounter progress{nullptr, 0, 10};
    ASSERT_TRUE(tiled_upscale_pass(model, src, false, progress).ok());
    std::vector<std::pair<int, int>> origins;
    for (const auto& call : model.calls)
        origins.emplace_back(static_cast<int>(std::lround(call.planes[0] * 255)) * 4,
                             static_cast<int>(std::lround(call.planes[65536] * 255)) * 2);
    const std::vector<std::pair<int, int>> expected = {
        {0, 0}, {224, 0}, {448, 0}, {672, 0}, {744, 0}, {0, 224}, {224, 224}, {448, 224}, {672, 224}, {744, 224}};
    EXPECT_EQ(origins, expected);
    // Values are the bytes over 255.
    EXPECT_EQ(model.calls[1].planes[0], 56.0f / 255.0f);

    // A small image is padded with its last column and row; the first tile holds them.
    image::Image8 small(100, 80, 3);
    // Only one channel of the bottom right pixel is set. It has to reach the far corner of the
    // padded tile, while its left neighbour at column 98 must stay 0.
    small.pixel(99, 79)[2] = 200;
    FakeModel one = scaling_model(1);
    ASSERT_TRUE(tiled_upscale_pass(one, small, false, progress).ok());
    const auto& planes = one.calls[0].planes;
    EXPECT_EQ(planes[2 * 65536 + 255 * 256 + 255], 200.0f / 255.0f);  // corner repeated
    EXPECT_EQ(planes[2 * 65536 + 79 * 256 + 98], 0.0f);
}

TEST(TiledPass, ScaleComesFromTheFirstTileWidth) {
    struct Case { std::int64_t w, h; bool ok; std::uint32_t out_w; };
    // The scale is the output width divided by 256 in whole numbers: 512 gives 2, 300 gives 1 and
    // 200 gives 0, which is refused. The height must then cover 256 × scale, so 1024 × 512 fails
    // for want of rows, while the surplus rows of 512 × 1024 are ignored.
    const Case cases[] = {{512, 512, true, 200}, {300, 300, true, 100}, {200, 200, false, 0}, {1024, 512, false, 0},
                          {512, 1024, true, 200}};
    const image::Image8 src = testing::noise_raster<std::uint8_t>(100, 60, 3);
    for (const auto& c : cases) {
        FakeApp app("/nonexistent");
        UpscaleProgressCounter progress{&app, 0, 5};
        // The shape lists the height before the width, the reverse of the order in the case table.
        FakeModel model = constant_model({1, 3, c.h, c.w}, 0.5f);
        auto out = tiled_upscale_pass(model, src, false, progress);
        EXPECT_EQ(out.ok(), c.ok) << c.w << "x" << c.h;
        if (out.ok()) {
            EXPECT_EQ(out->width, c.out_w);
        }
        // Progress is reported once the output is read, before it is blended.
        EXPECT_EQ(app.events_named("upscale-progress").size(), 1u);
    }
}

TEST(TiledPass, RefusesOutputsItCannotReadSafely) {
    const image::Image8 src = testing::noise_raster<std::uint8_t>(64, 64, 3);
    // Each entry breaks one condition for reading the data. In the last one the values are half
    // floats although the pass was asked to work with floats, and their number and shape are
    // otherwise right.
    const std::vector<std::pair<const char*, TileOutput>> bad = {
        {"three dimensions", float_output(std::vector<float>(3 * 256 * 256), {3, 256, 256})},
        {"short data", float_output(std::vector<float>(3 * 256 * 256 - 1), {1, 3, 256, 256})},
        {"negative side", float_output(std::vector<float>(16), {1, 3, -256, 256})},
        {"huge sides", float_output(std::vector<float>(16), {1, 3, std::int64_t{1} << 40, std::int64_t{1} << 40})},
        {"float16 for float", half_output(std::vector<float>(3 * 256 * 256), {1, 3, 256, 256})},
    };
    for (const auto& [name, output] : bad) {
        FakeModel model;
        model.make = [&output](const std::vector<float>&) { return output; };
        UpscaleProgressCounter progress{nullptr, 0, 1};
        EXPECT_FALSE(tiled_upscale_pass(model, src, false, progress).ok()) << name;
        // An output that cannot be read does not count as a finished tile. This differs from an
        // output that is readable but has an unusable scale, which is counted first and refused
        // afterwards.
        EXPECT_EQ(progress.completed, 0u) << name;
    }

    struct Failing : TileModel {
        Result<TileOutput> run(const TileInput&, std::string_view) override { return err("runtime said no"); }
    } failing;
    UpscaleProgressCounter progress{nullptr, 0, 1};
    auto out = tiled_upscale_pass(failing, src, false, progress);
    ASSERT_FALSE(out.ok());
    // The text from the model must come through unchanged, so that callers can tell one runtime
    // failure from another.
    EXPECT_EQ(out.error(), "runtime said no");
}

TEST(TiledPass, RoundsHalvesAwayAndTurnsNanIntoZero) {
    const image::Image8 src(10, 10, 3);
    // On the byte scale 0.5 is 127.5 and goes up to 128, and 0.25 is 63.75 and goes to 64. Values
    // outside 0 to 1 are clamped. NaN needs a rule of its own, because converting it to an integer
    // is undefined in C++.
    const std::vector<std::pair<float, std::uint8_t>> cases = {
        {1.2f, 255}, {-0.1f, 0}, {0.5f, 128}, {std::numeric_limits<float>::quiet_NaN(), 0}, {0.25f, 64}};
    for (const auto& [value, byte] : cases) {
        FakeModel model = constant_model({1, 3, 256, 256}, value);
        UpscaleProgressCounter progress{nullptr, 0, 1};
        auto out = tiled_upscale_pass(model, src, false, progress);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->samples, std::vector<std::uint8_t>(300, byte)) << value;
    }
}

TEST(TiledPass, OverlapOfThirtyTwoPixelsIsALinearCrossFade) {
    // 480 wide: tiles at 0 and 224, overlapping on 224 … 255. Left tile all 0, right all 255.
    FakeModel model;
    // Captures the model by reference to read its call count, which is 1 during the first tile.
    // The model must therefore not be moved or copied once this is set.
    model.make = [&model](const std::vector<float>&) {
        return float_output(std::vector<float>(3 * 256 * 256, model.calls.size() == 1 ? 0.0f : 1.0f), {1, 3, 256, 256});
    };
    UpscaleProgressCounter progress{nullptr, 0, 2};
    auto out = tiled_upscale_pass(model, image::Image8(480, 100, 3), false, progress);
    ASSERT_TRUE(out.ok());
    for (std::uint32_t k = 0; k < 32; ++k) {
        // Only the right tile contributes, with weight (k + 1) / 33: k = 0 gives 7.7, so 8, and k
        // = 31 gives 247.3, so 247. The fade never quite reaches 0 or 255 inside the overlap.
        const auto expected = static_cast<std::uint8_t>(std::lround(255.0 * (k + 1) / 33.0));
        EXPECT_EQ(out->pixel(224 + k, 50)[0], expected) << k;
    }
    EXPECT_EQ(out->pixel(223, 50)[1], 0);
    EXPECT_EQ(out->pixel(256, 50)[2], 255);
}

TEST(TiledPass, ProgressCountsAcrossPassesAndStopsAtTheTotal) {
    FakeApp app("/nonexistent");
    // Four passes of three tiles make twelve, two more than the total. The counter stops at 10,
    // but each tile still sends its event, so the last value appears three times.
    UpscaleProgressCounter progress{&app, 0, 10};
    const image::Image8 src = testing::noise_raster<std::uint8_t>(481, 256, 3);  // 3 tiles a pass
    for (int pass = 0; pass < 4; ++pass) {
        // The model is new for each pass while the counter is shared, which is what makes the
        // numbers run on instead of starting again at 1.
        FakeModel model = scaling_model(1);
        ASSERT_TRUE(tiled_upscale_pass(model, src, false, progress).ok());
    }
    std::vector<std::uint32_t> completed;
    for (const auto& e : app.events_named("upscale-progress")) {
        EXPECT_EQ(e.target, "");
        EXPECT_EQ(e.payload["total"], 10);
        completed.push_back(e.payload["completed"].get<std::uint32_t>());
    }
    EXPECT_EQ(completed, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}));
    EXPECT_EQ(upscale_progress_json(3, 12).dump(), R"({"completed":3,"total":12})");
}

TEST(Fixed4xPass, UsesItsOwnTensorNamesAndScale) {
    FakeModel model = scaling_model(4);
    FakeApp app("/nonexistent");
    UpscaleProgressCounter progress{&app, 0, 4};
    const image::Image8 src = testing::noise_raster<std::uint8_t>(300, 260, 3);
    auto out = fixed_4x_tiled_pass(src, progress, model);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->samples, nearest(src, 4).samples);
    ASSERT_EQ(model.calls.size(), 4u);
    // This pass asks for different tensor names from the generic one, which uses input and output.
    // Both names have to match the model file exactly, so they are not free to be tidied up.
    EXPECT_EQ(model.calls[0].input_name, "onnx::Conv_0");
    EXPECT_EQ(model.calls[0].output_name, "2645");
    EXPECT_EQ(app.events_named("upscale-progress").size(), 4u);

    // The shape is not consulted, only the amount of data.
    FakeModel unshaped = constant_model({3 * 1024 * 1024}, 0.2f);
    UpscaleProgressCounter p2{nullptr, 0, 1};
    auto flat = fixed_4x_tiled_pass(image::Image8(10, 10, 3), p2, unshaped);
    ASSERT_TRUE(flat.ok()) << flat.error();
    EXPECT_EQ(flat->width, 40u);
    EXPECT_EQ(flat->samples, std::vector<std::uint8_t>(40 * 40 * 3, 51));

    // One column short in each row, 3072 values too few in all. The amount of data is the only
    // thing this pass has to go by, so it must refuse.
    FakeModel short_output = constant_model({1, 3, 1024, 1023}, 0.5f);
    EXPECT_FALSE(fixed_4x_tiled_pass(image::Image8(10, 10, 3), p2, short_output).ok());
}

TEST(Fixed4xPass, BlendsUnroundedValues) {
    // Tiles of 0.4 and 1.4 on the byte scale meet in an overlap. At output column 959 the
    // weights are 65/129 and 64/129: the unrounded floats blend to 0.896 (byte 1), the
    // rounded bytes 0 and 1 of the generic pass to 0.496 (byte 0).
    const auto two_tiles = [](FakeModel& model) {
        // Tile 1 gets 0.4 and later tiles 1.4, divided by 255 because the passes scale model
        // output back up to bytes. Each model needs its own lambda, since the count read here is
        // its own.
        model.make = [&model](const std::vector<float>&) {
            const float v = (model.calls.size() == 1 ? 0.4f : 1.4f) / 255.0f;
            return float_output(std::vector<float>(3 * 1024 * 1024, v), {1, 3, 1024, 1024});
        };
    };
    FakeModel fixed, generic;
    two_tiles(fixed);
    two_tiles(generic);
    UpscaleProgressCounter progress{nullptr, 0, 4};
    auto a = fixed_4x_tiled_pass(image::Image8(480, 10, 3), progress, fixed);
    auto b = tiled_upscale_pass(generic, image::Image8(480, 10, 3), false, progress);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->pixel(959, 0)[0], 1);
    EXPECT_EQ(b->pixel(959, 0)[0], 0);
    // Outside the overlap the passes do not differ: 0.4 rounds to 0 at the left edge and 1.4 to 1
    // at the right, so only the blended columns can tell them apart.
    EXPECT_EQ(a->pixel(0, 0)[0], 0);
    EXPECT_EQ(a->pixel(1919, 0)[0], 1);
}

// FNV-1a over the samples: a fingerprint of exact output bytes.
std::uint64_t fingerprint(const image::Image8& img) {
    std::uint64_t h = 1469598103934665603ull;
    // Each byte is mixed in before the multiplication, so the result depends on the position of
    // the samples as well as their values. Overflow is intended: unsigned arithmetic wraps the
    // same way on every platform.
    for (const std::uint8_t b : img.samples) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Each tile's values differ from its neighbours' (a gain that changes from call to call), so
// every overlap blends two to nine different values in float sums whose results depend on the
// order of the additions. The fingerprints are those of the output blended over the whole
// image at once; resolving it band by band must not change a single byte.
TEST(TiledPass, BlendedOverlapsKeepTheirExactBytes) {
    const auto varying = [](FakeModel& model, std::uint32_t scale, bool half) {
        model.make = [&model, scale, half](const std::vector<float>& p) {
            const std::int64_t side = 256 * scale;
            auto values = enlarge(p, 256 * scale);
            // The gain repeats every five calls and the offset every three, so a pair returns only
            // after fifteen, more than the nine tiles of the largest case. The highest result is
            // 0.95 + 0.026, below 1, so clamping cannot hide a difference.
            const float gain = 0.55f + 0.1f * static_cast<float>(model.calls.size() % 5);
            const float offset = 0.013f * static_cast<float>(model.calls.size() % 3);
            for (float& v : values) v = v * gain + offset;
            return half ? half_output(values, {1, 3, side, side}) : float_output(values, {1, 3, side, side});
        };
    };
    struct Case { std::uint32_t w, h, scale; bool half; bool fixed; std::uint64_t expected; };
    // The cases cover the generic pass with floats, the generic pass with half floats and the
    // fixed pass. In the first, columns and rows 225 to 255 lie under three tiles on each axis, so
    // nine values meet there.
    const Case cases[] = {
        {481, 481, 2, false, false, 10217012807562803960ull},  // tile origins 0, 224, 225 on both axes
        {700, 300, 1, true, false, 16640873141669127563ull},
        {300, 481, 4, false, true, 13205490989694576289ull},
    };
    for (const auto& c : cases) {
        FakeModel model;
        varying(model, c.scale, c.half);
        // The seed comes from the size, which makes the source the same on every run. Changing it,
        // the noise generator or the gains above invalidates the stored fingerprints.
        const image::Image8 src = testing::noise_raster<std::uint8_t>(c.w, c.h, 3, c.w * 7 + c.h);
        UpscaleProgressCounter progress{nullptr, 0, 1000};
        auto out = c.fixed ? fixed_4x_tiled_pass(src, progress, model) : tiled_upscale_pass(model, src, c.half, progress);
        ASSERT_TRUE(out.ok()) << out.error();
        ASSERT_EQ(out->width, c.w * c.scale);
        ASSERT_EQ(out->height, c.h * c.scale);
        EXPECT_EQ(fingerprint(*out), c.expected) << c.w << "x" << c.h << " s" << c.scale;
    }
}

}  // namespace
}  // namespace korvane::local_ai::upscale
