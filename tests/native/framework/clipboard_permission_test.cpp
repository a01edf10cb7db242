// Which pages may read the clipboard through WebKit's permission request.
#include <gtest/gtest.h>

#include "framework/clipboard_permission.h"

namespace korvane::framework {
namespace {

TEST(ClipboardPermission, OnlyAppOriginPagesMayReadAndOtherRequestsAreLeftAlone) {
    struct Case {
        bool clipboard;
        const char* uri;
        ClipboardAnswer want;
    };
    const Case cases[] = {
        {true, "app://localhost/index.html", ClipboardAnswer::Allow},
        {true, "app://localhost", ClipboardAnswer::Allow},
        {true, "app://localhost/?view=gallery#x", ClipboardAnswer::Allow},
        // Look-alike hosts and other schemes.
        {true, "app://localhost.evil/index.html", ClipboardAnswer::Deny},
        {true, "app://localhostx/", ClipboardAnswer::Deny},
        {true, "https://localhost/index.html", ClipboardAnswer::Deny},
        {true, "about:blank", ClipboardAnswer::Deny},
        {true, "", ClipboardAnswer::Deny},
        // Notifications, geolocation, media… are not this handler's to answer.
        {false, "app://localhost/index.html", ClipboardAnswer::NotOurs},
        {false, "https://example.org/", ClipboardAnswer::NotOurs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_clipboard_permission(c.clipboard, c.uri), c.want) << c.clipboard << " " << c.uri;
    }
}

}  // namespace
}  // namespace korvane::framework
