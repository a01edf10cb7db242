/*
 * Checks that encode_png_with_metadata writes a normalised PNG carrying one metadata text chunk,
 * and that png_metadata_text gets that text back or reports why it cannot. Inputs are assembled
 * chunk by chunk, written with libpng from generated pixels, or produced by ffmpeg, so both
 * ordinary and deliberately damaged files can be fed in. Outputs are judged in two independent
 * ways: chunks_of walks the raw bytes to check framing and order, and libpng_read decodes the
 * pixels for comparison with the source. Each test builds its own input, and the only value they
 * share is the constant keyword.
 */
#include "image/png_metadata.h"

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "support/files.h"
#include "support/image_fixtures.h"
#include "support/media_fixtures.h"
#include "support/mp4_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::image {
namespace {

using testing::put_be32;
using testing::put_chunk;
using Bytes = std::vector<std::uint8_t>;

// Held as a std::string so that tests can append to it, for example to form a longer keyword that
// must not match.
const std::string kKeyword(kPngMetadataKeyword);

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The stored CRC is not kept here, because chunks_of compares it while parsing. The length is
// simply data.size().
struct Chunk {
    std::string type;
    Bytes data;
};

// Every chunk of a PNG in order, each CRC checked against zlib's CRC-32 of type and data.
std::vector<Chunk> chunks_of(const Bytes& png) {
    // Failures in this function are recorded with EXPECT, so the caller still receives the chunks
    // parsed so far and continues its own checks.
    std::vector<Chunk> out;
    EXPECT_GE(png.size(), 8u);
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: 4 of length, 4 of type, 4 of CRC and no data. IEND is
    // such a chunk, so the condition has to accept exactly 12 remaining bytes.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                     (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
        c.data.assign(png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + length));
        // The CRC covers the type and the data but not the length field, so it starts 4 bytes into
        // the chunk and spans length + 4 bytes. For an empty IEND that is just the four type
        // letters.
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &png[at + 4], length + 4));
        const std::uint8_t* stored = &png[at + 8 + length];
        EXPECT_EQ(crc, (std::uint32_t{stored[0]} << 24) | (std::uint32_t{stored[1]} << 16) |
                           (std::uint32_t{stored[2]} << 8) | stored[3])
            << "CRC of " << c.type;
        out.push_back(std::move(c));
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return out;
}

// Goes through chunks_of, so asking for the types also checks every CRC and the absence of
// trailing bytes.
std::vector<std::string> chunk_types(const Bytes& png) {
    std::vector<std::string> types;
    for (const auto& c : chunks_of(png)) types.push_back(c.type);
    return types;
}

Bytes signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }

// Yields the 13 data bytes of an IHDR; the two fixed zeros are the compression and filter methods.
// With 12 bytes of framing the chunk takes 25 bytes, so the next one starts at offset 8 + 25 = 33,
// a sum that the tests cutting or altering files rely on.
Bytes ihdr_data(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t color, std::uint8_t interlace) {
    Bytes d;
    put_be32(d, w);
    put_be32(d, h);
    d.insert(d.end(), {depth, color, 0, 0, interlace});
    return d;
}

// The buffer is first sized for the worst case by compressBound. compress2 then overwrites size
// with the real length, and the second resize drops the unused tail, which would otherwise end up
// as stray bytes in the chunk.
Bytes zlib(const Bytes& raw, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(size);
    compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    z.resize(size);
    return z;
}

