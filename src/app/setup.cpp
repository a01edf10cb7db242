/*
 * Readies the main window and the link scheme at start, then reacts to close requests and later
 * launches. The window is fitted on the calling thread, while the scheme's registration goes to
 * the blocking pool, so its outcome shows only in the log. The fit goes from monitor to size to
 * position, each step using the numbers before it, and stops at the first failure.
 */
#include "app/setup.h"

#include <algorithm>

#include "app/config.h"
#include "framework/plugins/deep_link.h"
#include "base/log.h"
#include "app/webview_status.h"
#include "runtime/async_runtime.h"

namespace korvane::app {

namespace {
constexpr const char* kTarget = "app_lib";
}

Status setup(framework::App& app) {
    KLOG_INFO(kTarget, "setup() entered");
    if (framework::Window* main = app.get_window(app::kMainWindow)) fit_window_to_work_area(*main);
    app::log_webview_version();
    // The cast gives null for an empty slot and for a plugin of another type alike; the window has
    // already been fitted when that error is returned.
    auto* deep_link = dynamic_cast<framework::plugins::DeepLinkPlugin*>(app.plugin(framework::PluginSlot::DeepLink));
    if (!deep_link) return err("state not managed: the deep-link plugin is not installed");
    // Writing the desktop entry and running xdg-mime take tens of milliseconds, which the main
    // thread spends serving the page's first requests instead.
    asio::post(runtime::blocking_pool(), [registrar = deep_link->registrar()] {
        if (auto registered = registrar(); !registered)
            KLOG_WARN(kTarget, "failed to register korvane:// URL scheme: {}", registered.error());
    });
    KLOG_INFO(kTarget, "setup() returning Ok, entering run loop");
    return {};
}

void fit_window_to_work_area(framework::Window& window) {
    auto monitor_read = window.current_monitor();
    if (!monitor_read) {
        KLOG_WARN(kTarget, "window: could not read the current monitor: {}", monitor_read.error());
        return;
    }
    if (!monitor_read->has_value()) {
        KLOG_WARN(kTarget, "window: no monitor reported, leaving geometry alone");
        return;
    }
    const framework::Monitor& m = **monitor_read;
    auto size = window.outer_size();
    if (!size) {
        KLOG_WARN(kTarget, "window: could not read its own size: {}", size.error());
        return;
    }
    const std::uint32_t ow = size->width, oh = size->height;
    const std::uint32_t ww = m.work_width, wh = m.work_height;
    const std::int32_t wx = m.work_x, wy = m.work_y;
    KLOG_INFO(kTarget, "window: monitor {}x{} scale {:.2f}, work area {}x{} at ({}, {}), window {}x{}", m.width,
              m.height, m.scale_factor, ww, wh, wx, wy, ow, oh);

    // Each axis is limited on its own: a 2000x700 window on a 1920x1040 area becomes 1920x700. A
    // window that fits keeps its size in nw and nh.
    const std::uint32_t nw = std::min(ow, ww), nh = std::min(oh, wh);
    if (ow > ww || oh > wh) {
        KLOG_INFO(kTarget, "window: {}x{} exceeds the {}x{} work area, shrinking to {}x{}", ow, oh, ww, wh, nw, nh);
        if (auto resized = window.set_size({nw, nh}); !resized) {
            KLOG_WARN(kTarget, "window: could not resize: {}", resized.error());
            // The position below is worked out from nw and nh, which the window does not have
            // after a failed resize.
            return;
        }
    }

    auto position = window.outer_position();
    if (!position) {
        KLOG_WARN(kTarget, "window: could not read its own position: {}", position.error());
        return;
    }
    const std::int32_t x = position->x, y = position->y;
    // Two's-complement arithmetic as the window system's signed 32-bit coordinates.
    auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    // The largest x that keeps the right side inside: wx 0, ww 1920 and nw 800 give 1120. Summing
    // in 64 bits avoids signed overflow before the cut to 32.
    const std::int32_t right = wrap(std::int64_t{wx} + std::int64_t{static_cast<std::int32_t>(ww)} -
                                    std::int64_t{static_cast<std::int32_t>(nw)});
    const std::int32_t bottom = wrap(std::int64_t{wy} + std::int64_t{static_cast<std::int32_t>(wh)} -
                                     std::int64_t{static_cast<std::int32_t>(nh)});
    // In that example an x of 1500 becomes 1120 and -50 becomes 0. The maximum comes last, so the
    // area's left and top edges win.
    const std::int32_t nx = std::max(wx, std::min(x, right));
    const std::int32_t ny = std::max(wy, std::min(y, bottom));
    if (nx == x && ny == y) return;
    KLOG_INFO(kTarget, "window: at ({}, {}) it hangs off the work area, moving to ({}, {})", x, y, nx, ny);
    if (auto moved = window.set_position({nx, ny}); !moved)
        KLOG_WARN(kTarget, "window: could not reposition: {}", moved.error());
}

void on_main_window_event(framework::Window& window, const framework::WindowEvent& event) {
    if (window.label() == app::kMainWindow && event.kind == framework::WindowEventKind::CloseRequested)
        window.app().exit(0);
}

void on_second_instance(framework::App& app, const std::vector<std::string>& args, const std::string&) {
    // The arguments are handed over before the window lookup, so a missing main window does not
    // hold them back.
    if (auto* deep_link = dynamic_cast<framework::plugins::DeepLinkPlugin*>(app.plugin(framework::PluginSlot::DeepLink)))
        deep_link->handle_cli_arguments(app, args);
    framework::Window* main = app.get_window(kMainWindow);
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

}  // namespace korvane::app
