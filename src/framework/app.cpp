// The GTK 3 + WebKitGTK 4.1 side of the framework: the event loop, windows and webviews,
// the app scheme, the script message channel and the POST channel of the bridge.
#include "framework/app.h"

#include <unistd.h>

#include <cstdio>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "os/app_paths.h"
#include "framework/clipboard_permission.h"
#include "framework/events.h"
#include "framework/plugins/window.h"
#include "base/log.h"

namespace korvane::framework {

namespace {

constexpr const char* kTarget = "framework";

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

void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string take_gerror(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

GInputStream* stream_of(std::string text) {
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                    const std::string& mime, const char* csp) {
    const auto size = static_cast<gint64>(body.size());
    GInputStream* stream = stream_of(std::move(body));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // WebKit takes the response's type from these headers once they are set; without it a
    // stylesheet is refused under nosniff.
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// A call waiting on the script message channel. Dropped unanswered (page reloaded or gone),
// it still completes the reply object, which WebKit requires; no page is there to see it.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, Ref<JSCContext> c) : reply(webkit_script_message_reply_ref(r)), context(std::move(c)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    WebKitScriptMessageReply* reply;
    Ref<JSCContext> context;
    bool done = false;

    void send(bool ok, std::string_view json_text) {
        std::string text = encode_reply(ok, json_text);
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context.get(), bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        done = true;
    }
    ~PendingReply() {
        if (!done) webkit_script_message_reply_return_error_message(reply, "the page was reloaded");
        webkit_script_message_reply_unref(reply);
    }
};

// A call waiting on the POST channel; dropped unanswered it ends the request with an error.
struct PendingPost {
    explicit PendingPost(Ref<WebKitURISchemeRequest> r) : request(std::move(r)) {}
    PendingPost(const PendingPost&) = delete;
    PendingPost& operator=(const PendingPost&) = delete;

    Ref<WebKitURISchemeRequest> request;
    bool done = false;

    void send(bool ok, std::string_view json_text) {
        finish_request(request.get(), ok ? 200 : 500, ok ? "OK" : "Command Failed", std::string(json_text),
                       "application/json", nullptr);
        done = true;
    }
    ~PendingPost() {
        if (!done) fail_request(request.get(), "the page was reloaded");
    }
};

class AppImpl;

class WindowImpl final : public Window {
public:
    WindowImpl(AppImpl& app, std::string label) : app_(app), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    App& app() override;

    Result<std::optional<Monitor>> current_monitor() const override {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdk) return std::optional<Monitor>();
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
        if (!monitor) return std::optional<Monitor>();
        GdkRectangle geometry, work;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        Monitor m;
        m.width = static_cast<std::uint32_t>(geometry.width * scale);
        m.height = static_cast<std::uint32_t>(geometry.height * scale);
        m.scale_factor = scale;
        m.work_x = work.x * scale;
        m.work_y = work.y * scale;
        m.work_width = static_cast<std::uint32_t>(work.width * scale);
        m.work_height = static_cast<std::uint32_t>(work.height * scale);
        return std::optional<Monitor>(m);
    }

    Result<PhysicalSize> outer_size() const override {
        GdkRectangle frame;
        KORVANE_TRY(frame_extents(frame));
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                            static_cast<std::uint32_t>(frame.height * scale)};
    }

    Result<PhysicalPosition> outer_position() const override {
        GdkRectangle frame;
        KORVANE_TRY(frame_extents(frame));
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        return PhysicalPosition{frame.x * scale, frame.y * scale};
    }

    Status set_size(PhysicalSize size) override {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        if (size.width == 0 || size.height == 0) return err("a window size must not be zero");
        const int width = std::max<int>(1, static_cast<int>(size.width / static_cast<unsigned>(scale)));
        const int height = std::max<int>(1, static_cast<int>(size.height / static_cast<unsigned>(scale)));
        // GTK holds a window the user may not resize at its content's requested size.
        if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(webview), width, height);
        gtk_window_resize(window, width, height);
        return {};
    }

    Status set_position(PhysicalPosition position) override {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        // With the default north-west gravity the frame's top-left corner goes to (x, y).
        gtk_window_move(window, position.x / scale, position.y / scale);
        return {};
    }

