// Runs the default GLib main context from a test, for code that answers through the main loop
// (plugins, windows, X events).
#pragma once

#include <chrono>
#include <functional>

#include <glib.h>

namespace korvane::testing {

// Runs the main context until `done` holds or `limit` passes; false on the time-out. The limit
// only ends a wait that would never finish, and is generous because the suites share a busy
// machine.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// Lets the main context take whatever is on its way, for `ms`.
inline void pump_for(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

// Runs whatever the main context has ready now.
inline void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace korvane::testing
