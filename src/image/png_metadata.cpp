/*
 * Puts a metadata text into a PNG by decoding and re-encoding the picture, and reads such a text
 * back by walking the chunks. For writing, encode_png_with_metadata builds the iTXt chunk, has
 * decode_first_frame fill a Frame through libpng, gives those rows to encode_png_rows and splices
 * the chunk into the result. For reading, png_metadata_text does without libpng: it checks lengths
 * and CRCs itself and passes iTXt data to itxt_text, which turns to inflate_bounded for compressed
 * text. The libpng callbacks of one decode share a ReadState on the caller's stack, holding the
 * read position and the error text.
 */
#include "image/png_metadata.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include "image/image_core.h"
#include "image/png_encode.h"
#include "base/text_util.h"

namespace korvane::image {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// 2^31 − 1, the largest length a PNG chunk may declare. The writer keeps to it and the reader
// refuses more.
constexpr std::size_t kMaxChunkData = 0x7FFFFFFF;
// Reported both when the frame's size passes the address range and when an allocation for it
// fails.
constexpr const char* kUnknownBufferSize = "Unknown PNG output buffer size";

// ---- Decoding the first frame (libpng, no transformations but de-interlacing)

struct ReadState {
    const std::uint8_t* data;
    std::size_t size;
    // Stays at or below `size`, which on_read relies on when it subtracts.
    std::size_t pos;
    // A fixed array, so on_error can fill it just before the longjmp without leaving a string to
    // destroy.
    char error[256];
};

// The decoded frame; plain C data so that a longjmp out of libpng skips no destructor.
struct Frame {
    png_uint_32 width;
    png_uint_32 height;
    int bit_depth;
    int color_type;
    std::size_t row_bytes;
    std::uint8_t* first_row;  // calloc'd, freed by the caller
    std::uint8_t* pixels;     // calloc'd, freed by the caller
    png_bytep* rows;          // calloc'd, freed by the caller
};

// libpng requires that its error handler does not return. The message is copied into the state,
// cut to 255 characters, and control jumps to the setjmp in decode_first_frame, which cleans up.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message ? message : "PNG decoding failed");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng sizes the buffer of some chunks by their declared length before reading them, past
// png_set_chunk_malloc_max; every allocation of the reader is held to the limit here.
png_voidp bounded_malloc(png_structp, png_alloc_size_t size) {
    // A null return is libpng's sign of a failed allocation. The frame's own buffers come from
    // calloc directly, so this limit does not bound the picture's size.
    return size > kPngReaderLimit ? nullptr : std::malloc(size);
}

void bounded_free(png_structp, png_voidp p) { std::free(p); }

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // Compares with the bytes left instead of adding to `pos`, so a huge length cannot wrap.
    // png_error does not return, so the copy runs only when the whole request can be met.
    if (length > state->size - state->pos) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, state->data + state->pos, length);
    state->pos += length;
}

int samples_per_pixel(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;  // grey, palette indices
    }
}

bool fail(ReadState* state, const char* text) {
    std::snprintf(state->error, sizeof state->error, "%s", text);
    return false;
}

