/*
 * Runs a Node script as a child process that plays the API server, and steers it with a small
 * blocking HTTP client. The constructor finds the script, connects pipes to the child, reads one
 * JSON line with its two addresses and applies the first scenario; ok_ is set only after all of
 * that. Later calls go to the control address, and several of them leave the reason for a failure
 * in last_error_, guarded by a lock. stop() closes the child's input, waits for it to end and
 * kills it if it takes too long.
 */
#include "support/api_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

// Passed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace korvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string text) {
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 127 can be.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Zero makes poll look once without waiting. A negative number would make it wait forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `fd` to be ready for `events` before the deadline.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out anew each round, so signals that interrupt poll cannot
        // stretch the deadline.
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        // Errors and hang-ups count as ready too; the caller's next call on the socket then
        // reports them.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Runs one call on a non-blocking socket, waiting for it to be ready as often as needed.
// Returns what the call returned, or -1 with `error` set ("<what> timed out", "<what> failed: …").
template <typename Call>
ssize_t transfer(int fd, short events, Clock::time_point deadline, std::string& error, const char* what, const Call& call) {
    for (;;) {
        // The call is tried before any waiting, so the deadline matters only when the socket is
        // not ready. A result of 0 is passed on, which for recv means the peer has closed.
        const ssize_t n = call();
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EINTR) {
            error = std::string(what) + " failed: " + std::strerror(errno);
            return -1;
        }
        if (!wait_fd(fd, events, deadline)) {
            error = std::string(what) + " timed out";
            return -1;
        }
    }
}

