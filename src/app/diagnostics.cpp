#include "app/diagnostics.h"

#include <fmt/format.h>

#include "runtime/app_log.h"
#include "runtime/redact.h"
#include "os/app_paths.h"
#include "base/log.h"
#include "os/text_file.h"
#include "base/text_util.h"

namespace korvane::app {
namespace {

// A client text redacted, then cut to its first 500 characters: cut first, a key straddling
// the cut would be too short to be recognised and would reach the log in part. The log
// writes its line breaks as escapes.
std::string client_text(std::string_view text) {
    const std::string redacted = runtime::redact(text);
    return std::string(runtime::cut_redacted(redacted, kClientTextMaxChars));
}

Status log_client(base::LogLevel level, std::string_view context, std::string_view message) {
    if (!base::log_admits(level)) return {};
    KLOG_AT(level, runtime::kTarget, "client: {}: {}", client_text(context), client_text(message));
    return {};
}

}  // namespace

std::string build_log_bundle(const std::filesystem::path& log_folder, std::chrono::system_clock::time_point now) {
    std::string out = fmt::format("Korvane diagnostic logs\ncollected: {}\napp version: {}\nos: linux\n",
                                  runtime::local_date_time(now), KORVANE_VERSION);
    bool any = false;
    for (const auto& [name, label] : {std::pair{"app.1.log", "previous session(s)"}, std::pair{"app.log", "current"}}) {
        auto text = os::read(log_folder / name);
        if (!text || !base::is_valid_utf8(*text) || base::is_blank(*text)) continue;
        fmt::format_to(std::back_inserter(out), "\n===== {} =====\n", label);
        out += *text;
        any = true;
    }
    if (!any) out += "\n(no log entries were found)\n";
    return out;
}

Status save_logs(const std::string& destination) {
    auto folder = os::log_dir();
    if (!folder) return err("no log directory on this system");
    // A line being written is complete before the files are read.
    runtime::sync_with_writer();
    const std::string bundle = build_log_bundle(*folder, std::chrono::system_clock::now());
    if (auto written = os::write(destination, bundle); !written)
        return err("could not write the log file: " + written.error());
    return {};
}

Status log_client_info(std::string_view context, std::string_view message) {
    return log_client(base::LogLevel::Info, context, message);
}

Status log_client_error(std::string_view context, std::string_view message) {
    return log_client(base::LogLevel::Error, context, message);
}

}  // namespace korvane::app
