// Plugins: named groups of framework commands ("plugin:<name>|<command>") with their own
// start-up work. The builder initialises them in slot order, before any window exists.
//
// Thread-safe: initialize() and handle() run on the main thread.
#pragma once

#include <string_view>

#include "framework/invoke.h"
#include "base/result.h"

namespace korvane::framework {

class App;

// The program's plugin slots, in the order in which they are initialised.
enum class PluginSlot {
    SingleInstance,
    DeepLink,
    Clipboard,
    FileSystem,
    Dialog,
    Store,
    Shell,
    Http,
    GlobalShortcut,
    // The core path commands, which no other slot carries.
    Path,
};
inline constexpr int kPluginSlotCount = 10;

class Plugin {
public:
    virtual ~Plugin() = default;
    // The name in "plugin:<name>|<command>".
    virtual std::string_view name() const = 0;
    // Runs while the application is built; an error stops the build.
    virtual Status initialize(App&) { return {}; }
    // Takes one call of this plugin; false when the plugin has no such command.
    virtual bool handle(std::string_view command, Invoke&& invoke) = 0;
};

}  // namespace korvane::framework
