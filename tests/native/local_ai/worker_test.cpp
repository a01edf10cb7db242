/*
 * Drives a single-thread job queue through its two ways in: a blocking call that returns the job's
 * result, and a call that returns at once and later hands the result to a continuation. Jobs run
 * in the order they were sent, so a blocking call sent last also proves that the jobs before it
 * are over, and several checks here rest on that. A throw, an error result and a closed worker all
 * come back to the caller as an error text in the result.
 */
#include "local_ai/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace kt = korvane::testing;
using korvane::Result;
using korvane::err;
using korvane::base::LogLevel;
using korvane::local_ai::InferenceWorker;
using korvane::local_ai::dispatch_to_worker;
using korvane::local_ai::dispatch_to_worker_then;

TEST(InferenceWorker, RunsJobsOneAtATimeInSendOrderOnOneNamedThread) {
    kt::LogCapture logs;
    // A plain vector without a lock: the jobs append to it from the worker's one thread, and the
    // test reads it only after the worker's scope has ended.
    std::vector<int> order;
    std::vector<std::future<Result<int>>> answers;
    std::atomic<int> running{0}, most_running{0};
    // Declared outside the worker's scope, as the jobs hold these locals by reference and must not
    // outlive them.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        InferenceWorker worker;
        for (int i = 0; i < 16; ++i) {
            // A promise can only be moved; sharing it keeps the continuation copyable and the
            // promise alive after this loop pass ends.
            auto answer = std::make_shared<std::promise<Result<int>>>();
            answers.push_back(answer->get_future());
            dispatch_to_worker_then<int>(
                [&, i]() -> Result<int> {
                    int now = running.fetch_add(1) + 1;
                    most_running.store(std::max(most_running.load(), now));
                    if (i == 0) released.wait();  // the first job holds up all the others
                    order.push_back(i);
                    running.fetch_sub(1);
                    return i * 10;
                },
                [answer](Result<int> r) { answer->set_value(std::move(r)); }, worker);
        }
        // Nothing blocks the sender: all sixteen are queued while the first one still runs.
        EXPECT_EQ(answers[15].wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        // Must come before the first get(): job 0 waits for it, and the other fifteen wait behind
        // job 0.
        release.set_value();
        for (int i = 0; i < 16; ++i) {
            auto r = answers[i].get();
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, i * 10);
        }
        auto name = dispatch_to_worker<std::string>(
            []() -> Result<std::string> {
                char buffer[32] = {};
                pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                return std::string(buffer);
            },
            worker);
        ASSERT_TRUE(name.ok());
        // Linux limits a thread name to 15 characters and cuts or refuses longer ones; this one
        // has 13.
        EXPECT_EQ(*name, "korvane-infer");
        auto stack = dispatch_to_worker<std::size_t>(
            []() -> Result<std::size_t> {
                pthread_attr_t attr;
                std::size_t size = 0;
                pthread_getattr_np(pthread_self(), &attr);
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
                return size;
            },
            worker);
        ASSERT_TRUE(stack.ok());
        EXPECT_GE(*stack, InferenceWorker::kStackBytes);
    }
    std::vector<int> expected(16);
    for (int i = 0; i < 16; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most_running.load(), 1);
    // Counted without any waiting, so the worker's destructor has to end the thread before it
    // returns.
    EXPECT_EQ(logs.count("inference worker: thread started"), 1u);
    EXPECT_EQ(logs.count("inference worker: dispatch closed, thread exiting"), 1u);
}

TEST(InferenceWorker, ThrowingJobAnswersProcessingFailedAndTheWorkerGoesOn) {
    kt::LogCapture logs;
    InferenceWorker worker;
    // Asks the worker for its own thread id. Equal ids before and after the throw show that the
    // same thread carried on.
    auto thread_of = [&] {
        return dispatch_to_worker<std::thread::id>([] { return Result<std::thread::id>(std::this_thread::get_id()); },
                                                   worker);
    };
    auto before = thread_of();
    auto thrown = dispatch_to_worker<int>([]() -> Result<int> { throw std::runtime_error("tile index out of range"); },
                                          worker);
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), "processing_failed");

    // A job's own error text reaches the caller unchanged.
    auto failed = dispatch_to_worker<int>([] { return Result<int>(err("model_missing")); }, worker);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "model_missing");

    // The reply of the throwing job is released while it unwinds, before the worker logs the
    // panic; the next job's answer proves the worker has finished with it.
    auto after = thread_of();
    EXPECT_TRUE(logs.contains(LogLevel::Error, "panic: tile index out of range"));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "inference worker: a task panicked; the worker is still alive"));
    ASSERT_TRUE(before.ok() && after.ok());
    EXPECT_EQ(*before, *after);
}

TEST(InferenceWorker, DispatchToAGoneWorkerAnswersInternalErrorWithoutRunning) {
    kt::LogCapture logs;
    InferenceWorker worker;
    // After close() a dispatch returns an error at once instead of waiting for an answer that no
    // thread would give.
    worker.close();
    bool ran = false;
    auto r = dispatch_to_worker<int>([&] { ran = true; return Result<int>(1); }, worker);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "internal_error");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(logs.contains(LogLevel::Error, "inference worker: thread is gone, cannot dispatch"));
}

TEST(InferenceWorker, AbandonedCallerLetsTheJobFinishAndDropsTheAnswer) {
    InferenceWorker worker;
    std::atomic<bool> finished{false};
    std::promise<void> go;
    auto started = go.get_future().share();
    {
        // The caller's side is gone before the job runs: its continuation ignores the answer.
        dispatch_to_worker_then<int>(
            [&, started]() -> Result<int> {
                started.wait();
                finished = true;
                return 7;
            },
            [](Result<int>) {}, worker);
    }
    // Set only after the dispatch has returned, so the job cannot have finished while its caller
    // was still there.
    go.set_value();
    // Queued behind the held job; its answer means that job has run to its end, so the flag can be
    // read without a wait.
    auto next = dispatch_to_worker<int>([] { return Result<int>(8); }, worker);
    EXPECT_TRUE(finished.load());
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(*next, 8);
}
