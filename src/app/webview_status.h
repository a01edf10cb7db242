// The webview runtime check. The runtime is WebKitGTK; the interface needs release series 2.40
// or newer. WebKitGTK numbers its stable series 2.<minor>, so the status's `major` is the
// series as one number, major × 100 + minor (2.50.6 → 250), and the minimum is 240.
//
// What can fail: nothing; an unreadable version counts as supported.
// Thread-safe: webview_status() and parse_webview_status() may run on any thread;
// log_webview_version() reads the runtime, call it on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_handle.h"

namespace korvane::app {

inline constexpr std::uint32_t kMinimumSeries = 240;

struct WebviewStatus {
    std::string version;  // e.g. "2.50.6"; empty when it cannot be read
    std::uint32_t major = 0;
    bool supported = true;
    std::uint32_t minimum = kMinimumSeries;
};

Json to_json(const WebviewStatus& status);

// A series number as the release it names, the way the user reads the installed version:
// 240 → "2.40", 204 → "2.4". The interface shows the minimum the same way.
std::string series_text(std::uint32_t series);

// The status of a version text: the series of "<major>.<minor>…" (each an unsigned decimal,
// an optional leading plus sign on the first, the minor below 100); 0 and supported when the
// text does not parse.
WebviewStatus parse_webview_status(std::string_view version);

// The `webview_status` command: the status of the WebKitGTK in use, read afresh each call.
WebviewStatus webview_status();

// Logs the status once at set-up (target "app_lib::webview").
void log_webview_version();

}  // namespace korvane::app
