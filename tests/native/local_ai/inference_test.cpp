#include "local_ai/inference.h"

#include <gtest/gtest.h>

#include <fstream>

#include "local_ai/ort_runtime.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/stand_in_models.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace fs = std::filesystem;
using namespace korvane::local_ai;
using korvane::Result;
using korvane::Status;
using korvane::err;
using korvane::local_ai::GpuProbe;
using korvane::local_ai::GpuState;
using korvane::base::LogLevel;

namespace {

// Describes a machine whose GPU may be used. The first adapter is copied into selected, so
// adapters must be filled before that line: front() on an empty vector is undefined.
GpuProbe supported_probe() {
    GpuProbe probe;
    probe.supported = true;
    probe.adapters = {{"Card", 8192, true}};
    probe.selected = probe.adapters.front();
    probe.recommended = true;
    return probe;
}

// DirectML as scripted by the test; the CPU build is the real one.
struct FakeDirectMl : SessionBuilder {
    // Failing is the default, so a test that wants a GPU session has to clear this before its
    // first build.
    bool gpu_fails = true;
    // Counts attempts, including those that fail, so a test can tell that a later request did not
    // try the GPU again.
    int gpu_builds = 0;
    // Holds the optimisation code of each call made on this fake, for either device, in call
    // order. The calls it forwards go to the real builder and are not recorded a second time.
    std::vector<int> codes;
    Result<std::unique_ptr<Session>> build_gpu(const fs::path& model, int code) override {
        ++gpu_builds;
        codes.push_back(code);
        if (gpu_fails) return err("Specified provider is not supported.");
        // A successful GPU build is really a CPU session, which lets the GPU path and its cache
        // key be tested on a machine without DirectML.
        return runtime_session_builder().build_cpu(model, code);
    }
    Result<std::unique_ptr<Session>> build_cpu(const fs::path& model, int code) override {
        codes.push_back(code);
        return runtime_session_builder().build_cpu(model, code);
    }
};

struct InferenceFixture : ::testing::Test {
    // The engine helper below has a runtime hook that does nothing but report success, so the
    // runtime has to be loaded here, once, before the first test builds a session.
    static void SetUpTestSuite() {
        ASSERT_TRUE(korvane::local_ai::ensure_runtime_loaded().ok());
    }
    // The models are written again for each test, because some tests overwrite or delete one of
    // them.
    void SetUp() override { ASSERT_TRUE(kt::make_stand_in_models(models)); }

    // The engine keeps the addresses of gpu and builder, so both must outlive it. Both hooks
    // succeed here; tests of early failures replace them on their own copy.
    Engine engine(GpuState& gpu, SessionBuilder& builder) {
        return Engine{[] { return true; }, [] { return Status{}; }, &gpu, &builder};
    }
    std::vector<std::string> inference_lines(const kt::LogCapture& logs) { return logs.messages("app_lib::inference"); }

