/*
 * Maps libcurl result codes to the program's own error kinds and puts errors and status codes into
 * words. A finished transfer enters through http_error_from_curl, which has kind_of choose the
 * kind and then lists the causes from general to concrete; describe_http_error later prints the
 * kind word and the last cause. Status codes take a separate path through one phrase table, whose
 * empty answer means "no standard phrase".
 */
#include "net/http_error.h"

#include <fmt/format.h>

namespace korvane::net {

namespace {

// Chooses the kind from the code alone, except in two places: `redirected` matters only for an
// unsupported protocol, and `phase` only for the group of codes that can strike before or during
// the body.
HttpErrorKind kind_of(CURLcode code, TransferPhase phase, bool redirected) {
    switch (code) {
        // libcurl uses this one code for a connect time-out as well as for a whole-request
        // time-out, so a host that never answers gives Timeout, not Connect.
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        // TLS failures sit with the connection failures because the handshake comes before any
        // HTTP request is sent.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_PROXY:
            return HttpErrorKind::Connect;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpErrorKind::Redirect;
        // The same code has two origins: a redirect to a scheme the request does not allow, or a
        // first URL with such a scheme. Only the flag tells them apart.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return redirected ? HttpErrorKind::Redirect : HttpErrorKind::Builder;
        case CURLE_URL_MALFORMAT:
        case CURLE_FAILED_INIT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_OUT_OF_MEMORY:
            return HttpErrorKind::Builder;
        // libcurl gives this code only when CURLOPT_FAILONERROR is set; otherwise a 404 is a
        // successful transfer.
        case CURLE_HTTP_RETURNED_ERROR:
            return HttpErrorKind::Status;
        case CURLE_BAD_CONTENT_ENCODING:
            return HttpErrorKind::Decode;
        // The phase decides here: CURLE_RECV_ERROR gives Request with BeforeHead and Body once the
        // phase is Body. A callback that stops the transfer is sorted the same way.
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_WRITE_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_ABORTED_BY_CALLBACK:
            return phase == TransferPhase::Body ? HttpErrorKind::Body : HttpErrorKind::Request;
        // Codes not named above end here, CURLE_OK among them, so call this only for a transfer
        // that failed.
        default:
            return HttpErrorKind::Other;
    }
}

// The views point at string literals and stay valid for the whole run. There is no fallback by
// class: 299 gives an empty view, not the phrase of 200.
std::string_view standard_phrase(long code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

}  // namespace

std::string_view http_error_kind_word(HttpErrorKind kind) {
    // Without a default label, compilers can warn when a new enumerator has no word; the return
    // after the switch serves values outside the enumerators.
    switch (kind) {
        case HttpErrorKind::Timeout: return "timeout";
        case HttpErrorKind::Connect: return "connect";
        case HttpErrorKind::Builder: return "builder";
        case HttpErrorKind::Request: return "request";
        case HttpErrorKind::Redirect: return "redirect";
        case HttpErrorKind::Status: return "status";
        case HttpErrorKind::Body: return "body";
        case HttpErrorKind::Decode: return "decode";
        case HttpErrorKind::Other: return "other";
    }
    return "other";
}

std::string describe_http_error(const HttpError& error) {
    std::string_view word = http_error_kind_word(error.kind);
    // back() on an empty vector is undefined, so this test must stay ahead of the format call.
    if (error.causes.empty()) return std::string(word);
    return fmt::format("{}: {}", word, error.causes.back());
}

// With CURLE_COULDNT_CONNECT and a filled error buffer, causes holds libcurl's general text and
// then the buffer's text, and describe_http_error prints "connect: " and the latter. With an empty
// buffer, the general text is the only cause and gets printed. Both are copied into strings, so
// the result does not depend on the request's buffer.
HttpError http_error_from_curl(CURLcode code, std::string_view detail, TransferPhase phase, bool redirected) {
    HttpError error;
    error.kind = kind_of(code, phase, redirected);
    // Must be added first: the next step compares the detail with front() to avoid listing the
    // same text twice.
    error.causes.emplace_back(curl_easy_strerror(code));
    // The error buffer names the concrete cause ("Failed to connect to … : Connection refused").
    if (!detail.empty() && detail != error.causes.front()) error.causes.emplace_back(detail);
    return error;
}

std::string http_status_text(long code) {
    std::string_view phrase = standard_phrase(code);
    return fmt::format("{} {}", code, phrase.empty() ? "<unknown status code>" : phrase);
}

std::string_view http_reason_phrase(long code) { return standard_phrase(code); }

}  // namespace korvane::net
