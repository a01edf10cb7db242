// Model downloads: a catalogue file is fetched from the fastest of its sources into a partial
// file beside the target ("<target>.part"), resumed with a Range request across attempts and
// pauses, verified against the catalogue's SHA-256 digest (streamed from disk) and only then
// renamed onto the target. The probe, the attempt and the digest are the steps shared with the
// app update download (net/download.h); the attempt loop, its log lines and the event are here. Progress goes to the interface as "model-download-progress".
// A process-wide registry holds one cancellation token per running download; pausing sets it.
// The registry also keeps downloads and a models-folder relocation apart: neither starts
// while the other runs ("busy").
//
// Errors: download_model_file answers "internal_error", "busy", "download_unavailable",
// "download_failed" or a code of model_path; pause "not_in_progress"; discard "storage_error"
// or "invalid_input" (a name that is not a plain file name); remove "invalid_input" (a name
// outside the catalogue), "busy" or "storage_error". Download and discard errors pass
// through sanitize_error_code here; pause only ever answers known codes. Log lines use
// app_lib::models.
// Thread-safe: every function may be called from any thread; downloads of different files
// run side by side. download_model_file and discard_model_download block (run them on a
// blocking thread); pause_model_download only takes the registry lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "net/download.h"
#include "runtime/async_runtime.h"
#include "local_ai/models.h"
#include "base/result.h"

namespace korvane::local_ai {

inline constexpr std::string_view kDownloadProgressEvent = "model-download-progress";

// The partial file and the outcome record are the shared download steps' (net/download.h).
using net::partial_download_path;
using ModelDownloadOutcome = net::DownloadOutcome;

struct ModelDownloadProgress {
    std::string filename;
    std::uint64_t downloaded = 0;  // bytes in the partial file, resumed bytes included
    std::uint64_t total = 0;       // expected size of the whole file; 0 when unknown
};
Json to_json(const ModelDownloadProgress& progress);

// The probe record, the choice of the fastest source and the progress step are the shared
// download steps' (net/download.h).
using net::pick_fastest_source;
using net::ProbeResult;
using net::progress_step;

struct DownloadOptions {
    // The catalogue to look names up in; null means the program's own. Tests pass theirs.
    const std::vector<ModelCatalogueEntry>* catalogue = nullptr;
    std::optional<std::filesystem::path> packaged = packaged_models_dir();
    std::chrono::milliseconds probe_timeout{5000};
    std::chrono::milliseconds attempt_timeout{120000};
    // The wait before a retry; answers true when the token was set first. Null blocks the
    // calling thread for the delay or until the token is set.
    std::function<bool(std::chrono::seconds delay, const runtime::CancellationToken& token)> backoff;
};

// Command download_model_file.
Result<ModelDownloadOutcome> download_model_file(AppHandle& app, const std::string& filename,
                                                 const DownloadOptions& options = {});
// Command pause_model_download: sets the running download's token; it answers "Paused" itself.
Status pause_model_download(const std::string& filename);
// Command discard_model_download: deletes "<filename>.part" in the models folder, if any.
Status discard_model_download(const AppHandle& app, const std::string& filename);

// Command remove_model_file: deletes a finished model file and its partial download from the
// models folder. Only catalogue names are accepted; a missing file is success. Refused with
// "busy" while that file downloads or the folder is being moved, so that no download renames
// a file back in behind it. A folder at either path is never deleted ("storage_error").
Status remove_model_file(const AppHandle& app, const std::string& filename, const DownloadOptions& options = {});

// The asynchronous command bodies: the blocking bodies above on the runtime's blocking pool.
// A body that throws answers "internal_error" (the exception is logged as a panic).
runtime::Task<Result<ModelDownloadOutcome>> download_model_file_command(std::shared_ptr<AppHandle> app,
                                                                   std::string filename);
runtime::Task<Status> discard_model_download_command(std::shared_ptr<AppHandle> app, std::string filename);
runtime::Task<Status> remove_model_file_command(std::shared_ptr<AppHandle> app, std::string filename);

// Held by a relocation of the models folder for its whole run. Taken only while no download
// and no other relocation runs; while it lives, downloads answer "busy".
class RelocationClaim {
public:
    static std::optional<RelocationClaim> try_acquire();
    RelocationClaim(RelocationClaim&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    RelocationClaim& operator=(RelocationClaim&&) = delete;
    ~RelocationClaim();

private:
    RelocationClaim() : held_(true) {}
    bool held_;
};

}  // namespace korvane::local_ai