    // Declaration order matters: app and models are initialised from root, so root must come
    // first, and it is destroyed last.
    kt::TempDir root;
    kt::FakeApp app{root.path()};
    fs::path models = root / "data" / "models";
};

// A 256 x 256 planar RGB tile whose every value is distinct enough to catch misplaced pixels.
std::vector<float> tile_pattern() {
    std::vector<float> tile(3 * 256 * 256);
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<float>((i * 37) % 256) / 255.0f;
    return tile;
}

// Batch, channels, height, width. The product, 196608, must equal the number of values in the
// buffer the shape is laid over.
const std::int64_t kTileShape[] = {1, 3, 256, 256};

// Runs a 4x stand-in on the pattern and checks nearest-neighbour output exactly.
void expect_nearest_4x(Session& session, const char* input, const std::string& output) {
    auto tile = tile_pattern();
    auto value = tensor_over(tile.data(), tile.size(), kTileShape);
    ASSERT_TRUE(value.ok()) << value.error();
    // The input holds a pointer to the tensor inside value, so value must stay alive until run
    // returns.
    NamedInput in[] = {{input, &*value}};
    std::string out_names[] = {output};
    auto outputs = session.run(in, out_names);
    // A failed ASSERT leaves just this helper, not the calling test. The checks after it
    // dereference the result, so they must not be reached when the run failed.
    ASSERT_TRUE(outputs.ok()) << outputs.error();
    auto shape = (*outputs)[0].shape();
    ASSERT_TRUE(shape.ok());
    EXPECT_EQ(*shape, (std::vector<std::int64_t>{1, 3, 1024, 1024}));
    auto data = (*outputs)[0].float_data();
    ASSERT_TRUE(data.ok()) << data.error();
    // Mismatches are counted and checked once, since an expectation per value would mean over
    // three million of them. Integer division picks the source pixel: output row 9, column 13 must
    // equal tile row 2, column 3.
    std::size_t mismatches = 0;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t y = 0; y < 1024; ++y)
            for (std::size_t x = 0; x < 1024; ++x)
                mismatches += (*data)[(c * 1024 + y) * 1024 + x] != tile[(c * 256 + y / 4) * 256 + x / 4];
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace

TEST_F(InferenceFixture, RealCpuSessionFromAStandInModelRunsExactly) {
    // A default probe offers no usable GPU, so the first request below asks for the GPU and still
    // ends up on the CPU.
    GpuState gpu(GpuProbe{});
    SessionCache cache("upscale");
    kt::LogCapture logs;
    auto ran = with_session<bool>(engine(gpu, runtime_session_builder()), cache, app, "upscaler-standard.bin", true,
                                  kOptimisationDefault, [](Session& session) -> Result<bool> {
                                      auto inputs = session.input_names();
                                      auto outputs = session.output_names();
                                      // Checks inside the callback use EXPECT, because ASSERT
                                      // needs a function returning void and this one returns a
                                      // Result.
                                      EXPECT_EQ(*inputs, std::vector<std::string>{"input"});
                                      EXPECT_EQ(*outputs, std::vector<std::string>{"output"});
                                      expect_nearest_4x(session, "input", "output");
                                      return true;
                                  });
    ASSERT_TRUE(ran.ok()) << ran.error();
    auto lines = inference_lines(logs);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "upscale: loading onnxruntime");
    EXPECT_EQ(lines[1], "upscale: session cache locked");
    EXPECT_EQ(lines[2], "upscale: building upscaler-standard.bin session on cpu");
    // The line ends in a measured time, so just its start is compared; rfind with position 0 is a
    // prefix test.
    EXPECT_EQ(lines[3].rfind("upscale: loaded upscaler-standard.bin on cpu in ", 0), 0u) << lines[3];
    EXPECT_EQ(cache.sessions.count("cpu::upscaler-standard.bin"), 1u);

    // A cache hit builds nothing and logs no build lines.
    logs.clear();
    Session* first = cache.sessions.begin()->second.get();
    // This call does not ask for the GPU, yet it finds the session of the first call, because that
    // one was stored under the device it was built on. Returning the session's address proves that
    // it is the same object.
    auto again = with_session<Session*>(engine(gpu, runtime_session_builder()), cache, app, "upscaler-standard.bin",
                                        false, kOptimisationDefault, [](Session& s) { return Result<Session*>(&s); });
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, first);
    EXPECT_EQ(inference_lines(logs),
              (std::vector<std::string>{"upscale: loading onnxruntime", "upscale: session cache locked"}));
}

