// Runs under scripts/with-session.sh (Xvfb with the Composite extension, openbox).
#include "capture/x11.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "base/base64.h"
#include "image/image_core.h"

namespace korvane::capture {
namespace {

constexpr const char* kTitle = "Korvane capture probe";
constexpr unsigned long kProbePixel = 0xc83214;  // RGB 200, 50, 20
constexpr unsigned long kCoverPixel = 0x1450c8;  // RGB 20, 80, 200

// A window of one colour owned by another process, as the capture commands expect.
class ProbeWindow {
public:
    ProbeWindow() {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            run_child(ready[1]);
        }
        close(ready[1]);
        char c = 0;
        ok_ = read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~ProbeWindow() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }

private:
    [[noreturn]] static void run_child(int ready) {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr) _exit(1);
        const int screen = DefaultScreen(d);
        Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 300, 200, 240, 160, 0, 0, kProbePixel);
        XStoreName(d, w, kTitle);
        const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        XChangeProperty(d, w, net_name, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(kTitle),
                        static_cast<int>(std::strlen(kTitle)));
        XClassHint hint{const_cast<char*>("probe"), const_cast<char*>("KorvaneProbe")};
        XSetClassHint(d, w, &hint);
        XSelectInput(d, w, ExposureMask | StructureNotifyMask);
        XMapWindow(d, w);
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, kProbePixel);
        bool told = false;
        for (;;) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == Expose) XFillRectangle(d, w, gc, 0, 0, 240, 160);
            if (e.type == MapNotify && !told) {
                XSync(d, False);
                told = write(ready, "r", 1) == 1;
            }
            XFlush(d);
        }
    }

    pid_t pid_ = -1;
    bool ok_ = false;
};

image::Image8 decode_png_text(const std::string& text) {
    auto bytes = base::base64_decode(text);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    if (!bytes) return {};
    auto image = image::decode_image(*bytes);
    EXPECT_TRUE(image.ok()) << image.error();
    if (!image) return {};
    return std::get<image::Image8>(std::move(*image));
}

std::array<int, 3> centre_rgb(const image::Image8& image) {
    if (image.width == 0 || image.channels < 3) return {-1, -1, -1};
    const std::uint8_t* p = image.pixel(image.width / 2, image.height / 2);
    return {p[0], p[1], p[2]};
}

class CaptureX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("KORVANE_SESSION_ACTIVE") == nullptr) GTEST_SKIP() << "needs scripts/with-session.sh";
    }

    // The probe's record once the window manager has framed it.
    std::optional<CaptureWindowInfo> find_probe() {
        for (int i = 0; i < 60; ++i) {
            auto list = list_capture_windows();
            EXPECT_TRUE(list.ok()) << list.error();
            if (!list) return std::nullopt;
            for (const auto& w : *list)
                if (w.title == kTitle) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
};

TEST_F(CaptureX11Test, MonitorsAndBoundsDescribeTheScreen) {
    auto monitors = list_monitors();
    ASSERT_TRUE(monitors.ok()) << monitors.error();
    ASSERT_FALSE(monitors->empty());
    auto bounds = get_virtual_desktop_bounds();
    ASSERT_TRUE(bounds.ok()) << bounds.error();
    EXPECT_EQ(to_json(*bounds).dump(), R"({"x":0,"y":0,"width":1920,"height":1080})");

    auto one = capture_region_global(0, 0, 1, 1);
    ASSERT_TRUE(one.ok()) << one.error();
    const image::Image8 pixel = decode_png_text(*one);
    EXPECT_EQ(pixel.width, 1u);
    EXPECT_EQ(pixel.height, 1u);
    EXPECT_EQ(capture_region_global(5000, 5000, 10, 10).ok(), false);
}

TEST_F(CaptureX11Test, ProbeWindowIsListedAndCapturedEvenWhenCovered) {
    ProbeWindow probe;
    ASSERT_TRUE(probe.ok());
    auto info = find_probe();
    ASSERT_TRUE(info) << "the probe window is not listed";
    EXPECT_EQ(info->app_name, "KorvaneProbe");
    EXPECT_GE(info->width, 240u);
    EXPECT_GE(info->height, 160u);

    auto shot = capture_window(info->id);
    ASSERT_TRUE(shot.ok()) << shot.error();
    image::Image8 image = decode_png_text(*shot);
    EXPECT_EQ(image.width, info->width);
    EXPECT_EQ(image.height, info->height);
    EXPECT_EQ(centre_rgb(image), (std::array<int, 3>{200, 50, 20}));

    const std::int32_t cx = info->x + static_cast<std::int32_t>(info->width / 2);
    const std::int32_t cy = info->y + static_cast<std::int32_t>(info->height / 2);
    auto region = capture_region_global(cx - 10, cy - 10, 20, 20);
    ASSERT_TRUE(region.ok()) << region.error();
    EXPECT_EQ(centre_rgb(decode_png_text(*region)), (std::array<int, 3>{200, 50, 20}));

    // An unmanaged window of another colour over the whole probe, on its own connection.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = kCoverPixel;
    Window cover = XCreateWindow(d, DefaultRootWindow(d), info->x - 20, info->y - 20, info->width + 40,
                                 info->height + 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(d, cover);
    XSync(d, False);

    auto covered_region = capture_region_global(cx - 10, cy - 10, 20, 20);
    ASSERT_TRUE(covered_region.ok()) << covered_region.error();
    EXPECT_EQ(centre_rgb(decode_png_text(*covered_region)), (std::array<int, 3>{20, 80, 200}));

    auto covered = capture_window(info->id);
    ASSERT_TRUE(covered.ok()) << covered.error();
    EXPECT_EQ(centre_rgb(decode_png_text(*covered)), (std::array<int, 3>{200, 50, 20}));

    // Our own process's windows are never offered, even once the window manager lists them
    // (or, with no window manager, once mapped).
    Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, kCoverPixel);
    XStoreName(d, own, "Own window");
    XMapWindow(d, own);
    XSync(d, False);
    const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    bool managed = false;
    for (int i = 0; i < 60 && !managed; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, DefaultRootWindow(d), client_list, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                           &after, &data);
        // Without a window manager the mapped window is a viewable child of the root already.
        if (type != XA_WINDOW) managed = true;
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long k = 0; data != nullptr && k < count; ++k) managed = managed || ids[k] == own;
        if (data != nullptr) XFree(data);
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(managed) << "the window manager did not list our window";
    auto list = list_capture_windows();
    ASSERT_TRUE(list.ok()) << list.error();
    for (const auto& w : *list) EXPECT_NE(w.title, "Own window");
    XCloseDisplay(d);
}

