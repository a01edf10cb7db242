/*
 * Forwards the shortcut's press to the main window and switches its registration; no on/off flag
 * is kept here, so the plugin's own answer decides whether anything changes.
 */
#include "capture/region_hotkey.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "runtime/app_log.h"

namespace korvane::capture {

using framework::plugins::GlobalShortcutPlugin;

void on_region_capture_hotkey(AppHandle& app, const framework::plugins::Shortcut&, framework::plugins::ShortcutState state) {
    if (state != framework::plugins::ShortcutState::Pressed) return;
    app.emit_to("main", kRegionCaptureEvent, Json(nullptr));
}

Status set_region_capture_hotkey_enabled(AppHandle&, bool enabled) {
    GlobalShortcutPlugin* plugin = GlobalShortcutPlugin::current();
    if (!plugin) {
        const std::string message = "state not managed: the global-shortcut plugin's state is missing";
        runtime::log_panic(message);
        // _exit skips atexit handlers and stdio flushing, so the log and stderr are flushed by
        // hand first.
        base::flush_log();
        std::fprintf(stderr, "korvane: %s\n", message.c_str());
        std::fflush(stderr);
        _exit(101);
    }
    auto registered = plugin->is_registered(kRegionCaptureShortcut);
    // Tests whether the query worked, not its answer: *registered holds that, and may be read only
    // after this check.
    if (!registered) return err(registered.error());
    if (enabled == *registered) return {};
    return enabled ? plugin->register_shortcut(kRegionCaptureShortcut) : plugin->unregister_shortcut(kRegionCaptureShortcut);
}


}  // namespace korvane::capture
