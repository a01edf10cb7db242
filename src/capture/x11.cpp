#include "capture/x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/parallel_rows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

// Xlib defines Status as a macro for int; this file means korvane::Status by it.
#undef Status

namespace korvane::capture {

namespace {

// ---- Error trapping -------------------------------------------------------------------
// Xlib's handlers are process-wide: ours records errors of the connections that are open
// for capture and hands every other connection's errors to the handler it replaced.

struct Trap {
    Display* display = nullptr;
    int code = 0;
    int request = 0;
    int minor = 0;
    bool io_failed = false;
};

std::mutex g_trap_mutex;
std::vector<Trap*> g_traps;
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io = nullptr;

Trap* trap_for(Display* d) {
    for (Trap* t : g_traps)
        if (t->display == d) return t;
    return nullptr;
}

int on_x_error(Display* d, XErrorEvent* e) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_trap_mutex);
        if (Trap* t = trap_for(d)) {
            if (t->code == 0) {
                t->code = e->error_code;
                t->request = e->request_code;
                t->minor = e->minor_code;
            }
            return 0;
        }
        previous = g_previous_error;
    }
    return previous != nullptr ? previous(d, e) : 0;
}

int on_io_error(Display* d) {
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_trap_mutex);
        if (Trap* t = trap_for(d)) {
            t->io_failed = true;
            return 0;
        }
        previous = g_previous_io;
    }
    return previous != nullptr ? previous(d) : 0;
}

// Called instead of exit() when our connection breaks: the display is marked dead and the
// pending call returns, so the failure becomes an error text.
void on_io_exit(Display* d, void*) {
    std::lock_guard lock(g_trap_mutex);
    if (Trap* t = trap_for(d)) t->io_failed = true;
}

void add_trap(Trap* trap) {
    std::lock_guard lock(g_trap_mutex);
    if (g_traps.empty()) {
        g_previous_error = XSetErrorHandler(on_x_error);
        g_previous_io = XSetIOErrorHandler(on_io_error);
    }
    g_traps.push_back(trap);
}

void remove_trap(Trap* trap) {
    std::lock_guard lock(g_trap_mutex);
    std::erase(g_traps, trap);
    if (g_traps.empty()) {
        // Give back the handlers, unless someone replaced ours meanwhile.
        XErrorHandler current = XSetErrorHandler(g_previous_error);
        if (current != on_x_error) XSetErrorHandler(current);
        XIOErrorHandler current_io = XSetIOErrorHandler(g_previous_io);
        if (current_io != on_io_error) XSetIOErrorHandler(current_io);
    }
}

// Runs `body` on `display` with its X errors and a broken connection recorded instead of
// handled; true when it answered true and neither happened.
template <class Body>
bool on_trapped(Display* display, Body body) {
    Trap trap;
    trap.display = display;
    add_trap(&trap);
    bool ok = true;
    if constexpr (std::is_same_v<decltype(body()), bool>)
        ok = body();
    else
        body();
    remove_trap(&trap);
    return ok && trap.code == 0 && !trap.io_failed;
}

// ---- The kept shared memory segment ---------------------------------------------------
// A grab of the whole screen into a new segment costs the kernel's zeroing of its pages, the
// server's mapping of them and their unmapping afterwards, together longer than the copy
// itself. One segment, the largest a grab has needed up to a bound, stays mapped between grabs
// (each on its own connection) and is used by one grab at a time; it was marked for removal
// when made, so it goes with the process. A connection of its own that does nothing else keeps
// it attached, and the server maps a segment once for all the connections that attach it, so a
// grab's attach finds the server's mapping in place.

struct KeptSegment {
    int shmid = -1;
    char* address = nullptr;
    std::size_t bytes = 0;
    Display* holder = nullptr;  // the connection that keeps it attached, once a grab has shown it can be
    XShmSegmentInfo held{};
    bool attached = false;  // on `holder`
};

// Larger grabs (a 6K screen takes 78 MiB) map a segment of their own each time.
constexpr std::size_t kKeptSegmentMaxBytes = std::size_t{128} << 20;

std::mutex g_kept_segment_mutex;
KeptSegment g_kept_segment;

