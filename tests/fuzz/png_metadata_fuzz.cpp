// The PNG metadata reader, and the writer that re-encodes an image with the metadata chunk.
//
// Contract checked: the reader answers UTF-8 text, nothing or an error; an image the writer
// accepts is whole (every chunk inside the data, up to IEND) and reads back the text it was given.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "image/image_core.h"
#include "image/png_metadata.h"

using namespace korvane::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> png(data, size);
    auto text = png_metadata_text(png);
    if (text && *text) FUZZ_REQUIRE(korvane::fuzz::well_formed_utf8(**text));

    const std::string written = "{\"prompt\":\"fuzz \xc3\xa9\"}";
    auto encoded = encode_png_with_metadata(png, written);
    if (!encoded) return 0;
    FUZZ_REQUIRE(check_png_complete(png));
    auto again = png_metadata_text(*encoded);
    FUZZ_REQUIRE(again && *again && **again == written);
    return 0;
}
