// The background remover's native side: `remove_background` takes an image and a model tier
// and answers the same image as an 8-bit RGBA PNG whose alpha is the foreground mask of a
// segmentation model. The colour is the source's own; only alpha is new.
//
// The model always sees 1024 × 1024: the source is stretched to that square with the
// triangle filter in its own sample format, then normalised per channel with the usual
// ImageNet means and deviations. Each output value v becomes the alpha
// round(min(1, 1 ÷ (1 + e^−v)) × 255), and the 1024 × 1024 mask is stretched back to the
// source's size with the triangle filter.
//
// Errors, in the order they can arise: the Base64 decoder's or the codec's text,
// "cpu_unsupported" (after decoding), the runtime wait's codes, the models folder's codes,
// "model_missing", "failed to load background removal model {file}: {error}", ONNX
// Runtime's texts, a model without the output "output_image" or with more values than the
// mask holds, libpng's text. The job passes them through the error-code filter, so the
// interface receives a known code ("processing_failed" for the rest).
//
// Thread-safe: the body runs on the inference worker, one job at a time; the pure functions
// may run anywhere. Log lines use app_lib::background_remove and, for the session steps,
// app_lib::inference.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "image/image_core.h"
#include "local_ai/inference.h"
#include "local_ai/model_types.h"

namespace korvane::local_ai::background_remove {

inline constexpr std::uint32_t kInputSide = 1024;
inline constexpr std::size_t kMaskValues = std::size_t{kInputSide} * kInputSide;

// "background-remover-fast.bin" or "background-remover-quality.bin".
std::string_view background_model_file(ModelTier tier);

// The model input of a square model, shared with the depth map: the image resized to
// side × side with the triangle filter in its own sample format (alpha included, the aspect
// ratio not kept), converted to 8-bit RGB, and stored as three planes R, G, B of
// ((c ÷ 255) + (−mean)) ÷ deviation in single precision.
std::vector<float> square_input_tensor(const image::DecodedImage& image, std::uint32_t side);

// The alpha of one output value; a NaN gives 0.
std::uint8_t alpha_of(float value);

// The 1024 × 1024 mask of the output values, row-major; an output with fewer values leaves
// the bottom rows at 0, one with more fails.
Result<image::Image8> mask_from_output(std::span<const float> values);

// The mask resized to width × height with the triangle kernel; a mask of that size already is
// handed back as it is, without a copy.
image::Image8 fit_mask(image::Image8&& mask, std::uint32_t width, std::uint32_t height);

// The source's colour (alpha dropped, grey repeated, 16 bits scaled to 8) with `mask`, of the
// source's size, as alpha.
image::Image8 compose_with_mask(const image::DecodedImage& source, const image::Image8& mask);

// The result as a PNG file: 8-bit RGBA at zlib level 1, in bands on several threads. The
// result is as large as the source, and encoding it at the default level 6 on one thread takes
// about half as long as the model run itself; this is several times faster for a file about a
// tenth larger.
Result<std::vector<std::uint8_t>> encode_result_png(const image::Image8& rgba);

// Runs the model once on the input values (freed as soon as the run returns) and answers
// every value of "output_image" in memory order.
Result<std::vector<float>> run_background_session(Session& session, std::vector<float>&& input);

// The whole task with the GPU choice resolved; errors are unfiltered texts.
Result<std::string> remove_background_body(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                           bool use_gpu, const Engine& engine = process_engine());

// What the worker runs for one `remove_background`: resolves `useGpu`, runs the body and
// filters the error into a code.
Result<std::string> remove_background_job(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                          std::optional<bool> use_gpu, const Engine& engine = process_engine());

// The command: sends one job to the inference worker. `done` receives the answer on the
// worker thread, or at once with "internal_error" when the worker is gone.
void remove_background(std::shared_ptr<AppHandle> app, std::string image_base64, ModelTier tier,
                       std::optional<bool> use_gpu, std::function<void(Result<std::string>)> done);

}  // namespace korvane::local_ai::background_remove
