// The text of a failed native HTTP request, shared by every module that talks HTTP (model
// downloads, the HTTP plugin, the updater): a kind word, then ": " and the innermost cause
// when there is one. Also the status line text used in "server returned HTTP {}".
//
// Nothing here fails. Thread-safe: no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

namespace korvane::net {

// Checked in this order: a time-out, then a connection failure, then the kind of the error.
enum class HttpErrorKind { Timeout, Connect, Builder, Request, Redirect, Status, Body, Decode, Other };

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Other;
    std::vector<std::string> causes;  // outermost first; the last one is the innermost cause
};

// "timeout", "connect", "builder", "request", "redirect", "status", "body", "decode", "other".
std::string_view http_error_kind_word(HttpErrorKind kind);

// "<kind>: <innermost cause>", or the kind word alone without a cause.
std::string describe_http_error(const HttpError& error);

// Where a transfer stood when it failed: body errors are told apart from request errors.
enum class TransferPhase { BeforeHead, Body };

// The error of a finished libcurl transfer. `detail` is the transfer's error buffer (may be
// empty); `redirected` says a redirect was being followed, so that a refused redirect target
// counts as a redirect error rather than a bad request.
HttpError http_error_from_curl(CURLcode code, std::string_view detail, TransferPhase phase, bool redirected);

// "404 Not Found"; a code without a standard reason phrase gives "<code> <unknown status code>".
std::string http_status_text(long code);

// "Not Found": the standard reason phrase of `code`, empty when it has none.
std::string_view http_reason_phrase(long code);

}  // namespace korvane::net