    Status show() override {
        gtk_widget_show_all(GTK_WIDGET(window));
        if (focus_on_show) {
            gtk_window_present(window);
            gtk_widget_grab_focus(GTK_WIDGET(webview));
        }
        return {};
    }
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
    std::shared_ptr<CallTable> calls = std::make_shared<CallTable>();

private:
    Status frame_extents(GdkRectangle& frame) const {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdk) return err("the window has no surface yet");
        gdk_window_get_frame_extents(gdk, &frame);
        return {};
    }

    std::string label_;
};

// Reads the body of one POST call in bounded chunks, then dispatches it.
struct BodyRead {
    AppImpl* app;
    std::string label;
    std::string command;
    bool json;
    Ref<WebKitURISchemeRequest> request;
    Ref<GInputStream> stream;
    std::vector<std::uint8_t> body;
};

class AppImpl final : public App, public Application, public WindowHost {
public:
    AppImpl(Context context, BuildOptions options, std::array<std::unique_ptr<Plugin>, kPluginSlotCount> plugins,
            SetupHook setup, WindowEventHandler window_events, CommandHandler commands, Authorizer authorizer)
        : context_(std::move(context)),
          options_(options),
          plugins_(std::move(plugins)),
          setup_(std::move(setup)),
          window_events_(std::move(window_events)),
          commands_(std::move(commands)),
          authorizer_(std::move(authorizer)),
          hub_([this](std::string_view label, const std::string& script) { run_script(label, script); }),
          event_plugin_(hub_),
          app_plugin_(context_.package.name, context_.config.version, context_.config.identifier),
          window_plugin_(*this),
          webview_plugin_(*this),
          key_(new_invoke_key()) {}

