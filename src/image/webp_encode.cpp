/*
 * Wraps libwebp behind a synchronous encoder and a coroutine that runs it away from the caller.
 * The coroutine moves the Base64 text into a job on the blocking pool, which decodes it, has the
 * pixels encoded and turns the file back into Base64. The encoder checks its arguments before
 * touching libwebp, which then delivers the compressed bytes through a callback into a vector.
 * Failures at each stage come back as texts in the Result.
 */
#include "image/webp_encode.h"

#include <cmath>

#include <webp/encode.h>

#include "base/base64.h"

namespace korvane::image {

namespace {

std::string_view encoder_error_name(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory for the bitstream";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "bad dimension";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "first partition overflow";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
        case VP8_ENC_ERROR_BAD_WRITE: return "bad write";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
        case VP8_ENC_ERROR_USER_ABORT: return "aborted";
        default: return "unknown error";
    }
}

// libwebp calls this with successive pieces of the file, so each one is appended. `custom_ptr`
// must already point to the output vector; returning 0 would stop the encoding with a bad-write
// error.
int collect(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    return 1;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_webp_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, double quality) {
    if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        return err("WebP pictures are 1 to " + std::to_string(WEBP_MAX_DIMENSION) + " pixels on each side, not " +
                   std::to_string(width) + "x" + std::to_string(height));
    // The import below is given only a pointer and a stride, so this check is what keeps it inside
    // the buffer: 2x3 pixels need exactly 24 bytes.
    if (rgba.size() != std::uint64_t{width} * height * 4)
        return err(std::to_string(rgba.size()) + " bytes do not hold " + std::to_string(width) + "x" +
                   std::to_string(height) + " RGBA pixels");
    // A NaN compares false with both bounds, hence the separate finiteness test.
    if (!std::isfinite(quality) || quality < 0 || quality > 100)
        return err("WebP quality must be between 0 and 100");

    WebPConfig config;
    WebPPicture picture;
    // Both calls fill in defaults, so they have to come before any field is set.
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return err("libwebp version mismatch");
    config.quality = static_cast<float>(quality);
    // Must be set before the import, which otherwise converts the pixels to YUV straight away.
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    if (!WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(width * 4))) {
        WebPPictureFree(&picture);
        return err("WebP encoding failed: out of memory");
    }
    std::vector<std::uint8_t> out;
    picture.writer = collect;
    picture.custom_ptr = &out;
    const bool ok = WebPEncode(&config, &picture) != 0;
    const WebPEncodingError code = picture.error_code;
    WebPPictureFree(&picture);
    if (!ok) return err("WebP encoding failed: " + std::string(encoder_error_name(code)));
    return out;
}

runtime::Task<Result<std::string>> encode_webp(std::uint32_t width, std::uint32_t height, double quality,
                                             std::string rgba_base64) {
    auto work = [width, height, quality, pixels = std::move(rgba_base64)]() -> Result<std::string> {
        auto rgba = base::base64_decode(pixels);
        if (!rgba) return err("invalid RGBA data: " + rgba.error());
        auto file = encode_webp_rgba(*rgba, width, height, quality);
        if (!file) return err(file.take_error());
        return base::base64_encode(*file);
    };
    // Two Results are nested here: the outer one tells whether the job ran, the inner one is the
    // encoder's own answer.
    auto joined = co_await runtime::run_blocking(std::move(work));
    if (!joined) co_return err(joined.take_error());
    co_return std::move(*joined);
}

}  // namespace korvane::image
