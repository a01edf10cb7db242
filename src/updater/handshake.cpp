/*
 * Asks the update server for its status and turns the reply into a record or an error code. One
 * job on the blocking pool builds the URL and a StatusRequest; later jobs send it, and the
 * coroutine sleeps between them while no response head arrives. The attempts share that one
 * request object, so its reply, failure text and flags belong to the latest perform() and are read
 * after that job has ended. The HTTP status is judged first, then how the body ended, and a good
 * body goes through decoding to read_status_response.
 */
#include "updater/handshake.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "base/text_util.h"
#include "net/api_hosts.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "net/text_decode.h"
#include "runtime/install_id.h"

namespace korvane::updater {

namespace {

// One GET of the status URL on a client that the three attempts share.
class StatusRequest {
public:
    struct Reply {
        long status = 0;
        std::optional<std::string> content_type;
        std::string body;
    };
    // Answered also covers a status outside 2xx, so the caller must look at reply().status before
    // it uses the body. BodyFailed and BodyTooLarge come after a 2xx head, and neither is retried.
    enum class Outcome { Answered, NoResponse, BodyFailed, BodyTooLarge };

    static Result<std::unique_ptr<StatusRequest>> make(const std::string& url, const HandshakeOptions& options) {
        auto request = net::make_get(url, options.request_timeout);
        if (!request) return err(request.take_error());
        return std::unique_ptr<StatusRequest>(new StatusRequest(std::move(*request), options.body_limit));
    }

    // Sends the request once; what came back is in reply(), failure() and outcome.
    Outcome perform() {
        // What an earlier attempt left is cleared first. on_body appends, so old bytes would join
        // the new body and count against the limit, and an old head_done would make a failed
        // connection look like a response.
        head_ = net::ResponseHead{};
        reply_ = Reply{};
        too_large_ = false;
        request_->error.fill('\0');
        CURL* h = request_->handle.get();
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &StatusRequest::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &StatusRequest::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        code_ = curl_easy_perform(h);
        // The head is tested before the curl code because the callbacks stop a transfer by
        // returning a short count. curl then reports a write error although a response did arrive.
        if (!head_.head_done) return Outcome::NoResponse;
        reply_.status = head_.status;
        reply_.content_type = head_.content_type;
        // For a 404, code_ holds the write error that on_header caused; testing code_ first would
        // report BodyFailed instead of Answered.
        if (head_.status < 200 || head_.status > 299) return Outcome::Answered;  // the body is not read
        // A body over the limit leaves a write error in code_ too, so the flag must be tested
        // before the code.
        if (too_large_) return Outcome::BodyTooLarge;
        if (code_ != CURLE_OK) return Outcome::BodyFailed;
        return Outcome::Answered;
    }

    Reply& reply() { return reply_; }
    // describe_http_error of a request that got no response.
    std::string no_response_reason() const {
        // Meaningful right after a perform() that returned NoResponse, since code_ and the error
        // text are those of the last attempt and the phase is fixed to BeforeHead.
        return net::describe_http_error(
            net::http_error_from_curl(code_, request_->error_text(), net::TransferPhase::BeforeHead, head_.redirected));
    }
    // The client's own message of a body that could not be read.
    std::string body_error() const {
        if (too_large_) return fmt::format("response body is larger than {} bytes", limit_);
        const std::string_view detail = request_->error_text();
        // curl does not write a detailed message for every failure, so an empty one falls back to
        // the general text for the code.
        return detail.empty() ? std::string(curl_easy_strerror(code_)) : std::string(detail);
    }

private:
    StatusRequest(std::unique_ptr<net::Request> request, std::size_t limit)
        : request_(std::move(request)), limit_(limit) {}

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* me = static_cast<StatusRequest*>(self);
        const std::size_t n = size * count;
        // While feed() returns false the line is simply accepted. Once it returns true the status
        // decides: a count below n makes curl end the transfer.
        if (!me->head_.feed(me->request_->handle.get(), std::string_view(data, n))) return n;
        // A status outside 2xx ends the handshake; its body is of no use.
        return me->head_.status >= 200 && me->head_.status <= 299 ? n : 0;
    }
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* me = static_cast<StatusRequest*>(self);
        const std::size_t n = size * count;
        // The sum is tested before the append, so the buffer never grows past the limit. With a
        // limit of 1048576 and 1048000 bytes held, a chunk of 576 bytes still fits and one of 577
        // is refused.
        if (me->reply_.body.size() + n > me->limit_) {
            me->too_large_ = true;
            return 0;
        }
        me->reply_.body.append(data, n);
        return n;
    }

    std::unique_ptr<net::Request> request_;
    std::size_t limit_;
    net::ResponseHead head_;
    Reply reply_;
    bool too_large_ = false;
    CURLcode code_ = CURLE_OK;
};

}  // namespace

std::atomic<bool>& first_launch_flag() {
    static std::atomic<bool> flag{true};
    return flag;
}

