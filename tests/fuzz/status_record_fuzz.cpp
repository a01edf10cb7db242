// The strict reader of the server's status reply, with the update descriptor it carries, and the
// record the interface receives from it.
//
// Contract checked: an accepted reply is a valid JSON object; the record written from it is
// JSON that holds the update's fields (or "ok" and the running version) unchanged.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz_support.h"
#include "updater/status.h"

using namespace korvane::updater;
using korvane::base::parse_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = korvane::fuzz::as_text(data, size);
    auto reply = read_status_response(text);
    if (!reply) return 0;

    // Deep enough for any nesting the fuzzer can build in a few kilobytes.
    auto as_json = parse_json(text, size + 1);
    FUZZ_REQUIRE(as_json && as_json->is_object());

    const std::optional<AppUpdateInfo> update = reply->app_update;
    const std::size_t announcements = reply->announcements.size();
    const bool account_required = reply->account_required;
    const UpdateCheckResult record = update_check_result(std::move(*reply), "1.0.0");
    auto written = parse_json(write_update_check(record));
    FUZZ_REQUIRE(written && written->is_object());
    const auto& json = *written;
    FUZZ_REQUIRE(json.at("status") == (update ? update->status : std::string("ok")));
    FUZZ_REQUIRE(json.at("latestVersion") == (update ? update->latest_version : std::string("1.0.0")));
    FUZZ_REQUIRE(json.at("mandatory") == (update && update->mandatory));
    FUZZ_REQUIRE(json.at("accountRequired") == account_required);
    FUZZ_REQUIRE(json.at("announcements").size() == announcements);
    FUZZ_REQUIRE(!json.contains("mirrors") && !json.contains("sha256"));
    return 0;
}
