// The window and webview plugins: the options and argument shapes the page sends, and real
// windows under the test display (options become window-manager hints and GTK state,
// physical placement, hide and show, close destroying window and webview, transparency with
// and without a compositing manager).
#include "framework/plugins/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/fake_responder.h"
#include "support/main_loop.h"

namespace korvane::framework::plugins {
namespace {

using testing::AnswerLog;

// Accepted addresses come back relative to the app origin, without the scheme, host or leading
// slash. Refused ones give an error that repeats the address as it was passed in.
TEST(AppPagePath, KeepsWindowsOnTheAppOrigin) {
    struct Case {
        const char* url;
        const char* path;  // null: refused
    };
    // A colon counts as a scheme only before any "?" or "#", so "index.html#a:b" and a full
    // address inside a query are still plain pages. Another port or host is another origin, and a
    // leading "//" names a host, unlike a single "/".
    const Case cases[] = {
        {"index.html?window=capture-overlay", "index.html?window=capture-overlay"},
        {"/index.html", "index.html"},
        {"app://localhost/index.html?window=x", "index.html?window=x"},
        {"index.html#a:b", "index.html#a:b"},
        {"sub/page.html?next=https://x.example/", "sub/page.html?next=https://x.example/"},
        {"https://evil.example/index.html", nullptr},
        {"app://localhost:8080/index.html", nullptr},
        {"app://other/index.html", nullptr},
        {"javascript:alert(1)", nullptr},
        {"//evil.example/x", nullptr},
        {"data:text/html,hi", nullptr},
    };
    for (const auto& c : cases) {
        auto path = app_page_path(c.url);
        if (c.path) {
            ASSERT_TRUE(path.ok()) << c.url << ": " << path.error();
            EXPECT_EQ(*path, c.path) << c.url;
        } else {
            ASSERT_FALSE(path.ok()) << c.url;
            EXPECT_EQ(path.error(), std::string("a window may only show a page of the app origin: ") + c.url);
        }
    }
}

// Built anew on each call, so a test can change its copy, as the transparency test does with the
// label. It gives no position, and visible is false because the page places the window before
// showing it.
Json overlay_options() {
    return Json{{"label", "capture-overlay"}, {"url", "index.html?window=capture-overlay"},
                {"decorations", false},       {"transparent", true},
                {"alwaysOnTop", true},        {"skipTaskbar", true},
                {"resizable", false},         {"shadow", false},
                {"focus", true},              {"visible", false}};
}

TEST(WebviewOptions, ReadsTheOverlayOptionsAndRefusesIllTypedOnes) {
    auto config = webview_window_options(overlay_options());
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->label, "capture-overlay");
    EXPECT_EQ(config->url, "index.html?window=capture-overlay");
    EXPECT_FALSE(config->decorations);
    EXPECT_TRUE(config->transparent);
    EXPECT_TRUE(config->always_on_top);
    EXPECT_TRUE(config->skip_taskbar);
    EXPECT_FALSE(config->resizable);
    EXPECT_TRUE(config->focus);
    EXPECT_FALSE(config->visible);
    EXPECT_FALSE(config->x.has_value());

    // Negative coordinates are valid, as for a monitor left of the primary one. Numbers may be
    // written as fractions: 0.0 is read as 0 and 300.4 as 300.
    auto placed = webview_window_options({{"label", "w"}, {"url", "index.html"}, {"x", -1920}, {"y", 0.0},
                                          {"width", 300.4}, {"height", 200}});
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(placed->x, -1920);
    EXPECT_EQ(placed->y, 0);
    // Centring is on by default, as the plain window below shows, and an explicit position turns
    // it off.
    EXPECT_FALSE(placed->center);
    EXPECT_EQ(placed->width, 300u);
    EXPECT_EQ(placed->height, 200u);
    // Defaults of a window the page makes without options.
    auto plain = webview_window_options({{"label", "w"}, {"url", "index.html"}});
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(plain->decorations && plain->visible && plain->resizable && plain->focus && plain->center);
    EXPECT_FALSE(plain->transparent || plain->always_on_top || plain->skip_taskbar);

