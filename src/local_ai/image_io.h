// How the local image tools take and give images: the Base64 text of a whole image file in,
// the Base64 text of a PNG file out (standard alphabet with padding, no data-URL prefix).
//
// Errors: the strict Base64 decoder's text (white space, a line break or a data-URL prefix
// fail), the image codec's text (unknown format, damaged data, more than the 512 MiB
// decoding limit), libpng's text.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "image/image_core.h"
#include "image/png_encode.h"

namespace korvane::local_ai {

// Base64 text to the decoded image, in the sample format the file stores.
Result<image::DecodedImage> decode_image_base64(std::string_view text);

// The image as a PNG file in Base64 text.
Result<std::string> png_base64(const image::Image8& image, const image::PngOptions& options = {});
Result<std::string> png_base64(const image::Image16& image, const image::PngOptions& options = {});

}  // namespace korvane::local_ai
