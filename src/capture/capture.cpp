/*
 * Answers the capture commands by querying a CaptureBackend and turning what it reports into plain
 * records or Base64 PNG text. Each command has two overloads: the one that takes a backend holds
 * the logic, and the one without opens the X11 backend through on_x11 and calls the first. A
 * region capture finds the monitor under the region's centre, lets region_on_monitor cut the
 * region to it, and grabs only that part. A failed step ends the command with its error text,
 * except for the queries about single windows while listing them.
 */
#include "capture/capture.h"

#include <algorithm>

#include "base/base64.h"
#include "capture/x11.h"
#include "image/png_encode.h"
#include "base/text_util.h"

namespace korvane::capture {

Json to_json(const CaptureWindowInfo& w) {
    return Json{{"id", w.id},       {"title", w.title},   {"app_name", w.app_name}, {"x", w.x},
                {"y", w.y},         {"width", w.width},   {"height", w.height}};
}

Json to_json(const MonitorInfo& m) {
    return Json{{"id", m.id}, {"name", m.name},         {"x", m.x},
                {"y", m.y},   {"width", m.width},       {"height", m.height},
                {"is_primary", m.is_primary}};
}

Json to_json(const DesktopBounds& b) {
    return Json{{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
}

namespace {

// Drops the error text of a failed query, so it suits only queries whose failure may pass as a
// default. Taking the Result by value lets its value be moved out.
template <class T>
T value_or(Result<T> r, T fallback) {
    return r.ok() ? std::move(r).value() : fallback;
}

}  // namespace

Result<std::vector<CaptureWindowInfo>> list_capture_windows(CaptureBackend& backend) {
    auto windows = backend.windows();
    if (!windows) return err(windows.take_error());
    std::vector<CaptureWindowInfo> out;
    for (std::uint64_t handle : *windows) {
        if (value_or(backend.minimised(handle), false)) continue;
        std::string title = value_or(backend.title(handle), std::string());
        // A failed frame query reads as 0 × 0, so the size test below leaves that window out.
        const Rect frame = value_or(backend.frame(handle), Rect{});
        if (frame.width < kMinimumWindowSide || frame.height < kMinimumWindowSide) continue;
        if (base::is_blank(title)) continue;
        // The id keeps only the low 32 bits of the handle; capture_window narrows handles the same
        // way to find the window again.
        out.push_back({static_cast<std::uint32_t>(handle), std::move(title),
                       value_or(backend.app_name(handle), std::string()), frame.x, frame.y, frame.width,
                       frame.height});
    }
    return out;
}

Result<std::string> capture_window(CaptureBackend& backend, std::uint32_t window_id) {
    auto windows = backend.windows();
    if (!windows) return err(windows.take_error());
    // The window is looked up in a fresh list, so an id whose window has left the list gives an
    // error. The backend then receives the full 64-bit handle, not the narrowed id. If two handles
    // shared their low 32 bits, the first would be taken.
    const auto found = std::find_if(windows->begin(), windows->end(), [&](std::uint64_t h) {
        return static_cast<std::uint32_t>(h) == window_id;
    });
    if (found == windows->end()) return err("Window not found");
    auto image = backend.capture_window(*found);
    if (!image) return err(image.take_error());
    return encode_png_base64(*image);
}

Rect region_on_monitor(const Rect& region, const Rect& monitor) {
    // 64 bits throughout: an edge plus a 32-bit size passes the 32-bit range.
    struct Span {
        std::int64_t offset;
        std::int64_t size;
    };
    // Works on one axis at a time. For a monitor starting at 1920 and 1920 long, a region starting
    // at 3800 and 200 long gets offset 1880, its end is cut from 4000 to 3840, and the size is 40.
    const auto axis = [](std::int64_t start, std::int64_t length, std::int64_t mon_start, std::int64_t mon_length) {
        // A monitor length of 0 is treated as 1 here, because std::clamp needs an upper bound that
        // is not below the lower one.
        const std::int64_t last = std::max<std::int64_t>(mon_length, 1) - 1;
        const std::int64_t offset = std::clamp<std::int64_t>(start - mon_start, 0, last);
        const std::int64_t end = std::min(start + length, mon_start + mon_length);
        // A region wholly before the monitor would give a negative size, and the clamp raises it
        // to 1. The upper bound keeps offset plus size within the monitor.
        const std::int64_t size = std::clamp<std::int64_t>(end - (mon_start + offset), 1,
                                                           std::max<std::int64_t>(mon_length - offset, 1));
        return Span{offset, size};
    };
    const Span h = axis(region.x, region.width, monitor.x, monitor.width);
    const Span v = axis(region.y, region.height, monitor.y, monitor.height);
    return {static_cast<std::int32_t>(h.offset), static_cast<std::int32_t>(v.offset),
            static_cast<std::uint32_t>(h.size), static_cast<std::uint32_t>(v.size)};
}

Result<std::string> capture_region_global(CaptureBackend& backend, std::int32_t x, std::int32_t y,
                                          std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return err("Empty capture region");
    // x is widened before the addition; adding a 32-bit signed and an unsigned value would wrap,
    // turning -10 + 4 / 2 into 4294967288 instead of -8.
    const std::int64_t cx = std::int64_t{x} + width / 2;
    const std::int64_t cy = std::int64_t{y} + height / 2;
    auto handle = backend.monitor_at(cx, cy);
    if (!handle) return err(handle.take_error());
    auto monitor = backend.monitor(*handle);
    if (!monitor) return err(monitor.take_error());
    const Rect relative = region_on_monitor({x, y, width, height}, monitor->rect);
    auto image = backend.capture_monitor(*handle, relative);
    if (!image) return err(image.take_error());
    return encode_png_base64(*image);
}

Result<DesktopBounds> get_virtual_desktop_bounds(CaptureBackend& backend) {
    auto handles = backend.monitors();
    if (!handles) return err(handles.take_error());
    // With no monitor the limits below would keep their starting values, and subtracting them
    // would overflow.
    if (handles->empty()) return err("No monitors found");
    // 64 bits: a right edge (left plus width) can pass the 32-bit range.
    std::int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (std::uint64_t h : *handles) {
        auto m = backend.monitor(h);
        // One unreadable monitor fails the whole answer, since bounds built without it could be
        // too small.
        if (!m) return err(m.take_error());
        left = std::min<std::int64_t>(left, m->rect.x);
        top = std::min<std::int64_t>(top, m->rect.y);
        // The rectangle grows to enclose each monitor: one at -1920 that is 1920 wide and one at 0
        // that is 2560 wide give left -1920, right 2560 and width 4480.
        right = std::max<std::int64_t>(right, std::int64_t{m->rect.x} + m->rect.width);
        bottom = std::max<std::int64_t>(bottom, std::int64_t{m->rect.y} + m->rect.height);
    }
    const auto span = [](std::int64_t from, std::int64_t to) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(to - from, 0, UINT32_MAX));
    };
    return DesktopBounds{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), span(left, right),
                         span(top, bottom)};
}

