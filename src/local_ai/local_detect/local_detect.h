// The object detector's native side: `detect_objects` runs an instance-segmentation model on
// one image and answers the objects it found, each with a label of the 80 COCO classes (or
// "object"), the model's confidence, a box in the source's pixels and a soft mask of the
// source's full size as an 8-bit grey PNG.
//
// The source is letterboxed into 640 × 640: scaled by s = min(640 ÷ W, 640 ÷ H) with the
// triangle filter in its own sample format (each side at least 1 pixel, so an extreme aspect
// ratio still reaches the model), centred on grey 114. Rows of "output0" scoring at least 0.35
// are candidates, strongest first, at most 40, with no merging of overlapping ones; boxes are
// mapped back to the source and clamped to it, and empty ones dropped. A mask is the sigmoid
// of the row's 32 coefficients applied to the 160 × 160 prototype planes of "output1", read
// bilinearly at each source pixel inside the box; every pixel outside the box is 0.
//
// The answer is written by write_detections_result, whose numbers are the shortest text of
// each single-precision value (and null for a non-finite one).
//
// Errors, in the order they can arise: the Base64 decoder's or the codec's text,
// "cpu_unsupported", the runtime wait's codes, the models folder's codes, "model_missing",
// "failed to load object detection model {file}: {error}", ONNX Runtime's texts, a model
// breaking the output contract (an output missing, "output0" with fewer than 3 dimensions,
// rows of fewer than 38 values or fewer values than its rows × cols, "output1" without a plane
// that a non-zero coefficient asks for), libpng's text. Any failure discards the whole
// answer. The job filters them into codes.
//
// Thread-safe: the body runs on the inference worker; the pure functions may run anywhere.
// Log lines use app_lib::local_detect and, for the session steps, app_lib::inference.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json_text.h"
#include "base/result.h"
#include "image/image_core.h"
#include "local_ai/inference.h"
#include "local_ai/model_types.h"

namespace korvane::local_ai::local_detect {

inline constexpr std::uint32_t kInputSide = 640;
inline constexpr std::uint32_t kGridSide = 160;
inline constexpr std::size_t kPlaneValues = std::size_t{kGridSide} * kGridSide;
inline constexpr std::size_t kCoefficients = 32;
inline constexpr std::size_t kMinColumns = 6 + kCoefficients;
inline constexpr std::size_t kMaxDetections = 40;
inline constexpr float kScoreThreshold = 0.35f;

// Box corners x1, y1, x2, y2.
using Box = std::array<float, 4>;

struct Detection {
    std::string label;
    float confidence = 0;
    Box bbox{};
    std::string mask_png_base64;
};

// "object-detect-fast.bin" or "object-detect-quality.bin".
std::string_view detection_model_file(ModelTier tier);

struct Letterbox {
    float scale = 1;
    std::uint32_t width = 0;   // the resized source, 1 to 640
    std::uint32_t height = 0;
    std::uint32_t pad_x = 0;   // where it sits on the canvas
    std::uint32_t pad_y = 0;
};

Letterbox letterbox_for(std::uint32_t width, std::uint32_t height);

// The model input: the letterboxed canvas as 3 planes of 640 × 640 values sample ÷ 255.
std::vector<float> letterbox_input(const image::DecodedImage& source, const Letterbox& letterbox);

struct DetectionOutputs {
    std::vector<float> candidates;  // "output0", rows × cols values
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<float> prototypes;  // "output1"
};

// Runs the model once on the input values (freed as soon as the run returns) and checks the
// shape of "output0" before anything indexes it.
Result<DetectionOutputs> run_detection_session(Session& session, std::vector<float>&& input);

struct Candidate {
    std::uint64_t row = 0;
    float score = 0;
};

// The rows in [first, end) whose score (column 4) is at least 0.35; a NaN score never is.
std::vector<Candidate> collect_detection_candidates(std::span<const float> values, std::uint64_t cols,
                                                    std::uint64_t first, std::uint64_t end);

// Strongest first by the IEEE total order, then the first 40 (logged when more passed).
void rank_candidates(std::vector<Candidate>& candidates);

// The label of a class value: rounded half away from zero, a negative value or NaN counting
// as 0; 80 and above "object".
std::string_view class_label(float value);

// A row's box in source pixels: (v − pad) ÷ s, clamped to at least 0 (NaN too), then to at
// most the source's width or height.
Box box_in_source(std::span<const float> row, const Letterbox& letterbox, std::uint32_t width,
                  std::uint32_t height);

inline bool box_is_empty(const Box& box) { return box[2] <= box[0] || box[3] <= box[1]; }

// The 160 × 160 grid of a row's mask: the sum of coefficient k × prototype plane k over the
// non-zero coefficients, then the sigmoid. Fails when a plane that is needed is missing.
Result<std::vector<float>> mask_grid(std::span<const float> coefficients, std::span<const float> prototypes);

// One axis of the bilinear read of a source coordinate: grid position
// g = min((coordinate × s + pad) × 0.25, 159) with no half-pixel offset, its cell, the next
// cell (at most 159, so the last cell is its own neighbour) and the weight of the next.
struct GridTap {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    float weight = 0;
};
GridTap grid_tap(std::uint32_t coordinate, float scale, float pad);

// The width × height mask of a box: inside the box's pixel rectangle the grid read bilinearly
// at ((coordinate × s + pad) × 0.25, at most 159), as round(clamp(v, 0, 1) × 255); 0 elsewhere.
image::Image8 render_mask(std::span<const float> grid, const Box& box, const Letterbox& letterbox,
                          std::uint32_t width, std::uint32_t height);

// The whole task with the GPU choice resolved; errors are unfiltered texts.
Result<std::vector<Detection>> detect_objects_body(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                                   bool use_gpu, const Engine& engine = process_engine());

// What the worker runs for one `detect_objects`: resolves `useGpu`, runs the body and filters
// the error into a code.
Result<std::vector<Detection>> detect_objects_job(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                                  std::optional<bool> use_gpu, const Engine& engine = process_engine());

// The command: sends one job to the inference worker. `done` receives the answer on the
// worker thread, or at once with "internal_error" when the worker is gone.
void detect_objects(std::shared_ptr<AppHandle> app, std::string image_base64, ModelTier tier,
                    std::optional<bool> use_gpu, std::function<void(Result<std::vector<Detection>>)> done);

// The answer as compact JSON: an array of {label, confidence, bbox, maskPngBase64} in that key
// order, or "[]".
base::JsonText write_detections_result(const std::vector<Detection>& detections);

}  // namespace korvane::local_ai::local_detect
