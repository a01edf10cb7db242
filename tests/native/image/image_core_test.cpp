/*
 * Checks base64, float narrowing, image decoding and PNG encoding, mostly by round trips: made
 * pixels go through an encoder and back through decode_image, and must return with the same
 * samples. Fixed tables cover what a round trip cannot show, such as which way a tie rounds or
 * which inputs are refused. libvips supplies files this code does not write itself, and zlib
 * checks the PNG output independently: chunks_of splits a file and verifies its CRCs, and
 * row_filters builds on it to inflate the pixel data. The tests pass no data to each other, though
 * libvips, started in vips_save, keeps process-wide state.
 */
#include "image/image_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include "base/base64.h"
#include "image/png_encode.h"
#include "support/image_fixtures.h"
#include "support/oriented_images.h"

namespace korvane::image {
namespace {

using testing::noise_raster;

// The view is built from a C string at the call, so a literal ends at its first NUL byte. The high
// bytes in the tables, such as \xff, pass through unchanged as unsigned values.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesAndDecodesEveryRemainder) {
    // The lengths run from 0 to 6 bytes, so each remainder modulo 3 occurs with its padding: "f"
    // leaves one byte and two "=", "fo" leaves two bytes and one "=", "foo" leaves none. The last
    // two rows reach the digits "/" and "+", which letters alone do not produce here.
    const struct { const char* plain; const char* text; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::base64_encode(bytes_of(c.plain)), c.text);
        auto decoded = base::base64_decode(c.text);
        // The streamed error() is evaluated only when the assertion fails, so it is not read from
        // a successful result. ASSERT rather than EXPECT matters because the next line
        // dereferences the result.
        ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes_of(c.plain)) << c.text;
    }
    // 97 bytes are 32 full groups and one byte over, so this round trip also ends in padding.
    const auto noise = noise_raster<std::uint8_t>(97, 1, 1).samples;
    EXPECT_EQ(*base::base64_decode(base::base64_encode(noise)), noise);
}

TEST(Base64, LargeInputsKeepEveryGroupInItsPlace) {
    // Megabytes are encoded in blocks on several threads: each length ends in another block
    // and remainder, and the text must decode to the same bytes.
    for (const std::size_t size : {std::size_t{3} << 20, (std::size_t{3} << 20) + 1, std::size_t{5'000'002}}) {
        std::vector<std::uint8_t> bytes(size);
        std::uint32_t s = static_cast<std::uint32_t>(size);
        // The top byte of the generator's state is used because the low bits of a generator modulo
        // 2^32 repeat after very short periods. A block that landed in the wrong place could then
        // match by chance.
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
        const std::string text = base::base64_encode(bytes);
        // Each started group of three bytes takes four characters: 3145729 bytes give 3145731 / 3
        // = 1048577 groups and 4194308 characters.
        ASSERT_EQ(text.size(), (size + 2) / 3 * 4) << size;
        auto back = base::base64_decode(text);
        ASSERT_TRUE(back.ok()) << size << ": " << back.error();
        EXPECT_TRUE(*back == bytes) << size;
    }
    // All ones is "/" throughout, with the padding the length asks for.
    const std::string ones = base::base64_encode(std::vector<std::uint8_t>(3'000'001, 0xff));
    // 3000001 bytes are 1000000 full groups, or 4000000 slashes, plus one byte. That byte's upper
    // six bits give one more slash at index 4000000; its last two bits, filled up with zeros, are
    // 110000 = 48, which is "w", at index 4000001.
    EXPECT_EQ(ones.find_first_not_of('/'), 4'000'001u);
    EXPECT_EQ(ones.substr(ones.size() - 4), "/w==");
}

TEST(Base64, RefusesEveryNonCanonicalForm) {
    // Refusing these keeps one text per byte string. In "Zg==" the digit g is 100000, whose upper
    // two bits finish the byte and whose lower four are spare; h is 100001, so "Zh==" would give
    // the same byte with a spare bit set.
    const char* refused[] = {
        "Zg",            // padding missing
        "Zg=",           // padding short
        "Zh==",          // spare bits set: a second text for "f"
        "Zm9=",          // spare bits set with one "="
        "Zg==Zg==",      // padding in the middle
        "Z===",          // three "="
        "====",
        "Zm9v\n",        // line break
        "Zm9 v",         // white space
        " Zm9v",
        "Zm-v",          // URL-safe alphabet
        "Zm_v",
        "data:image/png;base64,Zm9v",
    };
    for (const char* text : refused) EXPECT_FALSE(base::base64_decode(text).ok()) << text;
}

