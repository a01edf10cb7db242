// Background removal: the stages around the model against libvips doing the same stages.
//
// A 1024 x 1024 PNG through every stage of the job, with a stand-in of a compact segmentation
// network generated with random weights: Base64 decode, image decode, the input tensor (resize
// to the model input and fill), the model run, alpha with mask resampling and composition, PNG
// encode, Base64 encode. The stand-in runs far faster than a real model, so the row measures
// the stages around the model (image decode, input tensor, mask, PNG encode) against libvips
// doing them in the same rounds, in turns: load from memory, resize to the model input, the
// mask resized to the source and joined as alpha, pngsave at the job's compression level
// (target <= 1.0). The Base64 stages, which libvips has no part in, are printed beside. Then
// the same stages for a 4000 x 3000 JPEG, where decoding, composition and encoding grow with
// the source.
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
#include "rows.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::bench;
namespace br = korvane::local_ai::background_remove;

namespace {

constexpr const char* kModelFile = "background-remover-fast.bin";
constexpr int kRounds = 7;
// The zlib level the job writes its PNG at (encode_result_png).
constexpr int kPngLevel = 1;

enum Stage { kBase64Decode, kImageDecode, kInputTensor, kModelRun, kMask, kPngEncode, kBase64Encode, kStages };
const char* const kStageNames[kStages] = {
    "Base64 decode", "image decode", "input tensor", "model run", "alpha + mask resample + compose",
    "PNG encode", "Base64 encode",
};

// One job's stages, in the order the body runs them.
bool run_once(NullApp& app, const std::string& text, double (&seconds)[kStages], std::size_t& out_bytes,
              image::Image8* model_mask = nullptr) {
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
    if (model_mask) *model_mask = *mask;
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

// The same stages by libvips: the source decoded into memory once, resized to the model's
// input (read out, as the tensor is filled from it), the model's mask resized to the source
// and joined to it as alpha, saved as PNG. Seconds, or -1 on failure.
double vips_stages(const std::vector<std::uint8_t>& file, const image::Image8& model_mask, std::size_t& png_bytes) {
    const auto t = Clock::now();
    VipsImage* loaded = vips_image_new_from_buffer(file.data(), file.size(), "", nullptr);
    if (!loaded) return -1;
    VipsImage* source = vips_image_copy_memory(loaded);
    g_object_unref(loaded);
    if (!source) return -1;
    const int w = vips_image_get_width(source), h = vips_image_get_height(source);
    bool ok = true;
    VipsImage* input = nullptr;
    ok = vips_resize(source, &input, static_cast<double>(br::kInputSide) / w, "vscale",
                     static_cast<double>(br::kInputSide) / h, "kernel", VIPS_KERNEL_LINEAR, nullptr) == 0;
    if (ok) {
        std::size_t size = 0;
        void* pixels = vips_image_write_to_memory(input, &size);
        ok = pixels != nullptr;
        g_free(pixels);
    }
    VipsImage* mask = vips_image_new_from_memory(model_mask.samples.data(), model_mask.samples.size(),
                                                 static_cast<int>(model_mask.width), static_cast<int>(model_mask.height),
                                                 1, VIPS_FORMAT_UCHAR);
    VipsImage* fitted = nullptr;
    VipsImage* rgba = nullptr;
    ok = ok && mask &&
         vips_resize(mask, &fitted, static_cast<double>(w) / model_mask.width, "vscale",
                     static_cast<double>(h) / model_mask.height, "kernel", VIPS_KERNEL_LINEAR, nullptr) == 0 &&
         vips_bandjoin2(source, fitted, &rgba, nullptr) == 0;
    void* png = nullptr;
    std::size_t size = 0;
    ok = ok && vips_pngsave_buffer(rgba, &png, &size, "compression", kPngLevel, nullptr) == 0;
    const double took = seconds_since(t);
    png_bytes = size;
    g_free(png);
    for (VipsImage* image : {source, input, mask, fitted, rgba})
        if (image) g_object_unref(image);
    return ok ? took : -1;
}

// Runs the job's stages and libvips' in turns, kRounds times; prints the stages' medians and
// the row of the stages around the model against libvips'. False on failure.
bool report(NullApp& app, const char* title, const std::string& text, double target) {
    std::vector<double> rounds[kStages];
    bench::Turns turns;
    std::size_t out_bytes = 0, vips_png = 0;
    auto file = base::base64_decode(text);
    if (!file.ok()) return false;
    image::Image8 model_mask;
    auto ours = [&] {
        double seconds[kStages] = {};
        if (!run_once(app, text, seconds, out_bytes, &model_mask)) return -1.0;
        for (int s = 0; s < kStages; ++s) rounds[s].push_back(seconds[s]);
        return seconds[kImageDecode] + seconds[kInputTensor] + seconds[kMask] + seconds[kPngEncode];
    };
    // libvips needs the model's mask: one job first, untimed.
    if (ours() < 0) return false;
    for (auto& r : rounds) r.clear();
    turns = bench::alternate(kRounds, ours, [&] { return vips_stages(*file, model_mask, vips_png); });
    if (turns.ours.empty()) {
        bench::print_failed_row(title, "a round failed");
        return false;
    }
    std::printf("%s (%zu bytes of Base64 in, %zu out; libvips' PNG %zu bytes), medians of %d rounds:\n", title,
                text.size(), out_bytes, vips_png, kRounds);
    for (int s = 0; s < kStages; ++s) std::printf("  %-32s %8.3f s\n", kStageNames[s], spread(rounds[s]).median);
    bench::print_row(title, turns, "ms", target, "libvips load, resize, alpha join, pngsave", 1000.0);
    return true;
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
    if (!report(app, "background removal 1024x1024 PNG: stages around the model vs libvips", png, 1.0)) return 1;

    const std::string jpeg = jpeg_base64(test_image(4000, 3000));
    if (jpeg.empty()) return 1;
    if (!report(app, "background removal 4000x3000 JPEG: stages around the model vs libvips", jpeg, 0)) return 1;
    fs::remove_all(app.root);
    return 0;
}
