// Small encoded images for the image tests, built in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "image/image_core.h"

namespace korvane::testing {

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(data.size() + 4))));
}

// A well-formed PNG header claiming width × height 8-bit RGB pixels, followed by a tiny
// image data stream: decoding it in full would need width × height × 3 bytes.
inline std::vector<std::uint8_t> png_with_header_only(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    std::vector<std::uint8_t> row(64, 0);
    uLongf size = compressBound(static_cast<uLong>(row.size()));
    std::vector<std::uint8_t> z(size);
    compress(z.data(), &size, row.data(), static_cast<uLong>(row.size()));
    z.resize(size);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", {});
    return png;
}

// An uncompressed 24-bit bottom-up BMP of an RGB raster.
inline std::vector<std::uint8_t> encode_bmp24(const image::Image8& rgb) {
    const std::uint32_t stride = (rgb.width * 3 + 3) / 4 * 4;
    const std::uint32_t data_size = stride * rgb.height;
    std::vector<std::uint8_t> out;
    auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    out.push_back('B');
    out.push_back('M');
    le(54 + data_size, 4);
    le(0, 4);
    le(54, 4);
    le(40, 4);
    le(rgb.width, 4);
    le(rgb.height, 4);
    le(1, 2);
    le(24, 2);
    le(0, 4);
    le(data_size, 4);
    le(2835, 4);
    le(2835, 4);
    le(0, 4);
    le(0, 4);
    for (std::uint32_t y = rgb.height; y-- > 0;) {
        const std::uint8_t* p = rgb.row(y);
        for (std::uint32_t x = 0; x < rgb.width; ++x, p += 3) {
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        for (std::uint32_t pad = rgb.width * 3; pad < stride; ++pad) out.push_back(0);
    }
    return out;
}

// A raster whose samples follow a fixed pseudo-random sequence.
template <class T>
image::Raster<T> noise_raster(std::uint32_t w, std::uint32_t h, std::uint32_t c, std::uint32_t seed = 1) {
    image::Raster<T> r(w, h, c);
    std::uint32_t s = seed;
    for (auto& v : r.samples) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<T>(s >> (32 - 8 * sizeof(T)));
    }
    return r;
}

}  // namespace korvane::testing
