/*
 * Carries an upscale request from base64 text to base64 PNG: the image is decoded to RGB, shrunk
 * if the memory budget demands it, run through the chosen restore, sharpen and main passes in that
 * order, and encoded. Each pass replaces the working image the next one reads, and the passes
 * share one progress counter whose total is set before the first of them. The size estimate goes
 * through the same budget function as the job, so the two agree while the memory reading leads to
 * the same size. That reading comes from a replaceable source guarded by a mutex.
 */
#include "local_ai/upscale/upscale.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/sysinfo.h>

#include "base/error_codes.h"
#include "local_ai/gpu.h"
#include "local_ai/image_io.h"
#include "base/log.h"
#include "image/png_encode.h"
#include "image/resample.h"
#include "local_ai/upscale/session.h"
#include "local_ai/worker.h"

namespace korvane::local_ai::upscale {
namespace {

constexpr const char* kTarget = "app_lib::upscale";

// Result PNGs are written at zlib level 1, in bands of rows on several threads: the output is
// large (16 times the processed pixels for a main model), and level 1 on one thread still
// took about as long as the whole tiling pass around the model runs.
constexpr int kResultPngLevel = 1;

// Guards g_memory_source, and is held only while the function is copied or replaced, not while it
// runs.
std::mutex g_memory_lock;
// Empty means the system's own figure is used.
std::function<std::uint64_t()> g_memory_source;

// Falls back to sysinfo when /proc/meminfo can't be opened or has no usable MemAvailable line. If
// both fail the answer is 0, which fit_to_budget takes as no budget at all, shrinking sides over
// 64 to 64.
std::uint64_t system_available_memory() {
    std::ifstream in("/proc/meminfo");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto bytes = parse_mem_available(text.str())) return *bytes;
    }
    struct sysinfo info {};
    // freeram counts units of mem_unit bytes, so it is widened before the product.
    if (sysinfo(&info) == 0) return std::uint64_t{info.freeram} * info.mem_unit;
    return 0;
}

long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Json to_json(const UpscaleResult& r) {
    Json j = Json::object();
    j["imageBase64"] = r.image_base64;
    j["wasDownscaled"] = r.was_downscaled;
    j["requestedWidth"] = r.requested_width;
    j["requestedHeight"] = r.requested_height;
    j["processedWidth"] = r.processed_width;
    j["processedHeight"] = r.processed_height;
    j["outputWidth"] = r.output_width;
    j["outputHeight"] = r.output_height;
    return j;
}

Json to_json(const UpscaleSizeEstimate& e) {
    Json j = Json::object();
    j["processedWidth"] = e.processed_width;
    j["processedHeight"] = e.processed_height;
    j["outputWidth"] = e.output_width;
    j["outputHeight"] = e.output_height;
    j["willBeCapped"] = e.will_be_capped;
    return j;
}

// The tile passes step through pixels three bytes at a time, so whatever was decoded is brought to
// RGB here.
Result<image::Image8> decode_working_image(std::string_view image_base64) {
    auto decoded = local_ai::decode_image_base64(image_base64);
    if (!decoded.ok()) return err(decoded.take_error());
    return image::to_rgb8(*decoded);
}

Result<std::string> encode_result_image(const image::Image8& image) {
    image::PngOptions options;
    options.compression_level = kResultPngLevel;
    options.parallel = true;
    return local_ai::png_base64(image, options);
}

std::string_view upscale_model_file(UpscaleModel model) {
    switch (model) {
        case UpscaleModel::Standard: return "upscaler-standard.bin";
        case UpscaleModel::StandardAlt: return "upscaler-standard-alt.bin";
        case UpscaleModel::Cleanup: return "upscaler-cleanup.bin";
        case UpscaleModel::CleanupAlt: return "upscaler-cleanup-alt.bin";
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new model lacks a file.
    return "";
}

// Fits the pixel count to 40% of `available`, at 24 bytes a pixel, with a main model cutting the
// budget by another 16. With 960,000,000 bytes and a main model, 384,000,000 are usable and the
// budget is 1,000,000 pixels; a 2000 × 2000 image gets s = 0.5 and becomes 1000 × 1000. An image
// with an empty side has 0 pixels and returns early, before the division.
ProcessedSize fit_to_budget(std::uint32_t width, std::uint32_t height, bool main_model, std::uint64_t available) {
    const auto usable = image::saturate_trunc<std::uint64_t>(static_cast<double>(available) * 0.4);
    std::uint64_t budget = usable / 24;
    if (main_model) budget /= 16;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels <= budget) return {width, height};
    const double s = std::sqrt(static_cast<double>(budget) / static_cast<double>(pixels));
    const auto side = [s](std::uint32_t n) {
        // The floor of 64 keeps a thin image from vanishing, and the outer min keeps that floor
        // from enlarging a side: at s = 0.5, 100 becomes 64 but 40 stays 40. A floored side can
        // leave the result above the budget.
        return std::min(n, std::max<std::uint32_t>(64, image::saturate_trunc<std::uint32_t>(static_cast<double>(n) * s)));
    };
    return {side(width), side(height)};
}

