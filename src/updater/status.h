// The status handshake's records: what the API server says about this installation (update
// information, whether an account is required, announcements), read from its JSON reply, and
// the flattened record the interface receives from `check_for_app_update`.
//
// Reading is strict: keys match byte for byte, unknown keys are skipped with their values at
// any depth, a repeated key or a missing required key fails naming the key, values must have
// their listed type (null only for "app_update" and "link"), and any failure rejects the whole
// reply. The reader never recurses, so however deeply a skipped value nests, the stack does
// not grow with it.
//
// What can fail: read_status_response, with the reader's message. Thread-safe: no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"

namespace korvane::updater {

// Locale code → text. A repeated code replaces the earlier text in place; the order carries no
// meaning.
using LocaleMap = std::vector<std::pair<std::string, std::string>>;

struct AppUpdateInfo {
    std::string status;          // passed through unchanged ("update_available", "update_required", …)
    std::string latest_version;
    bool mandatory = false;
    std::string notes;
    std::vector<std::string> mirrors;
    std::string sha256;          // hex digest of the installer, as the server wrote it
    std::string migration_url;
};

struct AnnouncementLink {
    std::string url;
    LocaleMap label;
};

struct Announcement {
    std::string id;
    std::string kind;
    bool blocking = false;
    std::uint32_t dismiss_after_seconds = 0;
    LocaleMap title;
    LocaleMap body;
    std::optional<AnnouncementLink> link;
};

struct StatusResponse {
    std::optional<AppUpdateInfo> app_update;
    bool account_required = false;
    std::vector<Announcement> announcements;  // in the server's order, duplicates kept
};

// What the interface receives; the key order of to_json is part of the contract.
struct UpdateCheckResult {
    std::string status;
    std::string latest_version;
    bool mandatory = false;
    std::string notes;
    std::string migration_url;
    bool account_required = false;
    std::vector<Announcement> announcements;
};

// The reply text read as a StatusResponse, or the reader's message.
Result<StatusResponse> read_status_response(std::string_view text);

// The record for the interface: the update's fields when there is one, else status "ok" and
// `running_version`. Nothing is validated or normalised on the way.
UpdateCheckResult update_check_result(StatusResponse response, std::string_view running_version);

// {"status", "latestVersion", "mandatory", "notes", "migrationUrl", "accountRequired",
// "announcements"} in that order; mirrors and digest are never written.
Json to_json(const UpdateCheckResult& result);
Json write_locale_map(const LocaleMap& map);
// The same as JSON text.
std::string write_update_check(const UpdateCheckResult& result);

}  // namespace korvane::updater