// Fills `frame` and returns true, or returns false with the reason in state->error. Buffers
// allocated before a failure stay in `frame`, so the caller must zero it beforehand and free its
// three pointers on either result.
bool decode_first_frame(ReadState* state, Frame* frame) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state, on_error, on_warning, nullptr,
                                               bounded_malloc, bounded_free);
    if (!png) return fail(state, "cannot create PNG reader");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(state, "cannot create PNG reader");
    }
    // setjmp gives 0 at first; an error in a later libpng call comes back here with 1. `png` and
    // `info` are not changed between the two, so their values still hold after the jump. It must
    // precede the first call that can raise an error.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, state, on_read);
    png_set_chunk_malloc_max(png, kPngReaderLimit);
    png_read_info(png, info);
    frame->width = png_get_image_width(png, info);
    frame->height = png_get_image_height(png, info);
    frame->bit_depth = png_get_bit_depth(png, info);
    frame->color_type = png_get_color_type(png, info);
    // The number of times the rows must be read: 7 for an interlaced image, otherwise 1. It has to
    // be set before png_read_update_info.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // 128 bits because the product can pass 64: RGBA at 16 bits takes 8 bytes a pixel, so sides
    // near 2^31 would need about 2^65 bytes.
    const unsigned __int128 row_bits =
        static_cast<unsigned __int128>(frame->width) * samples_per_pixel(frame->color_type) * frame->bit_depth;
    // Rows are padded to whole bytes: 10 grey pixels of 1 bit are 10 bits, (10 + 7) / 8 = 2 bytes.
    const unsigned __int128 row_bytes = (row_bits + 7) / 8;
    const unsigned __int128 total = row_bytes * frame->height;
    if (total > static_cast<unsigned __int128>(std::numeric_limits<std::ptrdiff_t>::max())) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(state, kUnknownBufferSize);
    }
    frame->row_bytes = static_cast<std::size_t>(row_bytes);
    // A header may claim a huge image whose data is not image data. The first row is decoded
    // before the frame is made: calloc's untouched zero pages cost nothing, but an allocator
    // that marks every page it hands out (the sanitizers') pays for the whole frame.
    frame->first_row = static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(1, frame->row_bytes), 1));
    if (!frame->first_row) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(state, kUnknownBufferSize);
    }
    png_read_row(png, frame->first_row, nullptr);
    frame->pixels = static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(1, static_cast<std::size_t>(total)), 1));
    frame->rows = static_cast<png_bytep*>(std::calloc(std::max<png_uint_32>(1, frame->height), sizeof(png_bytep)));
    if (!frame->pixels || !frame->rows) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(state, kUnknownBufferSize);
    }
    // Fixed row addresses let the later passes of an interlaced image add their pixels to what
    // earlier passes left there.
    for (png_uint_32 y = 0; y < frame->height; ++y) frame->rows[y] = frame->pixels + y * frame->row_bytes;
    // Row 0 holds only the first pass's pixels yet, the rest zero as in the frame.
    std::memcpy(frame->pixels, frame->first_row, frame->row_bytes);
    // png_read_image's order: every row once in each pass.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = pass == 0 ? 1 : 0; y < frame->height; ++y) png_read_row(png, frame->rows[y], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---- Chunks

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Each byte is widened to unsigned before its shift; a plain byte would become a signed int, and
// one of 0x80 or more shifted by 24 would not fit it.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A PNG chunk's CRC covers its type and data but not its length field, so callers start at the
// type and pass the data length plus 4. The loop is there because zlib takes its count as a uInt,
// narrower than size_t.
std::uint32_t chunk_crc(const std::uint8_t* type_and_data, std::size_t size) {
    uLong crc = crc32(0, nullptr, 0);
    while (size > 0) {
        const auto part = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, type_and_data, part);
        type_and_data += part;
        size -= part;
    }
    return static_cast<std::uint32_t>(crc);
}

Result<std::vector<std::uint8_t>> metadata_chunk(std::string_view text) {
    // The 32 is the 27-byte keyword plus the 5 bytes behind it, so the longest text accepted gives
    // a length of exactly 2^31 − 1.
    if (text.size() > kMaxChunkData - 32) return err("the metadata text is too long for a PNG chunk");
    const std::size_t length = kPngMetadataKeyword.size() + 5 + text.size();
    std::vector<std::uint8_t> chunk;
    // The 12 are length, type and CRC at 4 bytes each. A text of 5 bytes has length 37 and makes a
    // chunk of 49 bytes.
    chunk.reserve(length + 12);
    put_be32(chunk, static_cast<std::uint32_t>(length));
    chunk.insert(chunk.end(), {'i', 'T', 'X', 't'});
    chunk.insert(chunk.end(), kPngMetadataKeyword.begin(), kPngMetadataKeyword.end());
    // keyword separator, compression flag 0, method 0, empty language tag and translated keyword
    chunk.insert(chunk.end(), {0, 0, 0, 0, 0});
    chunk.insert(chunk.end(), text.begin(), text.end());
    put_be32(chunk, chunk_crc(chunk.data() + 4, length + 4));
    return chunk;
}

// Inflates 16 KiB at a time and checks the total before each append, so `out` stays within
// kPngReaderLimit however far the input would expand. Bytes after the end of the zlib stream are
// ignored.
Result<std::string> inflate_bounded(std::span<const std::uint8_t> data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return err("cannot start the zlib decoder");
    std::string out;
    std::uint8_t buffer[16384];
    z.next_in = const_cast<Bytef*>(data.data());
    // The cast loses nothing: the data comes from one chunk, whose length was held to 2^31 − 1.
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        // Input that runs out before the stream's end, empty input included, surfaces here as
        // Z_BUF_ERROR once inflate can make no progress, so the loop cannot spin.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            std::string why = z.msg ? z.msg : rc == Z_BUF_ERROR ? "the stream ends early" : "zlib error";
            inflateEnd(&z);
            return err(fmt::format("corrupt compressed text in the iTXt chunk: {}", why));
        }
        const std::size_t got = sizeof buffer - z.avail_out;
        if (out.size() + got > kPngReaderLimit) {
            inflateEnd(&z);
            return err(fmt::format("the compressed text of the iTXt chunk inflates past the limit of {} bytes",
                                   kPngReaderLimit));
        }
        out.append(reinterpret_cast<const char*>(buffer), got);
    }
    inflateEnd(&z);
    return out;
}

