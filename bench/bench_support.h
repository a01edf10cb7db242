// What the benchmarks share: a clock, an app handle that goes nowhere with a models folder of
// its own, a stand-in model generated into it, a photo-like test image and the median of
// repeated runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/app_handle.h"
#include "image/image_core.h"
#include "local_ai/ort_runtime.h"

namespace korvane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Emits nothing; every application folder is `root`.
struct NullApp : AppHandle {
    std::filesystem::path root;
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    Result<std::filesystem::path> app_data_dir() const override { return root; }
    Result<std::filesystem::path> app_local_data_dir() const override { return root; }
    Result<std::filesystem::path> app_cache_dir() const override { return root; }
    void exit(int) override {}
};

// Points `app` at a fresh folder under the temporary one named after `bench`, writes the
// stand-in that bench/`script` generates as `model_file` into its models folder, and loads ONNX
// Runtime. False, with the reason on stderr, when either fails.
inline bool prepare_stand_in(NullApp& app, std::string_view bench, std::string_view script, std::string_view model_file) {
    app.root = std::filesystem::temp_directory_path() /
               ("korvane-" + std::string(bench) + "-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(app.root / "models");
    const std::string make = "/usr/bin/python3 '" KORVANE_SOURCE_DIR "/bench/" + std::string(script) + "' '" +
                             (app.root / "models" / model_file).string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not generate the stand-in model\n");
        return false;
    }
    if (auto loaded = local_ai::ensure_runtime_loaded(); !loaded.ok()) {
        std::fprintf(stderr, "onnxruntime: %s\n", loaded.error().c_str());
        return false;
    }
    return true;
}

// A photo-like test image: smooth gradients with some texture.
inline image::Image8 test_image(std::uint32_t w, std::uint32_t h) {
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

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace korvane::bench
