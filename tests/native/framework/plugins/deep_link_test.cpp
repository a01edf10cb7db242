// Deep links: which command lines carry a link, the plugin's current link and event, the
// second-instance callback's window requests, and the setup hook's warning when the scheme
// cannot be registered.
#include <gtest/gtest.h>

#include "framework/plugins/deep_link.h"
#include "app/setup.h"
#include "support/fake_responder.h"
#include "support/fake_window_app.h"
#include "support/log_capture.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"

namespace korvane::framework::plugins {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string kLink = "korvane://activate?key=kv_live_0123456789";

// The link has to be the second of exactly two arguments. The scheme matches in any case and needs
// no slashes, while a longer scheme, a missing colon, a line break or a malformed percent escape
// rules the argument out. A link standing first is taken for the program path.
TEST(DeepLink, OnlyASingleKorvaneUrlAfterTheProgramPathIsALink) {
    struct Case {
        Args args;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {{"/bin/korvane", kLink}, kLink},
        {{"/bin/korvane", "KORVANE://activate?key=abc"}, "KORVANE://activate?key=abc"},
        {{"/bin/korvane", "korvane:activate"}, "korvane:activate"},
        {{"/bin/korvane"}, std::nullopt},
        {{}, std::nullopt},
        {{"/bin/korvane", kLink, "--extra"}, std::nullopt},
        {{"/bin/korvane", "--automation", kLink}, std::nullopt},
        {{"/bin/korvane", "https://example.com/activate?key=abc"}, std::nullopt},
        {{"/bin/korvane", "korvanex://activate"}, std::nullopt},
        {{"/bin/korvane", "korvane"}, std::nullopt},
        {{"/bin/korvane", "/home/me/korvane:file.png"}, std::nullopt},
        {{"/bin/korvane", "korvane://activate\n?key=abc"}, std::nullopt},
        {{"/bin/korvane", "korvane://act%zzivate"}, std::nullopt},
        {{"/bin/korvane", ""}, std::nullopt},
        {{kLink}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets keep an empty argument visible in a failure message: a program path followed by
        // "" shows as "[/bin/korvane][]", while an empty list shows nothing.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(link_from_args(c.args), c.link) << shown;
    }
}

// No main loop runs here, so the plugin has to answer before handle() returns. Callers that index
// the first answer depend on that.
std::vector<testing::Answer> get_current(DeepLinkPlugin& plugin) {
    auto answers = std::make_shared<testing::AnswerLog>();
    EXPECT_TRUE(plugin.handle("get_current", testing::make_invoke("plugin:deep-link|get_current", Json::object(),
                                                                   answers)));
    return answers->answers();
}

// Two plugins are built: one from a command line without a link, whose current value is JSON null,
// and one that starts with a link and then receives more launches.
TEST(DeepLink, TheLaunchLinkIsCurrentAndLaterLinksReplaceItWithOneEvent) {
    testing::TempDir dir;
    testing::FakeApp app(dir.path());
    DeepLinkPlugin none(Args{"/bin/korvane", "--automation"});
    auto answers = get_current(none);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].json_text, "null");

    DeepLinkPlugin plugin(Args{"/bin/korvane", "korvane://activate?key=first"});
    EXPECT_EQ(get_current(plugin)[0].json_text, R"(["korvane://activate?key=first"])");
    EXPECT_TRUE(app.events().empty());  // the launch's own link is read, not sent

    // A later launch replaces the current list rather than adding to it: "first" is gone, and both
    // the event payload and current() hold just the new link.
    plugin.handle_cli_arguments(app, Args{"/bin/korvane", kLink});
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].event, "deep-link://new-url");
    EXPECT_EQ(events[0].payload, Json::array({kLink}));
    EXPECT_EQ(plugin.current(), Json::array({kLink}));

    // A launch with no link, a foreign address or an extra argument sends no event and leaves the
    // current link in place, so the counts and values below match those from before the loop.
    for (const Args& ignored : {Args{"/bin/korvane"}, Args{"/bin/korvane", "https://x.test/"},
                                Args{"/bin/korvane", "korvane://activate?key=b", "more"}})
        plugin.handle_cli_arguments(app, ignored);
    EXPECT_EQ(app.events().size(), 1u);
    EXPECT_EQ(plugin.current(), Json::array({kLink}));

    auto other = std::make_shared<testing::AnswerLog>();
    EXPECT_FALSE(plugin.handle("register", testing::make_invoke("plugin:deep-link|register", Json::object(), other)));
}

