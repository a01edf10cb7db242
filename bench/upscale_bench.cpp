// Upscale pipeline costs against the model's own compute, and our Lanczos3 against libvips'.
//
// 1. A 1024 x 1024 image through decode, the main pass (tiling, feathering, model runs) and
//    encode, with a stand-in of a compact upscaler generated with random weights. Prints each
//    stage and the ratio of everything but the model runs to the model runs (target ≤ 0.25).
// 2. Lanczos3 of 4000 x 3000 to 2000 x 1500, ours against vips_resize (target ≤ 1.5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "base/base64.h"
#include "image/image_core.h"
#include "local_ai/inference.h"
#include "local_ai/ort_runtime.h"
#include "image/png_encode.h"
#include "image/resample.h"
#include "local_ai/upscale/upscale.h"
#include "local_ai/upscale/session.h"

namespace fs = std::filesystem;
using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A photo-like test image: smooth gradients with some texture.
image::Image8 test_image(std::uint32_t w, std::uint32_t h) {
    image::Image8 img(w, h, 3);
    std::uint32_t s = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = static_cast<int>(s >> 28) - 8;
            std::uint8_t* p = img.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / w) + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / h) + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((x + y) * 127 / (w + h)) + 64 + noise, 0, 255));
        }
    return img;
}

struct TimedModel : local_ai::upscale::TileModel {
    local_ai::upscale::TileModel& inner;
    double seconds = 0;
    explicit TimedModel(local_ai::upscale::TileModel& m) : inner(m) {}
    Result<local_ai::upscale::TileOutput> run(const local_ai::upscale::TileInput& input, std::string_view output_name) override {
        const auto t = Clock::now();
        auto out = inner.run(input, output_name);
        seconds += seconds_since(t);
        return out;
    }
};

struct NullApp : AppHandle {
    fs::path root;
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    Result<fs::path> app_data_dir() const override { return root; }
    Result<fs::path> app_local_data_dir() const override { return root; }
    Result<fs::path> app_cache_dir() const override { return root; }
    void exit(int) override {}
};

int pipeline_bench() {
    NullApp app;
    app.root = fs::temp_directory_path() / ("korvane-upscale-bench-" + std::to_string(getpid()));
    fs::create_directories(app.root / "models");
    const fs::path model = app.root / "models" / "upscaler-standard.bin";
    const std::string make = "/usr/bin/python3 '" KORVANE_SOURCE_DIR "/bench/make_compact_upscaler.py' '" +
                             model.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not generate the stand-in model\n");
        return 1;
    }
    if (auto loaded = local_ai::ensure_runtime_loaded(); !loaded.ok()) {
        std::fprintf(stderr, "onnxruntime: %s\n", loaded.error().c_str());
        return 1;
    }
    const std::string source = base::base64_encode(*image::encode_png(test_image(1024, 1024)));

    // Build the session once outside the timing, as the program keeps it for later jobs.
    auto warm = local_ai::upscale::with_upscale_session(app, "upscaler-standard.bin", false, [](local_ai::upscale::TileModel&) { return Result<image::Image8>(image::Image8()); });
    if (!warm.ok()) {
        std::fprintf(stderr, "session: %s\n", warm.error().c_str());
        return 1;
    }

    auto t = Clock::now();
    auto working = local_ai::upscale::decode_working_image(source);
    const double decode = seconds_since(t);
    if (!working.ok()) return 1;

    local_ai::upscale::UpscaleProgressCounter progress{&app, 0, 25};
    double model_runs = 0;
    t = Clock::now();
    auto upscaled = local_ai::upscale::with_upscale_session(app, "upscaler-standard.bin", false, [&](local_ai::upscale::TileModel& session) {
        TimedModel timed(session);
        auto out = local_ai::upscale::run_upscale_pass("main", timed, *working, false, progress);
        model_runs = timed.seconds;
        return out;
    });
    const double pass = seconds_since(t);
    if (!upscaled.ok()) {
        std::fprintf(stderr, "pass: %s\n", upscaled.error().c_str());
        return 1;
    }

    t = Clock::now();
    auto encoded = local_ai::upscale::encode_result_image(*upscaled);
    const double encode = seconds_since(t);
    if (!encoded.ok()) return 1;

    const double tiling = pass - model_runs;
    const double rest = decode + tiling + encode;
    std::printf("upscale 1024x1024 -> %ux%u, %u tiles, compact stand-in (64 ch, 16 convs, shuffle x4)\n",
                upscaled->width, upscaled->height, progress.completed);
    std::printf("  decode              %8.3f s\n", decode);
    std::printf("  tiling + feathering %8.3f s\n", tiling);
    std::printf("  model runs          %8.3f s\n", model_runs);
    std::printf("  encode (PNG+Base64) %8.3f s  (%zu bytes of text)\n", encode, encoded->size());
    std::printf("  ratio (all but model runs / model runs) %.3f  (target <= 0.25)\n", rest / model_runs);
    fs::remove_all(app.root);
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int lanczos_bench() {
    if (vips_init("upscale-bench") != 0) return 1;
    const image::Image8 src = test_image(4000, 3000);
    std::vector<double> ours, theirs;
    for (int round = 0; round < 5; ++round) {
        auto t = Clock::now();
        const image::Image8 out = resample_separable(src, 2000, 1500, image::ResampleKernel::Lanczos3);
        ours.push_back(seconds_since(t));
        if (out.width != 2000 || out.height != 1500) return 1;

        t = Clock::now();
        VipsImage* in = vips_image_new_from_memory(src.samples.data(), src.samples.size(), 4000, 3000, 3,
                                                   VIPS_FORMAT_UCHAR);
        VipsImage* resized = nullptr;
        if (vips_resize(in, &resized, 0.5, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr) != 0) return 1;
        std::size_t size = 0;
        void* mem = vips_image_write_to_memory(resized, &size);
        theirs.push_back(seconds_since(t));
        g_free(mem);
        g_object_unref(resized);
        g_object_unref(in);
        if (size != 2000u * 1500 * 3) return 1;
    }
    const double a = median(ours), b = median(theirs);
    std::printf("lanczos3 4000x3000 -> 2000x1500: ours %.4f s, libvips %.4f s, ratio %.3f  (target <= 1.5)\n", a, b,
                a / b);
    return 0;
}

}  // namespace

int main() {
    if (int rc = lanczos_bench()) return rc;
    return pipeline_bench();
}
