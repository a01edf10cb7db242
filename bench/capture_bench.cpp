// Region captures against a bare XGetImage of the same rectangle in the same run: the median
// of a 26 × 26 grab (the magnifier's size) and of the whole 1920 × 1080 screen, the capture
// including the RGBA conversion, PNG encoding and Base64.
//   scripts/with-session.sh build/capture_bench
// Before Xlib, whose Status macro would rename the program's Status.
#include "capture/capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

double median_ms(int runs, const std::function<bool()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) return -1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    struct Case {
        const char* name;
        int w, h, runs;
    };
    int status = 0;
    for (const Case c : {Case{"26x26", 26, 26, 200}, Case{"1920x1080", 1920, 1080, 20}}) {
        const double bare = median_ms(c.runs, [&] {
            XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, c.w, c.h, AllPlanes, ZPixmap);
            if (image == nullptr) return false;
            XDestroyImage(image);
            return true;
        });
        const double full = median_ms(c.runs, [&] {
            return korvane::capture::capture_region_global(0, 0, static_cast<std::uint32_t>(c.w),
                                                           static_cast<std::uint32_t>(c.h))
                .ok();
        });
        if (bare < 0 || full < 0) {
            std::fprintf(stderr, "%s: capture failed\n", c.name);
            status = 1;
            continue;
        }
        std::printf("capture_region_global %s: median %.3f ms, bare XGetImage %.3f ms, ratio %.2f\n", c.name, full,
                    bare, full / bare);
    }
    XCloseDisplay(d);
    return status;
}
