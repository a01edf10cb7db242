#include "base/parallel_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::base {
namespace {

// Counts how often each row of [0, n) was handed to a body.
std::vector<int> visits(std::uint32_t n, std::size_t work_per_row) {
    std::vector<std::atomic<int>> seen(n);
    parallel_rows(n, work_per_row, [&](std::uint32_t begin, std::uint32_t end) {
        ASSERT_LE(begin, end);
        ASSERT_LE(end, n);
        for (std::uint32_t y = begin; y < end; ++y) seen[y].fetch_add(1);
    });
    std::vector<int> out;
    for (auto& s : seen) out.push_back(s.load());
    return out;
}

TEST(ParallelRows, EveryRowIsHandedOutExactlyOnce) {
    struct Case {
        std::uint32_t n;
        std::size_t work_per_row;
    };
    // Empty, on the caller only, just enough for a second thread, more threads than rows would
    // give, and a large split with a block size that does not divide the rows.
    const Case cases[] = {{0, 1u << 20}, {1, 1u << 20}, {100, 10}, {2, 1u << 18}, {5, 1u << 30}, {1081, 1u << 16}};
    for (const auto& c : cases) {
        const auto seen = visits(c.n, c.work_per_row);
        for (std::uint32_t y = 0; y < c.n; ++y) ASSERT_EQ(seen[y], 1) << "n " << c.n << ", row " << y;
    }
}

TEST(ParallelRows, WorkersHelpTheCaller) {
    if (detail::row_threads_available() < 2) GTEST_SKIP() << "one processor: every split stays on the caller";
    // The first range waits until a second thread has entered the body; the caller holds that
    // range, so only a worker can end the wait.
    std::mutex mutex;
    std::condition_variable entered;
    std::vector<std::thread::id> threads;
    parallel_rows(64, 1u << 20, [&](std::uint32_t begin, std::uint32_t) {
        std::unique_lock lock(mutex);
        if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
            threads.push_back(std::this_thread::get_id());
        entered.notify_all();
        if (begin == 0) entered.wait(lock, [&] { return threads.size() >= 2; });
    });
    EXPECT_GE(threads.size(), 2u);
}

// A thread's own flag: false on every thread until it first runs a body.
thread_local bool t_has_run = false;

TEST(ParallelRows, RepeatedSplitsReuseTheSameThreads) {
    std::atomic<int> new_threads{0};
    for (int call = 0; call < 200; ++call) {
        parallel_rows(256, 1u << 20, [&](std::uint32_t, std::uint32_t) {
            if (!t_has_run) {
                t_has_run = true;
                new_threads.fetch_add(1);
            }
        });
    }
    // The caller and the pool's workers, whatever other suites started before.
    EXPECT_LE(new_threads.load(), static_cast<int>(detail::row_threads_available()));
}

TEST(ParallelRows, ConcurrentAndNestedSplitsEachCoverTheirRows) {
    constexpr int kCallers = 4;
    constexpr std::uint32_t kOuter = 48, kInner = 300;
    std::vector<std::thread> callers;
    std::vector<int> bad(kCallers, 0);
    for (int k = 0; k < kCallers; ++k) {
        callers.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) {
                std::vector<std::atomic<int>> seen(kOuter * kInner);
                parallel_rows(kOuter, 1u << 20, [&](std::uint32_t begin, std::uint32_t end) {
                    for (std::uint32_t y = begin; y < end; ++y)
                        parallel_rows(kInner, 1u << 18, [&](std::uint32_t b, std::uint32_t e) {
                            for (std::uint32_t x = b; x < e; ++x) seen[y * kInner + x].fetch_add(1);
                        });
                });
                for (auto& s : seen) bad[k] += s.load() != 1;
            }
        });
    }
    for (auto& t : callers) t.join();
    for (int k = 0; k < kCallers; ++k) EXPECT_EQ(bad[k], 0) << "caller " << k;
}

}  // namespace
}  // namespace korvane::base
