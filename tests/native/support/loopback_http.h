// A small HTTP/1.1 server on 127.0.0.1 for the download tests. Each path serves a list of
// replies: the n-th request to a path gets the n-th reply, the last one repeats. A reply can
// honour or ignore Range, leave out Content-Length or Content-Range, force a status, redirect,
// delay its head, end its body early or stall in the middle until released, and send headers
// of its own. One connection per request ("Connection: close"); every request is recorded with
// its method, headers and body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::testing {

struct Reply {
    std::string body{};
    int status = 0;                      // 0: 200, or 206 for a satisfiable range
    bool ranges = true;                  // honour "Range: bytes=a-" and "bytes=a-b"
    bool content_length = true;          // send Content-Length
    bool content_range = true;           // send Content-Range with a 206
    std::string location{};              // sent as Location (with a 3xx status)
    std::chrono::milliseconds head_delay{0};
    std::size_t short_by = 0;            // close the connection this many bytes before the end
    std::optional<std::size_t> stall_at{};// stop after this many body bytes until release_stalls
    std::size_t chunk = 4096;            // bytes per write
    std::vector<std::pair<std::string, std::string>> headers{};  // extra response headers
};

struct RecordedRequest {
    std::string path;
    std::optional<std::string> range;    // the Range header, when sent
    std::string method{};
    std::vector<std::pair<std::string, std::string>> headers{};  // names in lower case
    std::string body{};                  // as long as its Content-Length said

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return std::nullopt;
    }
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string url(const std::string& path) const;
    void serve(const std::string& path, std::vector<Reply> replies);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

    // Blocks until `count` replies in total have reached their stall point (or 5 s passed).
    bool wait_for_stalls(std::size_t count);
    void release_stalls();

private:
    void accept_loop();
    void handle(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool released_ = false;
    std::size_t stalled_ = 0;
    std::map<std::string, std::vector<Reply>> routes_;
    std::map<std::string, std::size_t> served_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> connections_;
};

}  // namespace korvane::testing
