// The diagnostic bundle and the web interface's own log records.
//
// `save_logs` writes one text file for support: a short header, then "app.1.log" and
// "app.log" as they are on disk (their records were redacted when written).
// `log_client_info` and `log_client_error` write the interface's records into the app log
// as "client: {context}: {message}", each text cut to 500 characters; embedded line breaks
// are written as "\n" and "\r" so that a page cannot forge log lines.
//
// What can fail: `save_logs` without a log folder, or when the destination cannot be
// written. The client log commands never fail.
// Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::app {

inline constexpr std::size_t kClientTextMaxChars = 500;

// The bundle's text for the log files in `log_folder`, collected at `now`.
std::string build_log_bundle(const std::filesystem::path& log_folder, std::chrono::system_clock::time_point now);

// The `save_logs` command body: writes the bundle of the app log's folder to `destination`
// (created or replaced; its folder must exist). Errors: "no log directory on this system",
// "could not write the log file: {error}".
Status save_logs(const std::string& destination);

// The `log_client_info` and `log_client_error` command bodies; always succeed.
Status log_client_info(std::string_view context, std::string_view message);
Status log_client_error(std::string_view context, std::string_view message);

}  // namespace korvane::app
