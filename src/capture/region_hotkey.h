// The region-capture hotkey ("Ctrl+Alt+R"), built on the global-shortcut plugin: a press
// asks the main window to open the region-capture overlay.
//
// What can fail: registering the shortcut (the plugin's error text). Without a started
// plugin the process stops (exit code 101): that is a fault of start-up.
// Thread-safe: main thread only, as the plugin.
#pragma once

#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "framework/plugins/global_shortcut.h"

namespace korvane::capture {

inline constexpr std::string_view kRegionCaptureShortcut = "Ctrl+Alt+R";
inline constexpr std::string_view kRegionCaptureEvent = "hotkey:region-capture";

// The press handler given to the plugin at start-up: a press emits "hotkey:region-capture"
// (payload null) to the window "main"; a release does nothing.
void on_region_capture_hotkey(AppHandle& app, const framework::plugins::Shortcut& shortcut,
                              framework::plugins::ShortcutState state);

// Registers (enabled) or unregisters "Ctrl+Alt+R"; asking for the state it is in already does
// nothing and succeeds. Fails with the plugin's error text. Without a started plugin the
// process stops (exit code 101).
Status set_region_capture_hotkey_enabled(AppHandle& app, bool enabled);

}  // namespace korvane::capture
