// The depth map's native side: `estimate_depth` takes an image, a model tier and, for the fast
// tier, the side of the model's square input, and answers a 16-bit grey PNG of the source's
// size in which brighter is nearer the camera.
//
// The model sees side × side (1008 for "quality", `inputSize` or 518 for "fast"), built as for
// background removal. Its output is scaled by its own minimum and maximum onto 0..65535, then
// stretched back to the source's size with the Catmull-Rom filter. The two models' outputs run
// in opposite directions, so the tiers run the scale oppositely and both maps come out brighter
// toward the camera.
//
// A fast side of 0 or above 2048 is refused with "invalid_input" before anything is decoded:
// 0 would run the model on an empty tensor, and a huge side asks for 12 × side² bytes.
//
// Errors as for background removal, with the task "depth estimation" and the output
// "predicted_depth" or "depth" (more than side² values fails). The job filters them into codes.
//
// Thread-safe: the body runs on the inference worker; the pure functions may run anywhere.
// Log lines use app_lib::depth_estimate and, for the session steps, app_lib::inference.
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

namespace korvane::local_ai::depth_estimate {

inline constexpr std::uint32_t kDefaultFastSide = 518;
inline constexpr std::uint32_t kQualitySide = 1008;
inline constexpr std::uint32_t kMaxFastSide = 2048;

struct DepthModel {
    std::string_view file;
    const char* input;
    std::string_view output;
};

// The file and tensor names of a tier.
DepthModel depth_model(ModelTier tier);

// The model's input side: 1008 for "quality" whatever `input_size` holds; for "fast"
// `input_size` or 518, and "invalid_input" for 0 or a side above 2048.
Result<std::uint32_t> depth_input_side(ModelTier tier, std::optional<std::uint32_t> input_size);

// The side × side depth image of the output values: min and max over the values that are not
// NaN, range = max − min raised to 2^−23, and each value round(t ÷ range × 65535) with
// t = v − min ("fast") or max − v ("quality"); a NaN gives 0. Fewer values than side² leave the
// bottom rows at 0; more fail.
Result<image::Image16> depth_from_output(std::span<const float> values, std::uint32_t side, ModelTier tier);

// Runs the model once on the input values (freed as soon as the run returns) and answers every
// value of the named output in memory order.
Result<std::vector<float>> run_depth_session(Session& session, std::vector<float>&& input, std::uint32_t side,
                                             const char* input_name, std::string_view output_name);

// The whole task with the GPU choice resolved; errors are unfiltered texts.
Result<std::string> estimate_depth_body(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                        std::optional<std::uint32_t> input_size, bool use_gpu,
                                        const Engine& engine = process_engine());

// What the worker runs for one `estimate_depth`: resolves `useGpu`, runs the body and filters
// the error into a code.
Result<std::string> estimate_depth_job(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                       std::optional<std::uint32_t> input_size, std::optional<bool> use_gpu,
                                       const Engine& engine = process_engine());

// The command: sends one job to the inference worker. `done` receives the answer on the
// worker thread, or at once with "internal_error" when the worker is gone.
void estimate_depth(std::shared_ptr<AppHandle> app, std::string image_base64, ModelTier tier,
                    std::optional<std::uint32_t> input_size, std::optional<bool> use_gpu,
                    std::function<void(Result<std::string>)> done);

}  // namespace korvane::local_ai::depth_estimate