    // Apart from the array, each row has a single fault, so the message it expects does not depend
    // on the order in which options are checked.
    const std::pair<Json, const char*> refused[] = {
        {Json::array(), "expected an object of window options"},
        {{{"url", "index.html"}}, "missing option label"},
        {{{"label", ""}, {"url", "index.html"}}, "a window label must not be empty"},
        {{{"label", "w"}}, "missing option url"},
        {{{"label", "w"}, {"url", "https://x.example/"}}, "a window may only show a page of the app origin: https://x.example/"},
        {{{"label", "w"}, {"url", "index.html"}, {"transparent", "yes"}}, "option transparent must be a boolean"},
        {{{"label", 7}, {"url", "index.html"}}, "option label must be a string"},
        {{{"label", "w"}, {"url", "index.html"}, {"width", 0}}, "option width is out of range"},
        {{{"label", "w"}, {"url", "index.html"}, {"x", 5}}, "options x and y go together"},
        {{{"label", "w"}, {"url", "index.html"}, {"y", "5"}}, "option y must be a number"},
    };
    for (const auto& [options, error] : refused) {
        auto r = webview_window_options(options);
        ASSERT_FALSE(r.ok()) << options.dump();
        EXPECT_EQ(r.error(), error) << options.dump();
    }
}

// ---- Real windows under the test display ----------------------------------------------

std::unique_ptr<Application>& application() {
    // One Application serves the whole process. It is returned by reference so that SetUpTestSuite
    // can fill it in, and it is null until then.
    static std::unique_ptr<Application> app;
    return app;
}

using testing::pump;
using testing::pump_until;

// Looks a window up by widget name, which works because the host names each GTK window after its
// label. The list must be freed but holds no references of its own, so the result is borrowed and
// must not be used once the window is closed. Returns null when no name matches.
GtkWindow* toplevel(std::string_view label) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = all; it; it = it->next)
        if (label == gtk_widget_get_name(GTK_WIDGET(it->data))) found = GTK_WINDOW(it->data);
    g_list_free(all);
    return found;
}

// Reads the state from the X server instead of from GTK, to see what a window manager sees. The
// window must already be realized, so callers wait until it is mapped. A missing property gives an
// empty list.
std::vector<std::string> net_wm_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(d, GDK_WINDOW_XID(gdk), XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
        // Xlib delivers 32-bit property items as an array of long, 8 bytes each on 64-bit Linux,
        // so they are read through Atom and not through a 32-bit type. Each name is copied into
        // the vector before XFree releases it.
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]);
            names.emplace_back(name);
            XFree(name);
        }
        XFree(data);
    }
    return names;
}

// The Application and its windows outlive a single test, while the two plugin objects are made
// anew for each one. TearDown therefore has to leave the host without windows.
class RealWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite setup runs again when tests are repeated within one process; the Application
        // already built is then kept.
        if (application()) return;
        Context context;
        context.config.product_name = "Korvane";
        context.package.name = "korvane";
        auto built = Builder().build(std::move(context), {});
        ASSERT_TRUE(built.ok()) << built.error();
        application() = std::move(*built);
    }
    // A window left open would make the next test's create fail with "already exists", since the
    // tests share the capture-overlay label. Closing finishes in the main loop, so the wait keeps
    // that loop running until the host reports no labels.
    void TearDown() override {
        for (const auto& label : host().window_labels()) (void)host().close_window(label);
        EXPECT_TRUE(pump_until([&] { return host().window_labels().empty(); }));
        pump();
    }
    WindowHost& host() { return application()->windows(); }

    // The command prefix comes from the plugin's own name, so one helper serves both plugins. As
    // the answer is read right after handle() returns, it has to be given without waiting for the
    // main loop.
    testing::Answer call(Plugin& plugin, std::string_view command, Json payload) {
        auto log = std::make_shared<AnswerLog>();
        auto invoke = testing::make_invoke("plugin:" + std::string(plugin.name()) + "|" + std::string(command),
                                           std::move(payload), log);
        EXPECT_TRUE(plugin.handle(command, std::move(invoke))) << command;
        auto answers = log->answers();
        EXPECT_EQ(answers.size(), 1u) << command;
        return answers.empty() ? testing::Answer{} : answers.front();
    }
    Json ok(Plugin& plugin, std::string_view command, Json payload) {
        auto a = call(plugin, command, std::move(payload));
        EXPECT_TRUE(a.ok) << command << ": " << a.error.dump();
        return a.ok ? Json::parse(a.json_text) : Json();
    }
    // Returns the error text for comparison, or an empty string if the command unexpectedly
    // succeeded, which then fails the caller's comparison as well.
    std::string refused(Plugin& plugin, std::string_view command, Json payload) {
        auto a = call(plugin, command, std::move(payload));
        EXPECT_FALSE(a.ok) << command;
        return a.ok ? std::string() : a.error.get<std::string>();
    }
    // The page tags sizes and positions with their unit; the tests further down show that the
    // Logical form is refused.
    static Json at(int x, int y) { return {{"Physical", {{"x", x}, {"y", y}}}}; }
    static Json sized(int w, int h) { return {{"Physical", {{"width", w}, {"height", h}}}}; }

    // Both plugins work on the same host, so a window created through the webview plugin can be
    // placed and closed through the window plugin.
    WindowPlugin windows{application()->windows()};
    WebviewPlugin webviews{application()->windows()};
};