TEST(SampleConversion, RoundsHalvesAwayFromZeroAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each value goes through both widths, so 300 shows the limits apart: 255 in eight bits, but
    // 300 in sixteen. -0.5 rounds away from zero to -1 and is then clamped to 0. NaN must give 0,
    // since a plain cast of NaN to an integer is undefined behaviour in C++.
    const struct { float v; int u8; int u16; } cases[] = {
        {127.5f, 128, 128}, {0.5f, 1, 1}, {0.49f, 0, 0}, {-0.5f, 0, 0}, {-0.1f, 0, 0},
        {254.5f, 255, 255}, {255.4f, 255, 255}, {300.0f, 255, 300}, {65535.6f, 255, 65535},
        {1e30f, 255, 65535}, {inf, 255, 65535}, {-inf, 0, 0}, {nan, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturate_round<std::uint8_t>(c.v), c.u8) << c.v;
        EXPECT_EQ(saturate_round<std::uint16_t>(c.v), c.u16) << c.v;
    }
    // A signed target shows the rounding below zero, which the clamp to 0 hides for the unsigned
    // types.
    EXPECT_EQ(saturate_round<std::int32_t>(-2.5f), -3);
    EXPECT_EQ(saturate_round<std::uint32_t>(5e9), 4294967295u);
    // Truncation differs from rounding here, as 3454.99 would round to 3455. Negative values and
    // NaN still end at 0.
    EXPECT_EQ(saturate_trunc<std::uint32_t>(3454.99), 3454u);
    EXPECT_EQ(saturate_trunc<std::uint32_t>(-3.0), 0u);
    EXPECT_EQ(saturate_trunc<std::uint32_t>(std::nan("")), 0u);
}

TEST(HalfPrecision, NarrowsToNearestEven) {
    const float tiny = std::ldexp(1.0f, -24);  // smallest subnormal half
    // The expected values are bit patterns, so -0.0 must keep its sign bit, which a float
    // comparison would not notice. 65504 is the largest finite half; 65520 lies midway between it
    // and 65536, and the tie goes to the even side, which is infinity, while 65519 still rounds
    // down. Among the subnormals, half a step ties to 0 and one and a half steps tie to 2.
    const struct { float v; std::uint16_t h; } cases[] = {
        {0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {0.5f, 0x3800},
        {65504.0f, 0x7BFF}, {65519.0f, 0x7BFF}, {65520.0f, 0x7C00}, {1e9f, 0x7C00},
        {tiny, 0x0001}, {tiny * 0.5f, 0x0000}, {tiny * 1.5f, 0x0002}, {tiny * 0.51f, 0x0001},
        {std::ldexp(1.0f, -14), 0x0400},                     // smallest normal
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},              // tie, even stays
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},          // tie, odd rounds up
        {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01},
        {std::ldexp(1.0f, -14) * (1.0f - std::ldexp(1.0f, -12)), 0x0400},  // rounds up into the normals
        {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_half(c.v), c.h) << c.v;
    // A NaN needs all exponent bits set and a non-zero mantissa. Both are checked because a
    // mantissa that narrowed to zero would turn the NaN into infinity; the exact payload is left
    // open.
    EXPECT_EQ(float_to_half(std::numeric_limits<float>::quiet_NaN()) & 0x7C00, 0x7C00);
    EXPECT_NE(float_to_half(std::numeric_limits<float>::quiet_NaN()) & 0x03FF, 0);
}