// ---- Small RAII helpers ---------------------------------------------------------------

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p != nullptr) XFree(p);
    }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct ImageDeleter {
    void operator()(XImage* image) const {
        if (image != nullptr) XDestroyImage(image);
    }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;  // format 8
    std::vector<unsigned long> items;  // format 32, as Xlib hands them: one long each
};

int mask_shift(unsigned long mask) { return mask == 0 ? 0 : __builtin_ctzl(mask); }

int mask_bits(unsigned long mask) { return __builtin_popcountl(mask); }

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const unsigned long v = (pixel & mask) >> mask_shift(mask);
    const int bits = mask_bits(mask);
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    const unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// One row of 32-bit little-endian pixels with red, green and blue in bits 16, 8 and 0: whole
// words in and out, four at a time as one vector (the compiler leaves the word loop scalar).
void bgrx_row_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, bool keep_alpha) {
    const std::uint32_t alpha = keep_alpha ? 0 : 0xff000000u;
    using Words4 = std::uint32_t __attribute__((vector_size(16)));
    std::uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        Words4 p;
        std::memcpy(&p, src + 4 * std::size_t{x}, 16);
        const Words4 q = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16) | alpha;
        std::memcpy(dst + 4 * std::size_t{x}, &q, 16);
    }
    for (; x < w; ++x) {
        std::uint32_t p;
        std::memcpy(&p, src + 4 * std::size_t{x}, 4);
        const std::uint32_t q = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16) | alpha;
        std::memcpy(dst + 4 * std::size_t{x}, &q, 4);
    }
}

// RGBA of a TrueColor image; 32-bit visuals keep the bits outside the colour masks as alpha.
image::Image8 to_rgba(XImage* image, const Visual* visual, int depth) {
    const unsigned long r = visual->red_mask, g = visual->green_mask, b = visual->blue_mask;
    const auto w = static_cast<std::uint32_t>(image->width), h = static_cast<std::uint32_t>(image->height);
    // Every sample is written below: the raster is not zero-filled first.
    auto out = image::Image8::unwritten(w, h, 4);
    const unsigned long alpha_mask = depth == 32 ? ~(r | g | b) & 0xffffffffUL : 0;
    const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && r == 0xff0000 &&
                      g == 0x00ff00 && b == 0x0000ff;
    if (fast) {
        // A whole screen is millions of pixels: its rows are split across threads.
        base::parallel_rows(h, std::size_t{w} * 2, [&](std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t y = begin; y < end; ++y)
                bgrx_row_to_rgba(reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t{y} * image->bytes_per_line,
                                 out.row(y), w, alpha_mask != 0);
        });
        return out;
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* dst = out.row(y);
        for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
            const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            dst[0] = channel(p, r);
            dst[1] = channel(p, g);
            dst[2] = channel(p, b);
            dst[3] = alpha_mask != 0 ? channel(p, alpha_mask) : 255;
        }
    }
    return out;
}

std::string latin1_to_utf8(const unsigned char* s, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

std::string program_of_pid(pid_t pid) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(comm, name);
    return name;
}

enum AtomIndex {
    kClientList,
    kWmName,
    kUtf8String,
    kWmState,
    kNetWmState,
    kStateHidden,
    kFrameExtents,
    kWmPid,
    kWindowType,
    kTypeDock,
    kTypeDesktop,
    kTypeUtility,
    kTypeToolbar,
    kAtomCount
};

const char* const kAtomNames[kAtomCount] = {
    "_NET_CLIENT_LIST",          "_NET_WM_NAME",         "UTF8_STRING",
    "WM_STATE",                  "_NET_WM_STATE",        "_NET_WM_STATE_HIDDEN",
    "_NET_FRAME_EXTENTS",        "_NET_WM_PID",          "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DOCK",  "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
};

struct XMonitor {
    std::uint64_t handle = 0;
    Monitor info;
};

class X11Backend final : public CaptureBackend {
public:
    explicit X11Backend(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
        trap_.display = display_;
        add_trap(&trap_);
        XSetIOErrorExitHandler(display_, on_io_exit, nullptr);
        XInternAtoms(display_, const_cast<char**>(kAtomNames), kAtomCount, False, atoms_);
    }

