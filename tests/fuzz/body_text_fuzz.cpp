// The HTTP body text decoder. The input's first line is the Content-Type value (absent when the
// input has no line break); the rest is the body.
//
// Contract checked: decoding never fails and always gives well-formed UTF-8; the encoding a
// Content-Type selects is one of the label table's own names; a UTF-8 body without a byte-order
// mark, decoded as UTF-8, comes back unchanged.
#include <cstdint>
#include <optional>

#include "fuzz_support.h"
#include "net/text_decode.h"

using namespace korvane::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = korvane::fuzz::as_text(data, size);
    std::optional<std::string_view> content_type;
    std::string_view body = input;
    if (const auto line_end = input.find('\n'); line_end != std::string_view::npos) {
        content_type = input.substr(0, line_end);
        body = input.substr(line_end + 1);
    }

    const std::string_view encoding = encoding_for_content_type(content_type);
    const auto named = encoding_for_label(encoding);
    // "replacement" is the one encoding whose own name is not among its labels.
    FUZZ_REQUIRE(encoding == "replacement" || (named && *named == encoding));

    const std::string text = decode_body_text(body, content_type);
    FUZZ_REQUIRE(korvane::fuzz::well_formed_utf8(text));
    FUZZ_REQUIRE(text == decode_text(body, encoding));

    const bool has_bom = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE");
    if (!has_bom && korvane::fuzz::well_formed_utf8(body)) FUZZ_REQUIRE(decode_text(body, "UTF-8") == body);
    return 0;
}