TEST(HalfPrecision, EveryHalfSurvivesTheRoundTrip) {
    // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop; a 16-bit one would
    // wrap to 0 and run forever.
    for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
        const float f = half_to_float(static_cast<std::uint16_t>(h));
        // Infinity has the same exponent but a zero mantissa, so it is not skipped and must
        // survive bit for bit. NaNs need only stay NaN.
        const bool is_nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
        if (is_nan) {
            EXPECT_TRUE(std::isnan(f)) << h;
            continue;
        }
        ASSERT_EQ(float_to_half(f), h) << h;
    }
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
    // 0x3555 has exponent field 13, a scale of 2^-2, and mantissa 341, so its value is 0.25 * (1 +
    // 341 / 1024) = 0.333251953125, the nearest half to one third.
    EXPECT_EQ(half_to_float(0x3555), 0.333251953125f);
}

// A width of 37 makes rows of 111 bytes, not a multiple of four, so a 24-bit BMP of this raster
// needs padding that the decoder has to skip.
Image8 rgb_fixture() { return noise_raster<std::uint8_t>(37, 23, 3, 7); }

TEST(DecodeImage, PngKeepsItsSampleFormat) {
    for (std::uint32_t channels = 1; channels <= 4; ++channels) {
        const auto img8 = noise_raster<std::uint8_t>(19, 11, channels, channels);
        auto png8 = encode_png(img8);
        ASSERT_TRUE(png8.ok()) << png8.error();
        auto d8 = decode_image(*png8);
        ASSERT_TRUE(d8.ok()) << d8.error();
        // The variant's kind is asserted first because std::get throws on the wrong alternative.
        // It also proves that eight-bit files are not widened, as the sixteen-bit half below
        // proves that samples are not narrowed.
        ASSERT_TRUE(std::holds_alternative<Image8>(*d8));
        EXPECT_EQ(std::get<Image8>(*d8).channels, channels);
        EXPECT_EQ(std::get<Image8>(*d8).samples, img8.samples);

        const auto img16 = noise_raster<std::uint16_t>(13, 9, channels, channels);
        auto png16 = encode_png(img16);
        ASSERT_TRUE(png16.ok()) << png16.error();
        auto d16 = decode_image(*png16);
        ASSERT_TRUE(d16.ok()) << d16.error();
        ASSERT_TRUE(std::holds_alternative<Image16>(*d16));
        EXPECT_EQ(std::get<Image16>(*d16).samples, img16.samples);
    }
}

