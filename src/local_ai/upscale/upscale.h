// The upscale tool's native side: `upscale_image` runs up to three tiled model passes over
// one image on the inference worker (restore, sharpen, then the main upscaler), and
// `estimate_upscale_output_size` and `resize_image_lanczos` answer synchronously.
//
// Before the passes a source that would not fit the memory budget is shrunk: at most
// ⌊0.4 × available⌋ / 24 pixels without a main model and / 384 with one, the available
// physical memory read fresh from MemAvailable in /proc/meminfo on every call.
//
// Errors: `upscale_image` answers an error code through sanitize_error_code with the fallback
// "processing_failed" ("invalid_input" when no pass is asked for, "model_missing",
// "runtime_load_timeout", ...; every other text is logged and becomes the fallback).
// `resize_image_lanczos` answers "processing_failed" for any failure of its own; the estimate
// cannot fail.
//
// Thread-safe: the bodies may run on any thread; the job runs on the inference worker, one at
// a time. Log lines use app_lib::upscale and, for the session steps, app_lib::inference.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "image/image_core.h"
#include "local_ai/model_types.h"
#include "base/result.h"
#include "local_ai/upscale/tiles.h"

namespace korvane::local_ai::upscale {

struct UpscaleResult {
    std::string image_base64;  // PNG, 8-bit RGB
    bool was_downscaled = false;
    std::uint32_t requested_width = 0;
    std::uint32_t requested_height = 0;
    std::uint32_t processed_width = 0;
    std::uint32_t processed_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
};

// Keys imageBase64, wasDownscaled, requestedWidth, requestedHeight, processedWidth,
// processedHeight, outputWidth, outputHeight, in that order.
Json to_json(const UpscaleResult& result);

struct UpscaleSizeEstimate {
    std::uint32_t processed_width = 0;
    std::uint32_t processed_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    bool will_be_capped = false;
};

// Keys processedWidth, processedHeight, outputWidth, outputHeight, willBeCapped.
Json to_json(const UpscaleSizeEstimate& estimate);

// The model file of each main model choice.
std::string_view upscale_model_file(UpscaleModel model);
inline constexpr std::string_view kRestoreModelFile = "upscaler-restore.bin";
inline constexpr std::string_view kSharpenModelFile = "upscaler-sharpen.bin";

struct ProcessedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The memory rule for a given available memory in bytes.
ProcessedSize fit_to_budget(std::uint32_t width, std::uint32_t height, bool main_model, std::uint64_t available);
// The same with the available memory of this moment.
ProcessedSize fit_to_memory_budget(std::uint32_t width, std::uint32_t height, bool main_model);

// MemAvailable of a meminfo text in bytes; nullopt when the line is missing or malformed.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);
// The available physical memory now: MemAvailable of /proc/meminfo, else the free memory the
// kernel reports through sysinfo.
std::uint64_t available_memory_bytes();
// Replaces where available_memory_bytes() reads from (tests); an empty function restores
// /proc/meminfo.
void set_available_memory_source(std::function<std::uint64_t()> source);

UpscaleSizeEstimate estimate_upscale_output_size(std::uint32_t width, std::uint32_t height,
                                                      std::optional<UpscaleModel> model);

// The resized image as Base64 PNG text, or "processing_failed".
Result<std::string> resize_image_lanczos(std::string_view image_base64, std::uint32_t max_long_edge);

// Base64 text to the 8-bit RGB working image (alpha dropped); the decoder's or codec's text.
Result<image::Image8> decode_working_image(std::string_view image_base64);
// The result image as Base64 PNG text (8-bit RGB); the codec's text.
Result<std::string> encode_result_image(const image::Image8& image);

// A pass's name ("restore", "sharpen", "main") and timing line around tiled_upscale_pass.
Result<image::Image8> run_upscale_pass(std::string_view name, TileModel& model, const image::Image8& working, bool half_precision,
                                UpscaleProgressCounter& progress);

// The whole job with the GPU choice already resolved; errors are unfiltered texts.
Result<UpscaleResult> upscale_image_body(AppHandle& app, std::string_view image_base64,
                                         std::optional<UpscaleModel> model, bool use_restore, bool use_sharpen,
                                         bool use_gpu);

// What the worker runs for one `upscale_image`: resolves `useGpu`, runs the body and filters
// the error into a code.
Result<UpscaleResult> upscale_image_job(AppHandle& app, std::string_view image_base64,
                                        std::optional<UpscaleModel> model, bool use_restore, bool use_sharpen,
                                        std::optional<bool> use_gpu);

// The command: sends the job to the inference worker. `done` receives the answer on the
// worker thread, or at once with "internal_error" when the worker is gone.
void upscale_image(std::shared_ptr<AppHandle> app, std::string image_base64, std::optional<UpscaleModel> model,
                   bool use_restore, bool use_sharpen, std::optional<bool> use_gpu,
                   std::function<void(Result<UpscaleResult>)> done);

}  // namespace korvane::local_ai::upscale
