// The models-location file reader ("models-location.json": the folder the user moved the
// models to).
//
// Contract checked: a folder is answered only for a JSON object whose one "path" member is a
// non-empty string, and it is that string; anything else means the default folder.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz_support.h"
#include "local_ai/models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = korvane::fuzz::as_text(data, size);
    const auto folder = korvane::local_ai::parse_models_location(text);
    if (!folder) return 0;
    FUZZ_REQUIRE(!folder->empty());
    FUZZ_REQUIRE(text.find('\0') == std::string_view::npos);  // nothing may hide behind a NUL byte
    const auto doc = korvane::base::Json::parse(text, nullptr, false);
    FUZZ_REQUIRE(!doc.is_discarded() && doc.is_object());
    FUZZ_REQUIRE(doc.count("path") == 1 && doc.at("path").is_string());
    FUZZ_REQUIRE(doc.at("path").get<std::string>() == *folder);
    return 0;
}
