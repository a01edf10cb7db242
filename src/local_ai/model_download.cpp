/*
 * Takes a model name through to a digest-checked file on disk, and keeps operations that touch the
 * same file from colliding. A download looks up its catalogue entry, registers a token, picks one
 * source and then loops over attempts that fill the partial file, until its digest matches and it
 * is renamed into place. The registry is the state shared between threads: pausing reaches a
 * running loop through it, while removal and relocation hold claims in it that release themselves.
 * The coroutines at the end run the blocking bodies on the runtime's blocking pool.
 */
#include "local_ai/model_download.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/error_codes.h"
#include "base/log.h"

namespace korvane::local_ai {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::models";
// Counts the first try too, and an attempt whose digest does not match uses one up like a failed
// transfer.
constexpr int kAttempts = 5;

// ---- registry --------------------------------------------------------------------------

struct Registry {
    // Guards both fields below; it is not recursive, so nothing that runs under it may call
    // unregister_download.
    std::mutex lock;
    // Keyed by catalogue file name. An entry means the file is taken, either by a download or by a
    // FileClaim.
    std::map<std::string, runtime::CancellationToken, std::less<>> downloads;
    bool relocating = false;
};

Registry& registry() {
    // Never destroyed: a download thread may still unregister while the process exits.
    static Registry* instance = new Registry;
    return *instance;
}

// Registers a download of `file`; "busy" when one runs already or the folder is being moved.
Status register_download(const std::string& file, const runtime::CancellationToken& token) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // The test and the insertion share one lock, so two callers cannot both find the file free.
    if (r.relocating || r.downloads.count(file) != 0) return err("busy");
    r.downloads.emplace(file, token);
    return {};
}

// Holds the registry as a download of `file` would, without a token: neither a download of the
// file nor a relocation starts while the claim lives; "busy" when either runs already.
class FileClaim {
public:
    static std::optional<FileClaim> try_acquire(const std::string& file) {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        if (r.relocating || r.downloads.count(file) != 0) return std::nullopt;
        // The attempt loop never sees this token; it is the entry's presence that keeps others
        // out.
        r.downloads.emplace(file, runtime::CancellationToken());
        return FileClaim(file);
    }
    // Clearing the source's flag leaves one owner to erase the entry. It also matters inside
    // try_acquire: the temporary moved into the optional is destroyed while the registry lock is
    // still held, and a destructor that still owned the entry would lock the same mutex again and
    // hang.
    FileClaim(FileClaim&& other) noexcept : file_(std::move(other.file_)), held_(std::exchange(other.held_, false)) {}
    FileClaim& operator=(FileClaim&&) = delete;
    ~FileClaim();

private:
    explicit FileClaim(std::string file) : file_(std::move(file)), held_(true) {}
    std::string file_;
    bool held_;
};

void unregister_download(const std::string& file) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.downloads.erase(file);
}

FileClaim::~FileClaim() {
    if (held_) unregister_download(file_);
}

// ---- helpers ---------------------------------------------------------------------------