std::vector<std::uint8_t> vips_save(const Image8& img, const char* suffix) {
    EXPECT_EQ(vips_init("image-core-test"), 0);
    // libvips does not copy this memory, so img must stay alive and unchanged until the image has
    // been written and released.
    VipsImage* in = vips_image_new_from_memory(img.samples.data(), img.samples.size(), static_cast<int>(img.width),
                                               static_cast<int>(img.height), static_cast<int>(img.channels),
                                               VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    std::size_t len = 0;
    // The default WebP save is lossy, so it gets its own call asking for lossless; callers compare
    // those samples exactly. For other suffixes libvips picks the saver from the suffix. The
    // trailing nullptr ends the variable argument list and is required.
    const int rc = std::strcmp(suffix, ".webp") == 0
                       ? vips_webpsave_buffer(in, &buf, &len, "lossless", TRUE, nullptr)
                       : vips_image_write_to_buffer(in, suffix, &buf, &len, nullptr);
    g_object_unref(in);
    // EXPECT is used since ASSERT cannot return from a function with a result. After a failed save
    // that left buf null and len 0, the vector is simply empty and g_free accepts the null
    // pointer.
    EXPECT_EQ(rc, 0) << vips_error_buffer();
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

TEST(DecodeImage, ReadsWebpGifJpegAndBmp) {
    const Image8 rgb = rgb_fixture();

    auto webp = decode_image(vips_save(rgb, ".webp"));
    ASSERT_TRUE(webp.ok()) << webp.error();
    // Going through to_rgb8 makes the comparison independent of whether the decoder returned an
    // alpha channel. The BMP check below takes the samples directly, so there three channels in
    // RGB order are required.
    EXPECT_EQ(to_rgb8(*webp).samples, rgb.samples);

    auto bmp = decode_image(testing::encode_bmp24(rgb));
    ASSERT_TRUE(bmp.ok()) << bmp.error();
    EXPECT_EQ(std::get<Image8>(*bmp).samples, rgb.samples);

    // Lossy and palette formats: a flat colour comes back within a few levels.
    Image8 flat(16, 8, 3);
    for (std::size_t i = 0; i < flat.samples.size(); i += 3) flat.samples[i] = 200, flat.samples[i + 1] = 40, flat.samples[i + 2] = 90;
    for (const char* suffix : {".jpg", ".gif"}) {
        auto decoded = decode_image(vips_save(flat, suffix));
        ASSERT_TRUE(decoded.ok()) << suffix << ": " << decoded.error();
        const Image8 back = to_rgb8(*decoded);
        ASSERT_EQ(back.width, 16u);
        ASSERT_EQ(back.height, 8u);
        for (std::size_t i = 0; i < back.samples.size(); ++i)
            EXPECT_NEAR(back.samples[i], flat.samples[i], 4) << suffix << " sample " << i;
    }
}

TEST(DecodeImage, RefusesGarbageTruncationAndUnlistedFormats) {
    const Image8 rgb = rgb_fixture();
    auto png = *encode_png(rgb);
    const auto jpeg = vips_save(rgb, ".jpg");
    const auto bmp = testing::encode_bmp24(rgb);
    // The parameter is taken by value, so the shortened copy leaves the complete file intact for
    // the other cases.
    const auto half = [](std::vector<std::uint8_t> v) { v.resize(v.size() / 2); return v; };
    // stb_image reads the compression field as a signed number: a negative one is taken for
    // an uncompressed pixel array.
    auto negative_compression = bmp;
    // The compression field starts at byte 30, after the 14-byte file header and 16 bytes of the
    // info header, and is little-endian. Byte 33 is therefore its highest byte, and 0x80 there
    // sets the sign bit.
    negative_compression[33] = 0x80;
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> refused = {
        {"empty", {}},
        {"text", bytes_of("hello, this is not an image")},
        {"png signature only", std::vector<std::uint8_t>(png.begin(), png.begin() + 8)},
        {"truncated png", half(png)},
        {"png without its end chunk", std::vector<std::uint8_t>(png.begin(), png.end() - 12)},
        {"truncated jpeg", half(jpeg)},
        {"truncated bmp", half(bmp)},
        {"truncated bmp of a negative compression", half(negative_compression)},
        {"bmp of no columns", testing::encode_bmp24(Image8(0, 3, 3))},
        {"bmp of no rows", testing::encode_bmp24(Image8(3, 0, 3))},
        {"portable pixmap", bytes_of("P6\n2 2\n255\n\x01\x02\x03\x01\x02\x03\x01\x02\x03\x01\x02\x03")},
        {"svg", bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>")},
        {"tiff", bytes_of("II*\0\x08\0\0\0\0\0")},
    };
    for (const auto& [name, data] : refused) EXPECT_FALSE(decode_image(data).ok()) << name;
}

TEST(DecodeImage, AJpegComesOutUprightInEachOfTheEightOrientations) {
    const Image8 upright = testing::orientation_pattern();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        // The pixels are stored already turned for this orientation, so applying the tag must undo
        // the turn. Comparing by mean difference rather than equality allows for the JPEG loss:
        // under 3 levels counts as the same picture, over 40 as a different one.
        const auto stored = testing::jpeg_in_stored_layout(upright, orientation);
        ASSERT_FALSE(stored.empty());
        // The fixture: without its tag the picture is not upright (but for orientation 1).
        auto untagged = decode_image(stored);
        ASSERT_TRUE(untagged.ok()) << untagged.error();
        if (orientation != 1) {
            EXPECT_GT(testing::mean_difference(to_rgb8(*untagged), upright), 40.0);
        }

        auto decoded = decode_image(testing::with_jpeg_orientation(stored, orientation));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        const Image8 shown = to_rgb8(*decoded);
        EXPECT_EQ(shown.width, upright.width);
        EXPECT_EQ(shown.height, upright.height);
        EXPECT_LT(testing::mean_difference(shown, upright), 3.0);
    }
}

TEST(DecodeImage, PngAndWebpOrientationTagsAreLeftAsTheWebEngineLeavesThem) {
    const Image8 picture = testing::orientation_pattern();
    const auto png = testing::with_png_orientation(*encode_png(picture), 6);
    // Lossless coding lets the final check demand identical samples, so even a half turn or a
    // mirroring that kept the size would be caught.
    const auto lossless = testing::ffmpeg_encoded(picture, "null", {"-c:v", "libwebp", "-lossless", "1"}, "webp");
    const auto webp = testing::with_webp_orientation(lossless, picture.width, picture.height, 6);
    for (const auto& [name, bytes] : {std::pair{"png", png}, std::pair{"webp", webp}}) {
        // The tag is there: libvips reads it.
        VipsImage* header = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
        // This must stop the test on failure, as the header is read right after. The image also
        // refers to bytes without copying them, so it is released within the same pass of the
        // loop.
        ASSERT_NE(header, nullptr) << name << ": " << vips_error_buffer();
        int orientation = 0;
        EXPECT_EQ(vips_image_get_int(header, VIPS_META_ORIENTATION, &orientation), 0) << name;
        EXPECT_EQ(orientation, 6) << name;
        g_object_unref(header);

        auto decoded = decode_image(bytes);
        ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error();
        EXPECT_EQ(to_rgb8(*decoded).samples, picture.samples) << name;
    }
}

TEST(DecodeImage, RefusesAHugeHeaderBeforeDecoding) {
    auto decoded = decode_image(testing::png_with_header_only(30000, 30000));
    ASSERT_FALSE(decoded.ok());
    // Refused from the header's size, not from the 64 bytes of pixel data that follow it,
    // which a decoder that allocated first would have failed on instead.
    EXPECT_NE(decoded.error().find("image of 30000x30000"), std::string::npos) << decoded.error();
    EXPECT_NE(decoded.error().find("allocation limit"), std::string::npos) << decoded.error();

    // Just under the limit the header passes and the short data stream is what fails.
    auto small = decode_image(testing::png_with_header_only(8000, 8000));
    // Either outcome is accepted, as long as the size limit is not the reason. The order of the
    // two operands matters: error() is read only once ok() is false.
    EXPECT_TRUE(small.ok() || small.error().find("allocation limit") == std::string::npos) << small.error();
}

TEST(ToRgb8, DropsAlphaRepeatsGreyAndScalesSixteenBits) {
    Image8 rgba(2, 1, 4);
    // The first pixel has alpha 0 and still keeps its colour, so alpha is dropped and not
    // multiplied in or blended with a background.
    rgba.samples = {10, 20, 30, 0, 40, 50, 60, 255};
    EXPECT_EQ(to_rgb8(rgba).samples, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));

    Image8 grey_alpha(2, 1, 2);
    grey_alpha.samples = {7, 0, 9, 128};
    EXPECT_EQ(to_rgb8(grey_alpha).samples, (std::vector<std::uint8_t>{7, 7, 7, 9, 9, 9}));

    Image16 grey16(5, 1, 1);
    // Sixteen bits scale by 1/257 with rounding: 128 / 257 is just under one half and gives 0, 129
    // / 257 is just over and gives 1, and 65535 / 257 is exactly 255. Taking the high byte alone
    // would turn 129 into 0.
    grey16.samples = {0, 128, 129, 257, 65535};
    EXPECT_EQ(to_rgb8(grey16).samples, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 255, 255, 255}));
}

