// The framework's application behind app.h, shared by the files that implement it:
// app.cpp (building, the event loop, exit and the setup hook), app_window.cpp (windows, their
// webviews and signals), app_scheme.cpp (the app scheme: assets and the POST channel),
// app_messages.cpp (the script-message channel and routing of every call) and
// app_automation.cpp (WebKitWebDriver sessions). Private to the framework; main thread only,
// except the AppHandle methods.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.h"
#include "framework/events.h"
#include "framework/plugins/window.h"
#include "os/app_paths.h"

namespace korvane::framework {

inline constexpr const char* kTarget = "framework";

// Owns one GObject reference.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopt) : p_(adopt) {}
    static Ref retain(T* p) { return Ref(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    Ref(const Ref& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_) g_object_unref(p_);
    }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// Runs `fn` on the main thread: at once when called there, else from the main loop (so never
// once the loop has ended).
void post_to_main(std::function<void()> fn);
// True on the process's first thread, where GTK and the main loop run.
bool on_main_thread();
// The error's message (freeing it), or "unknown error".
std::string take_gerror(GError* error);

// Ends a request of the app scheme with `body` as the response.
void finish_request(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                    const std::string& mime, const char* csp);
// Ends a request of the app scheme with an error.
void fail_request(WebKitURISchemeRequest* request, const std::string& message);

class AppImpl;

class WindowImpl final : public Window {
public:
    WindowImpl(AppImpl& app, std::string label) : app_(app), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    App& app() override;
    Result<std::optional<Monitor>> current_monitor() const override;
    Result<PhysicalSize> outer_size() const override;
    Result<PhysicalPosition> outer_position() const override;
    Status set_size(PhysicalSize size) override;
    Status set_position(PhysicalPosition position) override;
    Status show() override;
    Status unminimize() override {
        gtk_window_deiconify(window);
        return {};
    }
    Status set_focus() override {
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(webview));
        return {};
    }

    std::string page_uri() const {
        const char* uri = webkit_web_view_get_uri(webview);
        return uri ? uri : "";
    }

    AppImpl& app_;
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    WebKitUserContentManager* content = nullptr;  // owned by the webview
    bool focus_on_show = true;
    bool microphone = false;  // app pages here may open a microphone
    std::shared_ptr<CallTable> calls = std::make_shared<CallTable>();

private:
    Status frame_extents(GdkRectangle& frame) const;
    std::string label_;
};

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// Reads the body of one POST call in bounded chunks, then dispatches it. The chunks are kept
// as they came and joined once, into a buffer of the body's size.
struct BodyRead {
    AppImpl* app;
    std::string label;
    std::string command;
    bool json;
    Ref<WebKitURISchemeRequest> request;
    Ref<GInputStream> stream;
    std::vector<std::unique_ptr<GBytes, BytesUnref>> chunks = {};
    std::size_t size = 0;

    // The chunks joined, releasing each once it is copied: as bytes, or as text.
    std::vector<std::uint8_t> take_body();
    std::string take_text();

private:
    template <class Buffer>
    Buffer take();
};

// A POST call whose body has been read, waiting its turn to be dispatched. A body larger than
// one chunk is joined and parsed on GLib's pool (tens of MB of JSON would hold the main loop
// for a tenth of a second and more); calls are still dispatched in the order their bodies were
// read, each once its payload is ready. The worker shares the body and touches only its chunks
// and payload; `read` (the request, the stream) is released on the main thread.
struct TakenBody {
    std::unique_ptr<BodyRead> read;
    bool ready = false;
    std::variant<Json, Bytes> payload = {};
    std::optional<std::string> refused = {};  // the 400 answer's text: the JSON did not parse

    // Joins the chunks and parses them when the call carries JSON (any thread).
    void take();
};

class AppImpl final : public App, public Application, public WindowHost {
    friend struct TakenBody;

public:
    AppImpl(Context context, BuildOptions options, std::array<std::unique_ptr<Plugin>, kPluginSlotCount> plugins,
            SetupHook setup, WindowEventHandler window_events, CommandHandler commands, Authorizer authorizer);
    Status initialize();

    // AppHandle
    void emit(std::string_view event, const Json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    Result<std::filesystem::path> app_data_dir() const override { return os::app_data_dir(); }
    Result<std::filesystem::path> app_local_data_dir() const override { return os::app_local_data_dir(); }
    Result<std::filesystem::path> app_cache_dir() const override { return os::app_cache_dir(); }
    void exit(int code) override;

    // App
    Window* get_window(std::string_view label) override;
    const Context& context() const override { return context_; }
    Plugin* plugin(PluginSlot slot) override { return plugins_[static_cast<std::size_t>(slot)].get(); }

    // Application
    App& app() override { return *this; }
    WindowHost& windows() override { return *this; }

    // WindowHost
    std::vector<std::string> window_labels() const override;
    Window* find_window(std::string_view label) override { return get_window(label); }

    Status hide_window(std::string_view label) override;
    Status close_window(std::string_view label) override;
    int run(RunEventHandler on_run_event) override;
    ~AppImpl() override;
    void free_graveyard();
    Status create_window(const WindowConfig& config) override;
    void on_body_chunk(BodyRead* read, GBytes* chunk, GError* error);

private:
    friend class WindowImpl;

    // An ARGB visual lets the desktop show through; only a compositing manager blends it, so
    // without one the window keeps the default visual and stays opaque.
    static bool make_see_through(WindowImpl& w);
    WindowImpl* window_of(WebKitWebView* webview);
    void run_script(std::string_view label, const std::string& script);
    void deliver_run_event(const RunEvent& event);
    void on_ready();
    void request_exit(int code);
    [[noreturn]] static void fatal_exit(const std::string& message);
    void dispatch(WindowImpl& w, std::string command, std::variant<Json, Bytes> payload, CallTicket ticket);
    Plugin* find_plugin(std::string_view name);
    static Result<Json> parse_payload(std::string_view text);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer data);
    void handle_message(WindowImpl& w, JSCValue* message, WebKitScriptMessageReply* reply);
    void on_scheme(WebKitURISchemeRequest* request);
    void begin_post(WebKitURISchemeRequest* request, const std::string& path);
    static void read_next_chunk(BodyRead* read);
    void finish_body(std::unique_ptr<BodyRead> read);
    // Dispatches the taken bodies at the front of the queue that are ready, in order.
    void dispatch_taken_bodies();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_media_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
    void forget_page(WindowImpl& w);

    // window.close() or a driver's close: the same road as the title bar's close button.
    static void on_webview_close(WebKitWebView*, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data);
    Context context_;
    BuildOptions options_;
    std::array<std::unique_ptr<Plugin>, kPluginSlotCount> plugins_;
    SetupHook setup_;
    WindowEventHandler window_events_;
    CommandHandler commands_;
    Authorizer authorizer_;
    RunEventHandler on_run_event_;
    EventHub hub_;
    EventPlugin event_plugin_;
    AppInfoPlugin app_plugin_;
    plugins::WindowPlugin window_plugin_;
    plugins::WebviewPlugin webview_plugin_;
    std::string key_;
    Ref<WebKitWebContext> web_context_;
    std::map<std::string, std::unique_ptr<WindowImpl>, std::less<>> windows_;
    std::vector<std::unique_ptr<WindowImpl>> graveyard_;
    std::deque<std::shared_ptr<TakenBody>> taken_bodies_;
    guint graveyard_idle_ = 0;
    GMainLoop* loop_ = nullptr;
    bool exiting_ = false;
    int exit_code_ = 0;
};

}  // namespace korvane::framework