Result<std::vector<MonitorInfo>> list_monitors(CaptureBackend& backend) {
    auto handles = backend.monitors();
    if (!handles) return err(handles.take_error());
    std::vector<MonitorInfo> out;
    for (std::uint64_t h : *handles) {
        auto m = backend.monitor(h);
        if (!m) return err(m.take_error());
        out.push_back({static_cast<std::uint32_t>(h), std::move(m->name), m->rect.x, m->rect.y, m->rect.width,
                       m->rect.height, m->primary});
    }
    return out;
}

Result<std::string> encode_png_base64(const image::Image8& rgba) {
    image::PngOptions options;
    options.compression_level = 1;
    options.filter = image::PngRowFilter::Up;
    options.parallel = true;
    auto png = image::encode_png(rgba, options);
    if (!png) return err(png.take_error());
    return base::base64_encode(*png);
}

namespace {

// Opens the session's display for one call; its failure is the command's answer.
template <class F>
auto on_x11(F&& body) -> decltype(body(std::declval<CaptureBackend&>())) {
    auto backend = open_x11_backend();
    if (!backend) return err(backend.take_error());
    // The backend is a local of this call, so the body must return a result that does not refer to
    // it.
    return body(**backend);
}

}  // namespace

Result<std::vector<CaptureWindowInfo>> list_capture_windows() {
    return on_x11([](CaptureBackend& b) { return list_capture_windows(b); });
}

Result<std::string> capture_window(std::uint32_t window_id) {
    // Capturing by reference is enough, because on_x11 runs the lambda before it returns. Passing
    // `b` selects the overload that takes a backend.
    return on_x11([&](CaptureBackend& b) { return capture_window(b, window_id); });
}

Result<std::string> capture_region_global(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    // Answered before the display is opened.
    if (width == 0 || height == 0) return err("Empty capture region");
    return on_x11([&](CaptureBackend& b) { return capture_region_global(b, x, y, width, height); });
}

Result<DesktopBounds> get_virtual_desktop_bounds() {
    return on_x11([](CaptureBackend& b) { return get_virtual_desktop_bounds(b); });
}

Result<std::vector<MonitorInfo>> list_monitors() {
    return on_x11([](CaptureBackend& b) { return list_monitors(b); });
}

}  // namespace korvane::capture
