// One running instance per user. The first process holds an exclusive lock on
// "instance.lock" and listens on the Unix socket "instance.sock" in a private folder of this
// user ($XDG_RUNTIME_DIR/com.korvane.desktop, or <cache>/com.korvane.desktop/instance when
// the runtime folder is not set). A later process finds the lock taken, connects, hands over
// its arguments and working directory, waits for the first one's acknowledgement and ends
// with exit code 0. Both ends check the peer's user id (SO_PEERCRED): a process of another
// user can neither hand arguments over nor receive them. A socket left behind by a crashed
// instance does not block start-up: its lock died with it, so the next process takes the
// lock and replaces the socket.
//
// The arguments may hold activation links with API keys: nothing here logs them.
//
// What can fail: a folder that is not private to this user, a socket path that is too long,
// a running instance that does not answer in time, a malformed hand-over message.
// Thread-safe: a Primary is used from one thread at a time; claim() has no shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "os/file_io.h"
#include "framework/app.h"

namespace korvane::framework::plugins {

// What a later launch hands to the running instance.
struct Handoff {
    std::vector<std::string> args;  // program path first
    std::string cwd;                // empty when it could not be read
};

// The running instance's end of the channel: the lock and the listening socket (non-blocking).
class Primary {
public:
    Primary(os::UniqueFd lock, os::UniqueFd listener);
    // The listening socket; readable when a later launch is waiting.
    int fd() const { return listener_.get(); }
    // Takes one waiting connection without blocking and checks that its peer is this user;
    // nothing when none is waiting. The connection is non-blocking.
    Result<std::optional<os::UniqueFd>> accept_pending();

private:
    os::UniqueFd lock_;
    os::UniqueFd listener_;
};

// Collects one hand-over message from a non-blocking connection, as its bytes arrive.
class HandoffReader {
public:
    enum class Step { More, Done, Failed };
    // Reads what the connection has now; Done when the peer has ended its message (then
    // `handoff()` holds it), Failed on a read error, a message past the size limit or one
    // that does not decode (then `error()` says why).
    Step read_from(int fd);
    const Handoff& handoff() const { return handoff_; }
    const std::string& error() const { return error_; }

private:
    Step fail(std::string why);
    std::string message_;
    Handoff handoff_;
    std::string error_;
};

struct Claim {
    std::unique_ptr<Primary> primary;  // set when this process is the first
    std::optional<int> exit_code;      // set when this process must end: 0 after handing over
};

// The private channel folder of this user, created with mode 0700 when missing.
Result<std::filesystem::path> channel_dir();

// Becomes the first instance in `dir`, or hands `ours` to the instance that holds it.
// `wait` bounds how long a running instance may take to listen and to acknowledge.
// Fails when neither is possible; the error text never contains the hand-over.
Result<Claim> claim_in(const std::filesystem::path& dir, const Handoff& ours,
                       std::chrono::milliseconds wait = std::chrono::seconds(10));

// The start-up check: claims the channel of this user with the process's arguments and
// working directory. When the channel cannot be used at all it logs a WARN and the process
// runs on its own (no primary, no exit code); when a running instance holds the channel but
// does not take the arguments it logs an ERROR and answers exit code 1.
Claim claim(std::span<const std::string> args);

// The program's callback for a later launch: the application, its arguments, its cwd.
using SecondInstanceCallback =
    std::function<void(framework::App&, const std::vector<std::string>&, const std::string&)>;

// "single-instance": no commands; watches the primary's socket on the main loop and calls
// the callback once per later launch. Each connection is read as its bytes arrive, never
// waiting on the main loop: a connection whose message is not complete within `read_limit`
// of its arrival, or that sends more than 1 MiB, is dropped with a WARN. Every connection is
// accepted as it comes and read at once; at most kMaxWaitingLaunches are held, and a newer one
// drops the one that has waited longest. A genuine launch sends its message as it connects, so
// however many silent clients hold the channel, it gets through; the silent ones are dropped
// (and a launch dropped before its message arrived connects again within its time limit).
class SingleInstancePlugin final : public framework::Plugin {
public:
    static constexpr std::size_t kMaxWaitingLaunches = 8;

    SingleInstancePlugin(std::unique_ptr<Primary> primary, SecondInstanceCallback callback,
                         std::chrono::milliseconds read_limit = std::chrono::seconds(2));
    ~SingleInstancePlugin() override;
    std::string_view name() const override { return "single-instance"; }
    Status initialize(framework::App& app) override;
    bool handle(std::string_view, framework::Invoke&&) override { return false; }

    // Connections being read now.
    std::size_t waiting() const { return waiting_.size(); }

private:
    struct Waiting;
    void watch_listener();
    void accept_all();
    void on_readable(Waiting& w);
    void finish(Waiting& w, const Status& outcome);

    std::unique_ptr<Primary> primary_;
    SecondInstanceCallback callback_;
    std::chrono::milliseconds read_limit_;
    framework::App* app_ = nullptr;
    unsigned watch_ = 0;
    std::vector<std::unique_ptr<Waiting>> waiting_;
};

// The hand-over on the wire: "KVH1", then the argument count, each argument and the cwd,
// every length and count as 4 bytes big-endian.
std::string encode(const Handoff& handoff);
Result<Handoff> decode(std::string_view bytes);

}  // namespace korvane::framework::plugins
