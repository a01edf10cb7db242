// Region captures against a bare XGetImage of the same rectangle, in turns in the same run: a
// 26 × 26 grab (the magnifier's size) and the whole 1920 × 1080 screen, the capture including
// the RGBA conversion, PNG encoding and Base64. Each turn of the small grab times a group of
// 20 calls, so that a sample stands above the clock's and the scheduler's grain.
//
// The session's screen is one flat colour, which deflate shrinks to almost nothing; the bench
// first lays a desktop-like picture on the root window (panels, lines of text, photos), so the
// encoding works on what a user captures.
//   scripts/with-session.sh build/capture_bench
// Before Xlib, whose Status macro would rename the program's Status.
#include "capture/capture.h"
#include "bench_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "rows.h"

using namespace korvane;

namespace {

// A fixed desktop: a shaded wallpaper, a top panel, a document window with lines of text and a
// photo in it, and an image viewer showing a photo. 8-bit RGB, the same every run.
image::Image8 desktop_picture(std::uint32_t w, std::uint32_t h) {
    image::Image8 screen(w, h, 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = screen.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(40 + 50 * y / h);
            p[1] = static_cast<std::uint8_t>(70 - 10 * y / h + 20 * x / w);
            p[2] = static_cast<std::uint8_t>(110 + 10 * y / h);
        }
    const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t r,
                          std::uint8_t g, std::uint8_t b) {
        for (std::uint32_t y = y0; y < std::min(y1, h); ++y)
            for (std::uint32_t x = x0; x < std::min(x1, w); ++x) {
                std::uint8_t* p = screen.pixel(x, y);
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    const auto photo = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t pw, std::uint32_t ph) {
        const image::Image8 picture = bench::test_image(pw, ph);
        for (std::uint32_t y = 0; y < ph && y0 + y < h; ++y)
            for (std::uint32_t x = 0; x < pw && x0 + x < w; ++x) {
                const std::uint8_t* q = picture.pixel(x, y);
                std::uint8_t* p = screen.pixel(x0 + x, y0 + y);
                p[0] = q[2], p[1] = q[0], p[2] = q[1];
            }
    };
    // 96 glyphs of 7 × 12 pixels, set in words on lines of text.
    std::uint32_t seed = 777;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<std::uint16_t> glyphs(96 * 12);
    for (std::uint16_t& row : glyphs) row = static_cast<std::uint16_t>((next() >> 9) & 0x7f & (next() >> 13));
    const auto text = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t ink) {
        for (std::uint32_t y = y0; y + 12 <= y1; y += 18)
            for (std::uint32_t x = x0; x + 7 <= x1;) {
                const std::uint32_t word = 2 + next() % 8;
                for (std::uint32_t k = 0; k < word && x + 7 <= x1; ++k, x += 8) {
                    const std::uint16_t* glyph = &glyphs[(next() % 96) * 12];
                    for (std::uint32_t gy = 0; gy < 12; ++gy)
                        for (std::uint32_t gx = 0; gx < 7; ++gx)
                            if (glyph[gy] >> gx & 1) {
                                std::uint8_t* p = screen.pixel(x + gx, y + gy);
                                p[0] = p[1] = p[2] = ink;
                            }
                }
                x += 8;
            }
    };
    fill(0, 0, w, 28, 40, 42, 48);  // the panel
    text(12, 8, 600, 28, 220);
    fill(60, 60, 1160, 1040, 250, 250, 250);  // the document window
    fill(60, 60, 1160, 92, 210, 212, 218);
    fill(60, 92, 300, 1040, 236, 238, 242);  // its sidebar
    text(72, 104, 290, 1030, 60);
    text(320, 110, 1140, 560, 30);
    photo(320, 580, 560, 360);
    text(900, 580, 1140, 1030, 30);
    fill(1200, 100, 1880, 900, 30, 30, 30);  // the image viewer
    photo(1220, 140, 640, 740);
    return screen;
}

// Lays the picture on the root window as its background, where every grab of the screen sees it.
bool paint_root(Display* d) {
    const int screen = DefaultScreen(d);
    const auto w = static_cast<std::uint32_t>(DisplayWidth(d, screen));
    const auto h = static_cast<std::uint32_t>(DisplayHeight(d, screen));
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    XImage* image = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, w, h, 32, 0);
    if (image == nullptr) return false;
    std::vector<char> data(static_cast<std::size_t>(image->bytes_per_line) * h);
    image->data = data.data();
    const image::Image8 picture = desktop_picture(w, h);
    const auto scaled = [](std::uint8_t v, unsigned long mask) {
        const int shift = __builtin_ctzl(mask), bits = __builtin_popcountl(mask);
        return (static_cast<unsigned long>(v) >> (8 - std::min(bits, 8))) << shift;
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = picture.pixel(x, y);
            XPutPixel(image, static_cast<int>(x), static_cast<int>(y),
                      scaled(p[0], visual->red_mask) | scaled(p[1], visual->green_mask) |
                          scaled(p[2], visual->blue_mask));
        }
    const Window root = DefaultRootWindow(d);
    const Pixmap pixmap = XCreatePixmap(d, root, w, h, static_cast<unsigned>(depth));
    XPutImage(d, pixmap, DefaultGC(d, screen), image, 0, 0, 0, 0, w, h);
    image->data = nullptr;
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XFreePixmap(d, pixmap);
    XSync(d, False);
    return true;
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    if (!paint_root(d)) {
        std::fprintf(stderr, "could not paint the screen\n");
        return 1;
    }
    struct Case {
        const char* row;
        int w, h, turns, group;
    };
    int status = 0;
    for (const Case c : {Case{"region capture 26x26 incl. PNG vs bare XGetImage", 26, 26, 15, 20},
                         Case{"region capture 1920x1080 incl. PNG vs bare XGetImage", 1920, 1080, 11, 1}}) {
        auto bare = [&] {
            return bench::timed([&] {
                for (int i = 0; i < c.group; ++i) {
                    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, c.w, c.h, AllPlanes, ZPixmap);
                    if (image == nullptr) return false;
                    XDestroyImage(image);
                }
                return true;
            });
        };
        auto ours = [&] {
            return bench::timed([&] {
                for (int i = 0; i < c.group; ++i)
                    if (!capture::capture_region_global(0, 0, static_cast<std::uint32_t>(c.w),
                                                        static_cast<std::uint32_t>(c.h))
                             .ok())
                        return false;
                return true;
            });
        };
        ours();  // the first grab opens the display's extensions and the encoder's tables
        const bench::Turns turns = bench::alternate(c.turns, ours, bare);
        if (turns.ours.empty()) {
            bench::print_failed_row(c.row, "capture failed");
            status = 1;
            continue;
        }
        bench::print_row(c.row, turns, "ms", c.w < 100 ? 0.0 : 1.3, "bare XGetImage", 1000.0 / c.group);
    }
    XCloseDisplay(d);
    return status;
}
