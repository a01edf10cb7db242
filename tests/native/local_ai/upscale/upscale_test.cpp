#include "local_ai/upscale/upscale.h"

#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "image/png_encode.h"
#include "image/resample.h"
#include "local_ai/inference.h"
#include "app/dispatch.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/image_fixtures.h"
#include "support/log_capture.h"
#include "support/stand_in_models.h"
#include "support/temp_dir.h"

namespace korvane::local_ai::upscale {
namespace {

namespace kt = korvane::testing;
constexpr std::uint64_t kGiB = 1ull << 30;

// Pins the available-memory figure for one test.
struct ScopedMemory {
    // The lambda holds its own copy of the figure, so nothing dangles while the source is
    // installed.
    explicit ScopedMemory(std::uint64_t bytes) { set_available_memory_source([bytes] { return bytes; }); }
    // Installs an empty source instead of putting back an earlier one, so two of these must not be
    // nested: the inner one would end the outer one's pin. It also runs when a failed ASSERT
    // leaves the test early, which keeps the figure out of later tests.
    ~ScopedMemory() { set_available_memory_source({}); }
};

std::string png_base64(const image::Image8& image) { return base::base64_encode(*image::encode_png(image)); }

// Uses EXPECT because the fatal ASSERT macros need a function returning void. The channel check
// matters to callers, which compare whole sample vectors: a fourth channel would shift every
// sample after the first pixel.
image::Image8 decode_result(const std::string& text) {
    auto bytes = base::base64_decode(text);
    EXPECT_TRUE(bytes.ok());
    auto decoded = image::decode_image(*bytes);
    EXPECT_TRUE(decoded.ok());
    EXPECT_TRUE(std::holds_alternative<image::Image8>(*decoded));
    EXPECT_EQ(std::get<image::Image8>(*decoded).channels, 3u);  // always an RGB PNG
    return std::get<image::Image8>(*decoded);
}

// Integer division maps output columns 0 to 3 to source column 0, 4 to 7 to column 1, and so on.
// Three channels are copied per pixel, so the source needs at least three.
image::Image8 nearest4(const image::Image8& src) {
    image::Image8 out(src.width * 4, src.height * 4, 3);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) std::copy_n(src.pixel(x / 4, y / 4), 3, out.pixel(x, y));
    return out;
}

TEST(MemoryBudget, FollowsTheRuleForAGivenMemoryFigure) {
    // With a main model the pixel budget is 0.4 × available / 384, and both sides are scaled by
    // sqrt(budget / pixels) and cut down to whole numbers. For 4000 × 3000 and 8 GiB the budget is
    // 8947848, the factor about 0.8635, and the sides 3454 and 2590. Without a main model the same
    // memory admits all 12000000 pixels.
    struct Case { std::uint32_t w, h; bool main; std::uint64_t available; std::uint32_t pw, ph; };
    const Case cases[] = {
        {4000, 3000, true, 8 * kGiB, 3454, 2590},
        {4000, 3000, false, 8 * kGiB, 4000, 3000},
        {2991, 2991, true, 8 * kGiB, 2991, 2991},   // 8946081 pixels: within 8947848
        {2992, 2992, true, 8 * kGiB, 2991, 2991},   // just over: shrunk
        {10, 10000, true, 1000000, 10, 1020},       // the short side held at itself, the long one shrunk
        {10, 10000, true, 0, 10, 64},               // no budget at all: each side at min(side, 64)
        {500, 400, true, 0, 64, 64},
        {40, 30, true, 0, 40, 30},                  // never enlarged to the floor
        {0, 5000, true, 0, 0, 5000},                // no pixels never exceed the budget
    };
    for (const auto& c : cases) {
        const ProcessedSize p = fit_to_budget(c.w, c.h, c.main, c.available);
        EXPECT_EQ(p.width, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.ph) << c.w << "x" << c.h;
    }
}

TEST(MemoryBudget, ReadsMemAvailableFromMeminfo) {
    // The kB figure is multiplied by 1024: 8388608 × 1024 is exactly 8 GiB. MemFree sits in front
    // with a different number, so taking the wrong line would show.
    EXPECT_EQ(parse_mem_available("MemTotal:       32000000 kB\nMemFree:  100 kB\nMemAvailable:   8388608 kB\n"),
              8 * kGiB);
    // Without a unit the number is taken as it stands, and a missing final newline does no harm.
    EXPECT_EQ(parse_mem_available("MemAvailable: 12"), 12u);
    EXPECT_EQ(parse_mem_available("MemTotal: 5 kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_available("MemAvailable: lots kB\n"), std::nullopt);
    // Twenty nines do not fit in 64 bits. The parser has to answer nothing here, since a wrapped
    // value would pass for a real memory figure.
    EXPECT_EQ(parse_mem_available("MemAvailable: 99999999999999999999 kB\n"), std::nullopt);
    EXPECT_GT(available_memory_bytes(), 0u);  // this machine's /proc/meminfo
}

TEST(EstimateUpscaleOutputSize, ReportsTheCappedSizeInKeyOrder) {
    // The estimate depends on available memory, so without the pin the exact numbers below would
    // change from machine to machine.
    ScopedMemory memory(8 * kGiB);
    const auto capped = estimate_upscale_output_size(4000, 3000, UpscaleModel::Standard);
    EXPECT_EQ(to_json(capped).dump(),
              R"({"processedWidth":3454,"processedHeight":2590,"outputWidth":13816,"outputHeight":10360,"willBeCapped":true})");
    // No main model means a scale of 1 as well as the looser budget, so the output size equals the
    // processed size.
    const auto none = estimate_upscale_output_size(4000, 3000, std::nullopt);
    EXPECT_EQ(to_json(none).dump(),
              R"({"processedWidth":4000,"processedHeight":3000,"outputWidth":4000,"outputHeight":3000,"willBeCapped":false})");
    // A zero side must not lead to a division by the pixel count. The image counts as fitting, and
    // the other side is still multiplied: 700 × 4 = 2800.
    const auto empty = estimate_upscale_output_size(0, 700, UpscaleModel::CleanupAlt);
    EXPECT_FALSE(empty.will_be_capped);
    EXPECT_EQ(empty.processed_height, 700u);
    EXPECT_EQ(empty.output_height, 2800u);
}

TEST(ResizeImageLanczos, ShrinksToTheLongEdgeAndNeverEnlarges) {
    image::Image8 rgba(6, 5, 4);
    // The cast wraps at 256, so all four channels vary, alpha included. If alpha were blended into
    // the colours, the comparison at the image's own size would fail.
    for (std::size_t i = 0; i < rgba.samples.size(); ++i) rgba.samples[i] = static_cast<std::uint8_t>(i * 7);
    const std::string source = base::base64_encode(*image::encode_png(rgba));
    // The short side is rounded, not cut: for a limit of 3 it is 5 × 3 / 6 = 2.5, giving 3, and
    // for a limit of 5 it is 4.17, giving 4. A limit of 0 still yields one pixel per side.
    const struct { std::uint32_t limit, w, h; } cases[] = {{3, 3, 3}, {0, 1, 1}, {6, 6, 5}, {100, 6, 5}, {5, 5, 4}};
    for (const auto& c : cases) {
        auto out = resize_image_lanczos(source, c.limit);
        ASSERT_TRUE(out.ok()) << out.error();
        const image::Image8 img = decode_result(*out);
        EXPECT_EQ(img.width, c.w) << c.limit;
        EXPECT_EQ(img.height, c.h) << c.limit;
    }
    // At its own size the pixels are the source's without alpha.
    EXPECT_EQ(decode_result(*resize_image_lanczos(source, 6)).samples, image::to_rgb8(rgba).samples);

    for (const char* bad : {"not base64!", "aGVsbG8gd29ybGQ=", ""}) {
        auto out = resize_image_lanczos(bad, 10);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), "processing_failed");
    }
}

TEST(UpscaleImage, RefusesARequestWithoutPassesBeforeDecoding) {
    // There is no model folder at this path. The answers below are nevertheless not model_missing,
    // which shows that the request and the image are examined before a model file is looked for.
    kt::FakeApp app("/nonexistent");
    auto none = upscale_image_job(app, "garbage that is not decoded", std::nullopt, false, false, std::nullopt);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "invalid_input");
    // With a pass asked for, a garbage image fails in decoding and answers the fallback code.
    for (const char* bad : {"@@@@", "aGVsbG8gd29ybGQ=", "Zg"}) {
        auto out = upscale_image_job(app, bad, std::nullopt, true, false, std::nullopt);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), "processing_failed") << bad;
    }
    // A header promising 30000 x 30000 pixels is refused before its pixels are allocated.
    kt::LogCapture logs;
    // The header alone announces 900 million pixels, so a decoder that trusted it would allocate
    // gigabytes for a tiny input.
    const auto huge = base::base64_encode(kt::png_with_header_only(30000, 30000));
    auto out = upscale_image_job(app, huge, UpscaleModel::Standard, false, false, std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "processing_failed");
    bool logged = false;
    // The answer carries the same general code as any undecodable image. Only the log tells that
    // the size limit stopped this one and not the absent pixel data.
    for (const auto& m : logs.messages("app_lib::error_codes")) logged |= m.find("allocation limit") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Upscales through ONNX Runtime with the stand-in models in the fake app's models folder.
