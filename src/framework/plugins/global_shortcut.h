// System-wide keyboard shortcuts on X11 and the global-shortcut plugin that owns them.
//
// A shortcut is grabbed on the root window (XGrabKey) through an X connection of our own,
// once for each combination of the lock modifiers (Caps Lock, Num Lock), so that it fires
// whatever their state. That connection is watched by the main loop; presses and releases
// reach the press handler there. No thread of our own is involved.
//
// What can fail: opening the display; registering a shortcut that another program has
// grabbed already (X's BadAccess, caught and answered as "Failed to register shortcut …"),
// never an abort; any X error of a grab or ungrab, answered as text; a shortcut text this
// module cannot read.
// Thread-safe: main thread only (the commands that use it are synchronous ones).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "framework/plugin.h"
#include "base/result.h"

namespace korvane::framework::plugins {


enum Modifier : std::uint32_t {
    kShift = 1u << 0,
    kCtrl = 1u << 1,
    kAlt = 1u << 2,
    kSuper = 1u << 3,
};

// "Ctrl+Alt+R": modifiers (Ctrl or Control, Alt, Shift, Super) and one letter or digit key,
// joined by '+', case-insensitive.
struct Shortcut {
    std::uint32_t modifiers = 0;
    char key = 0;  // 'A'..'Z' or '0'..'9'
    // The normalised text: modifiers in the order Ctrl, Alt, Shift, Super, then the key.
    std::string text() const;
    bool operator==(const Shortcut&) const = default;
};
Result<Shortcut> parse_shortcut(std::string_view text);

enum class ShortcutState { Pressed, Released };

using PressHandler = std::function<void(const Shortcut&, ShortcutState)>;

// The shortcuts this process holds on one X display.
class X11Shortcuts {
public:
    // Connects to `display_name` ($DISPLAY when null) and attaches the connection to the
    // default main context.
    static Result<std::unique_ptr<X11Shortcuts>> open(PressHandler handler, const char* display_name = nullptr);
    ~X11Shortcuts();
    X11Shortcuts(const X11Shortcuts&) = delete;
    X11Shortcuts& operator=(const X11Shortcuts&) = delete;

    bool is_registered(const Shortcut& shortcut) const;
    // Registering a held shortcut again, or unregistering one not held, is an error.
    Status register_shortcut(const Shortcut& shortcut);
    Status unregister_shortcut(const Shortcut& shortcut);

    struct Impl;

private:
    explicit X11Shortcuts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};


// Called on the main thread for every press and release of a registered shortcut.
using ShortcutHandler = std::function<void(AppHandle&, const Shortcut&, ShortcutState)>;

// The plugin of slot GlobalShortcut. The page may call none of its commands; the program's
// native code registers shortcuts through it.
class GlobalShortcutPlugin final : public framework::Plugin {
public:
    explicit GlobalShortcutPlugin(ShortcutHandler handler) : handler_(std::move(handler)) {}
    ~GlobalShortcutPlugin() override;

    std::string_view name() const override { return "global-shortcut"; }
    Status initialize(framework::App& app) override;
    bool handle(std::string_view, framework::Invoke&&) override { return false; }

    // What initialize does, on any application handle: connects to the display and makes this
    // the process's plugin (current()).
    Status start(AppHandle& app, const char* display_name = nullptr);

    Result<bool> is_registered(std::string_view shortcut) const;
    Status register_shortcut(std::string_view shortcut);
    Status unregister_shortcut(std::string_view shortcut);

    // The started plugin, or null.
    static GlobalShortcutPlugin* current();

private:
    ShortcutHandler handler_;
    std::unique_ptr<X11Shortcuts> shortcuts_;
};

}  // namespace korvane::framework::plugins