// Percent-encodes bytes other than letters, digits and "-_.~/", so "a b&c" becomes "a%20b%26c".
// Slashes stay as they are.
std::string query_escape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
        else {
            out += '%';
            // High half first: a space is 0x20, which gives 2, then 0.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Decodes a chunked body; false when it is malformed or unfinished.
bool dechunk(std::string_view raw, std::string& out) {
    // Always the start of a chunk's size line. For "4\r\nWiki\r\n0\r\n\r\n" it goes from 0 to 3,
    // four bytes are copied, and 3 + 4 + 2 = 9 is the next size line, whose 0 ends the body.
    std::size_t at = 0;
    for (;;) {
        const auto line_end = raw.find("\r\n", at);
        if (line_end == std::string_view::npos) return false;
        // Copied because strtoull needs a terminated string, which a view does not promise.
        // Parsing stops at the first character that is not a hex digit, so a chunk extension after
        // the size is ignored.
        const std::string size_text(raw.substr(at, line_end - at));
        char* end = nullptr;
        const unsigned long long size = std::strtoull(size_text.c_str(), &end, 16);
        if (end == size_text.c_str()) return false;
        at = line_end + 2;
        if (size == 0) return true;  // trailers, if any, are ignored
        // The chunk's data and the line break after it must both have arrived.
        if (raw.size() < at + size + 2) return false;
        out.append(raw.substr(at, size));
        at += size + 2;
    }
}

// The source folder of this build, from the CMakeCache.txt in `build`.
std::filesystem::path source_from_cache(const std::filesystem::path& build) {
    std::ifstream cache(build / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    // Searching backwards from position 0 can match only at the start of the line, so the test
    // below is a prefix check.
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return {};
}

// Looks in order of how explicit the hint is: the environment variable, taken without checking
// that the file exists, then the source folder named in a CMake cache, then each folder from the
// executable upwards. An empty path means that nothing was found.
std::filesystem::path find_script() {
    const std::filesystem::path relative = "tests/fixtures/api-server/main.mjs";
    if (const char* given = std::getenv("KORVANE_API_SERVER_SCRIPT"); given && *given) return given;
    std::error_code ec;
    const auto exe_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    std::vector<std::filesystem::path> builds{exe_dir};
    if (const char* binary = std::getenv("KORVANE_BINARY_DIR"); binary && *binary) builds.emplace_back(binary);
    for (const auto& build : builds) {
        const auto source = source_from_cache(build);
        // An empty source has to be skipped, or the relative path would be tried against the
        // working directory.
        if (!source.empty() && std::filesystem::exists(source / relative, ec)) return source / relative;
    }
    for (auto dir = exe_dir; !dir.empty(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / relative, ec)) return dir / relative;
        // The root folder is its own parent, so without this check the loop would never end.
        if (dir == dir.parent_path()) break;
    }
    return {};
}

std::string string_of(const ApiJson& value, const char* key) {
    // A value that is no object, a missing key and a value of another type all give an empty
    // string, which the constructor treats as a bad address line.
    return value.is_object() && value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
    // Only the wanted name is lowered here, because http_request stores header names in lower
    // case. The first match wins.
    const std::string wanted = lower(std::string(name));
    for (const auto& [n, v] : headers)
        if (n == wanted) return v;
    return std::nullopt;
}

// The last argument turns exceptions off: a body that does not parse gives a discarded value,
// which fails the callers' is_object() checks.
ApiJson HttpAnswer::json() const { return ApiJson::parse(body, nullptr, false); }

// Sends one request over a new connection and reads until the peer closes it. The limit covers the
// whole exchange, since connecting, sending and receiving share one deadline. The status is set
// last, so an early return leaves it untouched and puts the reason in error.
HttpAnswer http_request(std::string_view method, std::string_view url, std::string_view body,
                        const std::vector<std::pair<std::string, std::string>>& headers, std::chrono::milliseconds limit) {
    HttpAnswer answer;
    const auto deadline = Clock::now() + limit;
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) {
        answer.error = "only http:// addresses";
        return answer;
    }
    const auto rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string authority(rest.substr(0, slash));
    const std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos) {
        answer.error = "the address names no port";
        return answer;
    }
    std::string host = authority.substr(0, colon);
    // inet_pton reads only numeric addresses and no name lookup is done, so this one name is
    // translated by hand. The Host header still carries the original spelling.
    if (host == "localhost") host = "127.0.0.1";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(authority.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        answer.error = "not an IPv4 address: " + host;
        return answer;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        answer.error = std::strerror(errno);
        return answer;
    }
    // Closes the socket on each of the many returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A non-blocking connect normally reports EINPROGRESS and finishes later, when the socket
        // becomes writable.
        if (errno != EINPROGRESS || !wait_fd(fd, POLLOUT, deadline)) {
            answer.error = errno == EINPROGRESS ? "connect timed out" : std::strerror(errno);
            return answer;
        }
        // Writable means only that the attempt is over; whether it succeeded is read from
        // SO_ERROR.
        int failure = 0;
        socklen_t length = sizeof failure;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
        if (failure != 0) {
            answer.error = std::strerror(failure);
            return answer;
        }
    }

    // Asking the server to close the connection lets the receive loop read to the end of the
    // stream without first working out the body's length.
    std::string request = std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    // These methods announce a length even for an empty body, so the server need not guess whether
    // one follows. A GET or DELETE without a body sends none.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = transfer(fd, POLLOUT, deadline, answer.error, "sending", [&] {
            // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
            // SIGPIPE could end the test process. The call may take only part of the data, hence
            // the loop.
            return ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        });
        if (n < 0) return answer;
        sent += static_cast<std::size_t>(n);
    }

    std::string raw;
    char buffer[65536];
    for (;;) {
        const ssize_t n = transfer(fd, POLLIN, deadline, answer.error, "receiving", [&] { return ::recv(fd, buffer, sizeof buffer, 0); });
        if (n < 0) return answer;
        if (n == 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }

    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        answer.error = raw.empty() ? "the connection closed without an answer" : "the answer's head never ended";
        return answer;
    }
    const std::string head = raw.substr(0, head_end);
    const auto first_line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, first_line_end);
    // "HTTP/1.1 200" is 12 characters, so the length check makes sure that there is text at offset
    // 9, where the status is read at the end.
    if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
        answer.error = "not an HTTP answer: " + status_line;
        return answer;
    }
    std::vector<std::pair<std::string, std::string>> parsed;
    // Points at the line break before the next header, so each line starts two characters further
    // on. If the head is only a status line, the loop does not run.
    for (std::size_t at = first_line_end; at != std::string::npos && at < head.size();) {
        const auto start = at + 2;
        const auto end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto separator = line.find(':');
        if (separator != std::string::npos) {
            std::string value = line.substr(separator + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            parsed.emplace_back(lower(line.substr(0, separator)), value);
        }
        at = end;
    }
    answer.headers = std::move(parsed);
    // A view into raw, past the four characters of the blank line, so raw must stay unchanged
    // while it is used.
    const std::string_view payload = std::string_view(raw).substr(head_end + 4);
    // Chunked encoding is looked at first, so a Content-Length sent along with it is ignored.
    if (lower(answer.header("transfer-encoding").value_or("")) == "chunked") {
        if (!dechunk(payload, answer.body)) {
            answer.error = "the chunked body broke off";
            return answer;
        }
    } else if (const auto length = answer.header("content-length")) {
        const auto expected = std::strtoull(length->c_str(), nullptr, 10);
        // A connection that closes early looks like a normal end of stream, so only this
        // comparison reveals a cut-off body. Bytes beyond the announced length are dropped.
        if (payload.size() < expected) {
            answer.error = "the body broke off after " + std::to_string(payload.size()) + " of " + *length + " bytes";
            return answer;
        }
        answer.body = std::string(payload.substr(0, expected));
    } else {
        // With neither header, the closing of the connection marks the end of the body.
        answer.body = std::string(payload);
    }
    // The number starts after the nine characters of "HTTP/1.1 " and parsing stops at the next
    // space, so "HTTP/1.1 404 Not Found" gives 404.
    answer.status = std::atoi(status_line.c_str() + 9);
    return answer;
}

