/*
 * Runs the install command against a real file and a real process. The fixture points the updater
 * at a local test server offering 2.0.0, and `download` fetches that installer into a temporary
 * folder. The installer reports on itself by writing a marker file, which the tests read back to
 * learn whether and how it ran. The tests also look at the app's exit code, which stays -1 until
 * an install succeeds, and at the captured log.
 */
#include "updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/api_server.h"
#include "support/block_on.h"
#include "support/fake_app.h"
#include "support/file_tree.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/download.h"
#include "updater/update_state.h"

namespace kt = korvane::testing;
namespace ku = korvane::updater;
namespace fs = std::filesystem;
using namespace korvane;
using namespace std::chrono_literals;
using korvane::base::LogLevel;

namespace {

struct Marker {
    std::vector<std::string> lines;
    // The "=" is part of the prefix, so a key can't match a longer one that starts with it. The
    // first match wins, and a missing key gives an empty string.
    std::string value(std::string_view key) const {
        for (const auto& line : lines)
            if (line.starts_with(std::string(key) + "=")) return line.substr(key.size() + 1);
        return {};
    }
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.starts_with("arg=")) out.push_back(line.substr(4));
        return out;
    }
    bool alive() const { return std::find(lines.begin(), lines.end(), "alive") != lines.end(); }
};

// A newline at the end adds no empty line, and a last line without one is kept: "a\nb" and
// "a\nb\n" both give a, b.
Marker read_marker(const fs::path& path) {
    Marker m;
    std::string text = kt::read_all(path);
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        m.lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return m;
}

// The fixture installer offered by the stand-in, downloaded through the real command.
struct Install : ::testing::Test {
    // Declared first because `app` and `installer` are initialised from it; it is also destroyed
    // last.
    kt::TempDir root;
    std::shared_ptr<kt::FakeApp> app = std::make_shared<kt::FakeApp>(root.path());
    kt::LogCapture logs;
    std::atomic<bool> first{false};
    kt::ApiServer server;
    // Optional because the address comes from the server, which SetUp checks before setting the
    // variable.
    std::optional<kt::ScopedEnv> base;
    fs::path installer = root / "cache" / "updates" / "korvane-setup-2.0.0.run";
    fs::path marker;

    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_TRUE(server.set_scenario({{"update", {{"latest_version", "2.0.0"}}}})) << server.last_error();
        base.emplace(ku::kBaseUrlVariable, server.origin().c_str());
        marker = server.artifacts()["korvane-setup-2.0.0.run"]["marker"].get<std::string>();
    }
    void download() {
        ku::UpdateDownloadOptions o;
        o.handshake.first_launch = &first;
        o.handshake.install_id = std::string();
        auto done = kt::block_on(ku::download_app_update_with(app, o));
        ASSERT_TRUE(done) << done.error();
        ASSERT_EQ(to_json(*done).dump(), R"({"status":"Completed"})");
    }
    // Matches only the start, as a message may go on with details such as digests.
    bool logged_start(const std::string& start) const {
        for (const auto& m : logs.messages("app_lib::updater"))
            if (m.starts_with(start)) return true;
        return false;
    }
    // The installer runs on its own, so this polls for at least ten seconds (2000 × 5 ms) before
    // giving up. The file is read again on every round because it may exist before its "alive"
    // line is written.
    bool marker_says_alive() const {
        for (int i = 0; i < 2000; ++i) {
            if (fs::exists(marker) && read_marker(marker).alive()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

}  // namespace

TEST_F(Install, NothingIsReadyBeforeADownload) {
    EXPECT_EQ(ku::install_app_update(*app).error(), "nothing_to_install");
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "install_app_update called with no downloaded update ready"));
    EXPECT_EQ(app->exit_code(), -1);
}

TEST_F(Install, TheInstallerRunsSilentlyInItsOwnSessionAndOutlivesTheRequestToExit) {
    download();
    EXPECT_TRUE(ku::install_app_update(*app).ok());
    EXPECT_EQ(app->exit_code(), 0);
    // Must come before the marker is read, which may not exist yet when the install command
    // returns.
    ASSERT_TRUE(marker_says_alive());
    const Marker m = read_marker(marker);
    EXPECT_EQ(m.value("argc"), "1");
    EXPECT_EQ(m.args(), std::vector<std::string>{"--silent"});
    EXPECT_EQ(m.value("sid"), m.value("pid"));  // a session leader
    // A child process inherits its parent's session unless it starts a new one, so a differing id
    // shows that it did.
    EXPECT_NE(m.value("sid"), std::to_string(::getsid(0)));
    auto ready = ku::ready_installer();
    // The outer check is for an error, the inner for an empty answer. A successful install leaves
    // the download on record.
    ASSERT_TRUE(ready && *ready);
    EXPECT_EQ((*ready)->path, installer);
}

TEST_F(Install, AnInstallerThatFailsItsCheckIsDeletedAndNeverRuns) {
    download();
    const std::string pristine = kt::read_all(installer);
    const fs::path copy = root / "copy.run";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string reason;  // the start of the logged reason
        bool needs_root = false;
    };
    // Only the first case changes the content, and by one bit, so the size stays the same. The
    // others keep the pristine bytes and must be refused for the file's type, mode, link count or
    // owner.
    const std::vector<Case> cases = {
        {"a flipped byte",
         [&] {
             std::string bytes = pristine;
             bytes[bytes.size() / 2] ^= 0x01;
             kt::write_all(installer, bytes);
         },
         "hash mismatch: expected "},
        {"a symbolic link",
         [&] {
             kt::write_all(copy, pristine);
             ::chmod(copy.c_str(), 0700);
             fs::remove(installer);
             fs::create_symlink(copy, installer);
         },
         "the installer is a symbolic link"},
        {"writable by the group", [&] { ::chmod(installer.c_str(), 0664); }, "the installer is writable by others (mode 664)"},
        {"writable by others", [&] { ::chmod(installer.c_str(), 0702); }, "the installer is writable by others"},
        {"a second link", [&] { fs::create_hard_link(installer, root / "second.run"); }, "the installer has 2 links"},
        {"another owner", [&] { ASSERT_EQ(::chown(installer.c_str(), 65534, 65534), 0); },
         "the installer is owned by user 65534", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipping before the file is rewritten leaves it deleted by the previous round, so the
        // checks after the loop hold without root too.
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
        // Removes the path itself, so writing the pristine bytes can't go through a leftover link
        // into `copy`.
        fs::remove(installer);
        fs::remove(root / "second.run");
        kt::write_all(installer, pristine);
        ASSERT_EQ(::chmod(installer.c_str(), 0700), 0);
        c.spoil();
        // Cleared just before the call, so a message from an earlier round can't satisfy the
        // check.
        logs.clear();
        EXPECT_EQ(ku::install_app_update(*app).error(), "install_failed");
        EXPECT_TRUE(logged_start("downloaded update installer failed its check before launch: " + c.reason))
            << ::testing::PrintToString(logs.messages());
        // `symlink_status` doesn't follow links, so a link left behind would count as present even
        // if its target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(installer)));
        EXPECT_EQ(app->exit_code(), -1);
    }
    EXPECT_TRUE(fs::exists(copy));  // a link's target is not the installer's to delete
    // Once deleted there is nothing to install, and the state still names the path.
    EXPECT_EQ(ku::install_app_update(*app).error(), "nothing_to_install");
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "downloaded update file is missing at install time"));
    EXPECT_FALSE(fs::exists(marker));

    // A new download fetches it again, and it runs.
    download();
    EXPECT_TRUE(ku::install_app_update(*app).ok());
    EXPECT_TRUE(marker_says_alive());
}