struct StandInUpscale : ::testing::Test {
    // Must stay declared before the app, which is built from its path: members are initialised in
    // declaration order and destroyed in reverse, so the folder also outlives the fixture's hold
    // on the app.
    kt::TempDir root;
    std::shared_ptr<kt::FakeApp> app = std::make_shared<kt::FakeApp>(root.path());

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs with half
        // a set of models.
        ASSERT_TRUE(kt::make_stand_in_models(root.path() / "data" / "models"));
        // Sessions live for the process: one an earlier case built from another folder would
        // otherwise answer for a model file this case removes.
        std::lock_guard guard(local_ai::upscale_cache().lock);
        local_ai::upscale_cache().sessions.clear();
    }

    // Runs a job with the GPU flag set to false. On failure it records the error and hands back a
    // default result, so the caller carries on and its own checks fail too.
    UpscaleResult run(const image::Image8& src, std::optional<UpscaleModel> model, bool restore, bool sharpen) {
        auto out = upscale_image_job(*app, png_base64(src), model, restore, sharpen, false);
        EXPECT_TRUE(out.ok()) << out.error();
        return out.ok() ? *out : UpscaleResult{};
    }
};

TEST_F(StandInUpscale, IdentityThroughTilingAndFeatheringGivesBackTheInput) {
    kt::LogCapture logs;
    // Width 1000 needs five tile columns and height 480 two rows, hence ten tiles and ten events
    // for the single pass. Overlapping tiles hold equal values here, so any weighting that is
    // normalised properly must return the source bytes.
    const image::Image8 src = kt::noise_raster<std::uint8_t>(1000, 480, 3, 5);
    const UpscaleResult r = run(src, std::nullopt, true, false);
    EXPECT_EQ(decode_result(r.image_base64).samples, src.samples);
    EXPECT_FALSE(r.was_downscaled);
    EXPECT_EQ(r.output_width, 1000u);
    EXPECT_EQ(r.output_height, 480u);
    const auto events = app->events_named("upscale-progress");
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events.back().payload.dump(), R"({"completed":10,"total":10})");
    EXPECT_EQ(logs.messages("app_lib::inference").front(), "upscale: loading onnxruntime");
    ASSERT_EQ(logs.messages("app_lib::upscale").size(), 1u);
    EXPECT_TRUE(std::regex_match(logs.messages("app_lib::upscale")[0], std::regex("upscale: restore pass took [0-9]+ms")));
}