// A zlib stream of `mebibytes` MiB of one letter, made fast with run-length matching.
Bytes zlib_of_repeats(std::size_t mebibytes) {
    z_stream z{};
    // Window bits of 15, positive and without an offset, ask for a zlib header and checksum around
    // the deflate data, the form PNG uses for compressed text.
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
    const Bytes block(1u << 20, 'a');
    Bytes out(64u << 10);
    std::size_t used = 0;
    for (std::size_t i = 0; i < mebibytes; ++i) {
        z.next_in = const_cast<Bytef*>(block.data());
        z.avail_in = static_cast<uInt>(block.size());
        // Only the last block is sent with Z_FINISH. Finishing earlier would end the stream, and
        // the later blocks could not be added.
        const int flush = i + 1 == mebibytes ? Z_FINISH : Z_NO_FLUSH;
        do {
            // Growing may move the buffer, so next_out is worked out again from used on each pass
            // instead of being kept across the resize.
            if (out.size() - used < 4096) out.resize(out.size() * 2);
            z.next_out = out.data() + used;
            z.avail_out = static_cast<uInt>(out.size() - used);
            deflate(&z, flush);
            // The free space left in the buffer gives the total written so far. The loop repeats
            // while input remains or, when finishing, while the output was filled completely,
            // since deflate may then still hold bytes. On earlier blocks such held bytes come out
            // with a later call.
            used = out.size() - z.avail_out;
        } while (z.avail_in > 0 || (flush == Z_FINISH && z.avail_out == 0));
    }
    deflateEnd(&z);
    out.resize(used);
    return out;
}

// Lays out iTXt data in its fixed order: keyword, zero, compression flag, compression method,
// language tag, zero, translated keyword, zero, text. With the default arguments the keyword is
// followed by exactly five zero bytes. Only the text is ever compressed; the fields before it stay
// plain.
Bytes itxt(const std::string& keyword, const std::string& text, bool compressed = false,
           const std::string& language = "", const std::string& translated = "") {
    Bytes d = bytes_of(keyword);
    d.insert(d.end(), {0, static_cast<std::uint8_t>(compressed ? 1 : 0), 0});
    d.insert(d.end(), language.begin(), language.end());
    d.push_back(0);
    d.insert(d.end(), translated.begin(), translated.end());
    d.push_back(0);
    const Bytes body = compressed ? zlib(bytes_of(text)) : bytes_of(text);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// A 2 × 2 8-bit grey PNG with `before` chunks between IHDR and IDAT and `after` chunks
// between IDAT and IEND.
Bytes grey_png(const std::vector<Chunk>& before, const std::vector<Chunk>& after = {}) {
    Bytes png = signature();
    put_chunk(png, "IHDR", ihdr_data(2, 2, 8, 0, 0));
    for (const auto& c : before) put_chunk(png, c.type.c_str(), c.data);
    // Two rows, each a filter byte of 0 (no filtering) followed by two grey samples: 10 and 20,
    // then 30 and 40.
    put_chunk(png, "IDAT", zlib({0, 10, 20, 0, 30, 40}));
    for (const auto& c : after) put_chunk(png, c.type.c_str(), c.data);
    put_chunk(png, "IEND", {});
    return png;
}

// ---- A libpng writer and reader for sources and for checking outputs

struct RawImage {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 8, color_type = 0, interlace = 0;
    Bytes rows;  // packed rows as PNG stores them (16-bit big-endian), no gaps
    // Rounds the row's bits up to whole bytes. A 13-pixel 1-bit grey row gives (13 + 7) / 8 = 2
    // bytes; a 7-pixel 16-bit RGBA row gives (448 + 7) / 8 = 56. Grey and indexed images fall
    // through to one sample per pixel.
    std::size_t row_bytes() const {
        const int spp = color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
        return (std::size_t{width} * spp * static_cast<std::size_t>(bit_depth) + 7) / 8;
    }
};

// Write callback for libpng, which hands over the file in pieces. The I/O pointer is the output
// vector registered in libpng_write, so the pieces must be appended in the order they arrive.
void append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

Bytes libpng_write(const RawImage& image) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a non-zero value, so this has to be set
    // before the calls that can fail. The branch frees both structs, records a test failure and
    // returns no bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the source";
        return {};
    }
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.color_type,
                 image.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, 0, 0);
    png_write_info(png, info);
    // libpng wants one pointer per row. They point straight into image.rows, so nothing is copied,
    // and the const_cast is there because its interface takes non-const rows. png_write_image
    // needs all rows at once, as an interlaced image is written in several passes over them.
    std::vector<png_bytep> rows(image.height);
    for (png_uint_32 y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.rows.data() + y * image.row_bytes());
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Read position over borrowed bytes. The vector must outlive the libpng calls that use it.
struct Reader {
    const Bytes* data;
    std::size_t pos = 0;
};