// The chunks of a PNG file in order, with their data.
// Whether `decoded` holds the very samples of `source`, of the same kind, size and channels.
bool same_image(const DecodedImage& decoded, const DecodedImage& source) {
    // This has to come first: std::get below asks source for the type held by decoded and would
    // throw if the two held different kinds.
    if (decoded.index() != source.index()) return false;
    return std::visit(
        [&](const auto& d) {
            const auto& s = std::get<std::decay_t<decltype(d)>>(source);
            return d.width == s.width && d.height == s.height && d.channels == s.channels && d.samples == s.samples;
        },
        decoded);
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks_of(const std::vector<std::uint8_t>& png) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
    // CRC of four each, with numbers big-endian. The helper is meant for complete files, since the
    // length is used as read.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        out.emplace_back(std::string(png.begin() + at + 4, png.begin() + at + 8),
                         std::vector<std::uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + len));
        const std::uint32_t crc = (png[at + 8 + len] << 24) | (png[at + 9 + len] << 16) |
                                  (png[at + 10 + len] << 8) | png[at + 11 + len];
        // The CRC covers the type and the data but not the length field, hence the start at byte 4
        // of the chunk and the count of len + 4.
        EXPECT_EQ(crc, crc32(0, png.data() + at + 4, len + 4)) << out.back().first;
        at += 12 + len;
    }
    return out;
}

