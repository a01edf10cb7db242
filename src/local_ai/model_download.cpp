#include "local_ai/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/error_codes.h"
#include "os/file_hash.h"
#include "os/file_io.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "base/log.h"
#include "base/text_util.h"

namespace korvane::local_ai {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::models";
constexpr int kAttempts = 5;
constexpr std::size_t kHashChunk = 1 << 20;

// ---- registry --------------------------------------------------------------------------

struct Registry {
    std::mutex lock;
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
    if (r.relocating || r.downloads.count(file) != 0) return err("busy");
    r.downloads.emplace(file, token);
    return {};
}

void unregister_download(const std::string& file) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.downloads.erase(file);
}

// ---- helpers ---------------------------------------------------------------------------

std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The complete length of "bytes a-b/TOTAL"; nullopt for "*" or anything malformed.
std::optional<std::uint64_t> content_range_total(std::string_view value) {
    auto slash = value.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return parse_u64(trim(value.substr(slash + 1)));
}

// SHA-256 of the file as lower-case hex, read in bounded chunks.
Result<std::string> sha256_of_file(const fs::path& path) { return os::sha256_file_hex(path, kHashChunk, base::errno_text); }

Status verify_partial(const fs::path& partial, const std::string& expected) {
    auto digest = sha256_of_file(partial);
    if (!digest) return err(digest.take_error());
    if (!iequals(*digest, expected)) return err(fmt::format("hash mismatch: expected {}, got {}", expected, *digest));
    return {};
}

// Lets the token's cancellation wake a multi handle's poll, until the guard ends. The
// callback may still run on the cancelling thread after `forget`, so it reaches the handle
// only through a shared slot that the guard empties first.
class WakeOnCancel {
public:
    WakeOnCancel(const runtime::CancellationToken& token, CURLM* multi)
        : token_(token), slot_(std::make_shared<Slot>()) {
        slot_->multi = multi;
        id_ = token_.on_cancel([slot = slot_] {
            std::lock_guard guard(slot->lock);
            if (slot->multi) curl_multi_wakeup(slot->multi);
        });
    }
    ~WakeOnCancel() {
        token_.forget(id_);
        std::lock_guard guard(slot_->lock);
        slot_->multi = nullptr;
    }
    WakeOnCancel(const WakeOnCancel&) = delete;
    WakeOnCancel& operator=(const WakeOnCancel&) = delete;

private:
    struct Slot {
        std::mutex lock;
        CURLM* multi = nullptr;
    };
    const runtime::CancellationToken& token_;
    std::shared_ptr<Slot> slot_;
    std::uint64_t id_ = 0;
};

// Blocks for `delay` or until the token is set; true when the token came first.
bool wait_or_cancel(std::chrono::seconds delay, const runtime::CancellationToken& token) {
    struct Wait {
        std::mutex lock;
        std::condition_variable woken;
        bool cancelled = false;
    };
    auto wait = std::make_shared<Wait>();
    std::uint64_t id = token.on_cancel([wait] {
        std::lock_guard guard(wait->lock);
        wait->cancelled = true;
        wait->woken.notify_all();
    });
    bool cancelled;
    {
        std::unique_lock guard(wait->lock);
        cancelled = wait->woken.wait_for(guard, delay, [&] { return wait->cancelled; });
    }
    token.forget(id);
    return cancelled;
}

// Runs the multi handle's transfers until all end or `stop` says so; answers the result code
// of every transfer that ended.
template <class Stop>
std::map<CURL*, CURLcode> drive(CURLM* multi, Stop stop) {
    std::map<CURL*, CURLcode> done;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running == 0 || stop()) break;
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE) done[message->easy_handle] = message->data.result;
    return done;
}

// Response head reading shared by the probe and the attempt. libcurl hands every header line
// of every response (redirects and interim answers included); the head that counts is the one
// that libcurl does not follow.
struct HeadReader {
    bool head_done = false;
    bool redirected = false;
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::uint64_t> range_total;
    bool location_seen = false;

    // True when `line` completed the final head.
    bool feed(CURL* handle, std::string_view line) {
        if (line.rfind("HTTP/", 0) == 0) {
            location_seen = false;
            content_length.reset();
            range_total.reset();
            return false;
        }
        if (line == "\r\n" || line == "\n") {
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 100 && status < 200) return false;
            if (status >= 300 && status < 400 && location_seen) {
                redirected = true;
                return false;
            }
            head_done = true;
            return true;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim(line.substr(colon + 1));
        if (iequals(name, "content-length")) content_length = parse_u64(value);
        else if (iequals(name, "content-range")) range_total = content_range_total(value);
        else if (iequals(name, "location")) location_seen = true;
        return false;
    }
};

