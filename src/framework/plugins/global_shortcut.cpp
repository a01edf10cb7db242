/*
 * A shortcut text becomes a modifier mask and a keycode, is grabbed on the X root window, and
 * comes back as key events that are matched against the list of grabs and handed to the press
 * handler. GlobalShortcutPlugin parses the text and passes it to X11Shortcuts, whose Impl holds
 * the connection, the grabs and the GLib source that wakes the main loop. A grab enters the list
 * after the server accepted it and leaves after the server released it. start must succeed before
 * anything can be registered; once the connection breaks, a flag in Impl makes later registrations
 * fail.
 */
#include "framework/plugins/global_shortcut.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "framework/app.h"
#include "base/log.h"

// Xlib defines Status as a macro for int; this file means korvane::Status by it.
#undef Status

namespace korvane::framework::plugins {


namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// ---- X errors of our connection -------------------------------------------------------
// Xlib's error handler is process-wide. While a grab or ungrab of ours runs (main thread,
// synchronously, ending in XSync), errors of our connection are recorded and every other
// connection's errors go to the handler that was installed before.

struct ErrorTrap {
    Display* display = nullptr;
    XErrorHandler previous = nullptr;
    // 0 means no error so far; X error codes start at 1.
    int code = 0;
};
ErrorTrap* g_trap = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    if (g_trap && d == g_trap->display) {
        // The first error is kept, so a later one from the same batch of grabs cannot hide the
        // cause.
        if (g_trap->code == 0) g_trap->code = e->error_code;
        return 0;
    }
    return g_trap && g_trap->previous ? g_trap->previous(d, e) : 0;
}

class ScopedTrap {
public:
    // Traps must not nest: the constructor overwrites g_trap and the destructor sets it to null,
    // not back to an outer trap.
    explicit ScopedTrap(Display* d) {
        trap_.display = d;
        trap_.previous = XSetErrorHandler(on_x_error);
        g_trap = &trap_;
    }
    ~ScopedTrap() {
        g_trap = nullptr;
        XSetErrorHandler(trap_.previous);
    }
    // g_trap holds the address of trap_, so a copy would leave it pointing at the wrong object.
    ScopedTrap(const ScopedTrap&) = delete;
    ScopedTrap& operator=(const ScopedTrap&) = delete;
    // Waits for the server's answer to every request sent, then reports the first error.
    int finish() {
        // False leaves received events in the queue; True would discard key presses that arrived
        // during the round trip.
        XSync(trap_.display, False);
        return trap_.code;
    }

private:
    ErrorTrap trap_;
};

// Keeps the keycode and mask that were sent to the server, so that the ungrab names the same key
// even if the keymap has changed since. The mask holds no lock bits.
struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned int mask;
};

struct WatchSource {
    // Must stay the first member: GLib allocates the whole struct and hands back a GSource*, which
    // the callbacks cast to WatchSource*.
    GSource base;
    X11Shortcuts::Impl* impl;
    gpointer tag;
};

}  // namespace

struct X11Shortcuts::Impl {
    Display* display = nullptr;
    ::Window root = 0;
    PressHandler handler;
    // Stays at Mod2 when the server's keymap shows no Num Lock key.
    unsigned int num_lock = Mod2Mask;
    std::vector<Grab> grabs;
    GSource* source = nullptr;
    // Set by on_io_exit and never cleared; it is tested before Xlib is used on this connection
    // again.
    bool dead = false;

    // The source goes first, since it watches the connection's descriptor and points at this
    // object. g_source_destroy detaches it from the main context, and the unref gives up the
    // reference that g_source_new returned.
    ~Impl() {
        if (source) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        if (display) XCloseDisplay(display);
    }

