/*
 * Runs parse_content_range over a table of header values, checking whether each is accepted and,
 * for the accepted ones, the parsed bounds and total.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using korvane::net::parse_content_range;

TEST(ContentRange, ReadsTheRangeAndRefusesOneOutsideItsTotal) {
    struct Case {
        std::string value;
        bool valid;
        std::uint64_t first = 0, last = 0;
        std::optional<std::uint64_t> total;
    };
    const Case cases[] = {
        {"bytes 100-199/1000", true, 100, 199, 1000},
        {"  BYTES  5 - 9 / 10 ", true, 5, 9, 10},
        {"bytes 0-0/*", true, 0, 0, std::nullopt},
        {"bytes 9-5/10", false, 0, 0, std::nullopt},
        // The last byte at or past the total: the range lies outside the file it claims.
        {"bytes 5-9/9", false, 0, 0, std::nullopt},
        {"bytes 5-9/0", false, 0, 0, std::nullopt},
        {"bytes 0-0/0", false, 0, 0, std::nullopt},
        {"bytes */10", false, 0, 0, std::nullopt},
        {"bytes 1-2", false, 0, 0, std::nullopt},
        {"items 1-2/3", false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto range = parse_content_range(c.value);
        // A wrong verdict ends the whole test, so later rows do not run.
        ASSERT_EQ(range.has_value(), c.valid) << c.value;
        if (!range) continue;
        EXPECT_EQ(range->first, c.first) << c.value;
        EXPECT_EQ(range->last, c.last) << c.value;
        EXPECT_EQ(range->total, c.total) << c.value;
    }
}
