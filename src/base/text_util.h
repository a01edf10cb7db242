// Small UTF-8 text helpers shared by the log, the redaction and the diagnostic bundle.
// Every function works on bytes and never allocates more than its result.
//
// Thread-safe: no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::base {

// The byte length of the Unicode White_Space character that starts at `pos`, or 0 when the
// character there is not one (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
std::size_t whitespace_at(std::string_view text, std::size_t pos);

// True when the text is empty or made only of Unicode whitespace.
bool is_blank(std::string_view text);

// The text without Unicode whitespace at either end.
std::string_view trim(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// The first `max_chars` Unicode scalar values of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (paths on Linux are bytes;
// answers to the page are JSON text).
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of the Unicode scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);

// The text with every character that could end or rewrite a line shown as an escape, so it
// stays on one line of a log: "\n", "\r", "\t", the other C0 controls and DEL as "\x1b",
// and U+0085, U+2028, U+2029 and the other C1 controls as "\u2028". Everything else, ill-formed
// bytes included, is kept.
std::string escape_controls(std::string_view text);
// False when escape_controls would return the text unchanged.
bool has_controls(std::string_view text);

// The text without the bytes of `leading` at its start and of `trailing` at its end (by
// default blanks, space and tab, as around an HTTP header value).
std::string_view trim_ascii(std::string_view text, std::string_view leading = " \t",
                            std::string_view trailing = " \t");

// ASCII letters A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Equality, prefix and suffix tests with ASCII letters compared without case.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// Percent-decoding to raw bytes (which need not be UTF-8). A broken escape ("%4", "%zz") makes
// the answer nothing when `strict`, and is kept as it stands otherwise.
std::optional<std::string> percent_decode(std::string_view text, bool strict);

// The canonical UUID text form: 36 bytes, "-" at 8, 13, 18 and 23, ASCII hexadecimal digits of
// either case elsewhere (version and variant digits not checked).
bool is_canonical_uuid(std::string_view text);

// The bytes as lower-case hexadecimal, two digits each.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace korvane::base
