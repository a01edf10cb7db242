// The single-instance channel: a later launch hands its arguments and cwd to the first one
// over the Unix socket, a stale socket does not block start-up, an instance that holds the
// lock but does not answer ends the later launch with code 1, only the same user is heard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>

#include "app/dispatch.h"
#include "framework/plugins/single_instance.h"
#include "support/fake_responder.h"
#include "support/fake_window_app.h"
#include "support/log_capture.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"

namespace korvane::framework::plugins {
namespace {

using namespace std::chrono_literals;
using framework::plugins::Handoff;

// The arguments include an empty string, non-ASCII text and a newline, so a format that split on
// lines or skipped empty entries would not bring them back intact. The key in the link lets a
// later test check that arguments stay out of the log.
const Handoff kLater{{"/opt/korvane/korvane", "korvane://activate?key=kv_secret_123", "", "ü ñ\nzwei"},
                     "/home/someone/Pictures"};

// Claims the channel and expects to win it: the winner gets a Primary and no exit code, while a
// later launch gets the reverse. Returns null on failure so that the calling test can stop with
// its own ASSERT. The Primary must be kept, since giving it up releases the lock.
std::unique_ptr<framework::plugins::Primary> become_first(const std::filesystem::path& dir) {
    auto claimed = framework::plugins::claim_in(dir, {{"/first"}, "/"});
    EXPECT_TRUE(claimed.ok()) << (claimed.ok() ? "" : claimed.error());
    if (!claimed) return nullptr;
    EXPECT_FALSE(claimed->exit_code.has_value());
    return std::move(claimed->primary);
}

// The first instance's plugin on the main loop, recording every hand-over it takes.
struct Receiver {
    // The callback captures this, so a Receiver has to stay where it was built. Hand-overs are
    // taken while the test pumps the main loop, not on a thread of the plugin's own, so seen needs
    // no lock.
    Receiver(const std::filesystem::path& root, std::unique_ptr<framework::plugins::Primary> primary,
             std::chrono::milliseconds read_limit = std::chrono::seconds(2))
        : app(root),
          plugin(std::move(primary),
                 [this](framework::App&, const std::vector<std::string>& args, const std::string& cwd) {
                     seen.push_back({args, cwd});
                 },
                 read_limit) {
        EXPECT_TRUE(plugin.initialize(app).ok());
    }
    testing::FakeWindowApp app;
    // Declared before the plugin so that it exists before the callback can run and outlives the
    // plugin on destruction; the same holds for app.
    std::vector<Handoff> seen;
    framework::plugins::SingleInstancePlugin plugin;
};

// A client of the channel that connects and then does as the test says.
os::UniqueFd connect_to_channel(const std::filesystem::path& dir) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The bounded print cuts an overlong path to the size of sun_path and leaves it terminated.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "instance.sock").c_str());
    os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A connect to a listening Unix socket completes once the connection is queued, so it can
    // succeed before the main loop has accepted it.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsAndCwdAndExitsZero) {
    testing::TempDir dir;
    auto first = become_first(dir.path());
    ASSERT_TRUE(first);
    Receiver receiver(dir.path(), std::move(first));
    // The second round shows that the channel still listens after one hand-over; seen then holds
    // two entries.
    for (std::size_t launch = 0; launch < 2; ++launch) {
        // The claim blocks until it is acknowledged, and the acknowledgement comes from the main
        // loop this thread pumps. Called here directly, it would wait for a loop that is not
        // running.
        auto later = std::async(std::launch::async, [&] { return framework::plugins::claim_in(dir.path(), kLater); });
        ASSERT_TRUE(testing::pump_until([&] { return receiver.seen.size() == launch + 1; }));
        EXPECT_EQ(receiver.seen.back().args, kLater.args);
        EXPECT_EQ(receiver.seen.back().cwd, kLater.cwd);
        auto claimed = later.get();
        ASSERT_TRUE(claimed.ok()) << claimed.error();
        // No Primary means this launch must not go on as an instance of its own; exit code 0 tells
        // it that its work was delivered.
        EXPECT_FALSE(claimed->primary);
        EXPECT_EQ(claimed->exit_code, std::optional(0));
    }
}