    ~X11Backend() override {
        // A broken connection is still closed: Xlib then only frees its memory.
        XCloseDisplay(display_);
        remove_trap(&trap_);
    }

    X11Backend(const X11Backend&) = delete;
    X11Backend& operator=(const X11Backend&) = delete;

    Result<std::vector<std::uint64_t>> monitors() override {
        auto list = monitor_list();
        if (!list) return err(list.take_error());
        std::vector<std::uint64_t> handles;
        for (const XMonitor& m : **list) handles.push_back(m.handle);
        return handles;
    }

    Result<Monitor> monitor(std::uint64_t handle) override {
        auto m = find_monitor(handle);
        if (!m) return err(m.take_error());
        return (*m)->info;
    }

    Result<std::uint64_t> monitor_at(std::int64_t x, std::int64_t y) override {
        auto list = monitor_list();
        if (!list) return err(list.take_error());
        for (const XMonitor& m : **list) {
            const Rect& r = m.info.rect;
            if (x >= r.x && x < std::int64_t{r.x} + r.width && y >= r.y && y < std::int64_t{r.y} + r.height)
                return m.handle;
        }
        return err(fmt::format("No monitor contains the point ({}, {})", x, y));
    }

    Result<image::Image8> capture_monitor(std::uint64_t handle, const Rect& rel) override {
        auto m = find_monitor(handle);
        if (!m) return err(m.take_error());
        const Monitor& mon = (*m)->info;
        const Rect& r = mon.rect;
        if (rel.x < 0 || rel.y < 0 || rel.width == 0 || rel.height == 0 ||
            std::int64_t{rel.x} + rel.width > r.width || std::int64_t{rel.y} + rel.height > r.height)
            return err(fmt::format("The rectangle {}x{} at ({}, {}) does not lie inside the monitor {}", rel.width,
                                   rel.height, rel.x, rel.y, mon.name));
        Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
        const int depth = DefaultDepth(display_, DefaultScreen(display_));
        // A small grab (the magnifier's, many a second) costs less over the connection than
        // the segment's setup and its round trips.
        constexpr std::uint64_t kSharedMinPixels = std::uint64_t{1} << 16;
        if (std::uint64_t{rel.width} * rel.height >= kSharedMinPixels)
            if (auto shared = grab_shared(r.x + rel.x, r.y + rel.y, rel.width, rel.height, visual, depth))
                return to_rgba(shared->image, visual, depth);
        ImagePtr image(XGetImage(display_, root_, r.x + rel.x, r.y + rel.y, rel.width, rel.height, AllPlanes,
                                 ZPixmap));
        KORVANE_TRY(check("XGetImage"));
        if (!image) return err("XGetImage returned no image");
        return to_rgba(image.get(), visual, depth);
    }

    Result<std::vector<std::uint64_t>> windows() override {
        std::vector<Window> candidates;
        auto clients = property(root_, atoms_[kClientList], XA_WINDOW);
        if (!clients) return err(clients.take_error());
        if (clients->type == XA_WINDOW) {
            candidates.assign(clients->items.begin(), clients->items.end());
        } else {
            KORVANE_TRY(viewable_children(candidates));
        }
        std::vector<std::uint64_t> out;
        const pid_t self = getpid();
        for (Window w : candidates) {
            if (owner_pid(w) == self) continue;
            if (shell_or_untitled_tool(w)) continue;
            auto f = frame(w);
            if (!f || f->width == 0 || f->height == 0) continue;
            out.push_back(w);
        }
        return out;
    }

    Result<bool> minimised(std::uint64_t window) override {
        auto state = property(window, atoms_[kWmState], atoms_[kWmState]);
        if (!state) return err(state.take_error());
        if (!state->items.empty() && state->items[0] == IconicState) return true;
        auto net = property(window, atoms_[kNetWmState], XA_ATOM);
        if (!net) return err(net.take_error());
        return std::find(net->items.begin(), net->items.end(), atoms_[kStateHidden]) != net->items.end();
    }

