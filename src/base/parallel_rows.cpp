#include "base/parallel_rows.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace korvane::base::detail {

namespace {

// At most this many threads work on one split, the caller included.
constexpr std::size_t kMaxThreads = 16;

std::size_t machine_threads() {
    return std::min<std::size_t>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
}

// The pool: one worker per processor beyond the caller's. A split is queued as a job that
// wants some helpers; each idle worker takes one place in the front job and runs its drain.
class RowWorkers {
public:
    struct Job {
        void (*drain)(void*);
        void* context;
        std::size_t wanted;    // places still open to helpers
        std::size_t running;   // helpers inside drain
    };

    RowWorkers() {
        const std::size_t count = machine_threads() - 1;
        threads_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }

    void run(std::size_t helpers, void (*drain)(void*), void* context) {
        Job job{drain, context, std::min(helpers, threads_.size()), 0};
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(&job);
        }
        if (job.wanted == 1)
            job_queued_.notify_one();
        else
            job_queued_.notify_all();
        drain(context);
        std::unique_lock lock(mutex_);
        // The caller's run ends when no rows are left, so a helper that has not begun by now
        // would find none: the job's open places close.
        if (job.wanted > 0) std::erase(jobs_, &job);
        job.wanted = 0;
        helper_done_.wait(lock, [&] { return job.running == 0; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            job_queued_.wait(lock, [this] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            if (--job->wanted == 0) jobs_.pop_front();
            ++job->running;
            lock.unlock();
            job->drain(job->context);
            lock.lock();
            if (--job->running == 0) helper_done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable job_queued_;
    std::condition_variable helper_done_;
    std::deque<Job*> jobs_;
    std::vector<std::thread> threads_;
};

RowWorkers& row_workers() {
    // Kept until the process ends and never destroyed: a split still running on another
    // thread while static objects are torn down must find its workers in place.
    static RowWorkers* workers = new RowWorkers;
    return *workers;
}

}  // namespace

std::size_t row_threads_available() { return machine_threads(); }

void run_with_row_workers(std::size_t helpers, void (*drain)(void*), void* context) {
    if (helpers == 0 || machine_threads() <= 1) {
        drain(context);
        return;
    }
    row_workers().run(helpers, drain, context);
}

}  // namespace korvane::base::detail