// ---- probe -----------------------------------------------------------------------------

struct Probe {
    std::string url;
    std::unique_ptr<net::Request> request;
    HeadReader head;
    std::chrono::steady_clock::time_point started;
    std::optional<std::chrono::nanoseconds> elapsed;

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* probe = static_cast<Probe*>(self);
        std::size_t n = size * count;
        if (!probe->head.feed(probe->request->handle.get(), std::string_view(data, n))) return n;
        probe->elapsed = std::chrono::steady_clock::now() - probe->started;
        return 0;  // the body is not read
    }
    static std::size_t on_body(char*, std::size_t, std::size_t, void*) { return 0; }
};

Result<std::string> choose_source(const std::vector<std::string>& urls, const DownloadOptions& options) {
    if (urls.size() == 1) return urls.front();
    auto multi = net::make_multi();
    if (!multi) {
        KLOG_WARN(kTarget, "failed to build probe client: {}", multi.error());
        return err("internal_error");
    }
    std::vector<std::unique_ptr<Probe>> probes;
    for (const auto& url : urls) {
        auto probe = std::make_unique<Probe>();
        probe->url = url;
        auto request = net::make_get(url, options.probe_timeout);
        if (request) {
            probe->request = std::move(*request);
            CURL* h = probe->request->handle.get();
            if (probe->request->add_header("Range: bytes=0-65535").ok()) {
                curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Probe::on_header);
                curl_easy_setopt(h, CURLOPT_HEADERDATA, probe.get());
                curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Probe::on_body);
                probe->started = std::chrono::steady_clock::now();
                curl_multi_add_handle(multi->get(), h);
            }
        }
        probes.push_back(std::move(probe));
    }
    drive(multi->get(), [] { return false; });

    std::vector<std::optional<ProbeResult>> results;
    for (auto& probe : probes) {
        bool answered = probe->elapsed && probe->head.status >= 200 && probe->head.status <= 299;
        results.push_back(answered ? std::optional<ProbeResult>(ProbeResult{*probe->elapsed, probe->url}) : std::nullopt);
        if (probe->request) curl_multi_remove_handle(multi->get(), probe->request->handle.get());
    }
    auto chosen = pick_fastest_source(results);
    if (!chosen) {
        KLOG_WARN(kTarget, "all download sources unreachable for model probe");
        return err("download_unavailable");
    }
    return *chosen;
}

// ---- one attempt -----------------------------------------------------------------------

enum class AttemptEnd { Paused, Failed, BodyComplete, RangeNotSatisfiable };

struct AttemptResult {
    AttemptEnd end;
    std::string error;
};