TEST_F(StandInUpscale, EveryMainModelEnlargesByFourExactly) {
    // At 300 pixels wide the tiles start at 0 and 44, so most of the width is covered twice and
    // blending is tested along with the scale.
    const image::Image8 src = kt::noise_raster<std::uint8_t>(300, 200, 3, 11);
    const image::Image8 expected = nearest4(src);
    for (auto model : {UpscaleModel::Standard, UpscaleModel::StandardAlt, UpscaleModel::Cleanup, UpscaleModel::CleanupAlt}) {
        const UpscaleResult r = run(src, model, false, false);
        EXPECT_EQ(r.output_width, 1200u);
        EXPECT_EQ(r.output_height, 800u);
        EXPECT_EQ(decode_result(r.image_base64).samples, expected.samples) << static_cast<int>(model);
    }
}

TEST_F(StandInUpscale, PassesChainAndProgressCountsAcrossThem) {
    // RGBA source: alpha is dropped; sharpen inverts, then the main model enlarges.
    image::Image8 rgba(257, 100, 4);
    const image::Image8 noise = kt::noise_raster<std::uint8_t>(257, 100, 4, 3);
    rgba.samples = noise.samples;
    auto out = upscale_image_job(*app, base::base64_encode(*image::encode_png(rgba)), UpscaleModel::Standard, true, true, std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error();
    image::Image8 inverted = to_rgb8(rgba);
    for (auto& v : inverted.samples) v = static_cast<std::uint8_t>(255 - v);
    EXPECT_EQ(decode_result(out->image_base64).samples, nearest4(inverted).samples);
    // The first 15 characters are the opening brace, the quoted first key and its colon. Looking
    // at the text as well as the keys pins the order in the serialised form.
    EXPECT_EQ(to_json(*out).dump().substr(0, 15), R"({"imageBase64":)");
    const Json j = to_json(*out);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"imageBase64", "wasDownscaled", "requestedWidth", "requestedHeight",
                                              "processedWidth", "processedHeight", "outputWidth", "outputHeight"}));

    std::vector<std::uint32_t> completed;
    for (const auto& e : app->events_named("upscale-progress")) {
        EXPECT_EQ(e.payload["total"], 6);  // 2 tiles × 3 passes
        completed.push_back(e.payload["completed"].get<std::uint32_t>());
    }
    EXPECT_EQ(completed, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(StandInUpscale, ShrinksToTheBudgetBeforeThePasses) {
    ScopedMemory memory(9600000);  // 0.4 × A / 384 = a budget of 10000 pixels with a main model
    // 60000 pixels against a budget of 10000 give a factor of about 0.408. The sides 122.47 and
    // 81.65 are cut to 122 and 81, and the main model turns them into 488 and 324.
    const image::Image8 src = kt::noise_raster<std::uint8_t>(300, 200, 3);
    const UpscaleResult r = run(src, UpscaleModel::Cleanup, false, false);
    EXPECT_TRUE(r.was_downscaled);
    EXPECT_EQ(r.requested_width, 300u);
    EXPECT_EQ(r.requested_height, 200u);
    EXPECT_EQ(r.processed_width, 122u);
    EXPECT_EQ(r.processed_height, 81u);
    EXPECT_EQ(r.output_width, 488u);
    EXPECT_EQ(r.output_height, 324u);
    // The expected image goes through the same Lanczos3 resampler, so the bytes match only if the
    // job shrinks first and with that kernel. Shrinking after the enlargement would give other
    // pixels.
    const image::Image8 shrunk = resample_separable(src, 122, 81, image::ResampleKernel::Lanczos3);
    EXPECT_EQ(decode_result(r.image_base64).samples, nearest4(shrunk).samples);
}

TEST_F(StandInUpscale, AMissingModelFileAnswersModelMissing) {
    // Only the file of the requested pass is removed, and the image itself is valid, so the
    // failure can come only from looking up that model.
    std::filesystem::remove(root.path() / "data" / "models" / "upscaler-sharpen.bin");
    auto out = upscale_image_job(*app, png_base64(image::Image8(8, 8, 3)), std::nullopt, false, true, std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "model_missing");
}

TEST_F(StandInUpscale, TheCommandRunsOnTheWorkerAndReportsEveryTile) {
    // The callback holds a reference to this promise and may run on another thread. Blocking on
    // the future below keeps the promise alive until the answer has been set.
    std::promise<Result<UpscaleResult>> answer;
    upscale_image(app, png_base64(kt::noise_raster<std::uint8_t>(481, 481, 3)), UpscaleModel::StandardAlt, false,
                  false, std::nullopt, [&answer](Result<UpscaleResult> r) { answer.set_value(std::move(r)); });
    auto out = answer.get_future().get();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->output_width, 1924u);
    // 481 pixels need three tiles per axis, so nine in all. Counting right after the answer also
    // requires that every progress event is sent before it.
    EXPECT_EQ(app->events_named("upscale-progress").size(), 9u);
}