    // Ctrl+Alt, 2 | 4 = 6 in our bits, becomes ControlMask | Mod1Mask = 4 | 8 = 12 in X's.
    unsigned int mask_of(std::uint32_t modifiers) const {
        unsigned int mask = 0;
        if (modifiers & kShift) mask |= ShiftMask;
        if (modifiers & kCtrl) mask |= ControlMask;
        if (modifiers & kAlt) mask |= Mod1Mask;
        if (modifiers & kSuper) mask |= Mod4Mask;
        return mask;
    }

    // The lock states a grab must cover: none, Caps Lock, Num Lock, both.
    std::vector<unsigned int> lock_variants() const { return {0, LockMask, num_lock, LockMask | num_lock}; }

    // The modifier bit that Num Lock sets on this server (Mod2 on usual keymaps).
    void find_num_lock() {
        const KeyCode code = XKeysymToKeycode(display, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(display);
        // Unused slots of the modifier map hold keycode 0, so searching for 0 would match an empty
        // slot and give a wrong bit.
        if (!map || code == 0) {
            if (map) XFreeModifiermap(map);
            return;
        }
        // The map has eight rows of max_keypermod keycodes, one row per modifier bit. Num Lock
        // found in row 4 gives 1 << 4 = 16, which is Mod2Mask.
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[mod * map->max_keypermod + k] == code) num_lock = 1u << mod;
        XFreeModifiermap(map);
    }

    void drain() {
        while (!dead && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            // Drops the lock and mouse button bits. Ctrl+Alt pressed with Caps Lock on arrives as
            // 4 | 8 | 2 = 14 and is compared as 12, the mask stored in the grab.
            const unsigned int held = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
            for (const Grab& grab : grabs) {
                if (grab.keycode != event.xkey.keycode || grab.mask != held) continue;
                // Copied because the handler may unregister this very shortcut, which erases the
                // element behind `grab`. The break afterwards keeps the loop from going on with
                // iterators that such a change made invalid.
                const Shortcut fired = grab.shortcut;
                if (handler) handler(fired, event.type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released);
                break;
            }
        }
    }
};