    Status initialize() {
        WebKitWebsiteDataManager* data = nullptr;
        auto data_dir = os::app_local_data_dir();
        auto cache_dir = os::app_cache_dir();
        if (data_dir && cache_dir) {
            data = webkit_website_data_manager_new("base-data-directory", (*data_dir / "webview").c_str(),
                                                   "base-cache-directory", (*cache_dir / "webview").c_str(),
                                                   nullptr);
        } else {
            data = webkit_website_data_manager_new_ephemeral();
        }
        web_context_ = Ref<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data));
        g_object_unref(data);

        webkit_web_context_register_uri_scheme(
            web_context_.get(), std::string(kAppScheme).c_str(),
            [](WebKitURISchemeRequest* request, gpointer self) { static_cast<AppImpl*>(self)->on_scheme(request); },
            this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
            g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
        }
        for (auto& plugin : plugins_)
            if (plugin) KORVANE_TRY(plugin->initialize(*this));
        return {};
    }

    // AppHandle
    void emit(std::string_view event, const Json& payload) override {
        post_to_main([this, e = std::string(event), p = payload] { hub_.emit(e, p); });
    }
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        post_to_main([this, l = std::string(label), e = std::string(event), p = payload] { hub_.emit_to(l, e, p); });
    }
    Result<std::filesystem::path> app_data_dir() const override { return os::app_data_dir(); }
    Result<std::filesystem::path> app_local_data_dir() const override { return os::app_local_data_dir(); }
    Result<std::filesystem::path> app_cache_dir() const override { return os::app_cache_dir(); }
    void exit(int code) override {
        post_to_main([this, code] { request_exit(code); });
    }

    // App
    Window* get_window(std::string_view label) override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    const Context& context() const override { return context_; }
    Plugin* plugin(PluginSlot slot) override { return plugins_[static_cast<std::size_t>(slot)].get(); }

    // Application
    App& app() override { return *this; }
    WindowHost& windows() override { return *this; }

    // WindowHost
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (const auto& entry : windows_) labels.push_back(entry.first);
        return labels;
    }
    Window* find_window(std::string_view label) override { return get_window(label); }

    Status hide_window(std::string_view label) override {
        auto it = windows_.find(label);
        if (it == windows_.end()) return err("window not found");
        gtk_widget_hide(GTK_WIDGET(it->second->window));
        return {};
    }

    Status close_window(std::string_view label) override {
        auto it = windows_.find(label);
        if (it == windows_.end()) return err("window not found");
        // GTK sends the delete event only to a realized window; a never-shown one is realized
        // (not mapped) so that it takes the same road.
        GtkWidget* widget = GTK_WIDGET(it->second->window);
        gtk_widget_realize(widget);
        gtk_window_close(GTK_WINDOW(widget));
        return {};
    }

    int run(RunEventHandler on_run_event) override {
        on_run_event_ = std::move(on_run_event);
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                static_cast<AppImpl*>(self)->on_ready();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        deliver_run_event({RunEventKind::Exit, exit_code_});
        while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
        free_graveyard();
        return exit_code_;
    }

    ~AppImpl() override {
        while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
        free_graveyard();
    }

    void free_graveyard() {
        if (graveyard_idle_ != 0) g_source_remove(graveyard_idle_);
        graveyard_idle_ = 0;
        graveyard_.clear();
    }

    Status create_window(const WindowConfig& config) override {
        if (config.label.empty()) return err("a window label must not be empty");
        if (windows_.count(config.label)) return err("a window labelled " + config.label + " already exists");
        auto owned = std::make_unique<WindowImpl>(*this, config.label);
        WindowImpl* w = owned.get();

        w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(w->window, config.title.c_str());
        gtk_widget_set_name(GTK_WIDGET(w->window), config.label.c_str());
        // A window the user may not resize takes its default size as a lower bound: it gets the
        // size as its webview's request instead, which set_size can lower again.
        if (config.resizable)
            gtk_window_set_default_size(w->window, static_cast<int>(config.width), static_cast<int>(config.height));
        if (config.min_width || config.min_height) {
            GdkGeometry hints{};
            hints.min_width = static_cast<int>(config.min_width);
            hints.min_height = static_cast<int>(config.min_height);
            gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_resizable(w->window, config.resizable);
        gtk_window_set_decorated(w->window, config.decorations);
        gtk_window_set_keep_above(w->window, config.always_on_top);
        gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
        gtk_window_set_skip_pager_hint(w->window, config.skip_taskbar);
        gtk_window_set_focus_on_map(w->window, config.focus);
        w->focus_on_show = config.focus;
        if (config.x && config.y)
            gtk_window_move(w->window, *config.x, *config.y);
        else if (config.center)
            gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
        const bool see_through = config.transparent && make_see_through(*w);
        if (context_.default_window_icon) {
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon->data(), GDK_COLORSPACE_RGB, TRUE,
                                                       8, kIconSide, kIconSide, kIconSide * 4, nullptr, nullptr);
            gtk_window_set_icon(w->window, icon);
            g_object_unref(icon);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const char* allow[] = {"app://localhost/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(bridge_user_script(key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        const std::string handler(kMessageHandlerName);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
        g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                         G_CALLBACK(on_script_message), w);

        WebKitSettings* settings = webkit_settings_new_with_settings(
            "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
            "enable-back-forward-navigation-gestures", FALSE, nullptr);
        w->webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                  "user-content-manager", content, "settings", settings,
                                                  "is-controlled-by-automation", options_.automation, nullptr));
        g_object_unref(settings);
        g_object_unref(content);
        w->content = content;
        if (see_through) {
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(w->webview, &clear);
        }
        if (!config.resizable)
            gtk_widget_set_size_request(GTK_WIDGET(w->webview), static_cast<int>(config.width),
                                        static_cast<int>(config.height));

        g_signal_connect(w->webview, "decide-policy", G_CALLBACK(on_decide_policy), w);
        // The page's clipboard reads outside a paste event ask first; only app pages are answered yes.
        g_signal_connect(w->webview, "permission-request", G_CALLBACK(on_clipboard_permission_request), nullptr);
        g_signal_connect(w->webview, "load-changed", G_CALLBACK(on_load_changed), w);
        g_signal_connect(w->webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
        g_signal_connect(w->webview, "close", G_CALLBACK(on_webview_close), w);
        g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
        g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->webview));
        windows_.emplace(config.label, std::move(owned));
        webkit_web_view_load_uri(w->webview, (std::string(kAppOrigin) + "/" + config.url).c_str());
        if (config.visible) gtk_widget_show_all(GTK_WIDGET(w->window));
        if (config.visible && config.focus) gtk_widget_grab_focus(GTK_WIDGET(w->webview));
        return {};
    }

    void on_body_chunk(BodyRead* read, GBytes* chunk, GError* error) {
        std::unique_ptr<BodyRead> owned(read);
        if (error) {
            fail_request(read->request.get(), "could not read the request body: " + take_gerror(error));
            return;
        }
        const gsize size = chunk ? g_bytes_get_size(chunk) : 0;
        if (size > 0) {
            if (read->body.size() + size > kMaxBodyBytes) {
                g_bytes_unref(chunk);
                finish_request(read->request.get(), 413, "Payload Too Large",
                               Json("IPC call refused: the payload is larger than 1 GiB").dump(), "application/json",
                               nullptr);
                return;
            }
            const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, nullptr));
            read->body.insert(read->body.end(), data, data + size);
            g_bytes_unref(chunk);
            read_next_chunk(owned.release());
            return;
        }
        if (chunk) g_bytes_unref(chunk);
        finish_body(std::move(owned));
    }

