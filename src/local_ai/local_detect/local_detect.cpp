/*
 * Finds objects in an image with a local segmentation model and answers a label, score, box and
 * PNG mask for each. The image is decoded and letterboxed into the model's square input, the
 * session runs under the detection cache's lock, and the rows over the threshold are ranked and
 * turned into boxes and masks. One Letterbox ties the stages together: the scale and padding used
 * to place the image are used again to map boxes and mask pixels back to the source.
 * detect_objects() puts the job on a worker, and write_detections_result() turns the answer into
 * JSON.
 */
#include "local_ai/local_detect/local_detect.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/base64.h"
#include "base/log.h"
#include "image/png_encode.h"
#include "image/resample.h"
#include "local_ai/gpu.h"
#include "local_ai/image_io.h"
#include "local_ai/worker.h"

namespace korvane::local_ai::local_detect {
namespace {

constexpr const char* kTarget = "app_lib::local_detect";
constexpr const char* kInputName = "images";
// Values in one colour plane of the input. Widened to size_t before multiplying, so the product is
// not computed in a narrower type.
constexpr std::size_t kPlane = std::size_t{kInputSide} * kInputSide;
// The padding colour, on the same 0 to 1 scale as the pixels around it.
constexpr float kCanvasGrey = 114.0f / 255.0f;
constexpr float kLastCell = static_cast<float>(kGridSide - 1);

// The position of a label is the class number the model gives, counted from 0, so entries must not
// be sorted or moved.
constexpr std::array<std::string_view, 80> kLabels = {
    "person",        "bicycle",      "car",           "motorcycle",    "airplane",     "bus",
    "train",         "truck",        "boat",          "traffic light", "fire hydrant", "stop sign",
    "parking meter", "bench",        "bird",          "cat",           "dog",          "horse",
    "sheep",         "cow",          "elephant",      "bear",          "zebra",        "giraffe",
    "backpack",      "umbrella",     "handbag",       "tie",           "suitcase",     "frisbee",
    "skis",          "snowboard",    "sports ball",   "kite",          "baseball bat", "baseball glove",
    "skateboard",    "surfboard",    "tennis racket", "bottle",        "wine glass",   "cup",
    "fork",          "knife",        "spoon",         "bowl",          "banana",       "apple",
    "sandwich",      "orange",       "broccoli",      "carrot",        "hot dog",      "pizza",
    "donut",         "cake",         "chair",         "couch",         "potted plant", "bed",
    "dining table",  "toilet",       "tv",            "laptop",        "mouse",        "remote",
    "keyboard",      "cell phone",   "microwave",     "oven",          "toaster",      "sink",
    "refrigerator",  "book",         "clock",         "vase",          "scissors",     "teddy bear",
    "hair drier",    "toothbrush",
};

long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Orders floats as the IEEE 754 total order does: −NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN.
std::int32_t total_order_key(float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // A negative float has its lower 31 bits flipped, because a larger magnitude must give a
    // smaller key; a positive one is left as it is. So −0 becomes −1 and +0 stays 0, and −2 sorts
    // below −1.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// At least 0 (a NaN too), then at most `limit`.
float clamp_to_source(float value, float limit) {
    // Written as a negated test because comparisons with NaN are false: `value < 0` would let a
    // NaN through.
    if (!(value >= 0.0f)) value = 0.0f;
    return value > limit ? limit : value;
}

// JSON has no form for infinity or NaN, so these become null. Other values get the shortest text
// that reads back as the same float, independent of the locale.
void append_number(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += fmt::format("\\u{:04x}", u);
        } else {
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact.
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::string_view detection_model_file(ModelTier tier) {
    return tier == ModelTier::Fast ? "object-detect-fast.bin" : "object-detect-quality.bin";
}

// Uses the smaller of the two ratios so that the whole image fits with its proportions kept. A
// source twice as wide as it is tall fills the width, takes half the height, and gets a quarter of
// the side as padding above. Small sources are enlarged the same way.
Letterbox letterbox_for(std::uint32_t width, std::uint32_t height) {
    const float side = static_cast<float>(kInputSide);
    Letterbox lb;
    lb.scale = std::min(side / static_cast<float>(width), side / static_cast<float>(height));
    // Each side keeps at least one pixel: a 5000 × 2 source would otherwise round to a height
    // of 0 and vanish from the model input.
    const auto resized = [&](std::uint32_t n) {
        return std::clamp(image::saturate_round<std::uint32_t>(static_cast<float>(n) * lb.scale), 1u, kInputSide);
    };
    lb.width = resized(width);
    lb.height = resized(height);
    // Integer halves: when the space left over is odd, the extra pixel falls on the right or at
    // the bottom.
    lb.pad_x = (kInputSide - lb.width) / 2;
    lb.pad_y = (kInputSide - lb.height) / 2;
    return lb;
}

// Writes the picture as three consecutive planes, not interleaved pixels, since the model takes
// its input as {1, 3, side, side}. `lb` must come from letterbox_for() for this source; its size
// and padding keep the writes inside each plane.
std::vector<float> letterbox_input(const image::DecodedImage& source, const Letterbox& lb) {
    const image::Image8 rgb =
        image::to_rgb8(image::resample_separable(source, lb.width, lb.height, image::ResampleKernel::Triangle));
    // A byte has 256 possible values, so the divisions are done once here and looked up for each
    // pixel.
    std::array<float, 256> scaled{};
    for (int v = 0; v < 256; ++v) scaled[static_cast<std::size_t>(v)] = static_cast<float>(v) / 255.0f;
    // The whole canvas starts grey; the loops overwrite just the picture's rectangle and leave the
    // border as padding.
    std::vector<float> values(3 * kPlane, kCanvasGrey);
    for (std::uint32_t y = 0; y < rgb.height; ++y) {
        const std::uint8_t* p = rgb.row(y);
        // Index of the row's first picture pixel within a plane. The same offset serves all three
        // channels, shifted by one or two planes.
        const std::size_t at = std::size_t{lb.pad_y + y} * kInputSide + lb.pad_x;
        for (std::uint32_t x = 0; x < rgb.width; ++x, p += 3) {
            values[at + x] = scaled[p[0]];
            values[kPlane + at + x] = scaled[p[1]];
            values[2 * kPlane + at + x] = scaled[p[2]];
        }
    }
    return values;
}

// Everything needed later is copied into plain vectors, so the answer does not depend on the
// session or its tensors once the cache lock is released. `input` is used up by the run.
Result<DetectionOutputs> run_detection_session(Session& session, std::vector<float>&& input) {
    static constexpr std::int64_t kShape[] = {1, 3, kInputSide, kInputSide};
    // Results come back in this order: index 0 holds the candidate rows, index 1 the mask
    // prototypes.
    const std::string outputs[] = {"output0", "output1"};
    const auto start = std::chrono::steady_clock::now();
    auto values = run_taking_input(session, std::move(input), kShape, kInputName, outputs);
    if (!values.ok()) return err(values.take_error());
    KLOG_INFO(kTarget, "object detection: inference took {}ms", elapsed_ms(start));

    const Value& candidates = (*values)[0];
    auto shape = candidates.shape();
    if (!shape.ok()) return err(shape.take_error());
    if (shape->size() < 3 || (*shape)[1] < 0 || (*shape)[2] < 0)
        return err(fmt::format("object detection: \"output0\" has {} dimensions, not [1, rows, cols]", shape->size()));
    DetectionOutputs out;
    out.rows = static_cast<std::uint64_t>((*shape)[1]);
    out.cols = static_cast<std::uint64_t>((*shape)[2]);
    // Later code reads fixed columns of a row: 0 to 3 for the box, 4 for the score, 5 for the
    // class and the mask coefficients from 6. A narrower row would make those reads spill into the
    // next one.
    if (out.cols < kMinColumns)
        return err(fmt::format("object detection: \"output0\" rows hold {} values, fewer than {}", out.cols,
                               kMinColumns));
    auto first = copy_floats(candidates);
    if (!first.ok()) return err(first.take_error());
    // The shape's dimensions are not trusted for indexing: a first dimension of 0 with rows
    // above 0 names more values than the tensor holds.
    std::uint64_t needed = 0;
    // For 300 rows of 38 the tensor must hold at least 11400 values. The multiplication is checked
    // as well, since a wrapped product could look small enough to pass.
    if (__builtin_mul_overflow(out.rows, out.cols, &needed) || needed > first->size())
        return err(fmt::format("object detection: \"output0\" holds {} values, fewer than its {} rows of {}",
                               first->size(), out.rows, out.cols));
    out.candidates = std::move(*first);
    auto prototypes = copy_floats((*values)[1]);
    if (!prototypes.ok()) return err(prototypes.take_error());
    out.prototypes = std::move(*prototypes);
    return out;
}

// Covers rows `first` up to but not including `end`, and the caller must keep these inside
// `values`. Candidates keep their row number, so the box and coefficients can be found again after
// sorting.
std::vector<Candidate> collect_detection_candidates(std::span<const float> values, std::uint64_t cols,
                                                    std::uint64_t first, std::uint64_t end) {
    std::vector<Candidate> candidates;
    candidates.reserve(4);
    for (std::uint64_t row = first; row < end; ++row) {
        const float score = values[row * cols + 4];
        // A score equal to the threshold is kept; a NaN fails the comparison and is dropped.
        if (score >= kScoreThreshold) candidates.push_back({row, score});
    }
    return candidates;
}

// Strongest first, with equal scores left in row order by the stable sort. The cut to
// kMaxDetections has to follow the sort, or it would drop rows by position instead of strength.
// Overlapping boxes are not merged.
void rank_candidates(std::vector<Candidate>& candidates) {
    if (candidates.size() >= 2)
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            // Compares integer keys because plain float comparison gives no consistent order once
            // a NaN is present, and the sort requires one.
            return total_order_key(a.score) > total_order_key(b.score);
        });
    if (candidates.size() > kMaxDetections) {
        KLOG_INFO(kTarget, "detect: {} objects over threshold, keeping the {} strongest", candidates.size(),
                  kMaxDetections);
        candidates.resize(kMaxDetections);
    }
}

// The class arrives as a float: 16.0 gives "dog". An index past the table gives the general
// "object" instead of an error.
std::string_view class_label(float value) {
    const auto index = image::saturate_round<std::uint32_t>(value);
    return index < kLabels.size() ? kLabels[index] : "object";
}

// Undoes the letterbox: subtract the padding, then divide by the scale. With a padding of 80 and a
// scale of 0.5, model x 180 becomes source x 200. Results are limited to the image, so a box lying
// wholly in the padding collapses to zero width or height.
Box box_in_source(std::span<const float> row, const Letterbox& lb, std::uint32_t width, std::uint32_t height) {
    const float pad_x = static_cast<float>(lb.pad_x);
    const float pad_y = static_cast<float>(lb.pad_y);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return {clamp_to_source((row[0] - pad_x) / lb.scale, w), clamp_to_source((row[1] - pad_y) / lb.scale, h),
            clamp_to_source((row[2] - pad_x) / lb.scale, w), clamp_to_source((row[3] - pad_y) / lb.scale, h)};
}

GridTap grid_tap(std::uint32_t coordinate, float scale, float pad) {
    const float g = std::min((static_cast<float>(coordinate) * scale + pad) * 0.25f, kLastCell);
    GridTap tap;
    tap.first = image::saturate_trunc<std::uint32_t>(std::floor(g));
    // At the grid's edge both taps name the last cell and the weight is 0, so interpolation does
    // not read beyond it.
    tap.second = std::min(tap.first + 1, kGridSide - 1);
    tap.weight = g - static_cast<float>(tap.first);
    return tap;
}

// Builds one object's mask as a weighted sum of the prototype planes shared by all objects, then
// squashes it to the range 0 to 1. A sum of 0 becomes 0.5.
Result<std::vector<float>> mask_grid(std::span<const float> coefficients, std::span<const float> prototypes) {
    std::vector<float> grid(kPlaneValues, 0.0f);
    for (std::size_t k = 0; k < coefficients.size(); ++k) {
        const float a = coefficients[k];
        // A zero coefficient adds nothing, so its plane is skipped and need not even be present.
        if (a == 0.0f) continue;
        // Plane k ends at (k + 1) * kPlaneValues, so this is tested before any of the plane is
        // read.
        if (prototypes.size() < (k + 1) * kPlaneValues)
            return err(fmt::format("object detection: \"output1\" holds {} values, too few for prototype plane {}",
                                   prototypes.size(), k));
        const float* plane = prototypes.data() + k * kPlaneValues;
        for (std::size_t i = 0; i < kPlaneValues; ++i) grid[i] = grid[i] + plane[i] * a;
    }
    for (float& g : grid) g = 1.0f / (1.0f + std::exp(-g));
    return grid;
}

// Produces a mask of the full source size but computes pixels inside the box only. `grid` must
// hold kGridSide rows of kGridSide values, as mask_grid() returns.
image::Image8 render_mask(std::span<const float> grid, const Box& box, const Letterbox& lb, std::uint32_t width,
                          std::uint32_t height) {
    image::Image8 mask(width, height, 1);
    // The box is widened to whole pixels: from 10.2 to 20.1 it covers pixels 10 to 20, with 21 as
    // the exclusive end.
    const std::uint32_t x_begin = image::saturate_trunc<std::uint32_t>(std::floor(box[0]));
    const std::uint32_t y_begin = image::saturate_trunc<std::uint32_t>(std::floor(box[1]));
    const std::uint32_t x_end = std::min(image::saturate_trunc<std::uint32_t>(std::ceil(box[2])), width);
    const std::uint32_t y_end = std::min(image::saturate_trunc<std::uint32_t>(std::ceil(box[3])), height);
    // Also protects the subtraction that sizes `columns`, which is unsigned and would wrap to a
    // huge count.
    if (x_begin >= x_end || y_begin >= y_end) return mask;

    const float pad_x = static_cast<float>(lb.pad_x);
    const float pad_y = static_cast<float>(lb.pad_y);
    // Column taps are the same for every row, so they are worked out once instead of once per
    // pixel.
    std::vector<GridTap> columns(x_end - x_begin);
    for (std::uint32_t x = x_begin; x < x_end; ++x) columns[x - x_begin] = grid_tap(x, lb.scale, pad_x);
    for (std::uint32_t y = y_begin; y < y_end; ++y) {
        const GridTap r = grid_tap(y, lb.scale, pad_y);
        const float* top = grid.data() + std::size_t{r.first} * kGridSide;
        const float* bottom = grid.data() + std::size_t{r.second} * kGridSide;
        std::uint8_t* out = mask.row(y);
        for (std::uint32_t x = x_begin; x < x_end; ++x) {
            const GridTap& c = columns[x - x_begin];
            const float fx = c.weight;
            const float fy = r.weight;
            // Blends along x in the upper and lower grid rows, then between the two along y. With
            // fx 0.5, fy 0 and upper values 0.2 and 0.6 the result is 0.4, stored as 102. The mask
            // stays soft; no threshold is applied.
            const float v = (1.0f - fy) * ((1.0f - fx) * top[c.first] + fx * top[c.second]) +
                            fy * ((1.0f - fx) * bottom[c.first] + fx * bottom[c.second]);
            out[x] = image::saturate_round<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        }
    }
    return mask;
}

// Decoding and preprocessing come before with_session() and mask rendering after it, so the cache
// lock is held for the session work alone. A failure at any stage, even on a single mask, ends the
// job with an error and no partial list.
Result<std::vector<Detection>> detect_objects_body(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                                   bool use_gpu, const Engine& engine) {
    auto bytes = base::base64_decode(image_base64);
    if (!bytes.ok()) return err(bytes.take_error());
    KLOG_INFO(kTarget, "detect: decoding {} bytes", bytes->size());
    auto source = image::decode_image(*bytes);
    if (!source.ok()) return err(source.take_error());
    // The encoded bytes are of no use once decoded; freeing them here lowers the peak memory
    // before the float input is allocated.
    std::vector<std::uint8_t>().swap(*bytes);
    const std::uint32_t width = image::image_width(*source);
    const std::uint32_t height = image::image_height(*source);
    KLOG_INFO(kTarget, "detect: source is {}x{}, preprocessing", width, height);
    const Letterbox lb = letterbox_for(width, height);
    std::vector<float> input = letterbox_input(*source, lb);
    source = image::DecodedImage{};  // only its size is needed from here on

    // `input` is captured by reference and moved from inside the callback, which works because
    // with_session() calls it at most once.
    auto outputs = with_session<DetectionOutputs>(
        engine, detection_cache(), app, detection_model_file(tier), use_gpu, kOptimisationDefault,
        [&](Session& session) { return run_detection_session(session, std::move(input)); });
    if (!outputs.ok()) return err(outputs.take_error());

    std::vector<Candidate> candidates = collect_detection_candidates(outputs->candidates, outputs->cols, 0, outputs->rows);
    rank_candidates(candidates);

    image::PngOptions mask_png;
    mask_png.filter = image::PngRowFilter::None;
    std::vector<Detection> detections;
    for (const Candidate& candidate : candidates) {
        // A view into `outputs`, which must therefore stay alive and unchanged until the loop
        // ends.
        const std::span<const float> row(outputs->candidates.data() + candidate.row * outputs->cols, outputs->cols);
        const Box box = box_in_source(row, lb, width, height);
        // Skipped before the mask work, so the answer can hold fewer detections than there were
        // candidates.
        if (box_is_empty(box)) continue;
        auto grid = mask_grid(row.subspan(6, kCoefficients), outputs->prototypes);
        if (!grid.ok()) return err(grid.take_error());
        auto mask = png_base64(render_mask(*grid, box, lb, width, height), mask_png);
        if (!mask.ok()) return err(mask.take_error());
        detections.push_back({std::string(class_label(row[5])), candidate.score, box, std::move(*mask)});
    }
    return detections;
}

Result<std::vector<Detection>> detect_objects_job(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                                  std::optional<bool> use_gpu, const Engine& engine) {
    return filtered_job_answer(
        detect_objects_body(app, image_base64, tier, engine.gpu->resolve_use_gpu(use_gpu), engine));
}

// Returns without waiting for the detection. The job owns the image text and shares ownership of
// the application handle, because the caller's copies may be gone by the time the worker runs.
void detect_objects(std::shared_ptr<AppHandle> app, std::string image_base64, ModelTier tier,
                    std::optional<bool> use_gpu, std::function<void(Result<std::vector<Detection>>)> done) {
    dispatch_to_worker_then<std::vector<Detection>>(
        [app = std::move(app), image = std::move(image_base64), tier, use_gpu] {
            return detect_objects_job(*app, image, tier, use_gpu);
        },
        std::move(done));
}

// Writes the array by hand, with fields in a fixed order; an empty list gives []. A box of 1, 2,
// 3.5 and 4 is written as [1,2,3.5,4], in source pixels as left, top, right, bottom.
base::JsonText write_detections_result(const std::vector<Detection>& detections) {
    std::string out;
    out.reserve(128);
    out += '[';
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const Detection& d = detections[i];
        if (i > 0) out += ',';
        out += "{\"label\":";
        append_string(out, d.label);
        out += ",\"confidence\":";
        append_number(out, d.confidence);
        out += ",\"bbox\":[";
        for (std::size_t k = 0; k < d.bbox.size(); ++k) {
            if (k > 0) out += ',';
            append_number(out, d.bbox[k]);
        }
        out += "],\"maskPngBase64\":";
        append_string(out, d.mask_png_base64);
        out += '}';
    }
    out += ']';
    return {std::move(out)};
}

}  // namespace korvane::local_ai::local_detect
