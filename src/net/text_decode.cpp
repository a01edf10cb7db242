/*
 * Turns the bytes of an HTTP body into UTF-8. The Content-Type value is parsed for a charset, the
 * charset is looked up in a sorted label table, and the resulting encoding name selects a decoder,
 * unless a byte-order mark decides first. A few encodings have decoders written out here; the rest
 * go to iconv under the names of a second table. Encoding names are the link between the steps and
 * are compared exactly, so a name spelled differently in one place falls through to UTF-8.
 */
#include "net/text_decode.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/text_util.h"

namespace korvane::net {

namespace {

// One row of the lookup table. Labels are stored in lower case because the search key is lowered
// first; `encoding` keeps the exact spelling that decode_text and kIconvNames compare with.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// The label table of the Encoding Standard, sorted by label.
constexpr std::array kLabels = {
    Label{"866", "IBM866"},
    Label{"ansi_x3.4-1968", "windows-1252"},
    Label{"arabic", "ISO-8859-6"},
    Label{"ascii", "windows-1252"},
    Label{"asmo-708", "ISO-8859-6"},
    Label{"big5", "Big5"},
    Label{"big5-hkscs", "Big5"},
    Label{"chinese", "GBK"},
    Label{"cn-big5", "Big5"},
    Label{"cp1250", "windows-1250"},
    Label{"cp1251", "windows-1251"},
    Label{"cp1252", "windows-1252"},
    Label{"cp1253", "windows-1253"},
    Label{"cp1254", "windows-1254"},
    Label{"cp1255", "windows-1255"},
    Label{"cp1256", "windows-1256"},
    Label{"cp1257", "windows-1257"},
    Label{"cp1258", "windows-1258"},
    Label{"cp819", "windows-1252"},
    Label{"cp866", "IBM866"},
    Label{"csbig5", "Big5"},
    Label{"cseuckr", "EUC-KR"},
    Label{"cseucpkdfmtjapanese", "EUC-JP"},
    Label{"csgb2312", "GBK"},
    Label{"csibm866", "IBM866"},
    Label{"csiso2022jp", "ISO-2022-JP"},
    Label{"csiso2022kr", "replacement"},
    Label{"csiso58gb231280", "GBK"},
    Label{"csiso88596e", "ISO-8859-6"},
    Label{"csiso88596i", "ISO-8859-6"},
    Label{"csiso88598e", "ISO-8859-8"},
    Label{"csiso88598i", "ISO-8859-8-I"},
    Label{"csisolatin1", "windows-1252"},
    Label{"csisolatin2", "ISO-8859-2"},
    Label{"csisolatin3", "ISO-8859-3"},
    Label{"csisolatin4", "ISO-8859-4"},
    Label{"csisolatin5", "windows-1254"},
    Label{"csisolatin6", "ISO-8859-10"},
    Label{"csisolatin9", "ISO-8859-15"},
    Label{"csisolatinarabic", "ISO-8859-6"},
    Label{"csisolatincyrillic", "ISO-8859-5"},
    Label{"csisolatingreek", "ISO-8859-7"},
    Label{"csisolatinhebrew", "ISO-8859-8"},
    Label{"cskoi8r", "KOI8-R"},
    Label{"csksc56011987", "EUC-KR"},
    Label{"csmacintosh", "macintosh"},
    Label{"csshiftjis", "Shift_JIS"},
    Label{"csunicode", "UTF-16LE"},
    Label{"cyrillic", "ISO-8859-5"},
    Label{"dos-874", "windows-874"},
    Label{"ecma-114", "ISO-8859-6"},
    Label{"ecma-118", "ISO-8859-7"},
    Label{"elot_928", "ISO-8859-7"},
    Label{"euc-jp", "EUC-JP"},
    Label{"euc-kr", "EUC-KR"},
    Label{"gb18030", "gb18030"},
    Label{"gb2312", "GBK"},
    Label{"gb_2312", "GBK"},
    Label{"gb_2312-80", "GBK"},
    Label{"gbk", "GBK"},
    Label{"greek", "ISO-8859-7"},
    Label{"greek8", "ISO-8859-7"},
    Label{"hebrew", "ISO-8859-8"},
    Label{"hz-gb-2312", "replacement"},
    Label{"ibm819", "windows-1252"},
    Label{"ibm866", "IBM866"},
    Label{"iso-10646-ucs-2", "UTF-16LE"},
    Label{"iso-2022-cn", "replacement"},
    Label{"iso-2022-cn-ext", "replacement"},
    Label{"iso-2022-jp", "ISO-2022-JP"},
    Label{"iso-2022-kr", "replacement"},
    Label{"iso-8859-1", "windows-1252"},
    Label{"iso-8859-10", "ISO-8859-10"},
    Label{"iso-8859-11", "windows-874"},
    Label{"iso-8859-13", "ISO-8859-13"},
    Label{"iso-8859-14", "ISO-8859-14"},
    Label{"iso-8859-15", "ISO-8859-15"},
    Label{"iso-8859-16", "ISO-8859-16"},
    Label{"iso-8859-2", "ISO-8859-2"},
    Label{"iso-8859-3", "ISO-8859-3"},
    Label{"iso-8859-4", "ISO-8859-4"},
    Label{"iso-8859-5", "ISO-8859-5"},
    Label{"iso-8859-6", "ISO-8859-6"},
    Label{"iso-8859-6-e", "ISO-8859-6"},
    Label{"iso-8859-6-i", "ISO-8859-6"},
    Label{"iso-8859-7", "ISO-8859-7"},
    Label{"iso-8859-8", "ISO-8859-8"},
    Label{"iso-8859-8-e", "ISO-8859-8"},
    Label{"iso-8859-8-i", "ISO-8859-8-I"},
    Label{"iso-8859-9", "windows-1254"},
    Label{"iso-ir-100", "windows-1252"},
    Label{"iso-ir-101", "ISO-8859-2"},
    Label{"iso-ir-109", "ISO-8859-3"},
    Label{"iso-ir-110", "ISO-8859-4"},
    Label{"iso-ir-126", "ISO-8859-7"},
    Label{"iso-ir-127", "ISO-8859-6"},
    Label{"iso-ir-138", "ISO-8859-8"},
    Label{"iso-ir-144", "ISO-8859-5"},
    Label{"iso-ir-148", "windows-1254"},
    Label{"iso-ir-149", "EUC-KR"},
    Label{"iso-ir-157", "ISO-8859-10"},
    Label{"iso-ir-58", "GBK"},
    Label{"iso8859-1", "windows-1252"},
    Label{"iso8859-10", "ISO-8859-10"},
    Label{"iso8859-11", "windows-874"},
    Label{"iso8859-13", "ISO-8859-13"},
    Label{"iso8859-14", "ISO-8859-14"},
    Label{"iso8859-15", "ISO-8859-15"},
    Label{"iso8859-2", "ISO-8859-2"},
    Label{"iso8859-3", "ISO-8859-3"},
    Label{"iso8859-4", "ISO-8859-4"},
    Label{"iso8859-5", "ISO-8859-5"},
    Label{"iso8859-6", "ISO-8859-6"},
    Label{"iso8859-7", "ISO-8859-7"},
    Label{"iso8859-8", "ISO-8859-8"},
    Label{"iso8859-9", "windows-1254"},
    Label{"iso88591", "windows-1252"},
    Label{"iso885910", "ISO-8859-10"},
    Label{"iso885911", "windows-874"},
    Label{"iso885913", "ISO-8859-13"},
    Label{"iso885914", "ISO-8859-14"},
    Label{"iso885915", "ISO-8859-15"},
    Label{"iso88592", "ISO-8859-2"},
    Label{"iso88593", "ISO-8859-3"},
    Label{"iso88594", "ISO-8859-4"},
    Label{"iso88595", "ISO-8859-5"},
    Label{"iso88596", "ISO-8859-6"},
    Label{"iso88597", "ISO-8859-7"},
    Label{"iso88598", "ISO-8859-8"},
    Label{"iso88599", "windows-1254"},
    Label{"iso_8859-1", "windows-1252"},
    Label{"iso_8859-15", "ISO-8859-15"},
    Label{"iso_8859-1:1987", "windows-1252"},
    Label{"iso_8859-2", "ISO-8859-2"},
    Label{"iso_8859-2:1987", "ISO-8859-2"},
    Label{"iso_8859-3", "ISO-8859-3"},
    Label{"iso_8859-3:1988", "ISO-8859-3"},
    Label{"iso_8859-4", "ISO-8859-4"},
    Label{"iso_8859-4:1988", "ISO-8859-4"},
    Label{"iso_8859-5", "ISO-8859-5"},
    Label{"iso_8859-5:1988", "ISO-8859-5"},
    Label{"iso_8859-6", "ISO-8859-6"},
    Label{"iso_8859-6:1987", "ISO-8859-6"},
    Label{"iso_8859-7", "ISO-8859-7"},
    Label{"iso_8859-7:1987", "ISO-8859-7"},
    Label{"iso_8859-8", "ISO-8859-8"},
    Label{"iso_8859-8:1988", "ISO-8859-8"},
    Label{"iso_8859-9", "windows-1254"},
    Label{"iso_8859-9:1989", "windows-1254"},
    Label{"koi", "KOI8-R"},
    Label{"koi8", "KOI8-R"},
    Label{"koi8-r", "KOI8-R"},
    Label{"koi8-ru", "KOI8-U"},
    Label{"koi8-u", "KOI8-U"},
    Label{"koi8_r", "KOI8-R"},
    Label{"korean", "EUC-KR"},
    Label{"ks_c_5601-1987", "EUC-KR"},
    Label{"ks_c_5601-1989", "EUC-KR"},
    Label{"ksc5601", "EUC-KR"},
    Label{"ksc_5601", "EUC-KR"},
    Label{"l1", "windows-1252"},
    Label{"l2", "ISO-8859-2"},
    Label{"l3", "ISO-8859-3"},
    Label{"l4", "ISO-8859-4"},
    Label{"l5", "windows-1254"},
    Label{"l6", "ISO-8859-10"},
    Label{"l9", "ISO-8859-15"},
    Label{"latin1", "windows-1252"},
    Label{"latin2", "ISO-8859-2"},
    Label{"latin3", "ISO-8859-3"},
    Label{"latin4", "ISO-8859-4"},
    Label{"latin5", "windows-1254"},
    Label{"latin6", "ISO-8859-10"},
    Label{"logical", "ISO-8859-8-I"},
    Label{"mac", "macintosh"},
    Label{"macintosh", "macintosh"},
    Label{"ms932", "Shift_JIS"},
    Label{"ms_kanji", "Shift_JIS"},
    Label{"replacement", "replacement"},
    Label{"shift-jis", "Shift_JIS"},
    Label{"shift_jis", "Shift_JIS"},
    Label{"sjis", "Shift_JIS"},
    Label{"sun_eu_greek", "ISO-8859-7"},
    Label{"tis-620", "windows-874"},
    Label{"ucs-2", "UTF-16LE"},
    Label{"unicode", "UTF-16LE"},
    Label{"unicode-1-1-utf-8", "UTF-8"},
    Label{"unicode11utf8", "UTF-8"},
    Label{"unicode20utf8", "UTF-8"},
    Label{"unicodefeff", "UTF-16LE"},
    Label{"unicodefffe", "UTF-16BE"},
    Label{"us-ascii", "windows-1252"},
    Label{"utf-16", "UTF-16LE"},
    Label{"utf-16be", "UTF-16BE"},
    Label{"utf-16le", "UTF-16LE"},
    Label{"utf-8", "UTF-8"},
    Label{"utf8", "UTF-8"},
    Label{"visual", "ISO-8859-8"},
    Label{"windows-1250", "windows-1250"},
    Label{"windows-1251", "windows-1251"},
    Label{"windows-1252", "windows-1252"},
    Label{"windows-1253", "windows-1253"},
    Label{"windows-1254", "windows-1254"},
    Label{"windows-1255", "windows-1255"},
    Label{"windows-1256", "windows-1256"},
    Label{"windows-1257", "windows-1257"},
    Label{"windows-1258", "windows-1258"},
    Label{"windows-31j", "Shift_JIS"},
    Label{"windows-874", "windows-874"},
    Label{"windows-949", "EUC-KR"},
    Label{"x-cp1250", "windows-1250"},
    Label{"x-cp1251", "windows-1251"},
    Label{"x-cp1252", "windows-1252"},
    Label{"x-cp1253", "windows-1253"},
    Label{"x-cp1254", "windows-1254"},
    Label{"x-cp1255", "windows-1255"},
    Label{"x-cp1256", "windows-1256"},
    Label{"x-cp1257", "windows-1257"},
    Label{"x-cp1258", "windows-1258"},
    Label{"x-euc-jp", "EUC-JP"},
    Label{"x-gbk", "GBK"},
    Label{"x-mac-cyrillic", "x-mac-cyrillic"},
    Label{"x-mac-roman", "macintosh"},
    Label{"x-mac-ukrainian", "x-mac-cyrillic"},
    Label{"x-sjis", "Shift_JIS"},
    Label{"x-unicode20utf8", "UTF-8"},
    Label{"x-user-defined", "x-user-defined"},
    Label{"x-x-big5", "Big5"},
};

// The iconv names of the encodings decoded there: the ones whose mapping the C library has
// under another name (the standard's GBK decodes as gb18030, its Big5 includes HKSCS, its
// Shift_JIS and EUC-KR are the Windows code pages).
constexpr std::pair<std::string_view, const char*> kIconvNames[] = {
    {"IBM866", "IBM866"},           {"ISO-8859-2", "ISO-8859-2"},   {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},   {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},   {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-RU"},          {"macintosh", "MACINTOSH"},     {"windows-874", "WINDOWS-874"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"GBK", "GB18030"},         {"gb18030", "GB18030"},
    {"Big5", "BIG5-HKSCS"},         {"EUC-JP", "EUC-JP"},           {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "WINDOWS-31J"},     {"EUC-KR", "UHC"},
};

// Checked while compiling, since encoding_for_label would silently miss labels in an unsorted
// table. The order is by character code, not by number or alphabet: "iso_8859-15" comes before
// "iso_8859-1:1987" because '5' is less than ':'.
static_assert(std::is_sorted(kLabels.begin(), kLabels.end(),
                             [](const Label& a, const Label& b) { return a.label < b.label; }),
              "the label table is searched by halves");

// U+FFFD already encoded as UTF-8, so it can be appended to the output directly.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The standard's ASCII whitespace, which has no vertical tab; std::isspace would accept that and
// also depends on the locale.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

using base::append_utf8;

// The standard's UTF-8 decoder: a malformed sequence gives one U+FFFD for its maximal valid
// prefix, and the byte that broke it is read again.
std::string decode_utf8(std::string_view in) {
    // A state machine over single bytes: `needed` is the number of continuation bytes the lead
    // byte asked for, `seen` those read so far, and `cp` the bits gathered. E2 82 AC starts with
    // cp = 2, goes to 0x82 and ends as 0x20AC.
    std::string out;
    out.reserve(in.size());
    std::uint32_t cp = 0;
    int needed = 0, seen = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the byte
    // right after them, which shuts out overlong forms, surrogates and values above U+10FFFF
    // without checking the finished code point.
    unsigned lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        if (needed == 0) {
            if (byte < 0x80) {
                out += static_cast<char>(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                // C0 and C1 are left out of this branch because they could only begin overlong
                // forms of ASCII.
                needed = 1;
                cp = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // E0 followed by less than A0 would encode a value below U+0800, which has a
                // shorter form.
                if (byte == 0xE0) lower = 0xA0;
                // ED followed by more than 9F would encode a surrogate, U+D800 to U+DFFF.
                if (byte == 0xED) upper = 0x9F;
                needed = 2;
                cp = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 followed by less than 90 would stay below U+10000, again an overlong form; F4
                // followed by more than 8F would pass U+10FFFF.
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                needed = 3;
                cp = byte & 0x07;
            } else {
                // Reached by a continuation byte without a lead, by C0 and C1, and by F5 to FF.
                // Each gives its own U+FFFD.
                out += kReplacement;
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The whole state goes back to its start before the byte is read again, so the second
            // reading takes the `needed == 0` branch and the loop always moves on.
            cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
            out += kReplacement;
            // A sequence is open here, so i is at least 1 and cannot wrap. For E2 82 41 the result
            // is one U+FFFD and then "A"; without the step back the "A" would be lost.
            --i;  // read this byte again as the start of the next sequence
            continue;
        }
        // The narrowed range holds only for the first continuation byte; later ones may be
        // anything from 80 to BF.
        lower = 0x80, upper = 0xBF;
        cp = (cp << 6) | (byte & 0x3F);
        if (++seen == needed) {
            append_utf8(out, cp);
            cp = 0, needed = 0, seen = 0;
        }
    }
    // Input that ends inside a sequence gives one U+FFFD, however many of its bytes had arrived.
    if (needed != 0) out += kReplacement;
    return out;
}

// Reads two bytes at a time and holds a high surrogate in `lead` until the next unit shows whether
// it forms a pair. The byte-order mark must already be gone: decode_text removes it, and one left
// in would come out as U+FEFF.
std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    std::optional<std::uint32_t> lead;
    std::size_t i = 0;
    // Written as i + 1 < size rather than i < size - 1, which would wrap around on empty input.
    // With an odd length, i stops on the last byte.
    for (; i + 1 < in.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        const auto b1 = static_cast<unsigned char>(in[i + 1]);
        const std::uint32_t unit = big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
        if (lead) {
            const std::uint32_t high = *lead;
            lead.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            out += kReplacement;  // an unpaired lead; this unit is read as it stands
        }
        // Also reached by the unit after an unpaired lead, which may itself be a new lead and then
        // waits for its own partner.
        if (unit >= 0xD800 && unit <= 0xDBFF) lead = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF) out += kReplacement;
        else append_utf8(out, unit);
    }
    // A waiting lead and an odd last byte together still give a single U+FFFD.
    if (lead || i < in.size()) out += kReplacement;
    return out;
}

// Indexed by byte - 0x80 for the 32 bytes 80 to 9F, the only ones where windows-1252 differs from
// ISO-8859-1. Positions without a character of their own hold the control code of the same number,
// such as 0x0081.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Every byte has a mapping, so U+FFFD never comes from here. 0x80 takes entry 0, U+20AC; 0xE9 lies
// outside the table's range and is U+00E9 as it stands.
std::string decode_windows_1252(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte <= 0x9F) append_utf8(out, kWindows1252High[byte - 0x80]);
        else append_utf8(out, byte);
    }
    return out;
}

