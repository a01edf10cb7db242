// Global shortcuts on the test display: parsing, grab and ungrab through our own connection,
// presses typed with XTest (also with Caps Lock and Num Lock on), a grab held by another
// client, and the region-capture hotkey command on top.
#include "framework/plugins/global_shortcut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <glib.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/fake_app.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"

#undef Status

namespace korvane::framework::plugins {
namespace {

using framework::plugins::parse_shortcut;
using framework::plugins::Shortcut;
using framework::plugins::ShortcutState;

TEST(ShortcutText, ParsesModifiersAndOneKey) {
    auto r = parse_shortcut("Ctrl+Alt+R");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->modifiers, framework::plugins::kCtrl | framework::plugins::kAlt);
    EXPECT_EQ(r->key, 'R');
    EXPECT_EQ(r->text(), "Ctrl+Alt+R");
    EXPECT_EQ(parse_shortcut("alt+control+r")->text(), "Ctrl+Alt+R");
    EXPECT_EQ(parse_shortcut("Super+Shift+7")->text(), "Shift+Super+7");
    for (const char* bad : {"", "Ctrl+", "Ctrl+Alt", "R+Ctrl", "Ctrl++R", "Ctrl+F13", "Hyper+R", "Ctrl+Alt+R+S"}) {
        auto refused = parse_shortcut(bad);
        EXPECT_FALSE(refused.ok()) << bad;
    }
}

using testing::pump_for;
using testing::pump_until;

// A second client on the display: types keys through XTest and holds grabs of its own.
class OtherClient {
public:
    OtherClient() : d_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (d_) XCloseDisplay(d_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool ok() const { return d_ != nullptr; }

    void tap(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, *it), False, CurrentTime);
        XSync(d_, False);
    }
    void press_ctrl_alt_r() { tap({XK_Control_L, XK_Alt_L, XK_r}); }
    // Grabs Ctrl+Alt+R with `extra` lock modifiers; answers the X error code (0 when held).
    int grab_ctrl_alt_r(unsigned int extra) {
        static int code;
        code = 0;
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            code = e->error_code;
            return 0;
        });
        XGrabKey(d_, XKeysymToKeycode(d_, XK_r), ControlMask | Mod1Mask | extra, DefaultRootWindow(d_), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(d_, False);
        XSetErrorHandler(previous);
        return code;
    }
    void ungrab_all() {
        XUngrabKey(d_, AnyKey, AnyModifier, DefaultRootWindow(d_));
        XSync(d_, False);
    }

private:
    Display* d_;
};

struct Seen {
    std::vector<std::pair<std::string, ShortcutState>> events;
    framework::plugins::PressHandler handler() {
        return [this](const Shortcut& s, ShortcutState state) { events.emplace_back(s.text(), state); };
    }
};

TEST(X11Shortcuts, APressFiresOnceWhateverTheLockKeysUntilUnregistered) {
    OtherClient keyboard;
    ASSERT_TRUE(keyboard.ok());
    Seen seen;
    auto opened = framework::plugins::X11Shortcuts::open(seen.handler());
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& shortcuts = **opened;
    const Shortcut hotkey = *parse_shortcut("Ctrl+Alt+R");

    EXPECT_FALSE(shortcuts.is_registered(hotkey));
    ASSERT_TRUE(shortcuts.register_shortcut(hotkey).ok());
    EXPECT_TRUE(shortcuts.is_registered(hotkey));
    EXPECT_EQ(shortcuts.register_shortcut(hotkey).error(), "Failed to register shortcut Ctrl+Alt+R: it is registered already");

    keyboard.press_ctrl_alt_r();
    ASSERT_TRUE(pump_until([&] { return seen.events.size() >= 2; }));
    pump_for(100);
    using E = std::vector<std::pair<std::string, ShortcutState>>;
    EXPECT_EQ(seen.events, (E{{"Ctrl+Alt+R", ShortcutState::Pressed}, {"Ctrl+Alt+R", ShortcutState::Released}}));

    // Other combinations of the key do not fire.
    seen.events.clear();
    keyboard.tap({XK_Control_L, XK_r});
    keyboard.tap({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_r});
    pump_for(150);
    EXPECT_TRUE(seen.events.empty());

    // Caps Lock, Num Lock, then both.
    for (KeySym lock : {XK_Caps_Lock, XK_Num_Lock, XK_Caps_Lock}) {
        keyboard.tap({lock});
        seen.events.clear();
        keyboard.press_ctrl_alt_r();
        EXPECT_TRUE(pump_until([&] { return seen.events.size() >= 2; })) << "lock key " << lock;
    }
    keyboard.tap({XK_Num_Lock});

    ASSERT_TRUE(shortcuts.unregister_shortcut(hotkey).ok());
    EXPECT_FALSE(shortcuts.is_registered(hotkey));
    EXPECT_EQ(shortcuts.unregister_shortcut(hotkey).error(), "Failed to unregister shortcut Ctrl+Alt+R: it is not registered");
    seen.events.clear();
    keyboard.press_ctrl_alt_r();
    pump_for(200);
    EXPECT_TRUE(seen.events.empty());
    // Every variant was given back: another client can take each one now.
    for (unsigned int lock : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}})
        EXPECT_EQ(keyboard.grab_ctrl_alt_r(lock), 0) << lock;
    keyboard.ungrab_all();
}

