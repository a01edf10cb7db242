#include "local_ai/upscale/tiles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "base/parallel_rows.h"
#include "base/zeroed_buffer.h"

namespace korvane::local_ai::upscale {
namespace {

constexpr std::size_t kPlane = std::size_t{kTileSide} * kTileSide;
constexpr std::int64_t kInputShape[] = {1, 3, kTileSide, kTileSide};

struct PassKind {
    const char* input_name;
    const char* output_name;
    bool half_precision;
    // The fixed 4x model: scale 4 known up front, output shape not consulted, values
    // blended as unrounded floats.
    bool fixed_4x;
};

// Weighted colour sums (0 … 255 scale) over one band of the padded output: the rows of one
// row of tiles, three planes of one zero-filled mapping. `top` is the output row of the
// band's first row. Tiles are blended row of tiles by row of tiles; once a row of tiles is
// done, the rows above the next row's top are final and are resolved, and the band moves
// down, so the sums never span more than one tile's height of the output. The weight sums
// depend on the tile layout alone and are summed again, in the same order, as rows resolve.
struct Accumulators {
    std::size_t width = 0;
    std::size_t rows = 0;
    std::size_t top = 0;
    std::size_t pixels = 0;
    base::ZeroedBuffer<float> planes;
    float* plane(std::size_t i) { return planes.data() + i * pixels; }
    const float* plane(std::size_t i) const { return planes.data() + i * pixels; }
};

Status allocate(Accumulators& acc, std::uint64_t width, std::uint64_t rows) {
    if (width != 0 && rows > std::numeric_limits<std::size_t>::max() / 12 / width)
        return err("upscale output too large");
    auto planes = base::ZeroedBuffer<float>::allocate(3 * width * rows);
    if (!planes.ok()) return err(planes.take_error());
    acc.width = width;
    acc.rows = rows;
    acc.top = 0;
    acc.pixels = width * rows;
    acc.planes = std::move(*planes);
    return {};
}

// Moves the band down to start at output row `top`: the rows it still shares with the new
// position move up, the rest start again from zero.
void move_band(Accumulators& acc, std::size_t top) {
    const std::size_t shift = std::min(top - acc.top, acc.rows);
    const std::size_t kept = acc.rows - shift;
    for (std::size_t i = 0; i < 3; ++i) {
        float* p = acc.plane(i);
        std::memmove(p, p + shift * acc.width, kept * acc.width * sizeof(float));
        std::fill(p + kept * acc.width, p + acc.rows * acc.width, 0.0f);
    }
    acc.top = top;
}

void report_progress(UpscaleProgressCounter& progress) {
    progress.completed = std::min(progress.completed + 1, progress.total);
    if (!progress.app) return;
    try {
        progress.app->emit("upscale-progress", upscale_progress_json(progress.completed, progress.total));
    } catch (...) {
        // A lost progress event must not end the pass.
    }
}

const std::array<float, 256>& unit_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
        return t;
    }();
    return table;
}

void fill_tile(const image::Image8& padded, std::uint32_t x0, std::uint32_t y0, std::vector<float>& planes) {
    const auto& unit = unit_table();
    for (std::uint32_t ty = 0; ty < kTileSide; ++ty) {
        const std::uint8_t* src = padded.pixel(x0, y0 + ty);
        float* r = planes.data() + ty * kTileSide;
        float* g = r + kPlane;
        float* b = g + kPlane;
        for (std::uint32_t tx = 0; tx < kTileSide; ++tx, src += 3) {
            r[tx] = unit[src[0]];
            g[tx] = unit[src[1]];
            b[tx] = unit[src[2]];
        }
    }
}

const char* element_name(TensorElement e) { return e == TensorElement::Float16 ? "float16" : "float"; }

