// The core window and webview plugins: "plugin:window|…" and "plugin:webview|…" on the
// application's windows by label. Positions and sizes cross the bridge in physical pixels,
// wrapped as {"Physical": {…}}; the window converts them with its scale factor.
//
// window: get_all_windows → the labels; set_position {label, value: {Physical: {x, y}}};
//   set_size {label, value: {Physical: {width, height}}}; outer_position {label} → {x, y};
//   show, hide, close, set_focus {label} → null.
// webview: create_webview_window {options: {label, url, title, x, y, width, height, center,
//   decorations, transparent, alwaysOnTop, skipTaskbar, resizable, shadow, focus, visible}}
//   → null once the window exists (hidden when `visible` is false). x, y, width and height
//   are logical pixels, as in the configuration.
//
// What can fail: a missing or ill-typed argument ("invalid args …"), an unknown label
// ("window not found"), a page outside the app origin, a label already taken, and what the
// window itself answers. Thread-safe: main thread only.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/plugin.h"

namespace korvane::framework::plugins {

// The page a window made by a page may show, as a path relative to the app origin:
// "index.html?window=x" and "app://localhost/index.html?window=x" both give
// "index.html?window=x". URLs of any other origin (another scheme, host or port, or a
// network-path reference "//host/…") are refused.
Result<std::string> app_page_path(std::string_view url);

// Reads create_webview_window's options into a window configuration.
Result<WindowConfig> webview_window_options(const Json& options);

class WindowPlugin final : public Plugin {
public:
    explicit WindowPlugin(WindowHost& host) : host_(host) {}
    std::string_view name() const override { return "window"; }
    bool handle(std::string_view command, Invoke&& invoke) override;

private:
    WindowHost& host_;
};

class WebviewPlugin final : public Plugin {
public:
    explicit WebviewPlugin(WindowHost& host) : host_(host) {}
    std::string_view name() const override { return "webview"; }
    bool handle(std::string_view command, Invoke&& invoke) override;

private:
    WindowHost& host_;
};

}  // namespace korvane::framework::plugins
