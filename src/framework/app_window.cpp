// Windows and their webviews: making them from a configuration, their geometry, and the
// signals of window and webview (close, destroy, navigation, page loads, web process ends).
#include "framework/app_impl.h"

#include "base/log.h"
#include "framework/clipboard_permission.h"
#include "framework/media_permission.h"

namespace korvane::framework {

// GDK reports application pixels, and the scale turns them into physical ones: 1920 by 1080 at
// scale 2 gives 3840 by 2160. A window not yet realized, or on no known monitor, yields an empty
// optional rather than an error.
Result<std::optional<Monitor>> WindowImpl::current_monitor() const {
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

// Physical size of the whole frame, with the decorations GDK knows of. It fails as long as the
// window has no surface.
Result<PhysicalSize> WindowImpl::outer_size() const {
    GdkRectangle frame;
    KORVANE_TRY(frame_extents(frame));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                        static_cast<std::uint32_t>(frame.height * scale)};
}

// The inverse of set_position: a frame at x 100 with scale 2 is reported as 200, and setting 200
// moves it back to 100.
Result<PhysicalPosition> WindowImpl::outer_position() const {
    GdkRectangle frame;
    KORVANE_TRY(frame_extents(frame));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return PhysicalPosition{frame.x * scale, frame.y * scale};
}

// Takes physical pixels, while GTK wants application pixels, hence the division by the scale.
Status WindowImpl::set_size(PhysicalSize size) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (size.width == 0 || size.height == 0) return err("a window size must not be zero");
    // The division rounds down, so 801 at scale 2 becomes 400. A size of 1 would become 0, which
    // GTK does not accept, so it is raised to 1.
    const int width = std::max<int>(1, static_cast<int>(size.width / static_cast<unsigned>(scale)));
    const int height = std::max<int>(1, static_cast<int>(size.height / static_cast<unsigned>(scale)));
    // GTK holds a window the user may not resize at its content's requested size.
    if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(webview), width, height);
    gtk_window_resize(window, width, height);
    return {};
}

Status WindowImpl::set_position(PhysicalPosition position) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // With the default north-west gravity the frame's top-left corner goes to (x, y).
    gtk_window_move(window, position.x / scale, position.y / scale);
    return {};
}

// Shows the window together with its webview. The window is raised and the keyboard given to the
// page only if its configuration asked for focus; otherwise the user's current window is not
// disturbed.
Status WindowImpl::show() {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (focus_on_show) {
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(webview));
    }
    return {};
}

// Shared by outer_size and outer_position. The surface exists only from realization on, and frame
// is left unset when this fails, so callers must check the status first.
Status WindowImpl::frame_extents(GdkRectangle& frame) const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return err("the window has no surface yet");
    gdk_window_get_frame_extents(gdk, &frame);
    return {};
}

App& WindowImpl::app() { return app_; }

// Returns copies, so a caller may close windows while it walks the list.
std::vector<std::string> AppImpl::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& entry : windows_) labels.push_back(entry.first);
    return labels;
}

// The window stays in windows_ and its page goes on living, so show() can bring it back as it was.
Status AppImpl::hide_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return err("window not found");
    gtk_widget_hide(GTK_WIDGET(it->second->window));
    return {};
}

// Asks for the close rather than destroying the window: the delete event leads to on_delete, then
// GTK destroys the window and on_destroy removes the record. The label can therefore still be in
// use when this returns.
Status AppImpl::close_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return err("window not found");
    // GTK sends the delete event only to a realized window; a never-shown one is realized
    // (not mapped) so that it takes the same road.
    GtkWidget* widget = GTK_WIDGET(it->second->window);
    gtk_widget_realize(widget);
    gtk_window_close(GTK_WINDOW(widget));
    return {};
}