// The output tile's width and height once its shape and size are known to be sound.
Result<std::pair<std::size_t, std::size_t>> output_extent(const TileOutput& out, const PassKind& kind) {
    const TensorElement expected = kind.half_precision ? TensorElement::Float16 : TensorElement::Float32;
    if (out.element != expected)
        return err(fmt::format("model output \"{}\" is {}, expected {}", kind.output_name, element_name(out.element),
                               element_name(expected)));
    if (!out.data && out.count > 0) return err(fmt::format("model output \"{}\" has no data", kind.output_name));
    std::size_t width = 0, height = 0;
    if (kind.fixed_4x) {
        width = height = 4 * kTileSide;
    } else {
        if (out.shape.size() < 4)
            return err(fmt::format("model output \"{}\" has {} dimensions, expected at least 4", kind.output_name,
                                   out.shape.size()));
        constexpr std::int64_t kMaxSide = 1 << 20;
        if (out.shape[3] < 1 || out.shape[2] < 1 || out.shape[3] > kMaxSide || out.shape[2] > kMaxSide)
            return err(fmt::format("model output \"{}\" has an unusable tile size {}x{}", kind.output_name,
                                   out.shape[3], out.shape[2]));
        width = static_cast<std::size_t>(out.shape[3]);
        height = static_cast<std::size_t>(out.shape[2]);
    }
    if (out.count / 3 / width < height)
        return err(fmt::format("model output \"{}\" holds {} values, fewer than 3 planes of {}x{}", kind.output_name,
                               out.count, width, height));
    return std::pair{width, height};
}

// round(x), halves away from zero, limited to 0 … 255, NaN giving 0: the value of
// saturate_round<std::uint8_t>(x), written without branches so that loops over a whole tile
// vectorise.
inline float round_byte(float x) {
    x = x > 0.0f ? x : 0.0f;  // also NaN
    x = x < 255.0f ? x : 255.0f;
    const float t = static_cast<float>(static_cast<std::int32_t>(x));
    return t + static_cast<float>(x - t >= 0.5f);
}

// The byte a model value v in 0 … 1 stands for.
inline float byte_value(float v) { return round_byte(v * 255.0f); }

// The fixed 4x pass blends v × 255 itself, limited to 0 … 255 (NaN as 0).
inline float clamped_value(float v) {
    float x = v * 255.0f;
    x = x > 0.0f ? x : 0.0f;  // also NaN
    return x < 255.0f ? x : 255.0f;
}

// Byte values of every binary16 pattern, so that half-precision tiles need no conversion.
const std::vector<float>& half_byte_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (std::uint32_t h = 0; h < 65536; ++h) t[h] = byte_value(image::half_to_float(static_cast<std::uint16_t>(h)));
        return t;
    }();
    return table;
}

// dst[i] = f(src[i]) over a row whose length is a multiple of eight, in blocks the compiler
// can keep in vector registers.
template <class F>
void convert_row(float* __restrict dst, const float* __restrict src, std::size_t n, F f) {
    constexpr std::size_t kBlock = 8;
    for (std::size_t x = 0; x < n; x += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) dst[x + k] = f(src[x + k]);
}

// Row `ty` of the top-left n × n values of each of the three output planes, as the values
// to blend, into dst[0 … 3n).
void tile_row_values(const TileOutput& out, std::size_t tile_width, std::size_t tile_height, std::size_t n,
                     std::size_t ty, const PassKind& kind, float* dst) {
    const std::size_t plane = tile_width * tile_height;
    for (std::size_t c = 0; c < 3; ++c, dst += n) {
        const std::size_t at = c * plane + ty * tile_width;
        if (kind.half_precision) {
            const auto* src = static_cast<const std::uint16_t*>(out.data) + at;
            const auto& table = half_byte_table();
            for (std::size_t tx = 0; tx < n; ++tx) dst[tx] = table[src[tx]];
        } else if (kind.fixed_4x) {
            convert_row(dst, static_cast<const float*>(out.data) + at, n, clamped_value);
        } else {
            convert_row(dst, static_cast<const float*>(out.data) + at, n, byte_value);
        }
    }
}

// One row of a tile into the accumulators. Blocks of eight columns let the compiler keep
// the arithmetic in vector registers; each sum gets the same operations in the same order.
void blend_row(const float* __restrict w, float wy, const float* __restrict vr, const float* __restrict vg,
               const float* __restrict vb, float* __restrict r, float* __restrict g, float* __restrict b,
               std::size_t n) {
    constexpr std::size_t kBlock = 8;
    for (std::size_t x = 0; x < n; x += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) {
            const std::size_t i = x + k;
            const float weight = w[i] * wy;
            r[i] += vr[i] * weight;
            g[i] += vg[i] * weight;
            b[i] += vb[i] * weight;
        }
}