namespace {

GSourceFuncs g_watch_funcs = {
    // prepare: events Xlib read already sit in its queue, with nothing left on the socket.
    [](GSource* s, gint* timeout) -> gboolean {
        *timeout = -1;
        auto* impl = reinterpret_cast<WatchSource*>(s)->impl;
        // The test of `dead` comes first, so no Xlib call is made on a broken connection.
        return !impl->dead && XEventsQueued(impl->display, QueuedAlready) > 0;
    },
    [](GSource* s) -> gboolean {
        auto* watch = reinterpret_cast<WatchSource*>(s);
        if (watch->impl->dead) return FALSE;
        // A hang-up or error counts as ready too: the read in drain then meets the failure and
        // Xlib calls on_io_exit. The queue is asked as well, because an XSync elsewhere may have
        // read events off the socket already.
        return (g_source_query_unix_fd(s, watch->tag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0 ||
               XEventsQueued(watch->impl->display, QueuedAlready) > 0;
    },
    [](GSource* s, GSourceFunc, gpointer) -> gboolean {
        auto* impl = reinterpret_cast<WatchSource*>(s)->impl;
        impl->drain();
        return impl->dead ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    },
    nullptr,
    nullptr,
    nullptr,
};

// Instead of exit(): a broken connection makes the shortcuts stop and later calls fail.
void on_io_exit(Display*, void* data) {
    auto* impl = static_cast<X11Shortcuts::Impl*>(data);
    if (!impl->dead) KLOG_WARN("app_lib::hotkey", "the X connection of the global shortcuts broke");
    impl->dead = true;
}

}  // namespace

// The order is fixed whatever the bit values: Shift | Ctrl with key 'A' gives "Ctrl+Shift+A",
// which parse_shortcut reads back to an equal Shortcut.
std::string Shortcut::text() const {
    std::string out;
    if (modifiers & kCtrl) out += "Ctrl+";
    if (modifiers & kAlt) out += "Alt+";
    if (modifiers & kShift) out += "Shift+";
    if (modifiers & kSuper) out += "Super+";
    out += key;
    return out;
}

// Splits at each '+' and takes the parts from left to right. "ctrl+alt+r" gives CTRL, ALT and R,
// so modifiers 2 | 4 = 6 and key 'R'. A modifier named twice counts once, and a key with no
// modifier is accepted.
Result<Shortcut> parse_shortcut(std::string_view text) {
    Shortcut shortcut;
    bool have_key = false;
    std::size_t start = 0;
    // `<=` gives a trailing '+' an empty last part, so "Ctrl+" is refused, as is an empty text.
    while (start <= text.size()) {
        const std::size_t plus = std::min(text.find('+', start), text.size());
        const std::string part = upper(text.substr(start, plus - start));
        start = plus + 1;
        if (have_key) return err("the key must come last in shortcut " + std::string(text));
        if (part == "CTRL" || part == "CONTROL")
            shortcut.modifiers |= kCtrl;
        else if (part == "ALT")
            shortcut.modifiers |= kAlt;
        else if (part == "SHIFT")
            shortcut.modifiers |= kShift;
        else if (part == "SUPER")
            shortcut.modifiers |= kSuper;
        else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
            shortcut.key = part[0];
            have_key = true;
        } else {
            return err("unsupported shortcut " + std::string(text));
        }
    }
    // Reached when the text names modifiers alone, such as "Ctrl+Alt".
    if (!have_key) return err("unsupported shortcut " + std::string(text));
    return shortcut;
}

X11Shortcuts::X11Shortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete; the header only declares it, and unique_ptr needs the full
// type to delete it.
X11Shortcuts::~X11Shortcuts() = default;

Result<std::unique_ptr<X11Shortcuts>> X11Shortcuts::open(PressHandler handler, const char* display_name) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(display_name);
    if (!impl->display) return err("cannot open the X display for global shortcuts");
    // The raw pointer stays valid when the unique_ptr is moved into the X11Shortcuts below, as the
    // Impl itself does not move.
    XSetIOErrorExitHandler(impl->display, on_io_exit, impl.get());
    impl->root = DefaultRootWindow(impl->display);
    impl->handler = std::move(handler);
    // Must run before the first grab, since lock_variants builds its masks from num_lock.
    impl->find_num_lock();

    GSource* source = g_source_new(&g_watch_funcs, sizeof(WatchSource));
    auto* watch = reinterpret_cast<WatchSource*>(source);
    watch->impl = impl.get();
    watch->tag = g_source_add_unix_fd(source, ConnectionNumber(impl->display),
                                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_name(source, "korvane global shortcuts");
    // The context takes a reference of its own; ours is kept in impl->source for ~Impl.
    g_source_attach(source, nullptr);
    impl->source = source;
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<X11Shortcuts>(new X11Shortcuts(std::move(impl)));
}

bool X11Shortcuts::is_registered(const Shortcut& shortcut) const {
    return std::any_of(impl_->grabs.begin(), impl_->grabs.end(),
                       [&](const Grab& g) { return g.shortcut == shortcut; });
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
    const std::string failed = "Failed to register shortcut " + shortcut.text() + ": ";
    if (impl_->dead) return err(failed + "the X connection is closed");
    if (is_registered(shortcut)) return err(failed + "it is registered already");
    // Letters and digits are their own keysym names: 'R' is looked up as "r", '7' as "7".
    const char name[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(shortcut.key))), 0};
    const KeyCode keycode = XKeysymToKeycode(impl_->display, XStringToKeysym(name));
    if (keycode == 0) return err(failed + "the keyboard has no such key");
    const unsigned int mask = impl_->mask_of(shortcut.modifiers);

    ScopedTrap trap(impl_->display);
    // For Ctrl+Alt with Num Lock on Mod2 the masks are 12, 14, 28 and 30.
    for (unsigned int lock : impl_->lock_variants())
        XGrabKey(impl_->display, keycode, mask | lock, impl_->root, False, GrabModeAsync, GrabModeAsync);
    // XGrabKey only queues a request, so a refusal is known no earlier than this round trip.
    const int code = trap.finish();
    // Tested before `code`, which can still be 0 when the connection broke during the sync; the
    // grab would otherwise be recorded as held.
    if (impl_->dead) return err(failed + "the X connection is closed");
    if (code != 0) {
        // Some variants may have been grabbed before one was refused: give them all back.
        for (unsigned int lock : impl_->lock_variants()) XUngrabKey(impl_->display, keycode, mask | lock, impl_->root);
        // Lets errors of the ungrabs arrive while the trap is still installed. `code` keeps the
        // error of the grab for the answer.
        trap.finish();
        if (code == BadAccess) return err(failed + "another program has grabbed it already");
        return err(failed + fmt::format("X error {}", code));
    }
    impl_->grabs.push_back({shortcut, keycode, mask});
    return {};
}

