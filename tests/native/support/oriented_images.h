// Pictures that carry an EXIF orientation, as a phone writes them: the upright picture is laid
// out for the orientation by ffmpeg (its flips and transposes), encoded as JPEG, and the tag is
// written into the file here. Also the same tag in a PNG eXIf chunk and a WebP EXIF chunk.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image_core.h"
#include "support/files.h"
#include "support/image_fixtures.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::testing {

using Bytes = std::vector<std::uint8_t>;

// A width × height RGB picture of 4 × 3 blocks, each of its own colour: every flip and turn
// of it is a different picture. Its sides are multiples of 8, so JPEG blocks fall inside
// the colour blocks.
inline image::Image8 orientation_pattern(std::uint32_t width = 64, std::uint32_t height = 48) {
    image::Image8 out(width, height, 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t bx = x * 4 / width, by = y * 3 / height;
            std::uint8_t* p = out.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(30 + bx * 60);
            p[1] = static_cast<std::uint8_t>(30 + by * 90);
            p[2] = static_cast<std::uint8_t>(240 - (bx + by * 4) * 18);
        }
    return out;
}

// How ffmpeg lays the upright picture out so that a viewer that honours EXIF orientation
// `orientation` shows it upright again.
inline const char* stored_layout_filter(int orientation) {
    switch (orientation) {
        case 2: return "hflip";
        case 3: return "hflip,vflip";
        case 4: return "vflip";
        case 5: return "transpose=cclock_flip";
        case 6: return "transpose=cclock";
        case 7: return "transpose=clock_flip";
        case 8: return "transpose=clock";
        default: return "null";
    }
}

// A big-endian TIFF block holding one IFD with the orientation tag (0x0112, a SHORT).
inline Bytes exif_orientation_tiff(int orientation) {
    Bytes t = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1};
    t.insert(t.end(), {0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0});
    return t;
}

// `jpeg` with an APP1 Exif segment carrying the orientation right after its start marker.
inline Bytes with_jpeg_orientation(const Bytes& jpeg, int orientation) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = exif_orientation_tiff(orientation);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    const std::size_t length = app1.size() + 2;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An RGB picture encoded by ffmpeg through `filter` with `codec` options into a file of
// extension `ext`.
inline Bytes ffmpeg_encoded(const image::Image8& picture, const std::string& filter, const std::vector<std::string>& codec,
                            const std::string& ext) {
    TempDir dir;
    write_all(dir / "picture.rgb", std::string(picture.samples.begin(), picture.samples.end()));
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size,
                                  "-i", (dir / "picture.rgb").string(), "-vf", filter, "-frames:v", "1"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back((dir / ("out." + ext)).string());
    const int rc = run_command(argv);
    EXPECT_EQ(rc, 0) << "ffmpeg could not encode " << filter << " as " << ext;
    const std::string bytes = rc == 0 ? read_all(dir / ("out." + ext)) : std::string();
    return Bytes(bytes.begin(), bytes.end());
}

// `upright` laid out by ffmpeg for `orientation` and encoded as a JPEG of full-resolution
// chroma at high quality, without a tag: the stored layout as a viewer that ignores the tag
// shows it.
inline Bytes jpeg_in_stored_layout(const image::Image8& upright, int orientation) {
    return ffmpeg_encoded(upright, stored_layout_filter(orientation), {"-pix_fmt", "yuvj444p", "-q:v", "2"}, "jpg");
}

// A JPEG as a phone writes it: stored in the layout of `orientation`, with the tag.
inline Bytes oriented_jpeg(const image::Image8& upright, int orientation) {
    return with_jpeg_orientation(jpeg_in_stored_layout(upright, orientation), orientation);
}

// `png` with an eXIf chunk carrying the orientation right after IHDR.
inline Bytes with_png_orientation(const Bytes& png, int orientation) {
    Bytes chunk;
    put_chunk(chunk, "eXIf", exif_orientation_tiff(orientation));
    Bytes out(png.begin(), png.begin() + 33);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// A simple-format WebP (one VP8 or VP8L chunk) of width × height rewritten in the extended
// format with an EXIF chunk carrying the orientation.
inline Bytes with_webp_orientation(const Bytes& webp, std::uint32_t width, std::uint32_t height, int orientation) {
    EXPECT_TRUE(webp.size() > 16 && (std::equal(webp.begin() + 12, webp.begin() + 16, "VP8 ") ||
                                     std::equal(webp.begin() + 12, webp.begin() + 16, "VP8L")))
        << "not a simple-format WebP";
    const auto le = [](Bytes& out, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    le(body, 10, 4);
    body.insert(body.end(), {0x08, 0, 0, 0});  // the EXIF flag
    le(body, width - 1, 3);
    le(body, height - 1, 3);
    body.insert(body.end(), webp.begin() + 12, webp.end());
    const Bytes tiff = exif_orientation_tiff(orientation);
    body.insert(body.end(), {'E', 'X', 'I', 'F'});
    le(body, static_cast<std::uint32_t>(tiff.size()), 4);
    body.insert(body.end(), tiff.begin(), tiff.end());
    if (tiff.size() % 2) body.push_back(0);
    Bytes out = {'R', 'I', 'F', 'F'};
    le(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The mean absolute difference of two pictures of one size and channel count; a large figure
// when they differ in size.
inline double mean_difference(const image::Image8& a, const image::Image8& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.samples.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(int(a.samples[i]) - int(b.samples[i]));
    return sum / double(a.samples.size());
}

}  // namespace korvane::testing