// ASCII stays as it is and the upper half moves into the private use area: 0x80 becomes U+F780 and
// 0xFF becomes U+F7FF, so the original bytes can be recovered from the text.
std::string decode_user_defined(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        const auto byte = static_cast<unsigned char>(c);
        append_utf8(out, byte < 0x80 ? byte : 0xF780 + (byte - 0x80));
    }
    return out;
}

// Any other encoding through iconv; a byte it cannot take gives U+FFFD and is skipped.
std::string decode_iconv(std::string_view in, const char* name) {
    iconv_t cd = iconv_open("UTF-8", name);
    // iconv_open reports failure as (iconv_t)-1, not as null. Falling back to UTF-8 keeps ASCII
    // text readable.
    if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8(in);  // not in this C library
    std::string out;
    char buffer[4096];
    // iconv takes a char** for its input but does not write through it, so dropping const leaves
    // the caller's bytes unchanged.
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    // iconv itself advances src and lowers left, so every round goes on where the last one
    // stopped, with an empty output buffer.
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = iconv(cd, &src, &left, &dst, &room);
        // Appended before the result is examined, because a call that ends in an error has usually
        // converted the bytes ahead of it.
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (done != static_cast<std::size_t>(-1)) break;
        // The 4096-byte buffer is full, which is no fault of the input: it has just been emptied
        // into `out`, so the next round goes on.
        if (errno == E2BIG) continue;
        // EILSEQ: an invalid byte; EINVAL: a sequence cut off by the end of the body.
        out += kReplacement;
        if (errno == EINVAL) break;
        // iconv leaves src at the start of the invalid sequence, so without this step the next
        // call would fail at the same byte forever.
        ++src, --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    // Made after the loop on both ways out of it and also for empty input; whatever it writes is
    // appended before the descriptor is closed.
    iconv(cd, nullptr, nullptr, &dst, &room);  // a stateful encoding's return to its initial state
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    iconv_close(cd);
    return out;
}

