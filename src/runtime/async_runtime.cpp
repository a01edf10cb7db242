#include "runtime/async_runtime.h"

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "runtime/app_log.h"

namespace korvane::runtime {

namespace {

// An io_context run by a fixed set of named threads. It is never destroyed: tasks may still
// hold it while static destructors run at exit.
class Pool {
public:
    Pool(const char* thread_name, unsigned threads) : work_(asio::make_work_guard(context_)) {
        for (unsigned i = 0; i < threads; ++i) {
            std::thread thread([this] { run(); });
            pthread_setname_np(thread.native_handle(), thread_name);
            thread.detach();
        }
    }
    asio::any_io_executor executor() { return context_.get_executor(); }

private:
    void run() {
        // Handlers catch their own exceptions; this keeps the thread serving should one not.
        for (;;) {
            try {
                context_.run();
                return;
            } catch (...) {
                record_panic(std::current_exception());
            }
        }
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
};

constexpr unsigned kBlockingThreads = 16;

Pool& task_pool() {
    static Pool* pool = new Pool("korvane-rt", std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

Pool& blocking() {
    static Pool* pool = new Pool("korvane-block", kBlockingThreads);
    return *pool;
}

}  // namespace

asio::any_io_executor runtime() { return task_pool().executor(); }

asio::any_io_executor blocking_pool() { return blocking().executor(); }

Lane make_lane() { return asio::make_strand(blocking_pool()); }

std::string record_panic(std::exception_ptr error, std::source_location where) {
    std::string text = runtime::exception_text(error);
    runtime::log_panic(text, where);
    return text;
}

void spawn(Task<void> task) {
    asio::co_spawn(runtime(), std::move(task), [](std::exception_ptr error) {
        if (error) record_panic(error);
    });
}

struct CancellationToken::State {
    std::mutex lock;
    bool cancelled = false;
    std::uint64_t next_id = 1;
    std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard guard(state_->lock);
        if (state_->cancelled) return;
        state_->cancelled = true;
        callbacks.swap(state_->callbacks);
    }
    for (auto& [id, fn] : callbacks) fn();
}

bool CancellationToken::is_cancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
}

std::uint64_t CancellationToken::on_cancel(std::function<void()> fn) const {
    {
        std::lock_guard guard(state_->lock);
        if (!state_->cancelled) {
            std::uint64_t id = state_->next_id++;
            state_->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancellationToken::forget(std::uint64_t id) const {
    std::lock_guard guard(state_->lock);
    state_->callbacks.erase(id);
}

namespace {

// The timer and whether it was cancelled, under one lock: a timer object must not be used
// from two threads at once, and the cancel callback runs on the cancelling thread.
struct Sleep {
    explicit Sleep(asio::any_io_executor ex) : timer(std::move(ex)) {}
    std::mutex lock;
    bool cancelled = false;
    asio::steady_timer timer;
};

}  // namespace

Task<bool> sleep_for(std::chrono::steady_clock::duration duration, CancellationToken cancel) {
    auto sleep = std::make_shared<Sleep>(co_await asio::this_coro::executor);
    sleep->timer.expires_after(duration);
    std::uint64_t id = cancel.on_cancel([sleep] {
        std::lock_guard guard(sleep->lock);
        sleep->cancelled = true;
        sleep->timer.cancel();
    });
    // The initiation captures a plain pointer: `sleep` outlives it in this frame, and g++ 12
    // mishandles the destruction of captured shared pointers in temporaries of a co_await.
    bool elapsed = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [sleep = sleep.get()](auto handler) {
            std::lock_guard guard(sleep->lock);
            if (sleep->cancelled) {
                auto home = asio::get_associated_executor(handler);
                asio::post(home, [h = std::move(handler)]() mutable { std::move(h)(false); });
                return;
            }
            sleep->timer.async_wait([h = std::move(handler)](std::error_code ec) mutable {
                std::move(h)(!ec);
            });
        },
        asio::use_awaitable);
    cancel.forget(id);
    co_return elapsed;
}

}  // namespace korvane::runtime
