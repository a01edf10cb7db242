// The HTTP plugin ("plugin:http|…"): the page's `fetch` made by the native side on libcurl,
// within the URL scope of the capability.
//
// Commands: fetch {clientConfig: {method, url, headers: [[name, value]], data: Base64 or
// null}} → request rid; fetch_send {rid} → {status, statusText, url, headers, rid} once the
// final response head has arrived (the answered rid names the body); fetch_read_body {rid} →
// the whole body as Base64 once it has arrived; fetch_cancel {rid} stops a request before its
// head; fetch_cancel_body {rid} drops a body, stopping its transfer.
//
// Redirects are followed here, one hop at a time, so that every hop's URL passes the scope
// check; a redirect that leaves the origin drops the credential headers (the API key header
// among them) for the rest of the request. Plain http is used only where the scope names it.
// A request rid is released when its head arrives, it fails or it is cancelled; a body rid
// when the body is read (or fails) or is cancelled. Nothing about headers or bodies is logged.
//
// What can fail: a URL outside the scope ("url not allowed on the configured scope: {url}",
// for the first URL and for every redirect target), an ill-formed method, header or body
// ("builder: …"), an unknown rid ("resource id {rid} is invalid"), the transfer ("timeout: …",
// "connect: …", "request: …", "redirect: …", "body: …"); a cancelled request answers
// "request: cancelled", a cancelled body read "body: cancelled".
// Thread-safe: handle() may be called from any thread; transfers run on the plugin's own
// thread, which answers the page from there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/plugin.h"
#include "base/result.h"

namespace korvane::framework::plugins {

// The request header the interface's API client puts the API key in.
inline constexpr std::string_view kApiKeyHeader = "x-korvane-api-key";

struct HttpPluginOptions {
    // The URL check of every hop; empty: the capability's URL scope.
    std::function<Status(std::string_view url)> check_url;
    // The budget of a whole request, redirects and body included; zero: none.
    std::chrono::milliseconds timeout{0};
    int max_redirects = 10;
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

private:
    class Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace korvane::framework::plugins
