// The app update download (`download_app_update`): a fresh handshake for the update's
// version, mirrors and digest; the installer "korvane-setup-<version>.run" in the private
// folder "updates" of the app cache; the fastest mirror when there are several; up to five
// resumable attempts with waits of 2, 4, 8 and 16 s; the streamed SHA-256 check; then the
// installer is made executable, moved into place and recorded in the update state.
// Progress goes to every window as "app-update-progress" {downloaded, total}.
//
// The version must be a plain file-name part (^[0-9A-Za-z][0-9A-Za-z.+_-]{0,63}$, no "..").
// "updates" is made 0700; an existing one must be a folder of this user (a wider mode is
// narrowed). The partial file is made 0600 and the exec bit is set only after verification.
// An installer already in place is used only when it passes the same check as before a
// launch (install.h); otherwise it is deleted and downloaded again.
//
// Errors: a handshake code, "no_update_info", "download_unavailable" (no mirrors, an unusable
// version, every probe failed), "internal_error", "storage_error", "busy" (another update
// download runs), "download_failed" (five attempts failed; attempt failures pass through
// sanitize_error_code with that fallback). A cancelled download answers {"status":"Paused"}
// and keeps its partial file. Log lines use app_lib::updater.
// Thread-safe: one download at a time (the registry); cancellation from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "net/download.h"
#include "runtime/async_runtime.h"
#include "updater/handshake.h"

namespace korvane::updater {

inline constexpr std::string_view kUpdateProgressEvent = "app-update-progress";
inline constexpr int kDownloadAttempts = 5;

// {"downloaded": …, "total": …}.
Json write_update_progress_event(std::uint64_t downloaded, std::uint64_t total);

// Whether `version` may be part of the installer's file name.
bool is_usable_version(std::string_view version);

// "<app cache>/updates/korvane-setup-<version>.run", the folder made private first: "internal_error"
// when the cache folder is unknown, "storage_error" when "updates" cannot be made or is not
// a private folder of this user.
Result<std::filesystem::path> update_installer_path(const AppHandle& app, std::string_view version);

struct UpdateDownloadOptions {
    HandshakeOptions handshake;
    std::chrono::milliseconds probe_timeout{5000};
    std::chrono::milliseconds attempt_timeout{120000};
    // The wait before an attempt; true when it ran out, false when the token was cancelled
    // first. Null: the runtime's timer.
    std::function<runtime::Task<bool>(std::chrono::seconds, runtime::CancellationToken)> wait;
};

// Command download_app_update.
runtime::Task<Result<net::DownloadOutcome>> download_app_update(std::shared_ptr<AppHandle> app);
runtime::Task<Result<net::DownloadOutcome>> download_app_update_with(std::shared_ptr<AppHandle> app,
                                                                     UpdateDownloadOptions options);

}  // namespace korvane::updater