TEST(PngEncode, WritesTextBeforeOneImageDataChunk) {
    PngOptions options;
    options.texts = {{"Pelandor:GenerationMetadata", ""}, {"Comment", "{\"a\":1}"}};
    auto png = encode_png(noise_raster<std::uint8_t>(300, 200, 3), options);
    ASSERT_TRUE(png.ok()) << png.error();
    const auto chunks = chunks_of(*png);
    std::vector<std::string> names;
    for (const auto& c : chunks) names.push_back(c.first);
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "iTXt", "iTXt", "IDAT", "IEND"}));
    // keyword, NUL, compression flag 0, method 0, empty language and translated keyword
    EXPECT_EQ(chunks[1].second.size(), 32u);
    EXPECT_EQ(chunks[1].second[28], 0);
    const auto& second = chunks[2].second;
    EXPECT_EQ(std::string(second.end() - 7, second.end()), "{\"a\":1}");
}

// The filter type byte of every row of a one-IDAT PNG, its zlib stream checked on the way.
std::set<int> row_filters(const std::vector<std::uint8_t>& png, std::size_t row_bytes, std::uint32_t height) {
    const auto chunks = chunks_of(png);
    const auto idat = std::find_if(chunks.begin(), chunks.end(), [](const auto& c) { return c.first == "IDAT"; });
    if (idat == chunks.end()) return {};
    // A filter byte precedes each row, so rows lie row_bytes + 1 apart. row_bytes counts bytes,
    // not samples: a 16-bit image of 700 pixels with two channels has 2800, and its rows start
    // every 2801 bytes.
    std::vector<std::uint8_t> raw((row_bytes + 1) * height);
    uLongf raw_size = raw.size();
    // uncompress fails if the stream is cut short, does not fit into raw or has a wrong Adler-32.
    // The size check after it catches a stream that is valid but holds too few rows.
    EXPECT_EQ(uncompress(raw.data(), &raw_size, idat->second.data(), idat->second.size()), Z_OK);
    EXPECT_EQ(raw_size, raw.size());
    std::set<int> filters;
    for (std::uint32_t y = 0; y < height; ++y) filters.insert(raw[y * (row_bytes + 1)]);
    return filters;
}

TEST(PngEncode, AFixedFilterIsTheFilterOfEveryRowAndKeepsThePixels) {
    struct Case {
        const char* name;
        Image8 image;
        PngRowFilter filter;
        bool parallel;
        std::set<int> filters;  // empty: more than one type, as the rows differ
    };
    const Case cases[] = {
        {"grey none", noise_raster<std::uint8_t>(64, 40, 1), PngRowFilter::None, false, {0}},
        {"grey up", noise_raster<std::uint8_t>(64, 40, 1), PngRowFilter::Up, false, {2}},
        {"grey adaptive", noise_raster<std::uint8_t>(64, 40, 1), PngRowFilter::Adaptive, false, {}},
        {"rgba up in bands", noise_raster<std::uint8_t>(700, 500, 4), PngRowFilter::Up, true, {2}},
        {"rgb none in bands", noise_raster<std::uint8_t>(700, 500, 3), PngRowFilter::None, true, {0}},
    };
    for (const Case& c : cases) {
        PngOptions options;
        options.filter = c.filter;
        options.parallel = c.parallel;
        options.compression_level = 1;
        auto png = encode_png(c.image, options);
        ASSERT_TRUE(png.ok()) << c.name;
        // row_samples() can serve as the byte count only because these images have one byte per
        // sample.
        const std::set<int> filters = row_filters(*png, c.image.row_samples(), c.image.height);
        if (c.filters.empty())
            EXPECT_GT(filters.size(), 1u) << c.name;
        else
            EXPECT_EQ(filters, c.filters) << c.name;
        auto back = decode_image(*png);
        ASSERT_TRUE(back.ok()) << c.name;
        EXPECT_EQ(std::get<Image8>(*back).samples, c.image.samples) << c.name;
    }
}