    Result<std::string> title(std::uint64_t window) override {
        auto net = property(window, atoms_[kWmName], atoms_[kUtf8String]);
        if (!net) return err(net.take_error());
        if (net->type == atoms_[kUtf8String] && !net->bytes.empty())
            return std::string(net->bytes.begin(), net->bytes.end());
        auto legacy = property(window, XA_WM_NAME, AnyPropertyType);
        if (!legacy) return err(legacy.take_error());
        if (legacy->format != 8 || legacy->bytes.empty()) return std::string();
        if (legacy->type == XA_STRING) return latin1_to_utf8(legacy->bytes.data(), legacy->bytes.size());
        if (legacy->type == atoms_[kUtf8String]) return std::string(legacy->bytes.begin(), legacy->bytes.end());
        // Compound text and other encodings: Xlib converts them.
        XTextProperty text{legacy->bytes.data(), legacy->type, 8, legacy->bytes.size()};
        char** list = nullptr;
        int count = 0;
        std::string out;
        if (Xutf8TextPropertyToTextList(display_, &text, &list, &count) >= Success && list != nullptr) {
            for (int i = 0; i < count; ++i) out += list[i];
            XFreeStringList(list);
        }
        return out;
    }

    Result<std::string> app_name(std::uint64_t window) override {
        XClassHint hint{nullptr, nullptr};
        const int got = XGetClassHint(display_, window, &hint);
        KORVANE_TRY(check("XGetClassHint"));
        std::string name;
        if (got != 0) {
            if (hint.res_class != nullptr) name = hint.res_class;
            if (name.empty() && hint.res_name != nullptr) name = hint.res_name;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (!name.empty()) return name;
        const std::optional<pid_t> pid = owner_pid(window);
        if (!pid) return std::string();
        return program_of_pid(*pid);
    }

    Result<Rect> frame(std::uint64_t window) override {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(display_, window, &attrs) == 0) {
            KORVANE_TRY(check("XGetWindowAttributes"));
            return err("XGetWindowAttributes failed");
        }
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child);
        KORVANE_TRY(check("XTranslateCoordinates"));
        std::int64_t left = x, top = y, width = attrs.width, height = attrs.height;
        auto extents = property(window, atoms_[kFrameExtents], XA_CARDINAL);
        if (extents && extents->items.size() == 4) {
            // Left, right, top, bottom: the decorations the window manager draws around it.
            left -= static_cast<long>(extents->items[0]);
            top -= static_cast<long>(extents->items[2]);
            width += static_cast<long>(extents->items[0] + extents->items[1]);
            height += static_cast<long>(extents->items[2] + extents->items[3]);
        }
        return Rect{static_cast<std::int32_t>(std::clamp<std::int64_t>(left, INT32_MIN, INT32_MAX)),
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX)),
                    static_cast<std::uint32_t>(std::max<std::int64_t>(width, 0)),
                    static_cast<std::uint32_t>(std::max<std::int64_t>(height, 0))};
    }

    Result<image::Image8> capture_window(std::uint64_t window) override {
        auto top = top_level(window);
        if (!top) return err(top.take_error());
        XWindowAttributes attrs;
        if (XGetWindowAttributes(display_, *top, &attrs) == 0) {
            KORVANE_TRY(check("XGetWindowAttributes"));
            return err("XGetWindowAttributes failed");
        }
        if (attrs.map_state != IsViewable) return err("The window is not shown on the screen");
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        const bool composite = XCompositeQueryExtension(display_, &event_base, &error_base) != 0 &&
                               XCompositeQueryVersion(display_, &major, &minor) != 0 && (major > 0 || minor >= 2);
        if (!composite) return grab(*top, attrs);

        // The redirection is ours until the connection closes; the server then undoes it.
        XCompositeRedirectWindow(display_, *top, CompositeRedirectAutomatic);
        XSync(display_, False);
        KORVANE_TRY(check("XCompositeRedirectWindow"));
        if (!compositing_manager_runs()) {
            // Newly redirected: the parts that were covered are exposed now; give the
            // program a moment to paint them into its off-screen image.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            XSync(display_, False);
        }
        const Pixmap pixmap = XCompositeNameWindowPixmap(display_, *top);
        XSync(display_, False);
        KORVANE_TRY(check("XCompositeNameWindowPixmap"));
        ImagePtr image(XGetImage(display_, pixmap, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap));
        korvane::Status grabbed = check("XGetImage");
        XFreePixmap(display_, pixmap);
        KORVANE_TRY(grabbed);
        if (!image) return err("XGetImage returned no image");
        return to_rgba(image.get(), attrs.visual, attrs.depth);
    }