class Attempt {
public:
    Attempt(AppHandle& app, const std::string& file, const fs::path& partial, std::uint64_t offset,
            const runtime::CancellationToken& token)
        : app_(app), file_(file), partial_(partial), offset_(offset), token_(token) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    AttemptResult run(const std::string& url, std::chrono::milliseconds timeout) {
        auto request = net::make_get(url, timeout);
        if (!request) return {AttemptEnd::Failed, request.take_error()};
        request_ = std::move(*request);
        CURL* h = request_->handle.get();
        if (offset_ > 0) {
            if (Status added = request_->add_header(fmt::format("Range: bytes={}-", offset_)); !added)
                return {AttemptEnd::Failed, added.take_error()};
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Attempt::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);

        auto multi = net::make_multi();
        if (!multi) return {AttemptEnd::Failed, multi.take_error()};
        curl_multi_add_handle(multi->get(), h);
        std::map<CURL*, CURLcode> done;
        {
            WakeOnCancel wake(token_, multi->get());
            // The token is looked at between chunks, once the body streams.
            done = drive(multi->get(), [this] { return head_.head_done && token_.is_cancelled(); });
        }
        curl_multi_remove_handle(multi->get(), h);
        auto found = done.find(h);
        return finish(found == done.end() ? std::nullopt : std::optional<CURLcode>(found->second));
    }

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* attempt = static_cast<Attempt*>(self);
        std::size_t n = size * count;
        if (!attempt->head_.feed(attempt->request_->handle.get(), std::string_view(data, n))) return n;
        return attempt->open_for_head() ? n : 0;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* attempt = static_cast<Attempt*>(self);
        return attempt->take_chunk(data, size * count) ? size * count : 0;
    }

    // The final head arrived: check its status and open the partial file for it.
    bool open_for_head() {
        long status = head_.status;
        if (status == 416 && offset_ > 0) {
            range_not_satisfiable_ = true;
            return false;
        }
        if (status < 200 || status > 299) {
            failure_ = "server returned HTTP " + net::http_status_text(status);
            return false;
        }
        int flags = O_WRONLY | O_CLOEXEC;
        if (status == 206) {
            // A 206 without a length still names the whole size in its Content-Range.
            if (head_.content_length) total_ = offset_ + *head_.content_length;
            else total_ = head_.range_total.value_or(0);
            downloaded_ = offset_;
            flags |= O_APPEND;
        } else {
            total_ = head_.content_length.value_or(0);
            downloaded_ = 0;
            flags |= O_CREAT | O_TRUNC;
        }
        fd_ = os::UniqueFd(::open(partial_.c_str(), flags, 0644));
        if (!fd_.valid()) {
            failure_ = base::errno_text(errno);
            return false;
        }
        last_reported_ = downloaded_;
        return true;
    }

    bool take_chunk(const char* data, std::size_t length) {
        if (token_.is_cancelled()) {
            paused_ = true;
            return false;
        }
        if (Status written = os::write_all(fd_.get(), data, length); !written) {
            failure_ = written.take_error();
            return false;
        }
        downloaded_ += length;
        if (total_ > 0 && downloaded_ - last_reported_ >= progress_step(total_)) {
            last_reported_ = downloaded_;
            emit_progress();
        }
        return true;
    }

    void emit_progress() {
        app_.emit(kDownloadProgressEvent, to_json(ModelDownloadProgress{file_, downloaded_, total_}));
    }

    AttemptResult finish(std::optional<CURLcode> code) {
        // Every byte is on disk and the file closed before the caller measures or hashes it.
        Status closed = fd_.close_synced();
        if (range_not_satisfiable_) return {AttemptEnd::RangeNotSatisfiable, {}};
        if (paused_ || (head_.head_done && token_.is_cancelled() && !code)) return {AttemptEnd::Paused, {}};
        if (failure_) return {AttemptEnd::Failed, *failure_};
        if (!code) return {AttemptEnd::Failed, "transfer did not finish"};
        if (!head_.head_done) {
            net::HttpError error = net::http_error_from_curl(*code, request_->error_text(), net::TransferPhase::BeforeHead,
                                                   head_.redirected);
            return {AttemptEnd::Failed, net::describe_http_error(error)};
        }
        // A body cut short of its announced length ends like any other body: the size check
        // below reports it, and the next attempt resumes.
        if (*code != CURLE_OK && *code != CURLE_PARTIAL_FILE) {
            std::string_view detail = request_->error_text();
            return {AttemptEnd::Failed, detail.empty() ? std::string(curl_easy_strerror(*code)) : std::string(detail)};
        }
        emit_progress();
        if (!closed) return {AttemptEnd::Failed, closed.take_error()};
        if (total_ > 0 && downloaded_ != total_)
            return {AttemptEnd::Failed, fmt::format("incomplete download: got {} of {} bytes", downloaded_, total_)};
        return {AttemptEnd::BodyComplete, {}};
    }

    AppHandle& app_;
    const std::string& file_;
    const fs::path& partial_;
    const std::uint64_t offset_;
    const runtime::CancellationToken& token_;
    std::unique_ptr<net::Request> request_;
    HeadReader head_;
    os::UniqueFd fd_;
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;
    std::uint64_t last_reported_ = 0;
    bool paused_ = false;
    bool range_not_satisfiable_ = false;
    std::optional<std::string> failure_;
};

// ---- the download ----------------------------------------------------------------------

bool wait_before_attempt(int index, const runtime::CancellationToken& token, const DownloadOptions& options) {
    std::chrono::seconds delay(1LL << std::min(index, 5));
    if (options.backoff) return options.backoff(delay, token);
    return wait_or_cancel(delay, token);
}

