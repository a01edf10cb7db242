// A second client on the test display, for the suites that grab keys: types keys through
// XTest and holds grabs of its own.
#pragma once

#include <initializer_list>
#include <iterator>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status

namespace korvane::testing {

class OtherClient {
public:
    OtherClient() : d_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (d_) XCloseDisplay(d_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool ok() const { return d_ != nullptr; }

    void tap(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, *it), False, CurrentTime);
        XSync(d_, False);
    }
    void press_ctrl_alt_r() { tap({XK_Control_L, XK_Alt_L, XK_r}); }
    // Grabs Ctrl+Alt+R with `extra` lock modifiers; answers the X error code (0 when held).
    int grab_ctrl_alt_r(unsigned int extra) {
        static int code;
        code = 0;
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            code = e->error_code;
            return 0;
        });
        XGrabKey(d_, XKeysymToKeycode(d_, XK_r), ControlMask | Mod1Mask | extra, DefaultRootWindow(d_), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(d_, False);
        XSetErrorHandler(previous);
        return code;
    }
    void ungrab_all() {
        XUngrabKey(d_, AnyKey, AnyModifier, DefaultRootWindow(d_));
        XSync(d_, False);
    }

private:
    Display* d_;
};

}  // namespace korvane::testing
