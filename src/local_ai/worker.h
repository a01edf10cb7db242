// The inference worker: one dedicated thread, "korvane-infer", that runs every local AI job,
// one at a time, in the order the jobs were sent. Jobs are boxed call-once units of work taken
// from an unbounded first-in-first-out queue; each answers its caller through a one-shot
// channel (runtime/oneshot.h). A job that throws is caught, logged, and the worker goes on
// with the next job; its caller gets "processing_failed".
//
// Errors of a dispatch: "internal_error" when the worker thread is gone (or could not be
// started), "processing_failed" when the job ended without answering.
//
// Thread-safe: jobs may be sent from any thread. Log lines use the target app_lib::worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <pthread.h>

#include "base/error_codes.h"
#include "base/result.h"
#include "runtime/oneshot.h"

namespace korvane::local_ai {

// A heap-allocated, move-only unit of work that runs at most once.
class InferenceJob {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InferenceJob>>>
    explicit InferenceJob(F&& work) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(work))) {}
    InferenceJob(InferenceJob&&) noexcept = default;
    InferenceJob& operator=(InferenceJob&&) noexcept = default;

    // Runs the work and frees it, also when the work throws (the exception propagates).
    void run() && {
        auto impl = std::move(impl_);
        impl->run();
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F f) : work(std::move(f)) {}
        void run() override { work(); }
        F work;
    };
    std::unique_ptr<Base> impl_;
};

class InferenceWorker {
public:
    static constexpr const char* kThreadName = "korvane-infer";  // thread names hold 15 characters
    static constexpr std::size_t kStackBytes = 16u * 1024u * 1024u;

    // Starts the thread. When it cannot be started the worker counts as gone.
    InferenceWorker();
    // Closes the queue, lets queued jobs finish and joins the thread. The process's worker is
    // never destroyed.
    ~InferenceWorker();
    InferenceWorker(const InferenceWorker&) = delete;
    InferenceWorker& operator=(const InferenceWorker&) = delete;

    // Queues the job, taking it over. False when the worker thread is gone; the job then stays
    // with the caller.
    bool send(InferenceJob& job);
    // Refuses later jobs; the queued ones still run, then the thread ends.
    void close();

private:
    static void* thread_main(void* self);
    void loop();

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<InferenceJob> queue_;
    bool closed_ = false;
    bool started_ = false;
    pthread_t thread_{};
};

// The process's worker, started on first use.
InferenceWorker& inference_worker();

// Logs that a job could not be dispatched; the dispatch answers "internal_error".
void log_worker_gone();

// Sends `work` (a callable returning Result<T>) to the worker. `done` receives its result, or
// "processing_failed" when the job ended without answering (it threw); it runs on the worker
// thread, or at once with "internal_error" when the worker is gone. Nothing blocks.
template <class T, class F>
void dispatch_to_worker_then(F work, std::function<void(Result<T>)> done,
                             InferenceWorker& worker = inference_worker()) {
    auto gone = std::make_shared<bool>(false);
    auto reply = runtime::oneshot_then<Result<T>>([done = std::move(done), gone](std::optional<Result<T>> result) {
        if (result) return done(std::move(*result));
        done(err(*gone ? "internal_error" : "processing_failed"));
    });
    InferenceJob job([work = std::move(work), reply = std::move(reply)]() mutable { std::move(reply).send(work()); });
    if (!worker.send(job)) {
        log_worker_gone();
        *gone = true;
        InferenceJob dropped = std::move(job);  // freed unrun, and with it the reply sender
    }
}

// What an image job answers for its task's outcome: the value, or the error through the
// error-code filter with the fallback "processing_failed" (a known code passes, any other
// text is logged and replaced).
template <class T>
Result<T> filtered_job_answer(Result<T> outcome) {
    if (!outcome.ok()) return err(base::sanitize_error_code(outcome.take_error(), "processing_failed"));
    return outcome;
}

// The blocking form: sends `work` and waits for its answer.
template <class T, class F>
Result<T> dispatch_to_worker(F work, InferenceWorker& worker = inference_worker()) {
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    dispatch_to_worker_then<T>(
        std::move(work), [answer](Result<T> result) { answer->set_value(std::move(result)); }, worker);
    return future.get();
}

}  // namespace korvane::local_ai
