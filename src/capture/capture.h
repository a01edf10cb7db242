// Screen capture: the capturable windows, the monitors, the desktop's bounding rectangle and
// captures of a window or of a desktop rectangle, as PNG images in standard Base64 (no
// "data:" prefix). Geometry is in physical desktop pixels and may be negative.
//
// The commands work through a CaptureBackend (the platform's windows and monitors); the
// X11 one is in capture_x11.h. Nothing is cached: every call asks the backend afresh.
//
// What can fail: the backend's queries and captures (their texts are answered unchanged),
// PNG encoding (libpng's text), and "Window not found", "Empty capture region",
// "No monitors found".
// Thread-safe: the commands share no state; a backend is used by one call at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "image/image_core.h"
#include "base/result.h"

namespace korvane::capture {

struct CaptureWindowInfo {
    std::uint32_t id = 0;
    std::string title;
    std::string app_name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct MonitorInfo {
    std::uint32_t id = 0;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_primary = false;
};

struct DesktopBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Json to_json(const CaptureWindowInfo& window);
Json to_json(const MonitorInfo& monitor);
Json to_json(const DesktopBounds& bounds);

// A monitor's current display mode, or a window's visible frame.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Monitor {
    std::string name;
    Rect rect;
    bool primary = false;
};

// The platform's windows and monitors. Handles are the platform's own ids; every call may
// fail with a text that the commands answer unchanged.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // In the platform's enumeration order.
    virtual Result<std::vector<std::uint64_t>> monitors() = 0;
    virtual Result<Monitor> monitor(std::uint64_t handle) = 0;
    // The first monitor that contains the desktop point (which may lie outside 32 bits);
    // fails when none does.
    virtual Result<std::uint64_t> monitor_at(std::int64_t x, std::int64_t y) = 0;
    // 8-bit RGBA of a rectangle given relative to the monitor's top-left corner; a rectangle
    // not inside the monitor is refused.
    virtual Result<image::Image8> capture_monitor(std::uint64_t handle, const Rect& relative) = 0;

    // Visible top-level windows of other processes with a non-empty frame (minimised ones
    // included), in the platform's order.
    virtual Result<std::vector<std::uint64_t>> windows() = 0;
    virtual Result<bool> minimised(std::uint64_t window) = 0;
    virtual Result<std::string> title(std::uint64_t window) = 0;
    virtual Result<std::string> app_name(std::uint64_t window) = 0;
    virtual Result<Rect> frame(std::uint64_t window) = 0;
    // The window's own rendering in 8-bit RGBA, whole even where other windows cover it.
    virtual Result<image::Image8> capture_window(std::uint64_t window) = 0;
};

// Windows smaller than this on either side are not offered for capture.
inline constexpr std::uint32_t kMinimumWindowSide = 50;

// Minimised, small and untitled windows are left out; one window's failed query never
// fails the list (it reads as not minimised, an empty text or 0).
Result<std::vector<CaptureWindowInfo>> list_capture_windows(CaptureBackend& backend);
// Any window of the backend's list, minimised or small ones included.
Result<std::string> capture_window(CaptureBackend& backend, std::uint32_t window_id);
// The part of the region on the monitor under its centre (the exact overlap, at least
// 1 × 1); nothing is composed across monitors.
Result<std::string> capture_region_global(CaptureBackend& backend, std::int32_t x, std::int32_t y,
                                          std::uint32_t width, std::uint32_t height);
Result<DesktopBounds> get_virtual_desktop_bounds(CaptureBackend& backend);
// Fails as a whole when any monitor's query fails.
Result<std::vector<MonitorInfo>> list_monitors(CaptureBackend& backend);

// The rectangle of a monitor that a desktop region captures: the overlap of the region and
// the monitor, relative to the monitor, raised to at least 1 × 1 and kept inside it.
Rect region_on_monitor(const Rect& region, const Rect& monitor);

// The capture as PNG in Base64: every row filtered Up, at zlib level 1, a large capture in bands
// on several threads. A capture only travels to the page, which crops it and stores it again in
// its own format; the adaptive filters of the default encoding would take longer than the grab
// of a whole screen itself. Up costs a subtraction a byte and turns flat areas and photos into
// small values, which deflate shrinks to about half the unfiltered size in half the time.
Result<std::string> encode_png_base64(const image::Image8& rgba);

// The command bodies, on the X11 display of the session.
Result<std::vector<CaptureWindowInfo>> list_capture_windows();
Result<std::string> capture_window(std::uint32_t window_id);
Result<std::string> capture_region_global(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
Result<DesktopBounds> get_virtual_desktop_bounds();
Result<std::vector<MonitorInfo>> list_monitors();

}  // namespace korvane::capture
