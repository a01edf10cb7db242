// The HTTP plugin ("plugin:http|…"): the page's `fetch` made by the native side on libcurl,
// within the URL scope of the capability.
//
// Commands: fetch {clientConfig: {method, url, headers: [[name, value]], data: Base64 or
// null}} → request rid; fetch_send {rid} → {status, statusText, url, headers, rid} once the
// final response head has arrived (the answered rid names the body); fetch_read_body {rid} →
// the next piece of the body as Base64 (at most kBodyPieceBytes, as soon as any has arrived),
// and null once the body has ended; fetch_cancel {rid} stops a request before its head;
// fetch_cancel_body {rid} drops a body, stopping its transfer at once.
//
// A body is held natively only up to a bound (kBodyBufferBytes unread): above it the
// transfer pauses, and the next read resumes it. So a huge or endless answer costs no more
// memory than the bound, and a page that reads slowly slows the server down.
//
// Redirects are followed here, one hop at a time, so that every hop's URL passes the scope
// check; a redirect that leaves the origin drops the credential headers (the API key header
// among them) for the rest of the request. Plain http is used only where the scope names it.
// A request rid is released when its head arrives, it fails or it is cancelled; a body rid
// when its end (null) or its failure has been answered, or it is cancelled. A body has one
// read at a time. Nothing about headers or bodies is logged.
//
// What can fail: a URL outside the scope ("url not allowed on the configured scope: {url}",
// for the first URL and for every redirect target), an ill-formed method, header or body
// ("builder: …"), an unknown rid ("resource id {rid} is invalid"), the transfer ("timeout: …",
// "connect: …", "request: …", "redirect: …", "body: …"; a second read while one waits
// answers "body: a read of this body is already waiting"); a cancelled request answers
// "request: cancelled", a cancelled body read "body: cancelled".
// Thread-safe: handle() may be called from any thread; transfers run on the plugin's own
// thread, which answers the page from there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/plugin.h"
#include "base/result.h"

namespace korvane::framework::plugins {

// The request header the interface's API client puts the API key in.
inline constexpr std::string_view kApiKeyHeader = "x-korvane-api-key";

// A read answers at most this much of a body.
inline constexpr std::size_t kBodyPieceBytes = std::size_t{1} << 20;
// At most this much of a body waits unread; the transfer pauses above it.
inline constexpr std::size_t kBodyBufferBytes = std::size_t{8} << 20;

struct HttpPluginOptions {
    // The URL check of every hop; empty: the capability's URL scope.
    std::function<Status(std::string_view url)> check_url;
    // The budget of a whole request, redirects and body included; zero: none.
    std::chrono::milliseconds timeout{0};
    int max_redirects = 10;
    std::size_t body_buffer_bytes = kBodyBufferBytes;
};

class HttpPlugin final : public framework::Plugin {
public:
    explicit HttpPlugin(HttpPluginOptions options = {});
    // Stops the transfer thread; requests still running end unanswered.
    ~HttpPlugin() override;
    HttpPlugin(const HttpPlugin&) = delete;
    HttpPlugin& operator=(const HttpPlugin&) = delete;

    std::string_view name() const override { return "http"; }
    bool handle(std::string_view command, framework::Invoke&& invoke) override;

    // The most body bytes held unread at any moment so far, over all requests.
    std::size_t most_body_bytes_held() const;

private:
    class Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace korvane::framework::plugins
