/*
 * Checks which calls a page may make, based on its window label, its page address and the exact
 * command name. One group of tests asks the permission table directly, another checks the URLs and
 * paths that a permitted command may touch, and a routing test sends whole calls through the same
 * check to a store plugin or an application handler. The last test covers the one setting that
 * widens the URL scope, a loopback origin under automation. The expectations are mostly tables of
 * near misses, so a looser comparison in the code shows up as a failing row.
 */
#include "framework/capability.h"

#include <gtest/gtest.h>

#include "framework/plugins/store.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/temp_dir.h"

#include <set>
#include <string>

namespace korvane::framework {
namespace {

// The page defaults to the app's own origin, so a test that gives only a label varies nothing but
// the window.
framework::CallSite site(std::string label, std::string page = "app://localhost/index.html") {
    return {std::move(label), std::move(page)};
}

TEST(CapabilityTest, AllowedKeysAreDistinctAndCoverWhatTheInterfaceCalls) {
    const auto& keys = allowed_plugin_commands();
    // A set drops duplicates, so equal sizes mean that no key is listed twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    // The exact count makes any added or removed key fail here, so a change to the permissions
    // also needs a change to this number.
    EXPECT_EQ(keys.size(), 135u);
    for (const char* used :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit_to", "plugin:window|get_all_windows",
          "plugin:webview|create_webview_window", "plugin:window|set_position", "plugin:window|set_size",
          "plugin:window|show", "plugin:window|set_focus", "plugin:window|outer_position", "plugin:window|hide",
          "plugin:window|close", "plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:store|delete",
          "plugin:store|save", "plugin:store|keep_aside", "plugin:dialog|open", "plugin:dialog|save", "plugin:shell|open", "plugin:app|version",
          "plugin:clipboard-manager|read_text", "plugin:deep-link|get_current", "plugin:http|fetch",
          "plugin:http|fetch_send", "plugin:http|fetch_read_body", "plugin:http|fetch_cancel",
          "plugin:http|fetch_cancel_body", "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir",
          "plugin:fs|read_file", "plugin:fs|remove", "plugin:fs|rename", "plugin:fs|stat", "plugin:fs|write_file",
          "plugin:path|resolve_directory", "plugin:path|join", "plugin:path|dirname"})
        EXPECT_TRUE(allows(used, site("main"))) << used;
}

TEST(CapabilityTest, CommandTableByWindowAndOrigin) {
    struct Case {
        const char* command;
        const char* label;
        const char* page;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:store|get", "main", "app://localhost/index.html", true},
        {"plugin:store|get", "capture-overlay", "app://localhost/index.html#/overlay", true},
        {"plugin:event|listen", "capture-overlay", "app://localhost/index.html", true},
        // Plugin commands outside the table, though their plugins have them.
        {"plugin:fs|seek", "main", "app://localhost/index.html", false},
        {"plugin:fs|ftruncate", "main", "app://localhost/index.html", false},
        {"plugin:fs|truncate", "main", "app://localhost/index.html", false},
        {"plugin:window|destroy", "main", "app://localhost/index.html", false},
        {"plugin:window|maximize", "main", "app://localhost/index.html", false},
        {"plugin:webview|set_webview_zoom", "capture-overlay", "app://localhost/index.html", false},
        {"plugin:global-shortcut|register", "main", "app://localhost/index.html", false},
        {"plugin:global-shortcut|register_all", "main", "app://localhost/index.html", false},
        {"plugin:global-shortcut|unregister", "main", "app://localhost/index.html", false},
        {"plugin:global-shortcut|unregister_all", "main", "app://localhost/index.html", false},
        {"plugin:global-shortcut|is_registered", "main", "app://localhost/index.html", false},
        {"plugin:log|log", "main", "app://localhost/index.html", false},
        // A key must match exactly, not by prefix or case.
        {"plugin:store|get_", "main", "app://localhost/index.html", false},
        {"plugin:Store|get", "main", "app://localhost/index.html", false},
        {"plugin:core:window|show", "main", "app://localhost/index.html", false},
        // Another window label: no plugin command, not even event listening; application commands pass.
        {"plugin:event|listen", "settings", "app://localhost/index.html", false},
        {"plugin:store|get", "Main", "app://localhost/index.html", false},
        {"plugin:store|get", "main ", "app://localhost/index.html", false},
        {"get_cpu_status", "settings", "app://localhost/index.html", true},
        {"get_cpu_status", "main", "app://localhost/index.html", true},
        // A page outside the app origin can call nothing.
        {"get_cpu_status", "main", "https://korvane.com/index.html", false},
        {"plugin:store|get", "main", "https://korvane.com/", false},
        {"plugin:store|get", "main", "app://localhost.evil/index.html", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allows(c.command, site(c.label, c.page)), c.allowed)
            << c.command << " from " << c.label << " at " << c.page;
}

TEST(CapabilityTest, EveryGlobalShortcutCommandIsRefused) {
    // Goes through the whole list, so it also catches a global-shortcut key that the table above
    // does not name.
    for (const auto& key : allowed_plugin_commands()) EXPECT_FALSE(key.starts_with("plugin:global-shortcut|")) << key;
}

TEST(CapabilityTest, HttpScopeBySchemeHostAndPort) {
    const std::string api = "https://" + std::string(kApiHost);
    const std::string web = std::string(kWebHost);
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {api + "/status", true},
        {api + "/v1/jobs?id=3#x", true},
        {api + ":443/status", true},
        {"HTTPS://" + std::string(kApiHost) + "/status", true},
        {"http://" + std::string(kApiHost) + "/status", false},
        {api + ":8443/status", false},
        {"https://" + web + "/pricing", true},
        {"http://" + web + "/", true},
        {"http://" + web + "/deep/any/path", true},
        {"https://www." + web + "/", false},
        {"http://localhost:8080/api", true},
        {"http://localhost/api", false},
        {"https://localhost:8080/api", false},
        {"http://127.0.0.1:8080/api", false},
        {"https://example.com/", false},
        // The host the request goes to decides, not text that looks like an allowed host.
        {api + "@example.com/", false},
        {"https://example.com/" + std::string(kApiHost) + "/", false},
        {"https://" + std::string(kApiHost) + ".example.com/", false},
        {"ftp://" + web + "/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        Status checked = check_http_url(c.url);
        EXPECT_EQ(static_cast<bool>(checked), c.allowed) << c.url;
        if (!checked) {
            // The message repeats the URL exactly as it was passed in, including the empty string.
            EXPECT_EQ(checked.error(), "url not allowed on the configured scope: " + c.url);
        }
    }
}

TEST(CapabilityTest, PathScopeAllowsAnyPathButNoNul) {
    EXPECT_TRUE(check_fs_path("/home/u/Pictures/a.png"));
    EXPECT_TRUE(check_fs_path("/mnt/other-drive/deep/nested/file.mp4"));
    EXPECT_TRUE(check_fs_path("relative/x"));
    // The length of 18 covers 6 characters, the NUL and 11 more. Without it the view would end at
    // the NUL and the path would be accepted.
    EXPECT_FALSE(check_fs_path(std::string_view("/tmp/a\0/etc/passwd", 18)));
    EXPECT_EQ(asset_scope(), std::vector<std::string>{"**"});
}

TEST(CapabilityTest, RoutingRefusesByTheCallingWindowNotThePayload) {
    testing::TempDir dir;
    auto app = std::make_shared<testing::FakeApp>(dir.path());
    framework::plugins::StorePlugin store;
    // Answers any command it is given, so a recorded answer shows that the call got past the
    // check.
    framework::CommandHandler commands = [](framework::Invoke&& invoke) {
        invoke.responder->resolve("\"app\"");
        return true;
    };
    framework::Authorizer check = allows;
    // The routes hold pointers to the handler, the store and the check, so those locals must stay
    // alive as long as calls are routed. The lookup knows only "store" and returns null for other
    // plugin names.
    framework::Routes routes{&commands, [&](std::string_view name) -> framework::Plugin* {
                                 return name == "store" ? &store : nullptr;
                             },
                             &check};
    // Sends one call with a fresh log and returns the refusal text, if any, together with the
    // answers given. A refused call has a text and no answers; a permitted one has no text and one
    // answer.
    auto route = [&](std::string command, std::string label, Json payload) {
        auto log = std::make_shared<testing::AnswerLog>();
        auto refused = framework::route_invoke(testing::make_invoke(command, std::move(payload), log, app),
                                               site(label), routes);
        return std::make_pair(refused, log->answers());
    };
    // A payload naming an allowed window changes nothing.
    auto [refused, answers] = route("plugin:store|load", "settings", {{"path", "a.json"}, {"window_label", "main"}});
    EXPECT_EQ(refused, "Command plugin:store|load not allowed by ACL");
    EXPECT_TRUE(answers.empty());
    auto [app_refused, app_answers] = route("get_cpu_status", "settings", Json::object());
    EXPECT_EQ(app_refused, std::nullopt);
    ASSERT_EQ(app_answers.size(), 1u);
    // The lookup has no "fs" plugin, yet the text is the permission refusal, so the check decides
    // before a missing plugin is reported.
    auto [seek_refused, seek_answers] = route("plugin:fs|seek", "main", Json::object());
    EXPECT_EQ(seek_refused, "Command plugin:fs|seek not allowed by ACL");
    // The overlay window may use the store as well, and here the plugin itself gives the answer.
    auto [ok_refused, ok_answers] = route("plugin:store|load", "capture-overlay", {{"path", "a.json"}});
    EXPECT_EQ(ok_refused, std::nullopt);
    ASSERT_EQ(ok_answers.size(), 1u);
    EXPECT_TRUE(ok_answers[0].ok);
}

}  // namespace
}  // namespace korvane::framework

