#include "base/log.h"

namespace korvane::log {

std::atomic<int> g_max_level{static_cast<int>(Level::Off)};

namespace {
std::atomic<Logger*> g_logger{nullptr};
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

void set_logger(Logger* logger) { g_logger.store(logger, std::memory_order_release); }

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

bool logger_accepts(Level level) {
    Logger* logger = g_logger.load(std::memory_order_acquire);
    return logger != nullptr && logger->enabled(level);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->log(level, target, message);
}

void flush() {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->flush();
}

}  // namespace korvane::log
