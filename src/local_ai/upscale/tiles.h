// Tiled upscale passes: an 8-bit RGB image is cut into overlapping 256 × 256 tiles, a model
// runs on each tile by itself, and the output tiles are blended back with feathered weights.
//
// Tiles start every 224 pixels along each axis (32 pixels of overlap), the last one flush
// with the far edge; sides under 256 are padded by repeating the last row and column, and
// the padding is dropped from the result. After every tile "upscale-progress" goes to every
// window with {"completed", "total"}.
//
// A pass fails with the runtime's text when a model run fails, or with its own text when the
// model's output lacks the expected name, element type, shape or size; it never reads beyond
// the output data and returns no partial result.
//
// Thread-safe: a pass uses only its own buffers and the model and counter it is lent; the
// caller keeps both to itself for the pass's duration.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "image/image_core.h"
#include "base/result.h"

namespace korvane::local_ai::upscale {

inline constexpr std::uint32_t kTileSide = 256;
inline constexpr std::uint32_t kTileStep = 224;

enum class TensorElement { Float32, Float16 };

// The one input of a tile run: planar [1, 3, 256, 256] values over the pass's own buffer.
struct TileInput {
    std::string_view name;
    TensorElement element = TensorElement::Float32;
    std::span<const std::int64_t> shape;
    void* data = nullptr;
    std::size_t bytes = 0;
};

// One named output of a run. `data` holds `count` values of `element` and stays valid as
// long as `keep` lives.
struct TileOutput {
    TensorElement element = TensorElement::Float32;
    std::vector<std::int64_t> shape;
    const void* data = nullptr;
    std::size_t count = 0;
    std::shared_ptr<void> keep;
};

// A model session as the passes see it: one run on one tile.
class TileModel {
public:
    virtual ~TileModel() = default;
    virtual Result<TileOutput> run(const TileInput& input, std::string_view output_name) = 0;
};

// Owned by one upscale call and lent to each of its passes in turn.
struct UpscaleProgressCounter {
    AppHandle* app = nullptr;
    std::uint32_t completed = 0;
    std::uint32_t total = 0;
};

// {"completed": …, "total": …} in that order.
Json upscale_progress_json(std::uint32_t completed, std::uint32_t total);

// Start positions of the tiles along a (padded) side of length n.
std::vector<std::uint32_t> tile_origins(std::uint32_t n);

// The image grown to width × height by repeating its last column and row.
image::Image8 pad_to_tile(const image::Image8& image, std::uint32_t width, std::uint32_t height);

// The feather weight table for scale s: 256·s entries rising over the first 32·s, falling
// over the last 32·s.
std::vector<float> feather_weights(std::uint32_t scale);

// The generic pass: tensors "input" / "output", the scale learned from the first output
// tile's width, float16 tensors when `half_precision`. Gives (W·s) × (H·s).
Result<image::Image8> tiled_upscale_pass(TileModel& model, const image::Image8& image, bool half_precision,
                                  UpscaleProgressCounter& progress);

// The pass of the fixed 4x model: tensors "onnx::Conv_0" / "2645", float only, output taken
// as three 1024 × 1024 planes. Gives 4W × 4H and logs its own timing line.
Result<image::Image8> fixed_4x_tiled_pass(const image::Image8& image, UpscaleProgressCounter& progress, TileModel& model);

}  // namespace korvane::local_ai::upscale
