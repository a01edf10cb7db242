// The capability compiled into the program: which windows and pages may call which plugin
// commands, and the scopes the file-system, HTTP and asset handlers apply to their paths and
// URLs. Application commands ("plugin:" absent) are open to every app-origin page in any
// window; plugin commands only to the windows "main" and "capture-overlay" and only for the
// allowed command keys. Nothing here changes at run time, except that start-up may admit one
// test API origin (see set_test_api_origin) before any page runs.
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
#include "net/api_hosts.h"
#include "base/result.h"

namespace korvane::framework {

// The windows the capability grants plugin commands to (exact labels).
inline constexpr std::array<std::string_view, 2> kWindows = {"main", "capture-overlay"};

// Hosts the HTTP scope names; the interface's API client and its links use the same values.
using net::kApiHost;
using net::kDevServerHost;
using net::kWebHost;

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

// "https://api.korvane.com": the API server of the released program, built from kApiHost.
using net::built_in_api_base;

// The environment variable that may point the page at a test API server, and the rule for it:
// it counts only when the program runs under --automation and its value is exactly
// "http://127.0.0.1:<port>" (a port of 1 to 65535 without leading zeros); then the page's API
// base is that origin and the HTTP scope admits exactly it. Anything else leaves both as built.
inline constexpr const char* kTestApiOriginVariable = "KORVANE_TEST_API_ORIGIN";
std::optional<std::string> test_api_origin(bool automation, std::optional<std::string_view> value);

// The page's API base and the HTTP URL scope that a test origin (or none) gives.
std::string interface_api_base_for(const std::optional<std::string>& test_origin);
std::vector<std::string> http_url_scope_for(const std::optional<std::string>& test_origin);

// Fixes the process's test origin. Start-up calls it once, before any page runs; a second call,
// or one after the scope has been read, changes nothing and answers false.
bool set_test_api_origin(std::optional<std::string> origin);

// Command interface_api_base: the origin the page's API client talks to.
std::string interface_api_base();

// The URL scope of the HTTP commands, as "scheme://host[:port]/*" patterns in grant order: the
// four compiled ones, then the test origin when there is one.
const std::vector<std::string>& http_url_scope();
// Refuses a URL outside the scope: "url not allowed on the configured scope: {url}".
Status check_http_url(std::string_view url);

// The path scope of the file-system commands: any path at any depth; a path holding NUL
// cannot name a file and is refused.
Status check_fs_path(std::string_view path);

// The asset-protocol scope: the single pattern "**" (any local file).
const std::vector<std::string>& asset_scope();

}  // namespace korvane::framework
