/*
 * Drives the capture commands against an in-memory backend, so the choice of monitor, the
 * clipping, the window filter and the error texts are checked without a display. Each test fills
 * the backend's tables, calls a command with it and compares the JSON, the PNG size or the error
 * text. The backend also counts calls and records the monitor rectangles it was asked for, which
 * shows what a command did on the way to its answer. Monitors and windows are keyed by 64-bit
 * handles, while the ids in the answers are 32 bits wide.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <tuple>

#include "base/base64.h"
#include "image/image_core.h"

namespace korvane::capture {
namespace {

// The tests fill this by position, so the order of the fields matters: in the rows below the
// values after the frame are minimised, app, then the three failure flags. A flag makes only its
// own query fail; the window is still listed.
struct FakeWindow {
    std::uint64_t handle = 0;
    std::string title;
    Rect frame;
    bool minimised = false;
    std::string app = "app";
    bool title_fails = false;
    bool minimised_fails = false;
    bool app_fails = false;
};

// With fails set, the monitor is still listed and found by position, but reading its details gives
// an error.
struct FakeMonitor {
    std::uint64_t handle = 0;
    Monitor info;
    bool fails = false;
};

// Windows and monitors as tables; captures are solid images of the asked size.
class FakeBackend final : public CaptureBackend {
public:
    std::vector<FakeMonitor> monitor_rows;
    std::vector<FakeWindow> window_rows;
    // When set, both monitors() and windows() fail with this text, whatever the tables hold.
    std::optional<std::string> list_error;
    // Counts the monitor calls and windows(); the queries on a single window leave it alone.
    int calls = 0;
    // Handle and rectangle of each capture_monitor call, stored before the rectangle is checked,
    // so a refused request shows up as well. Window captures are not recorded.
    std::vector<std::pair<std::uint64_t, Rect>> captures;

    Result<std::vector<std::uint64_t>> monitors() override {
        ++calls;
        if (list_error) return err(*list_error);
        std::vector<std::uint64_t> out;
        for (const auto& m : monitor_rows) out.push_back(m.handle);
        return out;
    }
    Result<Monitor> monitor(std::uint64_t handle) override {
        ++calls;
        for (const auto& m : monitor_rows)
            if (m.handle == handle) return m.fails ? Result<Monitor>(err("mode unreadable")) : Result<Monitor>(m.info);
        return err("no such monitor");
    }
    Result<std::uint64_t> monitor_at(std::int64_t x, std::int64_t y) override {
        ++calls;
        for (const auto& m : monitor_rows) {
            const Rect& r = m.info.rect;
            // The right and bottom edges are exclusive: with the two monitors used below, x = -1
            // is on the left one and x = 0 on the main one. The sums are in 64 bits because x +
            // width can pass INT32_MAX.
            if (x >= r.x && x < std::int64_t{r.x} + r.width && y >= r.y && y < std::int64_t{r.y} + r.height)
                return m.handle;
        }
        return err("no monitor at the point");
    }
    Result<image::Image8> capture_monitor(std::uint64_t handle, const Rect& rel) override {
        ++calls;
        captures.emplace_back(handle, rel);
        for (const auto& m : monitor_rows) {
            if (m.handle != handle) continue;
            // The rectangle counts from the monitor's own corner, not the desktop's. One that is
            // empty or sticks out is refused instead of clipped, so a command that forgets to clip
            // fails its test.
            if (rel.x < 0 || rel.y < 0 || rel.width == 0 || rel.height == 0 ||
                std::int64_t{rel.x} + rel.width > m.info.rect.width ||
                std::int64_t{rel.y} + rel.height > m.info.rect.height)
                return err("rectangle refused");
            return solid(rel.width, rel.height);
        }
        return err("no such monitor");
    }
    Result<std::vector<std::uint64_t>> windows() override {
        ++calls;
        if (list_error) return err(*list_error);
        std::vector<std::uint64_t> out;
        for (const auto& w : window_rows) out.push_back(w.handle);
        return out;
    }
    Result<bool> minimised(std::uint64_t h) override {
        const FakeWindow& w = find(h);
        if (w.minimised_fails) return err("state unreadable");
        return w.minimised;
    }
    Result<std::string> title(std::uint64_t h) override {
        const FakeWindow& w = find(h);
        if (w.title_fails) return err("title unreadable");
        return w.title;
    }
    Result<std::string> app_name(std::uint64_t h) override {
        const FakeWindow& w = find(h);
        if (w.app_fails) return err("app unreadable");
        return w.app;
    }
    Result<Rect> frame(std::uint64_t h) override { return find(h).frame; }
    Result<image::Image8> capture_window(std::uint64_t h) override {
        const FakeWindow& w = find(h);
        return solid(w.frame.width, w.frame.height);
    }

private:
    // Compares the full 64-bit handle and throws if there is none. A command that passes the
    // shortened 32-bit id in place of a listed handle such as 0x7'0000'0006 therefore ends its
    // test with an exception.
    const FakeWindow& find(std::uint64_t h) const {
        for (const auto& w : window_rows)
            if (w.handle == h) return w;
        throw std::logic_error("unknown window");
    }
    static image::Image8 solid(std::uint32_t w, std::uint32_t h) {
        image::Image8 image(w, h, 4);
        std::fill(image.samples.begin(), image.samples.end(), std::uint8_t{200});
        return image;
    }
};

// Width and height of the PNG inside an image text.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& text) {
    // ASSERT macros cannot be used in a function that returns a value, so a failure is noted with
    // EXPECT and answered as 0 by 0, which the callers' size checks then reject too.
    auto bytes = base::base64_decode(text);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    if (!bytes) return {0, 0};
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "\x89PNG");
    auto image = image::decode_image(*bytes);
    EXPECT_TRUE(image.ok()) << image.error();
    if (!image) return {0, 0};
    return {image::image_width(*image), image::image_height(*image)};
}

// The two monitors touch at x = 0: handle 11 covers x from -1920 to -1, handle 22 covers 0 to
// 2559. The primary one is second, and their heights differ.
FakeBackend two_monitors() {
    FakeBackend b;
    b.monitor_rows = {{11, {"left", {-1920, 0, 1920, 1080}, false}, false},
                      {22, {"main", {0, 0, 2560, 1440}, true}, false}};
    return b;
}

TEST(CaptureDesktopBounds, EnclosesEveryMonitorIn64Bits) {
    struct Case {
        const char* what;
        std::vector<FakeMonitor> monitors;
        DesktopBounds expected;
    };
    // The box runs from the smallest left and top to the largest right and bottom. In the first
    // row that is -1920 to 2560, so 4480 wide, and the taller monitor gives 1440. In the last row
    // the top is -5 and the bottom 100, so 105 high.
    const std::vector<Case> cases = {
        {"left monitor at -1920", two_monitors().monitor_rows, {-1920, 0, 4480, 1440}},
        {"one monitor", {{5, {"only", {-10, 20, 800, 600}, true}, false}}, {-10, 20, 800, 600}},
        // The right edge passes INT32_MAX: 32-bit arithmetic would wrap.
        {"edge past 32 bits",
         {{1, {"a", {0, 0, 100, 100}, true}, false}, {2, {"b", {2147483600, -5, 1000, 10}, false}, false}},
         {0, -5, 2147484600u, 105}},
    };
    for (const auto& c : cases) {
        FakeBackend b;
        b.monitor_rows = c.monitors;
        auto bounds = get_virtual_desktop_bounds(b);
        ASSERT_TRUE(bounds.ok()) << c.what << ": " << bounds.error();
        EXPECT_EQ(to_json(*bounds), to_json(c.expected)) << c.what;
    }
    // The comparisons above put both sides through to_json and would miss a wrong key, so the
    // literal text is checked once here.
    EXPECT_EQ(to_json(DesktopBounds{-1920, 0, 4480, 1440}).dump(), R"({"x":-1920,"y":0,"width":4480,"height":1440})");
}

TEST(CaptureDesktopBounds, FailuresAnswerTheirText) {
    FakeBackend none;
    EXPECT_EQ(get_virtual_desktop_bounds(none).error(), "No monitors found");
    FakeBackend broken = two_monitors();
    broken.list_error = "randr gone";
    EXPECT_EQ(get_virtual_desktop_bounds(broken).error(), "randr gone");
    FakeBackend one_bad = two_monitors();
    // The first monitor is still readable, but bounds made from it alone would be wrong, so the
    // whole call must fail.
    one_bad.monitor_rows[1].fails = true;
    EXPECT_EQ(get_virtual_desktop_bounds(one_bad).error(), "mode unreadable");
}

TEST(CaptureMonitors, RecordsInOrderOrOnlyTheError) {
    FakeBackend b = two_monitors();
    b.monitor_rows[0].handle = 0x1'0000'000bULL;  // the id keeps the low 32 bits
    auto list = list_monitors(b);
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(to_json((*list)[0]).dump(),
              R"({"id":11,"name":"left","x":-1920,"y":0,"width":1920,"height":1080,"is_primary":false})");
    EXPECT_TRUE((*list)[1].is_primary);

    b.monitor_rows[1].fails = true;
    EXPECT_EQ(list_monitors(b).error(), "mode unreadable");
}

// The region's centre, x + w/2 and y + h/2, picks one monitor; the region is then clipped to it
// and moved to its coordinates. What lies on another monitor is dropped.
TEST(CaptureRegion, TakesTheOverlapWithTheMonitorUnderTheCentre) {
    struct Case {
        const char* what;
        std::int32_t x, y;
        std::uint32_t w, h;
        std::uint64_t monitor;
        Rect relative;
    };
    // "starts left of its monitor" has its centre at x = 100, so the main monitor is used and
    // columns -100 to -1 fall away, leaving 300. "starts above and left" has its centre at (-1900,
    // 50) on the left monitor; x from -1920 to -1800 leaves 120 columns and y from 0 to 150 leaves
    // 150 rows.
    const std::vector<Case> cases = {
        {"inside", 100, 100, 200, 100, 22, {100, 100, 200, 100}},
        {"one pixel", 5, 5, 1, 1, 22, {5, 5, 1, 1}},
        {"starts left of its monitor", -100, 10, 400, 50, 22, {0, 10, 300, 50}},
        {"starts above and left", -2000, -50, 200, 200, 11, {0, 0, 120, 150}},
        {"runs past the right edge", 2500, 0, 100, 10, 22, {2500, 0, 60, 10}},
        {"larger than the monitor", -1920, 0, 8000, 2000, 22, {0, 0, 2560, 1440}},
        // x + w/2 = -1 only in 64 bits; the region spans the whole left monitor.
        {"widest region", INT32_MIN, 0, UINT32_MAX, 100, 11, {0, 0, 1920, 100}},
    };
    for (const auto& c : cases) {
        FakeBackend b = two_monitors();
        auto text = capture_region_global(b, c.x, c.y, c.w, c.h);
        ASSERT_TRUE(text.ok()) << c.what << ": " << text.error();
        ASSERT_EQ(b.captures.size(), 1u) << c.what;
        EXPECT_EQ(b.captures[0].first, c.monitor) << c.what;
        const Rect& r = b.captures[0].second;
        EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height),
                  std::tie(c.relative.x, c.relative.y, c.relative.width, c.relative.height))
            << c.what;
        // The picture has the clipped size, which can be smaller than the size asked for.
        EXPECT_EQ(png_size(*text), std::make_pair(c.relative.width, c.relative.height)) << c.what;
    }
}

TEST(CaptureRegion, EmptyOrOffDesktopRegionsCaptureNothing) {
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 300}, {300, 0}, {0, 0}}) {
        FakeBackend b = two_monitors();
        // No monitor holds x = -5000, so this text also shows that the size is checked before the
        // position.
        EXPECT_EQ(capture_region_global(b, -5000, 7, w, h).error(), "Empty capture region");
        EXPECT_EQ(b.calls, 0) << "the backend was asked";
    }
    // The real command answers before it opens the display.
    EXPECT_EQ(capture_region_global(10, 10, 0, 300).error(), "Empty capture region");

    // Centre at 2147483000 + 2000000000: in no monitor (wrapped to 32 bits it would be negative).
    FakeBackend far = two_monitors();
    EXPECT_EQ(capture_region_global(far, 2147483000, 0, 4000000000u, 10).error(), "no monitor at the point");
    EXPECT_TRUE(far.captures.empty());
}

TEST(CaptureWindows, ListLeavesOutMinimisedSmallAndUntitledWindows) {
    FakeBackend b;
    // Only ids 1 and 6 stay. A side of 50 is enough and 49 is not, in either direction. Row 5 has
    // an unreadable title and is left out without failing the list; row 6 has a name in the table,
    // but reading it fails.
    b.window_rows = {
        {1, "Exactly fifty", {10, 20, 50, 50}},
        {2, "Too narrow", {0, 0, 49, 200}},
        {3, " \t\xe3\x80\x80 ", {0, 0, 300, 300}},  // blanks, an ideographic space among them
        {4, "Minimised", {0, 0, 300, 300}, true},
        {5, "", {0, 0, 300, 300}, false, "app", true},
        {0x7'0000'0006ULL, "State unknown", {-300, -40, 640, 480}, false, "app", false, true, true},
        {7, "Too short", {0, 0, 200, 49}},
    };
    auto list = list_capture_windows(b);
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(to_json((*list)[0]).dump(),
              R"({"id":1,"title":"Exactly fifty","app_name":"app","x":10,"y":20,"width":50,"height":50})");
    // A failed state query reads as not minimised, a failed name as empty.
    EXPECT_EQ(to_json((*list)[1]).dump(),
              R"({"id":6,"title":"State unknown","app_name":"","x":-300,"y":-40,"width":640,"height":480})");

    // Unlike a failed query on one window, a failed listing fails the whole call.
    b.list_error = "no client list";
    EXPECT_EQ(list_capture_windows(b).error(), "no client list");
}

// Capturing lists the windows afresh and looks for the id among them, without the filter of the
// list command: a minimised window and one of 10 by 20 are both captured. Id 9 is the low half of
// handle 0x5'0000'0009.
TEST(CaptureWindows, CaptureFindsAnyListedWindowById) {
    FakeBackend b;
    b.window_rows = {{0x5'0000'0009ULL, "Minimised", {0, 0, 120, 80}, true}, {3, "Small", {0, 0, 10, 20}}};
    auto minimised = capture_window(b, 9);
    ASSERT_TRUE(minimised.ok()) << minimised.error();
    EXPECT_EQ(png_size(*minimised), std::make_pair(120u, 80u));
    auto small = capture_window(b, 3);
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(png_size(*small), std::make_pair(10u, 20u));

    EXPECT_EQ(capture_window(b, 4).error(), "Window not found");
    b.window_rows.clear();  // closed since it was listed
    EXPECT_EQ(capture_window(b, 9).error(), "Window not found");
    // The table is empty by now as well, so the listing's own error has to win over "Window not
    // found".
    b.list_error = "server gone";
    EXPECT_EQ(capture_window(b, 9).error(), "server gone");
}

}  // namespace
}  // namespace korvane::capture