std::uint64_t size_or_zero(const fs::path& path) {
    // A missing or unreadable file counts as 0 bytes, which makes the next attempt start from the
    // beginning.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// A single source is taken without a probe, so its reachability first shows in the attempt itself.
// The caller has already ruled out an empty list.
Result<std::string> choose_source(const std::vector<std::string>& urls, const DownloadOptions& options) {
    if (urls.size() == 1) return urls.front();
    auto results = net::probe_sources(urls, options.probe_timeout);
    if (!results) {
        KLOG_WARN(kTarget, "failed to build probe client: {}", results.error());
        return err("internal_error");
    }
    auto chosen = net::pick_fastest_source(*results);
    if (!chosen) {
        KLOG_WARN(kTarget, "all download sources unreachable for model probe");
        return err("download_unavailable");
    }
    return *chosen;
}

// ---- the download ----------------------------------------------------------------------

bool wait_before_attempt(int index, const runtime::CancellationToken& token, const DownloadOptions& options) {
    // Doubles with each retry: index 1 waits 2 s, then 4, 8 and 16 s, 30 s in all over five
    // attempts. The cap of 32 s would apply from index 5 on.
    std::chrono::seconds delay(1LL << std::min(index, 5));
    if (options.backoff) return options.backoff(delay, token);
    return net::wait_or_cancel(delay, token);
}

// The attempts of one registered download; answers the paused flag.
Result<bool> run_attempts(AppHandle& app, const ModelCatalogueEntry& entry, const fs::path& target,
                          const runtime::CancellationToken& token, const DownloadOptions& options) {
    const fs::path partial = partial_download_path(target);
    if (entry.urls.empty()) {
        KLOG_WARN(kTarget, "no download source configured for this model");
        return err("download_unavailable");
    }
    // Tested before the probe, so an entry that cannot be verified costs no network traffic.
    if (!entry.downloadable()) {
        KLOG_WARN(kTarget, "no verified digest configured for this model");
        return err("download_unavailable");
    }
    // Chosen once, so each retry resumes the partial file from the same source.
    auto url = choose_source(entry.urls, options);
    if (!url) return err(url.take_error());

    std::string last_error;
    for (int i = 0; i < kAttempts; ++i) {
        if (token.is_cancelled()) return true;
        // The first attempt starts at once. A pause during the wait ends the loop as paused, not
        // as a failure.
        if (i >= 1 && wait_before_attempt(i, token, options)) return true;
        // Read again for each attempt, so bytes left by a broken one count: if it stopped with 300
        // bytes on disk, the next starts at offset 300.
        const std::uint64_t offset = size_or_zero(partial);
        net::AttemptRequest request{*url, partial, offset, 0644, options.attempt_timeout,
                                    [&app, &entry](std::uint64_t downloaded, std::uint64_t total) {
                                        app.emit(kDownloadProgressEvent,
                                                 to_json(ModelDownloadProgress{entry.file, downloaded, total}));
                                    }};
        net::AttemptResult attempt = net::run_attempt(request, token);
        if (attempt.end == net::AttemptEnd::Paused) return true;
        if (attempt.end == net::AttemptEnd::Failed) {
            KLOG_WARN(kTarget, "model download attempt {} for {} failed: {}", i, entry.file, attempt.error);
            last_error = std::move(attempt.error);
            // The partial file stays, so the next attempt can resume it.
            continue;
        }
        // A complete body, or a partial file that the server says already holds the whole
        // file (416 to its range): either way the partial file is judged by its digest.
        if (Status verified = net::verify_file_digest(partial, entry.sha256); !verified) {
            KLOG_WARN(kTarget, "model download for {} failed hash verification: {}", entry.file, verified.error());
            std::error_code ignored;
            // The bad file has to go: kept at its full size, it would be resumed from its end and
            // fail the same digest on each remaining attempt.
            fs::remove(partial, ignored);
            last_error = verified.take_error();
            continue;
        }
        std::error_code ec;
        // Both paths lie in the same folder, so the target name appears in one step with verified
        // content. A failure here is not retried, and the verified partial file stays for a later
        // call.
        fs::rename(partial, target, ec);
        if (ec) return err(ec.message());
        return false;
    }
    KLOG_WARN(kTarget, "model download for {} exhausted all {} attempts, last error: {}", entry.file, kAttempts,
              last_error);
    return err("download_failed");
}

// True means paused, false means the model is in place. A target that already exists answers false
// without touching the registry or the network.
Result<bool> download_model_with_retries(AppHandle& app, const ModelCatalogueEntry& entry,
                                         const DownloadOptions& options) {
    auto target = model_path(app, entry.file, options.packaged);
    if (!target) return err(target.take_error());
    std::error_code ec;
    if (fs::exists(*target, ec)) return false;

    runtime::CancellationToken token;
    // A refusal returns here, before unregister_download, which would otherwise erase the entry of
    // the download already running.
    KORVANE_TRY(register_download(entry.file, token));
    Result<bool> result = run_attempts(app, entry, *target, token, options);
    unregister_download(entry.file);
    return result;
}

// The pointer leads into the catalogue searched, so a catalogue passed in the options must outlive
// its use. Null means the name is unknown.
const ModelCatalogueEntry* find_entry(const std::string& file, const DownloadOptions& options) {
    if (!options.catalogue) return model_source(file);
    for (const auto& entry : *options.catalogue)
        if (entry.file == file) return &entry;
    return nullptr;
}

Status discard_partial(const AppHandle& app, const std::string& filename) {
    auto dir = models_directory(app);
    if (!dir) return err(dir.take_error());
    // Only a plain name, so the file deleted always lies directly in the models folder.
    if (!is_plain_file_name(filename)) return err("invalid_input");
    std::error_code ec;
    fs::remove(*dir / (filename + ".part"), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        KLOG_WARN(kTarget, "failed to discard partial download for {}: {}", filename, ec.message());
        return err("storage_error");
    }
    return {};
}

// Deletes `path` when it is a file or a link (never a folder); absent is success.
Status remove_file_only(const fs::path& path, const std::string& filename) {
    std::error_code ec;
    // Does not follow links, so a link to a folder is seen as a link and removed itself, leaving
    // the folder alone.
    auto status = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        KLOG_WARN(kTarget, "failed to remove model file {}: {}", filename, ec.message());
        return err("storage_error");
    }
    if (!fs::exists(status)) return {};
    // Needed because fs::remove would delete an empty folder.
    if (fs::is_directory(status)) {
        KLOG_WARN(kTarget, "failed to remove model file {}: {} is a folder", filename, path.filename().string());
        return err("storage_error");
    }
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        KLOG_WARN(kTarget, "failed to remove model file {}: {}", filename, ec.message());
        return err("storage_error");
    }
    return {};
}

}  // namespace

