/*
 * Keeps one running instance per channel folder and passes later launches on to it. claim finds a
 * private folder, where claim_in either takes a file lock and starts listening on a Unix socket or
 * sends its arguments and working directory to the instance that holds the lock. In the running
 * instance, SingleInstancePlugin watches the listener on the GLib main loop, reads each connection
 * without blocking, acknowledges a complete message and calls the callback. Connections still
 * being read live in waiting_, and finish is the way out for those that complete, fail or time
 * out. initialize has to run before any of this, as it sets app_ and starts the watch.
 */
#include "framework/plugins/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "os/app_paths.h"
#include "base/log.h"

namespace korvane::framework::plugins {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "app_lib::single_instance";
constexpr std::string_view kMagic = "KVH1";
// Upper limit of a message in bytes, 1048576; a message of exactly this size still passes.
constexpr std::size_t kMaxMessage = std::size_t{1} << 20;
constexpr char kAck = 'K';

// Creates `dir` with mode 0700 when missing and accepts it only as a real folder of this
// user that nobody else can enter.
Status ensure_private(const fs::path& dir) {
    // An existing entry is no error yet: the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return err("cannot create " + dir.string() + ": " + base::errno_text(errno));
    // lstat does not follow a symbolic link, so a link fails the S_ISDIR test even when it points
    // to a folder. The mode test refuses any right for group or others: 0750 & 077 is 050, while
    // 0700 & 077 is 0.
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return err("cannot read " + dir.string() + ": " + base::errno_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return err(dir.string() + " is not a private folder of this user");
    return {};
}

// Writes the low 32 bits, highest byte first: 258 becomes the bytes 0, 0, 1, 2. Reader::u32
// depends on this order.
void put_u32(std::string& out, std::size_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_text(std::string& out, std::string_view text) {
    put_u32(out, text.size());
    out.append(text);
}

// Consumes a message from the front. A read that does not fit returns nullopt, and decode gives up
// at the first one.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    std::optional<std::uint32_t> u32() {
        if (rest_.size() < 4) return std::nullopt;
        std::uint32_t v = 0;
        // Without the cast to unsigned char, a byte such as 0xff could be sign-extended and
        // overwrite the higher bytes of `v`.
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)]);
        rest_.remove_prefix(4);
        return v;
    }
    std::optional<std::string> text() {
        auto size = u32();
        // The announced length is compared with what is left before anything is copied, so a false
        // length costs no memory.
        if (!size || rest_.size() < *size) return std::nullopt;
        std::string out(rest_.substr(0, *size));
        rest_.remove_prefix(*size);
        return out;
    }
    bool empty() const { return rest_.empty(); }

private:
    // A view into the caller's bytes, which must outlive the Reader; text() hands out copies.
    std::string_view rest_;
};

timeval to_timeval(std::chrono::milliseconds ms) {
    // A zero timeval means no time limit to the socket, so a deadline that has passed is raised to
    // 1 ms instead of blocking forever. For example, 1500 ms becomes 1 s and 500000 µs.
    if (ms.count() < 1) ms = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

Status set_timeout(int fd, int option, std::chrono::milliseconds ms) {
    const timeval tv = to_timeval(ms);
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return err(base::errno_text(errno));
    return {};
}

// Both ends call this: the launch before it sends its arguments, the running instance before it
// reads any.
Status check_peer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return err("cannot read the peer's credentials: " + base::errno_text(errno));
    if (peer.uid != ::geteuid()) return err("the peer belongs to user id " + std::to_string(peer.uid));
    return {};
}

Status send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE; without it SIGPIPE would by default end the
        // process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(errno == EAGAIN ? "timed out" : base::errno_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the terminating NUL needs a place too: with the 108 bytes Linux
    // gives sun_path, the longest path is 107 bytes.
    if (path.native().size() >= sizeof address.sun_path) return err("the socket path is too long: " + path.string());
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// Negative once the deadline has passed; to_timeval copes with that.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

enum class HandOver { Taken, NotListening, Dropped };

// EPIPE comes from sending to a closed connection, ECONNRESET from a peer that closed with bytes
// still unread.
bool dropped_by_peer(int code) { return code == EPIPE || code == ECONNRESET; }