// The weight sums of one output row: for every tile over it, in the order the tiles were
// blended, the same product added in the same way, so that each sum comes out as it would
// have had it been kept beside the colour sums. Products and sums stay separate operations
// (no fused multiply-add) as they are where the colours are blended.
__attribute__((optimize("fp-contract=off"))) void weight_row(const std::vector<float>& w, std::size_t y,
                                                              std::span<const std::uint32_t> xs,
                                                              std::span<const std::uint32_t> ys, std::uint32_t scale,
                                                              float* __restrict ws, std::size_t width) {
    const std::size_t n = w.size();
    std::fill(ws, ws + width, 0.0f);
    for (const std::uint32_t tile_y : ys) {
        const std::size_t top = std::size_t{tile_y} * scale;
        if (y < top || y >= top + n) continue;
        const float wy = w[y - top];
        for (const std::uint32_t tile_x : xs) {
            const std::size_t left = std::size_t{tile_x} * scale;
            if (left >= width) break;
            const std::size_t count = std::min(n, width - left);
            for (std::size_t i = 0; i < count; ++i) {
                const float weight = w[i] * wy;
                ws[left + i] += weight;
            }
        }
    }
}

void blend(Accumulators& acc, const std::vector<float>& w, std::uint32_t n, std::size_t out_x, std::size_t out_y,
           const TileOutput& out, std::size_t tile_width, std::size_t tile_height, const PassKind& kind) {
    base::parallel_rows(n, std::size_t{n} * 8, [&](std::uint32_t begin, std::uint32_t end) {
        std::vector<float> values(3 * std::size_t{n});
        for (std::uint32_t ty = begin; ty < end; ++ty) {
            tile_row_values(out, tile_width, tile_height, n, ty, kind, values.data());
            const std::size_t at = (out_y - acc.top + ty) * acc.width + out_x;
            const float* v = values.data();
            blend_row(w.data(), w[ty], v, v + n, v + 2 * std::size_t{n}, acc.plane(0) + at, acc.plane(1) + at,
                      acc.plane(2) + at, n);
        }
    });
}

// Output rows [begin, end) of `out` from the band, which holds them.
void resolve(const Accumulators& acc, const std::vector<float>& w, std::span<const std::uint32_t> xs,
             std::span<const std::uint32_t> ys, std::uint32_t scale, image::Image8& out, std::uint32_t begin,
             std::uint32_t end) {
    if (begin >= end) return;
    const std::uint32_t width = out.width;
    constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
    base::parallel_rows(end - begin, std::size_t{width} * 16, [&](std::uint32_t first, std::uint32_t last) {
        std::vector<float> weights(width);
        for (std::uint32_t y = begin + first; y < begin + last; ++y) {
            const std::size_t at = (std::size_t{y} - acc.top) * acc.width;
            const float* r = acc.plane(0) + at;
            const float* g = acc.plane(1) + at;
            const float* b = acc.plane(2) + at;
            weight_row(w, y, xs, ys, scale, weights.data(), width);
            const float* weight = weights.data();
            std::uint8_t* o = out.row(y);
            for (std::uint32_t x = 0; x < width; ++x, o += 3) {
                const float ws = std::max(weight[x], kEpsilon);
                o[0] = static_cast<std::uint8_t>(round_byte(r[x] / ws));
                o[1] = static_cast<std::uint8_t>(round_byte(g[x] / ws));
                o[2] = static_cast<std::uint8_t>(round_byte(b[x] / ws));
            }
        }
    });
}