void consume(png_structp png, png_bytep out, png_size_t size) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // pos never passes the end, so the subtraction cannot wrap. png_error does not return: it
    // jumps to the setjmp in libpng_read, and the copy below is not reached for a short read.
    if (size > r->data->size() - r->pos) png_error(png, "short");
    std::memcpy(out, r->data->data() + r->pos, size);
    r->pos += size;
}

RawImage libpng_read(const Bytes& bytes) {
    RawImage image;
    Reader reader{&bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng could not read the output";
        return {};
    }
    png_set_read_fn(png, &reader, consume);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bit_depth = png_get_bit_depth(png, info);
    image.color_type = png_get_color_type(png, info);
    image.interlace = png_get_interlace_type(png, info);
    // Asks libpng to merge the Adam7 passes into whole rows, and has to come before
    // png_read_update_info, which settles the row layout. No expanding or byte-swapping is
    // requested, so rows keep the file's own depth and order and row_bytes() matches what libpng
    // writes into them.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The header fields must be filled in before this, because row_bytes() computes from them.
    image.rows.assign(image.row_bytes() * image.height, 0);
    std::vector<png_bytep> rows(image.height);
    for (png_uint_32 y = 0; y < image.height; ++y) rows[y] = image.rows.data() + y * image.row_bytes();
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

// Packed rows whose unused low bits of each row's last byte are zero, as a decoder delivers them.
RawImage noise_image(png_uint_32 w, png_uint_32 h, int depth, int color, int interlace) {
    RawImage image;
    image.width = w;
    image.height = h;
    image.bit_depth = depth;
    image.color_type = color;
    image.interlace = interlace;
    const std::size_t row = image.row_bytes();
    image.rows.resize(row * h);
    // A fixed seed makes the noise the same on every run, so a failure can be repeated. The top
    // byte of each step is taken because the low bits of such a generator repeat with short
    // periods.
    std::uint32_t s = 12345;
    for (auto& b : image.rows) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    const std::size_t used_bits = std::size_t{w} * static_cast<std::size_t>(depth) *
                                  (color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1);
    if (used_bits % 8 != 0) {
        // Keeps only the bits that hold pixels. For 13 one-bit pixels, 13 % 8 = 5 bits are used in
        // the last byte, so the mask is 0xFF << 3 cut to a byte, 0xF8. Without this the exact row
        // comparison could fail on padding that carries no image data.
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - used_bits % 8));
        for (png_uint_32 y = 0; y < h; ++y) image.rows[y * row + row - 1] &= mask;
    }
    return image;
}

// ---- Writing

