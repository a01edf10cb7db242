// Redaction of log messages: masks the user's name in home and profile folder paths, the
// product's brand and host names, URLs, other host-like words, model file names, long
// opaque runs (keys, tokens, digests, Base64 data) and API-key-shaped runs inside longer
// words. Works token by token and keeps all whitespace and the punctuation around each
// token, so a redacted line still reads like the message. Redacting twice gives the same
// text as redacting once.
//
// Thread-safe: no mutable state (the running user's home folder is read once, on first use).
#pragma once

#include <string>
#include <string_view>

namespace korvane::runtime {

// False when `redact` would certainly return the text unchanged: the caller may then use
// the text as it is, without a copy.
bool needs_redaction(std::string_view text);

// The redacted text. Home folders are masked for "/Users/<name>" and "\Users\<name>" (the
// first of a word), and for "/home/<name>", root's "/root", "~<name>/" and the running user's
// own home folder wherever it is: every one of a word (a PATH-like list
// "/home/a/bin:/home/a/.local/bin" included), with slashes plain or percent-encoded
// ("/home%2Fa"). A key or data run split by default-ignorable characters (the soft hyphen
// U+00AD, zero-width characters, joiners, bidirectional marks, variation selectors, tags) is
// masked as if they were not there.
std::string redact(std::string_view text);

// As `redact`, with `home` standing for the running user's home folder ("" for none).
std::string redact(std::string_view text, std::string_view home);
bool needs_redaction(std::string_view text, std::string_view home);

// The first `max_chars` characters of a redacted text, ending before a mask ("[user]",
// "[data:48 chars]", ...) rather than inside one, so that a cut text never shows a mask's
// start as if it were the message's.
std::string_view cut_redacted(std::string_view redacted, std::size_t max_chars);

}  // namespace korvane::runtime
