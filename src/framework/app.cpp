// The framework's application: building it, the event loop and its run events, exit from
// any thread, and the setup hook at Ready.
#include "framework/app_impl.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.h"

namespace korvane::framework {

void post_to_main(std::function<void()> fn) {
    if (on_main_thread()) {
        // What it holds is released here too, as the work's own copy of it goes out of scope.
        std::function<void()> work = std::move(fn);
        work();
        return;
    }
    // The source owns this heap copy: `release` is its destroy notify, so the function is deleted
    // after its one run, and also when the source is destroyed without having run.
    auto* heap = new std::function<void()>(std::move(fn));
    const auto run = [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    };
    const auto release = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
    // Never g_main_context_invoke from here: while the main loop is not running (before it
    // starts, once it has ended) it would take the context and run `fn` on this thread.
    GSource* source = g_idle_source_new();
    // Idle sources start at G_PRIORITY_DEFAULT_IDLE (200); at 0, posted work is not held back by
    // GTK's resizing and redrawing, which run at idle priorities.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run, heap, release);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// On Linux a thread's id equals the process id only for the first thread of the process.
bool on_main_thread() {
    // Asked on every answer: the thread's own answer is kept, as neither id is cached by the C library.
    thread_local const bool main = ::gettid() == ::getpid();
    return main;
}

std::string take_gerror(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Members initialise in declaration order, so app_plugin_ reads context_ after the move has filled
// it; the `context` parameter is already moved from by then.
AppImpl::AppImpl(Context context, BuildOptions options, std::array<std::unique_ptr<Plugin>, kPluginSlotCount> plugins,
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

Status AppImpl::initialize() {
    WebKitWebsiteDataManager* data = nullptr;
    auto data_dir = os::app_local_data_dir();
    auto cache_dir = os::app_cache_dir();
    if (data_dir && cache_dir) {
        data = webkit_website_data_manager_new("base-data-directory", (*data_dir / "webview").c_str(),
                                               "base-cache-directory", (*cache_dir / "webview").c_str(),
                                               nullptr);
    } else {
        // Without both folders nothing is kept on disk: the webviews' cookies, storage and cache
        // last as long as this manager.
        data = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = Ref<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data));
    // The web context holds its own reference to the manager, so the one from the constructor is
    // dropped here.
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(
        web_context_.get(), std::string(kAppScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<AppImpl*>(self)->on_scheme(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    // Secure keeps the scheme's content from counting as mixed content in an HTTPS page;
    // CORS-enabled lets pages of other origins make CORS requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
    // Empty slots are skipped, and the first plugin that fails ends the start-up, leaving the
    // later ones uninitialised.
    for (auto& plugin : plugins_)
        if (plugin) KORVANE_TRY(plugin->initialize(*this));
    return {};
}

// The name and payload are copied into the closure, because from another thread the work runs
// after this call has returned and the caller's view may be gone.
void AppImpl::emit(std::string_view event, const Json& payload) {
    post_to_main([this, e = std::string(event), p = payload] { hub_.emit(e, p); });
}

void AppImpl::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    post_to_main([this, l = std::string(label), e = std::string(event), p = payload] { hub_.emit_to(l, e, p); });
}

// On the main thread the request is handled before this returns, ExitRequested included; from
// another thread it waits for the loop.
void AppImpl::exit(int code) {
    post_to_main([this, code] { request_exit(code); });
}

Window* AppImpl::get_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

int AppImpl::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Start-up runs inside the loop because a g_main_loop_quit made before g_main_loop_run has no
    // effect; this way an exit asked for by the setup hook still ends the loop.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
            static_cast<AppImpl*>(self)->on_ready();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // SIGTERM and SIGINT end the loop as closing the main window does, so that the work after
    // the loop (ending child processes, removing the private temporary folder) still runs.
    const auto quit_on = [this](int signal_number) {
        // GLib calls this back from the main loop, not in signal context, so logging and running
        // handlers are allowed here.
        return g_unix_signal_add(
            signal_number,
            [](gpointer self) -> gboolean {
                KLOG_INFO("app_lib", "quitting on a termination signal");
                static_cast<AppImpl*>(self)->request_exit(0);
                // Keeps the source alive until run removes it by id. A second signal during
                // shutdown finds exiting_ set and changes nothing.
                return G_SOURCE_CONTINUE;
            },
            this);
    };
    const guint on_term = quit_on(SIGTERM);
    const guint on_interrupt = quit_on(SIGINT);
    g_main_loop_run(loop_);
    g_source_remove(on_term);
    g_source_remove(on_interrupt);
    g_main_loop_unref(loop_);
    // Cleared so that a later request_exit does not quit a loop that has been released.
    loop_ = nullptr;
    // Delivered before the remaining windows are destroyed, so the handler can still look them up.
    deliver_run_event({RunEventKind::Exit, exit_code_});
    while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
    free_graveyard();
    return exit_code_;
}

// Covers an application that was built but never run, or whose initialisation failed; after a
// completed run both steps find nothing left.
AppImpl::~AppImpl() {
    while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
    free_graveyard();
}

void AppImpl::free_graveyard() {
    // The pending idle source is removed before its id is cleared, so it cannot fire later and a
    // repeated call does not remove it twice.
    if (graveyard_idle_ != 0) g_source_remove(graveyard_idle_);
    graveyard_idle_ = 0;
    graveyard_.clear();
}

void AppImpl::deliver_run_event(const RunEvent& event) {
    if (on_run_event_) on_run_event_(*this, event);
}

// Windows are made in configuration order and before the setup hook, which can therefore find them
// by label. Any failure ends the process, so Ready is delivered only after complete success.
void AppImpl::on_ready() {
    for (const auto& config : context_.config.windows)
        if (auto created = create_window(config); !created) fatal_exit("Failed to setup app: " + created.error());
    if (setup_)
        if (auto done = setup_(*this); !done) fatal_exit("Failed to setup app: " + done.error());
    deliver_run_event({RunEventKind::Ready, 0});
}

void AppImpl::request_exit(int code) {
    // The first request wins: exit(3) followed by exit(0) makes run return 3. The flag is set
    // before the handler is told, so a handler that calls exit again returns here instead of
    // recursing.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    deliver_run_event({RunEventKind::ExitRequested, code});
    if (loop_) g_main_loop_quit(loop_);
}

// _exit runs no destructors or atexit handlers and flushes no stdio buffers, hence the explicit
// flushes of the log and stderr. No run event is delivered on this path.
void AppImpl::fatal_exit(const std::string& message) {
    KLOG_ERROR("app_lib", "panic: {}", message);
    base::flush_log();
    std::fprintf(stderr, "korvane: %s\n", message.c_str());
    std::fflush(stderr);
    _exit(101);
}

// A second plugin for the same slot replaces and destroys the first.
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
    // Must follow the GDK_BACKEND setting, which GDK reads when it opens the display. The checking
    // variant reports failure, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
    auto app = std::make_unique<AppImpl>(std::move(context), options, std::move(plugins_), std::move(setup_),
                                         std::move(window_events_), std::move(commands_), std::move(authorizer_));
    // Kept apart from the constructor, which cannot return a Status. On failure `app` is destroyed
    // on the way out, together with the plugins and handlers moved out of the builder.
    KORVANE_TRY(app->initialize());
    return std::unique_ptr<Application>(std::move(app));
}

// These functions report the library loaded at run time, which can be newer than the headers the
// program was compiled against.
std::string webview_runtime_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

}  // namespace korvane::framework
