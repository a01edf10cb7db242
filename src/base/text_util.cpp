/*
 * Scans and rewrites text byte by byte, recognising multi-byte UTF-8 characters only where they
 * matter. Two scanners carry much of the work: whitespace_at drives trim and, through it,
 * is_blank, while control_at drives both has_controls and escape_controls, so the test and the
 * rewrite agree on what a control is. The comparisons without case share one ASCII folding
 * function, so the locale plays no part. Functions that return a string_view hand back a slice of
 * the caller's bytes, which must outlive it.
 */
#include "base/text_util.h"

#include <algorithm>

#include <glib.h>

namespace korvane::base {

std::size_t whitespace_at(std::string_view t, std::size_t pos) {
    if (pos >= t.size()) return 0;
    // Reading past the end gives 0, which matches none of the bytes tested below, so a sequence
    // cut off at the end of the text counts as no whitespace.
    auto b = [&](std::size_t i) { return pos + i < t.size() ? static_cast<unsigned char>(t[pos + i]) : 0u; };
    const unsigned c = b(0);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned d = b(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

bool is_blank(std::string_view t) { return trim(t).empty(); }

std::string_view trim(std::string_view t) {
    std::size_t start = 0;
    while (std::size_t n = whitespace_at(t, start)) start += n;
    // The scan runs forwards because whitespace_at knows a character only from its first byte.
    // `end` stays one past the last byte that was not whitespace: for " a b " start is 1, end
    // becomes 2 after "a" and 4 after "b", and the slice is "a b". A blank text leaves end equal
    // to start.
    std::size_t end = start;
    for (std::size_t pos = start; pos < t.size();) {
        if (std::size_t n = whitespace_at(t, pos)) {
            pos += n;
        } else {
            end = ++pos;
        }
    }
    return t.substr(start, end - start);
}

bool is_valid_utf8(std::string_view t) { return g_utf8_validate_len(t.data(), t.size(), nullptr) != FALSE; }

std::string utf8_lossy(std::string_view t) {
    if (is_valid_utf8(t)) return std::string(t);
    gchar* valid = g_utf8_make_valid(t.data(), static_cast<gssize>(t.size()));
    // The copy runs to the NUL that glib puts at the end of its own allocation, which g_free must
    // release.
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string_view first_chars(std::string_view t, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < t.size() && count < max_chars; ++count) {
        // The lead byte is stepped over first and its continuation bytes after it, so the cut
        // never splits a character: with max_chars 1, a two-byte "é" followed by "1" gives 2
        // bytes.
        ++pos;
        // Continuation bytes (10xxxxxx) belong to the scalar value that started before them.
        while (pos < t.size() && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) ++pos;
    }
    return t.substr(0, pos);
}

bool is_canonical_uuid(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphen_slot ? c != '-' : !hex) return false;
    }
    return true;
}

// The size of cp picks the number of bytes, and each byte after the first carries six bits: U+20AC
// becomes E2 82 AC. Surrogates and values above U+10FFFF are not rejected, so the caller must pass
// a scalar value.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// The byte length of the control character that starts at `pos` and its code point, or 0.
std::size_t control_at(std::string_view t, std::size_t pos, char32_t& cp) {
    // The first byte is read without a bounds check, so pos must lie inside the text. The longer
    // forms below check the length themselves.
    const auto c = static_cast<unsigned char>(t[pos]);
    if (c < 0x20 || c == 0x7F) {
        cp = c;
        return 1;
    }
    if (c == 0xC2 && pos + 1 < t.size()) {  // U+0080-U+009F
        const auto next = static_cast<unsigned char>(t[pos + 1]);
        if (next >= 0x80 && next <= 0x9F) {
            // The lead byte C2 contributes exactly 0x80, so here the second byte equals the code
            // point: C2 85 is U+0085.
            cp = next;
            return 2;
        }
    }
    if (c == 0xE2 && pos + 2 < t.size() && static_cast<unsigned char>(t[pos + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(t[pos + 2]);
        if (last == 0xA8 || last == 0xA9) {  // U+2028, U+2029
            cp = 0x2000 + (last - 0x80);
            return 3;
        }
    }
    return 0;
}

}  // namespace

bool has_controls(std::string_view t) {
    char32_t cp = 0;
    // Stepping by single bytes is enough, because a continuation byte is neither an ASCII control
    // nor one of the lead bytes control_at looks for.
    for (std::size_t pos = 0; pos < t.size(); ++pos)
        if (control_at(t, pos, cp) != 0) return true;
    return false;
}

std::string escape_controls(std::string_view t) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(t.size());
    for (std::size_t pos = 0; pos < t.size();) {
        char32_t cp = 0;
        const std::size_t len = control_at(t, pos, cp);
        if (len == 0) {
            out += t[pos++];
            continue;
        }
        pos += len;
        switch (cp) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (cp < 0x80) {
                    out += "\\x";
                } else {
                    out += "\\u";
                    out += kHex[(cp >> 12) & 0xF];
                    out += kHex[(cp >> 8) & 0xF];
                }
                out += kHex[(cp >> 4) & 0xF];
                out += kHex[cp & 0xF];
        }
    }
    return out;
}

std::string_view trim_ascii(std::string_view t, std::string_view leading, std::string_view trailing) {
    while (!t.empty() && leading.find(t.front()) != std::string_view::npos) t.remove_prefix(1);
    while (!t.empty() && trailing.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
    return t;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view t) {
    std::string out(t);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal gets no end for b and would read past it if b
    // were shorter.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
    // The size test also keeps the subtraction from wrapping around when the suffix is longer than
    // the text.
    return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: in "%41" i + 2 is 2 and the size 3, so the pair is
        // read as 4 and 1 and gives byte 65, "A".
        const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            if (strict) return std::nullopt;
            // Only the "%" is consumed, so the bytes after it are examined again: "%%41" becomes
            // "%A" when not strict.
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own ++i passes the "%" and this passes the two digits. Decoded bytes are not
        // looked at again, so "%2541" gives "%41".
        i += 2;
    }
    return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

}  // namespace korvane::base
