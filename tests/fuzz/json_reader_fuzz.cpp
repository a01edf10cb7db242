// The depth-bounded JSON reader for JSON from outside. The first input byte is the depth bound
// (0 to 63); the rest is the text.
//
// Contract checked: the reader accepts exactly the valid JSON texts whose arrays and objects
// nest no deeper than the bound, and the value it answers is the one the text holds.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/json.h"
#include "fuzz_support.h"

using korvane::base::Json;

namespace {

// Levels of arrays and objects the text opens, counted as the reference parser meets them: a
// value that a repeated key later replaces is gone from the parsed value but was nested all the
// same. Nothing when the text is no valid JSON.
std::optional<std::pair<Json, std::size_t>> reference_parse(std::string_view text) {
    std::size_t deepest = 0;
    const Json::parser_callback_t levels = [&deepest](int above, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            deepest = std::max(deepest, static_cast<std::size_t>(above) + 1);
        return true;
    };
    Json value = Json::parse(text, levels, false);
    if (value.is_discarded()) return std::nullopt;
    return std::pair{std::move(value), deepest};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::InputSplitter in(data, size);
    const std::size_t bound = in.byte() % 64;
    const auto rest = in.rest();
    const std::string_view text = korvane::fuzz::as_text(rest.data(), rest.size());

    auto read = korvane::base::parse_json(text, bound);
    const auto reference = reference_parse(text);
    // The reference parser ends the text at a NUL byte; a raw NUL is never valid JSON.
    if (!reference || text.find('\0') != std::string_view::npos) {
        FUZZ_REQUIRE(!read);
        return 0;
    }
    const auto& [value, depth] = *reference;
    FUZZ_REQUIRE(read.ok() == (depth <= bound));
    if (read) FUZZ_REQUIRE(*read == value);
    return 0;
}
