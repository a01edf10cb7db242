/*
 * Makes the background of an image transparent with a segmentation model, on the inference worker.
 * The decoded source takes two routes: a square, normalised copy goes through the model and
 * returns as a mask, while the source itself is kept until the mask, stretched to its size,
 * becomes its alpha. The result is packed as PNG and Base64. Each step hands back a Result, the
 * first error ends the job, and the job wrapper filters the text. The model session comes from a
 * shared cache, and the normalisation table is built once and then only read.
 */
#include "local_ai/background_remove/background_remove.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "base/base64.h"
#include "base/log.h"
#include "base/parallel_rows.h"
#include "image/png_encode.h"
#include "image/resample.h"
#include "local_ai/gpu.h"
#include "local_ai/image_io.h"
#include "local_ai/worker.h"

namespace korvane::local_ai::background_remove {
namespace {

constexpr const char* kTarget = "app_lib::background_remove";
constexpr const char* kInputName = "input_image";
const std::string kOutputName = "output_image";

constexpr std::array<float, 3> kMeans = {0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kDeviations = {0.229f, 0.224f, 0.225f};

// The normalised value of every byte, per channel: the same single-precision operations as
// computing it per sample, done 768 times instead of three times per pixel.
const std::array<std::array<float, 256>, 3>& normalised_bytes() {
    // Built on the first call; the language makes other threads wait until this initialisation is
    // done.
    static const auto table = [] {
        std::array<std::array<float, 256>, 3> t{};
        // For red, byte 0 becomes (0 − 0.485) ÷ 0.229 ≈ −2.118 and byte 255 becomes (1 − 0.485) ÷
        // 0.229 ≈ 2.249.
        for (std::size_t c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                t[c][static_cast<std::size_t>(v)] = (static_cast<float>(v) / 255.0f + (-kMeans[c])) / kDeviations[c];
        return t;
    }();
    return table;
}

// The image's samples as image::to_rgb8 would give them, without the copy for an 8-bit image,
// which is read in place (grey with one or two channels, RGB with three or four).
const image::Image8& rgb8_source(const image::DecodedImage& image, image::Image8& storage) {
    // The result refers to `image` here and to `storage` below, so the caller must keep both alive
    // while reading it.
    if (const auto* eight = std::get_if<image::Image8>(&image)) return *eight;
    storage = image::to_rgb8(image);
    return storage;
}

// Where green and blue sit in a pixel of an 8-bit image: after red, or at red for grey.
struct RgbOffsets {
    std::uint32_t green, blue;
};
// With two channels, offset 1 holds alpha rather than green, so grey images read offset 0 three
// times.
RgbOffsets rgb_offsets(const image::Image8& image) {
    return image.channels >= 3 ? RgbOffsets{1, 2} : RgbOffsets{0, 0};
}

long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string_view background_model_file(ModelTier tier) {
    // Every tier other than Fast gets the quality file.
    return tier == ModelTier::Fast ? "background-remover-fast.bin" : "background-remover-quality.bin";
}

std::vector<float> square_input_tensor(const image::DecodedImage& image, std::uint32_t side) {
    image::DecodedImage resized;
    // Points at the caller's image unless a resize is needed, so a source that is already the
    // right square is not copied.
    const image::DecodedImage* square = &image;
    if (image::image_width(image) != side || image::image_height(image) != side) {
        resized = image::resample_separable(image, side, side, image::ResampleKernel::Triangle);
        square = &resized;
    }
    image::Image8 storage;
    const image::Image8& rgb = rgb8_source(*square, storage);
    const RgbOffsets at = rgb_offsets(rgb);
    // Each colour fills one whole plane. For a side of 1024 a plane has 1,048,576 values, so green
    // starts at index 1,048,576, blue at 2,097,152, and the tensor holds 3,145,728 floats.
    const std::size_t plane = std::size_t{side} * side;
    std::vector<float> values(3 * plane);
    const auto& table = normalised_bytes();
    const std::uint8_t* p = rgb.samples.data();
    // Stepping by the channel count skips any alpha sample. A grey byte still gives three
    // different values, because each plane uses its own mean and deviation.
    for (std::size_t i = 0; i < plane; ++i, p += rgb.channels) {
        values[i] = table[0][p[0]];
        values[plane + i] = table[1][p[at.green]];
        values[2 * plane + i] = table[2][p[at.blue]];
    }
    return values;
}

std::uint8_t alpha_of(float value) {
    // The logistic function maps any score into 0 to 1: a value of 0 gives 0.5, and 2 gives about
    // 0.881, so alpha 225. For a very negative value the exponential overflows to infinity and the
    // quotient is 0.
    const float p = 1.0f / (1.0f + std::exp(-value));
    // Written out rather than fminf or std::min: both would turn a NaN into 1 and so 255.
    const float capped = p > 1.0f ? 1.0f : p;
    return image::saturate_round<std::uint8_t>(capped * 255.0f);
}

Result<image::Image8> mask_from_output(std::span<const float> values) {
    // The mask has one sample per value, so a longer output would be written past its end.
    if (values.size() > kMaskValues)
        return err(fmt::format("background removal: the model gave {} values, more than the {} of the mask",
                               values.size(), kMaskValues));
    image::Image8 mask(kInputSide, kInputSide, 1);
    base::parallel_rows(kInputSide, kInputSide * 16, [&](std::uint32_t begin, std::uint32_t end) {
        // Cuts the band off where the values end; a band that starts beyond them does nothing.
        // With 1,000,000 values, rows 0 to 975 are full, row 976 gets 576 samples and the rest is
        // left as it was created. Bands write separate index ranges, so they need no lock.
        const std::size_t last = std::min(values.size(), std::size_t{end} * kInputSide);
        for (std::size_t i = std::size_t{begin} * kInputSide; i < last; ++i) mask.samples[i] = alpha_of(values[i]);
    });
    return mask;
}

image::Image8 fit_mask(image::Image8&& mask, std::uint32_t width, std::uint32_t height) {
    if (mask.width == width && mask.height == height) return std::move(mask);
    return image::resample_separable(mask, width, height, image::ResampleKernel::Triangle);
}

// `mask` must have one channel and the source's size, since it is indexed with the source's rows
// and columns.
image::Image8 compose_with_mask(const image::DecodedImage& source, const image::Image8& mask) {
    image::Image8 storage;
    const image::Image8& rgb = rgb8_source(source, storage);
    const RgbOffsets at = rgb_offsets(rgb);
    // The loop sets all four samples of every pixel, so nothing depends on what this storage holds
    // beforehand.
    image::Image8 out = image::Image8::unwritten(rgb.width, rgb.height, 4);
    base::parallel_rows(rgb.height, std::size_t{rgb.width} * 4, [&](std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t y = begin; y < end; ++y) {
            const std::uint8_t* from = rgb.row(y);
            const std::uint8_t* alpha = mask.row(y);
            std::uint8_t* to = out.row(y);
            for (std::uint32_t x = 0; x < rgb.width; ++x, from += rgb.channels, to += 4) {
                to[0] = from[0];
                to[1] = from[at.green];
                to[2] = from[at.blue];
                // The mask replaces the source's own alpha; the two are not multiplied.
                to[3] = alpha[x];
            }
        }
    });
    return out;
}

Result<std::vector<std::uint8_t>> encode_result_png(const image::Image8& rgba) {
    image::PngOptions options;
    options.compression_level = 1;
    options.parallel = true;
    return image::encode_png(rgba, options);
}

Result<std::vector<float>> run_background_session(Session& session, std::vector<float>&& input) {
    // One image, three planes, then rows and columns: the order in which square_input_tensor lays
    // out its values, and the same total of 3,145,728.
    static constexpr std::int64_t kShape[] = {1, 3, kInputSide, kInputSide};
    const std::string outputs[] = {kOutputName};
    const auto start = std::chrono::steady_clock::now();
    auto values = run_taking_input(session, std::move(input), kShape, kInputName, outputs);
    if (!values.ok()) return err(values.take_error());
    KLOG_INFO(kTarget, "background removal: inference took {}ms", elapsed_ms(start));
    // Only one output was requested, so the first is the one wanted. It is copied out because
    // `values` ends with this function.
    return copy_floats(values->front());
}

Result<std::string> remove_background_body(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                           bool use_gpu, const Engine& engine) {
    auto source = decode_image_base64(image_base64);
    if (!source.ok()) return err(source.take_error());
    std::vector<float> input = square_input_tensor(*source, kInputSide);

    // The callback moves `input` away, so the tensor serves a single run. The time logged inside
    // it covers that run alone, not the loading of the model.
    auto output = with_session<std::vector<float>>(
        engine, background_cache(), app, background_model_file(tier), use_gpu, kOptimisationDefault,
        [&](Session& session) { return run_background_session(session, std::move(input)); });
    if (!output.ok()) return err(output.take_error());

    auto mask = mask_from_output(*output);
    if (!mask.ok()) return err(mask.take_error());
    // Swapping with an empty vector gives the memory back, up to 4 MiB, where clear() would keep
    // the capacity. The values are already in the mask, and the full-size buffers are still to
    // come.
    std::vector<float>().swap(*output);
    const image::Image8 fitted = fit_mask(std::move(*mask), image::image_width(*source), image::image_height(*source));
    auto png = encode_result_png(compose_with_mask(*source, fitted));
    if (!png.ok()) return err(png.take_error());
    return base::base64_encode(*png);
}

Result<std::string> remove_background_job(AppHandle& app, std::string_view image_base64, ModelTier tier,
                                          std::optional<bool> use_gpu, const Engine& engine) {
    // The optional GPU choice is settled before the body starts, so the body works with a plain
    // yes or no.
    return filtered_job_answer(
        remove_background_body(app, image_base64, tier, engine.gpu->resolve_use_gpu(use_gpu), engine));
}

void remove_background(std::shared_ptr<AppHandle> app, std::string image_base64, ModelTier tier,
                       std::optional<bool> use_gpu, std::function<void(Result<std::string>)> done) {
    // The closure owns the image text and a share of the app handle, so both outlive this call.
    // The job only views the text, which stays valid while the closure runs.
    dispatch_to_worker_then<std::string>(
        [app = std::move(app), image = std::move(image_base64), tier, use_gpu] {
            return remove_background_job(*app, image, tier, use_gpu);
        },
        std::move(done));
}

}  // namespace korvane::local_ai::background_remove
