/*
 * Runs HTTP requests for the page on one libcurl thread and hands the response back in pieces.
 * `fetch` checks the request and stores it as a Call under a request rid, `fetch_send` runs it and
 * answers the head with a body rid, and `fetch_read_body` is repeated until it answers null. The
 * commands find calls in two tables under the engine's lock and post jobs; the transfer thread
 * applies the jobs, drives libcurl and sends the replies. Redirects are followed here, not by
 * libcurl, so that each target passes the URL check and credentials can be dropped.
 */
#include "framework/plugins/http.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "framework/capability.h"
#include "framework/plugin_answer.h"
#include "framework/plugin_args.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "base/text_util.h"

namespace korvane::framework::plugins {

namespace {

using framework::Responder;
using Header = std::pair<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Credentials that a redirect to another origin must not carry on.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "cookie", "proxy-authorization", kApiKeyHeader};
// The headers that describe a body; a redirect that turns the request into a GET drops them.
constexpr std::string_view kBodyHeaders[] = {"content-encoding", "content-language", "content-location",
                                             "content-type"};
// Framing that libcurl works out from the body; a page's own value could only contradict it.
constexpr std::string_view kFramingHeaders[] = {"content-length", "transfer-encoding"};

// Only `name` is lowered, so the entries of `list` must be written in lower case to match.
template <std::size_t N>
bool listed(const std::string& name, const std::string_view (&list)[N]) {
    const std::string lowered = base::ascii_lower(name);
    return std::find(std::begin(list), std::end(list), lowered) != std::end(list);
}

// RFC 9110 token characters: what a method and a header name may be made of, so that neither
// can reach into the request line or another header.
bool is_token(std::string_view text) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    // The ranges are spelled out because std::isalnum would depend on the locale. Empty text is
    // not a token.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
               kSpecials.find(c) != std::string_view::npos;
    });
}

// CR or LF would end the header line, so "a\r\nB: c" would send a second header, and NUL would cut
// the C string given to libcurl. The length 3 is needed because the literal itself contains the
// NUL.
bool is_header_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string error_text(net::HttpErrorKind kind, std::string cause) {
    return net::describe_http_error(net::HttpError{kind, {std::move(cause)}});
}

std::string invalid_rid(std::uint64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// `location` read against `base`, as a redirect's target; nothing when libcurl cannot parse it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // Setting a second URL on the same handle resolves it against the first: path /a/b with
    // location "c" gives /a/c, while an absolute location replaces everything.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    // The text was allocated by libcurl, so it is copied before curl_free.
    std::string out(text);
    curl_free(text);
    return out;
}

// One fetch, from its creation to the end of its body. Fields below `reading` belong to the
// transfer thread alone.
struct Call {
    // Numbering starts at 1, so 0 means that no rid was given yet.
    std::uint64_t request_rid = 0;
    std::uint64_t body_rid = 0;  // set when the head is answered
    // Guarded by the engine's lock: a request rid is sent once; a body has one read at a time.
    bool claimed_send = false;
    bool reading = false;

    // create fills these four before the call enters a table; afterwards follow rewrites them when
    // a redirect asks for it.
    std::string method;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;

    // Set once when the send job is applied, and shared by all hops of the fetch.
    std::optional<Clock::time_point> deadline;
    int hops = 0;
    // The transfer of the current hop: replaced by open_hop, and null again once stop_transfer has
    // run.
    std::unique_ptr<net::Request> request;
    long status = 0;
    std::vector<Header> response_headers;
    std::optional<std::string> location;     // of the head being read
    std::optional<std::string> redirect_to;  // the Location of a redirect being followed
    // True once a final head is complete; interim heads and followed redirects do not set it.
    bool head_done = false;
    // The body's bytes that arrived and were not read yet: received[consumed, end). The
    // transfer pauses instead of holding more than the engine's bound.
    std::string received;
    std::size_t consumed = 0;
    bool paused = false;
    std::size_t buffer_limit = kBodyBufferBytes;
    // Points at the engine's counter, because on_body is static and sees nothing but the call.
    std::atomic<std::size_t>* most_held = nullptr;
    // No more bytes will arrive; what is left in `received` can still be read.
    bool finished = false;
    // An error that came after the head, kept for the read that reports it.
    std::optional<std::string> failure;
    std::unique_ptr<Responder> send_reply;
    std::unique_ptr<Responder> read_reply;
};

