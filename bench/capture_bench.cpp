// Region captures against a bare XGetImage of the same rectangle, in turns in the same run: a
// 26 × 26 grab (the magnifier's size) and the whole 1920 × 1080 screen, the capture including
// the RGBA conversion, PNG encoding and Base64. Each turn of the small grab times a group of
// 20 calls, so that a sample stands above the clock's and the scheduler's grain.
//   scripts/with-session.sh build/capture_bench
// Before Xlib, whose Status macro would rename the program's Status.
#include "capture/capture.h"

#include <cstdio>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "rows.h"

using namespace korvane;

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "no X display\n");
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