ApiServer::ApiServer(const ApiJson& scenario, std::filesystem::path script) {
    if (script.empty()) script = find_script();
    if (script.empty()) {
        error_ = "tests/fixtures/api-server/main.mjs not found (set KORVANE_API_SERVER_SCRIPT)";
        return;
    }
    // The child reads from in[0] and writes to out[1]; this process keeps the other two ends.
    // Close-on-exec keeps them out of other programs started meanwhile: a stray copy of in[1]
    // would hold the child's input open and stop() could not end it by closing its own.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The duplicates made as descriptors 0 and 1 do not carry the close-on-exec flag, so they are
    // what the child keeps of the pipes.
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    const std::string script_text = script.string();
    std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script_text.c_str()), nullptr};
    // Finds node through PATH and returns the error number itself, which is why the message below
    // uses the result and not errno.
    const int spawned = ::posix_spawnp(&pid_, "node", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed just above, so a read sees end of file once the child is gone.
    // Ours are stored before the failure check so that stop() can close them in either case.
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    if (spawned != 0) {
        // Keeps stop() from waiting for or killing a process that was never started.
        pid_ = -1;
        error_ = std::string("cannot start node: ") + std::strerror(spawned);
        return;
    }

    // The one line {"origin": …, "control": …}.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string line;
    // The line may arrive in pieces, so reading goes on until a newline turns up. One deadline of
    // 30 seconds covers all the pieces.
    while (line.find('\n') == std::string::npos) {
        if (!wait_fd(stdout_fd_, POLLIN, deadline)) {
            error_ = "the stand-in printed no address within 30 s";
            return;
        }
        char buffer[512];
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = "the stand-in ended before it printed its address";
            return;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const auto address = ApiJson::parse(line.substr(0, line.find('\n')), nullptr, false);
    origin_ = string_of(address, "origin");
    control_ = string_of(address, "control");
    if (origin_.empty() || control_.empty()) {
        error_ = "unexpected first line from the stand-in: " + line;
        return;
    }
    // Must come after the addresses are stored, because the call goes to control_. An empty
    // scenario sends nothing.
    if (!scenario.empty() && !set_scenario(scenario)) {
        error_ = "the scenario was refused: " + last_error();
        return;
    }
    ok_ = true;
}

ApiServer::~ApiServer() { stop(); }

// May be called more than once: each descriptor and the process id are set to -1 when dealt with,
// so the destructor finds nothing left after an explicit stop. The output pipe is closed last, so
// that the child can still write while it shuts down.
void ApiServer::stop() {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);  // the stand-in ends when its input closes
        stdin_fd_ = -1;
    }
    if (pid_ > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // With WNOHANG the result is 0 while the child is still running. Collecting it also keeps
        // it from staying behind as a zombie.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

// Sends one request to the control address. A null body becomes an empty text, and the exchange
// may take up to 60 seconds.
HttpAnswer ApiServer::control_request(std::string_view method, std::string_view path, const ApiJson* body) const {
    const std::string text = body ? body->dump() : std::string();
    return http_request(method, control_ + std::string(path), text, {{"Content-Type", "application/json"}},
                        std::chrono::seconds(60));
}

bool ApiServer::call(std::string_view method, std::string_view path, const ApiJson* body) const {
    const auto answer = control_request(method, path, body);
    if (answer.status == 200) return true;
    // The control methods are const and may run on several threads, so the shared message is
    // written under the lock. A later success does not clear it.
    std::lock_guard guard(error_lock_);
    // Status 0 means that no full answer came, so the transport error is kept. Otherwise the text
    // is the status and body, such as "404 " followed by what the server said.
    last_error_ = answer.status == 0 ? answer.error : std::to_string(answer.status) + " " + answer.body;
    return false;
}

std::string ApiServer::last_error() const {
    // The copy for the caller is made while the lock is held.
    std::lock_guard guard(error_lock_);
    return last_error_;
}

bool ApiServer::set_scenario(const ApiJson& scenario) const { return call("PUT", "/scenario", &scenario); }
bool ApiServer::patch_scenario(const ApiJson& words) const { return call("PATCH", "/scenario", &words); }
bool ApiServer::reset() const { return call("POST", "/reset", nullptr); }
bool ApiServer::clear_journal() const { return call("DELETE", "/journal", nullptr); }

bool ApiServer::revoke(const std::string& key) const {
    const ApiJson body = {{"key", key}};
    return call("POST", "/revoke", &body);
}

bool ApiServer::set_job(const std::string& id, const ApiJson& script) const {
    // Escaping keeps an id from changing the address: "a b?" is sent as "a%20b%3F".
    return call("PUT", "/jobs/" + query_escape(id), &script);
}

// Returns the recorded requests, narrowed by the match text unless it is empty. On failure the
// result is a discarded value, which callers can tell from an empty list, and the reason goes to
// last_error_.
ApiJson ApiServer::requests(std::string_view match) const {
    const auto answer = control_request("GET", match.empty() ? "/journal" : "/journal?match=" + query_escape(match));
    const auto json = answer.json();
    if (answer.status != 200 || !json.is_object()) {
        std::lock_guard guard(error_lock_);
        last_error_ = answer.status == 0 ? answer.error : std::to_string(answer.status) + " " + answer.body;
        return ApiJson(ApiJson::value_t::discarded);
    }
    return json["requests"];
}

// The waiting happens in the server, which gets the count and the limit in milliseconds and
// answers with a "complete" flag. Keep the limit below the 60 seconds of control_request, or the
// client gives up first. False covers both too few requests and a failed call, and last_error_ is
// not updated.
bool ApiServer::wait_for_requests(std::string_view match, int count, std::chrono::milliseconds limit) const {
    std::string path = "/journal?count=" + std::to_string(count) + "&timeout=" + std::to_string(limit.count());
    // The path already has a query, so the match is added with "&" and not "?".
    if (!match.empty()) path += "&match=" + query_escape(match);
    const auto json = control_request("GET", path).json();
    return json.is_object() && json.value("complete", false);
}

ApiJson ApiServer::jobs() const {
    const auto answer = control_request("GET", "/jobs");
    // A failure gives a discarded value, as in requests(), but leaves last_error_ as it was.
    return answer.status == 200 ? answer.json() : ApiJson(ApiJson::value_t::discarded);
}

ApiJson ApiServer::artifacts() const {
    const auto answer = control_request("GET", "/artifacts");
    return answer.status == 200 ? answer.json() : ApiJson(ApiJson::value_t::discarded);
}

}  // namespace korvane::testing
