// The stand-in API server (tests/fixtures/api-server/main.mjs) for a GoogleTest suite: one Node
// process per ApiServer, on two loopback ports, ended when the object goes. The process reads
// its standard input from a pipe only this process holds (close-on-exec, so neither the
// program under test nor anything it starts inherits it): if the test dies, the pipe closes and
// the server ends with it.
//
// The scenario, journal and control words are those of tests/fixtures/api-server/README.md.
// Control calls go to the control port through a small blocking HTTP/1.1 client that callers
// can also use against the origin. An ApiServer may be used from several threads at once; each
// call makes its own connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::testing {

using ApiJson = nlohmann::ordered_json;

struct HttpAnswer {
    int status = 0;                                            // 0: no complete answer
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string error;                                         // why there is no answer

    std::optional<std::string> header(std::string_view name) const;
    ApiJson json() const;  // the body as JSON; a discarded value when it is not JSON
};

// One request on its own connection to an "http://<IPv4 or localhost>:<port>/…" address.
// The body is sent with a Content-Length; the answer is read to its end (Content-Length or
// chunked) within `limit`, else status stays 0 with the reason in `error`.
HttpAnswer http_request(std::string_view method, std::string_view url, std::string_view body = {},
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::chrono::milliseconds limit = std::chrono::seconds(15));

class ApiServer {
public:
    // Starts the stand-in and, when `scenario` is not empty, puts it in force. `script` is
    // main.mjs; empty finds it from $KORVANE_API_SERVER_SCRIPT, else the source folder named
    // in the build folder's CMakeCache.txt, else the folders above the test executable.
    explicit ApiServer(const ApiJson& scenario = ApiJson::object(), std::filesystem::path script = {});
    // So that ApiServer server({{"status", {…}}}) reads as a scenario, not as a copy.
    explicit ApiServer(ApiJson::initializer_list_t scenario) : ApiServer(ApiJson(scenario)) {}
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Whether it started (and took the scenario); if not, error() says why.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    const std::string& origin() const { return origin_; }    // "http://127.0.0.1:<port>"
    const std::string& control() const { return control_; }  // the control port's origin
    std::string url(std::string_view path) const { return origin_ + std::string(path); }

    // Ends the process now (its ports then refuse connections); the destructor does it too.
    void stop();

    // Control API. The bool calls are false when the call failed; last_error() has the reason.
    HttpAnswer control_request(std::string_view method, std::string_view path, const ApiJson* body = nullptr) const;
    bool set_scenario(const ApiJson& scenario) const;       // PUT /scenario: state and journal start over
    bool patch_scenario(const ApiJson& words) const;        // PATCH /scenario: live words, state kept
    bool reset() const;                                     // POST /reset
    bool revoke(const std::string& key) const;              // POST /revoke
    bool set_job(const std::string& id, const ApiJson& script) const;  // PUT /jobs/{id}
    bool clear_journal() const;                             // DELETE /journal

    // The journal's requests, all or those matching a route key ("GET /jobs/{id}"); a
    // discarded value when the call failed.
    ApiJson requests(std::string_view match = {}) const;
    // Waits until `count` requests matching `match` have been answered; true when they were.
    bool wait_for_requests(std::string_view match, int count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    ApiJson jobs() const;       // per job: submits, charges, polls, results, …
    ApiJson artifacts() const;  // per artifact: size, sha256, type, url, marker
    std::string last_error() const;

private:
    bool call(std::string_view method, std::string_view path, const ApiJson* body) const;

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    bool ok_ = false;
    std::string error_;
    std::string origin_;
    std::string control_;
    mutable std::mutex error_lock_;
    mutable std::string last_error_;
};

}  // namespace korvane::testing