// The page's values after a check of their JSON types alone; `body` is still Base64 text, which
// create decodes.
struct ClientConfig {
    std::string method;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
};

// The `clientConfig` argument of fetch; fields the page does not send are not read.
Result<ClientConfig> read_config(const Json& config) {
    if (!config.is_object()) return err("expected an object");
    ClientConfig out;
    auto method = config.find("method");
    auto url = config.find("url");
    if (method == config.end() || !method->is_string()) return err("missing or invalid field `method`");
    if (url == config.end() || !url->is_string()) return err("missing or invalid field `url`");
    out.method = method->get<std::string>();
    out.url = url->get<std::string>();
    // null counts as absent, here and for `data`.
    if (auto headers = config.find("headers"); headers != config.end() && !headers->is_null()) {
        if (!headers->is_array()) return err("field `headers` must be a list of [name, value] pairs");
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return err("field `headers` must be a list of [name, value] pairs");
            // Kept as a list, not a map, so order and repeated names survive.
            out.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (auto data = config.find("data"); data != config.end() && !data->is_null()) {
        if (!data->is_string()) return err("field `data` must be Base64 text or null");
        out.body = data->get<std::string>();
    }
    return out;
}

}  // namespace

class HttpPlugin::Engine {
public:
    explicit Engine(HttpPluginOptions options) : options_(std::move(options)) {
        // create calls check_url on the caller's thread and follow calls it on the transfer
        // thread, so a function given in the options must work on both.
        if (!options_.check_url) options_.check_url = framework::check_http_url;
    }

    // The wakeup ends a poll that could otherwise last up to a second. multi_ is null if no job
    // was ever posted, and then there is no thread to join.
    ~Engine() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            if (multi_) curl_multi_wakeup(multi_.get());
        }
        if (worker_.joinable()) worker_.join();
        // After the join this thread alone touches active_. libcurl wants handles taken out of the
        // multi before either is freed, which happens when the members are destroyed.
        for (auto& [handle, call] : active_) curl_multi_remove_handle(multi_.get(), handle);
    }

    // Does every check before a rid is given out, so a refused request leaves nothing behind. No
    // network traffic happens here.
    Result<std::uint64_t> create(ClientConfig config) {
        if (Status allowed = options_.check_url(config.url); !allowed) return err(allowed.take_error());
        if (!is_token(config.method)) return err(error_text(net::HttpErrorKind::Builder, "invalid HTTP method"));
        for (const auto& [name, value] : config.headers) {
            if (!is_token(name)) return err(error_text(net::HttpErrorKind::Builder, "invalid HTTP header name"));
            if (!is_header_value(value))
                return err(error_text(net::HttpErrorKind::Builder, "failed to parse header value"));
        }
        auto call = std::make_shared<Call>();
        call->buffer_limit = std::max<std::size_t>(1, options_.body_buffer_bytes);
        call->most_held = &most_held_;
        if (config.body) {
            auto bytes = base::base64_decode(*config.body);
            if (!bytes) return err(error_text(net::HttpErrorKind::Builder, "request body: " + bytes.error()));
            call->body = std::string(bytes->begin(), bytes->end());
        }
        call->method = std::move(config.method);
        call->url = std::move(config.url);
        call->headers = std::move(config.headers);
        // Taken this late because the call is not shared until it is in the table.
        std::lock_guard guard(lock_);
        call->request_rid = next_rid_++;
        requests_.emplace(call->request_rid, call);
        return call->request_rid;
    }

    void send(std::uint64_t rid, std::unique_ptr<Responder> reply) {
        // The rid stays in requests_ while the request runs, so that it can still be cancelled;
        // the claimed flag is what refuses a second send.
        auto call = claim(requests_, rid, &Call::claimed_send);
        if (!call) return answer_status(*reply, err(invalid_rid(rid)));
        post({JobKind::Send, std::move(call), std::move(reply)});
    }

    void read_body(std::uint64_t rid, std::unique_ptr<Responder> reply) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard guard(lock_);
            auto it = responses_.find(rid);
            if (it != responses_.end() && it->second->reading)
                return answer_status(*reply, err(error_text(net::HttpErrorKind::Body, "a read of this body is already waiting")));
            if (it != responses_.end()) {
                // Set under the same lock as the test above, so two reads cannot both get through;
                // deliver_piece clears it.
                it->second->reading = true;
                call = it->second;
            }
        }
        if (!call) return answer_status(*reply, err(invalid_rid(rid)));
        post({JobKind::Read, std::move(call), std::move(reply)});
    }

    // The peak of one body, not the sum over bodies that arrive at the same time.
    std::size_t most_body_bytes_held() const { return most_held_.load(); }

    // Drops a request rid (`body` false) or a body rid and stops its transfer.
    bool cancel(std::uint64_t rid, bool body) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard guard(lock_);
            auto& table = body ? responses_ : requests_;
            auto it = table.find(rid);
            if (it == table.end()) return false;
            // Removing the entry makes the rid invalid at once, even though the transfer runs on
            // until the job is applied. The job's reference keeps the call alive until then.
            call = std::move(it->second);
            table.erase(it);
        }
        // Carries no reply: the cancel command is answered by its caller from the returned bool.
        post({JobKind::Cancel, std::move(call), nullptr});
        return true;
    }