TEST_F(InferenceFixture, StandInFamiliesHaveTheRealTensorsAndExactOutputs) {
    GpuState gpu(GpuProbe{});
    SessionCache cache("stand-ins");
    // Runs one callback on one model. A failed ASSERT returns from this lambda alone, so the
    // remaining models are still checked.
    auto with = [&](const char* file, auto run) {
        auto r = with_session<bool>(engine(gpu, runtime_session_builder()), cache, app, file, false,
                                    kOptimisationDefault, run);
        ASSERT_TRUE(r.ok()) << file << ": " << r.error();
    };
    with("upscaler-standard-alt.bin", [](Session& s) -> Result<bool> {
        expect_nearest_4x(s, "onnx::Conv_0", "2645");
        return true;
    });
    with("upscaler-cleanup-alt.bin", [](Session& s) -> Result<bool> {
        std::vector<std::uint16_t> tile(3 * 256 * 256);
        // These are raw half-precision bit patterns from 0x3000 to 0x33E7. They share one
        // exponent, so they are finite values from 0.125 to just under 0.25, and the output can be
        // compared bit for bit.
        for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<std::uint16_t>(0x3000 + i % 1000);
        auto value = tensor_over_f16(tile.data(), tile.size(), kTileShape);
        NamedInput in[] = {{"input", &*value}};
        std::string out[] = {"output"};
        auto outputs = s.run(in, out);
        EXPECT_TRUE(outputs.ok()) << outputs.error();
        EXPECT_FALSE((*outputs)[0].float_data().ok());  // float16, not float
        auto data = (*outputs)[0].float16_data();
        EXPECT_TRUE(data.ok());
        EXPECT_EQ((*data)[0], tile[0]);
        // The last pixel of the first plane: 1023 / 4 is 255. The next check reads plane 2, row 9,
        // column 13, which comes from row 2, column 3 of the tile.
        EXPECT_EQ((*data)[1023 * 1024 + 1023], tile[255 * 256 + 255]);
        EXPECT_EQ((*data)[(2 * 1024 + 9) * 1024 + 13], tile[(2 * 256 + 2) * 256 + 3]);
        return true;
    });
    with("upscaler-sharpen.bin", [](Session& s) -> Result<bool> {
        auto tile = tile_pattern();
        auto value = tensor_over(tile.data(), tile.size(), kTileShape);
        NamedInput in[] = {{"input", &*value}};
        std::string out[] = {"output"};
        auto outputs = s.run(in, out);
        auto data = (*outputs)[0].float_data();
        EXPECT_EQ((*data)[5], 1.0f - tile[5]);
        return true;
    });
    with("object-detect-fast.bin", [](Session& s) -> Result<bool> {
        std::vector<float> image(3 * 640 * 640, 0.5f);
        const std::int64_t shape[] = {1, 3, 640, 640};
        auto value = tensor_over(image.data(), image.size(), shape);
        NamedInput in[] = {{"images", &*value}};
        std::string out[] = {"output0", "output1"};
        auto outputs = s.run(in, out);
        EXPECT_TRUE(outputs.ok()) << outputs.error();
        EXPECT_EQ(*(*outputs)[0].shape(), (std::vector<std::int64_t>{1, 4, 38}));
        // Rows are 38 floats wide: four corners, the score at 4, the class at 5, then 32 mask
        // coefficients from 6. So rows[38 + 5] is the class of the second row and rows[3 * 38 + 5]
        // that of the fourth.
        const float* rows = *(*outputs)[0].float_data();
        EXPECT_EQ(rows[0], 64.0f);
        EXPECT_EQ(rows[4], 0.9f);
        EXPECT_EQ(rows[6], 1.0f);
        EXPECT_EQ(rows[38 + 5], 16.0f);
        EXPECT_EQ(rows[3 * 38 + 5], 85.0f);
        EXPECT_EQ(*(*outputs)[1].element_count(), 32u * 160 * 160);
        const float* planes = *(*outputs)[1].float_data();
        // A plane has 160 * 160 = 25600 values, so index 25599 ends plane 0 and 25600 starts plane
        // 1. Checking both sides shows where the constant changes.
        EXPECT_EQ(planes[0], 8.0f);
        EXPECT_EQ(planes[25599], 8.0f);
        EXPECT_EQ(planes[25600], 0.0f);
        return true;
    });
    with("depth-estimator-fast.bin", [](Session& s) -> Result<bool> {
        const std::int64_t side = 518;
        std::vector<float> image(3 * side * side);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i % 101) - 50.0f;
        const std::int64_t shape[] = {1, 3, side, side};
        auto value = tensor_over(image.data(), image.size(), shape);
        NamedInput in[] = {{"pixel_values", &*value}};
        std::string out[] = {"predicted_depth"};
        auto outputs = s.run(in, out);
        EXPECT_TRUE(outputs.ok()) << outputs.error();
        EXPECT_EQ(*(*outputs)[0].shape(), (std::vector<std::int64_t>{1, side, side}));
        const float* depth = *(*outputs)[0].float_data();
        // The depth output repeats the first input channel. The last index, 268323, leaves 67 when
        // divided by 101, so the expected value is 17.
        EXPECT_EQ(depth[side * side - 1], image[side * side - 1]);
        // A name the model lacks fails the run with the runtime's text.
        std::string wrong[] = {"depth"};
        auto missing = s.run(in, wrong);
        EXPECT_FALSE(missing.ok());
        EXPECT_NE(missing.error().find("depth"), std::string::npos) << missing.error();
        return true;
    });
    with("background-remover-fast.bin", [](Session& s) -> Result<bool> {
        EXPECT_EQ(*s.output_names(), std::vector<std::string>{"output_image"});
        return true;
    });
}

