// The screen-capture backend on X11: monitors through XRandR (the whole screen when the
// server has no monitor list), desktop grabs with XGetImage on the root window, windows
// from the window manager's client list (the root's viewable children when no manager
// runs), and a window's own rendering through the Composite extension, so a covered window
// is captured whole.
//
// Large desktop grabs go through the shared memory extension where the display allows it, into
// one segment that the process keeps mapped between grabs, held attached to the server by one
// more connection that stays open and does nothing else (see x11.cpp).
//
// The backend opens its own connection to $DISPLAY and closes it when destroyed. While it
// lives, X protocol and connection errors on that connection become error texts of the
// call that caused them; errors of other connections go to the handlers installed before.
//
// Thread-safe: one backend serves one thread; backends on different threads are independent.
#pragma once

#include <memory>

#include "capture/capture.h"
#include "base/result.h"

namespace korvane::capture {

// Fails when the display cannot be opened.
Result<std::unique_ptr<CaptureBackend>> open_x11_backend();

}  // namespace korvane::capture
