#pragma once
// Answers WebKit's request to let a page read the clipboard (the asynchronous clipboard API,
// which the page uses for pasted images: a paste event's own data never carries them here).
// Only pages of the app origin may read; `javascript-can-access-clipboard` stays off, so any
// other page, and any read outside such a request, gets nothing. Main thread only.

#include <webkit2/webkit2.h>

#include <string_view>

namespace korvane::framework {

enum class ClipboardAnswer { NotOurs, Allow, Deny };

// The decision: requests of other kinds are left to other handlers (WebKit denies them when
// nobody answers); a clipboard read is allowed for a page of the app origin only.
ClipboardAnswer decide_clipboard_permission(bool is_clipboard_request, std::string_view page_uri);

// Applies the decision to `request` from a page at `page_uri` (null when the view has none).
// Returns true when it answered the request.
bool answer_clipboard_permission(WebKitPermissionRequest* request, const char* page_uri);

// Handler for a web view's "permission-request" signal; user data is unused.
gboolean on_clipboard_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer);

}  // namespace korvane::framework
