// Background removal costs against the model's own compute.
//
// A 1024 x 1024 PNG through every stage of the job, with a stand-in of a compact segmentation
// network generated with random weights: Base64 decode, image decode, the input tensor, the
// model run, alpha with mask resampling and composition, PNG encode, Base64 encode. Prints each
// stage (the median of three rounds) and the ratio of everything but the model run to the model
// run, measured in the same rounds (target <= 0.25). Then the same stages, without a target, for
// a 4000 x 3000 JPEG, where decoding, composition and encoding grow with the source.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "bench_support.h"
#include "base/base64.h"
#include "image/png_encode.h"
#include "local_ai/background_remove/background_remove.h"
#include "local_ai/inference.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::bench;
namespace br = korvane::local_ai::background_remove;

namespace {

constexpr const char* kModelFile = "background-remover-fast.bin";
constexpr int kRounds = 3;

enum Stage { kBase64Decode, kImageDecode, kInputTensor, kModelRun, kMask, kPngEncode, kBase64Encode, kStages };
const char* const kStageNames[kStages] = {
    "Base64 decode", "image decode", "input tensor", "model run", "alpha + mask resample + compose",
    "PNG encode", "Base64 encode",
};

// One job's stages, in the order the body runs them.
bool run_once(NullApp& app, const std::string& text, double (&seconds)[kStages], std::size_t& out_bytes) {
    auto t = Clock::now();
    auto bytes = base::base64_decode(text);
    seconds[kBase64Decode] = seconds_since(t);
    if (!bytes.ok()) return false;

    t = Clock::now();
    auto source = image::decode_image(*bytes);
    seconds[kImageDecode] = seconds_since(t);
    if (!source.ok()) return false;

    t = Clock::now();
    std::vector<float> input = br::square_input_tensor(*source, br::kInputSide);
    seconds[kInputTensor] = seconds_since(t);

    t = Clock::now();
    auto output = local_ai::with_session<std::vector<float>>(
        local_ai::process_engine(), local_ai::background_cache(), app, kModelFile, false,
        local_ai::kOptimisationDefault,
        [&](local_ai::Session& session) { return br::run_background_session(session, std::move(input)); });
    seconds[kModelRun] = seconds_since(t);
    if (!output.ok()) {
        std::fprintf(stderr, "model run: %s\n", output.error().c_str());
        return false;
    }

    t = Clock::now();
    auto mask = br::mask_from_output(*output);
    if (!mask.ok()) return false;
    const image::Image8 fitted = br::fit_mask(std::move(*mask), image::image_width(*source), image::image_height(*source));
    const image::Image8 rgba = br::compose_with_mask(*source, fitted);
    seconds[kMask] = seconds_since(t);

    t = Clock::now();
    auto png = br::encode_result_png(rgba);
    seconds[kPngEncode] = seconds_since(t);
    if (!png.ok()) return false;

    t = Clock::now();
    const std::string answer = base::base64_encode(*png);
    seconds[kBase64Encode] = seconds_since(t);
    out_bytes = answer.size();
    return true;
}

// Runs the stages kRounds times and prints their medians; answers the ratio of everything but
// the model run to the model run, or a negative value on failure.
double report(NullApp& app, const char* title, const std::string& text) {
    std::vector<double> rounds[kStages];
    std::vector<double> ratios;
    std::size_t out_bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        double seconds[kStages] = {};
        if (!run_once(app, text, seconds, out_bytes)) return -1;
        double rest = 0;
        for (int s = 0; s < kStages; ++s) {
            rounds[s].push_back(seconds[s]);
            if (s != kModelRun) rest += seconds[s];
        }
        ratios.push_back(rest / seconds[kModelRun]);
    }
    std::printf("%s (%zu bytes of Base64 in, %zu out), median of %d rounds:\n", title, text.size(), out_bytes, kRounds);
    for (int s = 0; s < kStages; ++s) std::printf("  %-32s %8.3f s\n", kStageNames[s], median(rounds[s]));
    return median(ratios);
}

std::string jpeg_base64(const image::Image8& rgb) {
    VipsImage* in = vips_image_new_from_memory(rgb.samples.data(), rgb.samples.size(), static_cast<int>(rgb.width),
                                               static_cast<int>(rgb.height), 3, VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    std::size_t size = 0;
    const int rc = vips_jpegsave_buffer(in, &buffer, &size, "Q", 90, nullptr);
    g_object_unref(in);
    if (rc != 0) return {};
    std::string text = base::base64_encode(std::span(static_cast<const std::uint8_t*>(buffer), size));
    g_free(buffer);
    return text;
}

}  // namespace

int main() {
    if (vips_init("background-remove-bench") != 0) return 1;
    NullApp app;
    if (!prepare_stand_in(app, "background-remove", "make_compact_segmenter.py", kModelFile)) return 1;
    // Build the session once outside the timing, as the program keeps it for later jobs.
    auto warm = local_ai::with_session<bool>(local_ai::process_engine(), local_ai::background_cache(), app, kModelFile,
                                             false, local_ai::kOptimisationDefault,
                                             [](local_ai::Session&) { return Result<bool>(true); });
    if (!warm.ok()) {
        std::fprintf(stderr, "session: %s\n", warm.error().c_str());
        return 1;
    }

    const std::string png = base::base64_encode(*image::encode_png(test_image(1024, 1024)));
    // One untimed job first: the session's first run also sizes its memory arena, a cost the
    // program pays once and not per job.
    double untimed[kStages] = {};
    std::size_t untimed_bytes = 0;
    if (!run_once(app, png, untimed, untimed_bytes)) return 1;
    const double ratio = report(app, "background removal of a 1024x1024 PNG", png);
    if (ratio < 0) return 1;
    std::printf("  ratio (all but the model run / model run) %.3f  (target <= 0.25)\n", ratio);

    const std::string jpeg = jpeg_base64(test_image(4000, 3000));
    if (jpeg.empty()) return 1;
    const double large = report(app, "background removal of a 4000x3000 JPEG", jpeg);
    if (large < 0) return 1;
    std::printf("  ratio (all but the model run / model run) %.3f  (no target)\n", large);
    fs::remove_all(app.root);
    return 0;
}