TEST_F(RealWindows, TheOverlayIsMadeHiddenWithItsHintsThenPlacedShownHiddenAndClosed) {
    EXPECT_TRUE(ok(webviews, "create_webview_window", {{"options", overlay_options()}}).is_null());
    EXPECT_EQ(ok(windows, "get_all_windows", Json::object()), Json::array({"capture-overlay"}));
    GtkWindow* window = toplevel("capture-overlay");
    ASSERT_NE(window, nullptr);
    // These checks read GTK's own state before the window has ever been mapped: the hints have to
    // be in place by the first map, when the window manager first reads them.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_FALSE(gtk_window_get_resizable(window));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
    // The options have no entry for the pager; skipTaskbar is expected to set both hints.
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(window));
    EXPECT_TRUE(gtk_window_get_focus_on_map(window));
    EXPECT_EQ(refused(webviews, "create_webview_window", {{"options", overlay_options()}}),
              "a window labelled capture-overlay already exists");

    // The page's order: place in physical pixels, then show.
    const Json label = {{"label", "capture-overlay"}};
    EXPECT_TRUE(ok(windows, "set_position", {{"label", "capture-overlay"}, {"value", at(100, 50)}}).is_null());
    EXPECT_TRUE(ok(windows, "set_size", {{"label", "capture-overlay"}, {"value", sized(640, 360)}}).is_null());
    EXPECT_TRUE(ok(windows, "show", label).is_null());
    // Mapping takes a round trip through the X server. This is an ASSERT because net_wm_state
    // needs the window's X resources.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    auto state = net_wm_state(window);
    for (const char* expected : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(state.begin(), state.end(), expected), state.end()) << expected;
    // The position is polled because it settles only after the server has handled the move. The
    // query in the failure message runs again only if the wait fails, and then shows the last
    // position seen.
    EXPECT_TRUE(pump_until([&] { return ok(windows, "outer_position", label) == Json{{"x", 100}, {"y", 50}}; }))
        << ok(windows, "outer_position", label).dump();
    // Window is the framework's class here; the X11 type of the same name has to be written
    // ::Window, as in the transparency test.
    Window* w = host().find_window("capture-overlay");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(pump_until([&] {
        auto size = w->outer_size();
        return size.ok() && size->width == 640 && size->height == 360;
    })) << w->outer_size()->width << "x" << w->outer_size()->height;

    // Covering the whole test desktop, as for a region capture.
    ok(windows, "set_position", {{"label", "capture-overlay"}, {"value", at(0, 0)}});
    ok(windows, "set_size", {{"label", "capture-overlay"}, {"value", sized(1920, 1080)}});
    // Size and position can settle at different moments, so both must hold in the same pass.
    EXPECT_TRUE(pump_until([&] {
        auto size = w->outer_size();
        auto pos = w->outer_position();
        return size.ok() && pos.ok() && size->width == 1920 && size->height == 1080 && pos->x == 0 && pos->y == 0;
    }));
    EXPECT_TRUE(ok(windows, "set_focus", label).is_null());

    EXPECT_TRUE(ok(windows, "hide", label).is_null());
    EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    // Hiding only unmaps the window: it keeps its label and can be shown again, unlike after
    // close.
    EXPECT_EQ(ok(windows, "get_all_windows", Json::object()), Json::array({"capture-overlay"}));

    // A weak reference lets the test see the webview go without keeping it alive.
    GWeakRef webview;
    g_weak_ref_init(&webview, gtk_bin_get_child(GTK_BIN(window)));
    EXPECT_TRUE(ok(windows, "close", label).is_null());
    // Two things have to happen: the host forgets the label and GTK drops the toplevel. From here
    // on the window pointer is dangling.
    EXPECT_TRUE(pump_until([&] { return host().window_labels().empty() && toplevel("capture-overlay") == nullptr; }));
    EXPECT_TRUE(pump_until([&] {
        // g_weak_ref_get returns a strong reference while the object lives. It is dropped at once,
        // or the test itself would keep the webview alive and the wait could not succeed.
        GObject* alive = static_cast<GObject*>(g_weak_ref_get(&webview));
        if (alive) g_object_unref(alive);
        return alive == nullptr;
    })) << "the webview outlived its closed window";
    g_weak_ref_clear(&webview);
    EXPECT_EQ(refused(windows, "outer_position", label), "window not found");
    EXPECT_EQ(refused(windows, "close", label), "window not found");

    // The label is free again: the next region capture makes a new overlay.
    EXPECT_TRUE(ok(webviews, "create_webview_window", {{"options", overlay_options()}}).is_null());
}

