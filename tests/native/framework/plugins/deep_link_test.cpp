// Deep links: which command lines carry a link, the plugin's current link and event, the
// second-instance callback's window requests, the scheme's desktop entry and its registration
// with xdg-mime (a stand-in program on PATH), and the setup hook's warning.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "framework/plugins/deep_link.h"
#include "os/scheme_registration.h"
#include "app/setup.h"
#include "support/fake_responder.h"
#include "support/fake_window_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::framework::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

const std::string kLink = "korvane://activate?key=kv_live_0123456789";

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_script(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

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
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(link_from_args(c.args), c.link) << shown;
    }
}

std::vector<testing::Answer> get_current(DeepLinkPlugin& plugin) {
    auto answers = std::make_shared<testing::AnswerLog>();
    EXPECT_TRUE(plugin.handle("get_current", testing::make_invoke("plugin:deep-link|get_current", Json::object(),
                                                                   answers)));
    return answers->answers();
}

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

    plugin.handle_cli_arguments(app, Args{"/bin/korvane", kLink});
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].event, "deep-link://new-url");
    EXPECT_EQ(events[0].payload, Json::array({kLink}));
    EXPECT_EQ(plugin.current(), Json::array({kLink}));

    for (const Args& ignored : {Args{"/bin/korvane"}, Args{"/bin/korvane", "https://x.test/"},
                                Args{"/bin/korvane", "korvane://activate?key=b", "more"}})
        plugin.handle_cli_arguments(app, ignored);
    EXPECT_EQ(app.events().size(), 1u);
    EXPECT_EQ(plugin.current(), Json::array({kLink}));

    auto other = std::make_shared<testing::AnswerLog>();
    EXPECT_FALSE(plugin.handle("register", testing::make_invoke("plugin:deep-link|register", Json::object(), other)));
}

TEST(SecondInstance, PassesTheArgumentsOnAndBringsTheMainWindowForward) {
    testing::TempDir dir;
    testing::FakeWindowApp app(dir.path());
    app.install(framework::PluginSlot::DeepLink, std::make_unique<DeepLinkPlugin>(Args{"/bin/korvane"}));
    auto& main = app.open_main();
    testing::LogCapture log;

    app::on_second_instance(app, {"/bin/korvane", kLink}, "/tmp");
    EXPECT_EQ(main.calls, (Args{"unminimize", "show", "set_focus"}));
    ASSERT_EQ(app.events.events_named("deep-link://new-url").size(), 1u);

    // Failing requests are all still sent; a launch without a link emits nothing.
    main.calls.clear();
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
    EXPECT_TRUE(log.lines().empty());
}

TEST(SetupSchemeRegistration, AFailureIsTheWarningAndSetupStillSucceeds) {
    testing::TempDir dir;
    testing::FakeWindowApp app(dir.path());
    app.install(framework::PluginSlot::DeepLink,
                std::make_unique<DeepLinkPlugin>(Args{}, [] { return Status(err("xdg-mime exited with status 4")); }));
    testing::LogCapture log;
    EXPECT_TRUE(app::setup(app).ok());
    EXPECT_TRUE(log.contains(base::LogLevel::Warn, "failed to register korvane:// URL scheme: xdg-mime exited with status 4"));
    EXPECT_EQ(log.messages("app_lib").back(), "setup() returning Ok, entering run loop");

    testing::FakeWindowApp without(dir.path());
    EXPECT_FALSE(app::setup(without).ok());
}

TEST(SchemeRegistration, TheDesktopEntryStartsThisExecutableWithTheLink) {
    auto entry = os::desktop_entry("/opt/korvane/korvane");
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(*entry,
              "[Desktop Entry]\nType=Application\nName=Korvane\nExec=/opt/korvane/korvane %u\nTerminal=false\n"
              "NoDisplay=true\nMimeType=x-scheme-handler/korvane;\n");
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/home/me/My Apps/korvane", "Exec=\"/home/me/My Apps/korvane\" %u\n"},
        {"/opt/100%/korvane", "Exec=/opt/100%%/korvane %u\n"},
        {"/opt/a$b/korvane", "Exec=\"/opt/a\\\\$b/korvane\" %u\n"},
        {"/opt/a\\b/korvane", "Exec=\"/opt/a\\\\\\\\b/korvane\" %u\n"},
        {"/opt/it's/korvane", "Exec=\"/opt/it's/korvane\" %u\n"},
    };
    for (const auto& c : cases) {
        auto e = os::desktop_entry(c.path);
        ASSERT_TRUE(e.ok()) << c.path;
        EXPECT_NE(e->find(c.exec), std::string::npos) << *e;
    }
    // A line break would end the key and add keys of its own.
    EXPECT_FALSE(os::desktop_entry("/opt/x\nExec=/bin/evil/korvane").ok());
}

TEST(SchemeRegistration, TheApplicationsFolderFollowsTheDataHome) {
    testing::TempDir dir;
    testing::ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    EXPECT_EQ(*os::applications_dir(), dir / "applications");
}

TEST(SchemeRegistration, WritesTheEntryAtomicallyAndMakesItTheDefaultWithXdgMime) {
    testing::TempDir dir;
    const fs::path bin = dir / "bin", applications = dir / "share" / "applications";
    fs::create_directories(bin);
    write_script(bin / "xdg-mime", "printf '%s\\n' \"$@\" > \"" + (dir / "xdg-mime-args").string() + "\"");
    testing::ScopedEnv path("PATH", bin.c_str());
    fs::create_directories(applications);
    std::ofstream(applications / "com.korvane.desktop.desktop") << "[Desktop Entry]\nExec=/old/korvane %u\n";

    ASSERT_TRUE(os::register_url_scheme("/opt/korvane/korvane", applications).ok());
    const fs::path entry = applications / "com.korvane.desktop.desktop";
    EXPECT_EQ(read_text(entry), *os::desktop_entry("/opt/korvane/korvane"));
    struct stat st{};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(applications)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary file is left behind
    EXPECT_EQ(read_text(dir / "xdg-mime-args"), "default\ncom.korvane.desktop.desktop\nx-scheme-handler/korvane\n");
}

TEST(SchemeRegistration, XdgMimeFailuresAreErrorsAndItsAbsenceIsNot) {
    testing::TempDir dir;
    const fs::path bin = dir / "bin", applications = dir / "applications";
    fs::create_directories(bin);
    {
        testing::ScopedEnv path("PATH", bin.c_str());
        EXPECT_TRUE(os::register_url_scheme("/opt/korvane/korvane", applications).ok());
        EXPECT_TRUE(fs::exists(applications / "com.korvane.desktop.desktop"));
    }
    write_script(bin / "xdg-mime", "exit 3");
    testing::ScopedEnv path("PATH", ("relative:" + bin.string()).c_str());
    auto failed = os::register_url_scheme("/opt/korvane/korvane", applications);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "xdg-mime exited with status 3");

    write_script(bin / "xdg-mime", "exec /bin/sleep 30");
    const auto start = std::chrono::steady_clock::now();
    auto slow = os::register_url_scheme("/opt/korvane/korvane", applications, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error(), "xdg-mime did not finish within 200 ms");
}

}  // namespace
}  // namespace korvane::framework::plugins
