// The download's Content-Range reader (a resumed download appends the body at FIRST).
//
// Contract checked: an accepted value names a range whose last byte is not before its first,
// inside the total when one is given, and written back as "bytes A-B/C" it reads the same; a
// value in that plain form is accepted exactly when its numbers make such a range, as written.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "net/http_client.h"

using korvane::net::ContentRange;
using korvane::net::parse_content_range;

namespace {

// A decimal number filling `text` exactly, for a second opinion.
std::optional<std::uint64_t> plain_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "bytes A-B/C" or "bytes A-B/*" exactly (no spaces), its numbers whatever they say.
std::optional<ContentRange> plain_form(std::string_view value) {
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-'), slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    const auto first = plain_number(value.substr(0, dash));
    const auto last = plain_number(value.substr(dash + 1, slash - dash - 1));
    const std::string_view total_text = value.substr(slash + 1);
    const auto total = total_text == "*" ? std::optional<std::uint64_t>() : plain_number(total_text);
    if (!first || !last || (total_text != "*" && !total)) return std::nullopt;
    return ContentRange{*first, *last, total};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value = korvane::fuzz::as_text(data, size);
    const auto range = parse_content_range(value);
    if (range) {
        FUZZ_REQUIRE(range->first <= range->last);
        if (range->total) FUZZ_REQUIRE(range->last < *range->total);
    }

    // The same value written back in the plain form reads the same.
    if (range) {
        const std::string plain = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                  (range->total ? std::to_string(*range->total) : std::string("*"));
        const auto again = parse_content_range(plain);
        FUZZ_REQUIRE(again && again->first == range->first && again->last == range->last &&
                     again->total == range->total);
    }

    if (const auto plain = plain_form(value)) {
        const bool valid = plain->first <= plain->last && (!plain->total || plain->last < *plain->total);
        FUZZ_REQUIRE(range.has_value() == valid);
        if (range)
            FUZZ_REQUIRE(range->first == plain->first && range->last == plain->last && range->total == plain->total);
    }
    return 0;
}
