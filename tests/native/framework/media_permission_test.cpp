// Which capture requests a page's getUserMedia may have granted.
#include <gtest/gtest.h>

#include "framework/media_permission.h"

namespace korvane::framework {
namespace {

TEST(MediaPermission, OnlyAMicrophoneForAppPagesOfARecordingWindow) {
    struct Case {
        MediaRequest kind;
        bool may_record;
        const char* uri;
        MediaAnswer want;
    };
    const Case cases[] = {
        {MediaRequest::AudioOnly, true, "app://localhost/index.html", MediaAnswer::Allow},
        {MediaRequest::AudioOnly, true, "app://localhost/?view=generate#x", MediaAnswer::Allow},
        // Another window, another origin, a look-alike host, no page.
        {MediaRequest::AudioOnly, false, "app://localhost/index.html", MediaAnswer::Deny},
        {MediaRequest::AudioOnly, true, "https://example.org/", MediaAnswer::Deny},
        {MediaRequest::AudioOnly, true, "app://localhost.evil/", MediaAnswer::Deny},
        {MediaRequest::AudioOnly, true, "", MediaAnswer::Deny},
        // A camera (alone or with the microphone) and the screen are never granted.
        {MediaRequest::WithVideo, true, "app://localhost/index.html", MediaAnswer::Deny},
        {MediaRequest::Display, true, "app://localhost/index.html", MediaAnswer::Deny},
        // The clipboard, notifications… are other handlers' to answer.
        {MediaRequest::NotMedia, true, "app://localhost/index.html", MediaAnswer::NotOurs},
        {MediaRequest::NotMedia, false, "https://example.org/", MediaAnswer::NotOurs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_media_permission(c.kind, c.may_record, c.uri), c.want)
            << static_cast<int>(c.kind) << " " << c.may_record << " " << c.uri;
    }
}

}  // namespace
}  // namespace korvane::framework