TEST_F(InferenceFixture, FailedDirectMlBuildFallsBackToCpuKeysAndSetsTheFlag) {
    GpuState gpu(supported_probe());
    FakeDirectMl directml;
    // Two caches with one GpuState: the second request can learn of the failure through the GPU
    // state alone, as it shares no sessions with the first.
    SessionCache upscale("upscale"), depth("depth estimation");
    kt::LogCapture logs;
    auto first = with_session<bool>(engine(gpu, directml), upscale, app, "upscaler-restore.bin", true,
                                    kOptimisationDefault, [](Session&) { return Result<bool>(true); });
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "gpu: DirectML session failed, falling back to CPU: Specified provider is not supported."));
    auto lines = inference_lines(logs);
    // The build line names the device that was tried and the loaded line the device that worked,
    // so they differ after a fallback.
    EXPECT_EQ(lines[2], "upscale: building upscaler-restore.bin session on gpu");
    EXPECT_EQ(lines[3].rfind("upscale: loaded upscaler-restore.bin on cpu in ", 0), 0u) << lines[3];
    EXPECT_EQ(upscale.sessions.count("cpu::upscaler-restore.bin"), 1u);
    EXPECT_EQ(upscale.sessions.count("gpu::upscaler-restore.bin"), 0u);
    EXPECT_TRUE(gpu.disabled());
    EXPECT_EQ(korvane::local_ai::to_json(gpu.snapshot())["unsupportedReason"], "failed_this_run");
    EXPECT_FALSE(gpu.resolve_use_gpu(true));

    // Another task asking for the GPU now builds on the CPU without trying DirectML again.
    logs.clear();
    auto second = with_session<bool>(engine(gpu, directml), depth, app, "depth-estimator-fast.bin", true,
                                     kOptimisationBasic, [](Session&) { return Result<bool>(true); });
    ASSERT_TRUE(second.ok()) << second.error();
    // Still 1 from the first request, although this second one asked for the GPU as well.
    EXPECT_EQ(directml.gpu_builds, 1);
    EXPECT_EQ(directml.codes.back(), kOptimisationBasic);
    EXPECT_EQ(inference_lines(logs)[2], "depth estimation: building depth-estimator-fast.bin session on cpu");
    EXPECT_EQ(depth.sessions.count("cpu::depth-estimator-fast.bin"), 1u);
}

TEST_F(InferenceFixture, GpuBuildIsCachedUnderItsOwnKeyAndCpuRequestsStayOnTheCpu) {
    GpuState gpu(supported_probe());
    FakeDirectMl directml;
    directml.gpu_fails = false;
    SessionCache cache("object detection");
    kt::LogCapture logs;
    auto run = [](Session&) { return Result<bool>(true); };
    // The three calls are a GPU build, a hit on that session, and a CPU request. The last must not
    // be served from the GPU entry, so it builds a session of its own.
    ASSERT_TRUE(with_session<bool>(engine(gpu, directml), cache, app, "object-detect-fast.bin", true, 5, run).ok());
    EXPECT_EQ(inference_lines(logs)[3].rfind("object detection: loaded object-detect-fast.bin on gpu in ", 0), 0u);
    ASSERT_TRUE(with_session<bool>(engine(gpu, directml), cache, app, "object-detect-fast.bin", true, 5, run).ok());
    ASSERT_TRUE(with_session<bool>(engine(gpu, directml), cache, app, "object-detect-fast.bin", false, 5, run).ok());
    EXPECT_EQ(directml.gpu_builds, 1);
    EXPECT_EQ(cache.sessions.size(), 2u);
    EXPECT_EQ(cache.sessions.count("gpu::object-detect-fast.bin"), 1u);
    EXPECT_EQ(cache.sessions.count("cpu::object-detect-fast.bin"), 1u);
    EXPECT_FALSE(gpu.disabled());
}

