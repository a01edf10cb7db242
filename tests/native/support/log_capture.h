// Captures every log record written while it lives (all levels up to Info, or up to the level
// given), so a test can check the lines a module writes. Installs itself as the process's logger and restores
// "no logger" when destroyed; one at a time.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace korvane::testing {

struct LogLine {
    base::LogLevel level;
    std::string target;
    std::string message;
};

class LogCapture : public base::Logger {
public:
    explicit LogCapture(base::LogLevel up_to = base::LogLevel::Info) {
        base::set_logger(this);
        base::set_max_log_level(up_to);
    }
    ~LogCapture() override {
        base::set_max_log_level(base::LogLevel::Off);
        base::set_logger(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool enabled(base::LogLevel) const override { return true; }
    void log(base::LogLevel level, std::string_view target, std::string_view message) override {
        std::lock_guard guard(lock_);
        lines_.push_back({level, std::string(target), std::string(message)});
    }
    void flush() override {}

    std::vector<LogLine> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Messages only, in order, optionally of one target.
    std::vector<std::string> messages(std::string_view target = {}) const {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (target.empty() || line.target == target) out.push_back(line.message);
        return out;
    }
    bool contains(base::LogLevel level, std::string_view message) const {
        std::lock_guard guard(lock_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const LogLine& l) { return l.level == level && l.message == message; });
    }
    std::size_t count(std::string_view message) const {
        std::lock_guard guard(lock_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) { return l.message == message; }));
    }
    void clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<LogLine> lines_;
};

}  // namespace korvane::testing
