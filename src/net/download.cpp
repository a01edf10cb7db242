#include "net/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "base/system_error.h"
#include "base/text_util.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "os/file_hash.h"
#include "os/file_io.h"

namespace korvane::net {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashChunk = 1 << 20;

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

struct Probe {
    std::string url;
    std::unique_ptr<Request> request;
    ResponseHead head;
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

class Attempt {
public:
    Attempt(const AttemptRequest& request, const runtime::CancellationToken& token) : in_(request), token_(token) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    AttemptResult run() {
        auto request = make_get(in_.url, in_.timeout);
        if (!request) return {AttemptEnd::Failed, request.take_error()};
        request_ = std::move(*request);
        CURL* h = request_->handle.get();
        if (in_.offset > 0) {
            if (Status added = request_->add_header(fmt::format("Range: bytes={}-", in_.offset)); !added)
                return {AttemptEnd::Failed, added.take_error()};
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Attempt::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);

        auto multi = make_multi();
        if (!multi) return {AttemptEnd::Failed, multi.take_error()};
        curl_multi_add_handle(multi->get(), h);
        std::map<CURL*, CURLcode> done;
        {
            WakeOnCancel wake(token_, multi->get());
            // The token is looked at between pieces, once the body streams.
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
        return attempt->take_piece(data, size * count) ? size * count : 0;
    }

    // The final head arrived: check its status and open the partial file for it.
    bool open_for_head() {
        const long status = head_.status;
        if (status == 416 && in_.offset > 0) {
            range_not_satisfiable_ = true;
            return false;
        }
        if (status < 200 || status > 299) {
            failure_ = "server returned HTTP " + http_status_text(status);
            return false;
        }
        int flags = O_WRONLY | O_CLOEXEC;
        if (status == 206) {
            std::optional<ContentRange> range;
            if (head_.content_range) {
                range = parse_content_range(*head_.content_range);
                // Bytes from elsewhere appended here would spoil the file for every later
                // resume: drop it, so the next attempt starts from the beginning.
                if (!range || range->first != in_.offset) {
                    failure_ = fmt::format("server resumed with \"Content-Range: {}\" instead of from byte {}",
                                           *head_.content_range, in_.offset);
                    std::error_code ignored;
                    fs::remove(in_.partial, ignored);
                    return false;
                }
            }
            // A 206 without a length still names the whole size in its Content-Range.
            if (head_.content_length) total_ = in_.offset + *head_.content_length;
            else total_ = range && range->total ? *range->total : 0;
            downloaded_ = in_.offset;
            flags |= O_APPEND;
        } else {
            total_ = head_.content_length.value_or(0);
            downloaded_ = 0;
            flags |= O_CREAT | O_TRUNC;
        }
        fd_ = os::UniqueFd(::open(in_.partial.c_str(), flags, in_.create_mode));
        if (!fd_.valid()) {
            failure_ = base::errno_text(errno);
            return false;
        }
        last_reported_ = downloaded_;
        return true;
    }

    bool take_piece(const char* data, std::size_t length) {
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
            report();
        }
        return true;
    }

    void report() {
        if (in_.progress) in_.progress(downloaded_, total_);
    }

    AttemptResult finish(std::optional<CURLcode> code) {
        // Every byte is on disk and the file closed before the caller measures or hashes it.
        Status closed = fd_.close_synced();
        if (range_not_satisfiable_) return {AttemptEnd::RangeNotSatisfiable, {}};
        if (paused_ || (head_.head_done && token_.is_cancelled() && !code)) return {AttemptEnd::Paused, {}};
        if (failure_) return {AttemptEnd::Failed, *failure_};
        if (!code) return {AttemptEnd::Failed, "transfer did not finish"};
        if (!head_.head_done) {
            HttpError error = http_error_from_curl(*code, request_->error_text(), TransferPhase::BeforeHead, head_.redirected);
            return {AttemptEnd::Failed, describe_http_error(error)};
        }
        // A body cut short of its announced length ends like any other body: the size check
        // below reports it, and the next attempt resumes.
        if (*code != CURLE_OK && *code != CURLE_PARTIAL_FILE) {
            std::string_view detail = request_->error_text();
            return {AttemptEnd::Failed, detail.empty() ? std::string(curl_easy_strerror(*code)) : std::string(detail)};
        }
        report();
        if (!closed) return {AttemptEnd::Failed, closed.take_error()};
        if (total_ > 0 && downloaded_ != total_)
            return {AttemptEnd::Failed, fmt::format("incomplete download: got {} of {} bytes", downloaded_, total_)};
        return {AttemptEnd::BodyComplete, {}};
    }

    const AttemptRequest& in_;
    const runtime::CancellationToken& token_;
    std::unique_ptr<Request> request_;
    ResponseHead head_;
    os::UniqueFd fd_;
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;
    std::uint64_t last_reported_ = 0;
    bool paused_ = false;
    bool range_not_satisfiable_ = false;
    std::optional<std::string> failure_;
};

}  // namespace

fs::path partial_download_path(const fs::path& target) {
    fs::path partial = target;
    partial += ".part";
    return partial;
}

nlohmann::ordered_json to_json(const DownloadOutcome& outcome) {
    return nlohmann::ordered_json{{"status", outcome.paused ? "Paused" : "Completed"}};
}

Result<std::vector<std::optional<ProbeResult>>> probe_sources(const std::vector<std::string>& urls,
                                                              std::chrono::milliseconds timeout) {
    auto multi = make_multi();
    if (!multi) return err(multi.take_error());
    std::vector<std::unique_ptr<Probe>> probes;
    for (const auto& url : urls) {
        auto probe = std::make_unique<Probe>();
        probe->url = url;
        auto request = make_get(url, timeout);
        if (request) {
            probe->request = std::move(*request);
            CURL* h = probe->request->handle.get();
            if (probe->request->add_header("Range: " + std::string(kProbeRange)).ok()) {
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
    return results;
}

std::optional<std::string> pick_fastest_source(const std::vector<std::optional<ProbeResult>>& results) {
    const ProbeResult* best = nullptr;
    for (const auto& result : results)
        if (result && (!best || result->elapsed < best->elapsed)) best = &*result;
    if (!best) return std::nullopt;
    return best->url;
}

AttemptResult run_attempt(const AttemptRequest& request, const runtime::CancellationToken& token) {
    return Attempt(request, token).run();
}

bool digest_matches(std::string_view actual, std::string_view expected) {
    return !expected.empty() && base::ascii_iequals(actual, expected);
}

Status verify_file_digest(const fs::path& path, const std::string& expected) {
    auto digest = os::sha256_file_hex(path, kHashChunk, base::errno_text);
    if (!digest) return err(digest.take_error());
    if (!digest_matches(*digest, expected))
        return err(fmt::format("hash mismatch: expected {}, got {}", expected, *digest));
    return {};
}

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

}  // namespace korvane::net