TEST_F(InferenceFixture, BothBuildsFailingCacheNothingAndNameTheModel) {
    // The stream is a temporary that closes at the end of this statement, so the bad contents are
    // on disk before the model is opened.
    std::ofstream(models / "upscaler-cleanup.bin", std::ios::trunc) << "not a model";
    GpuState gpu(supported_probe());
    FakeDirectMl directml;
    SessionCache cache("upscale");
    auto r = with_session<bool>(engine(gpu, directml), cache, app, "upscaler-cleanup.bin", true, 5,
                                [](Session&) { return Result<bool>(true); });
    ASSERT_FALSE(r.ok());
    // The end of the message comes from the runtime, so the check stops at the part that names the
    // task and the file.
    EXPECT_EQ(r.error().rfind("failed to load upscale model upscaler-cleanup.bin: failed to load model: ", 0), 0u)
        << r.error();
    EXPECT_TRUE(cache.sessions.empty());
    EXPECT_TRUE(gpu.disabled());
}

TEST_F(InferenceFixture, ErrorsBeforeAnyBuild) {
    GpuState gpu(GpuProbe{});
    FakeDirectMl directml;
    SessionCache cache("background removal");
    auto run = [](Session&) { return Result<bool>(true); };
    kt::LogCapture logs;

    // The cases follow the order of the checks: CPU, runtime, then the model file. Each early
    // error must appear before the later steps have had an effect.
    Engine no_avx2 = engine(gpu, directml);
    no_avx2.cpu_supported = [] { return false; };
    bool waited = false;
    no_avx2.ensure_runtime = [&] { waited = true; return Status{}; };
    EXPECT_EQ(with_session<bool>(no_avx2, cache, app, "background-remover-fast.bin", false, 5, run).error(),
              "cpu_unsupported");
    // An unsupported CPU has to be reported without starting the runtime hook, and before the
    // first log line is written.
    EXPECT_FALSE(waited);
    EXPECT_TRUE(logs.lines().empty());

    Engine timing_out = engine(gpu, directml);
    timing_out.ensure_runtime = [] { return Status(err("runtime_load_timeout")); };
    EXPECT_EQ(with_session<bool>(timing_out, cache, app, "background-remover-fast.bin", false, 5, run).error(),
              "runtime_load_timeout");

    fs::remove(models / "background-remover-quality.bin");
    EXPECT_EQ(with_session<bool>(engine(gpu, directml), cache, app, "background-remover-quality.bin", false, 5, run)
                  .error(),
              "model_missing");

    // This comes last because the setting stays on in app. The model asked for here does exist, so
    // the error comes from the folder lookup and not from a missing file.
    app.fail_folders(true);
    EXPECT_EQ(with_session<bool>(engine(gpu, directml), cache, app, "background-remover-fast.bin", false, 5, run)
                  .error(),
              "internal_error");
    EXPECT_TRUE(cache.sessions.empty());
    // The fake records codes for both devices, so an empty list shows that neither kind of build
    // was attempted.
    EXPECT_TRUE(directml.codes.empty());
}

TEST_F(InferenceFixture, EveryOptimisationCodeBuildsOnTheRuntime) {
    // The trace adds the code to a failure message, which otherwise would not show which pass of
    // the loop failed.
    for (int code = 0; code <= 5; ++code) {
        SCOPED_TRACE(code);
        auto session = runtime_session_builder().build_cpu(models / "upscaler-restore.bin", code);
        EXPECT_TRUE(session.ok()) << session.error();
    }
    // This runtime has no DirectML: appending it fails, which counts as a failed GPU build.
    auto gpu = runtime_session_builder().build_gpu(models / "upscaler-restore.bin", 5);
    EXPECT_FALSE(gpu.ok());
    EXPECT_GE(cpu_session_threads(), 1);
}

TEST(SessionKey, DeviceWordThenFileName) {
    EXPECT_EQ(session_key(true, "object-detect-fast.bin"), "gpu::object-detect-fast.bin");
    EXPECT_EQ(session_key(false, "upscaler-standard.bin"), "cpu::upscaler-standard.bin");
    // These labels are the words that open the log lines and fill the load error, so changing one
    // changes that text too.
    EXPECT_EQ(upscale_cache().label, "upscale");
    EXPECT_EQ(detection_cache().label, "object detection");
    EXPECT_EQ(depth_cache().label, "depth estimation");
    EXPECT_EQ(background_cache().label, "background removal");
}
