// The webview application framework on GTK 3 + WebKitGTK 4.1: an application builder with
// plugin slots and the program's three handlers, windows by label made from the
// configuration or made later by a page (the window and webview plugins, window_plugin.h),
// the run events, the IPC bridge and events, and the app-origin scheme that serves the
// embedded interface.
//
// What can fail: building (no display, a plugin that fails to initialise) returns an error;
// creating the configured windows or the setup hook failing at Ready stops the process with
// "Failed to setup app: …" (exit code 101). Window operations return the error GDK gives.
// Thread-safe: everything runs on the main thread except the AppHandle methods (emit,
// emit_to, exit, folders), which may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "framework/assets.h"
#include "framework/bridge_core.h"
#include "framework/invoke.h"
#include "framework/plugin.h"

namespace korvane::framework {

// One window with its webview, made at start-up from the configuration or later by a page.
// Sizes and positions are logical pixels.
struct WindowConfig {
    std::string label;
    std::string url;  // a page of the app origin, relative to it ("index.html")
    std::string title;
    std::uint32_t width = 800, height = 600;
    std::uint32_t min_width = 0, min_height = 0;
    std::optional<std::int32_t> x, y;  // the frame's top-left corner; both set, the window is not centred
    bool center = true;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;  // takes the input focus when it is shown
    // The page's transparent parts show the desktop. Needs a compositing manager when the
    // window is made; without one the window is opaque.
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;  // left out of task bars and pagers
    bool drag_drop_enabled = false;    // off: dropped files reach the page as HTML drag-and-drop
    bool zoom_hotkeys_enabled = false;
    // The page may record from a microphone: media streams are on, and an audio-only capture
    // request of an app page is allowed (camera and screen capture never are).
    bool microphone = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<std::string> asset_protocol_scope;
    std::vector<std::string> icons;
    Json plugins;  // per-plugin settings, keyed by plugin name
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

inline constexpr std::size_t kIconSide = 32;
using IconRgba = std::span<const std::uint8_t, kIconSide * kIconSide * 4>;

// Everything the application is built from; assembled once at start-up.
struct Context {
    AppConfig config;
    PackageInfo package;
    std::optional<IconRgba> default_window_icon;  // 32x32 straight RGBA, rows top to bottom
    EmbeddedAssets assets;
};

struct Monitor {
    std::uint32_t width = 0, height = 0;  // physical pixels
    double scale_factor = 1.0;
    std::int32_t work_x = 0, work_y = 0;
    std::uint32_t work_width = 0, work_height = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
};

class App;

// A window with its webview. Positions and sizes are physical pixels.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual App& app() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() const = 0;
    // The whole window, frame included.
    virtual Result<PhysicalSize> outer_size() const = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    // Sets the client area (inside the frame).
    virtual Status set_size(PhysicalSize size) = 0;
    // Moves the frame's top-left corner.
    virtual Status set_position(PhysicalPosition position) = 0;
    virtual Status show() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed };
struct WindowEvent {
    WindowEventKind kind;
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
    RunEventKind kind;
    int code = 0;  // for ExitRequested and Exit
};

// The running application as handlers see it.
class App : public AppHandle {
public:
    virtual Window* get_window(std::string_view label) = 0;
    virtual const Context& context() const = 0;
    virtual Plugin* plugin(PluginSlot slot) = 0;
};

// The windows of the running application by label: what the window and webview plugins
// work on. Main thread only.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Labels of the open windows (hidden ones included), in label order.
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Window* find_window(std::string_view label) = 0;
    // Makes the window and starts loading its page. Fails when the label is taken ("a window
    // labelled … already exists") or empty.
    virtual Status create_window(const WindowConfig& config) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    // Asks the window to close, as its title bar's close button does: CloseRequested reaches
    // the window-event handler, then the window and its webview are destroyed (on the next
    // main-loop turn). Fails only for an unknown label.
    virtual Status close_window(std::string_view label) = 0;
};

using SetupHook = std::function<Status(App&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

class Application {
public:
    virtual ~Application() = default;
    // Runs the event loop until an exit is requested; returns the exit code. Ready creates
    // the configured windows, calls the setup hook, then delivers Ready to `on_run_event`.
    virtual int run(RunEventHandler on_run_event) = 0;
    virtual App& app() = 0;
    virtual WindowHost& windows() = 0;
};

struct BuildOptions {
    // Lets WebKitWebDriver drive the windows (the program runs with "--automation").
    bool automation = false;
    // WebKit's mock capture devices stand in for the machine's (test runs only: a steady tone
    // as the microphone).
    bool mock_capture_devices = false;
};

class Builder {
public:
    Builder& plugin(PluginSlot slot, std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(CommandHandler handler);
    // The capability check for every call; without one, app-origin pages may call everything.
    Builder& authorizer(Authorizer check);

    // Opens the display, creates the webview context and initialises the plugins in slot
    // order. Call once per process, on the main thread.
    Result<std::unique_ptr<Application>> build(Context context, BuildOptions options);

private:
    std::array<std::unique_ptr<Plugin>, kPluginSlotCount> plugins_;
    SetupHook setup_;
    WindowEventHandler window_events_;
    CommandHandler commands_;
    Authorizer authorizer_;
};

// The WebKitGTK version in use, e.g. "2.50.6".
std::string webview_runtime_version();

}  // namespace korvane::framework
