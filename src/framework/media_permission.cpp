/*
 * Answers WebKit requests for device capture in three steps: the request is sorted into a kind, a
 * pure function decides from kind, window setting and page origin, and the answer is applied to
 * the request.
 */
#include "framework/media_permission.h"

#include "framework/bridge_core.h"
#include "base/log.h"

namespace korvane::framework {

namespace {
constexpr const char* kTarget = "framework";
}

MediaAnswer decide_media_permission(MediaRequest kind, bool window_may_record, std::string_view page_uri) {
    switch (kind) {
        case MediaRequest::NotMedia:
            return MediaAnswer::NotOurs;
        case MediaRequest::AudioOnly:
            // Both conditions must hold, so an app page in a window that may not record is still
            // refused.
            return window_may_record && is_app_origin_uri(page_uri) ? MediaAnswer::Allow : MediaAnswer::Deny;
        case MediaRequest::WithVideo:
        case MediaRequest::Display:
            return MediaAnswer::Deny;
    }
    return MediaAnswer::Deny;
}

MediaRequest media_request_kind(WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return MediaRequest::NotMedia;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Screen and camera are tested before audio, so a request for camera and microphone together
    // counts as WithVideo and is refused whole.
    if (webkit_user_media_permission_is_for_display_device(media)) return MediaRequest::Display;
    if (webkit_user_media_permission_is_for_video_device(media)) return MediaRequest::WithVideo;
    // A media request that reports no known device also counts as WithVideo, so it ends in a
    // denial.
    return webkit_user_media_permission_is_for_audio_device(media) ? MediaRequest::AudioOnly : MediaRequest::WithVideo;
}

bool answer_media_permission(WebKitPermissionRequest* request, bool window_may_record, const char* page_uri) {
    // A null URI is passed as empty text, because a string_view cannot be built from null.
    switch (decide_media_permission(media_request_kind(request), window_may_record, page_uri ? page_uri : "")) {
        case MediaAnswer::NotOurs:
            return false;
        case MediaAnswer::Allow:
            webkit_permission_request_allow(request);
            return true;
        case MediaAnswer::Deny:
            KLOG_WARN(kTarget, "device capture refused: only app pages of a recording window may open a microphone");
            webkit_permission_request_deny(request);
            return true;
    }
    return false;
}

}  // namespace korvane::framework
