// The record of a models folder move ("models-move.json": the two folders and the names of the
// files a move that a crash cut short still has to finish), read at start-up.
//
// Contract checked: a record is answered only with two absolute folders and names that are one
// component each (no slash, no NUL, never "." or ".."), so that finishing it touches nothing
// outside the two folders; and the record written again reads back as the same record.
#include <cstdint>
#include <string>

#include "base/text_util.h"
#include "fuzz_support.h"
#include "local_ai/models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = korvane::fuzz::as_text(data, size);
    const auto record = korvane::local_ai::parse_models_move_record(text);
    if (!record) return 0;
    FUZZ_REQUIRE(record->from.is_absolute() && std::filesystem::path(record->to).is_absolute());
    FUZZ_REQUIRE(record->from.native().find('\0') == std::string::npos && record->to.find('\0') == std::string::npos);
    for (const auto& name : record->files) {
        FUZZ_REQUIRE(!name.empty() && name != "." && name != "..");
        FUZZ_REQUIRE(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    }
    const std::string again = korvane::local_ai::models_move_record_text(*record);
    FUZZ_REQUIRE(korvane::base::is_valid_utf8(again));
    FUZZ_REQUIRE(korvane::local_ai::parse_models_move_record(again) == record);
    return 0;
}
