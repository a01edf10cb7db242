#pragma once
// Answers WebKit's request to let a page capture from a device (getUserMedia). A window opts in
// with `WindowConfig::microphone`; there only a page of the app origin may open a microphone,
// and only a microphone: a request that includes a camera or the screen is refused, as is any
// request from another origin or another window. Main thread only.

#include <webkit2/webkit2.h>

#include <string_view>

namespace korvane::framework {

enum class MediaRequest { NotMedia, AudioOnly, WithVideo, Display };
enum class MediaAnswer { NotOurs, Allow, Deny };

// The decision for a request of `kind` from a page at `page_uri` in a window that may (or may
// not) record. Requests of other kinds are left to other handlers.
MediaAnswer decide_media_permission(MediaRequest kind, bool window_may_record, std::string_view page_uri);

// What `request` asks for.
MediaRequest media_request_kind(WebKitPermissionRequest* request);

// Applies the decision to `request`; returns true when it answered it.
bool answer_media_permission(WebKitPermissionRequest* request, bool window_may_record, const char* page_uri);

}  // namespace korvane::framework
