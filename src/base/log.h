// Logging facade used by every module. A record has a level, a target (a module path such
// as "app_lib::worker") and a message formatted with fmt. The one logger of the process is
// installed by app_log; until then, and when it could not be set up, the maximum level is
// Off and every statement returns before formatting anything.
//
// Thread-safe: any thread may log at any time.
#pragma once

#include <atomic>
#include <string_view>

#include <fmt/format.h>

namespace korvane::base {

enum class LogLevel : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view log_level_name(LogLevel level);

// The logger behind the facade. `log` receives the formatted message; the logger adds the
// time, level and target itself.
class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(LogLevel level) const = 0;
    virtual void log(LogLevel level, std::string_view target, std::string_view message) = 0;
    virtual void flush() = 0;
};

// Installs the process's logger (not owned; it must live until exit) and sets the maximum level.
void set_logger(Logger* logger);
void set_max_log_level(LogLevel level);
LogLevel max_log_level();

inline bool log_admits(LogLevel level) {
    extern std::atomic<int> g_max_log_level;
    return static_cast<int>(level) <= g_max_log_level.load(std::memory_order_relaxed) &&
           level != LogLevel::Off;
}

// Hands a formatted record to the logger. Prefer the macros below, which test the level
// before any formatting.
void write_log(LogLevel level, std::string_view target, std::string_view message);

// The logger may itself drop a record before formatting (the app log's byte budget).
bool logger_accepts(LogLevel level);

template <class... Args>
void log_record(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!log_admits(level) || !logger_accepts(level)) return;
    write_log(level, target, fmt::vformat(format, fmt::make_format_args(args...)));
}

void flush_log();

}  // namespace korvane::base

#define KLOG_AT(level, target, ...) ::korvane::base::log_record((level), (target), __VA_ARGS__)
#define KLOG_ERROR(target, ...) KLOG_AT(::korvane::base::LogLevel::Error, (target), __VA_ARGS__)
#define KLOG_WARN(target, ...) KLOG_AT(::korvane::base::LogLevel::Warn, (target), __VA_ARGS__)
#define KLOG_INFO(target, ...) KLOG_AT(::korvane::base::LogLevel::Info, (target), __VA_ARGS__)
#define KLOG_DEBUG(target, ...) KLOG_AT(::korvane::base::LogLevel::Debug, (target), __VA_ARGS__)
#define KLOG_TRACE(target, ...) KLOG_AT(::korvane::base::LogLevel::Trace, (target), __VA_ARGS__)
