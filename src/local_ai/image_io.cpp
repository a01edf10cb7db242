/*
 * Joins the Base64 and image codecs in both directions, passing on the error text of whichever
 * step fails first.
 */
#include "local_ai/image_io.h"

#include "base/base64.h"

namespace korvane::local_ai {
namespace {

// Shared by both png_base64 overloads, so 8-bit and 16-bit images take the same path and differ
// only in the encode_png overload chosen.
template <class Raster>
Result<std::string> encode(const Raster& image, const image::PngOptions& options) {
    auto png = image::encode_png(image, options);
    if (!png.ok()) return err(png.take_error());
    return base::base64_encode(*png);
}

}  // namespace

Result<image::DecodedImage> decode_image_base64(std::string_view text) {
    auto bytes = base::base64_decode(text);
    if (!bytes.ok()) return err(bytes.take_error());
    return image::decode_image(*bytes);
}

Result<std::string> png_base64(const image::Image8& image, const image::PngOptions& options) {
    return encode(image, options);
}

Result<std::string> png_base64(const image::Image16& image, const image::PngOptions& options) {
    return encode(image, options);
}

}  // namespace korvane::local_ai
