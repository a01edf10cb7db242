/*
 * Checks sanitize_error_code, which takes a raw error text and a fallback code: a text that is
 * exactly a known code comes back unchanged, and other text gives the fallback. A table covers the
 * returned value, and a second test captures the application log to cover what a replacement
 * writes there.
 */
#include "base/error_codes.h"

#include <gtest/gtest.h>

#include "support/app_log_capture.h"

namespace korvane::base {
namespace {

TEST(ErrorCodes, KnownCodesPassAndEverythingElseBecomesTheFallback) {
    struct Case {
        std::string raw, fallback, answer;
    };
    // The whole text must match, case included: " busy", "Busy" and a trailing newline all miss.
    // The last row's fallback comes back just as given.
    const Case cases[] = {
        {"model_missing", "processing_failed", "model_missing"},
        {"busy", "internal_error", "busy"},
        {"runtime_load_timeout", "processing_failed", "runtime_load_timeout"},
        {"nothing_to_install", "download_failed", "nothing_to_install"},
        {"cpu_unsupported", "processing_failed", "cpu_unsupported"},
        {"", "processing_failed", "processing_failed"},
        {" busy", "internal_error", "internal_error"},
        {"Busy", "internal_error", "internal_error"},
        {"model_missing\n", "processing_failed", "processing_failed"},
        {"network_error: timeout", "network_error", "network_error"},
        {"cancelled", "processing_failed", "processing_failed"},
        {"disk full", "not_a_code", "not_a_code"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_error_code(c.raw, c.fallback), c.answer) << "raw: " << c.raw;
}

TEST(ErrorCodes, ReplacementIsLoggedRedactedAndKnownCodesAreNot) {
    testing::AppLogCapture capture;
    ASSERT_TRUE(capture.ok());
    EXPECT_EQ(sanitize_error_code("model_missing", "processing_failed"), "model_missing");
    // This has to come before the replacements below, since the capture keeps what they log.
    EXPECT_EQ(capture.records(), "");

    EXPECT_EQ(sanitize_error_code("open /home/alice/in.png: Permission denied", "storage_error"), "storage_error");
    EXPECT_EQ(sanitize_error_code("", "processing_failed"), "processing_failed");
    const std::string records = capture.records();
    EXPECT_NE(records.find("] WARN app_lib::error_codes: unsanitized backend error, replaced with 'storage_error': "
                           "open /home/[user]/in.png: Permission denied\n"),
              std::string::npos)
        << records;
    // An empty raw text is logged too, as the last record, with nothing after the colon.
    EXPECT_TRUE(records.ends_with("replaced with 'processing_failed': \n")) << records;
}

}  // namespace
}  // namespace korvane::base
