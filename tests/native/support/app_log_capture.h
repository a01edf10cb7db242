// Installs the real app log in a temporary folder for one test and reads back what it wrote.
// The process's logger is removed again when the capture ends.
#pragma once

#include <chrono>
#include <string>

#include "runtime/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace korvane::testing {

class AppLogCapture {
public:
    AppLogCapture() { ok_ = runtime::init_app_log_in(dir_.path(), [] { return std::chrono::system_clock::now(); }); }
    ~AppLogCapture() {
        base::set_logger(nullptr);
        base::set_max_log_level(base::LogLevel::Off);
    }
    AppLogCapture(const AppLogCapture&) = delete;
    AppLogCapture& operator=(const AppLogCapture&) = delete;

    bool ok() const { return ok_; }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // Everything in "app.log" after the session-start line.
    std::string records() const {
        const std::string text = read_all(dir_.path() / "app.log");
        const auto first_end = text.find('\n');
        return first_end == std::string::npos ? std::string() : text.substr(first_end + 1);
    }

private:
    TempDir dir_;
    bool ok_ = false;
};

}  // namespace korvane::testing
