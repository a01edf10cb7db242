// Runs a task on the async runtime and waits for its value, for tests that call asynchronous
// bodies directly. A task that does not end within `limit` fails the test (and the call then
// waits on, since the task still owns what it works on).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "runtime/async_runtime.h"

namespace korvane::testing {

template <class T>
T block_on(runtime::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::promise<T> done;
    auto future = done.get_future();
    runtime::spawn([](runtime::Task<T> t, std::promise<T> p) -> runtime::Task<void> {
        p.set_value(co_await std::move(t));
    }(std::move(task), std::move(done)));
    EXPECT_EQ(future.wait_for(limit), std::future_status::ready) << "the task did not end in time";
    return future.get();
}

}  // namespace korvane::testing