std::string api_base_url() {
    if (const char* value = std::getenv(kBaseUrlVariable); value && base::is_valid_utf8(value)) return value;
    return net::built_in_api_base();
}

std::string status_url(std::string_view base, std::string_view version, std::string_view install_id, bool launch) {
    std::string url = fmt::format("{}/status?app_version={}", base, version);
    // Without an id, platform and launch are left out as well: base "B", version "1.2.0" and an
    // empty id give "B/status?app_version=1.2.0".
    if (!install_id.empty())
        url += fmt::format("&install_id={}&platform={}&launch={}", install_id, kPlatform, launch ? "1" : "0");
    return url;
}

runtime::Task<Result<StatusResponse>> fetch_update_status(std::shared_ptr<AppHandle> app, HandshakeOptions options) {
    // Building the client, loading the install id and each request block: they run on the
    // blocking pool, the waits between attempts on the runtime's timer.
    auto prepare = [app, options]() -> Result<std::unique_ptr<StatusRequest>> {
        // An install_id that is set but empty is used as it is and so leaves the id out of the
        // URL; the process's own id is asked for when the option is absent.
        const std::string id = options.install_id ? *options.install_id : runtime::get(*app);
        std::atomic<bool>& flag = options.first_launch ? *options.first_launch : first_launch_flag();
        // Reading and clearing are one step, so of two handshakes that start together on the same
        // flag at most one reports a first launch. The URL is built once, so retries repeat the
        // same launch value.
        const bool launch = flag.exchange(false);
        return StatusRequest::make(status_url(api_base_url(), options.version, id, launch), options);
    };
    auto prepared = co_await runtime::run_blocking(std::move(prepare));
    // The outer result belongs to run_blocking and the inner one to the lambda, which carries the
    // error of make().
    if (!prepared) co_return err("internal_error");
    if (!*prepared) {
        KLOG_WARN(kLogTarget, "failed to build handshake client: {}", prepared->error());
        co_return err("internal_error");
    }
    // Shared ownership lets each send job hold its own reference, so the request and the buffers
    // curl writes to live until the job ends.
    std::shared_ptr<StatusRequest> request = std::move(prepared->value());

    StatusRequest::Outcome outcome = StatusRequest::Outcome::NoResponse;
    for (int attempt = 1;; ++attempt) {
        auto send = [request] { return request->perform(); };
        auto sent = co_await runtime::run_blocking(std::move(send));
        if (!sent) co_return err("internal_error");
        outcome = *sent;
        if (outcome != StatusRequest::Outcome::NoResponse) break;
        const std::string reason = request->no_response_reason();
        KLOG_WARN(kLogTarget, "app update handshake attempt {}/{} failed ({})", attempt, kHandshakeAttempts, reason);
        if (attempt == kHandshakeAttempts) {
            KLOG_WARN(kLogTarget, "app update handshake gave up after {} attempts ({})", kHandshakeAttempts, reason);
            co_return err("network_error");
        }
        // Reached after attempts 1 and 2: a unit of 1000 ms gives waits of 1000 and 2000 ms. The
        // third failure has returned above, so no wait follows it.
        co_await runtime::sleep_for(options.retry_unit * attempt);
    }

    StatusRequest::Reply& reply = request->reply();
    if (reply.status < 200 || reply.status > 299) {
        KLOG_WARN(kLogTarget, "app update handshake returned HTTP {}", net::http_status_text(reply.status));
        co_return err("server_error");
    }
    if (outcome != StatusRequest::Outcome::Answered) {
        KLOG_WARN(kLogTarget, "failed to read app update handshake response body: {}", request->body_error());
        // An oversized body is put down to the server, a broken-off one to the connection.
        co_return err(outcome == StatusRequest::Outcome::BodyTooLarge ? "server_error" : "network_error");
    }
    const std::string text = net::decode_body_text(reply.body, reply.content_type);
    auto parsed = read_status_response(text);
    if (!parsed) {
        KLOG_WARN(kLogTarget, "failed to parse app update handshake response: {}", parsed.error());
        co_return err("server_error");
    }
    co_return std::move(parsed.value());
}

runtime::Task<Result<UpdateCheckResult>> check_for_app_update_with(std::shared_ptr<AppHandle> app,
                                                                   HandshakeOptions options) {
    // Copied before options is moved away; update_check_result needs it when the reply has no
    // update record.
    const std::string current = options.version;
    auto status = co_await fetch_update_status(std::move(app), std::move(options));
    if (!status) co_return err(base::sanitize_error_code(status.take_error(), "network_error"));
    co_return update_check_result(std::move(status.value()), current);
}

runtime::Task<Result<UpdateCheckResult>> check_for_app_update(std::shared_ptr<AppHandle> app) {
    HandshakeOptions options;
    co_return co_await check_for_app_update_with(std::move(app), std::move(options));
}

}  // namespace korvane::updater
