/*
 * Turns the runtime's version text into a series number and compares it with the minimum, for the
 * command's result and for the log. webview_status() passes the framework's text to
 * parse_webview_status(), and the JSON and the log line are built from the WebviewStatus it
 * returns. A text that does not parse keeps the struct's defaults, so it is not reported as too
 * old.
 */
#include "app/webview_status.h"

#include <optional>

#include "framework/app.h"
#include "base/log.h"

namespace korvane::app {

namespace {

// An unsigned 32-bit decimal: an optional "+" (when allowed), then one or more digits.
std::optional<std::uint32_t> parse_u32(std::string_view text, bool allow_plus) {
    if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the next 64-bit multiplication cannot wrap however long the
        // text is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

Json to_json(const WebviewStatus& status) {
    Json j;
    j["version"] = status.version;
    j["major"] = status.major;
    j["supported"] = status.supported;
    j["minimum"] = status.minimum;
    return j;
}

std::string series_text(std::uint32_t series) { return fmt::format("{}.{}", series / 100, series % 100); }

WebviewStatus parse_webview_status(std::string_view version) {
    WebviewStatus status;
    status.version = std::string(version);
    const std::size_t dot = version.find('.');
    std::string_view first = version.substr(0, dot);
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    std::string_view second = rest.substr(0, rest.find('.'));
    auto major = parse_u32(first, true);
    // A text without a dot counts as minor 0 ("3" gives 300), while "2." has an empty minor and
    // does not parse.
    auto minor = dot == std::string_view::npos ? std::optional<std::uint32_t>(0) : parse_u32(second, false);
    // A minor of 100 would collide with the next major: 2.100 and 3.0 would both give 300. The
    // division rules out overflow before the 32-bit sum is computed.
    if (major && minor && *minor < 100 && *major <= (0xFFFFFFFFu - *minor) / 100) {
        status.major = *major * 100 + *minor;
        status.supported = status.major >= kMinimumSeries;
    }
    return status;
}

WebviewStatus webview_status() { return parse_webview_status(framework::webview_runtime_version()); }

void log_webview_version() {
    const WebviewStatus status = webview_status();
    const std::string minimum = series_text(kMinimumSeries);
    // An empty version also has `supported` set, so it must be tested first.
    if (status.version.empty())
        KLOG_WARN("app_lib::webview", "webview: version unavailable");
    else if (status.supported)
        KLOG_INFO("app_lib::webview", "webview: {} (minimum {})", status.version, minimum);
    else
        KLOG_WARN("app_lib::webview", "webview: {} is BELOW the minimum {} — the app cannot lay out correctly on this runtime",
                  status.version, minimum);
}

}  // namespace korvane::app