TEST(SingleInstance, AStaleSocketOfACrashedInstanceIsTakenOver) {
    testing::TempDir dir;
    {
        // A crash leaves the socket file behind; the lock dies with the process.
        auto crashed = become_first(dir.path());
        ASSERT_TRUE(crashed);
    }
    // Giving up the Primary leaves the file in place. Without this check the test could pass on an
    // empty folder and prove nothing about takeover.
    ASSERT_TRUE(std::filesystem::exists(dir / "instance.sock"));
    const auto start = std::chrono::steady_clock::now();
    auto next = become_first(dir.path());
    ASSERT_TRUE(next);
    // The bound lies far below the time a launch may spend on a hand-over, so a stale socket must
    // not cost that wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // Taking the lock is not enough: the new owner must also be reachable at the path where the
    // old socket file lay.
    Receiver receiver(dir.path(), std::move(next));
    auto later = std::async(std::launch::async, [&] { return framework::plugins::claim_in(dir.path(), kLater); });
    ASSERT_TRUE(testing::pump_until([&] { return !receiver.seen.empty(); }));
    EXPECT_EQ(receiver.seen[0].args, kLater.args);
    EXPECT_EQ(later.get()->exit_code, std::optional(0));
}

TEST(SingleInstance, AnInstanceThatHoldsTheLockButNeverAnswersEndsTheLaterLaunchWithOne) {
    testing::TempDir dir;
    // Takes the lock by hand and creates no socket. An flock belongs to the open file description,
    // so the claim below, which opens the file for itself, finds it held even though both are in
    // one process.
    os::UniqueFd lock(::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    testing::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    auto claimed = framework::plugins::claim_in(dir.path(), kLater, 300ms);
    // Failing to reach the first instance is not an error of the claim itself: the result is ok
    // and the failure shows in the exit code.
    ASSERT_TRUE(claimed.ok());
    // Three seconds leaves a slow machine room above the 300 ms limit, yet still catches a wait
    // that ignores the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(claimed->primary);
    EXPECT_EQ(claimed->exit_code, std::optional(1));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, base::LogLevel::Error);
    // The arguments can carry an activation key, so the error line must not repeat them.
    EXPECT_EQ(log.lines()[0].message.find("kv_secret"), std::string::npos);
}

TEST(SingleInstance, AListenerThatDoesNotAcknowledgeIsAFailureNotAHandOver) {
    testing::TempDir dir;
    auto first = become_first(dir.path());
    ASSERT_TRUE(first);
    // The first instance holds the lock and listens, but no plugin was built on it, so pumping
    // would not help. A connection that succeeds must not be mistaken for a delivered message.
    testing::LogCapture log;
    // Nobody accepts: the connection waits in the backlog until the limit passes.
    auto claimed = framework::plugins::claim_in(dir.path(), kLater, 300ms);
    ASSERT_TRUE(claimed.ok());
    EXPECT_EQ(claimed->exit_code, std::optional(1));
    EXPECT_TRUE(log.messages()[0].ends_with("no acknowledgement in time")) << log.messages()[0];
}