// Regions over the probe's right edge, large enough to be grabbed as a whole screen is, in
// turn: larger ones, then smaller ones into the segment a larger grab left. Each pixel comes
// from its own place on the screen (the probe's colour left of the edge only), opaque, in a PNG
// of the region's size.
TEST_F(CaptureX11Test, RegionPixelsKeepTheirPlaceAcrossAWindowEdge) {
    ProbeWindow probe;
    ASSERT_TRUE(probe.ok());
    auto info = find_probe();
    ASSERT_TRUE(info) << "the probe window is not listed";
    const std::int32_t edge = info->x + static_cast<std::int32_t>(info->width);  // the frame's right edge
    const std::int32_t middle = info->y + static_cast<std::int32_t>(info->height / 2);
    struct Region {
        std::uint32_t inside, width, height;  // columns left of the edge, size (more pixels than a small grab)
    };
    for (const Region r : {Region{200, 700, 100}, Region{230, 1000, 110}, Region{200, 700, 100}, Region{150, 660, 100}}) {
        const std::string what = std::to_string(r.width) + "x" + std::to_string(r.height);
        auto region = capture_region_global(edge - static_cast<std::int32_t>(r.inside),
                                            middle - static_cast<std::int32_t>(r.height / 2), r.width, r.height);
        ASSERT_TRUE(region.ok()) << what << ": " << region.error();
        const image::Image8 image = decode_png_text(*region);
        ASSERT_EQ(image.width, r.width) << what;
        ASSERT_EQ(image.height, r.height) << what;
        ASSERT_EQ(image.channels, 4u) << what;
        const auto is_probe = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = image.pixel(x, y);
            return p[0] == 200 && p[1] == 50 && p[2] == 20;
        };
        std::uint32_t probe_left = 0, probe_right = 0;
        for (std::uint32_t x = 0; x < r.width; ++x)
            (x < r.inside ? probe_left : probe_right) += is_probe(x, r.height / 2) ? 1 : 0;
        EXPECT_GE(probe_left, r.inside - 20) << what;  // the frame's border may take a few columns
        EXPECT_EQ(probe_right, 0u) << what;
        for (std::uint32_t y = 0; y < r.height; ++y)
            for (std::uint32_t x = 0; x < r.width; ++x) ASSERT_EQ(image.pixel(x, y)[3], 255) << what << " " << x << "," << y;
        // The column well left of the edge is the probe's in every row: rows are not shifted
        // against each other.
        for (std::uint32_t y = 0; y < r.height; ++y) EXPECT_TRUE(is_probe(r.inside - 50, y)) << what << " row " << y;
    }
}

TEST_F(CaptureX11Test, UnknownWindowIsNotFound) {
    EXPECT_EQ(capture_window(0xfffffff0u).error(), "Window not found");
}

}  // namespace
}  // namespace korvane::capture
