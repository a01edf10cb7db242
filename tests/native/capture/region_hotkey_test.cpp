// The region-capture hotkey command on top of the global-shortcut plugin, on the test display.
#include "capture/region_hotkey.h"

#include <gtest/gtest.h>

#include "framework/plugins/global_shortcut.h"
#include "support/fake_app.h"
#include "support/main_loop.h"
#include "support/other_x_client.h"
#include "support/temp_dir.h"

namespace korvane::capture {
namespace {

using testing::OtherClient;
using testing::pump_for;
using testing::pump_until;

// Members are destroyed in reverse order, so the plugin goes before the app it was started with,
// and the app before its directory. The keyboard is a separate X client that presses keys from
// outside the app.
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
    framework::plugins::GlobalShortcutPlugin plugin{on_region_capture_hotkey};
};

TEST_F(RegionCaptureHotkey, EnablingIsIdempotentAndAPressEmitsOnceToMain) {
    ASSERT_TRUE(set_region_capture_hotkey_enabled(app, true).ok());
    // The second call must succeed as well, and the single event counted below shows that it adds
    // no second emission per press.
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
    // The key is pressed again after disabling. The count has to stay at the 1 left by the first
    // press, so the wait gives a stray event time to show up.
    keyboard.press_ctrl_alt_r();
    pump_for(200);
    EXPECT_EQ(presses(), 1u);
}

TEST_F(RegionCaptureHotkey, ARefusedRegistrationAnswersThePluginsTextAndALaterOneWorks) {
    // The other client takes the combination first, which makes the plugin's own registration
    // fail. Disabling after that failure still succeeds, and enabling works once the grab is
    // released.
    ASSERT_EQ(keyboard.grab_ctrl_alt_r(0), 0);
    auto refused = set_region_capture_hotkey_enabled(app, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Failed to register shortcut Ctrl+Alt+R: another program has grabbed it already");
    EXPECT_TRUE(set_region_capture_hotkey_enabled(app, false).ok());
    keyboard.ungrab_all();
    EXPECT_TRUE(set_region_capture_hotkey_enabled(app, true).ok());
}

TEST(RegionCaptureHotkeyWithoutPlugin, StopsTheProcess) {
    // The test needs a process with no current plugin, or the call below would not stop it.
    ASSERT_EQ(framework::plugins::GlobalShortcutPlugin::current(), nullptr);
    testing::TempDir dir;
    testing::FakeApp app{dir.path()};
    // The call runs in a child process, which must exit with code 101 and name the plugin on
    // stderr. The test process itself carries on.
    EXPECT_EXIT((void)set_region_capture_hotkey_enabled(app, true), ::testing::ExitedWithCode(101),
                "global-shortcut plugin");
}

}  // namespace
}  // namespace korvane::capture