// Hands `ours` to the instance listening at `address`. NotListening when nothing listens there
// yet; Dropped when the instance closed the connection unanswered (it drops a launch whose
// message has not arrived when newer ones come), or its queue of launches stayed full until the
// send time limit: the launch may try again.
Result<HandOver> hand_over(const sockaddr_un& address, const Handoff& ours, Clock::time_point deadline) {
    os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return err(base::errno_text(errno));
    KORVANE_TRY(set_timeout(fd.get(), SO_SNDTIMEO, remaining(deadline)));
    KORVANE_TRY(set_timeout(fd.get(), SO_RCVTIMEO, remaining(deadline)));
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // The lock holder binds and listens only after it has the lock. In between, the socket
        // file is missing (ENOENT) or has no listener behind it (ECONNREFUSED).
        if (errno == ENOENT || errno == ECONNREFUSED) return HandOver::NotListening;
        if (errno == EAGAIN) return HandOver::Dropped;
        return err("cannot connect: " + base::errno_text(errno));
    }
    KORVANE_TRY(check_peer(fd.get()));
    const std::string message = encode(ours);
    // Not send_all, because the errno is needed here to tell a dropped connection, which may be
    // retried, from a real failure.
    for (std::string_view rest = message; !rest.empty();) {
        const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && dropped_by_peer(errno)) return HandOver::Dropped;
        if (n < 0) return err(errno == EAGAIN ? "timed out" : base::errno_text(errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd.get(), SHUT_WR);
    // Closing the write side is what ends the message: the reader's recv returns 0 and it starts
    // to decode. The read side stays open for the one-byte answer.
    char ack = 0;
    ssize_t n;
    do {
        n = ::recv(fd.get(), &ack, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && dropped_by_peer(errno)) return HandOver::Dropped;
    if (n < 0) return err(errno == EAGAIN ? "no acknowledgement in time" : base::errno_text(errno));
    // The running instance sends no refusal. After a time limit, a malformed message or an
    // eviction it just closes the connection, which shows here as 0 or as a reset, and claim_in
    // tries again.
    if (n == 0) return HandOver::Dropped;
    if (ack != kAck) return err("the running instance refused the hand-over");
    return HandOver::Taken;
}

// Takes the lock by value, so that it passes to the Primary and is held as long as that lives. The
// old file must go before bind, which fails with EADDRINUSE on an existing path.
Result<std::unique_ptr<Primary>> listen_at(os::UniqueFd lock, const fs::path& path, const sockaddr_un& address) {
    // Holding the lock means any socket file here is a leftover of a crashed instance.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return err("cannot remove the old socket " + path.string() + ": " + base::errno_text(errno));
    os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return err(base::errno_text(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return err("cannot bind " + path.string() + ": " + base::errno_text(errno));
    ::chmod(path.c_str(), 0600);
    // Room for the launches that wait in the queue while the read slots are taken.
    if (::listen(fd.get(), 64) != 0) return err("cannot listen: " + base::errno_text(errno));
    return std::make_unique<Primary>(std::move(lock), std::move(fd));
}

// Empty when the folder cannot be determined, for instance because it was deleted; the hand-over
// still goes ahead.
std::string working_directory() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

}  // namespace

// Layout: kMagic, the number of arguments, each argument as length and bytes, then the working
// directory in the same form. One argument "a" with the directory "/g" takes 4 + 4 + (4 + 1) + (4
// + 2) = 19 bytes.
std::string encode(const Handoff& handoff) {
    std::string out(kMagic);
    put_u32(out, handoff.args.size());
    for (const auto& arg : handoff.args) put_text(out, arg);
    put_text(out, handoff.cwd);
    return out;
}

// Accepts a message only as a whole: a missing field and leftover bytes are both errors.
Result<Handoff> decode(std::string_view bytes) {
    if (!bytes.starts_with(kMagic)) return err("not a hand-over message");
    Reader in(bytes.substr(kMagic.size()));
    auto count = in.u32();
    if (!count) return err("truncated hand-over message");
    Handoff out;
    // `count` comes from the sender and is not used to reserve memory; a number that is too high
    // ends at the first missing argument.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto arg = in.text();
        if (!arg) return err("truncated hand-over message");
        out.args.push_back(std::move(*arg));
    }
    auto cwd = in.text();
    if (!cwd) return err("truncated hand-over message");
    if (!in.empty()) return err("trailing bytes after the hand-over message");
    out.cwd = std::move(*cwd);
    return out;
}

// The listener must not block, because accept_all calls accept until nothing is left, on the main
// loop.
Primary::Primary(os::UniqueFd lock, os::UniqueFd listener) : lock_(std::move(lock)), listener_(std::move(listener)) {
    const int flags = ::fcntl(listener_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK);
}

// Has three outcomes: a connection, an empty optional when none can be taken now, or an error.
Result<std::optional<os::UniqueFd>> Primary::accept_pending() {
    int client;
    do {
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is
        // asked for here.
        client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (client < 0 && errno == EINTR);
    if (client < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::optional<os::UniqueFd>();
        return err("cannot accept: " + base::errno_text(errno));
    }
    // Owned before the peer check, so a refused connection is closed on return.
    os::UniqueFd fd(client);
    if (auto peer = check_peer(fd.get()); !peer) return err("refused a hand-over: " + peer.error());
    return std::optional<os::UniqueFd>(std::move(fd));
}

HandoffReader::Step HandoffReader::fail(std::string why) {
    error_ = std::move(why);
    return Step::Failed;
}

// Called whenever the socket is readable. message_ collects the bytes across calls, and decoding
// waits for the end of the stream, so a partial message gives More and not an error.
HandoffReader::Step HandoffReader::read_from(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::More;
        if (n < 0) return fail(base::errno_text(errno));
        if (n == 0) break;
        message_.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so message_ exceeds the limit by at most one buffer of 4096
        // bytes before the read fails.
        if (message_.size() > kMaxMessage) return fail("the hand-over message is too large");
    }
    auto decoded = decode(message_);
    if (!decoded) return fail(decoded.take_error());
    handoff_ = std::move(*decoded);
    return Step::Done;
}

// Launches find each other only if they arrive at the same folder. The runtime folder is used when
// the variable names an existing absolute one, otherwise a subfolder of the application's cache.
Result<fs::path> channel_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime && *runtime == '/' && fs::is_directory(runtime, ec)) {
        fs::path dir = fs::path(runtime) / os::kIdentifier;
        KORVANE_TRY(ensure_private(dir));
        return dir;
    }
    auto cache = os::app_cache_dir();
    if (!cache) return err(cache.take_error());
    // ensure_private creates a single level, so the parents must exist first.
    fs::create_directories(*cache, ec);
    if (ec) return err("cannot create " + cache->string() + ": " + ec.message());
    fs::path dir = *cache / "instance";
    KORVANE_TRY(ensure_private(dir));
    return dir;
}

