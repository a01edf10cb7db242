// The two process-wide values of the update flow, each behind its own lock and never locked
// together: UpdateState (the verified installer, with the digest it was verified against) and
// the UpdateDownloadRegistry (the cancellation token of the one update download running).
// Both are created on first use and live until the process exits.
//
// A lock is held only to read or change its value. An exception while one is held is logged
// at ERROR ("update state lock poisoned" or "download registry lock poisoned", target
// app_lib::updater) and answered "internal_error".
// Thread-safe: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/async_runtime.h"

namespace korvane::updater {

struct ReadyInstaller {
    std::filesystem::path path;
    std::string sha256;  // the digest the file matched, as the server wrote it
};

// UpdateState: the installer that `install_app_update` may start, if any.
Result<std::optional<ReadyInstaller>> ready_installer();
Status set_ready_installer(ReadyInstaller installer);

// UpdateDownloadRegistry. Registering fails with "busy" while another token is registered.
Status register_update_download(const runtime::CancellationToken& token);
Status clear_update_download();

// Command cancel_app_update_download: cancels the running download's token (it stays
// registered until the download ends), or "not_in_progress".
Status cancel_app_update_download();

}  // namespace korvane::updater
