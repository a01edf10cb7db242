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

#include <future>
#include <thread>

#include "framework/plugins/single_instance.h"
#include "support/fake_window_app.h"
#include "support/log_capture.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"

namespace korvane::framework::plugins {
namespace {

using namespace std::chrono_literals;
using framework::plugins::Handoff;

const Handoff kLater{{"/opt/korvane/korvane", "korvane://activate?key=kv_secret_123", "", "ü ñ\nzwei"},
                     "/home/someone/Pictures"};

std::unique_ptr<framework::plugins::Primary> become_first(const std::filesystem::path& dir) {
    auto claimed = framework::plugins::claim_in(dir, {{"/first"}, "/"});
    EXPECT_TRUE(claimed.ok()) << (claimed.ok() ? "" : claimed.error());
    if (!claimed) return nullptr;
    EXPECT_FALSE(claimed->exit_code.has_value());
    return std::move(claimed->primary);
}

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsAndCwdAndExitsZero) {
    testing::TempDir dir;
    auto first = become_first(dir.path());
    ASSERT_TRUE(first);
    for (int launch = 0; launch < 2; ++launch) {
        auto later = std::async(std::launch::async, [&] { return framework::plugins::claim_in(dir.path(), kLater); });
        auto received = first->accept_one();
        ASSERT_TRUE(received.ok()) << received.error();
        EXPECT_EQ(received->args, kLater.args);
        EXPECT_EQ(received->cwd, kLater.cwd);
        auto claimed = later.get();
        ASSERT_TRUE(claimed.ok()) << claimed.error();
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
    ASSERT_TRUE(std::filesystem::exists(dir / "instance.sock"));
    const auto start = std::chrono::steady_clock::now();
    auto next = become_first(dir.path());
    ASSERT_TRUE(next);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    auto later = std::async(std::launch::async, [&] { return framework::plugins::claim_in(dir.path(), kLater); });
    auto received = next->accept_one();
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_EQ(received->args, kLater.args);
    EXPECT_EQ(later.get()->exit_code, std::optional(0));
}

TEST(SingleInstance, AnInstanceThatHoldsTheLockButNeverAnswersEndsTheLaterLaunchWithOne) {
    testing::TempDir dir;
    os::UniqueFd lock(::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    testing::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    auto claimed = framework::plugins::claim_in(dir.path(), kLater, 300ms);
    ASSERT_TRUE(claimed.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(claimed->primary);
    EXPECT_EQ(claimed->exit_code, std::optional(1));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, base::LogLevel::Error);
    EXPECT_EQ(log.lines()[0].message.find("kv_secret"), std::string::npos);
}

TEST(SingleInstance, AListenerThatDoesNotAcknowledgeIsAFailureNotAHandOver) {
    testing::TempDir dir;
    auto first = become_first(dir.path());
    ASSERT_TRUE(first);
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
        EXPECT_EQ(*dir, root / "cache" / "com.korvane.desktop" / "instance");
        struct stat st{};
        ASSERT_EQ(::stat(dir->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A folder others can enter is refused rather than used.
    ::chmod((root / "com.korvane.desktop").c_str(), 0755);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", root.path().c_str());
    auto refused = framework::plugins::channel_dir();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().ends_with("is not a private folder of this user")) << refused.error();
}

TEST(SingleInstance, ASocketPathBeyondTheSystemLimitIsAnError) {
    testing::TempDir root;
    const auto deep = root / std::string(120, 'd');
    auto claimed = framework::plugins::claim_in(deep, kLater);
    ASSERT_FALSE(claimed.ok());
    EXPECT_TRUE(claimed.error().starts_with("the socket path is too long: ")) << claimed.error();
}

TEST(SingleInstance, MalformedMessagesAreRefused) {
    const std::string good = framework::plugins::encode(kLater);
    auto back = framework::plugins::decode(good);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->args, kLater.args);
    struct Case {
        std::string bytes;
        const char* error;
    };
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
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) _exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        // The refusal may close the connection before this write; that is no failure here.
        (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char ack = 0;
        _exit(::read(fd, &ack, 1) == 1 ? 5 : 0);
    }
    auto received = first->accept_one();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's process was acknowledged or could not connect";
    ASSERT_FALSE(received.ok());
    EXPECT_EQ(received.error(), "refused a hand-over: the peer belongs to user id 65534");
}

TEST(SingleInstancePlugin, CallsTheCallbackOnTheMainLoopOncePerLaterLaunch) {
    testing::TempDir dir;
    auto first = become_first(dir.path());
    ASSERT_TRUE(first);
    testing::FakeWindowApp app(dir.path());
    std::vector<Handoff> seen;
    framework::plugins::SingleInstancePlugin plugin(
        std::move(first), [&](framework::App& from, const std::vector<std::string>& args, const std::string& cwd) {
            EXPECT_EQ(&from, &app);
            seen.push_back({args, cwd});
        });
    ASSERT_TRUE(plugin.initialize(app).ok());
    auto later = std::async(std::launch::async, [&] { return framework::plugins::claim_in(dir.path(), kLater); });
    testing::pump_until([&] { return !seen.empty(); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args, kLater.args);
    EXPECT_EQ(seen[0].cwd, kLater.cwd);
    EXPECT_EQ(later.get()->exit_code, std::optional(0));
}

}  // namespace
}  // namespace korvane::framework::plugins
