// The capability compiled into the program: which windows and pages may call which plugin
// commands, and the scopes the file-system, HTTP and asset handlers apply to their paths and
// URLs. Application commands ("plugin:" absent) are open to every app-origin page in any
// window; plugin commands only to the windows "main" and "capture-overlay" and only for the
// allowed command keys. Nothing here changes at run time.
//
// What can fail: a refused URL is the HTTP plugin's error text; a path with NUL is refused.
// Thread-safe: pure functions over constant tables.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge_core.h"
#include "base/result.h"

namespace korvane::framework {

// The windows the capability grants plugin commands to (exact labels).
inline constexpr std::array<std::string_view, 2> kWindows = {"main", "capture-overlay"};

// Hosts the HTTP scope names; the interface's API client and its links use the same values.
inline constexpr std::string_view kApiHost = "api.korvane.com";
inline constexpr std::string_view kWebHost = "korvane.com";
inline constexpr std::string_view kDevServerHost = "localhost:8080";

// Every allowed plugin command key ("plugin:<name>|<command>"), sorted.
const std::vector<std::string>& allowed_plugin_commands();

// The authorizer installed on the builder: true when `command` may run for `site`.
bool allows(std::string_view command, const framework::CallSite& site);

// Scheme, host and port (the scheme's default when the URL names none) of an absolute URL, as
// libcurl reads it, so that user-info, IDN and percent tricks are read the way the request is
// made. Scheme and host in lower case; nothing for a URL libcurl cannot parse.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> url_origin(std::string_view url);

// The URL scope of the HTTP commands, as "scheme://host[:port]/*" patterns in grant order.
const std::vector<std::string>& http_url_scope();
// Refuses a URL outside the scope: "url not allowed on the configured scope: {url}".
Status check_http_url(std::string_view url);

// The path scope of the file-system commands: any path at any depth; a path holding NUL
// cannot name a file and is refused.
Status check_fs_path(std::string_view path);

// The asset-protocol scope: the single pattern "**" (any local file).
const std::vector<std::string>& asset_scope();

}  // namespace korvane::framework
