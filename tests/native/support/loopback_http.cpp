/*
 * Answers HTTP requests over plain sockets, with one thread that accepts and one more for each
 * connection. The constructor binds a port and starts accept_loop, which gives each socket to
 * handle; that reads one request, records it, picks the reply registered for its path, writes it
 * with the faults the reply asks for, and closes. Routes, counters, recorded requests and stall
 * state are shared under lock_, and changed_ wakes threads that wait for a stall, a release or the
 * stop. A path has to be registered with serve before it is requested, or it gets a 404.
 */
#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace korvane::testing {

namespace {

bool send_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into a false result; without it SIGPIPE would end the test process.
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, so test processes running side by side do not
    // collide; getsockname reads the choice back for url(). The socket already listens before the
    // thread starts, so a client may connect as soon as the constructor returns.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
        std::abort();
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard guard(lock_);
        // Set before the listener is shut down, so that accept_loop finds the flag when its accept
        // returns. The notify wakes replies held at their stall point, which would otherwise never
        // let their threads be joined.
        stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // The listener is closed only after this join, since accept_loop uses the descriptor until it
    // returns. From here on no connection thread can be added.
    acceptor_.join();
    ::close(listener_);
    // The threads are moved out and joined without lock_, because handle takes that lock itself
    // and the join would deadlock.
    std::vector<std::thread> connections;
    {
        std::lock_guard guard(lock_);
        connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Serving a path again replaces its list and restarts the count, so the next request gets the
// first new reply. An empty list answers 404.
void LoopbackHttpServer::serve(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard guard(lock_);
    routes_[path] = std::move(replies);
    served_[path] = 0;
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<RecordedRequest> LoopbackHttpServer::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    // requests() takes lock_ and returns a copy, so this method must not hold the lock, which is
    // not recursive.
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

bool LoopbackHttpServer::wait_for_stalls(std::size_t count) {
    std::unique_lock guard(lock_);
    // stalled_ never goes down, not even on a release: to wait for a second stall after a first
    // one, pass 2.
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return stalled_ >= count; });
}

void LoopbackHttpServer::release_stalls() {
    {
        std::lock_guard guard(lock_);
        // Stays set for the server's lifetime, so a reply that reaches its stall point later is
        // counted but not held.
        released_ = true;
    }
    changed_.notify_all();
}

void LoopbackHttpServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard guard(lock_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { handle(fd); });
    }
}

void LoopbackHttpServer::handle(int fd) {
    // Each recv gives up after 5 s, so a client that stays silent cannot hold up the join in the
    // destructor for good.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string head;
    char buffer[4096];
    // The head may come in several pieces. The whole text is searched each time, so a separator
    // split between two reads is still found.
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream lines(head);
    std::string method, path, version, line;
    lines >> method >> path >> version;
    // Takes the rest of the request line, so that the loop below starts at the first header.
    std::getline(lines, line);
    RecordedRequest request{path, std::nullopt};
    request.method = method;
    std::size_t content_length = 0;
    // getline drops only the "\n", so the empty line that ends the head reads as "\r".
    while (std::getline(lines, line) && line != "\r") {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        const std::string name = lower(line.substr(0, colon));
        if (name == "range") request.range = value;
        if (name == "content-length") content_length = std::stoull(value);
        request.headers.emplace_back(name, value);
    }
    // The body follows the head, partly in the bytes already read.
    request.body = head.substr(head.find("\r\n\r\n") + 4);
    while (request.body.size() < content_length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }

    Reply reply;
    bool known = false;
    {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
        auto route = routes_.find(path);
        if (route != routes_.end() && !route->second.empty()) {
            // The counter is read before it is raised: with two replies, requests get index 0, 1,
            // 1, 1. Doing this under the lock gives simultaneous requests separate turns, and the
            // reply is copied so the lock is free during delays and sends.
            std::size_t index = std::min(served_[path]++, route->second.size() - 1);
            reply = route->second[index];
            known = true;
        }
    }
    if (!known) reply.status = 404;
    if (reply.head_delay.count() > 0) std::this_thread::sleep_for(reply.head_delay);

    const std::size_t size = reply.body.size();
    std::size_t from = 0, to = size;  // served part [from, to)
    int status = reply.status;
    std::ostringstream extra;
    // Range is looked at only when no status is forced.
    if (status == 0) {
        status = 200;
        if (reply.ranges && request.range && request.range->rfind("bytes=", 0) == 0) {
            std::string wanted = request.range->substr(6);
            auto dash = wanted.find('-');
            // With a 100-byte body, "bytes=10-19" gives first 10 and to 20, so 10 bytes go out as
            // "bytes 10-19/100"; "bytes=90-" leaves to at 100. A start of 100 or more gets a 416
            // with an empty body.
            std::size_t first = std::stoull(wanted.substr(0, dash));
            std::string last = wanted.substr(dash + 1);
            if (first >= size) {
                status = 416;
                extra << "Content-Range: bytes */" << size << "\r\n";
                to = from = 0;
            } else {
                status = 206;
                from = first;
                if (!last.empty()) to = std::min(size, static_cast<std::size_t>(std::stoull(last)) + 1);
                if (reply.content_range) extra << "Content-Range: bytes " << from << "-" << to - 1 << "/" << size << "\r\n";
            }
        }
    }
    // A forced status of 300 or more without a body, the default 404 included, gets a short
    // filler. A 416 that came from Range stays empty, since reply.status is still 0 there.
    std::string body = status >= 300 && reply.status != 0 && reply.body.empty() ? std::string("error")
                                                                                  : reply.body.substr(from, to - from);
    std::ostringstream out;
    out << "HTTP/1.1 " << status << " " << reason(status) << "\r\nConnection: close\r\n" << extra.str();
    if (!reply.location.empty()) out << "Location: " << reply.location << "\r\n";
    if (reply.content_length) out << "Content-Length: " << body.size() << "\r\n";
    for (const auto& [name, value] : reply.headers) out << name << ": " << value << "\r\n";
    out << "\r\n";
    std::string text = out.str();
    bool alive = send_all(fd, text.data(), text.size());

    // Content-Length above counts the whole body, so the client can see the cut: 100 bytes with
    // short_by 30 announce 100 and send 70. The min keeps a larger short_by from wrapping below
    // zero.
    std::size_t end = body.size() - std::min(reply.short_by, body.size());
    std::size_t sent = 0;
    while (alive && sent < end) {
        if (reply.stall_at && sent == *reply.stall_at) {
            std::unique_lock guard(lock_);
            ++stalled_;
            changed_.notify_all();
            // The wait gives up lock_, so other connections go on while this one is held.
            changed_.wait(guard, [&] { return released_ || stopping_; });
            if (stopping_) break;
        }
        // Ends a write exactly at the stall point, which the equality test above relies on:
        // stall_at 5000 with 4096-byte chunks writes 4096, then 904, then stalls. A stall point at
        // or past `end` is never reached.
        std::size_t limit = reply.stall_at && sent < *reply.stall_at ? *reply.stall_at : end;
        std::size_t n = std::min({reply.chunk, end - sent, limit - sent});
        alive = send_all(fd, body.data() + sent, n);
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace korvane::testing
