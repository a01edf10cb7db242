// A stand-in AppHandle for tests: records emitted events and resolves the application
// folders under a folder the test chooses.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/app_handle.h"

namespace korvane::testing {

struct EmittedEvent {
    std::string target;  // "" for every window, else the window label
    std::string event;
    Json payload;
};

// Events and the exit code sit behind one mutex, so code under test may emit from worker threads
// while the test reads.
class FakeApp : public AppHandle {
public:
    explicit FakeApp(std::filesystem::path root) : root_(std::move(root)) {}

    void emit(std::string_view event, const Json& payload) override { record("", event, payload); }
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        record(label, event, payload);
    }
    // Data and local data share one folder: with root /tmp/t both give /tmp/t/data, so a file
    // placed through one is found through the other.
    Result<std::filesystem::path> app_data_dir() const override { return folder("data"); }
    Result<std::filesystem::path> app_local_data_dir() const override { return folder("data"); }
    Result<std::filesystem::path> app_cache_dir() const override { return folder("cache"); }
    // Only stores the code and returns, so the test process keeps running; a later call overwrites
    // an earlier one.
    void exit(int code) override {
        std::lock_guard guard(lock_);
        exit_code_ = code;
    }

    // Hands out a copy made under the lock, so events emitted later neither change nor invalidate
    // it.
    std::vector<EmittedEvent> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    // Matches the whole name whatever the target, keeping the order of emission.
    std::vector<EmittedEvent> events_named(std::string_view name) const {
        std::lock_guard guard(lock_);
        std::vector<EmittedEvent> out;
        for (const auto& e : events_)
            if (e.event == name) out.push_back(e);
        return out;
    }
    int exit_code() const {
        std::lock_guard guard(lock_);
        return exit_code_;
    }
    // Makes folder resolution fail, as when the platform has no such folder.
    void fail_folders(bool fail) { fail_folders_ = fail; }

private:
    // Only joins the path; nothing is created on disk, so whoever writes there must make the
    // folder first.
    Result<std::filesystem::path> folder(const char* name) const {
        if (fail_folders_) return err("no folder");
        return root_ / name;
    }
    void record(std::string_view target, std::string_view event, const Json& payload) {
        std::lock_guard guard(lock_);
        events_.push_back({std::string(target), std::string(event), payload});
    }

    std::filesystem::path root_;
    mutable std::mutex lock_;
    std::vector<EmittedEvent> events_;
    // Stays -1 until exit() is called.
    int exit_code_ = -1;
    bool fail_folders_ = false;
};

}  // namespace korvane::testing