TEST(PngMetadataWrite, ChunkLayoutIsExact) {
    const std::string persian = "{\"prompt\":\"\xd8\xaa\xd8\xb5\xd9\x88\xdb\x8c\xd8\xb1\"}";
    // The list covers empty text, plain ASCII, multi-byte UTF-8 and a long text. Lengths are
    // counted in bytes, so the Persian sample counts as 23, not as its number of characters.
    const std::vector<std::string> texts = {"", "{\"schemaVersion\":\"1.0\"}", persian, std::string(300000, 'x')};
    // The source carries chunks that must all go: colour, physical size, text, an old metadata
    // chunk before and after the image data.
    const Bytes source = grey_png(
        {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
         {"tEXt", bytes_of("Comment\0hello")}, {"iTXt", itxt(kKeyword, "old")}},
        {{"iTXt", itxt(kKeyword, "older")}});
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size());
        auto out = encode_png_with_metadata(source, text);
        ASSERT_TRUE(out.ok()) << out.error();
        ASSERT_EQ(Bytes(out->begin(), out->begin() + 8), signature());
        const auto chunks = chunks_of(*out);
        // This is an ASSERT because the checks below index the four chunks directly.
        ASSERT_EQ(chunks.size(), 4u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[0].data, ihdr_data(2, 2, 8, 0, 0));
        EXPECT_EQ(chunks[1].type, "iTXt");
        Bytes expected = bytes_of(kKeyword);
        // The five zeros are the keyword's end, the flag for uncompressed text, the compression
        // method, an empty language tag and an empty translated keyword.
        expected.insert(expected.end(), {0, 0, 0, 0, 0});
        expected.insert(expected.end(), text.begin(), text.end());
        EXPECT_EQ(chunks[1].data, expected);
        // The keyword's 27 bytes and the five zeros make 32, so empty text gives a 32-byte chunk
        // and the long text one of 300032 bytes.
        EXPECT_EQ(chunks[1].data.size(), 32 + text.size());
        EXPECT_EQ(chunks[2].type, "IDAT");
        // A deflate stream whose zlib header announces the default level (6).
        ASSERT_GE(chunks[2].data.size(), 2u);
        // The low four bits of the first zlib byte name the method, where 8 is deflate. The top
        // two bits of the second give the level class, where 2 is the default. A header of 0x78
        // 0x9C passes both checks.
        EXPECT_EQ(chunks[2].data[0] & 0x0F, 8);
        EXPECT_EQ(chunks[2].data[1] >> 6, 2);
        EXPECT_EQ(chunks[3].type, "IEND");
        EXPECT_TRUE(chunks[3].data.empty());

        auto back = png_metadata_text(*out);
        ASSERT_TRUE(back.ok()) << back.error();
        // Compares an optional with a string, so for the empty text the reader must report a
        // present but empty value; an absent one would fail.
        EXPECT_EQ(*back, text);
    }
}