// Errors are returned only before anything is built, so a refused configuration leaves nothing
// behind. After that come the window, the content manager with the bridge script, the webview, the
// signals and at last the load.
Status AppImpl::create_window(const WindowConfig& config) {
    if (config.label.empty()) return err("a window label must not be empty");
    if (windows_.count(config.label)) return err("a window labelled " + config.label + " already exists");
    auto owned = std::make_unique<WindowImpl>(*this, config.label);
    // Used as signal data below. The record is on the heap, so its address stays the same when
    // owned is moved into windows_.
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
    // A position counts only if both coordinates are given, and it wins over centering. With
    // neither, the window manager chooses the place.
    if (config.x && config.y)
        gtk_window_move(w->window, *config.x, *config.y);
    else if (config.center)
        gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    // Has to come before the window is realized, because its visual is fixed from then on.
    const bool see_through = config.transparent && make_see_through(*w);
    if (context_.default_window_icon) {
        // The pixbuf does not copy the pixels, so the icon in context_ must stay in place while
        // GTK uses it. Rows are four bytes a pixel without padding: a side of 32 would give 128
        // bytes a row.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon->data(), GDK_COLORSPACE_RGB, TRUE,
                                                   8, kIconSide, kIconSide, kIconSide * 4, nullptr, nullptr);
        gtk_window_set_icon(w->window, icon);
        g_object_unref(icon);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge script carries the key that calls are checked against, so it is injected only
    // into top frames of matching pages, and at document start, ahead of the page's own scripts.
    const char* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_user_script(key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(kMessageHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    // The signal's detail must be the very name registered above, or the messages do not reach
    // on_script_message.
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), w);

    // Without a microphone in the configuration, media streams are switched off altogether; mock
    // devices need both the window's microphone and the program option.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-media-stream", config.microphone ? TRUE : FALSE,
        "enable-mock-capture-devices", config.microphone && options_.mock_capture_devices ? TRUE : FALSE, nullptr);
    w->microphone = config.microphone;
    // The web context and the content manager can be set only at construction, so they are passed
    // here rather than by setters.
    w->webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", options_.automation, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    // A borrowed pointer: the webview now holds the reference. on_destroy needs it to disconnect
    // the message handler.
    w->content = content;
    // The webview paints a background of its own, which would cover a transparent window. It is
    // cleared only if make_see_through succeeded, so an opaque window keeps its normal background.
    if (see_through) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->webview, &clear);
    }
    if (!config.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(w->webview), static_cast<int>(config.width),
                                    static_cast<int>(config.height));

    // Handlers given w must sit on an object that on_destroy disconnects, since w is freed soon
    // after. A new signal source needs a line there too.
    g_signal_connect(w->webview, "decide-policy", G_CALLBACK(on_decide_policy), w);
    // The page's clipboard reads outside a paste event ask first; only app pages are answered yes.
    g_signal_connect(w->webview, "permission-request", G_CALLBACK(on_clipboard_permission_request), nullptr);
    // Capture requests: a microphone for app pages of a recording window, nothing else.
    g_signal_connect(w->webview, "permission-request", G_CALLBACK(on_media_permission_request), w);
    g_signal_connect(w->webview, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
    g_signal_connect(w->webview, "close", G_CALLBACK(on_webview_close), w);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->webview));
    // Registered before the load starts, because the page's calls are matched to their window
    // through windows_.
    windows_.emplace(config.label, std::move(owned));
    webkit_web_view_load_uri(w->webview, (std::string(kAppOrigin) + "/" + config.url).c_str());
    // A window configured as hidden loads its page all the same and waits for show().
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(w->window));
    if (config.visible && config.focus) gtk_widget_grab_focus(GTK_WIDGET(w->webview));
    return {};
}

// Transparency needs both an RGBA visual and a running compositor. Without them the window is
// still made, only opaque, and the caller learns it from the result.
bool AppImpl::make_see_through(WindowImpl& w) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w.window));
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (!rgba || !gdk_screen_is_composited(screen)) {
        KLOG_INFO(kTarget, "window {}: no compositing manager runs, the window is opaque", w.label());
        return false;
    }
    gtk_widget_set_visual(GTK_WIDGET(w.window), rgba);
    // Keeps GTK from painting the theme's background over the transparent window.
    gtk_widget_set_app_paintable(GTK_WIDGET(w.window), TRUE);
    return true;
}