// The characters HTTP allows in a token: visible ASCII without the separators. Since '/', ';', '='
// and the quote are excluded, a token ends by itself at the punctuation that charset_parameter
// tests next.
bool is_token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// The charset parameter of a media type "type/subtype *(; name=value)", or nothing when the
// text is no media type or names no charset.
std::optional<std::string> charset_parameter(std::string_view text) {
    // The whole value is checked before any parsing, so one stray byte, even after a valid
    // charset, makes the result nothing.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u >= 0x7F) return std::nullopt;  // not visible ASCII
    }
    // The one read position, shared by both lambdas and the code below. token() returns a view
    // that may be empty and skips no blanks, so "text /html" fails at the test for '/'.
    std::size_t at = 0;
    auto skip_space = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    };
    auto token = [&] {
        const std::size_t start = at;
        while (at < text.size() && is_token_char(text[at])) ++at;
        return text.substr(start, at - start);
    };
    skip_space();
    // token() has to run first, since it moves `at` to the character that the rest of the
    // condition tests.
    if (token().empty() || at >= text.size() || text[at] != '/') return std::nullopt;
    ++at;
    if (token().empty()) return std::nullopt;
    std::optional<std::string> charset;
    // One parameter per round. The charset is returned only when the end of the text is reached
    // cleanly, so a malformed parameter further on discards a charset already found.
    for (;;) {
        skip_space();
        // Tested after blanks are skipped, so blanks at the end are accepted, and a bare
        // "text/html" returns here with no charset.
        if (at == text.size()) return charset;
        if (text[at] != ';') return std::nullopt;
        ++at;
        skip_space();
        const std::string_view name = token();
        if (name.empty() || at >= text.size() || text[at] != '=') return std::nullopt;
        ++at;
        std::string value;
        // The quoted form may hold blanks and separators, and may be empty; the bare form below
        // must be a non-empty token.
        if (at < text.size() && text[at] == '"') {
            ++at;
            bool closed = false;
            while (at < text.size()) {
                char c = text[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash makes the next character literal, so \" does not close the string. A
                // backslash at the very end is kept as a character, but the value then counts as
                // unclosed.
                if (c == '\\' && at < text.size()) c = text[at++];
                value += c;
            }
            if (!closed) return std::nullopt;
        } else {
            value = std::string(token());
            if (value.empty()) return std::nullopt;
        }
        // The first charset wins and later ones are only checked for form. The name matches in
        // either case; the value keeps its case, as encoding_for_label lowers it.
        if (base::ascii_lower(name) == "charset" && !charset) charset = std::move(value);
    }
}

}  // namespace