// Decides the role of this launch: a Primary if it gets the lock, a second member of 0 if the
// running instance took the message, or 1 if it did not. An error means that the check itself
// could not be made.
Result<Claim> claim_in(const fs::path& dir, const Handoff& ours, std::chrono::milliseconds wait) {
    const fs::path socket_path = dir / "instance.sock";
    auto address = socket_address(socket_path);
    if (!address) return err(address.take_error());
    const fs::path lock_path = dir / "instance.lock";
    // The lock file is left in place afterwards. flock belongs to the open file, so if the name
    // were deleted, a later launch could lock a new file while the old lock is still held. The
    // kernel drops the lock when its holder ends, even after a crash.
    os::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return err("cannot open " + lock_path.string() + ": " + base::errno_text(errno));

    const auto deadline = Clock::now() + wait;
    for (;;) {
        // Tried anew in each round, so this launch takes over if the running instance ends while
        // it waits.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto primary = listen_at(std::move(lock), socket_path, *address);
            if (!primary) return err(primary.take_error());
            return Claim{std::move(*primary), std::nullopt};
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return err("cannot lock " + lock_path.string() + ": " + base::errno_text(errno));
        // Another instance holds the lock; it may still be about to listen, or have dropped
        // this launch among silent connections that hold its channel.
        auto sent = hand_over(*address, ours, deadline);
        if (sent && *sent == HandOver::Taken) return Claim{nullptr, 0};
        // An error from hand_over ends the attempt at once; NotListening and Dropped are retried
        // until the deadline.
        if (!sent || Clock::now() >= deadline) {
            KLOG_ERROR(kTarget, "single instance: another instance is running but did not take this launch: {}",
                       !sent                              ? sent.error()
                       : *sent == HandOver::NotListening ? std::string("it does not listen")
                                                          : std::string("it dropped the connection"));
            return Claim{nullptr, 1};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

Claim claim(std::span<const std::string> args) {
    const Handoff ours{std::vector<std::string>(args.begin(), args.end()), working_directory()};
    auto dir = channel_dir();
    auto claimed = dir ? claim_in(*dir, ours) : Result<Claim>(err(dir.error()));
    // A failed check does not stop the program: it starts without a Primary, and later launches
    // cannot reach it.
    if (!claimed) {
        KLOG_WARN(kTarget, "single instance: {}; this launch runs without the check", claimed.error());
        return {};
    }
    return std::move(*claimed);
}

// One later launch being read: its connection, the watch on it and its time limit.
struct SingleInstancePlugin::Waiting {
    SingleInstancePlugin* plugin = nullptr;
    os::UniqueFd fd;
    HandoffReader reader;
    unsigned watch = 0;
    unsigned timer = 0;
    // Both GLib sources hold a raw pointer to this object, so they must go with it. The body runs
    // before the members are destroyed, which also removes the watch before its descriptor closes.
    ~Waiting() {
        if (watch) g_source_remove(watch);
        if (timer) g_source_remove(timer);
    }
};

SingleInstancePlugin::SingleInstancePlugin(std::unique_ptr<Primary> primary, SecondInstanceCallback callback,
                                           std::chrono::milliseconds read_limit)
    : primary_(std::move(primary)), callback_(std::move(callback)), read_limit_(read_limit) {}

SingleInstancePlugin::~SingleInstancePlugin() {
    // Connections and the listener watch are removed here, before primary_ closes the listener,
    // because their callbacks use this plugin.
    waiting_.clear();
    if (watch_) g_source_remove(watch_);
}

Status SingleInstancePlugin::initialize(framework::App& app) {
    app_ = &app;
    // Without a Primary there is nothing to listen on, and the plugin stays idle.
    if (!primary_) return {};
    watch_listener();
    return {};
}

void SingleInstancePlugin::watch_listener() {
    watch_ = g_unix_fd_add(
        primary_->fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<SingleInstancePlugin*>(self)->accept_all();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void SingleInstancePlugin::accept_all() {
    std::size_t dropped = 0;
    for (;;) {
        // Failures concern a single connection, while the empty optional further down ends the
        // loop.
        auto accepted = primary_->accept_pending();
        if (!accepted) {
            KLOG_WARN(kTarget, "single instance: a later launch could not hand over: {}", accepted.error());
            continue;  // that connection is closed; others may still wait
        }
        if (!*accepted) break;
        // Every connection is taken at once, so none waits behind others in the listen queue.
        // With every slot taken, the one that has waited longest goes: a genuine launch sends
        // its whole message as it connects, so only a connection that holds the channel
        // without a word is still there by then.
        if (waiting_.size() >= kMaxWaitingLaunches) {
            // New entries go to the end, so the first is the oldest. Destroying it closes its
            // connection, which its launch sees as Dropped.
            waiting_.erase(waiting_.begin());
            ++dropped;
        }
        // On the heap, because the sources below and finish identify a connection by its address,
        // which must stay the same while waiting_ changes.
        auto w = std::make_unique<Waiting>();
        w->plugin = this;
        w->fd = std::move(**accepted);
        w->watch = g_unix_fd_add(
            w->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* waiting = static_cast<Waiting*>(data);
                // This call may destroy `waiting` and with it this very source, so nothing may use
                // `waiting` afterwards; GLib ignores the return value of a source already removed.
                waiting->plugin->on_readable(*waiting);
                return G_SOURCE_CONTINUE;
            },
            w.get());
        w->timer = g_timeout_add(
            static_cast<guint>(std::max<std::int64_t>(1, read_limit_.count())),
            [](gpointer data) -> gboolean {
                auto* waiting = static_cast<Waiting*>(data);
                // Otherwise ~Waiting, reached through finish, would remove this source a second
                // time.
                waiting->timer = 0;  // this source ends with the call
                waiting->plugin->finish(*waiting, err("the hand-over did not arrive in time"));
                return G_SOURCE_REMOVE;
            },
            w.get());
        // The entry must be in waiting_ before it is read, since finish looks it up there and
        // ignores one it cannot find. The reference is taken first because the move empties `w`,
        // and it may dangle once on_readable returns.
        Waiting& taken = *w;
        waiting_.push_back(std::move(w));
        // Its message is most often there already: read it before newer connections come.
        on_readable(taken);
    }
    if (dropped != 0)
        KLOG_WARN(kTarget, "single instance: dropped {} later launch(es) that had sent nothing, for newer ones", dropped);
}

// Except for More, `w` no longer exists when this returns.
void SingleInstancePlugin::on_readable(Waiting& w) {
    switch (w.reader.read_from(w.fd.get())) {
        case HandoffReader::Step::More: return;
        case HandoffReader::Step::Failed: return finish(w, err(w.reader.error()));
        // The acknowledgement goes out only for a fully decoded message. If sending it fails,
        // finish gets the error and skips the callback, as the launch will not count itself as
        // taken.
        case HandoffReader::Step::Done:
            // One byte into an empty socket buffer: it never has to wait.
            return finish(w, send_all(w.fd.get(), std::string_view(&kAck, 1)));
    }
}

void SingleInstancePlugin::finish(Waiting& w, const Status& outcome) {
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& p) { return p.get() == &w; });
    if (it == waiting_.end()) return;
    // Taken out of waiting_ first, so the list is already consistent when the callback runs. On
    // failure `done` closes the connection on return, unanswered.
    std::unique_ptr<Waiting> done = std::move(*it);
    waiting_.erase(it);
    if (!outcome) {
        KLOG_WARN(kTarget, "single instance: a later launch could not hand over: {}", outcome.error());
        return;
    }
    // Kept in a local because done.reset() destroys the reader that holds it.
    const Handoff handoff = done->reader.handoff();
    done.reset();  // the connection is closed before the program reacts to it
    if (callback_) callback_(*app_, handoff.args, handoff.cwd);
}

}  // namespace korvane::framework::plugins
