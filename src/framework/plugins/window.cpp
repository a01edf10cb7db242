/*
 * Carries out a page's window requests: commands on existing windows go to the host or to the
 * window found by its label, and a request for a new window is first turned into a checked
 * WindowConfig. Numbers, option types and page addresses are validated before the window or host
 * is asked to act, so a malformed request changes nothing. Both handlers return false for a
 * command they do not know and true once they have dealt with one, refusals included. Window
 * pointers are looked up for each command and not kept.
 */
#include "framework/plugins/window.h"

#include <cmath>
#include <limits>

#include "framework/bridge_core.h"
#include "framework/plugin_answer.h"
#include "framework/plugin_args.h"

namespace korvane::framework::plugins {

namespace {

// An integer of JSON within [lo, hi]; a whole-valued float (a page's arithmetic) counts too.
std::optional<std::int64_t> whole_number(const Json& v, std::int64_t lo, std::int64_t hi) {
    if (v.is_number_integer()) {
        // Compared as unsigned before the signed read: 18446744073709551615 would otherwise turn
        // into -1 and pass a range that allows negatives. The cast of hi requires it to be
        // non-negative.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) return std::nullopt;
        const auto i = v.get<std::int64_t>();
        return i < lo || i > hi ? std::nullopt : std::optional(i);
    }
    if (!v.is_number_float()) return std::nullopt;
    const double d = v.get<double>();
    // 100.0 passes and 100.5 does not. The range is tested before the conversion below, because
    // converting a double that does not fit the integer type is undefined behaviour.
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Kept as 64-bit values so that ranges are compared at full width, before any narrowing to 32
// bits.
constexpr std::int64_t kMinI32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxI32 = std::numeric_limits<std::int32_t>::max();

// The {"Physical": {a, b}} wrapper of set_position and set_size.
std::optional<std::pair<std::int64_t, std::int64_t>> physical_pair(const Json& value, const char* a, const char* b,
                                                                    std::int64_t lo, std::int64_t hi) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("Physical");
    // Both names are checked first, since indexing a const JSON object with an absent key is not
    // defined. Any other wrapper gives no value, which the caller reports as a bad argument.
    if (it == value.end() || !it->is_object() || !it->contains(a) || !it->contains(b)) return std::nullopt;
    auto first = whole_number((*it)[a], lo, hi);
    auto second = whole_number((*it)[b], lo, hi);
    if (!first || !second) return std::nullopt;
    return std::pair(*first, *second);
}

}  // namespace

Result<std::string> app_page_path(std::string_view url) {
    // The slash is part of the comparison, so a longer host name that merely starts with the
    // origin's text does not match.
    const std::string origin = std::string(kAppOrigin) + "/";
    if (url.substr(0, origin.size()) == origin) return std::string(url.substr(origin.size()));
    auto refused = [&] { return err("a window may only show a page of the app origin: " + std::string(url)); };
    // A scheme ("x:" before any '/', '?' or '#') or a network-path reference names another origin.
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon < url.find_first_of("/?#")) return refused();
    // Must come before the slashes are stripped: "//host/x" would otherwise become "host/x" and be
    // taken for a page of the app.
    if (url.substr(0, 2) == "//") return refused();
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    return std::string(url);
}

Result<WindowConfig> webview_window_options(const Json& options) {
    if (!options.is_object()) return err("expected an object of window options");
    WindowConfig config;
    auto text = [&](const char* key, std::string& out, bool required) -> Status {
        auto it = options.find(key);
        // An explicit null counts as absent. An absent optional setting leaves out untouched, so
        // the default of WindowConfig stands.
        if (it == options.end() || it->is_null()) return required ? err(std::string("missing option ") + key) : Status{};
        if (!it->is_string()) return err(std::string("option ") + key + " must be a string");
        out = it->get<std::string>();
        return {};
    };
    auto flag = [&](const char* key, bool& out) -> Status {
        auto it = options.find(key);
        if (it == options.end() || it->is_null()) return {};
        if (!it->is_boolean()) return err(std::string("option ") + key + " must be a boolean");
        out = it->get<bool>();
        return {};
    };
    // The outer result carries a wrong type or range, the inner optional an absent option.
    // Fractions are rounded here, unlike in whole_number: a width of 800.5 becomes 801. The range
    // applies to the rounded value, so a width of 0.4 becomes 0 and is refused.
    auto number = [&](const char* key, std::int64_t lo, std::int64_t hi) -> Result<std::optional<std::int64_t>> {
        auto it = options.find(key);
        if (it == options.end() || it->is_null()) return std::optional<std::int64_t>();
        if (!it->is_number()) return err(std::string("option ") + key + " must be a number");
        const double d = it->get<double>();
        if (!std::isfinite(d) || std::round(d) < static_cast<double>(lo) || std::round(d) > static_cast<double>(hi))
            return err(std::string("option ") + key + " is out of range");
        return std::optional(static_cast<std::int64_t>(std::round(d)));
    };

    KORVANE_TRY(text("label", config.label, true));
    if (config.label.empty()) return err("a window label must not be empty");
    std::string url;
    KORVANE_TRY(text("url", url, true));
    auto page = app_page_path(url);
    if (!page) return err(page.error());
    config.url = std::move(*page);
    KORVANE_TRY(text("title", config.title, false));
    KORVANE_TRY(flag("center", config.center));
    KORVANE_TRY(flag("decorations", config.decorations));
    KORVANE_TRY(flag("transparent", config.transparent));
    KORVANE_TRY(flag("alwaysOnTop", config.always_on_top));
    KORVANE_TRY(flag("skipTaskbar", config.skip_taskbar));
    KORVANE_TRY(flag("resizable", config.resizable));
    KORVANE_TRY(flag("focus", config.focus));
    KORVANE_TRY(flag("visible", config.visible));
    // "shadow": an undecorated X11 window has no shadow of its own to turn off.
    bool shadow = true;
    // Read only so that a value of the wrong type is still refused; it does not reach the config.
    KORVANE_TRY(flag("shadow", shadow));

    auto width = number("width", 1, kMaxI32);
    auto height = number("height", 1, kMaxI32);
    auto x = number("x", kMinI32, kMaxI32);
    auto y = number("y", kMinI32, kMaxI32);
    // Errors are dealt with before any of the four is dereferenced; when several are wrong, the
    // first in this order is reported.
    for (auto* read : {&width, &height, &x, &y})
        if (!*read) return err(read->error());
    if (*width) config.width = static_cast<std::uint32_t>(**width);
    if (*height) config.height = static_cast<std::uint32_t>(**height);
    // A single coordinate is refused, so the config gets either a full position or none.
    if (x->has_value() != y->has_value()) return err("options x and y go together");
    if (*x) {
        config.x = static_cast<std::int32_t>(**x);
        config.y = static_cast<std::int32_t>(**y);
        // An explicit position wins over centring: {"center": true, "x": 10, "y": 20} opens at 10,
        // 20.
        config.center = false;
    }
    return config;
}