ProcessedSize fit_to_memory_budget(std::uint32_t width, std::uint32_t height, bool main_model) {
    return fit_to_budget(width, height, main_model, available_memory_bytes());
}

// Finds the MemAvailable line and returns bytes: "MemAvailable: 1000 kB" gives 1,024,000. A
// missing line, no digits, an unknown unit or an overflow gives nullopt.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    std::size_t at = 0;
    while (at < meminfo.size()) {
        std::size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(kKey)) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
            // Checked before multiplying, so that value * 10 plus a digit up to 9 cannot wrap.
            if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(line[digits] - '0');
        }
        if (digits == 0) return std::nullopt;
        std::string_view unit = line.substr(digits);
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        if (unit == "kB") return value > UINT64_MAX / 1024 ? std::nullopt : std::optional(value * 1024);
        if (unit.empty()) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::uint64_t available_memory_bytes() {
    std::function<std::uint64_t()> source;
    {
        std::lock_guard guard(g_memory_lock);
        source = g_memory_source;
    }
    // Called on the copy after the lock is released, so a source may itself call
    // set_available_memory_source without deadlock.
    return source ? source() : system_available_memory();
}

void set_available_memory_source(std::function<std::uint64_t()> source) {
    std::lock_guard guard(g_memory_lock);
    g_memory_source = std::move(source);
}

// The factor of 4 is assumed for every main model, not read from it: 1000 × 800 within budget is
// reported as 4000 × 3200. Restore and sharpen alone count as 1.
UpscaleSizeEstimate estimate_upscale_output_size(std::uint32_t width, std::uint32_t height,
                                                      std::optional<UpscaleModel> model) {
    const ProcessedSize processed = fit_to_memory_budget(width, height, model.has_value());
    const std::uint32_t factor = model ? 4 : 1;
    return {processed.width, processed.height, factor * processed.width, factor * processed.height,
            processed.width != width || processed.height != height};
}

// Only shrinks: 4000 × 1000 with a limit of 1000 becomes 1000 × 250, while an image within the
// limit keeps its size but is still re-encoded as PNG. Each side stays at least 1.
Result<std::string> resize_image_lanczos(std::string_view image_base64, std::uint32_t max_long_edge) {
    auto resized = [&]() -> Result<std::string> {
        auto working = decode_working_image(image_base64);
        if (!working.ok()) return err(working.take_error());
        image::Image8 image = std::move(*working);
        const std::uint32_t long_edge = std::max(image.width, image.height);
        if (long_edge > max_long_edge) {
            const double s = static_cast<double>(max_long_edge) / static_cast<double>(long_edge);
            const auto side = [s](std::uint32_t n) {
                return std::max<std::uint32_t>(1, image::saturate_round<std::uint32_t>(static_cast<double>(n) * s));
            };
            image = image::resample_separable(image, side(image.width), side(image.height), image::ResampleKernel::Lanczos3);
        }
        return encode_result_image(image);
    }();
    // Failures inside the lambda all leave through here, so none skips sanitize_error_code.
    if (!resized.ok()) return err(base::sanitize_error_code(resized.take_error(), "processing_failed"));
    return resized;
}

// The clock starts once the session is in hand, so work done before that is not in the logged
// time. A failed pass logs nothing here.
Result<image::Image8> run_upscale_pass(std::string_view name, TileModel& model, const image::Image8& working, bool half_precision,
                                UpscaleProgressCounter& progress) {
    const auto start = std::chrono::steady_clock::now();
    auto out = tiled_upscale_pass(model, working, half_precision, progress);
    if (out.ok()) KLOG_INFO(kTarget, "upscale: {} pass took {}ms", name, elapsed_ms(start));
    return out;
}