// A raster half smooth gradient, half noise, so that the adaptive filters differ by row.
template <class T>
Raster<T> mixed_raster(std::uint32_t w, std::uint32_t h, std::uint32_t c) {
    // The noise fills the whole raster and the upper half is then overwritten. With h = 1, h / 2
    // is 0 and the single row stays noise. The cast wraps the gradient: for eight bits, i = 1 in
    // row 0 gives 3 * 97 = 291, stored as 35.
    Raster<T> r = noise_raster<T>(w, h, c, 9);
    for (std::uint32_t y = 0; y < h / 2; ++y)
        for (std::size_t i = 0; i < r.row_samples(); ++i) r.row(y)[i] = static_cast<T>((i * 3 + y) * sizeof(T) * 97);
    return r;
}

TEST(PngEncode, ParallelBandsJoinIntoOneValidStreamOfTheSamePixels) {
    PngOptions parallel;
    parallel.compression_level = 1;
    parallel.parallel = true;
    PngOptions unfiltered = parallel;
    unfiltered.filter = PngRowFilter::None;
    PngOptions up = parallel;
    up.filter = PngRowFilter::Up;
    struct Case {
        const char* name;
        DecodedImage image;
        PngOptions options;
    };
    const Case cases[] = {
        {"rgba 1024x1024", mixed_raster<std::uint8_t>(1024, 1024, 4), parallel},
        {"rgb 3000x120", mixed_raster<std::uint8_t>(3000, 120, 3), parallel},
        {"grey+alpha 16-bit 700x400", mixed_raster<std::uint16_t>(700, 400, 2), parallel},
        {"grey 16-bit 900x700 level 9", mixed_raster<std::uint16_t>(900, 700, 1), [&] { PngOptions o = parallel; o.compression_level = 9; return o; }()},
        {"grey 1100x1000 unfiltered", mixed_raster<std::uint8_t>(1100, 1000, 1), unfiltered},
        {"rgba 16-bit 800x600 up", mixed_raster<std::uint16_t>(800, 600, 4), up},
        {"rgba 1920x1080 up", mixed_raster<std::uint8_t>(1920, 1080, 4), up},
        {"rgb 350000x1", mixed_raster<std::uint8_t>(350000, 1, 3), parallel},
    };
    for (const auto& c : cases) {
        auto png = std::visit([&](const auto& r) { return encode_png(r, c.options); }, c.image);
        ASSERT_TRUE(png.ok()) << c.name << ": " << png.error();
        const auto chunks = chunks_of(*png);
        // Exactly three chunks means that the bands share one IDAT, which row_filters also relies
        // on, as it reads just the first one.
        ASSERT_EQ(chunks.size(), 3u) << c.name;
        EXPECT_EQ(chunks[0].first, "IHDR");
        EXPECT_EQ(chunks[1].first, "IDAT");
        EXPECT_EQ(chunks[2].first, "IEND");
        // One zlib stream whose Adler-32 covers every band: uncompress checks it.
        const std::uint32_t h = image_height(c.image);
        const std::size_t row = std::visit([](const auto& r) { return r.row_samples() * sizeof(r.samples[0]); }, c.image);
        SCOPED_TRACE(c.name);
        const std::set<int> filters = row_filters(*png, row, h);
        ASSERT_FALSE(filters.empty());
        if (c.options.filter == PngRowFilter::None) {
            EXPECT_EQ(filters, std::set<int>{0}) << c.name;
        } else if (c.options.filter == PngRowFilter::Up) {
            EXPECT_EQ(filters, std::set<int>{2}) << c.name;
        } else if (h > 1) {
            EXPECT_GT(filters.size(), 1u) << c.name;
        }
        // PNG defines filter types 0 to 4. The set is ordered, so its last element is the largest,
        // and it was asserted non-empty above, which makes the dereference valid.
        EXPECT_LE(*filters.rbegin(), 4) << c.name;

        auto back = decode_image(*png);
        ASSERT_TRUE(back.ok()) << c.name << ": " << back.error();
        EXPECT_EQ(back->index(), c.image.index()) << c.name;
        EXPECT_TRUE(same_image(*back, c.image)) << c.name;
    }
}