private:
    friend class WindowImpl;

    // An ARGB visual lets the desktop show through; only a compositing manager blends it, so
    // without one the window keeps the default visual and stays opaque.
    static bool make_see_through(WindowImpl& w) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w.window));
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (!rgba || !gdk_screen_is_composited(screen)) {
            KLOG_INFO(kTarget, "window {}: no compositing manager runs, the window is opaque", w.label());
            return false;
        }
        gtk_widget_set_visual(GTK_WIDGET(w.window), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(w.window), TRUE);
        return true;
    }

    WindowImpl* window_of(WebKitWebView* webview) {
        for (auto& [label, w] : windows_)
            if (w->webview == webview) return w.get();
        return nullptr;
    }

    void run_script(std::string_view label, const std::string& script) {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        webkit_web_view_evaluate_javascript(it->second->webview, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void deliver_run_event(const RunEvent& event) {
        if (on_run_event_) on_run_event_(*this, event);
    }

    void on_ready() {
        for (const auto& config : context_.config.windows)
            if (auto created = create_window(config); !created) fatal_exit("Failed to setup app: " + created.error());
        if (setup_)
            if (auto done = setup_(*this); !done) fatal_exit("Failed to setup app: " + done.error());
        deliver_run_event({RunEventKind::Ready, 0});
    }

    void request_exit(int code) {
        if (exiting_) return;
        exiting_ = true;
        exit_code_ = code;
        deliver_run_event({RunEventKind::ExitRequested, code});
        if (loop_) g_main_loop_quit(loop_);
    }

    [[noreturn]] static void fatal_exit(const std::string& message) {
        KLOG_ERROR("app_lib", "panic: {}", message);
        base::flush_log();
        std::fprintf(stderr, "korvane: %s\n", message.c_str());
        std::fflush(stderr);
        _exit(101);
    }

    void dispatch(WindowImpl& w, std::string command, std::variant<Json, Bytes> payload, CallTicket ticket) {
        Invoke invoke;
        invoke.command = command;
        invoke.payload = std::move(payload);
        invoke.window_label = w.label();
        invoke.app = std::shared_ptr<AppHandle>(std::shared_ptr<void>(), static_cast<AppHandle*>(this));
        invoke.responder = std::make_unique<BridgeResponder>(w.calls, ticket, command, post_to_main);
        const CallSite site{w.label(), w.page_uri()};
        Routes routes;
        routes.commands = &commands_;
        routes.authorizer = &authorizer_;
        routes.plugin = [this](std::string_view name) { return find_plugin(name); };
        if (auto error = route_invoke(std::move(invoke), site, routes)) w.calls->answer(ticket, false, Json(*error).dump());
    }

    Plugin* find_plugin(std::string_view name) {
        if (name == event_plugin_.name()) return &event_plugin_;
        if (name == app_plugin_.name()) return &app_plugin_;
        if (name == window_plugin_.name()) return &window_plugin_;
        if (name == webview_plugin_.name()) return &webview_plugin_;
        for (auto& plugin : plugins_)
            if (plugin && plugin->name() == name) return plugin.get();
        return nullptr;
    }

    static Result<Json> parse_payload(std::string_view text) {
        if (text.empty()) return Json::object();
        Json value = Json::parse(text, nullptr, false);
        if (value.is_discarded()) return err("IPC call refused: the arguments are not valid JSON");
        return value;
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        auto* w = static_cast<WindowImpl*>(data);
        w->app_.handle_message(*w, message, reply);
        return TRUE;
    }

    void handle_message(WindowImpl& w, JSCValue* message, WebKitScriptMessageReply* reply) {
        std::string parts[3];
        bool well_formed = jsc_value_is_array(message);
        for (guint i = 0; well_formed && i < 3; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(message, i);
            well_formed = jsc_value_is_string(item);
            if (well_formed) {
                GBytes* bytes = jsc_value_to_string_as_bytes(item);
                gsize size = 0;
                const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                parts[i].assign(text ? text : "", size);
                g_bytes_unref(bytes);
            }
            g_object_unref(item);
        }
        auto pending =
            std::make_shared<PendingReply>(reply, Ref<JSCContext>::retain(jsc_value_get_context(message)));
        if (!well_formed) {
            pending->send(false, Json("IPC call refused: malformed message").dump());
            return;
        }
        if (auto refused = refuse_caller(key_, parts[0], w.page_uri())) {
            pending->send(false, Json(*refused).dump());
            return;
        }
        auto payload = parse_payload(parts[2]);
        if (!payload) {
            pending->send(false, Json(payload.error()).dump());
            return;
        }
        CallTicket ticket = w.calls->add([pending](bool ok, std::string_view text) { pending->send(ok, text); });
        dispatch(w, std::move(parts[1]), std::move(*payload), ticket);
    }

    void on_scheme(WebKitURISchemeRequest* request) {
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        if (!is_app_origin_uri(uri)) {
            fail_request(request, "not of the app origin");
            return;
        }
        const std::string path = uri.substr(kAppOrigin.size());
        const char* method_raw = webkit_uri_scheme_request_get_http_method(request);
        const std::string method = method_raw ? method_raw : "GET";
        if (path.rfind(kIpcPathPrefix, 0) == 0) {
            if (method != "POST") {
                fail_request(request, "IPC calls are POST requests");
                return;
            }
            begin_post(request, path);
            return;
        }
        if (method != "GET" && method != "HEAD") {
            fail_request(request, "method not allowed");
            return;
        }
        auto served = resolve_asset(context_.assets, path);
        if (!served) {
            fail_request(request, "asset not found");
            return;
        }
        const bool page = served->mime_type == "text/html";
        const std::string policy(content_security_policy());
        finish_request(request, 200, "OK", std::string(served->bytes.begin(), served->bytes.end()),
                       served->mime_type, page ? policy.c_str() : nullptr);
    }

    void begin_post(WebKitURISchemeRequest* request, const std::string& path) {
        auto refuse = [request](const std::string& text) {
            finish_request(request, 403, "Forbidden", Json(text).dump(), "application/json", nullptr);
        };
        WindowImpl* w = window_of(webkit_uri_scheme_request_get_web_view(request));
        if (!w) {
            refuse("IPC call refused: no window of this program made it");
            return;
        }
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* key = headers ? soup_message_headers_get_one(headers, std::string(kInvokeKeyHeader).c_str()) : nullptr;
        const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        if (origin && std::string_view(origin) != kAppOrigin) {
            refuse("IPC call refused: the page is not of the app origin");
            return;
        }
        if (auto refused = refuse_caller(key_, key ? key : "", w->page_uri())) {
            refuse(*refused);
            return;
        }
        const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
        std::string command_part = path.substr(kIpcPathPrefix.size());
        command_part = command_part.substr(0, command_part.find_first_of("?#"));
        auto* read = new BodyRead{this, w->label(), url_decode(command_part),
                                  type && std::string_view(type) == "application/json",
                                  Ref<WebKitURISchemeRequest>::retain(request),
                                  Ref<GInputStream>(webkit_uri_scheme_request_get_http_body(request)), {}};
        if (!read->stream.get()) {
            finish_body(std::unique_ptr<BodyRead>(read));
            return;
        }
        read_next_chunk(read);
    }

    static void read_next_chunk(BodyRead* read) {
        g_input_stream_read_bytes_async(
            read->stream.get(), kBodyChunkBytes, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
                auto* r = static_cast<BodyRead*>(data);
                r->app->on_body_chunk(r, chunk, error);
            },
            read);
    }

    void finish_body(std::unique_ptr<BodyRead> read) {
        auto it = windows_.find(read->label);
        if (it == windows_.end()) {
            fail_request(read->request.get(), "the window is gone");
            return;
        }
        WindowImpl& w = *it->second;
        std::variant<Json, Bytes> payload;
        if (read->json) {
            auto parsed = parse_payload({reinterpret_cast<const char*>(read->body.data()), read->body.size()});
            if (!parsed) {
                finish_request(read->request.get(), 400, "Bad Request", Json(parsed.error()).dump(),
                               "application/json", nullptr);
                return;
            }
            payload = std::move(*parsed);
        } else {
            payload = std::move(read->body);
        }
        auto pending = std::make_shared<PendingPost>(std::move(read->request));
        CallTicket ticket = w.calls->add([pending](bool ok, std::string_view text) { pending->send(ok, text); });
        dispatch(w, std::move(read->command), std::move(payload), ticket);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && navigation_allowed(uri)) return FALSE;
        KLOG_WARN(kTarget, "navigation away from the app origin refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new document replaces the page: its calls and listeners are gone with the old one.
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowImpl*>(data)->app_.forget_page(*static_cast<WindowImpl*>(data));
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* w = static_cast<WindowImpl*>(data);
        KLOG_ERROR(kTarget, "the web process of window {} ended", w->label());
        w->app_.forget_page(*w);
    }

    void forget_page(WindowImpl& w) {
        w.calls->reset();
        hub_.forget(w.label());
    }

    // window.close() or a driver's close: the same road as the title bar's close button.
    static void on_webview_close(WebKitWebView*, gpointer data) {
        gtk_window_close(static_cast<WindowImpl*>(data)->window);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<WindowImpl*>(data);
        if (w->app_.window_events_) w->app_.window_events_(*w, {WindowEventKind::CloseRequested});
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<WindowImpl*>(data);
        AppImpl& app = w->app_;
        if (app.window_events_) app.window_events_(*w, {WindowEventKind::Destroyed});
        app.forget_page(*w);
        // The webview may outlive its window for a moment (WebKit holds references): no signal
        // of it may reach this record once it is freed.
        g_signal_handlers_disconnect_by_data(w->webview, w);
        g_signal_handlers_disconnect_by_data(w->content, w);
        g_signal_handlers_disconnect_by_data(w->window, w);
        auto it = app.windows_.find(w->label());
        if (it != app.windows_.end() && it->second.get() == w) {
            // Freed on the next turn of the loop: GTK is still inside this window's signal emission.
            if (app.graveyard_idle_ == 0)
                app.graveyard_idle_ = g_idle_add(
                    [](gpointer self) -> gboolean {
                        auto* a = static_cast<AppImpl*>(self);
                        a->graveyard_idle_ = 0;
                        a->free_graveyard();
                        return G_SOURCE_REMOVE;
                    },
                    &app);
            app.graveyard_.push_back(std::move(it->second));
            app.windows_.erase(it);
        }
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* app = static_cast<AppImpl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, app->context_.package.name.c_str());
        const auto& v = app->context_.package.version;
        webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                            static_cast<guint64>(v.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), app);
    }

    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
        // The driver is given the main window's webview (the first configured window).
        auto* app = static_cast<AppImpl*>(data);
        if (app->context_.config.windows.empty()) return nullptr;
        auto* w = static_cast<WindowImpl*>(app->get_window(app->context_.config.windows.front().label));
        return w ? w->webview : nullptr;
    }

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
    guint graveyard_idle_ = 0;
    GMainLoop* loop_ = nullptr;
    bool exiting_ = false;
    int exit_code_ = 0;
};

App& WindowImpl::app() { return app_; }

}  // namespace

Builder& Builder::plugin(PluginSlot slot, std::unique_ptr<Plugin> plugin) {
    plugins_[static_cast<std::size_t>(slot)] = std::move(plugin);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_events_ = std::move(handler);
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    commands_ = std::move(handler);
    return *this;
}
Builder& Builder::authorizer(Authorizer check) {
    authorizer_ = std::move(check);
    return *this;
}

Result<std::unique_ptr<Application>> Builder::build(Context context, BuildOptions options) {
    // Capture and the global hotkey are X11 code; on Wayland desktops the program runs on XWayland.
    g_setenv("GDK_BACKEND", "x11", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
    auto app = std::make_unique<AppImpl>(std::move(context), options, std::move(plugins_), std::move(setup_),
                                         std::move(window_events_), std::move(commands_), std::move(authorizer_));
    KORVANE_TRY(app->initialize());
    return std::unique_ptr<Application>(std::move(app));
}

std::string webview_runtime_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

}  // namespace korvane::framework