bool WindowPlugin::handle(std::string_view command, Invoke&& invoke) {
    // Answered before the arguments are read, because this command needs no label.
    if (command == "get_all_windows") {
        answer_json(*invoke.responder, Json(host_.window_labels()));
        return true;
    }
    const bool known = command == "set_position" || command == "set_size" || command == "outer_position" ||
                       command == "show" || command == "hide" || command == "close" || command == "set_focus";
    if (!known) return false;

    PluginArgs args(command, invoke);
    auto label = args.text("label");
    if (args.failed()) return true;
    // hide and close go to the host by label, ahead of the window lookup below, so the host
    // decides the answer for an unknown label.
    if (command == "hide") {
        answer_status(*invoke.responder, host_.hide_window(*label));
        return true;
    }
    if (command == "close") {
        answer_status(*invoke.responder, host_.close_window(*label));
        return true;
    }
    Json value;
    // Read before the window lookup, so a missing value is reported even when the label is unknown
    // as well.
    if (command == "set_position" || command == "set_size") {
        value = args.value("value");
        if (args.failed()) return true;
    }
    Window* window = host_.find_window(*label);
    if (!window) {
        answer_status(*invoke.responder, err("window not found"));
        return true;
    }
    auto bad_value = [&](const char* shape) {
        reject_argument(*invoke.responder, command, "value", std::string("expected ") + shape);
    };
    if (command == "set_position") {
        // Negative coordinates are valid, as a monitor may lie left of or above the origin. The
        // range makes the narrowing casts below lossless.
        auto xy = physical_pair(value, "x", "y", kMinI32, kMaxI32);
        if (!xy) {
            bad_value(R"({"Physical": {"x": integer, "y": integer}})");
            return true;
        }
        answer_status(*invoke.responder, window->set_position({static_cast<std::int32_t>(xy->first), static_cast<std::int32_t>(xy->second)}));
    } else if (command == "set_size") {
        // The lower bound of 1 refuses empty sizes and keeps a negative number from wrapping to a
        // huge unsigned one.
        auto wh = physical_pair(value, "width", "height", 1, kMaxI32);
        if (!wh) {
            bad_value(R"({"Physical": {"width": positive integer, "height": positive integer}})");
            return true;
        }
        answer_status(*invoke.responder, window->set_size({static_cast<std::uint32_t>(wh->first), static_cast<std::uint32_t>(wh->second)}));
    } else if (command == "outer_position") {
        auto position = window->outer_position();
        // The answer is a bare {"x", "y"} object, without the "Physical" wrapper that set_position
        // expects.
        answer_json(*invoke.responder,
                    position ? Result<Json>(Json{{"x", position->x}, {"y", position->y}}) : err(position.error()));
    } else if (command == "show") {
        answer_status(*invoke.responder, window->show());
    } else {
        // Only set_focus can arrive here. A name added to known without its own branch above would
        // focus the window instead.
        answer_status(*invoke.responder, window->set_focus());
    }
    return true;
}

bool WebviewPlugin::handle(std::string_view command, Invoke&& invoke) {
    if (command != "create_webview_window") return false;
    PluginArgs args(command, invoke);
    const Json* options = args.field("options", false);
    if (args.failed()) return true;
    // A bad option is reported against the "options" argument as a whole, with the message naming
    // the option at fault. The host is called only with a complete config.
    auto config = webview_window_options(*options);
    if (!config) {
        reject_argument(*invoke.responder, command, "options", config.error());
        return true;
    }
    answer_status(*invoke.responder, host_.create_window(*config));
    return true;
}

}  // namespace korvane::framework::plugins
