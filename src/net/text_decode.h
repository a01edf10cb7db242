// Text of an HTTP body, decoded as a browser would (the WHATWG Encoding Standard): the charset
// parameter of Content-Type is resolved by the standard's label table; UTF-8 is used when the
// header is absent, is not visible ASCII, is not a media type, has no charset or names an
// unknown label; a byte-order mark at the start overrides that choice and is removed;
// malformed input becomes U+FFFD, so decoding never fails.
//
// UTF-8, UTF-16LE/BE, windows-1252 (and its labels such as "iso-8859-1" and "us-ascii"),
// x-user-defined and "replacement" are decoded here by the standard's algorithms. The other
// legacy encodings go through the C library's iconv, each invalid byte giving one U+FFFD.
//
// Thread-safe: no shared state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::net {

// The standard's name of the encoding a label names ("latin1" → "windows-1252"), or nothing
// for a label the table does not list. Leading and trailing ASCII whitespace is ignored, and
// ASCII letters match in either case.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The encoding the Content-Type value selects: its charset's encoding, else "UTF-8".
std::string_view encoding_for_content_type(std::optional<std::string_view> content_type);

// `bytes` as UTF-8 text, decoded by `encoding` (a name from encoding_for_label) unless a
// byte-order mark selects another.
std::string decode_text(std::string_view bytes, std::string_view encoding);

// decode_text with the encoding of `content_type`.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace korvane::net