Result<UpscaleResult> upscale_image_body(AppHandle& app, std::string_view image_base64,
                                         std::optional<UpscaleModel> model, bool use_restore, bool use_sharpen,
                                         bool use_gpu) {
    // Refuses a request with nothing to run before paying for the decode.
    if (!model && !use_restore && !use_sharpen) return err("invalid_input");
    auto decoded = decode_working_image(image_base64);
    if (!decoded.ok()) return err(decoded.take_error());
    image::Image8 working = std::move(*decoded);

    UpscaleResult result;
    result.requested_width = working.width;
    result.requested_height = working.height;
    const ProcessedSize processed = fit_to_memory_budget(working.width, working.height, model.has_value());
    if (processed.width < working.width || processed.height < working.height) {
        working = image::resample_separable(working, processed.width, processed.height, image::ResampleKernel::Lanczos3);
        result.was_downscaled = true;
    }
    result.processed_width = working.width;
    result.processed_height = working.height;

    // Must mirror the padding and tile layout of the passes. A 1000 × 600 image has columns at 0,
    // 224, 448, 672, 744 and rows at 0, 224, 344, so 15 tiles a pass and 30 for restore plus main.
    // The total takes the processed size for each pass.
    const auto columns = static_cast<std::uint32_t>(tile_origins(std::max(working.width, kTileSide)).size());
    const auto rows = static_cast<std::uint32_t>(tile_origins(std::max(working.height, kTileSide)).size());
    const std::uint32_t passes = std::max(1u, (model ? 1u : 0u) + (use_restore ? 1u : 0u) + (use_sharpen ? 1u : 0u));
    UpscaleProgressCounter progress{&app, 0, columns * rows * passes};

    // `working` is lent to the pass by reference and replaced only after the session call has
    // returned; on failure it is left as it was and the job ends.
    const auto generic_pass = [&](std::string_view file, std::string_view name, bool half) -> Status {
        auto out = local_ai::upscale::with_upscale_session(app, file, use_gpu, [&](TileModel& session) {
            return run_upscale_pass(name, session, working, half, progress);
        });
        if (!out.ok()) return err(out.take_error());
        working = std::move(*out);
        return {};
    };
    // Restore and sharpen come before the main model, so they work on the processed size and not
    // on its enlarged output, which would take many more tiles.
    if (use_restore) KORVANE_TRY(generic_pass(kRestoreModelFile, "restore", false));
    if (use_sharpen) KORVANE_TRY(generic_pass(kSharpenModelFile, "sharpen", false));
    // This model's tensors have names of their own and its scale is fixed, so it bypasses
    // generic_pass; its pass also logs its own time.
    if (model == UpscaleModel::StandardAlt) {
        auto out = local_ai::upscale::with_upscale_session(app, upscale_model_file(*model), use_gpu, [&](TileModel& session) {
            return fixed_4x_tiled_pass(working, progress, session);
        });
        if (!out.ok()) return err(out.take_error());
        working = std::move(*out);
    } else if (model) {
        // Of the models run here, only CleanupAlt is fed float16 tensors.
        KORVANE_TRY(generic_pass(upscale_model_file(*model), "main", model == UpscaleModel::CleanupAlt));
    }

    // Taken from the final image, so they reflect the scale the generic pass learned from the
    // model's output.
    result.output_width = working.width;
    result.output_height = working.height;
    auto text = encode_result_image(working);
    if (!text.ok()) return err(text.take_error());
    result.image_base64 = std::move(*text);
    return result;
}

Result<UpscaleResult> upscale_image_job(AppHandle& app, std::string_view image_base64,
                                        std::optional<UpscaleModel> model, bool use_restore, bool use_sharpen,
                                        std::optional<bool> use_gpu) {
    return local_ai::filtered_job_answer(
        upscale_image_body(app, image_base64, model, use_restore, use_sharpen, local_ai::resolve_use_gpu(use_gpu)));
}

// Takes the app handle and the image text by value and moves them into the job, which may run
// after the caller has returned; the string_view and reference used further down point into that
// closure.
void upscale_image(std::shared_ptr<AppHandle> app, std::string image_base64, std::optional<UpscaleModel> model,
                   bool use_restore, bool use_sharpen, std::optional<bool> use_gpu,
                   std::function<void(Result<UpscaleResult>)> done) {
    local_ai::dispatch_to_worker_then<UpscaleResult>(
        [app = std::move(app), image = std::move(image_base64), model, use_restore, use_sharpen, use_gpu] {
            return upscale_image_job(*app, image, model, use_restore, use_sharpen, use_gpu);
        },
        std::move(done));
}

}  // namespace korvane::local_ai::upscale