// Finds the record by widget identity. Null means that the webview belongs to no window in
// windows_, for instance one already destroyed; begin_post refuses such a call.
WindowImpl* AppImpl::window_of(WebKitWebView* webview) {
    for (auto& [label, w] : windows_)
        if (w->webview == webview) return w.get();
    return nullptr;
}

// Starts the script and does not wait: with no callback given, its result and its errors are
// dropped. An unknown label is ignored, as the window may have closed in the meantime.
void AppImpl::run_script(std::string_view label, const std::string& script) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    webkit_web_view_evaluate_javascript(it->second->webview, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// FALSE leaves the decision to WebKit's default, TRUE says it was made here. Navigation passes
// only with an address that navigation_allowed accepts; a missing address is refused, and so is
// every request for a new window, whatever its address.
gboolean AppImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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

// Judged by the page the webview shows at this moment and by the window's own microphone setting,
// which create_window stored.
gboolean AppImpl::on_media_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                                              gpointer data) {
    const bool may_record = static_cast<WindowImpl*>(data)->microphone;
    return answer_media_permission(request, may_record, webkit_web_view_get_uri(webview)) ? TRUE : FALSE;
}

void AppImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document replaces the page: its calls and listeners are gone with the old one.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowImpl*>(data)->app_.forget_page(*static_cast<WindowImpl*>(data));
}

// The window stays open; only the state tied to the dead page is dropped, as after a page change.
void AppImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went past WebKit's memory limit"
                                                                            : "the program ended it";
    KLOG_ERROR(kTarget, "the web process of window {} ended: {}", w->label(), why);
    w->app_.forget_page(*w);
}

// Called on a page change, at the end of the web process and on window destruction. A label
// outlives its pages, so calls and hub_ entries of the old page must go before a new one uses the
// same label.
void AppImpl::forget_page(WindowImpl& w) {
    w.calls->reset();
    hub_.forget(w.label());
}

// A page that closes itself takes the same road as the user's close button, so on_delete reports
// it too.
void AppImpl::on_webview_close(WebKitWebView*, gpointer data) {
    gtk_window_close(static_cast<WindowImpl*>(data)->window);
}

// FALSE lets GTK go on and destroy the window, which brings on on_destroy; TRUE would keep it
// open.
gboolean AppImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    if (w->app_.window_events_) w->app_.window_events_(*w, {WindowEventKind::CloseRequested});
    return FALSE;
}

// The order matters: the event goes out while the record is whole and still listed, then the
// page's state is dropped, then the signals are cut, and only then does the record leave windows_.
void AppImpl::on_destroy(GtkWidget*, gpointer data) {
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
    // The pointer is compared besides the label, so that only this very record is moved out.
    if (it != app.windows_.end() && it->second.get() == w) {
        // Freed on the next turn of the loop: GTK is still inside this window's signal emission.
        if (app.graveyard_idle_ == 0)
            app.graveyard_idle_ = g_idle_add(
                [](gpointer self) -> gboolean {
                    auto* a = static_cast<AppImpl*>(self);
                    // Cleared before the records are freed, so a window destroyed during that work
                    // can schedule a new turn. Windows destroyed before the idle runs share one
                    // callback.
                    a->graveyard_idle_ = 0;
                    a->free_graveyard();
                    return G_SOURCE_REMOVE;
                },
                &app);
        // The record moves to the graveyard before its entry is erased, so w stays valid until the
        // idle runs. The label is free at once, and create_window can use it again before the old
        // record is gone.
        app.graveyard_.push_back(std::move(it->second));
        app.windows_.erase(it);
    }
}

}  // namespace korvane::framework