// The returned view points into the constant table, not into `label`, so it may outlive the
// argument. " Latin1 " is trimmed and lowered to "latin1" and gives "windows-1252".
std::optional<std::string_view> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
    const std::string key = base::ascii_lower(label);
    std::size_t lo = 0, hi = kLabels.size();
    // Finds the first label not less than the key. `hi` becomes mid, not mid - 1, because mid may
    // itself be the match.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (kLabels[mid].label < key) lo = mid + 1;
        else hi = mid;
    }
    // A key that sorts after the last label leaves lo at the table's size, so the bound is tested
    // before the entry is read.
    if (lo < kLabels.size() && kLabels[lo].label == key) return kLabels[lo].encoding;
    return std::nullopt;
}

// The charset string is local, yet the result stays valid, because it views either the label table
// or a literal.
std::string_view encoding_for_content_type(std::optional<std::string_view> content_type) {
    if (!content_type) return "UTF-8";
    const auto charset = charset_parameter(*content_type);
    if (!charset) return "UTF-8";
    return encoding_for_label(*charset).value_or("UTF-8");
}

// The order of the tests matters: byte-order marks come first and override even "replacement". The
// UTF-8 mark is three bytes long, the UTF-16 marks two, and none of them reaches the output.
std::string decode_text(std::string_view bytes, std::string_view encoding) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    if (encoding == "UTF-8") return decode_utf8(bytes);
    if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
    if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
    if (encoding == "windows-1252") return decode_windows_1252(bytes);
    if (encoding == "x-user-defined") return decode_user_defined(bytes);
    // The body is not decoded at all: any non-empty one becomes a single U+FFFD, whatever its
    // length.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(kReplacement);
    // Renames the encoding for iconv, so a charset of "gb2312" becomes "GBK" in the label table
    // and is opened here as "GB18030".
    for (const auto& [name, iconv_name] : kIconvNames)
        if (name == encoding) return decode_iconv(bytes, iconv_name);
    // windows-1250 … 1258 (1252 is above): the C library knows them by the same names.
    if (encoding.starts_with("windows-125")) return decode_iconv(bytes, std::string(encoding).c_str());
    // A name that no branch knows is treated as UTF-8, the same default as for a missing charset.
    return decode_utf8(bytes);
}

// For "text/plain; charset=latin1" the byte E9 is decoded as windows-1252 to U+00E9 and comes out
// as C3 A9.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    return decode_text(bytes, encoding_for_content_type(content_type));
}

}  // namespace korvane::net
