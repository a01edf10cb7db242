// The strict reader of the server's status reply, with the update descriptor it carries, and the
// record the interface receives from it.
//
// Contract checked: an accepted reply is a valid JSON object, and every field the reader answers
// (the update descriptor's mirrors and digest included) is the value the text holds there, or
// the field's default when the text has none; the record written from it is JSON that holds
// the update's fields (or "ok" and the running version) unchanged.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz_support.h"
#include "updater/status.h"

using namespace korvane::updater;
using korvane::base::Json;
using korvane::base::parse_json;

namespace {

// The member `key` of `object`, or null when there is none. A repeated known key is refused by
// the reader, so the one value the JSON model keeps is the only one there was.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

void same_text(const std::string& read, const Json& value) {
    FUZZ_REQUIRE(value.is_null() ? read.empty() : value.is_string() && value.get<std::string>() == read);
}

void same_flag(bool read, const Json& value) {
    FUZZ_REQUIRE(value.is_null() ? !read : value.is_boolean() && value.get<bool>() == read);
}

// A repeated locale keeps its first place and its last text, as the JSON model keeps it.
void same_locales(const LocaleMap& read, const Json& value) {
    if (value.is_null()) {
        FUZZ_REQUIRE(read.empty());
        return;
    }
    FUZZ_REQUIRE(value.is_object() && value.size() == read.size());
    std::size_t i = 0;
    for (const auto& [code, text] : value.items()) {
        FUZZ_REQUIRE(read[i].first == code && text.is_string() && read[i].second == text.get<std::string>());
        ++i;
    }
}

void same_update(const std::optional<AppUpdateInfo>& read, const Json& value) {
    if (value.is_null()) {
        FUZZ_REQUIRE(!read);
        return;
    }
    FUZZ_REQUIRE(read && value.is_object());
    FUZZ_REQUIRE(value.contains("status") && value.contains("latest_version"));
    same_text(read->status, member(value, "status"));
    same_text(read->latest_version, member(value, "latest_version"));
    same_flag(read->mandatory, member(value, "mandatory"));
    same_text(read->notes, member(value, "notes"));
    same_text(read->sha256, member(value, "sha256"));
    same_text(read->migration_url, member(value, "migration_url"));
    const Json& mirrors = member(value, "mirrors");
    if (mirrors.is_null()) {
        FUZZ_REQUIRE(read->mirrors.empty());
    } else {
        FUZZ_REQUIRE(mirrors.is_array() && mirrors.size() == read->mirrors.size());
        for (std::size_t i = 0; i < mirrors.size(); ++i) same_text(read->mirrors[i], mirrors[i]);
    }
}

void same_announcement(const Announcement& read, const Json& value) {
    FUZZ_REQUIRE(value.is_object() && value.contains("id"));
    same_text(read.id, member(value, "id"));
    same_text(read.kind, member(value, "kind"));
    same_flag(read.blocking, member(value, "blocking"));
    const Json& seconds = member(value, "dismiss_after_seconds");
    FUZZ_REQUIRE(seconds.is_null() ? read.dismiss_after_seconds == 0
                                   : seconds.is_number_unsigned() && seconds.get<std::uint64_t>() == read.dismiss_after_seconds);
    same_locales(read.title, member(value, "title"));
    same_locales(read.body, member(value, "body"));
    const Json& link = member(value, "link");
    if (link.is_null()) {
        FUZZ_REQUIRE(!read.link);
    } else {
        FUZZ_REQUIRE(read.link && link.is_object() && link.contains("url"));
        same_text(read.link->url, member(link, "url"));
        same_locales(read.link->label, member(link, "label"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = korvane::fuzz::as_text(data, size);
    auto reply = read_status_response(text);
    if (!reply) return 0;

    // Deep enough for any nesting the fuzzer can build in a few kilobytes.
    auto as_json = parse_json(text, size + 1);
    FUZZ_REQUIRE(as_json && as_json->is_object());
    same_update(reply->app_update, member(*as_json, "app_update"));
    same_flag(reply->account_required, member(*as_json, "account_required"));
    const Json& listed = member(*as_json, "announcements");
    if (listed.is_null()) {
        FUZZ_REQUIRE(reply->announcements.empty());
    } else {
        FUZZ_REQUIRE(listed.is_array() && listed.size() == reply->announcements.size());
        for (std::size_t i = 0; i < listed.size(); ++i) same_announcement(reply->announcements[i], listed[i]);
    }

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
