/*
 * Stores, reads and clears the API key against a live Secret Service, then checks how the same
 * three calls fail when there is none. The first test compares each read with what a separate
 * command-line client sees, so a wrong entry name cannot go unnoticed. The second plays two roles:
 * the parent starts a private bus and runs this same binary again with a changed environment, and
 * the child makes the calls and reports through its exit status. The parent then compares the
 * files under the temporary home with a list taken beforehand.
 */
#include "app/api_key.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace fs = std::filesystem;
using namespace korvane;

extern char** environ;

namespace {

// What `secret-tool lookup service korvane-desktop user api_key` prints: how any other client
// of the Secret Service sees the entry.
std::string secret_tool_lookup() {
    std::string out;
    // Error output is dropped, so a missing entry reads as an empty string. Nothing is trimmed, so
    // a trailing space in the key counts in the comparison.
    FILE* pipe = ::popen("secret-tool lookup service korvane-desktop user api_key 2>/dev/null", "r");
    if (!pipe) return "(secret-tool did not start)";
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Folders are listed as well as files. An error ends the walk and leaves the paths gathered so
// far.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.insert(it->path().string());
    return out;
}

constexpr const char* kChildVariable = "KORVANE_KEYRING_TEST_CHILD";

}  // namespace

// Runs in the session keyring of scripts/with-session.sh.
TEST(ApiKey, KeptInTheSessionKeyringUnderItsFixedEntry) {
    if (std::getenv(kChildVariable)) GTEST_SKIP() << "the child run checks only the missing service";
    // Clearing first removes whatever an earlier run left, so the next read must find nothing.
    ASSERT_TRUE(app::clear_api_key().ok());
    auto fresh = app::get_api_key();
    // Two levels: the result says whether the service answered, the optional inside it whether a
    // key is stored.
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, std::nullopt);

    // The tab, quotes, non-ASCII letters and final space would each show up trimming, escaping or
    // an encoding change.
    const std::string key = "kv_StandInKey\tWith a tab, \"quotes\" and ünïcode ";
    ASSERT_TRUE(app::store_api_key(key).ok());
    EXPECT_EQ(app::get_api_key().value(), key);
    EXPECT_EQ(secret_tool_lookup(), key);

    ASSERT_TRUE(app::store_api_key("kv_Second").ok());
    EXPECT_EQ(app::get_api_key().value(), std::optional<std::string>("kv_Second"));
    EXPECT_EQ(secret_tool_lookup(), "kv_Second");

    // The second call finds nothing to remove and must still succeed.
    EXPECT_TRUE(app::clear_api_key().ok());
    EXPECT_TRUE(app::clear_api_key().ok());
    EXPECT_EQ(app::get_api_key().value(), std::nullopt);
    EXPECT_EQ(secret_tool_lookup(), "");
}

// Without a Secret Service every command answers libsecret's message and nothing else is
// written anywhere. The check runs in a child of this test on a private bus that offers no
// services at all (so nothing is started on demand), with a HOME and XDG folders of its own.
TEST(ApiKey, WithoutASecretServiceTheLibraryTextAndNoFile) {
    // The child has to return from this branch; going on would start another bus and another
    // child.
    if (std::getenv(kChildVariable)) {
        auto got = app::get_api_key();
        auto stored = app::store_api_key("kv_NeverStored");
        auto cleared = app::clear_api_key();
        ASSERT_FALSE(got);
        ASSERT_FALSE(stored);
        ASSERT_FALSE(cleared);
        // The text must come from the bus layer and must not repeat the key that was being stored.
        for (const std::string* text : {&got.error(), &stored.error(), &cleared.error()}) {
            EXPECT_NE(text->find("org.freedesktop"), std::string::npos) << *text;
            EXPECT_EQ(text->find("kv_NeverStored"), std::string::npos);
        }
        return;
    }
    kt::TempDir home;
    for (const char* sub : {"data", "config", "cache", "state", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path config = home / "bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir=" << (home / "run").string() << "</listen>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const auto before = files_under(home.path());

    // A bus of our own: dbus-daemon prints its address and stays until we end it.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addclose(&files, out[0]);
    const std::string config_arg = "--config-file=" + config.string();
    std::vector<char*> bus_argv{const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                                const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
    pid_t bus = 0;
    ASSERT_EQ(::posix_spawnp(&bus, "dbus-daemon", &files, nullptr, bus_argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    ::close(out[1]);
    // The parent's write end is closed by now, so a daemon that exits without printing ends the
    // loop instead of blocking it.
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    ASSERT_FALSE(address.empty());

    std::vector<std::string> env_text;
    // Old values are left out because appending a second entry for the same name would leave both
    // in the list.
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
        env_text.emplace_back(entry);
    }
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    env_text.push_back("HOME=" + home.path().string());
    for (auto [name, sub] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                             {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "run"}})
        env_text.push_back(std::string(name) + "=" + (home / sub).string());
    env_text.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> env;
    // Pointers are taken only after the last push_back, since growth of the vector can move the
    // strings.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ApiKey.WithoutASecretServiceTheLibraryTextAndNoFile";
    std::vector<char*> child_argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, child_argv.data(), env.data()), 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
    // A child killed by a signal fails here too, not just one with a failed check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed";

    auto after = files_under(home.path());
    // What remains is what appeared during the run: a new file under "data" fails the test, one
    // under "run" does not.
    for (const auto& f : before) after.erase(f);
    for (auto it = after.begin(); it != after.end();)  // the bus's own socket
        it = it->starts_with((home / "run").string()) ? after.erase(it) : std::next(it);
    EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
}