// The text of an iTXt chunk's data, or nothing when its keyword is another one.
Result<std::optional<std::string>> itxt_text(std::span<const std::uint8_t> data) {
    const auto* begin = reinterpret_cast<const char*>(data.data());
    std::string_view rest(begin, data.size());
    const std::size_t keyword_end = rest.find('\0');
    if (keyword_end == std::string_view::npos) return err("malformed iTXt chunk: the keyword has no end");
    // Decided before the other fields are looked at, so a chunk with another keyword is skipped
    // even if the rest of it is malformed.
    if (rest.substr(0, keyword_end) != kPngMetadataKeyword) return std::optional<std::string>();
    rest.remove_prefix(keyword_end + 1);
    if (rest.size() < 2) return err("malformed iTXt chunk: the compression fields are missing");
    const auto flag = static_cast<unsigned char>(rest[0]);
    const auto method = static_cast<unsigned char>(rest[1]);
    rest.remove_prefix(2);
    for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) return err("malformed iTXt chunk: a text field has no end");
        rest.remove_prefix(end + 1);
    }
    std::string text;
    // The method byte counts only for compressed text; with flag 0 any value is accepted.
    if (flag == 0) {
        text.assign(rest);
    } else if (flag == 1 && method == 0) {
        auto inflated = inflate_bounded({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()});
        if (!inflated) return err(inflated.take_error());
        text = std::move(*inflated);
    } else {
        return err(fmt::format("malformed iTXt chunk: unknown compression flag {} or method {}", flag, method));
    }
    // Checked after both branches, so inflated text is held to the same rule as stored text.
    if (!base::is_valid_utf8(text)) return err("the text of the iTXt chunk is not valid UTF-8");
    return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_with_metadata(std::span<const std::uint8_t> png, std::string_view text) {
    // Built first, so a text that is too long fails before any decoding.
    auto chunk = metadata_chunk(text);
    if (!chunk) return err(chunk.take_error());

    // A file cut short is refused before libpng sees it: it would size buffers by chunk
    // lengths that run past the end of the data.
    if (png.size() >= 8 && std::memcmp(png.data(), kSignature, 8) == 0) KORVANE_TRY(check_png_complete(png));
    ReadState state{png.data(), png.size(), 0, {}};
    Frame frame{};
    const bool decoded = decode_first_frame(&state, &frame);
    // Frees the buffers on every return below. After a decode that failed early the pointers are
    // still null from `Frame frame{}`, which free accepts.
    struct Release {
        Frame& f;
        ~Release() {
            std::free(f.first_row);
            std::free(f.pixels);
            std::free(f.rows);
        }
    } release{frame};
    if (!decoded) return err(state.error);

    PngRows rows;
    rows.width = frame.width;
    rows.height = frame.height;
    rows.color = static_cast<PngColorType>(frame.color_type);
    rows.bit_depth = frame.bit_depth;
    rows.data = frame.pixels;
    rows.stride = frame.row_bytes;
    auto encoded = encode_png_rows(rows, PngOptions{});
    if (!encoded) return err(encoded.take_error());

    // The writer's output starts with the signature and the 25 bytes of IHDR; the metadata
    // chunk goes right behind them, before the image data.
    constexpr std::size_t kAfterHeader = 8 + 25;
    std::vector<std::uint8_t>& out = *encoded;
    out.insert(out.begin() + kAfterHeader, chunk->begin(), chunk->end());
    // `out` is a reference into `encoded`; without the move the whole file would be copied.
    return std::move(out);
}

Result<std::optional<std::string>> png_metadata_text(std::span<const std::uint8_t> png) {
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return err("Invalid PNG signature.");
    std::size_t at = 8;
    bool first = true;
    while (true) {
        // `at` never passes the end, because the length check below covers each whole chunk before
        // `at` advances, so this subtraction cannot wrap. A PNG without an IDAT chunk ends up here
        // after its last chunk.
        if (png.size() - at < 8) return err("the PNG data ends before its image data");
        const std::uint32_t length = be32(&png[at]);
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (length > kMaxChunkData) return err(fmt::format("PNG chunk '{}' has an invalid length {}", type, length));
        // Data and CRC must both be present before either is read. The sum is made in size_t.
        if (png.size() - at - 8 < std::size_t{length} + 4) return err(fmt::format("PNG chunk '{}' is truncated", type));
        if (first && (type != "IHDR" || length != 13)) return err("the PNG data does not start with its header");
        first = false;
        // Every chunk up to and including the first IDAT is checked, before its contents are used.
        if (chunk_crc(&png[at + 4], std::size_t{length} + 4) != be32(&png[at + 8 + length]))
            return err(fmt::format("CRC error in PNG chunk '{}'", type));
        if (type == "IDAT") return std::optional<std::string>();
        if (type == "iTXt") {
            auto text = itxt_text(png.subspan(at + 8, length));
            // Returns on an error or on a text found; an iTXt chunk with another keyword gives an
            // empty optional and the walk goes on.
            if (!text || *text) return text;
        }
        at += 12 + std::size_t{length};
    }
}

}  // namespace korvane::image
