// A real webview's getUserMedia reaches the capture handler: an app page of a recording window
// gets a microphone and nothing else; another window or another origin gets nothing. WebKit's
// mock devices stand in for a microphone and a camera, so that a refusal is ours and not a
// missing device.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "framework/media_permission.h"
#include "support/main_loop.h"

namespace korvane::framework {
namespace {

// Both the app scheme handler and the HTML load use this one body, so only the address differs
// between the pages under test. The scheme handler streams it without copying, which is fine
// because a literal lives for the whole run.
constexpr const char* kPage = "<!doctype html><html><body>capture</body></html>";

// The signal handlers get a pointer to this record as their user data, so it must stay at one
// address while a view is connected. The fixture keeps it as a member for that reason.
struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool may_record = false;
    bool loaded = false;
};

// TRUE tells WebKit that the request has been answered; FALSE passes it on to WebKit's default
// handling. The address and the recording flag are read when the request arrives, so the answer
// follows the page then loaded.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    return answer_media_permission(request, static_cast<Window*>(data)->may_record, webkit_web_view_get_uri(view)) ? TRUE
                                                                                                                  : FALSE;
}

// WebKit also reports started and committed, which are ignored here. Finished comes after a failed
// load too, so the flag means that loading has ended, not that it succeeded.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Window*>(data)->loaded = true;
}

class CapturePage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // WebKit's sandbox cannot start as root, as the suites run in CI.
        g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
        g_setenv("LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
        // Both variables are set before this call and before the web context exists, because they
        // are read while graphics and WebKit's child processes start.
        gtk_init(nullptr, nullptr);
        context_ = webkit_web_context_new_ephemeral();
        // The handler never looks at the path, so each app address gets the same page and no file
        // is needed on disk.
        webkit_web_context_register_uri_scheme(
            context_, "app",
            [](WebKitURISchemeRequest* request, gpointer) {
                // With a length of -1 the stream takes the text up to its terminating null. The
                // request keeps its own reference to the stream, so the unref below drops only
                // this one.
                GInputStream* body = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
                webkit_uri_scheme_request_finish(request, body, -1, "text/html");
                g_object_unref(body);
            },
            nullptr, nullptr);
        // Browsers expose navigator.mediaDevices only to secure contexts. Without this
        // registration the script in capture() would throw on an undefined object rather than
        // report a permission result.
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_), "app");
    }

    static void TearDownTestSuite() { g_clear_object(&context_); }

    // A test may call this itself between two windows, and gtest calls it again at the end.
    // Resetting the record makes the second call harmless, and also clears `loaded` so that the
    // next open() really waits.
    void TearDown() override {
        if (window_.view) g_object_unref(window_.view);
        if (window_.window) gtk_widget_destroy(window_.window);
        window_ = {};
    }

    // Opens `uri` (an app page) or `html_base` (HTML served as that address) in a fresh window.
    void open(bool may_record, const char* uri, const char* html_base = nullptr) {
        window_.may_record = may_record;
        WebKitSettings* settings = webkit_settings_new_with_settings("enable-media-stream", TRUE,
                                                                     "enable-mock-capture-devices", TRUE, nullptr);
        window_.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, nullptr));
        g_object_unref(settings);
        // A new widget starts with a floating reference. Sinking it gives the fixture a reference
        // of its own beside the container's, which is the one TearDown() releases.
        g_object_ref_sink(window_.view);
        // WebKit starts capture only for a page that is shown.
        window_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_.window), 320, 240);
        gtk_container_add(GTK_CONTAINER(window_.window), GTK_WIDGET(window_.view));
        gtk_widget_show_all(window_.window);
        // The handlers are connected before the load starts, so neither the end of the load nor an
        // early request can be missed.
        g_signal_connect(window_.view, "permission-request", G_CALLBACK(on_permission), &window_);
        g_signal_connect(window_.view, "load-changed", G_CALLBACK(on_load), &window_);
        // load_html gives the page the address `html_base` without fetching anything, so a foreign
        // origin can be tested offline. `uri` is unused in that case and may be null.
        if (html_base)
            webkit_web_view_load_html(window_.view, kPage, html_base);
        else
            webkit_web_view_load_uri(window_.view, uri);
        ASSERT_TRUE(korvane::testing::pump_until([this] { return window_.loaded; }, std::chrono::seconds(30)));
    }

    // What getUserMedia with `constraints` gives the page: "granted" or the error's name.
    std::string capture(const char* constraints) {
        // Empty means that no answer has come yet, which keeps waiting distinct from any text the
        // script returns.
        std::optional<std::string> answer;
        // The text is the body of an async function, so WebKit waits for the returned promise.
        // Both outcomes resolve to a string: a refusal gives its error name and not a script
        // failure. Stopping the tracks ends each capture before the next one is asked for.
        const std::string body = std::string("return navigator.mediaDevices.getUserMedia(") + constraints +
                                 ").then((s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name);";
        webkit_web_view_call_async_javascript_function(
            window_.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                auto* out = static_cast<std::optional<std::string>*>(data);
                // A null value means the script itself failed. Its message becomes the answer, so
                // the comparison in the test shows it.
                if (value) {
                    char* text = jsc_value_to_string(value);
                    *out = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    *out = std::string("script failed: ") + (error ? error->message : "?");
                    g_clear_error(&error);
                }
            },
            &answer);
        EXPECT_TRUE(korvane::testing::pump_until([&] { return answer.has_value(); }, std::chrono::seconds(30)));
        return answer.value_or("no answer");
    }

    static WebKitWebContext* context_;
    Window window_;
};

WebKitWebContext* CapturePage::context_ = nullptr;

// All four requests go to the same page. Asking for both devices is refused as a whole, not cut
// down to the microphone, and the last request shows that the refusals did not undo the right to
// record.
TEST_F(CapturePage, AnAppPageOfARecordingWindowGetsAMicrophoneAndNoCamera) {
    open(true, "app://localhost/index.html");
    EXPECT_EQ(capture("{ audio: true }"), "granted");
    EXPECT_EQ(capture("{ video: true }"), "NotAllowedError");
    EXPECT_EQ(capture("{ audio: true, video: true }"), "NotAllowedError");
    EXPECT_EQ(capture("{ audio: true }"), "granted");
}

// Each half changes one condition: first an app page in a window that may not record, then a
// foreign page in a window that may. The explicit TearDown() releases the first window before
// open() overwrites its pointers.
TEST_F(CapturePage, AnotherWindowOrOriginGetsNothing) {
    open(false, "app://localhost/index.html");
    EXPECT_EQ(capture("{ audio: true }"), "NotAllowedError");
    TearDown();
    open(true, nullptr, "https://example.org/");
    EXPECT_EQ(capture("{ audio: true }"), "NotAllowedError");
}

}  // namespace
}  // namespace korvane::framework
