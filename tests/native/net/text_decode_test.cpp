/*
 * Checks text decoding in two steps: first how a content type or bare label selects an encoding
 * name, then how body bytes become UTF-8 under that choice. A byte order mark in the body
 * overrides the declared charset.
 */
#include "net/text_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using korvane::net::decode_body_text;
using korvane::net::encoding_for_content_type;
using korvane::net::encoding_for_label;

namespace {
// U+FFFD, the replacement character, encoded as UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";
}

TEST(TextDecode, LabelsAndContentTypesChooseTheEncoding) {
    struct Case {
        std::optional<std::string> content_type;
        std::string encoding;
    };
    // An absent, malformed or unknown charset falls back to UTF-8. With two charset parameters the
    // first one wins, so windows-1252 beats the later utf-16.
    const Case cases[] = {
        {std::nullopt, "UTF-8"},
        {"application/json", "UTF-8"},
        {"application/json; charset=utf-8", "UTF-8"},
        {"application/json;charset=\"UTF-16\"", "UTF-16LE"},
        {"text/plain; charset=ISO-8859-1", "windows-1252"},
        {"text/plain; format=flowed; CHARSET=us-ascii", "windows-1252"},
        {"text/plain; charset=koi8-r", "KOI8-R"},
        {"text/plain; charset=shift_jis", "Shift_JIS"},
        {"text/plain; charset=iso-2022-kr", "replacement"},
        {"text/plain; charset=no-such-charset", "UTF-8"},
        {"text/plain; charset=windows-1252; charset=utf-16", "windows-1252"},
        {"not a media type; charset=latin1", "UTF-8"},
        {"text/plain; charset", "UTF-8"},
        {"text/plain; charset=\"latin1", "UTF-8"},
        {"text/plain; charset=latin1\x01", "UTF-8"},  // not visible ASCII
        {"text/plain; charset=l\xC3\xA1tin1", "UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoding_for_content_type(c.content_type), c.encoding) << c.content_type.value_or("(none)");
    // The bare label lookup ignores case and surrounding whitespace, but has no fallback: an
    // unknown or empty label gives nullopt, where the content type lookup gives UTF-8.
    EXPECT_EQ(encoding_for_label("  Windows-1252\n"), "windows-1252");
    EXPECT_EQ(encoding_for_label("x-user-defined"), "x-user-defined");
    EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
    EXPECT_EQ(encoding_for_label(""), std::nullopt);
}

TEST(TextDecode, BodiesDecodeByTheStandardWithByteOrderMarksFirst) {
    struct Case {
        const char* name;
        // A std::string, because UTF-16 rows contain zero bytes; those rows pass an explicit
        // length so the literal isn't cut at the first one.
        std::string bytes;
        std::optional<std::string> content_type;
        std::string text;
    };
    // The number of replacement characters matters: the truncated sequence F0 9F 98 yields one,
    // while ED A0 80 C0 AF yields five, one per byte. In the UTF-16LE label row, 3D D8 00 DE reads
    // as the pair D83D DE00, which is U+1F600, or F0 9F 98 80 in UTF-8. In the unpaired row, D800
    // is followed by A instead of a low surrogate and the last byte has no partner, so each gives
    // one replacement.
    const Case cases[] = {
        {"plain UTF-8", "{\"a\":\"\xD8\xB3\"}", "application/json", "{\"a\":\"\xD8\xB3\"}"},
        {"UTF-8 BOM removed", "\xEF\xBB\xBF{}", std::nullopt, "{}"},
        {"UTF-16LE BOM under a UTF-8 label", std::string("\xFF\xFE{\0}\0", 6), "application/json; charset=utf-8", "{}"},
        {"UTF-16BE BOM", std::string("\xFE\xFF\0{\0}", 6), "text/plain; charset=windows-1252", "{}"},
        {"UTF-16LE by label", std::string("A\0\x3D\xD8\x00\xDE", 6), "text/plain; charset=utf-16le",
         "A\xF0\x9F\x98\x80"},
        {"UTF-16 unpaired and odd byte", std::string("\x00\xD8" "A\0" "B", 5), "text/plain; charset=utf-16",
         kFffd + "A" + kFffd},
        {"windows-1252", "caf\xE9 \x80\x81\x9F", "text/plain; charset=windows-1252",
         "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81\xC5\xB8"},
        {"latin1 means windows-1252", "\x93q\x94", "text/html; charset=latin1", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"malformed UTF-8", "a\xC3(b\xF0\x9F\x98", std::nullopt, "a" + kFffd + "(b" + kFffd},
        {"surrogate and overlong", "\xED\xA0\x80\xC0\xAF", std::nullopt, kFffd + kFffd + kFffd + kFffd + kFffd},
        {"replacement", "anything", "text/plain; charset=iso-2022-kr", kFffd},
        {"x-user-defined", "a\x80\xFF", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"KOI8-R through iconv", "\xC1\xC2", "text/plain; charset=koi8-r", "\xD0\xB0\xD0\xB1"},
        {"Shift_JIS invalid byte", "a\x82\xA0\xFF", "text/plain; charset=sjis", "a\xE3\x81\x82" + kFffd},
    };
    // A mismatch is reported under the row's name and the remaining rows still run.
    for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.name;
}
