// The process-wide async runtime: a multi-thread pool for tasks (C++20 coroutines on
// standalone Asio) and a separate blocking pool for work that holds a thread for long
// (media, thumbnails, the model library, Blender). Both are created on first use and live
// until the process exits; nothing shuts them down.
//
// A task is a `runtime::Task<T>` coroutine started with `spawn`. Inside a task:
//   auto joined = co_await runtime::run_blocking(work);   // see run_blocking on naming `work`
//   bool slept  = co_await runtime::sleep_for(500ms, token);
//   auto reply  = co_await std::move(receiver).receive();
//
// Failures: an exception never leaves a task or a closure. One that escapes a spawned task
// ends that task and is logged as a panic record; one thrown by a `run_blocking` closure is
// logged the same way and comes back to the awaiting task as the error of its Result.
//
// Thread-safe: every function here may be called from any thread. A CancellationToken and
// the two ends of a one-shot channel may be used from different threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "base/result.h"
#include "runtime/oneshot.h"

namespace korvane::runtime {

template <class T = void>
using Task = asio::awaitable<T>;

// The task pool's executor (one thread per processor core, at least two).
asio::any_io_executor runtime();
// The blocking pool's executor (a fixed set of threads, so that a few long conversions do
// not hold up short work such as thumbnails).
asio::any_io_executor blocking_pool();

// A serial lane of the blocking pool: handlers posted to one lane run one at a time, in the
// order they were posted, each on some thread of the pool. A lane holds at most one pool
// thread at a time, so a fixed set of lanes leaves the rest of the pool to other work.
using Lane = asio::strand<asio::any_io_executor>;
Lane make_lane();

// Starts `task` on the task pool and returns at once.
void spawn(Task<void> task);

// Logs `error` as a panic record of the app log, located at `where`, and returns the
// exception's text.
std::string record_panic(std::exception_ptr error, std::source_location where = std::source_location::current());

namespace detail {

template <class F, class R = std::invoke_result_t<F&>>
Result<R> call_catching(F& fn) {
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return {};
        } else {
            return Result<R>(fn());
        }
    } catch (...) {
        return err(record_panic(std::current_exception()));
    }
}

}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting task, on its own executor, with
// fn's value; when fn throws, with the exception's text as the error. fn is destroyed on the
// pool before the task resumes.
//
// g++ 12 destroys a temporary closure with captures (or any brace-initialised aggregate)
// twice when it appears inside a co_await expression. Name the closure first:
//   auto work = [path] { return probe(path); };
//   auto joined = co_await runtime::run_blocking(std::move(work));
template <class F>
Task<Result<std::invoke_result_t<F&>>> run_blocking(F fn) {
    using Joined = Result<std::invoke_result_t<F&>>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Joined)>(
        [](auto handler, F work) {
            asio::post(blocking_pool(), [handler = std::move(handler), work = std::optional<F>(std::move(work))]() mutable {
                Joined joined = detail::call_catching(*work);
                work.reset();
                auto home = asio::get_associated_executor(handler);
                asio::post(home, [handler = std::move(handler), joined = std::move(joined)]() mutable {
                    std::move(handler)(std::move(joined));
                });
            });
        },
        asio::use_awaitable, std::move(fn));
}

// A cancellation flag shared by its copies. Cancelling is one-way and idempotent.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;

    // Runs `fn` once when the token is cancelled: on the cancelling thread, or at once on
    // this thread when it already is. `forget` drops a callback that has not run yet.
    std::uint64_t on_cancel(std::function<void()> fn) const;
    void forget(std::uint64_t id) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Waits `duration` without holding a thread. Returns true when the time passed, false when
// `cancel` was cancelled first (or already was).
Task<bool> sleep_for(std::chrono::steady_clock::duration duration, CancellationToken cancel = {});

// The awaiting end of a one-shot channel (oneshot.h): `oneshot` makes a sender and a receiver
// whose task awaits the value.
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

namespace detail {

template <class T, class Handler>
struct HandlerWaiter final : OneShotState<T>::Waiter {
    explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
    void complete(std::optional<T> value) override {
        auto home = asio::get_associated_executor(handler);
        asio::post(home, [h = std::move(handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
    }
    Handler handler;
};

}  // namespace detail

template <class T>
class OneShotReceiver {
public:
    // The sent value, or nothing when the sender was dropped unsent. Receives once.
    Task<std::optional<T>> receive() && { return wait(std::move(state_)); }

private:
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

    static Task<std::optional<T>> wait(std::shared_ptr<detail::OneShotState<T>> state) {
        if (!state) co_return std::nullopt;
        // A plain pointer: `state` outlives the initiation in this frame (see sleep_for).
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
            [state = state.get()](auto handler) {
                using Waiter = detail::HandlerWaiter<T, decltype(handler)>;
                auto waiter = std::make_unique<Waiter>(std::move(handler));
                std::optional<T> ready;
                {
                    std::lock_guard guard(state->lock);
                    if (!state->done) {
                        state->waiter = std::move(waiter);
                        return;
                    }
                    ready = std::move(state->outcome);
                }
                waiter->complete(std::move(ready));
            },
            asio::use_awaitable);
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {detail::make_sender(state), OneShotReceiver<T>(state)};
}

}  // namespace korvane::runtime
