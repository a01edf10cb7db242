// The process's API origin as start-up fixes it. The origin is fixed once per process and any
// other test here that checks a URL fixes it as built, so the checks run in a process of their
// own.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "framework/capability.h"
#include "support/log_capture.h"
#include "support/own_process.h"

using namespace korvane;
using korvane::base::LogLevel;

TEST(TestApiOrigin, StartUpAdmitsExactlyOneOriginOnceAndSaysSo) {
    korvane::testing::in_a_process_of_its_own([] {
        korvane::testing::LogCapture logs;
        app::configure_test_api_origin(false, "http://127.0.0.1:4321");
        EXPECT_TRUE(logs.contains(LogLevel::Warn,
                                  "KORVANE_TEST_API_ORIGIN is ignored: it counts only under --automation and as "
                                  "http://127.0.0.1:<port>"));
        app::configure_test_api_origin(true, nullptr);
        EXPECT_EQ(logs.lines().size(), 1u);

        app::configure_test_api_origin(true, "http://127.0.0.1:4321");
        EXPECT_TRUE(logs.contains(LogLevel::Warn,
                                  "KORVANE_TEST_API_ORIGIN: the interface talks to the test API server "
                                  "http://127.0.0.1:4321 and the HTTP scope admits it"));
        EXPECT_EQ(framework::interface_api_base(), "http://127.0.0.1:4321");
        EXPECT_TRUE(framework::check_http_url("http://127.0.0.1:4321/v1/me"));
        EXPECT_TRUE(framework::check_http_url("https://api.korvane.com/v1/me"));
        EXPECT_EQ(framework::check_http_url("http://127.0.0.1:4322/v1/me").error(),
                  "url not allowed on the configured scope: http://127.0.0.1:4322/v1/me");
        EXPECT_FALSE(framework::check_http_url("http://localhost:4321/v1/me"));
        EXPECT_FALSE(framework::check_http_url("https://127.0.0.1:4321/v1/me"));

        // Fixed once: a later call (as a second launch's hand-over would be) changes nothing.
        EXPECT_FALSE(framework::set_test_api_origin(std::string("http://127.0.0.1:9999")));
        EXPECT_EQ(framework::interface_api_base(), "http://127.0.0.1:4321");
        EXPECT_EQ(framework::http_url_scope().back(), "http://127.0.0.1:4321/*");
        EXPECT_EQ(framework::http_url_scope().size(), 5u);
    });
}