// Three launches hit the same app in turn: with a link, without one while the window fails, and
// with a link but no window. Events accumulate across them, so the expected totals are 1, 1 and 2.
TEST(SecondInstance, PassesTheArgumentsOnAndBringsTheMainWindowForward) {
    testing::TempDir dir;
    testing::FakeWindowApp app(dir.path());
    app.install(framework::PluginSlot::DeepLink, std::make_unique<DeepLinkPlugin>(Args{"/bin/korvane"}));
    auto& main = app.open_main();
    testing::LogCapture log;

    app::on_second_instance(app, {"/bin/korvane", kLink}, "/tmp");
    // The order is part of the check: the window is restored and shown before it is asked to take
    // focus.
    EXPECT_EQ(main.calls, (Args{"unminimize", "show", "set_focus"}));
    ASSERT_EQ(app.events.events_named("deep-link://new-url").size(), 1u);

    // Failing requests are all still sent; a launch without a link emits nothing.
    main.calls.clear();
    // From here the fake window's requests fail. The same three calls are still expected, so one
    // failure must not cut the sequence short.
    main.fail = true;
    app::on_second_instance(app, {"/bin/korvane"}, "");
    EXPECT_EQ(main.calls, (Args{"unminimize", "show", "set_focus"}));
    EXPECT_EQ(app.events.events().size(), 1u);

    // Without a main window the link still becomes current.
    app.main.reset();
    app::on_second_instance(app, {"/bin/korvane", "korvane://activate?key=late"}, "");
    EXPECT_EQ(app.events.events().size(), 2u);
    auto* plugin = dynamic_cast<DeepLinkPlugin*>(app.plugin(framework::PluginSlot::DeepLink));
    EXPECT_EQ(plugin->current(), Json::array({"korvane://activate?key=late"}));
    // This covers all three launches, so neither the failed window requests nor the absent window
    // may log anything.
    EXPECT_TRUE(log.lines().empty());
}

TEST(SetupSchemeRegistration, AFailureIsTheWarningAndSetupStillSucceeds) {
    testing::TempDir dir;
    testing::FakeWindowApp app(dir.path());
    // The second constructor argument stands in for the registration step and returns a failure,
    // so the test neither runs xdg-mime nor changes the desktop's settings.
    app.install(framework::PluginSlot::DeepLink,
                std::make_unique<DeepLinkPlugin>(Args{}, [] { return Status(err("xdg-mime exited with status 4")); }));
    // The capture has to exist before setup() runs, since the info line is checked as soon as
    // setup() returns.
    testing::LogCapture log;
    EXPECT_TRUE(app::setup(app).ok());
    EXPECT_TRUE(log.contains(base::LogLevel::Info, "setup() returning Ok, entering run loop"));
    // The registration runs beside the start, on the blocking pool: its warning comes when it ends.
    EXPECT_TRUE(testing::pump_until(
        [&] { return log.contains(base::LogLevel::Warn, "failed to register korvane:// URL scheme: xdg-mime exited with status 4"); }));

    // No deep link plugin is installed in this app, and here setup() does fail: a missing plugin
    // is an error, a failed registration only a warning.
    testing::FakeWindowApp without(dir.path());
    EXPECT_FALSE(app::setup(without).ok());
}

}  // namespace
}  // namespace korvane::framework::plugins
