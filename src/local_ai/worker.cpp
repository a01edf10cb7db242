/*
 * Runs queued jobs one after another on a single thread. Senders push under lock_ and wake the
 * loop, which takes out one job at a time and runs it with the lock released. Closing only bars
 * new jobs, so the loop ends once the queue is empty.
 */
#include "local_ai/worker.h"

#include <cstring>
#include <exception>

#include "base/log.h"
#include "base/system_error.h"

namespace korvane::local_ai {

namespace {
constexpr const char* kTarget = "app_lib::worker";
}

InferenceWorker::InferenceWorker() {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        // The stack size counts only if it is set before the thread is created; attr can go right
        // afterwards because the thread keeps no reference to it.
        rc = pthread_attr_setstacksize(&attr, kStackBytes);
        if (rc == 0) rc = pthread_create(&thread_, &attr, &InferenceWorker::thread_main, this);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        // No worker: every dispatch answers "internal_error" instead of the process ending.
        KLOG_ERROR(kTarget, "failed to spawn the inference worker thread: {}", base::errno_text(rc));
        closed_ = true;
        return;
    }
    started_ = true;
    pthread_setname_np(thread_, kThreadName);
}

InferenceWorker::~InferenceWorker() {
    close();
    // After a failed start thread_ holds no valid handle to join.
    if (started_) pthread_join(thread_, nullptr);
}

void InferenceWorker::close() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock so that the loop cannot miss it between testing its wait condition
        // and going to sleep.
        closed_ = true;
    }
    ready_.notify_all();
}

bool InferenceWorker::send(InferenceJob& job) {
    {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void* InferenceWorker::thread_main(void* self) {
    static_cast<InferenceWorker*>(self)->loop();
    return nullptr;
}

void InferenceWorker::loop() {
    KLOG_INFO(kTarget, "inference worker: thread started");
    for (;;) {
        std::optional<InferenceJob> job;
        {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [this] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) break;  // closed and drained
            // Moved out here and run after the lock is released, so send() and close() do not wait
            // for a long job.
            job.emplace(std::move(queue_.front()));
            queue_.pop_front();
        }
        try {
            std::move(*job).run();
        } catch (const std::exception& e) {
            KLOG_ERROR(kTarget, "panic: {}", e.what());
            KLOG_ERROR(kTarget, "inference worker: a task panicked; the worker is still alive");
        } catch (...) {
            KLOG_ERROR(kTarget, "panic: unknown exception");
            KLOG_ERROR(kTarget, "inference worker: a task panicked; the worker is still alive");
        }
    }
    KLOG_INFO(kTarget, "inference worker: dispatch closed, thread exiting");
}

InferenceWorker& inference_worker() {
    // Never destroyed: the worker lives until the process ends.
    static InferenceWorker* worker = new InferenceWorker();
    return *worker;
}

void log_worker_gone() { KLOG_ERROR(kTarget, "inference worker: thread is gone, cannot dispatch"); }

}  // namespace korvane::local_ai