Status X11Shortcuts::unregister_shortcut(const Shortcut& shortcut) {
    const std::string failed = "Failed to unregister shortcut " + shortcut.text() + ": ";
    auto it = std::find_if(impl_->grabs.begin(), impl_->grabs.end(),
                           [&](const Grab& g) { return g.shortcut == shortcut; });
    if (it == impl_->grabs.end()) return err(failed + "it is not registered");
    if (impl_->dead) return err(failed + "the X connection is closed");
    ScopedTrap trap(impl_->display);
    for (unsigned int lock : impl_->lock_variants()) XUngrabKey(impl_->display, it->keycode, it->mask | lock, impl_->root);
    const int code = trap.finish();
    if (impl_->dead) return err(failed + "the X connection is closed");
    if (code != 0) return err(failed + fmt::format("X error {}", code));
    // `it` is still valid here: XSync leaves events in the queue and runs no press handler that
    // could change the list.
    impl_->grabs.erase(it);
    return {};
}


namespace {

std::atomic<GlobalShortcutPlugin*> g_current{nullptr};

}  // namespace

GlobalShortcutPlugin::~GlobalShortcutPlugin() {
    GlobalShortcutPlugin* self = this;
    // Clears the pointer only if it still names this plugin, so destroying an older one leaves a
    // newer one current. A failed exchange writes into its first argument, hence the local `self`.
    g_current.compare_exchange_strong(self, nullptr);
}

Status GlobalShortcutPlugin::initialize(framework::App& app) { return start(app); }

// The callback keeps references to this plugin and to `app`, so both must outlive shortcuts_. If
// opening fails, shortcuts_ and current() stay as they were.
Status GlobalShortcutPlugin::start(AppHandle& app, const char* display_name) {
    auto opened = X11Shortcuts::open(
        [this, &app](const Shortcut& shortcut, ShortcutState state) {
            if (handler_) handler_(app, shortcut, state);
        },
        display_name);
    if (!opened) return err(opened.error());
    shortcuts_ = std::move(*opened);
    g_current = this;
    return {};
}

GlobalShortcutPlugin* GlobalShortcutPlugin::current() { return g_current; }

Result<bool> GlobalShortcutPlugin::is_registered(std::string_view shortcut) const {
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) return err(parsed.error());
    // Before start this answers false, whereas registering and unregistering answer an error.
    return shortcuts_ && shortcuts_->is_registered(*parsed);
}

Status GlobalShortcutPlugin::register_shortcut(std::string_view shortcut) {
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) return err(parsed.error());
    if (!shortcuts_) return err("the global-shortcut plugin is not started");
    return shortcuts_->register_shortcut(*parsed);
}

Status GlobalShortcutPlugin::unregister_shortcut(std::string_view shortcut) {
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) return err(parsed.error());
    if (!shortcuts_) return err("the global-shortcut plugin is not started");
    return shortcuts_->unregister_shortcut(*parsed);
}

}  // namespace korvane::framework::plugins
