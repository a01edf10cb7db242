// The image decoder: its header checks (the decoded size against the allocation limit, the
// truncation checks) and decoding into a box, on a file of any bytes. The first input byte picks
// the loader and the box for decode_fitted; the rest is the file.
//
// Contract checked: a decoded image has a size, 1 to 4 channels and exactly its samples, within
// the allocation limit; a fitted image touches its box with its longer side and fits inside it.
#include <cstdint>
#include <variant>

#include "fuzz_support.h"
#include "image/image_core.h"

using namespace korvane::image;
using korvane::fuzz::InputSplitter;
using korvane::fuzz::MemoryFile;

namespace {

template <class Image>
void check_raster(const Image& image) {
    FUZZ_REQUIRE(image.width >= 1 && image.height >= 1);
    FUZZ_REQUIRE(image.channels >= 1 && image.channels <= 4);
    const std::uint64_t samples = std::uint64_t{image.width} * image.height * image.channels;
    FUZZ_REQUIRE(image.samples.size() == samples);
    FUZZ_REQUIRE(samples * sizeof(image.samples[0]) <= kDecodeAllocationLimit);
}

void check(const DecodedImage& image) {
    std::visit([](const auto& raster) { check_raster(raster); }, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputSplitter in(data, size);
    const std::uint8_t choice = in.byte();  // low three bits: the loader; the rest: the box
    const auto format = static_cast<ImageFormat>((choice & 7) % 5);
    const std::uint32_t box = 1 + (choice >> 3);  // 1 to 32
    const auto file = in.rest();

    if (auto decoded = decode_image(file)) check(*decoded);

    MemoryFile memory(file);
    if (auto fitted = decode_fitted(memory.fd(), format, box)) {
        check(*fitted);
        const std::uint32_t w = image_width(*fitted), h = image_height(*fitted);
        FUZZ_REQUIRE(w <= box && h <= box && std::max(w, h) == box);
    }
    return 0;
}
