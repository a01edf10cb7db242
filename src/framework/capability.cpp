/*
 * Decides which commands a page may call and which URLs and paths the HTTP and file-system
 * handlers accept. A command call is judged by its page's origin and, for plugin commands, by
 * window label and a sorted key list built once from the grant table. A URL is reduced to scheme,
 * host and port and compared with the origins of the HTTP scope. That scope is shared state behind
 * a mutex, fixed by whichever comes first: start-up setting the test origin, or any read of the
 * scope or the API base. Start-up must therefore set the origin before anything reads.
 */
#include "framework/capability.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "base/text_util.h"

namespace korvane::framework {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The views point at the string literals in grants(), which live as long as the program, so
// nothing is copied here.
struct PluginCommands {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

// The grants resolved into command keys: the default sets of the core plugins, the window and
// webview commands granted one by one, and the plugins' granted commands.
const std::vector<PluginCommands>& grants() {
    static const std::vector<PluginCommands> table = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "version", "framework_version"}},
        {"clipboard-manager", {"read_text"}},
        {"deep-link", {"get_current"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs", {"exists", "mkdir", "open", "read_dir", "read_file", "remove", "rename", "stat", "write", "write_file"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"store",
         {"clear", "delete", "entries", "get", "get_store", "has", "keep_aside", "keys", "length", "load", "reload",
          "reset", "save", "set", "values"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
          "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
          "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
          "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_focus", "set_position", "set_size",
          "show", "theme", "title"}},
    };
    return table;
}

using UrlPattern = UrlOrigin;

// Scheme, host and port of an absolute URL as libcurl parses it, so that user-info, IDN and
// percent tricks are read the same way the request will be made.
std::optional<UrlPattern> parse_origin(std::string_view url) {
    // The unique_ptr releases the URL handle on every return path below.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // A NUL must be refused up front: c_str() would end there for libcurl, and only the front part
    // of the URL would be judged.
    if (!parsed || url.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string text(url);
    // The flag lets a scheme libcurl does not support parse as well. Such a URL has no default
    // port, so unless it names one, the port lookup below fails and the result is empty.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // Copies one URL part into a std::string, because libcurl allocates the text and it has to go
    // back through curl_free.
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return UrlPattern{base::ascii_lower(*scheme), base::ascii_lower(*host), *port};
}

// The process's scope: fixed by start-up's set_test_api_origin, or as compiled when the scope
// is read first. Never changes once fixed, so references into it stay valid.
struct Scope {
    std::mutex lock;
    bool fixed = false;        // read, or set by start-up
    std::optional<std::string> test_origin;
    std::vector<std::string> patterns;
    // Origins of the patterns above, for comparison. A pattern that does not parse is left out, so
    // it admits nothing.
    std::vector<UrlPattern> parsed;
};

Scope& scope_state() {
    static Scope* scope = new Scope;  // never destroyed: plugin threads may check URLs at exit
    return *scope;
}

void build_patterns(Scope& scope) {
    scope.patterns = http_url_scope_for(scope.test_origin);
    for (const auto& pattern : scope.patterns) {
        // "scheme://host[:port]/*": the origin part parses as a URL of its own.
        auto origin = parse_origin(std::string_view(pattern).substr(0, pattern.size() - 1));
        if (origin) scope.parsed.push_back(std::move(*origin));
    }
}

// Fixes the scope without a test origin if start-up has not fixed it yet. Callers use the
// reference after the lock is released, which works because nothing writes to the scope once
// `fixed` is set.
Scope& fixed_scope() {
    Scope& scope = scope_state();
    std::lock_guard guard(scope.lock);
    if (!scope.fixed) {
        scope.fixed = true;
        build_patterns(scope);
    }
    return scope;
}

bool is_decimal_port(std::string_view text) {
    // The limit of five characters keeps the sum at 99999 or less, so it cannot overflow; "65536"
    // gets through the loop and fails the range check at the end.
    if (text.empty() || text.size() > 5 || text.front() == '0') return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) { return parse_origin(url); }

const std::vector<std::string>& allowed_plugin_commands() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& grant : grants())
            for (auto command : grant.commands)
                out.push_back("plugin:" + std::string(grant.plugin) + "|" + std::string(command));
        // The binary search in allows() needs this order, and the table does not supply it:
        // "framework_version" stands after "version" there.
        std::sort(out.begin(), out.end());
        return out;
    }();
    return keys;
}

bool allows(std::string_view command, const framework::CallSite& site) {
    // Label and origin come from the calling webview (the call site), never from the payload.
    if (!framework::is_app_origin_uri(site.page_uri)) return false;
    if (!command.starts_with(kPluginPrefix)) return true;
    if (std::find(kWindows.begin(), kWindows.end(), site.window_label) == kWindows.end()) return false;
    const auto& keys = allowed_plugin_commands();
    // The whole key must match: "plugin:fs|stat" is found, "plugin:fs|sta" is not. std::less<>
    // compares the view with the strings directly, without building a temporary string.
    return std::binary_search(keys.begin(), keys.end(), command, std::less<>());
}

std::optional<std::string> test_api_origin(bool automation, std::optional<std::string_view> value) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!automation || !value || !value->starts_with(prefix) || !is_decimal_port(value->substr(prefix.size())))
        return std::nullopt;
    return std::string(*value);
}

std::string interface_api_base_for(const std::optional<std::string>& test_origin) {
    return test_origin ? *test_origin : built_in_api_base();
}

std::vector<std::string> http_url_scope_for(const std::optional<std::string>& test_origin) {
    std::vector<std::string> scope = {
        built_in_api_base() + "/*",
        "http://" + std::string(kDevServerHost) + "/*",
        "http://" + std::string(kWebHost) + "/*",
        "https://" + std::string(kWebHost) + "/*",
    };
    // The test origin is added to the compiled entries and replaces none of them.
    if (test_origin) scope.push_back(*test_origin + "/*");
    return scope;
}

bool set_test_api_origin(std::optional<std::string> origin) {
    Scope& scope = scope_state();
    std::lock_guard guard(scope.lock);
    // Passing no origin also fixes the scope, so a later call with one is refused.
    if (scope.fixed) return false;
    scope.test_origin = std::move(origin);
    scope.fixed = true;
    // Built while the lock is held, so a reader waiting in fixed_scope() finds the patterns
    // complete.
    build_patterns(scope);
    return true;
}

// Even this read fixes the scope, after which set_test_api_origin answers false.
std::string interface_api_base() { return interface_api_base_for(fixed_scope().test_origin); }

const std::vector<std::string>& http_url_scope() { return fixed_scope().patterns; }

// Path and query play no part in the comparison. A URL that does not parse gets the same refusal
// as one outside the scope.
Status check_http_url(std::string_view url) {
    if (auto origin = parse_origin(url)) {
        for (const auto& allowed : fixed_scope().parsed)
            if (origin->scheme == allowed.scheme && origin->host == allowed.host && origin->port == allowed.port)
                return {};
    }
    return err("url not allowed on the configured scope: " + std::string(url));
}

Status check_fs_path(std::string_view path) {
    // A view can hold a NUL, but a C file call would stop reading the path there and act on a
    // shorter one.
    if (path.find('\0') != std::string_view::npos) return err("path contains a NUL character");
    return {};
}

const std::vector<std::string>& asset_scope() {
    static const std::vector<std::string> scope = {"**"};
    return scope;
}

}  // namespace korvane::framework
