// WebKitWebDriver sessions (the program runs with "--automation"): the application's name
// and version, and the main window's webview for the driver.
#include "framework/app_impl.h"

namespace korvane::framework {

void AppImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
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

WebKitWebView* AppImpl::on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    // The driver is given the main window's webview (the first configured window).
    auto* app = static_cast<AppImpl*>(data);
    if (app->context_.config.windows.empty()) return nullptr;
    auto* w = static_cast<WindowImpl*>(app->get_window(app->context_.config.windows.front().label));
    return w ? w->webview : nullptr;
}

}  // namespace korvane::framework