TEST(SingleInstance, TheChannelFolderIsPrivateToTheUser) {
    testing::TempDir root;
    {
        // Each block has its own guard, so the override ends with the block and the next one
        // starts from the surrounding environment.
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR", root.path().c_str());
        auto dir = framework::plugins::channel_dir();
        ASSERT_TRUE(dir.ok()) << dir.error();
        EXPECT_EQ(*dir, root / "com.korvane.desktop");
        struct stat st{};
        ASSERT_EQ(::stat(dir->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    {
        // Without a runtime folder the channel lives under the cache folder, still private.
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        testing::ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").c_str());
        auto dir = framework::plugins::channel_dir();
        ASSERT_TRUE(dir.ok()) << dir.error();
        // Below the cache folder the channel gets a further level, "instance", and the private
        // mode is checked on that innermost folder.
        EXPECT_EQ(*dir, root / "cache" / "com.korvane.desktop" / "instance");
        struct stat st{};
        ASSERT_EQ(::stat(dir->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A folder others can enter is refused rather than used.
    ::chmod((root / "com.korvane.desktop").c_str(), 0755);
    // Points back at the folder the first block created, now with mode 0755. An existing folder
    // must therefore be inspected on each call; trusting it because it is already there would miss
    // the change.
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", root.path().c_str());
    auto refused = framework::plugins::channel_dir();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().ends_with("is not a private folder of this user")) << refused.error();
}

TEST(SingleInstance, ASocketPathBeyondTheSystemLimitIsAnError) {
    testing::TempDir root;
    // On Linux sun_path holds 108 bytes including the terminator, so this one component of 120
    // characters exceeds it wherever the temporary folder lies. Cutting the path short would put
    // the socket at a different place.
    const auto deep = root / std::string(120, 'd');
    auto claimed = framework::plugins::claim_in(deep, kLater);
    ASSERT_FALSE(claimed.ok());
    EXPECT_TRUE(claimed.error().starts_with("the socket path is too long: ")) << claimed.error();
}

TEST(SingleInstance, MalformedMessagesAreRefused) {
    const std::string good = framework::plugins::encode(kLater);
    // The round trip comes first, so the refusals below can be blamed on the damage done to the
    // message and not on the encoding.
    auto back = framework::plugins::decode(good);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->args, kLater.args);
    struct Case {
        std::string bytes;
        const char* error;
    };
    // A message begins with the four bytes KVH1. Too few bytes for that marker, or other bytes in
    // its place, means the message is not recognised; once the marker matches, missing bytes count
    // as truncated. Six bytes leave two after the marker. The last case follows it with four 0xff
    // bytes and nothing more, which must end in an error and not in a read past the end.
    const Case cases[] = {
        {"", "not a hand-over message"},
        {"XXXX" + good.substr(4), "not a hand-over message"},
        {good.substr(0, good.size() - 1), "truncated hand-over message"},
        {good.substr(0, 6), "truncated hand-over message"},
        {good + "x", "trailing bytes after the hand-over message"},
        {std::string("KVH1\xff\xff\xff\xff", 8), "truncated hand-over message"},
    };
    for (const auto& c : cases) {
        auto decoded = framework::plugins::decode(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.error;
        EXPECT_EQ(decoded.error(), c.error);
    }
}

TEST(SingleInstance, AHandOverFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testing::TempDir dir;
    auto first = become_first(dir.path());
    ASSERT_TRUE(first);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "instance.sock").c_str(), 0666);
    const std::string message = framework::plugins::encode(kLater);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "instance.sock").c_str());
    // The widened modes let the other user reach the socket, so the refusal has to come from the
    // check of the peer's user id. Message and address are prepared before the fork, which leaves
    // the child with little more than system calls.
    const pid_t child = ::fork();
    if (child == 0) {
        // The exit code tells the parent what happened: 2 for a failed change of user, 3 for a
        // failed connect, 5 for an acknowledgement, 0 for none. Using _exit keeps the child from
        // running the test program's exit handlers.
        if (::setuid(65534) != 0) _exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        // The refusal may close the connection before this write; that is no failure here.
        (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char ack = 0;
        // This read blocks until the first instance either acknowledges or closes the connection.
        _exit(::read(fd, &ack, 1) == 1 ? 5 : 0);
    }
    // Capture starts before the receiver exists, so the refusal cannot be logged unseen. Until
    // then the child's connection waits in the listen queue.
    testing::LogCapture log;
    Receiver receiver(dir.path(), std::move(first));
    ASSERT_TRUE(testing::pump_until([&] { return !log.lines().empty(); }));
    // The child is reaped after the pumping, because it sits in its read until the main loop has
    // dealt with the connection; waiting for it first would block both.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's process was acknowledged or could not connect";
    EXPECT_TRUE(receiver.seen.empty());
    EXPECT_EQ(log.messages()[0],
              "single instance: a later launch could not hand over: refused a hand-over: the peer belongs to user id "
              "65534");
}

// How long the main loop takes to answer `cpu_status` posted to it: the median of `samples`.
std::chrono::microseconds main_loop_command_latency(int samples) {
    auto app = std::make_shared<testing::FakeApp>(std::filesystem::temp_directory_path());
    std::vector<std::chrono::microseconds> taken;
    for (int i = 0; i < samples; ++i) {
        auto log = std::make_shared<testing::AnswerLog>();
        struct Call {
            std::shared_ptr<testing::AnswerLog> log;
            std::shared_ptr<testing::FakeApp> app;
        };
        // The clock starts before the call is posted, so time spent behind other work on the loop
        // counts as well.
        const auto start = std::chrono::steady_clock::now();
        // GLib takes a plain function pointer, so the lambda cannot capture; what it needs travels
        // in a heap-allocated Call.
        g_idle_add(
            [](gpointer data) -> gboolean {
                // Takes the Call back into ownership, so it is freed when the callback ends. The
                // source must therefore run once, which G_SOURCE_REMOVE ensures.
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                app::dispatch_command(testing::make_invoke("cpu_status", Json::object(), call->log, call->app));
                return G_SOURCE_REMOVE;
            },
            new Call{log, app});
        while (log->answers().empty()) g_main_context_iteration(nullptr, TRUE);
        taken.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    std::sort(taken.begin(), taken.end());
    // With 25 samples this is index 12, the thirteenth smallest, so a few slow outliers do not
    // move it. At least one sample is required.
    return taken[taken.size() / 2];
}

TEST(SingleInstancePlugin, SilentAndDrippingClientsDoNotHoldTheMainLoop) {
    testing::TempDir dir;
    auto first = become_first(dir.path());
    ASSERT_TRUE(first);
    // A limit far beyond the test, so the stalled clients stay for every measurement.
    Receiver receiver(dir.path(), std::move(first), std::chrono::minutes(5));
    // Measured with the receiver already listening but no client connected, so the two figures
    // differ by the stalled clients alone.
    const auto unstalled = main_loop_command_latency(25);

    // One client holds its connection without sending; one sends a byte every 50 ms; one
    // sends its whole message but never ends it.
    auto silent = connect_to_channel(dir.path());
    auto unended = connect_to_channel(dir.path());
    const std::string message = framework::plugins::encode(kLater);
    // The bytes are complete but the sending side stays open, so the receiver cannot yet know that
    // nothing will follow. MSG_NOSIGNAL makes a closed peer an error return instead of a signal
    // that would end the test program.
    ASSERT_EQ(::send(unended.get(), message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    std::atomic<bool> stop{false};
    std::thread dripping([&] {
        auto fd = connect_to_channel(dir.path());
        // The index wraps round the message, so there is a byte to send on each turn. At 50 ms
        // each, 600 turns cap the thread at about 30 seconds even if stop is not set.
        for (std::size_t i = 0; !stop && i < 600; ++i) {
            if (::send(fd.get(), &message[i % message.size()], 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(50ms);
        }
    });
    // Accepting happens on the main loop, so the second measurement must wait until the three
    // clients are really being held.
    ASSERT_TRUE(testing::pump_until([&] { return receiver.plugin.waiting() == 3; }));
    const auto stalled = main_loop_command_latency(25);

    // A real later launch is still taken while the others hang on.
    auto later = std::async(std::launch::async, [&] { return framework::plugins::claim_in(dir.path(), kLater); });
    ASSERT_TRUE(testing::pump_until([&] { return receiver.seen.size() == 1; }));
    EXPECT_EQ(later.get()->exit_code, std::optional(0));
    // The finished launch has left the count and the stalled three are still in it, so the launch
    // did not get through at their expense.
    EXPECT_EQ(receiver.plugin.waiting(), 3u);
    // Set before the join, which would otherwise wait for the remaining drips.
    stop = true;
    dripping.join();

    // The divisor is at least 1, since a median below one microsecond is cut to 0. For example, 40
    // us unstalled and 90 us stalled give 2.25.
    const double ratio = static_cast<double>(stalled.count()) / static_cast<double>(std::max<std::int64_t>(1, unstalled.count()));
    RecordProperty("unstalled_us", static_cast<int>(unstalled.count()));
    RecordProperty("stalled_us", static_cast<int>(stalled.count()));
    std::printf("cpu_status on the main loop: %lld us unstalled, %lld us with stalled clients (ratio %.2f)\n",
                static_cast<long long>(unstalled.count()), static_cast<long long>(stalled.count()), ratio);
    // A factor of ten tolerates a noisy machine, while a loop that blocked on a client until its
    // read limit would be far beyond it.
    EXPECT_LT(ratio, 10.0);
}

TEST(SingleInstancePlugin, HandOversThatStallOverflowOrGarbleAreDroppedWithAWarn) {
    struct Case {
        const char* what;
        std::string bytes;  // sent, then the sending side ended unless `end` is false
        bool end;
        const char* warning;
    };
    // The first two cases keep the connection open and run into the time limit; the others end it
    // and are judged by content. The large one has 4 + 1048576 + 1 = 1048581 bytes and must be
    // refused for its size before its content matters.
    const Case cases[] = {
        {"silent", "", false, "the hand-over did not arrive in time"},
        {"unended", framework::plugins::encode(kLater), false, "the hand-over did not arrive in time"},
        {"too large", "KVH1" + std::string((std::size_t{1} << 20) + 1, 'x'), true, "the hand-over message is too large"},
        {"garbled", "hello", true, "not a hand-over message"},
        {"empty", "", true, "not a hand-over message"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        auto first = become_first(dir.path());
        ASSERT_TRUE(first);
        testing::LogCapture log;
        // A message that ends is judged by what it holds, so its read limit must not be what
        // ends it first: reading a whole mebibyte takes a busy machine more than a moment.
        Receiver receiver(dir.path(), std::move(first), c.end ? std::chrono::milliseconds(5min) : 300ms);
        auto fd = connect_to_channel(dir.path());
        // A message of over a mebibyte can fill the socket buffers, and send then blocks until the
        // main loop reads. Sending from this thread would stop the very loop that has to empty
        // them.
        std::thread sender([&] {
            std::string_view rest = c.bytes;
            while (!rest.empty()) {
                // One send may take just part of the data, so the view shrinks by what was
                // accepted until it is empty.
                const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) return;  // the server dropped the connection
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            if (c.end) ::shutdown(fd.get(), SHUT_WR);
        });
        ASSERT_TRUE(testing::pump_until([&] { return !log.lines().empty(); })) << c.what;
        // Joined after the warning: by then the connection has been dropped, so a send still
        // blocked on it fails and the thread ends.
        sender.join();
        EXPECT_EQ(log.messages()[0], std::string("single instance: a later launch could not hand over: ") + c.warning)
            << c.what;
        EXPECT_TRUE(receiver.seen.empty()) << c.what;
        // A dropped connection must also leave the waiting count, or stalled clients would use up
        // places for later launches.
        EXPECT_EQ(receiver.plugin.waiting(), 0u) << c.what;
        char ack = 0;
        // 0 means an orderly close and -1 an error such as a reset, which can follow when unread
        // data is discarded. Either is fine; a received byte would be an acknowledgement.
        EXPECT_LE(::recv(fd.get(), &ack, 1, 0), 0) << c.what << ": no acknowledgement";
    }
}

// Connects `count` clients that never send a byte and keeps them open, from a thread of its
// own: past the listen queue a connect waits until the instance accepts, on the main loop.
std::vector<os::UniqueFd> hold_silently(const std::filesystem::path& dir, std::size_t count) {
    auto connecting = std::async(std::launch::async, [&] {
        std::vector<os::UniqueFd> fds;
        for (std::size_t i = 0; i < count; ++i) fds.push_back(connect_to_channel(dir));
        return fds;
    });
    // Asking with a zero timeout polls the future without blocking, so the loop keeps accepting
    // and the connecting thread can move on.
    EXPECT_TRUE(testing::pump_until(
        [&] { return connecting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return connecting.get();
}

TEST(SingleInstancePlugin, AGenuineLaunchGetsThroughHoweverManySilentClientsHoldTheChannel) {
    struct Case {
        const char* what;
        std::size_t silent;  // connected before the launch
        bool flooding;       // and more connecting without end while it runs
    };
    // The cases go from a modest crowd, through one larger than the listen queue, to one that
    // keeps renewing itself during the launch.
    const Case cases[] = {
        {"48 silent clients", 48, false},
        {"300 silent clients, past the listen queue", 300, false},
        {"silent clients connecting without end", 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        auto first = become_first(dir.path());
        ASSERT_TRUE(first);
        testing::LogCapture log;
        // The program's own limits: two seconds for a message, ten for a launch.
        Receiver receiver(dir.path(), std::move(first));
        // The descriptors stay in this vector until the end of the round; letting them go sooner
        // would close the connections and take the pressure off the launch.
        std::vector<os::UniqueFd> silent = hold_silently(dir.path(), c.silent);
        // Without a flood, flood_ended starts out true, so the wait for it further down passes at
        // once.
        std::atomic<bool> stop{false}, flood_ended{!c.flooding};
        std::thread flood;
        if (c.flooding)
            flood = std::thread([&] {
                std::deque<os::UniqueFd> held;
                while (!stop) {
                    held.push_back(connect_to_channel(dir.path()));
                    // At most 256 connections are kept between turns. Removing the oldest closes
                    // it without a byte sent, which the receiver may log as a message it does not
                    // recognise.
                    if (held.size() > 256) held.pop_front();
                }
                flood_ended = true;
            });

        const auto start = std::chrono::steady_clock::now();
        auto later = std::async(std::launch::async, [&] { return framework::plugins::claim_in(dir.path(), kLater); });
        ASSERT_TRUE(testing::pump_until([&] {
            return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        // The order matters: ask the flood to stop, pump until it says it has ended, then join.
        // Joining straight away could hang, because this thread would no longer run the loop that
        // its last connect waits for.
        stop = true;
        // Its last connect may wait for the main loop to accept it.
        ASSERT_TRUE(testing::pump_until([&] { return flood_ended.load(); }));
        if (flood.joinable()) flood.join();
        auto claimed = later.get();
        ASSERT_TRUE(claimed.ok()) << claimed.error();
        EXPECT_EQ(claimed->exit_code, std::optional(0));
        // Exactly one hand-over: the launch was neither lost nor taken twice, and no silent client
        // was passed on as one.
        ASSERT_EQ(receiver.seen.size(), 1u);
        EXPECT_EQ(receiver.seen[0].args, kLater.args);
        // However many clients connect, the number held at once stays within the plugin's own cap.
        EXPECT_LE(receiver.plugin.waiting(), framework::plugins::SingleInstancePlugin::kMaxWaitingLaunches);
        std::printf("%s: the launch was taken after %lld ms\n", c.what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
        // The silent ones went, ran out of time or hung up (the flood closes its oldest), and
        // nothing else was said.
        const std::string failed = "single instance: a later launch could not hand over: ";
        // Lines about hang-ups are accepted in the flooding case alone, since the other rounds
        // keep their clients connected until the checks are done.
        for (const std::string& line : log.messages())
            EXPECT_TRUE(line.starts_with("single instance: dropped ") ||
                        line == failed + "the hand-over did not arrive in time" ||
                        (c.flooding && line == failed + "not a hand-over message"))
                << line;
    }
}

TEST(SingleInstancePlugin, CallsTheCallbackOnTheMainLoopOncePerLaterLaunch) {
    testing::TempDir dir;
    auto first = become_first(dir.path());
    ASSERT_TRUE(first);
    testing::FakeWindowApp app(dir.path());
    std::vector<Handoff> seen;
    // Built without the Receiver so that the callback can compare the app it is given with the one
    // passed to initialize. Both are declared before the plugin and so outlive it.
    framework::plugins::SingleInstancePlugin plugin(
        std::move(first), [&](framework::App& from, const std::vector<std::string>& args, const std::string& cwd) {
            // Comparing addresses shows that the callback gets this very app object and not a
            // copy.
            EXPECT_EQ(&from, &app);
            seen.push_back({args, cwd});
        });
    ASSERT_TRUE(plugin.initialize(app).ok());
    auto later = std::async(std::launch::async, [&] { return framework::plugins::claim_in(dir.path(), kLater); });
    testing::pump_until([&] { return !seen.empty(); });
    // The result of the pumping is not looked at above, so this also catches a timeout and keeps
    // seen[0] off an empty vector.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args, kLater.args);
    EXPECT_EQ(seen[0].cwd, kLater.cwd);
    // Fetching the result waits for the launching thread, which ends once it has read its
    // acknowledgement.
    EXPECT_EQ(later.get()->exit_code, std::optional(0));
}

}  // namespace
}  // namespace korvane::framework::plugins
