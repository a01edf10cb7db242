// Runs a task of the async runtime to its end from a test and hands back its value.
#pragma once

#include <future>
#include <utility>

#include "runtime/async_runtime.h"

namespace korvane::testing {

namespace detail {
template <class T>
runtime::Task<void> deliver(runtime::Task<T> task, std::promise<T>* out) {
    out->set_value(co_await std::move(task));
}
}  // namespace detail

// Blocks until `task` has finished on the runtime.
template <class T>
T task_result(runtime::Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    runtime::spawn(detail::deliver(std::move(task), &promise));
    return future.get();
}

}  // namespace korvane::testing
