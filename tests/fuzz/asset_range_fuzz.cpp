// The asset server's Range header reader. The first eight input bytes are the file's size (a
// small one, when the first of them is below 0x80); the rest is the header.
//
// Contract checked: a partial answer is a non-empty range inside the file; "bytes=-n" names the
// last min(n, size) bytes, "bytes=a-" the bytes from a on; a range past the end is
// unsatisfiable, never a range outside the file.
#include <charconv>
#include <cstdint>
#include <optional>

#include "framework/asset_server.h"
#include "fuzz_support.h"

using namespace korvane::framework;

namespace {

// "bytes=DIGITS-DIGITS", "bytes=DIGITS-" or "bytes=-DIGITS" exactly (no spaces), for a second
// opinion; the first number is absent for the final bytes, the last for the rest of the file.
struct PlainRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
};
std::optional<PlainRange> plain_range(std::string_view header) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    header.remove_prefix(6);
    const auto dash = header.find('-');
    if (dash == std::string_view::npos || (dash == 0 && dash + 1 == header.size())) return std::nullopt;
    PlainRange out;
    const char* begin = header.data();
    if (dash + 1 < header.size()) {
        std::uint64_t last = 0;
        auto b = std::from_chars(begin + dash + 1, begin + header.size(), last);
        if (b.ec != std::errc() || b.ptr != begin + header.size()) return std::nullopt;
        out.last = last;
    }
    if (dash == 0) return out;
    std::uint64_t first = 0;
    auto a = std::from_chars(begin, begin + dash, first);
    if (a.ec != std::errc() || a.ptr != begin + dash) return std::nullopt;
    out.first = first;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::InputSplitter in(data, size);
    std::uint64_t file_size = in.u64();
    if ((file_size >> 63) == 0) file_size %= 4096;
    const auto rest = in.rest();
    const std::string_view header = korvane::fuzz::as_text(rest.data(), rest.size());

    const RangeAnswer answer = parse_range(header, file_size);
    if (answer.kind == RangeKind::Partial) {
        FUZZ_REQUIRE(answer.range.first <= answer.range.last);
        FUZZ_REQUIRE(answer.range.last < file_size);
    }
    const auto plain = plain_range(header);
    if (!plain) return 0;
    if (!plain->first) {
        if (*plain->last == 0 || file_size == 0) {
            FUZZ_REQUIRE(answer.kind == RangeKind::Unsatisfiable);
        } else {
            FUZZ_REQUIRE(answer.kind == RangeKind::Partial);
            FUZZ_REQUIRE(answer.range.first == file_size - std::min(*plain->last, file_size));
            FUZZ_REQUIRE(answer.range.last == file_size - 1);
        }
    } else if (!plain->last) {
        if (*plain->first >= file_size) {
            FUZZ_REQUIRE(answer.kind == RangeKind::Unsatisfiable);
        } else {
            FUZZ_REQUIRE(answer.kind == RangeKind::Partial);
            FUZZ_REQUIRE(answer.range.first == *plain->first && answer.range.last == file_size - 1);
        }
    } else if (*plain->first > *plain->last) {
        FUZZ_REQUIRE(answer.kind == RangeKind::Whole);
    } else if (*plain->first >= file_size) {
        FUZZ_REQUIRE(answer.kind == RangeKind::Unsatisfiable);
    } else {
        FUZZ_REQUIRE(answer.kind == RangeKind::Partial);
        FUZZ_REQUIRE(answer.range.first == *plain->first);
        FUZZ_REQUIRE(answer.range.last == std::min(*plain->last, file_size - 1));
    }
    return 0;
}
