// The depth-bounded JSON reader for JSON from outside. The first input byte is the depth bound
// (0 to 63); the rest is the text.
//
// Contract checked: the reader accepts exactly the valid JSON texts whose arrays and objects
// nest no deeper than the bound, and the value it answers is the one the text holds.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/json.h"
#include "fuzz_support.h"

using korvane::base::Json;

namespace {

// Levels of arrays and objects, counted without recursion.
std::size_t depth_of(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending = {{&value, 0}};
    while (!pending.empty()) {
        const auto [node, above] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        deepest = std::max(deepest, above + 1);
        for (const Json& child : *node) pending.emplace_back(&child, above + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::InputSplitter in(data, size);
    const std::size_t bound = in.byte() % 64;
    const auto rest = in.rest();
    const std::string_view text = korvane::fuzz::as_text(rest.data(), rest.size());

    auto read = korvane::base::parse_json(text, bound);
    const Json reference = Json::parse(text, nullptr, false);
    // The reference parser ends the text at a NUL byte; a raw NUL is never valid JSON.
    if (reference.is_discarded() || text.find('\0') != std::string_view::npos) {
        FUZZ_REQUIRE(!read);
        return 0;
    }
    const bool within = depth_of(reference) <= bound;
    FUZZ_REQUIRE(read.ok() == within);
    if (read) FUZZ_REQUIRE(*read == reference);
    return 0;
}