Json to_json(const ModelDownloadProgress& progress) {
    Json out;
    out["filename"] = progress.filename;
    out["downloaded"] = progress.downloaded;
    out["total"] = progress.total;
    return out;
}

Result<ModelDownloadOutcome> download_model_file(AppHandle& app, const std::string& filename,
                                                 const DownloadOptions& options) {
    const ModelCatalogueEntry* entry = find_entry(filename, options);
    if (!entry) {
        KLOG_ERROR(kTarget, "unknown model filename requested: {}", filename);
        return err("internal_error");
    }
    auto paused = download_model_with_retries(app, *entry, options);
    // Raw texts can arrive here, such as the system message of a failed rename; the caller gets a
    // code instead.
    if (!paused) return err(base::sanitize_error_code(paused.take_error(), "download_failed"));
    return ModelDownloadOutcome{*paused};
}

// Only signals. The entry stays until the download's own thread has stopped and unregistered, so
// starting the same file again right after a pause can still answer "busy".
Status pause_model_download(const std::string& filename) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.downloads.find(filename);
    if (found == r.downloads.end()) return err("not_in_progress");
    found->second.cancel();
    return {};
}

Status discard_model_download(const AppHandle& app, const std::string& filename) {
    Status discarded = discard_partial(app, filename);
    if (!discarded) return err(base::sanitize_error_code(discarded.take_error(), "storage_error"));
    return {};
}

Status remove_model_file(const AppHandle& app, const std::string& filename, const DownloadOptions& options) {
    // Only a catalogue name (each is a plain name), so nothing outside the models folder and
    // nothing but a model can be named.
    if (!is_plain_file_name(filename) || find_entry(filename, options) == nullptr) return err("invalid_input");
    // Held until the function returns, so it covers both deletions below.
    auto claim = FileClaim::try_acquire(filename);
    if (!claim) return err("busy");
    auto dir = models_directory(app);
    if (!dir) return err(base::sanitize_error_code(dir.take_error(), "storage_error"));
    // If this fails, the partial file is left alone. Repeating the call is harmless, since a file
    // already gone counts as success.
    KORVANE_TRY(remove_file_only(*dir / filename, filename));
    KORVANE_TRY(remove_file_only(*dir / (filename + ".part"), filename));
    KLOG_INFO(kTarget, "removed model file {}", filename);
    return {};
}

runtime::Task<Result<ModelDownloadOutcome>> download_model_file_command(std::shared_ptr<AppHandle> app,
                                                                   std::string filename) {
    // Captures by value, so the work on the blocking thread keeps the app handle alive and has its
    // own copy of the name.
    auto work = [app, filename] { return download_model_file(*app, filename); };
    auto joined = co_await runtime::run_blocking(work);
    // Two layers of result: this one fails when the body did not run to its end, while the body's
    // own error is passed on unchanged below.
    if (!joined) co_return err("internal_error");
    co_return std::move(joined).value();
}

runtime::Task<Status> discard_model_download_command(std::shared_ptr<AppHandle> app, std::string filename) {
    auto work = [app, filename] { return discard_model_download(*app, filename); };
    auto joined = co_await runtime::run_blocking(work);
    if (!joined) co_return err("internal_error");
    co_return std::move(joined).value();
}

runtime::Task<Status> remove_model_file_command(std::shared_ptr<AppHandle> app, std::string filename) {
    auto work = [app, filename] { return remove_model_file(*app, filename); };
    auto joined = co_await runtime::run_blocking(work);
    if (!joined) co_return err("internal_error");
    co_return std::move(joined).value();
}

std::optional<RelocationClaim> RelocationClaim::try_acquire() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // A FileClaim's entry counts here as well, so a relocation cannot start during a removal.
    if (r.relocating || !r.downloads.empty()) return std::nullopt;
    r.relocating = true;
    return RelocationClaim();
}

RelocationClaim::~RelocationClaim() {
    // A moved-from claim leaves before the lock. try_acquire depends on this, as its temporary is
    // destroyed while that lock is held.
    if (!held_) return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.relocating = false;
}

}  // namespace korvane::local_ai
