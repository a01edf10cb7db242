// Runs a test's checks in a fresh process of its own: the test binary started again for that
// test alone (gtest's "threadsafe" death-test style), for checks of state that a process sets
// once and for good (its end, a value fixed at start-up). The child's failed checks are written
// to its error output, which the parent shows with its own failure.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace korvane::testing {

template <class Checks>
void in_a_process_of_its_own(Checks checks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [&checks] {
        int failed = 0;
        {
            ::testing::TestPartResultArray results;
            ::testing::ScopedFakeTestPartResultReporter collect(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            checks();
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& result = results.GetTestPartResult(i);
                if (!result.failed()) continue;
                ++failed;
                std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                             result.line_number(), result.message());
            }
        }
        std::_Exit(failed == 0 ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace korvane::testing
