// Local files for the page: a loopback HTTP server (127.0.0.1, a port the system picks)
// serving files by URL. WebKitGTK's media player loads no custom scheme, so video and audio
// cannot come from the app scheme; they come from here.
//
// Each URL names its file's canonical absolute path and carries a token, the HMAC-SHA256 of
// that path under a secret drawn at start (hex). A request is answered only when its token
// matches its path, its Host is exactly "127.0.0.1:<port>" (no other name can reach it through
// a rebound DNS name) and its Origin is absent or the app origin. The server answers GET and
// HEAD, one byte range per request (206 with Content-Range, 416 when nothing of the file is
// in the range), streams the file in chunks, and sends Access-Control-Allow-Origin for the
// app origin so that frames of a crossOrigin="anonymous" video can be drawn to a canvas. It
// serves regular files only (a symbolic link counts as its target). Every answer closes its
// connection, so no connection outlives its request, and no connection waits for one for
// long: a request head must arrive within AssetServerLimits::head_time of the connection's
// start, or the connection is closed, and beyond max_connections open at once a new one is
// closed as soon as it starts. A body being sent has no time limit (a paused video holds its
// connection while its reader waits).
//
// What can fail: starting (no loopback socket); a path that is relative or holds a NUL is
// refused when its URL is made. A request that fails a check is refused with a status code
// and a short text, and nothing is logged of it.
// Thread-safe: an AssetServer runs on a thread of its own; its methods may be called from
// any thread. `shared()` starts the process's server once, on first use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::framework {

// A byte range of a file, both ends included.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

struct RangeAnswer {
    RangeKind kind = RangeKind::Whole;
    ByteRange range;  // for Partial
};

// Reads a Range header against a file of `size` bytes: "bytes=a-b", "bytes=a-" and
// "bytes=-n". A header that is not one well-formed range (several ranges included) is
// ignored and the whole file is served, as HTTP allows.
RangeAnswer parse_range(std::string_view header, std::uint64_t size);

// The content type sent for a file name: video/*, audio/* and image/* by extension, else
// "application/octet-stream".
std::string_view content_type_for_name(std::string_view name);

// The path a URL is made for: absolute, "." and ".." segments resolved lexically, no
// trailing "/". Errors: a relative path or one holding a NUL.
Result<std::string> canonical_path(std::string_view path);

// What a connection may hold. A head comes from the same machine in milliseconds; the page's
// media elements and images open a few dozen connections at most.
struct AssetServerLimits {
    std::chrono::milliseconds head_time{5000};
    std::size_t max_connections = 256;
};

class AssetServer {
public:
    // Binds 127.0.0.1 on a free port and serves from a new thread.
    static Result<std::unique_ptr<AssetServer>> start(AssetServerLimits limits = {});
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // The URL of `path` (see canonical_path for its errors).
    Result<std::string> url_for(std::string_view path) const;
    // The token of a canonical path: 64 lowercase hex digits.
    std::string token_for(std::string_view canonical) const;

    struct State;

private:
    AssetServer() = default;
    std::unique_ptr<State> state_;
    std::uint16_t port_ = 0;
};

// The process's server, started on the first call; an error (and another try on the next
// call) when it cannot start. It runs until the process ends.
Result<AssetServer*> shared();

// The command: the URL of the file at `path`. The file need not exist yet; it is looked at
// when the URL is requested.
Result<std::string> asset_url(const std::string& path);

}  // namespace korvane::framework
