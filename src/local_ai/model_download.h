// Model downloads: a catalogue file is fetched from the fastest of its sources into a partial
// file beside the target ("<target>.part"), resumed with a Range request across attempts and
// pauses, verified against the catalogue's SHA-256 digest (streamed from disk) and only then
// renamed onto the target. Progress goes to the interface as "model-download-progress".
// A process-wide registry holds one cancellation token per running download; pausing sets it.
// The registry also keeps downloads and a models-folder relocation apart: neither starts
// while the other runs ("busy").
//
// Errors: download_model_file answers "internal_error", "busy", "download_unavailable",
// "download_failed" or a code of model_path; pause "not_in_progress"; discard "storage_error"
// or "invalid_input" (a name that is not a plain file name). Download and discard errors pass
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
#include "runtime/async_runtime.h"
#include "local_ai/models.h"
#include "base/result.h"

namespace korvane::local_ai {

inline constexpr std::string_view kDownloadProgressEvent = "model-download-progress";

// The same path with ".part" appended to the whole file name ("a.bin" → "a.bin.part").
std::filesystem::path partial_download_path(const std::filesystem::path& target);

// The answer of a download that ended without error: {"status":"Completed"} or
// {"status":"Paused"} (the partial file then stays for a later resume).
struct ModelDownloadOutcome {
    bool paused = false;
};
Json to_json(const ModelDownloadOutcome& outcome);

struct ModelDownloadProgress {
    std::string filename;
    std::uint64_t downloaded = 0;  // bytes in the partial file, resumed bytes included
    std::uint64_t total = 0;       // expected size of the whole file; 0 when unknown
};
Json to_json(const ModelDownloadProgress& progress);

// Bytes between two progress events: total / 100 (0 means every chunk is reported).
constexpr std::uint64_t progress_step(std::uint64_t total) { return total / 100; }

// One source's answer to the probe: how long until its response head arrived.
struct ProbeResult {
    std::chrono::nanoseconds elapsed{};
    std::string url;
};
// The fastest successful probe; of equal times the earlier one. Nullopt when none succeeded.
std::optional<std::string> pick_fastest_source(const std::vector<std::optional<ProbeResult>>& results);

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

// The asynchronous command bodies: the blocking bodies above on the runtime's blocking pool.
// A body that throws answers "internal_error" (the exception is logged as a panic).
runtime::Task<Result<ModelDownloadOutcome>> download_model_file_task(std::shared_ptr<AppHandle> app,
                                                                   std::string filename);
runtime::Task<Status> discard_model_download_task(std::shared_ptr<AppHandle> app, std::string filename);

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
