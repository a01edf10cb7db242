/*
 * Checks which links may be opened and how the plugin answers when it refuses. The first test asks
 * the link check directly, using a table of links and verdicts in which each refusal carries the
 * same message. The second sends payloads through the plugin's open command, all of them refused,
 * so the test launches no program.
 */
#include "framework/plugins/shell.h"

#include <gtest/gtest.h>

#include "support/fake_responder.h"

namespace korvane::framework::plugins {
namespace {

TEST(ShellPluginTest, OnlyWebAndMailLinksPass) {
    const std::pair<std::string, bool> cases[] = {
        {"https://korvane.com/pricing", true},
        {"http://korvane.com/", true},
        {"HTTPS://Korvane.com/x?y=1#z", true},
        {"https://example.org:8443/a%20b", true},
        {"mailto:support@korvane.com?subject=Hi", true},
        {"mailto:", false},
        {"https://", false},
        {"http:/nohost", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"xterm", false},
        {"javascript:alert(1)", false},
        {"smb://host/share", false},
        {"korvane://activate?key=x", false},
        {"https://exa mple.org/", false},
        {std::string("https://a.org/\0x", 16), false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        Status checked = check_external_url(url);
        EXPECT_EQ(checked.ok(), allowed) << url;
        if (!allowed) {
            EXPECT_EQ(checked.error(), "only http, https and mailto links can be opened");
        }
    }
}

TEST(ShellPluginTest, RefusedCallsAreAnsweredWithoutLaunching) {
    ShellPlugin plugin;
    auto open = [&](Json payload) {
        auto log = std::make_shared<testing::AnswerLog>();
        EXPECT_TRUE(plugin.handle("open", testing::make_invoke("plugin:shell|open", std::move(payload), log)));
        auto answers = log->answers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? testing::Answer{} : answers.front();
    };
    // The link would pass by itself, so it is the named program that causes this refusal.
    auto a = open({{"path", "https://example.org/x"}, {"with", "firefox"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "opening a link with a chosen program is not allowed");
    a = open({{"path", "file:///bin/sh"}});
    EXPECT_EQ(a.error, "only http, https and mailto links can be opened");
    // A null program counts as none chosen, so the complaint is about the missing path.
    a = open({{"with", nullptr}});
    EXPECT_EQ(a.error, "invalid args `path` for command `open`: command open missing required key path");
    auto log = std::make_shared<testing::AnswerLog>();
    // A refused open is still claimed and answered, while an unknown command makes handle return
    // false.
    EXPECT_FALSE(plugin.handle("execute", testing::make_invoke("plugin:shell|execute", Json::object(), log)));
}

}  // namespace
}  // namespace korvane::framework::plugins