TEST(PngEncode, RunsOnlyKeepsThePixelsInBothWriters) {
    // Noise, a gradient and flat rows: runs, short repeats and neither.
    struct Case {
        const char* name;
        DecodedImage image;
        bool parallel;
    };
    const Case cases[] = {
        {"rgb 384x256", mixed_raster<std::uint8_t>(384, 256, 3), false},
        {"grey+alpha 16-bit 200x150", mixed_raster<std::uint16_t>(200, 150, 2), false},
        {"rgba 1024x1024 in bands", mixed_raster<std::uint8_t>(1024, 1024, 4), true},
        {"flat rgb 300x200", Image8(300, 200, 3), false},
    };
    for (const Case& c : cases) {
        PngOptions options;
        // Only the pixels are compared, so this test does not pin the file size or the filters
        // that runs_only leads to.
        options.runs_only = true;
        options.parallel = c.parallel;
        auto png = std::visit([&](const auto& r) { return encode_png(r, options); }, c.image);
        ASSERT_TRUE(png.ok()) << c.name << ": " << png.error();
        auto back = decode_image(*png);
        ASSERT_TRUE(back.ok()) << c.name << ": " << back.error();
        ASSERT_EQ(back->index(), c.image.index()) << c.name;
        EXPECT_TRUE(same_image(*back, c.image)) << c.name;
    }
}

TEST(PngEncode, ParallelLeavesSmallImagesAndTextChunksToTheOneThreadWriter) {
    PngOptions parallel;
    parallel.parallel = true;
    const Image8 small = noise_raster<std::uint8_t>(300, 200, 4);
    // Whole files are compared byte for byte, not just pixels. At 300 * 200 * 4 = 240000 bytes of
    // samples, asking for parallel work must change nothing.
    EXPECT_EQ(*encode_png(small, parallel), *encode_png(small));
    const Image8 large = noise_raster<std::uint8_t>(1024, 1024, 3);
    parallel.texts = {{"Comment", "kept"}};
    PngOptions texts_only;
    // The two option sets now differ only in parallel. The large image has 3145728 bytes of
    // samples, so here it is the text chunk, not the size, that has to select the one-thread
    // writer.
    texts_only.texts = parallel.texts;
    EXPECT_EQ(*encode_png(large, parallel), *encode_png(large, texts_only));
}

TEST(PngEncode, CompressionLevelTradesSizeAndRefusesBadInput) {
    Image8 smooth(256, 256, 3);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            std::uint8_t* p = smooth.pixel(x, y);
            // The third channel stays within a byte without wrapping: at most 255 * 255 = 65025,
            // and 65025 >> 8 = 254.
            p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = static_cast<std::uint8_t>((x * y) >> 8);
        }
    PngOptions stored;
    stored.compression_level = 0;
    PngOptions best;
    best.compression_level = 9;
    // Level 0 stores the 196608 sample bytes uncompressed, plus one filter byte for each of the
    // 256 rows, so level 9 has to bring this smooth image below a third of that.
    EXPECT_GT(encode_png(smooth, stored)->size(), 3 * encode_png(smooth, best)->size());

    PngRows indexed{4, 4, PngColorType::Palette, 8, smooth.samples.data(), 4};
    EXPECT_FALSE(encode_png_rows(indexed).ok());  // no palette to write
    // Five is not a bit depth that PNG knows. The 12 at the end matches four RGB pixels of three
    // bytes, so the depth is what is left to refuse.
    PngRows bad_depth{4, 4, PngColorType::Rgb, 5, smooth.samples.data(), 12};
    EXPECT_FALSE(encode_png_rows(bad_depth).ok());
}

}  // namespace
}  // namespace korvane::image