private:
    enum class JobKind { Send, Read, Cancel };
    // Work handed to the transfer thread, which alone touches a call's transfer.
    struct Job {
        JobKind kind;
        std::shared_ptr<Call> call;
        std::unique_ptr<Responder> reply;
    };
    using Table = std::map<std::uint64_t, std::shared_ptr<Call>>;

    // Test and set happen under one lock, so of two claims one wins. An unknown rid and one
    // already claimed both give null; the member pointer names the flag to use.
    std::shared_ptr<Call> claim(Table& table, std::uint64_t rid, bool Call::*claimed) {
        std::lock_guard guard(lock_);
        auto it = table.find(rid);
        if (it == table.end() || (*it->second).*claimed) return nullptr;
        (*it->second).*claimed = true;
        return it->second;
    }

    // Queues a job, starting the transfer thread on first use.
    void post(Job job) {
        // Held over the whole start-up, so two first jobs cannot create two threads.
        std::lock_guard guard(lock_);
        if (!multi_) {
            auto multi = net::make_multi();
            if (!multi) {
                // On failure multi_ stays null, so the next job tries again.
                if (job.reply) answer_status(*job.reply, err(error_text(net::HttpErrorKind::Builder, multi.take_error())));
                return;
            }
            multi_ = std::move(*multi);
            // run begins by taking lock_, which is still held here, so the new thread waits until
            // the first job is queued.
            worker_ = std::thread([this] { run(); });
            pthread_setname_np(worker_.native_handle(), "korvane-http");
        }
        jobs_.push_back(std::move(job));
        // curl_multi_wakeup may be called from another thread; it makes the poll in run return, so
        // the job need not wait for the timeout.
        curl_multi_wakeup(multi_.get());
    }

    void apply(Job& job) {
        Call& call = *job.call;
        switch (job.kind) {
            case JobKind::Send:
                call.send_reply = std::move(job.reply);
                // The time counts from here, not from fetch; a timeout of zero or less sets no
                // deadline.
                if (options_.timeout.count() > 0) call.deadline = Clock::now() + options_.timeout;
                start_hop(job.call);
                break;
            case JobKind::Read:
                call.read_reply = std::move(job.reply);
                // Bytes that are already buffered answer the read at once; otherwise read_reply
                // waits for run to deliver.
                deliver_piece(call);
                break;
            case JobKind::Cancel:
                stop_transfer(call);
                // With `finished` set and the buffer empty, a read job queued behind the cancel is
                // answered with the end of the body instead of waiting.
                call.finished = true;
                call.received.clear();
                call.consumed = 0;
                if (auto reply = std::move(call.send_reply))
                    answer_status(*reply, err(error_text(net::HttpErrorKind::Request, "cancelled")));
                if (auto reply = std::move(call.read_reply))
                    answer_status(*reply, err(error_text(net::HttpErrorKind::Body, "cancelled")));
                break;
        }
    }

    void run() {
        for (;;) {
            std::vector<Job> jobs;
            {
                std::lock_guard guard(lock_);
                if (stopping_) return;
                // The jobs are swapped out so that apply runs without the lock: it reaches
                // functions that take lock_ themselves, and locking a std::mutex twice on one
                // thread is not allowed.
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) apply(job);
            int running = 0;
            // on_header and on_body are called from inside this, on this thread.
            curl_multi_perform(multi_.get(), &running);
            // A head that arrived is answered at once; its body goes on arriving, and a read
            // that waits for it gets the first piece to come.
            for (auto& [handle, call] : active_) {
                if (call->head_done && call->send_reply) answer_head(*call);
                if (call->read_reply) deliver_piece(*call);
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = active_.find(message->easy_handle);
                if (it == active_.end()) continue;
                // A copy, because hop_done erases the entry of active_ that `it` points at and the
                // call must live through it.
                auto call = it->second;
                // The result is passed by value: hop_done removes the handle, and libcurl's
                // message does not outlive that.
                hop_done(call, message->data.result);
            }
            // Sleeps until a socket is ready, post or the destructor wakes it, or a second has
            // passed.
            curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
        }
    }

    // libcurl passes one complete header line per call. Returning anything but the full length
    // aborts the transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* call = static_cast<Call*>(self);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        // A status line starts a new head, so what an interim head such as 103 collected is
        // dropped.
        if (line.starts_with("HTTP/")) {
            call->response_headers.clear();
            call->location.reset();
            return n;
        }
        // The blank line ends the head, and only here is it known whether the head is interim, a
        // redirect or final.
        if (line == "\r\n" || line == "\n") {
            CURL* h = call->request->handle.get();
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &call->status);
            if (call->status < 200) return n;  // an interim head; the real one follows
            const long s = call->status;
            // A redirect status without a Location header falls through and is answered as an
            // ordinary response.
            if ((s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && call->location) {
                call->redirect_to = std::move(call->location);
                // libcurl reports this abort as a write error; hop_done looks at redirect_to first
                // and so never treats it as a failure.
                return 0;  // the redirect's own body is not wanted
            }
            call->head_done = true;
            return n;
        }
        auto colon = line.find(':');
        // The first colon splits, so a value may contain colons itself. A line without one is
        // skipped.
        if (colon != std::string_view::npos) {
            std::string name = base::ascii_lower(line.substr(0, colon));
            std::string value(base::trim(line.substr(colon + 1)));
            // Copied before `value` is moved into the list on the next line.
            if (name == "location") call->location = value;
            call->response_headers.emplace_back(std::move(name), std::move(value));
        }
        return n;
    }

    // Holds what arrives until it is read; above the bound the transfer pauses (libcurl keeps
    // the data it offered and offers it again once the transfer resumes).
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* call = static_cast<Call*>(self);
        const std::size_t n = size * count;
        const std::size_t held = call->received.size() - call->consumed;
        // With a limit of 100, 60 bytes held and 50 arriving make 110, so the transfer pauses.
        // With nothing held, a block of 150 is still accepted; otherwise a block above the limit
        // could never get in and the body would stall.
        if (held > 0 && held + n > call->buffer_limit) {
            call->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Moves the unread bytes to the front only when at least as many have been read: 60
        // consumed and 40 held moves 40. Erasing after every read would shift a large buffer again
        // and again.
        if (call->consumed > 0 && call->consumed >= held) {
            call->received.erase(0, call->consumed);
            call->consumed = 0;
        }
        call->received.append(data, n);
        const std::size_t now_held = held + n;
        std::size_t most = call->most_held->load();
        // A failed exchange reloads `most`, so the loop ends once the counter is at least
        // now_held.
        while (now_held > most && !call->most_held->compare_exchange_weak(most, now_held)) {
        }
        return n;
    }

    // The call joins active_ after libcurl has taken the handle; a hop that cannot start answers
    // the send with its error right away. The reference in active_ keeps the call alive while
    // libcurl holds raw pointers to it.
    void start_hop(const std::shared_ptr<Call>& call) {
        if (Status started = open_hop(*call); !started) fail_send(*call, started.take_error());
        else active_.emplace(call->request->handle.get(), call);
    }

    Status open_hop(Call& call) {
        // The URL passed the scope check, whose patterns are http or https; http only where named.
        auto origin = framework::url_origin(call.url);
        // An origin that cannot be read falls to https as well.
        const char* protocols = origin && origin->scheme == "http" ? "http" : "https";
        auto request = net::make_request(call.url, protocols);
        if (!request) return err(error_text(net::HttpErrorKind::Builder, request.take_error()));
        call.request = std::move(*request);
        // Clears what the previous hop left; an old redirect_to would make hop_done follow it
        // again.
        call.redirect_to.reset();
        call.head_done = false;
        CURL* h = call.request->handle.get();
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Engine::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Engine::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);

        // These three methods send a body even when the page gave none, with a length of 0.
        const bool sends_body =
            call.body || call.method == "POST" || call.method == "PUT" || call.method == "PATCH";
        // HEAD needs NOBODY, or libcurl would wait for a body that never comes. A GET with a body
        // takes the custom branch, because POSTFIELDS alone would turn it into a POST.
        if (call.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        else if (call.method == "GET" && !sends_body) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        else curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
        if (sends_body) {
            static constexpr char kNoBody[] = "";
            // The explicit size lets the body contain NUL bytes; without it libcurl would measure
            // the data with strlen.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(call.body ? call.body->size() : 0));
            // libcurl does not copy this data, so call.body must stay unchanged until the transfer
            // has stopped. A null pointer would make libcurl ask a read callback for the body,
            // hence the empty string.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body ? call.body->data() : kNoBody);
        }

        bool typed = false;
        for (const auto& [name, value] : call.headers) {
            if (listed(name, kFramingHeaders)) continue;
            typed = typed || base::ascii_lower(name) == "content-type";
            // "Name;" is libcurl's way of sending a header with an empty value.
            KORVANE_TRY(call.request->add_header(value.empty() ? name + ";" : name + ": " + value));
        }
        // A header line of the form "Name:" with no value tells libcurl to leave out the one it
        // would add itself.
        if (sends_body) {
            // libcurl would otherwise label the body a form and hold it back for a 100-continue.
            if (!typed) KORVANE_TRY(call.request->add_header("Content-Type:"));
            KORVANE_TRY(call.request->add_header("Expect:"));
        }
        if (call.deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*call.deadline - Clock::now());
            // Each hop gets what is left of the whole fetch: of 30000 ms, a first hop that took
            // 12000 leaves 18000. The minimum is 1 because 0 would mean no timeout to libcurl.
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
        }
        if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK)
            return err(error_text(net::HttpErrorKind::Builder, "failed to start the request"));
        return {};
    }

    // Takes the handle out of the multi before the reset frees it. A call that never started or
    // has already ended passes through unharmed. The caller must hold its own reference, as the
    // erase may drop another.
    void stop_transfer(Call& call) {
        if (!call.request) return;
        CURL* h = call.request->handle.get();
        if (active_.erase(h) > 0) curl_multi_remove_handle(multi_.get(), h);
        call.request.reset();
    }

    void hop_done(const std::shared_ptr<Call>& call, CURLcode code) {
        Call& c = *call;
        // Copied first, since stop_transfer destroys the request that owns the text.
        const std::string detail(c.request->error_text());
        stop_transfer(c);
        if (c.redirect_to) return follow(call);
        // No final head means that fetch_send is still waiting, so the error goes there.
        if (!c.head_done) {
            return fail_send(c, net::describe_http_error(
                                    net::http_error_from_curl(code, detail, net::TransferPhase::BeforeHead, c.hops > 0)));
        }
        c.finished = true;
        c.paused = false;
        if (code != CURLE_OK) {
            c.failure = net::describe_http_error(net::http_error_from_curl(code, detail, net::TransferPhase::Body, false));
            // Unread bytes are dropped, so the next read reports the failure instead of a
            // truncated rest.
            c.received.clear();
            c.consumed = 0;
        }
        // A body that failed after its head still lets fetch_send succeed; the error is left to
        // the read. If the head was answered earlier, this does nothing.
        answer_head(c);
        if (c.read_reply) deliver_piece(c);
    }

    void follow(const std::shared_ptr<Call>& call) {
        Call& c = *call;
        // With a limit of 10, the eleventh redirect makes 11 > 10 and fails.
        if (++c.hops > options_.max_redirects) {
            return fail_send(c, net::describe_http_error(net::http_error_from_curl(CURLE_TOO_MANY_REDIRECTS, "",
                                                                         net::TransferPhase::BeforeHead, true)));
        }
        const auto resolved = resolve_location(c.url, *c.redirect_to);
        if (!resolved) return fail_send(c, error_text(net::HttpErrorKind::Redirect, "invalid redirect location"));
        const std::string& next = *resolved;
        // The check made in create covers the first URL alone; without this one a redirect could
        // lead to a URL that fetch would have refused.
        if (Status allowed = options_.check_url(next); !allowed) return fail_send(c, allowed.take_error());
        // The headers are removed for good: a later redirect back to the first origin does not
        // bring them back.
        if (framework::url_origin(next) != framework::url_origin(c.url))
            std::erase_if(c.headers, [](const Header& h) { return listed(h.first, kCredentialHeaders); });
        // As browsers do: 303 turns anything but HEAD into a GET, 301 and 302 turn a POST into one.
        if ((c.status == 303 && c.method != "HEAD") || ((c.status == 301 || c.status == 302) && c.method == "POST")) {
            // 307 and 308 do not come here and resend the same method and body, as does a 302
            // answered to a PUT.
            c.method = "GET";
            c.body.reset();
            std::erase_if(c.headers, [](const Header& h) { return listed(h.first, kBodyHeaders); });
        }
        c.url = next;
        start_hop(call);
    }

    // Answers fetch_send with the final head and trades the request rid for a body rid. A
    // request cancelled meanwhile is left to its queued cancel job, which answers it.
    void answer_head(Call& c) {
        if (!c.send_reply) return;
        {
            std::lock_guard guard(lock_);
            auto found = requests_.find(c.request_rid);
            if (found == requests_.end()) return;
            // The call changes tables under one lock, so it is never found in both or in neither.
            // The body rid works before the page learns of it.
            c.body_rid = next_rid_++;
            responses_.emplace(c.body_rid, found->second);
            requests_.erase(found);
        }
        Json headers = Json::array();
        for (const auto& [name, value] : c.response_headers) headers.push_back(Json::array({name, value}));
        Json answer = {{"status", c.status},
                       {"statusText", std::string(net::http_reason_phrase(c.status))},
                       {"url", c.url},
                       {"headers", std::move(headers)},
                       {"rid", c.body_rid}};
        // Moving the reply out leaves send_reply null, which makes later calls return at the top.
        auto reply = std::move(c.send_reply);
        answer_json(*reply, std::move(answer));
    }

    // Answers the waiting read: the next piece of the body, at most kBodyPieceBytes, resuming a
    // paused transfer; null once the body has ended (the body rid is then released); the
    // transfer's failure. With nothing to answer yet, the read goes on waiting.
    void deliver_piece(Call& c) {
        if (!c.read_reply) return;
        const std::size_t held = c.received.size() - c.consumed;
        // Nothing to report yet: read_reply stays in place, and run comes back here after the next
        // perform.
        if (held == 0 && !c.finished && !c.failure) return;
        const bool last = held == 0;
        {
            std::lock_guard guard(lock_);
            // Cleared before the reply goes out, since the page may send its next read as soon as
            // it has this answer.
            c.reading = false;
            // A failure comes with an emptied buffer, so it counts as last and releases the rid
            // too.
            if (last) responses_.erase(c.body_rid);
        }
        auto reply = std::move(c.read_reply);
        if (c.failure) return answer_status(*reply, err(*c.failure));
        if (last) return answer_status(*reply, {});
        const std::size_t n = std::min(held, kBodyPieceBytes);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.received.data() + c.consumed);
        // Encoded before the buffer is cleared below, because `bytes` points into it.
        std::string piece = base::base64_encode(std::span(bytes, n));
        c.consumed += n;
        if (c.consumed == c.received.size()) {
            c.received.clear();
            c.consumed = 0;
        }
        answer_json(*reply, Json(std::move(piece)));
        if (c.paused && c.request) {
            // The order matters: curl_easy_pause may call on_body before it returns, and that may
            // pause again. The buffer must be up to date and `paused` false beforehand, or the new
            // pause would be overwritten.
            c.paused = false;
            curl_easy_pause(c.request->handle.get(), CURLPAUSE_CONT);
        }
    }

    // Ends a fetch that never got a final head: the request rid becomes invalid and no body rid is
    // made. A call that was cancelled has no reply left, and erasing its missing rid does nothing.
    void fail_send(Call& c, std::string text) {
        c.finished = true;
        {
            std::lock_guard guard(lock_);
            requests_.erase(c.request_rid);
        }
        if (auto reply = std::move(c.send_reply)) answer_status(*reply, err(std::move(text)));
    }

    HttpPluginOptions options_;

    // Guards the tables, the jobs, the rid counter, stopping_, the creation of multi_ and worker_,
    // and the two flags in Call. It is released before a transfer is driven.
    std::mutex lock_;
    bool stopping_ = false;
    // One counter serves both tables, so a request rid and a body rid are never the same number.
    std::uint64_t next_rid_ = 1;
    std::atomic<std::size_t> most_held_{0};
    Table requests_;
    Table responses_;
    std::vector<Job> jobs_;
    net::Multi multi_;
    std::thread worker_;

    // The transfer thread's own.
    std::map<CURL*, std::shared_ptr<Call>> active_;
};