TEST_F(StandInUpscale, ThroughTheDispatcherAnswersOnceWithOneProgressEventPerTile) {
    // The first payload sends a null useGpu and the second leaves the key out. Both have to get
    // past argument parsing: the second must fail on its image, with the decoding error code.
    struct Case {
        Json payload;
        bool ok;
        std::size_t progress_events;
    } cases[] = {
        {{{"imageBase64", png_base64(kt::noise_raster<std::uint8_t>(481, 481, 3))},
          {"model", "standardAlt"}, {"useRestore", false}, {"useSharpen", false}, {"useGpu", nullptr}},
         true, 9},
        {{{"imageBase64", "not base64"}, {"model", "standard"}, {"useRestore", false}, {"useSharpen", false}},
         false, 0},
    };
    for (const auto& c : cases) {
        // A new app for each case starts the event list empty, otherwise the second case would
        // still see the nine events of the first.
        app = std::make_shared<kt::FakeApp>(root.path());
        auto log = std::make_shared<kt::AnswerLog>();
        ASSERT_TRUE(app::dispatch_command(kt::make_invoke("upscale_image", c.payload, log, app)));
        // The number of answers is checked after this wait, not on arrival of the first one, so
        // that a second answer to the same request can be noticed.
        ASSERT_TRUE(log->wait_released(std::chrono::seconds(60)));
        const auto answers = log->answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].ok, c.ok) << answers[0].error;
        if (c.ok) {
            const Json result = Json::parse(answers[0].json_text);
            EXPECT_EQ(result["outputWidth"], 1924);
        } else {
            EXPECT_EQ(answers[0].error, "processing_failed");
        }
        EXPECT_EQ(app->events_named("upscale-progress").size(), c.progress_events);
    }
}

}  // namespace
}  // namespace korvane::local_ai::upscale
