/*
 * Turns a Base64 image into a Base64 depth map by decoding it, building a square tensor, running
 * the model, scaling the output to 16 bits and resizing it. estimate_depth queues the work,
 * estimate_depth_job settles the GPU choice and filters errors, and estimate_depth_body runs the
 * steps in order, stopping at the first failure. One side value sizes the tensor, the model's
 * shape and the raw map, so these must stay in agreement. The decoded source is kept to the end
 * because its width and height set the size of the answer.
 */
#include "local_ai/depth_estimate/depth_estimate.h"

#include <chrono>
#include <cmath>

#include "base/log.h"
#include "image/resample.h"
#include "local_ai/background_remove/background_remove.h"
#include "local_ai/gpu.h"
#include "local_ai/image_io.h"
#include "local_ai/worker.h"

namespace korvane::local_ai::depth_estimate {
namespace {

constexpr const char* kTarget = "app_lib::depth_estimate";
constexpr float kLargestFloat = 3.4028235e38f;
constexpr float kRangeFloor = 1.1920929e-7f;  // 2^-23

// Uses the steady clock, so a change of the system time cannot distort the figure; part
// milliseconds are cut off.
long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The returned views point at string literals, so a DepthModel may outlive the call.
DepthModel depth_model(ModelTier tier) {
    if (tier == ModelTier::Fast) return {"depth-estimator-fast.bin", "pixel_values", "predicted_depth"};
    return {"depth-estimator-quality.bin", "image", "depth"};
}

Result<std::uint32_t> depth_input_side(ModelTier tier, std::optional<std::uint32_t> input_size) {
    if (tier == ModelTier::Quality) return kQualitySide;
    // Only an absent size takes the default; an explicit 0 stays 0 and is refused below.
    const std::uint32_t side = input_size.value_or(kDefaultFastSide);
    if (side == 0 || side > kMaxFastSide) {
        KLOG_WARN(kTarget, "depth estimation: input size {} is outside 1..{}, refused", side, kMaxFastSide);
        return err("invalid_input");
    }
    return side;
}

Result<image::Image16> depth_from_output(std::span<const float> values, std::uint32_t side, ModelTier tier) {
    const std::size_t pixels = std::size_t{side} * side;
    // The loop below writes one sample per value into a map of exactly side × side samples, so a
    // longer output would run past its end.
    if (values.size() > pixels)
        return err(fmt::format("depth estimation: the model gave {} values, more than the {} of a {}x{} map",
                               values.size(), pixels, side, side));
    float lo = kLargestFloat;
    float hi = -kLargestFloat;
    for (const float v : values) {
        if (std::isnan(v)) continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    float range = hi - lo;
    // Covers a flat output, where 0 ÷ 0 would give NaN, and an output without a single number,
    // where lo and hi keep their starting values and hi - lo is negative.
    if (range < kRangeFloor) range = kRangeFloor;
    const bool fast = tier == ModelTier::Fast;
    image::Image16 depth(side, side, 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // With values from 2 to 6 the range is 4. A value of 3 gives 1 ÷ 4 × 65535 = 16384 for the
        // fast tier and 3 ÷ 4 × 65535 = 49151 for the quality tier.
        const float t = fast ? values[i] - lo : hi - values[i];
        depth.samples[i] = image::saturate_round<std::uint16_t>(t / range * 65535.0f);
    }
    return depth;
}

Result<std::vector<float>> run_depth_session(Session& session, std::vector<float>&& input, std::uint32_t side,
                                             const char* input_name, std::string_view output_name) {
    // Batch, channels, rows, columns: `input` must hold 3 × side² floats, which is 804972 at side
    // 518.
    const std::int64_t shape[] = {1, 3, side, side};
    // Just one output is requested, so front() below is the named one.
    const std::string outputs[] = {std::string(output_name)};
    const auto start = std::chrono::steady_clock::now();
    auto values = run_taking_input(session, std::move(input), shape, input_name, outputs);
    if (!values.ok()) return err(values.take_error());
    KLOG_INFO(kTarget, "depth estimation: inference at {} took {}ms", side, elapsed_ms(start));
    return copy_floats(values->front());
}

Result<std::string> estimate_depth_body(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                        std::optional<std::uint32_t> input_size, bool use_gpu, const Engine& engine) {
    auto side = depth_input_side(tier, input_size);
    if (!side.ok()) return err(side.take_error());
    auto source = decode_image_base64(image_base64);
    if (!source.ok()) return err(source.take_error());
    std::vector<float> input = background_remove::square_input_tensor(*source, *side);

    const DepthModel model = depth_model(tier);
    // The callback moves `input` away, so it can do its work only once; a second call would find
    // the tensor gone.
    auto output = with_session<std::vector<float>>(
        engine, depth_cache(), app, model.file, use_gpu, kOptimisationBasic, [&](Session& session) {
            return run_depth_session(session, std::move(input), *side, model.input, model.output);
        });
    if (!output.ok()) return err(output.take_error());

    auto depth = depth_from_output(*output, *side, tier);
    if (!depth.ok()) return err(depth.take_error());
    // Swapping with an empty vector releases the storage, which clear() would keep. At side 1008
    // that is about 4 MB less held during the resize and the PNG encoding.
    std::vector<float>().swap(*output);
    return png_base64(image::resample_separable(*depth, image::image_width(*source), image::image_height(*source),
                                                image::ResampleKernel::CatmullRom));
}

Result<std::string> estimate_depth_job(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                       std::optional<std::uint32_t> input_size, std::optional<bool> use_gpu,
                                       const Engine& engine) {
    // The GPU choice is settled when the job runs, not when it was queued, so a GPU disabled by an
    // earlier job is no longer requested.
    return filtered_job_answer(
        estimate_depth_body(app, image_base64, tier, input_size, engine.gpu->resolve_use_gpu(use_gpu), engine));
}

void estimate_depth(std::shared_ptr<AppHandle> app, std::string image_base64, ModelTier tier,
                    std::optional<std::uint32_t> input_size, std::optional<bool> use_gpu,
                    std::function<void(Result<std::string>)> done) {
    // The closure owns the image text and a share of the app, because estimate_depth_job takes
    // only a view and a reference and may run after this function has returned.
    dispatch_to_worker_then<std::string>(
        [app = std::move(app), image = std::move(image_base64), tier, input_size, use_gpu] {
            return estimate_depth_job(*app, image, tier, input_size, use_gpu);
        },
        std::move(done));
}

}  // namespace korvane::local_ai::depth_estimate