private:
    // A root window image the server wrote into a shared memory segment; detached from the
    // server with it, and the segment freed unless it is the kept one.
    struct SharedImage {
        Display* display = nullptr;
        XImage* image = nullptr;
        XShmSegmentInfo segment{};
        bool attached = false;
        std::unique_lock<std::mutex> kept;  // held while the kept segment is in use

        SharedImage() = default;
        SharedImage(const SharedImage&) = delete;
        SharedImage& operator=(const SharedImage&) = delete;
        ~SharedImage() {
            if (attached) {
                XShmDetach(display, &segment);
                XSync(display, False);
            }
            const bool mapped = segment.shmaddr != nullptr && segment.shmaddr != reinterpret_cast<char*>(-1);
            if (mapped && !kept.owns_lock()) shmdt(segment.shmaddr);
            if (image != nullptr) {
                image->data = nullptr;  // the segment's, not Xlib's to free
                XDestroyImage(image);
            }
        }
    };

    // Maps a new segment of `bytes` into `shared`, marked for removal at once: it goes when the
    // last of us and the server detaches, whatever happens to this process. False when refused.
    static bool map_new_segment(SharedImage& shared, std::size_t bytes) {
        shared.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shared.segment.shmid < 0) return false;
        shared.segment.shmaddr = static_cast<char*>(shmat(shared.segment.shmid, nullptr, 0));
        shmctl(shared.segment.shmid, IPC_RMID, nullptr);
        return shared.segment.shmaddr != reinterpret_cast<char*>(-1);
    }

    // The segment for a grab of `bytes`: the kept one when it is free and large enough, a
    // larger one that is kept from then on when it is free and too small, and a segment of this
    // grab alone while another thread grabs into the kept one.
    static bool take_segment(SharedImage& shared, std::size_t bytes) {
        std::unique_lock lock(g_kept_segment_mutex, std::try_to_lock);
        if (!lock.owns_lock() || bytes > kKeptSegmentMaxBytes) return map_new_segment(shared, bytes);
        KeptSegment& kept = g_kept_segment;
        if (kept.bytes < bytes) {
            if (!map_new_segment(shared, bytes)) return false;
            if (kept.attached) {
                const bool detached = on_trapped(kept.holder, [&] {
                    XShmDetach(kept.holder, &kept.held);
                    XSync(kept.holder, False);
                });
                kept.attached = false;
                if (!detached) drop_holder();
            }
            if (kept.address != nullptr) shmdt(kept.address);
            kept.shmid = shared.segment.shmid;
            kept.address = shared.segment.shmaddr;
            kept.bytes = bytes;
        }
        shared.segment.shmid = g_kept_segment.shmid;
        shared.segment.shmaddr = g_kept_segment.address;
        shared.kept = std::move(lock);
        return true;
    }

    // Attaches the kept segment on its holding connection (opened the first time, to the
    // server of this backend's), now that a grab has shown the server can map it. Nothing
    // comes of a failure but slower grabs. Called with the kept segment's lock held.
    void hold_kept_segment() {
        KeptSegment& kept = g_kept_segment;
        if (kept.attached) return;
        if (kept.holder == nullptr) {
            kept.holder = XOpenDisplay(DisplayString(display_));
            if (kept.holder == nullptr) return;
            XSetIOErrorExitHandler(kept.holder, on_io_exit, nullptr);
        }
        kept.held = XShmSegmentInfo{};
        kept.held.shmid = kept.shmid;
        kept.held.shmaddr = kept.address;
        kept.held.readOnly = False;
        kept.attached = on_trapped(kept.holder, [&] {
            const bool sent = XShmAttach(kept.holder, &kept.held) == True;
            XSync(kept.holder, False);
            return sent;
        });
        if (!kept.attached) drop_holder();
    }

    // Closes the holding connection (the server detaches what it held); a later grab opens
    // another. Called with the kept segment's lock held.
    static void drop_holder() {
        KeptSegment& kept = g_kept_segment;
        Display* holder = std::exchange(kept.holder, nullptr);
        kept.attached = false;
        // A broken connection is still closed: Xlib then only frees its memory.
        on_trapped(holder, [&] { XCloseDisplay(holder); });
    }

    // The rectangle through the shared memory extension, which spares sending the pixels over
    // the connection (for a whole screen that is most of the capture's time). Nothing when the
    // display cannot share memory with this process (a remote server, the extension missing,
    // the segment refused); the caller then asks with XGetImage.
    std::unique_ptr<SharedImage> grab_shared(int x, int y, unsigned width, unsigned height, Visual* visual, int depth) {
        if (!shm_checked_) {
            shm_checked_ = true;
            shm_usable_ = XShmQueryExtension(display_) == True;
        }
        if (!shm_usable_) return nullptr;
        auto shared = std::make_unique<SharedImage>();
        shared->display = display_;
        shared->segment.shmid = -1;
        shared->image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                        &shared->segment, width, height);
        if (shared->image == nullptr) return nullptr;
        const std::size_t bytes = static_cast<std::size_t>(shared->image->bytes_per_line) * height;
        if (!take_segment(*shared, bytes)) return nullptr;
        shared->image->data = shared->segment.shmaddr;
        shared->segment.readOnly = False;
        shared->attached = XShmAttach(display_, &shared->segment) == True;
        if (shared->attached) XSync(display_, False);
        if (!shared->attached) return nullptr;
        if (!check("XShmAttach")) {
            // The server could not map it (another machine, another user): never again on
            // this connection.
            shm_usable_ = false;
            shared->attached = false;
            return nullptr;
        }
        if (shared->kept.owns_lock()) hold_kept_segment();
        const bool got = XShmGetImage(display_, root_, shared->image, x, y, AllPlanes) == True;
        if (!check("XShmGetImage") || !got) return nullptr;
        return shared;
    }

    // The first X error (or a broken connection) since the last check, as an error text.
    korvane::Status check(const char* what) {
        if (trap_.io_failed) return err(fmt::format("The connection to the X server was lost during {}", what));
        if (trap_.code == 0) return {};
        char text[256] = {};
        XGetErrorText(display_, trap_.code, text, sizeof text);
        std::string message =
            fmt::format("X error {} (request {}.{}) during {}", text, trap_.request, trap_.minor, what);
        trap_.code = 0;
        return err(std::move(message));
    }

    Result<Property> property(Window window, Atom name, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display_, window, name, 0, 1 << 20, False, type, &actual, &format,
                                              &count, &after, &data);
        XPtr<unsigned char> owned(data);
        KORVANE_TRY(check("XGetWindowProperty"));
        if (status != Success) return err("XGetWindowProperty failed");
        Property p{actual, format, {}, {}};
        if (data == nullptr) return p;
        if (format == 8) p.bytes.assign(data, data + count);
        if (format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            p.items.assign(longs, longs + count);
        }
        return p;
    }

    korvane::Status viewable_children(std::vector<Window>& out) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        const int ok = XQueryTree(display_, root_, &root, &parent, &children, &count);
        XPtr<Window> owned(children);
        KORVANE_TRY(check("XQueryTree"));
        if (ok == 0) return err("XQueryTree failed");
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attrs;
            if (XGetWindowAttributes(display_, children[i], &attrs) == 0 || !check("XGetWindowAttributes")) continue;
            if (attrs.map_state == IsViewable && attrs.override_redirect == False && attrs.c_class == InputOutput)
                out.push_back(children[i]);
        }
        return {};
    }

    Result<Window> top_level(Window window) {
        for (Window w = window;;) {
            Window root = None, parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            const int ok = XQueryTree(display_, w, &root, &parent, &children, &count);
            XPtr<Window> owned(children);
            KORVANE_TRY(check("XQueryTree"));
            if (ok == 0) return err("XQueryTree failed");
            if (parent == root || parent == None) return w;
            w = parent;
        }
    }

    std::optional<pid_t> owner_pid(Window window) {
        auto p = property(window, atoms_[kWmPid], XA_CARDINAL);
        if (p && !p->items.empty()) return static_cast<pid_t>(p->items[0]);
        int event_base = 0, error_base = 0;
        if (XResQueryExtension(display_, &event_base, &error_base) == 0) return std::nullopt;
        XResClientIdSpec client_spec{window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        const int status = XResQueryClientIds(display_, 1, &client_spec, &count, &values);
        std::optional<pid_t> pid;
        if (check("XResQueryClientIds") && status == Success) {
            for (long i = 0; i < count && !pid; ++i) {
                const pid_t v = XResGetClientPid(&values[i]);
                if (v > 0) pid = v;
            }
        }
        if (values != nullptr) XResClientIdsDestroy(count, values);
        return pid;
    }

    // Docks and desktops belong to the shell; untitled toolbars and utility windows are
    // parts of other windows.
    bool shell_or_untitled_tool(Window window) {
        auto types = property(window, atoms_[kWindowType], XA_ATOM);
        if (!types) return false;
        for (unsigned long t : types->items) {
            if (t == atoms_[kTypeDock] || t == atoms_[kTypeDesktop]) return true;
            if (t == atoms_[kTypeUtility] || t == atoms_[kTypeToolbar]) {
                auto name = title(window);
                return !name || name->empty();
            }
        }
        return false;
    }

    bool compositing_manager_runs() {
        const std::string name = fmt::format("_NET_WM_CM_S{}", DefaultScreen(display_));
        const Atom selection = XInternAtom(display_, name.c_str(), False);
        return XGetSelectionOwner(display_, selection) != None;
    }

    Result<image::Image8> grab(Window window, const XWindowAttributes& attrs) {
        ImagePtr image(XGetImage(display_, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap));
        KORVANE_TRY(check("XGetImage"));
        if (!image) return err("XGetImage returned no image");
        return to_rgba(image.get(), attrs.visual, attrs.depth);
    }

    Result<std::vector<XMonitor>*> monitor_list() {
        if (monitors_) return &*monitors_;
        std::vector<XMonitor> list;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        const bool randr = XRRQueryExtension(display_, &event_base, &error_base) != 0 &&
                           XRRQueryVersion(display_, &major, &minor) != 0 && (major > 1 || minor >= 5);
        if (randr) {
            int count = 0;
            XRRMonitorInfo* infos = XRRGetMonitors(display_, root_, True, &count);
            KORVANE_TRY(check("XRRGetMonitors"));
            if (infos == nullptr && count < 0) return err("XRRGetMonitors failed");
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& info = infos[i];
                XPtr<char> name(XGetAtomName(display_, info.name));
                (void)check("XGetAtomName");
                list.push_back({info.name,
                                {name ? std::string(name.get()) : std::string(),
                                 {info.x, info.y, static_cast<std::uint32_t>(std::max(info.width, 0)),
                                  static_cast<std::uint32_t>(std::max(info.height, 0))},
                                 info.primary != 0}});
            }
            if (infos != nullptr) XRRFreeMonitors(infos);
        } else {
            // Without a monitor list the whole screen is the one monitor.
            const int screen = DefaultScreen(display_);
            list.push_back({root_,
                            {"screen",
                             {0, 0, static_cast<std::uint32_t>(DisplayWidth(display_, screen)),
                              static_cast<std::uint32_t>(DisplayHeight(display_, screen))},
                             true}});
        }
        monitors_ = std::move(list);
        return &*monitors_;
    }

    Result<const XMonitor*> find_monitor(std::uint64_t handle) {
        auto list = monitor_list();
        if (!list) return err(list.take_error());
        for (const XMonitor& m : **list)
            if (m.handle == handle) return &m;
        return err(fmt::format("No monitor has the id {}", handle));
    }

    Display* display_;
    Window root_;
    Trap trap_;
    bool shm_checked_ = false;
    bool shm_usable_ = false;
    Atom atoms_[kAtomCount] = {};
    // Read once per backend, which lives for one command call.
    std::optional<std::vector<XMonitor>> monitors_;
};

}  // namespace

Result<std::unique_ptr<CaptureBackend>> open_x11_backend() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = XDisplayName(nullptr);
        return err(fmt::format("Cannot open the X display \"{}\"", name != nullptr ? name : ""));
    }
    return std::unique_ptr<CaptureBackend>(std::make_unique<X11Backend>(display));
}

}  // namespace korvane::capture
