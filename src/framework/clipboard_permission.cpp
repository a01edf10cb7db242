/*
 * Answers WebKit permission requests for clipboard reads: the signal handler fetches the view's
 * URI, a pure decision function picks the answer, and the request is then allowed, denied or left
 * alone.
 */
#include "framework/clipboard_permission.h"

#include "framework/bridge_core.h"
#include "base/log.h"

namespace korvane::framework {

namespace {
constexpr const char* kTarget = "framework";
}

ClipboardAnswer decide_clipboard_permission(bool is_clipboard_request, std::string_view page_uri) {
    if (!is_clipboard_request) return ClipboardAnswer::NotOurs;
    return is_app_origin_uri(page_uri) ? ClipboardAnswer::Allow : ClipboardAnswer::Deny;
}

bool answer_clipboard_permission(WebKitPermissionRequest* request, const char* page_uri) {
    // A null URI becomes empty text, since a string_view cannot be built from a null pointer.
    const ClipboardAnswer answer =
        decide_clipboard_permission(WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request), page_uri ? page_uri : "");
    switch (answer) {
        case ClipboardAnswer::NotOurs:
            return false;
        case ClipboardAnswer::Allow:
            webkit_permission_request_allow(request);
            return true;
        case ClipboardAnswer::Deny:
            KLOG_WARN(kTarget, "clipboard read refused for a page outside the app origin");
            webkit_permission_request_deny(request);
            return true;
    }
    return false;
}

gboolean on_clipboard_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer) {
    // TRUE ends the signal's emission; FALSE passes the request on to the next handler.
    return answer_clipboard_permission(request, webkit_web_view_get_uri(webview)) ? TRUE : FALSE;
}

}  // namespace korvane::framework
