// Global shortcuts on the test display: parsing, grab and ungrab through our own connection,
// presses typed with XTest (also with Caps Lock and Num Lock on), a grab held by another
// client.
#include "framework/plugins/global_shortcut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <glib.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/main_loop.h"
#include "support/other_x_client.h"

#undef Status

namespace korvane::framework::plugins {
namespace {

TEST(ShortcutText, ParsesModifiersAndOneKey) {
    auto r = parse_shortcut("Ctrl+Alt+R");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->modifiers, kCtrl | kAlt);
    EXPECT_EQ(r->key, 'R');
    EXPECT_EQ(r->text(), "Ctrl+Alt+R");
    EXPECT_EQ(parse_shortcut("alt+control+r")->text(), "Ctrl+Alt+R");
    EXPECT_EQ(parse_shortcut("Super+Shift+7")->text(), "Shift+Super+7");
    for (const char* bad : {"", "Ctrl+", "Ctrl+Alt", "R+Ctrl", "Ctrl++R", "Ctrl+F13", "Hyper+R", "Ctrl+Alt+R+S"}) {
        auto refused = parse_shortcut(bad);
        EXPECT_FALSE(refused.ok()) << bad;
    }
}

using testing::OtherClient;
using testing::pump_for;
using testing::pump_until;

struct Seen {
    std::vector<std::pair<std::string, ShortcutState>> events;
    PressHandler handler() {
        return [this](const Shortcut& s, ShortcutState state) { events.emplace_back(s.text(), state); };
    }
};

TEST(X11Shortcuts, APressFiresOnceWhateverTheLockKeysUntilUnregistered) {
    OtherClient keyboard;
    ASSERT_TRUE(keyboard.ok());
    Seen seen;
    auto opened = X11Shortcuts::open(seen.handler());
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
    auto opened = X11Shortcuts::open(seen.handler());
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

}  // namespace
}  // namespace korvane::framework::plugins