TEST_F(RealWindows, ANeverShownWindowClosesAndArgumentsOfTheWrongShapeAreRefused) {
    ok(webviews, "create_webview_window", {{"options", overlay_options()}});
    const Json label = {{"label", "capture-overlay"}};
    // One fault each: the wrong unit, a fractional coordinate, a zero width and a missing height.
    const std::pair<Json, std::string> bad_positions[] = {
        {{{"label", "capture-overlay"}, {"value", {{"Logical", {{"x", 1}, {"y", 2}}}}}}, "set_position"},
        {{{"label", "capture-overlay"}, {"value", {{"Physical", {{"x", 1.5}, {"y", 2}}}}}}, "set_position"},
        {{{"label", "capture-overlay"}, {"value", {{"Physical", {{"width", 0}, {"height", 2}}}}}}, "set_size"},
        {{{"label", "capture-overlay"}, {"value", {{"Physical", {{"width", 10}}}}}}, "set_size"},
    };
    for (const auto& [payload, command] : bad_positions)
        EXPECT_TRUE(refused(windows, command, payload).starts_with("invalid args `value` for command `" + command + "`"))
            << payload.dump();
    // With value absent altogether, the message spells out the expected shape. Its start is the
    // same as for the malformed values above.
    EXPECT_EQ(refused(windows, "set_position", label),
              "invalid args `value` for command `set_position`: expected {\"Physical\": {\"x\": integer, \"y\": "
              "integer}}");
    // A wrong type and a missing key share the same opening words but end differently, so the page
    // can tell which of the two happened.
    EXPECT_EQ(refused(windows, "show", {{"label", 3}}), "invalid args `label` for command `show`: expected a string");
    EXPECT_EQ(refused(windows, "show", Json::object()),
              "invalid args `label` for command `show`: command show missing required key label");
    EXPECT_EQ(refused(webviews, "create_webview_window", Json::object()),
              "invalid args `options` for command `create_webview_window`: command create_webview_window missing "
              "required key options");
    auto log = std::make_shared<AnswerLog>();
    // Unknown commands make handle() return false, which the call() helper would count as a
    // failure, so they are sent directly.
    EXPECT_FALSE(windows.handle("maximize", testing::make_invoke("plugin:window|maximize", label, log)));
    EXPECT_FALSE(webviews.handle("set_webview_zoom", testing::make_invoke("plugin:webview|set_webview_zoom", label, log)));

    // The show calls above were refused, so this window has never been mapped; closing must not
    // depend on an earlier show.
    EXPECT_TRUE(ok(windows, "close", label).is_null());
    EXPECT_TRUE(pump_until([&] { return host().window_labels().empty(); }));
}

TEST_F(RealWindows, TransparencyNeedsACompositingManager) {
    GdkScreen* screen = gdk_screen_get_default();
    // The first half of the test only means something without compositing, so a display that
    // already has it stops the test here.
    ASSERT_FALSE(gdk_screen_is_composited(screen)) << "the test display runs a compositing manager";
    ok(webviews, "create_webview_window", {{"options", overlay_options()}});
    GtkWindow* opaque = toplevel("capture-overlay");
    ASSERT_NE(opaque, nullptr);
    // The options ask for transparency, yet the window must fall back to an ordinary visual and an
    // opaque page background, because nothing would blend its alpha.
    EXPECT_NE(gtk_widget_get_visual(GTK_WIDGET(opaque)), gdk_screen_get_rgba_visual(screen));
    GdkRGBA background;
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(opaque))), &background);
    EXPECT_EQ(background.alpha, 1.0);

    // A compositing manager is whoever owns the selection _NET_WM_CM_S<screen>; a second
    // client stands in for one.
    Display* manager = XOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
    ::Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S0", False), owner, CurrentTime);
    // Xlib buffers requests, so without this the ownership change could stay in the client while
    // the wait below runs.
    XSync(manager, False);
    ASSERT_TRUE(pump_until([&] { return gdk_screen_is_composited(screen); }));

    // A second window under a new label, because the first is still open and a GTK window's visual
    // has to be chosen before it is realized.
    Json options = overlay_options();
    options["label"] = "see-through";
    ok(webviews, "create_webview_window", {{"options", options}});
    GtkWindow* clear = toplevel("see-through");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(clear)), gdk_screen_get_rgba_visual(screen));
    EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(clear))), 32);
    // Stops GTK from painting the theme background, which would cover the transparent page area.
    EXPECT_TRUE(gtk_widget_get_app_paintable(GTK_WIDGET(clear)));
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(clear))), &background);
    EXPECT_EQ(background.alpha, 0.0);

    // Closing the connection destroys the owner window, which frees the selection and so ends
    // compositing. The wait that follows lets GDK notice, so that later tests start on a display
    // without compositing again.
    XCloseDisplay(manager);
    EXPECT_TRUE(pump_until([&] { return !gdk_screen_is_composited(screen); }));
}

}  // namespace
}  // namespace korvane::framework::plugins
