// libcurl requests set up the one way the program fetches files: TLS verification on,
// https only (plain http only for a loopback address, which only local test servers use),
// redirects followed only to https, a budget for the whole request, proxies from the usual
// environment variables, no compressed transfer (byte counts are the file's own).
//
// Failures: building a request reports the libcurl text. Thread-safe: the global libcurl
// set-up runs once; each request and multi handle belongs to one thread at a time, except
// `curl_multi_wakeup`, which any thread may call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/result.h"

namespace korvane::net {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// One GET request. Lives at a fixed address (libcurl keeps pointers to the error buffer).
struct Request {
    std::unique_ptr<CURL, EasyDeleter> handle;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::array<char, CURL_ERROR_SIZE> error{};

    std::string_view error_text() const { return std::string_view(error.data()); }
    // Adds one request header ("Name: value").
    Status add_header(const std::string& line);
};

// True for "http://127.0.0.1…", "http://localhost…" and "http://[::1]…".
bool is_loopback_http(std::string_view url);

// A request of `url` over `protocols` ("https", or "http" where the caller allows plain HTTP)
// that follows no redirect: a caller that wants them follows each hop itself.
Result<std::unique_ptr<Request>> make_request(const std::string& url, const char* protocols);

// A GET of `url` with the whole request bounded by `timeout`.
Result<std::unique_ptr<Request>> make_get(const std::string& url, std::chrono::milliseconds timeout);

Result<Multi> make_multi();

// The response head as libcurl hands it over, line by line, for every response of a request
// (redirects and interim answers included); the head that counts is the one libcurl does not
// follow. Feed it from a CURLOPT_HEADERFUNCTION.
struct ResponseHead {
    bool head_done = false;
    bool redirected = false;  // a redirect was followed on the way
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> content_range;
    std::optional<std::string> content_type;

    // True when `line` completed the final head.
    bool feed(CURL* handle, std::string_view line);

private:
    bool location_seen_ = false;
};

// Helpers for header values: a decimal unsigned number with nothing around it, and the text
// without blanks and line ends around it.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::string_view trim_header_value(std::string_view text);

// A Content-Range value, "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); nothing when malformed,
// when LAST is before FIRST, or when TOTAL is not past LAST.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace korvane::net