TEST(PngMetadataWrite, PixelsSurviveInTheirSampleLayout) {
    struct Case {
        const char* name;
        png_uint_32 w, h;
        int depth, color, interlace;
    };
    const Case cases[] = {
        {"16-bit RGBA", 7, 5, 16, 6, 0},
        {"1-bit grey, width not a multiple of 8", 13, 6, 1, 0, 0},
        {"interlaced 8-bit RGB", 19, 11, 8, 2, 1},
        {"interlaced 2-bit grey", 9, 9, 2, 0, 1},
        {"interlaced 1 × 1 RGBA, six of the seven passes empty", 1, 1, 8, 6, 1},
        {"interlaced 16-bit RGBA, 3 × 2", 3, 2, 16, 6, 1},
        {"16-bit grey", 5, 3, 16, 0, 0},
        {"8-bit grey and alpha", 4, 4, 8, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawImage source = noise_image(c.w, c.h, c.depth, c.color, c.interlace);
        const Bytes encoded = libpng_write(source);
        auto out = encode_png_with_metadata(encoded, "{}");
        ASSERT_TRUE(out.ok()) << out.error();
        const RawImage back = libpng_read(*out);
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
        EXPECT_EQ(back.bit_depth, c.depth);
        EXPECT_EQ(back.color_type, c.color);
        // The output is expected to be non-interlaced even when the source was interlaced. The
        // pixels still have to match, because both sides are compared as whole rows, not as
        // passes.
        EXPECT_EQ(back.interlace, 0);
        EXPECT_EQ(back.rows, source.rows);
    }
}

TEST(PngMetadataWrite, AnimatedPngKeepsItsFirstFrameOnly) {
    testing::TempDir dir;
    const auto apng = (dir / "anim.png").string();
    const auto first = (dir / "first.rgb").string();
    // Needs ffmpeg on the path. Five frames a second for 0.6 seconds gives three frames, enough
    // for the file to hold frames beyond the first.
    ASSERT_EQ(testing::run_shell("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=24x16:rate=5:duration=0.6 "
                                   "-pix_fmt rgb24 -plays 0 -f apng " + testing::shell_quote(apng))
                  .exit_code,
              0);
    ASSERT_EQ(testing::run_shell("ffmpeg -hide_banner -loglevel error -i " + testing::shell_quote(apng) +
                                   " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + testing::shell_quote(first))
                  .exit_code,
              0);
    const std::string source = testing::read_all(apng);
    const Bytes source_bytes(source.begin(), source.end());
    const auto types = chunk_types(source_bytes);
    // Frames after the first are stored in fdAT chunks. Without this check a still image would
    // pass the test and prove nothing about dropping frames.
    ASSERT_NE(std::find(types.begin(), types.end(), "fdAT"), types.end()) << "the source should be animated";

    auto out = encode_png_with_metadata(source_bytes, "{}");
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(chunk_types(*out), (std::vector<std::string>{"IHDR", "iTXt", "IDAT", "IEND"}));
    const RawImage back = libpng_read(*out);
    const std::string expected = testing::read_all(first);
    EXPECT_EQ(back.color_type, 2);
    // Raw rgb24 output has no row padding and neither do the packed rows, so the two can be
    // compared directly: 24 × 16 × 3 = 1152 bytes.
    EXPECT_EQ(std::string(back.rows.begin(), back.rows.end()), expected);
}

TEST(PngMetadataWrite, RewritingKeepsExactlyOneMetadataChunk) {
    auto once = encode_png_with_metadata(grey_png({}), "first");
    ASSERT_TRUE(once.ok()) << once.error();
    auto twice = encode_png_with_metadata(*once, "second");
    ASSERT_TRUE(twice.ok()) << twice.error();
    int metadata_chunks = 0;
    // Counts all three PNG text chunk types, so an old entry kept under another type would also be
    // noticed.
    for (const auto& c : chunks_of(*twice)) metadata_chunks += c.type == "iTXt" || c.type == "tEXt" || c.type == "zTXt";
    EXPECT_EQ(metadata_chunks, 1);
    EXPECT_EQ(png_metadata_text(*twice).value(), "second");
}

TEST(PngMetadataWrite, RefusesWhatItCannotWrite) {
    // An indexed image: the palette is not carried over, and a writer cannot store indices
    // without one.
    Bytes indexed = signature();
    put_chunk(indexed, "IHDR", ihdr_data(2, 1, 8, 3, 0));
    put_chunk(indexed, "PLTE", {255, 0, 0, 0, 255, 0});
    // One row: filter byte 0, then palette indices 0 and 1. Both exist in the two-entry palette,
    // so the source is consistent and the refusal has to come from the colour type.
    put_chunk(indexed, "IDAT", zlib({0, 0, 1}));
    put_chunk(indexed, "IEND", {});
    auto palette = encode_png_with_metadata(indexed, "{}");
    ASSERT_FALSE(palette.ok());
    EXPECT_NE(palette.error().find("palette"), std::string::npos) << palette.error();

    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_FALSE(encode_png_with_metadata(jpeg, "{}").ok());
    Bytes truncated = grey_png({});
    // Twenty bytes take away the 12-byte IEND, the CRC of IDAT and the last 4 bytes of its data,
    // which are the zlib checksum.
    truncated.resize(truncated.size() - 20);
    EXPECT_FALSE(encode_png_with_metadata(truncated, "{}").ok());
    // A header that claims a million by a million pixels over a few bytes of data fails
    // without decoding (or allocating) the claimed image.
    auto huge = encode_png_with_metadata(testing::png_with_header_only(1000000, 1000000), "{}");
    EXPECT_FALSE(huge.ok());
}

TEST(PngMetadataWrite, DataThatEndsEarlyIsRefusedBeforeLibpngReadsIt) {
    // A 1024 × 1024 picture, whole, then cut at each place a download can stop.
    Bytes raw;
    for (std::uint32_t y = 0; y < 1024; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < 1024; ++x) raw.insert(raw.end(), {std::uint8_t(x), std::uint8_t(y), 160, 255});
    }
    Bytes whole = signature();
    put_chunk(whole, "IHDR", ihdr_data(1024, 1024, 8, 6, 0));
    // The explicit length of 14 keeps the zero between keyword and text, where a plain literal
    // would stop. With 12 bytes of framing the chunk is 26 bytes long, the number used in the cuts
    // below.
    put_chunk(whole, "tEXt", bytes_of(std::string("Comment\0hello!", 14)));
    put_chunk(whole, "IDAT", zlib(raw));
    put_chunk(whole, "IEND", {});
    // The uncut file must be accepted first, so that the refusals below can be put down to the
    // cuts alone.
    ASSERT_TRUE(encode_png_with_metadata(whole, "{}").ok());
    const auto cut = [&](std::size_t length) { return Bytes(whole.begin(), whole.begin() + static_cast<long>(length)); };

    // The image data chunk's header after the text chunk, declaring 1.1 GB that are not there.
    Bytes declared = cut(8 + 25 + 26);
    put_be32(declared, 0x42000000);
    declared.insert(declared.end(), {'I', 'D', 'A', 'T'});
    ASSERT_EQ(declared.size(), 67u);

    // The offsets follow from the layout above. Byte 20 falls after the width inside IHDR, 43 is
    // two bytes into the text chunk's data, and 300 lies in the image data, which starts at 67.
    // Dropping the last 12 bytes removes exactly IEND.
    const std::pair<const char*, Bytes> rows[] = {
        {"the first 300 bytes", cut(300)},
        {"inside the header", cut(20)},
        {"inside the text chunk", cut(8 + 25 + 10)},
        {"inside the image data", cut(whole.size() / 2)},
        {"without the end chunk", cut(whole.size() - 12)},
        {"a chunk of 1.1 GB that is not there", declared},
    };
    for (const auto& [name, bytes] : rows) {
        auto written = encode_png_with_metadata(bytes, "{}");
        ASSERT_FALSE(written.ok()) << name;
        // Our text, not the reader's "unexpected end of PNG data": libpng never saw the file.
        EXPECT_EQ(written.error().rfind("truncated PNG file: ", 0), 0u) << name << ": " << written.error();
    }
}

// ---- Reading

TEST(PngMetadataRead, FindsTheFirstMatchingChunkBeforeTheImageData) {
    struct Case {
        const char* name;
        Bytes png;
        std::optional<std::string> expected;
    };
    // An absent entry is a successful read that yields no value, not an error. The near misses
    // each change one thing, such as letter case, prefix, length, chunk type or position, to show
    // that the match is exact.
    const Case cases[] = {
        {"plain chunk", grey_png({{"iTXt", itxt(kKeyword, "{\"a\":1}")}}), "{\"a\":1}"},
        {"behind other text chunks", grey_png({{"iTXt", itxt("Comment", "x")}, {"iTXt", itxt(kKeyword, "m")}}), "m"},
        {"language tag and translated keyword", grey_png({{"iTXt", itxt(kKeyword, "m", false, "fa", "\xd9\x85")}}), "m"},
        {"two matching chunks", grey_png({{"iTXt", itxt(kKeyword, "first")}, {"iTXt", itxt(kKeyword, "second")}}),
         "first"},
        {"compressed text", grey_png({{"iTXt", itxt(kKeyword, std::string(5000, 'q'), true)}}), std::string(5000, 'q')},
        {"only after the image data", grey_png({}, {{"iTXt", itxt(kKeyword, "late")}}), std::nullopt},
        {"keyword in another case", grey_png({{"iTXt", itxt("pelandor:generationmetadata", "m")}}), std::nullopt},
        {"bare keyword", grey_png({{"iTXt", itxt("GenerationMetadata", "m")}}), std::nullopt},
        {"longer keyword", grey_png({{"iTXt", itxt(kKeyword + "X", "m")}}), std::nullopt},
        {"tEXt with the keyword", grey_png({{"tEXt", bytes_of(kKeyword + std::string(1, '\0') + "m")}}),
         std::nullopt},
        {"zTXt with the keyword", grey_png({{"zTXt", [] {
                                                 Bytes d = bytes_of(kKeyword);
                                                 // The first zero ends the keyword and the second is
                                                 // the compression method. The chunk is well formed,
                                                 // so it is passed over for its type and not for
                                                 // damage.
                                                 d.insert(d.end(), {0, 0});
                                                 const Bytes z = zlib(bytes_of("m"));
                                                 d.insert(d.end(), z.begin(), z.end());
                                                 return d;
                                             }()}}),
         std::nullopt},
        {"no text at all", grey_png({}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = png_metadata_text(c.png);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, c.expected);
    }
}

TEST(PngMetadataRead, DamagedOrForeignDataIsAnError) {
    Bytes corrupt = bytes_of(kKeyword);
    // The flag 1 marks the text as compressed and 0x78 0x9C is a valid zlib header, so the failure
    // comes from the deflate data: the low bits of 0xFF select block type 3, which deflate
    // reserves.
    corrupt.insert(corrupt.end(), {0, 1, 0, 0, 0, 0x78, 0x9C, 0xFF, 0xFF, 0x00, 0x13});
    Bytes cut = itxt(kKeyword, std::string(3000, 'z'), true);
    // Removes the 4-byte checksum and the last 6 bytes of deflate data, so inflating runs out of
    // input before the stream ends.
    cut.resize(cut.size() - 10);
    // 80 MiB of one letter deflate to a few hundred KiB; inflating must stop at the reader's limit.
    Bytes bomb = bytes_of(kKeyword);
    bomb.insert(bomb.end(), {0, 1, 0, 0, 0});
    // 80 MiB is 83886080 bytes, above the limit of 67108864 that the expected message names.
    const Bytes z = zlib_of_repeats(80);
    bomb.insert(bomb.end(), z.begin(), z.end());
    Bytes bad_crc = grey_png({{"iTXt", itxt(kKeyword, "m")}});
    // Offset 33 is where the iTXt chunk starts. Ten bytes on, past its length and type, is the
    // third byte of the keyword, so the type stays readable and the error can name it. The flip is
    // made after the file is assembled, which leaves the stored CRC as it was.
    bad_crc[33 + 10] ^= 0x01;  // a byte inside the metadata chunk
    Bytes no_image = signature();
    put_chunk(no_image, "IHDR", ihdr_data(2, 2, 8, 0, 0));
    // The keyword is a different one, so the reader finds no match here and has to go on to the
    // end of the file.
    put_chunk(no_image, "iTXt", itxt("Comment", "x"));

    struct Case {
        const char* name;
        Bytes png;
        // A fragment of the expected message. Matching part of it ties each case to its own cause
        // without fixing the full wording.
        const char* says;
    };
    const Case cases[] = {
        {"corrupt compressed text", grey_png({{"iTXt", corrupt}}), "corrupt compressed text"},
        {"compressed text cut short", grey_png({{"iTXt", cut}}), "corrupt compressed text"},
        {"compressed text past the limit", grey_png({{"iTXt", bomb}}), "limit of 67108864 bytes"},
        {"text that is not UTF-8", grey_png({{"iTXt", itxt(kKeyword, "\xC3\x28")}}), "UTF-8"},
        {"CRC mismatch", bad_crc, "CRC error in PNG chunk 'iTXt'"},
        {"no image data", no_image, "ends before its image data"},
        {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9},
         "Invalid PNG signature."},
        {"empty", {}, "Invalid PNG signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = png_metadata_text(c.png);
        ASSERT_FALSE(text.ok());
        EXPECT_NE(text.error().find(c.says), std::string::npos) << text.error();
    }
}

}  // namespace
}  // namespace korvane::image