namespace korvane::framework {
namespace {

TEST(CapabilityTest, OnlyAnExactLoopbackOriginUnderAutomationBecomesTheTestApiOrigin) {
    // The patterns expected when no test origin is admitted. Their order counts, because whole
    // vectors are compared below.
    const std::vector<std::string> compiled = {"https://api.korvane.com/*", "http://localhost:8080/*",
                                               "http://korvane.com/*", "https://korvane.com/*"};
    struct Case {
        bool automation;
        std::optional<std::string> value;
        bool admitted;
    };
    const Case cases[] = {
        {true, "http://127.0.0.1:4321", true},
        {true, "http://127.0.0.1:1", true},
        {true, "http://127.0.0.1:65535", true},
        {false, "http://127.0.0.1:4321", false},
        {true, std::nullopt, false},
        {true, "http://127.0.0.1:1/x", false},
        {true, "http://127.0.0.1:1/", false},
        {true, "https://127.0.0.1:1", false},
        {true, "http://localhost:1", false},
        {true, "http://user@127.0.0.1:1", false},
        {true, "http://example.com:1", false},
        {true, "http://127.0.0.1", false},
        {true, "http://127.0.0.1:", false},
        {true, "http://127.0.0.1:0", false},
        {true, "http://127.0.0.1:01", false},
        {true, "http://127.0.0.1:65536", false},
        {true, "http://127.0.0.1:80?x", false},
        {true, "HTTP://127.0.0.1:80", false},
        {true, " http://127.0.0.1:80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)") + (c.automation ? " under automation" : ""));
        auto origin = test_api_origin(c.automation, c.value);
        EXPECT_EQ(origin.has_value(), c.admitted);
        std::vector<std::string> scope = compiled;
        if (c.admitted) scope.push_back(*c.value + "/*");
        EXPECT_EQ(http_url_scope_for(origin), scope);
        EXPECT_EQ(interface_api_base_for(origin), c.admitted ? *c.value : "https://api.korvane.com");
    }
    // The development pattern stays as compiled.
    EXPECT_EQ(http_url_scope_for(std::nullopt), compiled);
    // The built-in base takes no origin argument and must equal the compiled API host over https.
    EXPECT_EQ(built_in_api_base(), "https://" + std::string(kApiHost));
}

}  // namespace
}  // namespace korvane::framework