// The attempts of one registered download; answers the paused flag.
Result<bool> run_attempts(AppHandle& app, const ModelCatalogueEntry& entry, const fs::path& target,
                          const runtime::CancellationToken& token, const DownloadOptions& options) {
    const fs::path partial = partial_download_path(target);
    if (entry.urls.empty()) {
        KLOG_WARN(kTarget, "no download source configured for this model");
        return err("download_unavailable");
    }
    if (!entry.downloadable()) {
        KLOG_WARN(kTarget, "no verified digest configured for this model");
        return err("download_unavailable");
    }
    auto url = choose_source(entry.urls, options);
    if (!url) return err(url.take_error());

    std::string last_error;
    for (int i = 0; i < kAttempts; ++i) {
        if (token.is_cancelled()) return true;
        if (i >= 1 && wait_before_attempt(i, token, options)) return true;
        const std::uint64_t offset = size_or_zero(partial);
        AttemptResult attempt = Attempt(app, entry.file, partial, offset, token).run(*url, options.attempt_timeout);
        if (attempt.end == AttemptEnd::Paused) return true;
        if (attempt.end == AttemptEnd::Failed) {
            KLOG_WARN(kTarget, "model download attempt {} for {} failed: {}", i, entry.file, attempt.error);
            last_error = std::move(attempt.error);
            continue;
        }
        // A complete body, or a partial file that the server says already holds the whole
        // file (416 to its range): either way the partial file is judged by its digest.
        if (Status verified = verify_partial(partial, entry.sha256); !verified) {
            KLOG_WARN(kTarget, "model download for {} failed hash verification: {}", entry.file, verified.error());
            std::error_code ignored;
            fs::remove(partial, ignored);
            last_error = verified.take_error();
            continue;
        }
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (ec) return err(ec.message());
        return false;
    }
    KLOG_WARN(kTarget, "model download for {} exhausted all {} attempts, last error: {}", entry.file, kAttempts,
              last_error);
    return err("download_failed");
}

Result<bool> download_model_with_retries(AppHandle& app, const ModelCatalogueEntry& entry,
                                         const DownloadOptions& options) {
    auto target = model_path(app, entry.file, options.packaged);
    if (!target) return err(target.take_error());
    std::error_code ec;
    if (fs::exists(*target, ec)) return false;

    runtime::CancellationToken token;
    KORVANE_TRY(register_download(entry.file, token));
    Result<bool> result = run_attempts(app, entry, *target, token, options);
    unregister_download(entry.file);
    return result;
}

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

}  // namespace

fs::path partial_download_path(const fs::path& target) {
    fs::path partial = target;
    partial += ".part";
    return partial;
}

Json to_json(const ModelDownloadOutcome& outcome) {
    return Json{{"status", outcome.paused ? "Paused" : "Completed"}};
}

Json to_json(const ModelDownloadProgress& progress) {
    Json out;
    out["filename"] = progress.filename;
    out["downloaded"] = progress.downloaded;
    out["total"] = progress.total;
    return out;
}

std::optional<std::string> pick_fastest_source(const std::vector<std::optional<ProbeResult>>& results) {
    const ProbeResult* best = nullptr;
    for (const auto& result : results)
        if (result && (!best || result->elapsed < best->elapsed)) best = &*result;
    if (!best) return std::nullopt;
    return best->url;
}

Result<ModelDownloadOutcome> download_model_file(AppHandle& app, const std::string& filename,
                                                 const DownloadOptions& options) {
    const ModelCatalogueEntry* entry = find_entry(filename, options);
    if (!entry) {
        KLOG_ERROR(kTarget, "unknown model filename requested: {}", filename);
        return err("internal_error");
    }
    auto paused = download_model_with_retries(app, *entry, options);
    if (!paused) return err(base::sanitize_error_code(paused.take_error(), "download_failed"));
    return ModelDownloadOutcome{*paused};
}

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

runtime::Task<Result<ModelDownloadOutcome>> download_model_file_task(std::shared_ptr<AppHandle> app,
                                                                   std::string filename) {
    auto work = [app, filename] { return download_model_file(*app, filename); };
    auto joined = co_await runtime::run_blocking(work);
    if (!joined) co_return err("internal_error");
    co_return std::move(joined).value();
}

runtime::Task<Status> discard_model_download_task(std::shared_ptr<AppHandle> app, std::string filename) {
    auto work = [app, filename] { return discard_model_download(*app, filename); };
    auto joined = co_await runtime::run_blocking(work);
    if (!joined) co_return err("internal_error");
    co_return std::move(joined).value();
}

std::optional<RelocationClaim> RelocationClaim::try_acquire() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (r.relocating || !r.downloads.empty()) return std::nullopt;
    r.relocating = true;
    return RelocationClaim();
}

RelocationClaim::~RelocationClaim() {
    if (!held_) return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.relocating = false;
}

}  // namespace korvane::local_ai
