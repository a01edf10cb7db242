// The app log: the one file logger of the process, installed behind the facade of log.h.
// Each accepted record becomes one line "[HH:MM:SS.mmm] LEVEL target: message" (local
// time, redacted message with its control characters escaped: a line break in a message is
// written "\n") appended to "app.log" in the log folder. The panic record alone spans two
// lines, its location and its message. The file is rotated
// into "app.1.log" when a line would take it past 512 KiB, and a process writes at most
// 2 MiB of lines before one notice "[log suppressed: session write budget reached]".
// Lines go straight to the file (no buffering), so a crash loses at most the line being
// written. A std::terminate handler and the catches at thread and task boundaries record
// fatal errors as "panic: ..." records.
//
// What can fail: setting up the folder or the file; the process then runs without a log
// (every log statement returns at once). A line that cannot be written is lost silently.
// Thread-safe: every function may be called from any thread once init has run on the main
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/result.h"

namespace korvane::runtime {

inline constexpr std::uint64_t kRotationLimit = 524'288;
inline constexpr std::uint64_t kBudgetThreshold = 2'097'151;
inline constexpr std::string_view kBudgetNotice = "[log suppressed: session write budget reached]";
inline constexpr std::string_view kTarget = "app_lib::app_log";

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The logger of one log folder. A process normally has exactly one, made by init_app_log.
class AppLogger final : public base::Logger {
public:
    // Creates the folder with its parents and opens "app.log" for appending (created with
    // mode 0600 when missing). The error says which step failed.
    static Result<std::unique_ptr<AppLogger>> open(const std::filesystem::path& folder, Clock clock);

    bool enabled(base::LogLevel level) const override;
    void log(base::LogLevel level, std::string_view target, std::string_view message) override;
    void flush() override;

    // Waits until a line being written is complete (takes the log lock and releases it).
    void sync() const;

    // Line bytes accepted so far, line feeds and the notice not counted.
    std::uint64_t bytes_total() const { return bytes_total_.load(std::memory_order_relaxed); }

    const std::filesystem::path& current_path() const { return current_; }
    const std::filesystem::path& previous_path() const { return previous_; }

    ~AppLogger() override;
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

private:
    AppLogger(std::filesystem::path folder, int fd, std::uint64_t written, Clock clock);
    void write_line(std::string_view line);  // log lock held
    void rotate();                           // log lock held

    std::filesystem::path current_, previous_;
    Clock clock_;
    mutable std::mutex lock_;
    int fd_;
    std::uint64_t written_;
    std::atomic<std::uint64_t> bytes_total_{0};
};

// Opens the log in os::log_dir() with the system clock and installs it: the facade's
// logger, maximum level INFO, the std::terminate handler, then the session-start record
// "--- session start: YYYY-MM-DD HH:MM:SS v<version> ---". Called once, first, at start-up.
void init_app_log();

// As init_app_log, for the given folder and clock. Returns false when the log could not be
// set up (then nothing is installed). A logger replaced by a later call stays alive until
// exit, so a thread still writing to it is safe.
bool init_app_log_in(const std::filesystem::path& folder, Clock clock);

// The installed logger, or null when the process runs without a log.
AppLogger* installed();

// Takes and releases the installed logger's lock (no-op without a log).
void sync_with_writer();

// Records a fatal error caught at a thread or task boundary: an ERROR record with target
// "app_lib::app_log" and the message "panic: panicked at FILE:LINE:COLUMN:\n<message>".
// Does nothing while the facade is off.
void log_panic(std::string_view message, std::source_location where = std::source_location::current());

// The text of a caught exception: what() for a std::exception, else "unknown exception".
std::string exception_text(std::exception_ptr error);

// The std::terminate handler installed by init: logs the uncaught exception as a panic
// record, then aborts.
[[noreturn]] void on_terminate();

}  // namespace korvane::runtime

namespace korvane::runtime {

// Local time as "%Y-%m-%d %H:%M:%S" (the session-start record, the diagnostic bundle).
std::string local_date_time(std::chrono::system_clock::time_point when);

}  // namespace korvane::runtime
