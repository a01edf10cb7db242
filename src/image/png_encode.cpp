#include "image/png_encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <png.h>
#include <zlib.h>

namespace korvane::image {
namespace {

struct WriteState {
    std::vector<std::uint8_t>* out;
    char error[256];
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message ? message : "PNG encoding failed");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    try {
        state->out->insert(state->out->end(), data, data + size);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void on_flush(png_structp) {}

PngColorType color_for(std::uint32_t channels) {
    switch (channels) {
        case 1: return PngColorType::Grey;
        case 2: return PngColorType::GreyAlpha;
        case 4: return PngColorType::Rgba;
        default: return PngColorType::Rgb;
    }
}

// Everything between setjmp and a longjmp back is plain C data: no destructor is skipped.
bool write_png(const PngRows& rows, const PngOptions& options, const png_text* texts, int text_count,
               png_bytep* row_pointers, WriteState* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_error, on_warning);
    if (!png) {
        std::snprintf(state->error, sizeof state->error, "%s", "cannot create PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state->error, sizeof state->error, "%s", "cannot create PNG writer");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, on_write, on_flush);
    png_set_compression_level(png, options.compression_level);
    if (options.filter_none) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, rows.width, rows.height, rows.bit_depth, static_cast<int>(rows.color),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (text_count > 0) png_set_text(png, info, texts, text_count);
    png_write_info(png, info);
    png_write_image(png, row_pointers);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

void emit_idat(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kMaxChunk = 0x7FFFFFFF;
    do {
        const std::size_t part = std::min(size, kMaxChunk);
        put_be32(out, static_cast<std::uint32_t>(part));
        const std::size_t type_at = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        out.insert(out.end(), data, data + part);
        put_be32(out, static_cast<std::uint32_t>(
                          crc32(0, out.data() + type_at, static_cast<uInt>(part + 4))));
        data += part;
        size -= part;
    } while (size > 0);
}

// libpng cuts the zlib stream into IDAT chunks of its buffer size; the consecutive IDAT
// chunks are joined into one. Chunks are well formed: libpng has just written them.
std::vector<std::uint8_t> join_idat(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> out(png.begin(), png.begin() + 8);
    out.reserve(png.size());
    std::vector<std::uint8_t> idat;
    std::size_t at = 8;
    bool flushed = false;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be32(&png[at]);
        const bool is_idat = std::memcmp(&png[at + 4], "IDAT", 4) == 0;
        if (is_idat) {
            idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        } else {
            if (!idat.empty() && !flushed) {
                emit_idat(out, idat.data(), idat.size());
                flushed = true;
            }
            out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + length);
        }
        at += 12 + length;
    }
    return out;
}

template <class T>
Result<std::vector<std::uint8_t>> encode_raster(const Raster<T>& image, const PngOptions& options) {
    if (image.channels < 1 || image.channels > 4) return err("PNG encoding: unsupported channel count");
    PngRows rows;
    rows.width = image.width;
    rows.height = image.height;
    rows.color = color_for(image.channels);
    rows.bit_depth = sizeof(T) * 8;
    rows.stride = image.row_samples() * sizeof(T);
    if constexpr (sizeof(T) == 1) {
        rows.data = image.samples.data();
        return encode_png_rows(rows, options);
    } else {
        std::vector<std::uint8_t> big_endian(image.samples.size() * 2);
        for (std::size_t i = 0; i < image.samples.size(); ++i) {
            big_endian[2 * i] = static_cast<std::uint8_t>(image.samples[i] >> 8);
            big_endian[2 * i + 1] = static_cast<std::uint8_t>(image.samples[i]);
        }
        rows.data = big_endian.data();
        return encode_png_rows(rows, options);
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rows(const PngRows& rows, const PngOptions& options) {
    if (rows.height > 0 && !rows.data) return err("PNG encoding: no pixel data");
    std::vector<std::uint8_t> raw;
    WriteState state{&raw, {}};
    std::vector<png_bytep> row_pointers(rows.height);
    for (std::uint32_t y = 0; y < rows.height; ++y)
        row_pointers[y] = const_cast<png_bytep>(rows.data + y * rows.stride);
    std::vector<png_text> texts(options.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::memset(&texts[i], 0, sizeof(png_text));
        texts[i].compression = PNG_ITXT_COMPRESSION_NONE;
        texts[i].key = const_cast<char*>(options.texts[i].keyword.c_str());
        texts[i].text = const_cast<char*>(options.texts[i].text.c_str());
        texts[i].itxt_length = options.texts[i].text.size();
        texts[i].lang = const_cast<char*>("");
        texts[i].lang_key = const_cast<char*>("");
    }
    if (!write_png(rows, options, texts.data(), static_cast<int>(texts.size()), row_pointers.data(), &state))
        return err(state.error);
    return join_idat(raw);
}

Result<std::vector<std::uint8_t>> encode_png(const Image8& image, const PngOptions& options) {
    return encode_raster(image, options);
}

Result<std::vector<std::uint8_t>> encode_png(const Image16& image, const PngOptions& options) {
    return encode_raster(image, options);
}

}  // namespace korvane::image
