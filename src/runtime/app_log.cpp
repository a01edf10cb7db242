#include "runtime/app_log.h"

#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>

#include "base/system_error.h"
#include "base/text_util.h"
#include "os/app_paths.h"
#include "runtime/redact.h"
#include "os/text_file.h"

namespace korvane::runtime {
namespace fs = std::filesystem;

namespace {

constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
// The log holds paths and error details of this user's work: readable by the user only.
constexpr mode_t kFileMode = 0600;

std::tm local_tm(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

std::string local_clock_time(std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            since_epoch - std::chrono::duration_cast<std::chrono::seconds>(since_epoch))
                            .count();
    return fmt::format("{:%H:%M:%S}.{:03}", local_tm(when), millis);
}

bool same_file(int fd, const fs::path& path) {
    struct stat open_file {}, named {};
    return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
           open_file.st_ino == named.st_ino;
}

std::atomic<AppLogger*> g_installed{nullptr};

// Every logger ever installed, kept until exit: nothing closes the log file, and a thread
// that loaded an older pointer may still be writing through it.
void keep_alive(std::unique_ptr<AppLogger> logger) {
    static std::mutex lock;
    static auto* loggers = new std::vector<std::unique_ptr<AppLogger>>();
    std::lock_guard guard(lock);
    loggers->push_back(std::move(logger));
}

constexpr std::string_view kPanicHead = "panic: panicked at ";

// A message as it goes into the file: every control character escaped, so that no text of a
// message (a file name, a page's text) can start a line that reads as a record of its own.
// The panic record alone keeps its one line break, after the location, where its form puts it.
std::string one_line(std::string_view target, std::string message) {
    if (!base::has_controls(message)) return message;
    if (target == kTarget && message.starts_with(kPanicHead)) {
        const std::size_t head_end = message.find('\n');
        if (head_end != std::string::npos)
            return base::escape_controls(std::string_view(message).substr(0, head_end)) + "\n" +
                   base::escape_controls(std::string_view(message).substr(head_end + 1));
    }
    return base::escape_controls(message);
}

void write_panic_record(const std::string& text) {
    if (!base::log_admits(base::LogLevel::Error)) return;
    KLOG_ERROR(kTarget, "panic: {}", redact(text));
}

}  // namespace

std::string local_date_time(std::chrono::system_clock::time_point when) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", local_tm(when));
}

Result<std::unique_ptr<AppLogger>> AppLogger::open(const fs::path& folder, Clock clock) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err(fmt::format("could not create the log folder {}: {}", folder.string(), ec.message()));
    const fs::path current = folder / "app.log";
    const int fd = ::open(current.c_str(), kOpenFlags, kFileMode);
    if (fd < 0) return err(fmt::format("could not open {}: {}", current.string(), base::os_error_text(errno)));
    struct stat info {};
    const std::uint64_t written = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return std::unique_ptr<AppLogger>(new AppLogger(folder, fd, written, std::move(clock)));
}

AppLogger::AppLogger(fs::path folder, int fd, std::uint64_t written, Clock clock)
    : current_(folder / "app.log"), previous_(folder / "app.1.log"), clock_(std::move(clock)), fd_(fd),
      written_(written) {}

AppLogger::~AppLogger() { ::close(fd_); }

bool AppLogger::enabled(base::LogLevel level) const {
    const bool level_ok = level == base::LogLevel::Error || level == base::LogLevel::Warn || level == base::LogLevel::Info;
    return level_ok && bytes_total_.load(std::memory_order_relaxed) <= kBudgetThreshold;
}

void AppLogger::log(base::LogLevel level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    std::string line = fmt::format("[{}] {} {}: ", local_clock_time(clock_()), base::log_level_name(level), target);
    line += one_line(target, needs_redaction(message) ? redact(message) : std::string(message));
    // Counted before the lock, and even when the write later fails.
    const std::uint64_t total = bytes_total_.fetch_add(line.size(), std::memory_order_relaxed) + line.size();

    std::lock_guard guard(lock_);
    write_line(line);
    if (total > kBudgetThreshold) write_line(kBudgetNotice);
}

void AppLogger::flush() { sync(); }

void AppLogger::sync() const { std::lock_guard guard(lock_); }

void AppLogger::rotate() {
    // After a failed reopen the handle writes to the file now named "app.1.log"; that file
    // must survive, so only the reopen is tried again.
    if (!same_file(fd_, previous_)) {
        ::unlink(previous_.c_str());
        if (::rename(current_.c_str(), previous_.c_str()) != 0) return;
    }
    const int fresh = ::open(current_.c_str(), kOpenFlags, kFileMode);
    if (fresh < 0) {
        written_ = kRotationLimit;
        return;
    }
    ::close(fd_);
    fd_ = fresh;
    written_ = 0;
}

void AppLogger::write_line(std::string_view line) {
    if (written_ + line.size() > kRotationLimit) rotate();
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    if (base::write_all(fd_, bytes.data(), bytes.size()) != 0) return;  // lost silently; `written_` unchanged
    written_ += bytes.size();
}

bool init_app_log_in(const fs::path& folder, Clock clock) {
    auto opened = AppLogger::open(folder, clock);
    if (!opened) return false;
    AppLogger* logger = opened->get();
    keep_alive(std::move(opened.value()));
    g_installed.store(logger, std::memory_order_release);
    base::set_logger(logger);
    base::set_max_log_level(base::LogLevel::Info);
    std::set_terminate(on_terminate);
    KLOG_INFO(kTarget, "--- session start: {} v{} ---", local_date_time(clock()), KORVANE_VERSION);
    return true;
}

void init_app_log() {
    auto folder = os::log_dir();
    if (!folder) return;
    (void)init_app_log_in(*folder, [] { return std::chrono::system_clock::now(); });
}

AppLogger* installed() { return g_installed.load(std::memory_order_acquire); }

void sync_with_writer() {
    if (AppLogger* logger = installed()) logger->sync();
}

void log_panic(std::string_view message, std::source_location where) {
    std::string text = fmt::format("panicked at {}:{}:{}", where.file_name(), where.line(), where.column());
    if (!message.empty()) fmt::format_to(std::back_inserter(text), ":\n{}", message);
    write_panic_record(text);
}

std::string exception_text(std::exception_ptr error) {
    if (!error) return "no exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void on_terminate() {
    std::string text = "panicked at std::terminate";
    if (std::exception_ptr error = std::current_exception()) text += ":\n" + exception_text(error);
    write_panic_record(text);
    std::abort();
}

}  // namespace korvane::runtime