TEST(X11Shortcuts, AGrabHeldByAnotherClientIsAnErrorTextAndLeavesNothingGrabbed) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    Seen seen;
    auto opened = framework::plugins::X11Shortcuts::open(seen.handler());
    ASSERT_TRUE(opened.ok());
    auto& shortcuts = **opened;
    const Shortcut hotkey = *parse_shortcut("Ctrl+Alt+R");

    // The other client holds only the Caps Lock variant: ours fail part-way.
    ASSERT_EQ(other.grab_ctrl_alt_r(LockMask), 0);
    auto refused = shortcuts.register_shortcut(hotkey);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Failed to register shortcut Ctrl+Alt+R: another program has grabbed it already");
    EXPECT_FALSE(shortcuts.is_registered(hotkey));
    // The variants grabbed before the refusal were given back.
    EXPECT_EQ(other.grab_ctrl_alt_r(0), 0);
    EXPECT_EQ(other.grab_ctrl_alt_r(Mod2Mask), 0);

    other.ungrab_all();
    EXPECT_TRUE(shortcuts.register_shortcut(hotkey).ok());
    EXPECT_EQ(other.grab_ctrl_alt_r(0), BadAccess);
}

class RegionCaptureHotkey : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.ok());
        ASSERT_TRUE(plugin.start(app).ok());
    }
    std::size_t presses() const { return app.events_named("hotkey:region-capture").size(); }

    testing::TempDir dir;
    testing::FakeApp app{dir.path()};
    OtherClient keyboard;
    GlobalShortcutPlugin plugin{on_region_capture_hotkey};
};

TEST_F(RegionCaptureHotkey, EnablingIsIdempotentAndAPressEmitsOnceToMain) {
    ASSERT_TRUE(set_region_capture_hotkey_enabled(app, true).ok());
    ASSERT_TRUE(set_region_capture_hotkey_enabled(app, true).ok());
    EXPECT_TRUE(*plugin.is_registered("Ctrl+Alt+R"));

    keyboard.press_ctrl_alt_r();
    ASSERT_TRUE(pump_until([&] { return presses() >= 1; }));
    pump_for(150);  // the release arrives too, and emits nothing
    const auto events = app.events_named("hotkey:region-capture");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "main");
    EXPECT_TRUE(events[0].payload.is_null());

    ASSERT_TRUE(set_region_capture_hotkey_enabled(app, false).ok());
    ASSERT_TRUE(set_region_capture_hotkey_enabled(app, false).ok());
    EXPECT_FALSE(*plugin.is_registered("Ctrl+Alt+R"));
    keyboard.press_ctrl_alt_r();
    pump_for(200);
    EXPECT_EQ(presses(), 1u);
}

TEST_F(RegionCaptureHotkey, ARefusedRegistrationAnswersThePluginsTextAndALaterOneWorks) {
    ASSERT_EQ(keyboard.grab_ctrl_alt_r(0), 0);
    auto refused = set_region_capture_hotkey_enabled(app, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Failed to register shortcut Ctrl+Alt+R: another program has grabbed it already");
    EXPECT_TRUE(set_region_capture_hotkey_enabled(app, false).ok());
    keyboard.ungrab_all();
    EXPECT_TRUE(set_region_capture_hotkey_enabled(app, true).ok());
}

TEST(RegionCaptureHotkeyWithoutPlugin, StopsTheProcess) {
    ASSERT_EQ(GlobalShortcutPlugin::current(), nullptr);
    testing::TempDir dir;
    testing::FakeApp app{dir.path()};
    EXPECT_EXIT((void)set_region_capture_hotkey_enabled(app, true), ::testing::ExitedWithCode(101),
                "global-shortcut plugin");
}

}  // namespace
}  // namespace korvane::framework::plugins