Result<image::Image8> run_pass(TileModel& model, const image::Image8& image, const PassKind& kind, UpscaleProgressCounter& progress) {
    const std::uint32_t padded_w = std::max(image.width, kTileSide);
    const std::uint32_t padded_h = std::max(image.height, kTileSide);
    const image::Image8 padded = pad_to_tile(image, padded_w, padded_h);
    const auto xs = tile_origins(padded_w);
    const auto ys = tile_origins(padded_h);

    std::uint32_t scale = 0;
    std::vector<float> weights;
    Accumulators acc;
    image::Image8 out;
    // The band is one tile's height of the output; the result is allocated beside it.
    const auto start_output = [&]() -> Status {
        weights = feather_weights(scale);
        const std::uint64_t out_w = std::uint64_t{image.width} * scale, out_h = std::uint64_t{image.height} * scale;
        if (out_w > std::numeric_limits<std::uint32_t>::max() || out_h > std::numeric_limits<std::uint32_t>::max())
            return err("upscale output too large");
        KORVANE_TRY(allocate(acc, std::uint64_t{padded_w} * scale, std::uint64_t{kTileSide} * scale));
        out = image::Image8::unwritten(static_cast<std::uint32_t>(out_w), static_cast<std::uint32_t>(out_h), 3);
        return {};
    };
    if (kind.fixed_4x) {
        scale = 4;
        KORVANE_TRY(start_output());
    }

    std::vector<float> planes(3 * kPlane);
    std::vector<std::uint16_t> half_planes(kind.half_precision ? 3 * kPlane : 0);
    bool any_tile = false;
    for (std::size_t row = 0; row < ys.size(); ++row) {
        const std::uint32_t y = ys[row];
        for (const std::uint32_t x : xs) {
            fill_tile(padded, x, y, planes);
            TileInput input{kind.input_name, TensorElement::Float32, kInputShape, planes.data(),
                            planes.size() * sizeof(float)};
            if (kind.half_precision) {
                std::transform(planes.begin(), planes.end(), half_planes.begin(), image::float_to_half);
                input.element = TensorElement::Float16;
                input.data = half_planes.data();
                input.bytes = half_planes.size() * sizeof(std::uint16_t);
            }
            auto output = model.run(input, kind.output_name);
            if (!output.ok()) return err(output.take_error());
            auto extent = output_extent(*output, kind);
            if (!extent.ok()) return err(extent.take_error());
            const auto [tile_w, tile_h] = *extent;
            any_tile = true;
            report_progress(progress);

            if (scale == 0) {
                scale = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(tile_w / kTileSide));
                KORVANE_TRY(start_output());
            }
            const std::uint32_t n = kTileSide * scale;
            if (tile_w < n || tile_h < n)
                return err(fmt::format("model output tile {}x{} is smaller than {}x{}", tile_w, tile_h, n, n));
            blend(acc, weights, n, std::size_t{x} * scale, std::size_t{y} * scale, *output, tile_w, tile_h, kind);
        }
        // No later tile reaches above the next row of tiles: those rows are final.
        const std::size_t next_top = row + 1 < ys.size() ? std::size_t{ys[row + 1]} * scale : acc.top + acc.rows;
        const std::size_t final_end = std::min<std::size_t>(next_top, out.height);
        resolve(acc, weights, xs, ys, scale, out, static_cast<std::uint32_t>(std::min<std::size_t>(acc.top, out.height)),
                static_cast<std::uint32_t>(final_end));
        if (row + 1 < ys.size()) move_band(acc, next_top);
    }
    if (!any_tile) return err("no tiles produced");
    return out;
}

}  // namespace

Json upscale_progress_json(std::uint32_t completed, std::uint32_t total) {
    Json j = Json::object();
    j["completed"] = completed;
    j["total"] = total;
    return j;
}

std::vector<std::uint32_t> tile_origins(std::uint32_t n) {
    if (n <= kTileSide) return {0};
    std::vector<std::uint32_t> out;
    std::uint32_t b = 0;
    for (;;) {
        out.push_back(b);
        if (std::uint64_t{b} + kTileSide >= n) break;
        b = std::min(b + kTileStep, n - kTileSide);
    }
    return out;
}

image::Image8 pad_to_tile(const image::Image8& image, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image;
    image::Image8 out(width, height, 3);
    if (image.width == 0 || image.height == 0) return out;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = image.row(std::min(y, image.height - 1));
        std::uint8_t* dst = out.row(y);
        const std::size_t copy = std::size_t{std::min(width, image.width)} * 3;
        std::copy(src, src + copy, dst);
        const std::uint8_t* last = src + (std::size_t{image.width} - 1) * 3;
        for (std::uint32_t x = image.width; x < width; ++x) std::copy(last, last + 3, dst + std::size_t{x} * 3);
    }
    return out;
}

std::vector<float> feather_weights(std::uint32_t scale) {
    const std::uint32_t n = kTileSide * scale;
    const float divisor = static_cast<float>(32 * scale + 1);
    std::vector<float> w(n);
    for (std::uint32_t i = 0; i < n; ++i)
        w[i] = std::min({static_cast<float>(i + 1) / divisor, static_cast<float>(n - i) / divisor, 1.0f});
    return w;
}

Result<image::Image8> tiled_upscale_pass(TileModel& model, const image::Image8& image, bool half_precision,
                                  UpscaleProgressCounter& progress) {
    return run_pass(model, image, PassKind{"input", "output", half_precision, false}, progress);
}

Result<image::Image8> fixed_4x_tiled_pass(const image::Image8& image, UpscaleProgressCounter& progress, TileModel& model) {
    const auto start = std::chrono::steady_clock::now();
    auto result = run_pass(model, image, PassKind{"onnx::Conv_0", "2645", false, true}, progress);
    if (result.ok()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        KLOG_INFO("app_lib::upscale", "upscale: {} pass took {}ms", "main", ms.count());
    }
    return result;
}

}  // namespace korvane::local_ai::upscale
