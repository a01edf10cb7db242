// A Responder for tests: records every answer (with the answering thread) and whether the
// responder was destroyed, so that a test can check that an invoke was answered exactly
// once, from where, and released afterwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/invoke.h"

namespace korvane::testing {

struct Answer {
    bool ok = false;
    std::string json_text;  // a success answer
    Json error;             // a failure answer
    std::thread::id thread;
};

class AnswerLog {
public:
    void add(Answer a) {
        std::lock_guard guard(lock_);
        answers_.push_back(std::move(a));
        changed_.notify_all();
    }
    void released() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits until the responder is destroyed (the invoke is fully done with) or `limit` passes.
    bool wait_released(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return released_; });
    }
    std::vector<Answer> answers() const {
        std::lock_guard guard(lock_);
        return answers_;
    }
    bool is_released() const {
        std::lock_guard guard(lock_);
        return released_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
    bool released_ = false;
};

class FakeResponder : public framework::Responder {
public:
    explicit FakeResponder(std::shared_ptr<AnswerLog> log) : log_(std::move(log)) {}
    ~FakeResponder() override { log_->released(); }
    void resolve(std::string json_text) override {
        log_->add({true, std::move(json_text), {}, std::this_thread::get_id()});
    }
    void reject(Json error) override { log_->add({false, {}, std::move(error), std::this_thread::get_id()}); }

private:
    std::shared_ptr<AnswerLog> log_;
};

inline framework::Invoke make_invoke(std::string command, std::variant<Json, framework::Bytes> payload,
                                     std::shared_ptr<AnswerLog> log, std::shared_ptr<AppHandle> app = nullptr) {
    framework::Invoke invoke;
    invoke.command = std::move(command);
    invoke.payload = std::move(payload);
    invoke.window_label = "main";
    invoke.app = std::move(app);
    invoke.responder = std::make_unique<FakeResponder>(std::move(log));
    return invoke;
}

}  // namespace korvane::testing
