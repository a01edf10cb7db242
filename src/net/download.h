// The steps every resumable file download of the program shares (models and app updates):
// probing the sources for the fastest, one attempt that streams a GET into a partial file
// (appending from where it stands when the server resumes), the streamed SHA-256 check of the
// result, and the wait between attempts that a cancellation cuts short. Each download keeps
// its own attempt loop, log texts, progress event and file modes; none of that is here.
//
// What can fail: building the probe client; an attempt, with a failure text (the HTTP error
// text, "server returned HTTP {status}", "incomplete download: got {n} of {total} bytes", a
// resume that starts elsewhere, or the file system's description); the digest, with the file
// system's description or "hash mismatch: expected {expected}, got {actual}".
// Thread-safe: no shared state; an attempt blocks its thread and may be cancelled from any
// other through its token.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "runtime/async_runtime.h"

namespace korvane::net {

// The same path with ".part" appended to the whole file name ("a.bin" → "a.bin.part"): where
// the bytes of a download arrive until they are verified.
std::filesystem::path partial_download_path(const std::filesystem::path& target);

// The answer of a download that ended without error: {"status":"Completed"} or
// {"status":"Paused"} (the partial file then stays for a later resume).
struct DownloadOutcome {
    bool paused = false;
};
nlohmann::ordered_json to_json(const DownloadOutcome& outcome);

// The probe: GET with "Range: bytes=0-65535"; the time is that of the response head.
inline constexpr std::string_view kProbeRange = "bytes=0-65535";

// One source's answer to the probe: how long until its response head arrived.
struct ProbeResult {
    std::chrono::nanoseconds elapsed{};
    std::string url;
};

// Probes every URL at once, each within `timeout`, and waits for all. One entry per URL in
// order: nothing for an error or a status outside 200–299. Fails only when the client cannot
// be built.
Result<std::vector<std::optional<ProbeResult>>> probe_sources(const std::vector<std::string>& urls,
                                                              std::chrono::milliseconds timeout);

// The fastest successful probe; of equal times the earlier one. Nothing when none succeeded.
std::optional<std::string> pick_fastest_source(const std::vector<std::optional<ProbeResult>>& results);

// Bytes between two progress events: total / 100 (0 means every piece is reported).
constexpr std::uint64_t progress_step(std::uint64_t total) { return total / 100; }

enum class AttemptEnd {
    Paused,               // the token was cancelled while the body streamed
    Failed,               // see AttemptResult::error
    BodyComplete,         // the partial file holds the whole body (total reached or unknown)
    RangeNotSatisfiable,  // 416 to a resume: the partial may already be complete
};

struct AttemptResult {
    AttemptEnd end = AttemptEnd::Failed;
    std::string error;
};

struct AttemptRequest {
    std::string url;
    std::filesystem::path partial;
    std::uint64_t offset = 0;            // bytes already in the partial file; asked for with Range
    mode_t create_mode = 0644;           // for a partial file made anew
    std::chrono::milliseconds timeout{120000};  // the whole request, body included
    // {downloaded, total} every progress_step(total) bytes and once at the end of every body.
    std::function<void(std::uint64_t downloaded, std::uint64_t total)> progress;
};

// One GET of the request's URL into its partial file. A 206 appends from `offset` (its total is
// offset + Content-Length, else Content-Range's length, else 0); one whose Content-Range starts
// elsewhere fails and deletes the partial, so that the next attempt starts from byte 0. Any
// other 2xx writes the file anew. Cancellation is looked at between pieces of the body.
AttemptResult run_attempt(const AttemptRequest& request, const runtime::CancellationToken& token);

// Whether `actual` equals `expected` ignoring the case of ASCII letters; an empty `expected`
// never matches.
bool digest_matches(std::string_view actual, std::string_view expected);

// The file's digest against `expected`: the read error's text, or
// "hash mismatch: expected {expected}, got {actual}".
Status verify_file_digest(const std::filesystem::path& path, const std::string& expected);

// Blocks for `delay` or until the token is cancelled; true when the token came first.
bool wait_or_cancel(std::chrono::seconds delay, const runtime::CancellationToken& token);

}  // namespace korvane::net
