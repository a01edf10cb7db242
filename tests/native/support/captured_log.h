// Installs a logger that keeps every record in memory for the lifetime of the object, and
// restores "no logger" afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log.h"

namespace korvane::testing {

struct LogRecord {
    log::Level level;
    std::string target;
    std::string message;
};

class CapturedLog : public log::Logger {
public:
    CapturedLog() {
        log::set_logger(this);
        log::set_max_level(log::Level::Info);
    }
    ~CapturedLog() override {
        log::set_max_level(log::Level::Off);
        log::set_logger(nullptr);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    bool enabled(log::Level) const override { return true; }
    void log(log::Level level, std::string_view target, std::string_view message) override {
        std::lock_guard guard(lock_);
        records_.push_back({level, std::string(target), std::string(message)});
    }
    void flush() override {}

    std::vector<LogRecord> records() const {
        std::lock_guard guard(lock_);
        return records_;
    }

private:
    mutable std::mutex lock_;
    std::vector<LogRecord> records_;
};

}  // namespace korvane::testing