HttpPlugin::HttpPlugin(HttpPluginOptions options) : engine_(std::make_unique<Engine>(std::move(options))) {}

HttpPlugin::~HttpPlugin() = default;

std::size_t HttpPlugin::most_body_bytes_held() const { return engine_->most_body_bytes_held(); }

// Returns false for a command that is not one of the five; once a command is recognised the result
// is true, even when its answer is an error.
bool HttpPlugin::handle(std::string_view command, framework::Invoke&& invoke) {
    framework::PluginArgs args(command, invoke);
    auto& responder = invoke.responder;
    if (command == "fetch") {
        const Json* config = args.field("clientConfig", false);
        if (args.failed()) return true;
        auto parsed = read_config(*config);
        if (!parsed) {
            reject_argument(*responder, "fetch", "clientConfig", parsed.error());
            return true;
        }
        auto rid = engine_->create(std::move(*parsed));
        answer_json(*responder, rid ? Result<Json>(Json(*rid)) : Result<Json>(err(rid.error())));
        return true;
    }
    if (command != "fetch_send" && command != "fetch_read_body" && command != "fetch_cancel" &&
        command != "fetch_cancel_body")
        return false;
    auto rid = args.id("rid");
    if (args.failed()) return true;
    if (command == "fetch_send") {
        // The responder moves along with the job, so the answer may come later and from the
        // transfer thread.
        engine_->send(*rid, std::move(responder));
    } else if (command == "fetch_read_body") {
        engine_->read_body(*rid, std::move(responder));
    } else if (engine_->cancel(*rid, command == "fetch_cancel_body")) {
        answer_status(*responder, {});
    } else {
        answer_status(*responder, err(invalid_rid(*rid)));
    }
    return true;
}

}  // namespace korvane::framework::plugins
