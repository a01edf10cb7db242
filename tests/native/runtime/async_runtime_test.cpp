/*
 * Drives the coroutine runtime from ordinary test threads: a helper spawns a task, passes its
 * result through a promise and blocks the calling thread on the future, so a test body can be a
 * lambda coroutine. Around that bridge the tests check which thread code runs on, when captures
 * are destroyed, where exceptions end up, and how sleeps, cancellation tokens and one-shot
 * channels finish. Tests that count log records start their capture before they spawn anything.
 */
#include "runtime/async_runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <thread>

#include "support/log_capture.h"

namespace korvane::runtime {
namespace {

using namespace std::chrono_literals;

// Runs `task` on the runtime and waits for its value.
template <class T>
T block_on(Task<T> task) {
    std::promise<T> done;
    auto future = done.get_future();
    // The lambda takes the task and promise as parameters, not captures: parameters are moved into
    // the coroutine frame, while captures would stay in a temporary closure that is gone once this
    // statement ends.
    spawn([](Task<T> t, std::promise<T> p) -> Task<void> { p.set_value(co_await std::move(t)); }(std::move(task),
                                                                                                  std::move(done)));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    // If the task threw, the promise was never set, so get() reports a broken promise rather than
    // the task's own exception.
    return future.get();
}

std::string thread_name() {
    // Linux limits a thread name to 16 bytes with its terminator. The zero fill gives an empty
    // string if the call fails.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(AsyncRuntime, TasksRunOnTheRuntimeAndBlockingWorkOnItsOwnPool) {
    auto names = block_on([]() -> Task<std::vector<std::string>> {
        std::vector<std::string> seen{thread_name()};
        // The coroutine is suspended while the closure runs on the other pool.
        auto joined = co_await run_blocking([] { return thread_name(); });
        seen.push_back(joined.ok() ? joined.value() : joined.error());
        seen.push_back(thread_name());  // back on the runtime after the closure
        co_return seen;
    }());
    EXPECT_EQ(names, (std::vector<std::string>{"korvane-rt", "korvane-block", "korvane-rt"}));
}

TEST(AsyncRuntime, BlockingClosureAndItsCapturesAreReleasedOnceItHasRun) {
    auto owned = std::make_shared<std::string>("frame data");
    // The weak pointer watches without owning. The string's only owner is moved from the test to
    // the parameter, then into the closure, so it expires only if the pool destroys the closure
    // instead of keeping it.
    std::weak_ptr<std::string> watch = owned;
    auto value = block_on([](std::shared_ptr<std::string> data) -> Task<std::string> {
        auto work = [data = std::move(data)] { return *data + " decoded"; };
        auto joined = co_await run_blocking(std::move(work));
        co_return joined.ok() ? joined.value() : joined.error();
    }(std::move(owned)));
    EXPECT_EQ(value, "frame data decoded");
    EXPECT_TRUE(watch.expired());
}

TEST(AsyncRuntime, BlockingClosureThatThrowsComesBackAsAnErrorAndIsLogged) {
    testing::LogCapture captured;
    auto outcome = block_on([]() -> Task<std::string> {
        auto failed = co_await run_blocking([]() -> int { throw std::runtime_error("decoder exploded"); });
        // A second closure, this one returning nothing, shows that blocking work still succeeds
        // after one has thrown.
        auto fine = co_await run_blocking([] {});
        co_return (failed.ok() ? std::string("ok") : failed.error()) + "|" + (fine.ok() ? "ok" : fine.error());
    }());
    EXPECT_EQ(outcome, "decoder exploded|ok");
    auto records = captured.lines();
    // Fatal on purpose, since the lines below index records[0]. Nothing polls here: the record has
    // to be written before the awaiting task gets its error.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::LogLevel::Error);
    EXPECT_EQ(records[0].target, "app_lib::app_log");
    EXPECT_TRUE(records[0].message.starts_with("panic: panicked at ")) << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with(":\ndecoder exploded")) << records[0].message;
}

TEST(AsyncRuntime, TaskThatThrowsIsLoggedAndTheRuntimeKeepsServing) {
    testing::LogCapture captured;
    std::promise<void> thrown;
    auto after = thrown.get_future();
    spawn([](std::promise<void> p) -> Task<void> {
        // Fulfilled before the throw, so the waiting test knows only that the task got this far,
        // not that its failure has been handled.
        p.set_value();
        throw std::logic_error("task went wrong");
        // Never reached, but it makes the lambda a coroutine. Without it this would be a plain
        // function that throws into the test thread before spawn is even called.
        co_return;
    }(std::move(thrown)));
    after.wait();
    EXPECT_EQ(block_on([]() -> Task<int> { co_return 42; }()), 42);
    // The panic record is written by the completion of the failed task; give it a moment.
    for (int i = 0; i < 100 && captured.lines().empty(); ++i) std::this_thread::sleep_for(10ms);
    // The polling gives up after 100 rounds of 10 ms, about one second, and a missing record then
    // fails the count below.
    auto records = captured.lines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].message.starts_with("panic: panicked at ")) << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with(":\ntask went wrong")) << records[0].message;
}

