// The test switch for WebKit's mock microphone counts only in an automated run.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "support/log_capture.h"

using namespace korvane;
using korvane::base::LogLevel;

TEST(MockCaptureSwitch, CountsOnlyUnderAutomationAndSaysWhich) {
    struct Case {
        bool automation;
        const char* value;
        bool want;
    };
    const Case cases[] = {
        {true, "1", true},
        {false, "1", false},
        {true, nullptr, false},
        {false, nullptr, false},
        {true, "0", false},
        {true, "yes", false},
        {true, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::mock_capture_devices(c.automation, c.value), c.want) << c.automation << " " << (c.value ? c.value : "null");

    korvane::testing::LogCapture logs;
    app::mock_capture_devices(false, "1");
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "KORVANE_TEST_MOCK_CAPTURE is ignored: it counts only under --automation and as 1"));
    app::mock_capture_devices(true, "1");
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "KORVANE_TEST_MOCK_CAPTURE: the microphone is WebKit's mock capture device"));
}
