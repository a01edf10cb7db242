#include "net/http_client.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "base/text_util.h"

namespace korvane::net {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Status Request::add_header(const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return err("out of memory");
    (void)headers.release();
    headers.reset(grown);
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    return {};
}

bool is_loopback_http(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return false;
    std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool loopback = false;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string_view h(host);
        loopback = std::string_view(scheme) == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]");
    }
    curl_free(scheme);
    curl_free(host);
    return loopback;
}

Result<std::unique_ptr<Request>> make_request(const std::string& url, const char* protocols) {
    global_init();
    auto request = std::make_unique<Request>();
    request->handle.reset(curl_easy_init());
    CURL* h = request->handle.get();
    if (!h) return err("failed to initialise the HTTP client");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, request->error.data());
    CURLcode rc = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "korvane/" KORVANE_VERSION);
    return request;
}

Result<std::unique_ptr<Request>> make_get(const std::string& url, std::chrono::milliseconds timeout) {
    auto request = make_request(url, is_loopback_http(url) ? "http" : "https");
    if (!request) return request;
    CURL* h = (*request)->handle.get();
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    return request;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string_view trim_header_value(std::string_view text) { return base::trim_ascii(text, " \t", " \t\r\n"); }

std::optional<ContentRange> parse_content_range(std::string_view value) {
    value = trim_header_value(value);
    if (value.size() < 6 || !base::ascii_iequals(value.substr(0, 6), "bytes ")) return std::nullopt;
    value = trim_header_value(value.substr(6));
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    auto first = parse_u64(trim_header_value(value.substr(0, dash)));
    auto last = parse_u64(trim_header_value(value.substr(dash + 1, slash - dash - 1)));
    if (!first || !last || *last < *first) return std::nullopt;
    const std::string_view total_text = trim_header_value(value.substr(slash + 1));
    ContentRange range{*first, *last, std::nullopt};
    if (total_text != "*") {
        range.total = parse_u64(total_text);
        // A range that ends at or past the total is invalid: its bytes belong to no file.
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

bool ResponseHead::feed(CURL* handle, std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
        location_seen_ = false;
        content_length.reset();
        content_range.reset();
        content_type.reset();
        return false;
    }
    if (line == "\r\n" || line == "\n") {
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return false;
        if (status >= 300 && status < 400 && location_seen_) {
            redirected = true;
            return false;
        }
        head_done = true;
        return true;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_header_value(line.substr(colon + 1));
    if (base::ascii_iequals(name, "content-length")) content_length = parse_u64(value);
    else if (base::ascii_iequals(name, "content-range")) content_range = std::string(value);
    else if (base::ascii_iequals(name, "content-type")) content_type = std::string(value);
    else if (base::ascii_iequals(name, "location")) location_seen_ = true;
    return false;
}

Result<Multi> make_multi() {
    global_init();
    Multi multi(curl_multi_init());
    if (!multi) return err("failed to initialise the HTTP client");
    return multi;
}

}  // namespace korvane::net