TEST(AsyncRuntime, ManyTasksWaitingAtOnceDoNotHoldThreads) {
    // Far more sleeping tasks than runtime threads all finish in about one sleep.
    constexpr int kTasks = 200;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::future<bool>> done;
    for (int i = 0; i < kTasks; ++i) {
        std::promise<bool> slept;
        done.push_back(slept.get_future());
        spawn([](std::promise<bool> p) -> Task<void> { p.set_value(co_await sleep_for(100ms)); }(std::move(slept)));
    }
    for (auto& f : done) EXPECT_TRUE(f.get());
    // If each sleep held a thread, 200 sleeps of 100 ms would add up to 20 s of thread time, which
    // even four threads could not finish in under 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(AsyncRuntime, SleepEndsEarlyWhenCancelled) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(block_on(sleep_for(30ms)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    CancellationToken token;
    // The thread gets its own copy of the token. Copies share one state, so cancelling this one
    // wakes the sleeper that holds the other.
    std::thread canceller([token] {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    });
    start = std::chrono::steady_clock::now();
    // False means the sleep was cut short, true that it ran its full time.
    EXPECT_FALSE(block_on(sleep_for(60s, token)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    canceller.join();

    // A token cancelled beforehand ends the sleep at once.
    EXPECT_FALSE(block_on(sleep_for(60s, token)));
}

TEST(AsyncRuntime, CancellationTokenRunsEachCallbackOnce) {
    CancellationToken token;
    CancellationToken copy = token;
    int kept = 0, forgotten = 0, late = 0;
    token.on_cancel([&] { ++kept; });
    auto id = token.on_cancel([&] { ++forgotten; });
    token.forget(id);
    EXPECT_FALSE(copy.is_cancelled());
    copy.cancel();
    // The second cancel must do nothing, which is why kept is still 1 below.
    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
    token.on_cancel([&] { ++late; });  // already cancelled: runs at once
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(forgotten, 0);
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(CancellationToken().is_cancelled());  // fresh tokens share nothing
}

TEST(AsyncRuntime, OneShotDeliversOneValueOrReportsTheDroppedSender) {
    {   // sent before the receiver waits
        auto [tx, rx] = oneshot<std::string>();
        std::move(tx).send("early");
        EXPECT_EQ(block_on(std::move(rx).receive()), std::optional<std::string>("early"));
    }
    {   // sent from another thread while the receiver waits
        auto [tx, rx] = oneshot<std::unique_ptr<int>>();
        // The closure must be mutable, because sending moves from the captured sender.
        std::thread sender([tx = std::move(tx)]() mutable {
            std::this_thread::sleep_for(20ms);
            std::move(tx).send(std::make_unique<int>(7));
        });
        auto got = block_on(std::move(rx).receive());
        // Joined before the fatal assertion: returning from the test with a joinable thread would
        // end the process.
        sender.join();
        ASSERT_TRUE(got.has_value());
        // The first star opens the optional, the second the unique_ptr. A move-only type shows
        // that the value is moved through the channel.
        EXPECT_EQ(**got, 7);
    }
    {   // dropped unsent while the receiver waits
        auto [tx, rx] = oneshot<int>();
        std::thread dropper([tx = std::move(tx)]() mutable {
            std::this_thread::sleep_for(20ms);
            // Moving the sender into a local destroys it unsent when the closure returns, and the
            // waiting receiver then gets an empty optional.
            auto gone = std::move(tx);
        });
        EXPECT_EQ(block_on(std::move(rx).receive()), std::nullopt);
        dropper.join();
    }
    {   // dropped before the receiver waits
        auto [tx, rx] = oneshot<int>();
        { auto gone = std::move(tx); }
        EXPECT_EQ(block_on(std::move(rx).receive()), std::nullopt);
    }
}

}  // namespace
}  // namespace korvane::runtime
