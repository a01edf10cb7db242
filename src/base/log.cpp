/*
 * Keeps the logger pointer and the level limit in two atomics, so the facade itself takes no lock.
 * log_record() compares the level with the limit, asks logger_accepts(), and only then formats and
 * calls write_log(). While no logger is set, records are dropped and a flush does nothing.
 */
#include "base/log.h"

namespace korvane::base {

std::atomic<int> g_max_log_level{static_cast<int>(LogLevel::Off)};

namespace {
std::atomic<Logger*> g_logger{nullptr};
}

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
        case LogLevel::Off: break;
    }
    return "OFF";
}

// The release store pairs with the acquire loads below: a thread that sees the pointer also sees
// the logger's construction completed.
void set_logger(Logger* logger) { g_logger.store(logger, std::memory_order_release); }

void set_max_log_level(LogLevel level) { g_max_log_level.store(static_cast<int>(level), std::memory_order_relaxed); }

LogLevel max_log_level() { return static_cast<LogLevel>(g_max_log_level.load(std::memory_order_relaxed)); }

bool logger_accepts(LogLevel level) {
    Logger* logger = g_logger.load(std::memory_order_acquire);
    return logger != nullptr && logger->enabled(level);
}

void write_log(LogLevel level, std::string_view target, std::string_view message) {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->log(level, target, message);
}

void flush_log() {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->flush();
}

}  // namespace korvane::base
