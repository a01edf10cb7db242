// The download's Content-Range reader (a resumed download appends the body at FIRST).
//
// Contract checked: an accepted value names a range whose last byte is not before its first,
// inside the total when one is given, and written back as "bytes A-B/C" it reads the same.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/http_client.h"

using korvane::net::parse_content_range;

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
    return 0;
}
