/*
 * Checks the log bundle a user can save and the log records the page can send. The bundle tests
 * put app.1.log and app.log in a temporary folder and compare the whole text from
 * `build_log_bundle`, which needs a fixed clock reading and time zone. `save_logs` finds its
 * folder through the environment and uses the real clock, so just the ends of its output are
 * compared. The client tests start an AppLogCapture before they log, then read the records back.
 */
#include "app/diagnostics.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "support/app_log_capture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using korvane::testing::AppLogCapture;
using korvane::testing::ScopedEnv;
using korvane::testing::TempDir;
using korvane::testing::read_all;
using korvane::testing::write_all;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1741356131));  // 2025-03-07 14:02:11Z
const std::string kHeader = "Korvane diagnostic logs\ncollected: 2025-03-07 14:02:11\napp version: " KORVANE_VERSION
                            "\nos: linux\n";

// `n` characters of short words that redaction leaves alone.
std::string words(std::size_t n) {
    // Puts a space at each index that is 4 modulo 5, giving "wwww wwww ", so no run is longer than
    // four letters.
    std::string s;
    while (s.size() < n) s += s.size() % 5 == 4 ? ' ' : 'w';
    return s;
}

class BundleTest : public ::testing::Test {
protected:
    // The members are constructed before SetUp runs, so TZ already reads UTC when `tzset` takes it
    // up; without that the collected line would follow the machine's own zone.
    void SetUp() override { tzset(); }
    ScopedEnv tz{"TZ", "UTC"};
    TempDir logs;
};

TEST_F(BundleTest, SectionsInOrderWithTheFilesVerbatim) {
    write_all(logs / "app.1.log", "[09:00:00.000] INFO a: old\n");
    write_all(logs / "app.log", "[10:00:00.000] INFO a: new\n  \n");
    EXPECT_EQ(build_log_bundle(logs.path(), kNow),
              kHeader + "\n===== previous session(s) =====\n[09:00:00.000] INFO a: old\n" +
                  "\n===== current =====\n[10:00:00.000] INFO a: new\n  \n");
}

TEST_F(BundleTest, BlankMissingOrNonUtf8FilesAreLeftOut) {
    struct Case {
        const char* name;
        std::optional<std::string> previous, current;
        std::string body;
    };
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue; one such byte leaves the whole
    // file out, not just its line.
    const Case cases[] = {
        {"previous missing, current blank", std::nullopt, "\n\n \t\n", "\n(no log entries were found)\n"},
        {"both missing", std::nullopt, std::nullopt, "\n(no log entries were found)\n"},
        {"current not UTF-8", "old\n", "bad \xC3\x28 byte\n", "\n===== previous session(s) =====\nold\n"},
        {"previous not UTF-8", "\xFF\n", "new\n", "\n===== current =====\nnew\n"},
    };
    for (const auto& c : cases) {
        // Both files go first, since an absent value means a missing file and would otherwise find
        // the previous case's.
        fs::remove(logs / "app.1.log");
        fs::remove(logs / "app.log");
        if (c.previous) write_all(logs / "app.1.log", *c.previous);
        if (c.current) write_all(logs / "app.log", *c.current);
        EXPECT_EQ(build_log_bundle(logs.path(), kNow), kHeader + c.body) << c.name;
    }
}

TEST(SaveLogs, WritesTheBundleOfTheLogFolderToTheDestination) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().c_str());
    const fs::path folder = dir / "com.korvane.desktop/logs";
    fs::create_directories(folder);
    write_all(folder / "app.log", "line\n");
    write_all(dir / "out.txt", "older contents that are much longer than the bundle will be, to be replaced ...");

    ASSERT_TRUE(save_logs((dir / "out.txt").string()).ok());
    const std::string bundle = read_all(dir / "out.txt");
    EXPECT_TRUE(bundle.starts_with("Korvane diagnostic logs\ncollected: ")) << bundle;
    EXPECT_TRUE(bundle.ends_with("\nos: linux\n\n===== current =====\nline\n")) << bundle;

    const Status failed = save_logs((dir / "no-such-folder/out.txt").string());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "could not write the log file: No such file or directory (os error 2)");
}

TEST(ClientLog, RecordsAreCutToFiveHundredCharactersAndStayOneLine) {
    AppLogCapture capture;
    ASSERT_TRUE(capture.ok());
    const std::string persian_500 = [] {
        std::string s;
        for (int i = 0; i < 500; ++i) s += "\xD8\xB3";  // U+0633, two bytes
        return s;
    }();
    // The context is 605 characters long and is cut to 500 on its own, before the message is
    // appended; the 500th character is a space, hence "wwww : TypeError" in the record.
    ASSERT_TRUE(log_client_error(words(600) + " tail", "TypeError: x is undefined").ok());
    ASSERT_TRUE(log_client_info("startup geometry", persian_500).ok());
    ASSERT_TRUE(log_client_error("render error", "Error: boom\n[10:00:00.000] ERROR app_lib::gpu: forged\r\nmore").ok());

    const std::string records = capture.records();
    std::vector<std::string> lines;
    std::stringstream in(records);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Three records stay three lines because the line feeds and the carriage return in the last
    // message are written as backslash escapes; otherwise its second line would look like a record
    // of its own.
    ASSERT_EQ(lines.size(), 3u) << records;
    EXPECT_TRUE(lines[0].ends_with("] ERROR app_lib::app_log: client: " + words(500) +
                                   ": TypeError: x is undefined"))
        << lines[0];
    // These 500 characters are 1000 bytes and come back whole, so the limit counts characters.
    EXPECT_TRUE(lines[1].ends_with("] INFO app_lib::app_log: client: startup geometry: " + persian_500));
    EXPECT_TRUE(lines[2].ends_with(
        "client: render error: Error: boom\\n[10:00:00.000] ERROR app_lib::gpu: forged\\r\\nmore"))
        << lines[2];
}

TEST(ClientLog, AKeyAtAnyOffsetAcrossTheCutIsMaskedWholeOrLeftOut) {
    const std::string key = "kv_" + std::string("Q7fXr2Lm9TzW4bNc8YhP1sVd6GkJ3eRa5uHo0iMq") + "Zx8Cw";  // 48 chars
    const std::string mask = "[data:" + std::to_string(key.size()) + " chars]";
    for (std::size_t offset = kClientTextMaxChars - key.size() - 4; offset <= kClientTextMaxChars + 2; ++offset) {
        AppLogCapture capture;
        ASSERT_TRUE(capture.ok());
        const std::string filler = words(offset - 1) + " ";
        ASSERT_TRUE(log_client_error("job", filler + key + " tail").ok());
        const std::string records = capture.records();
        const std::string logged = records.substr(records.find("client: job: ") + 13);
        // No run of the key shows, not even its first characters.
        for (std::size_t len = 3; len <= key.size(); ++len)
            ASSERT_EQ(logged.find(key.substr(0, len)), std::string::npos) << offset << ": " << logged;
        const std::string message = logged.substr(0, logged.size() - 1);  // without the line feed
        EXPECT_LE(message.size(), kClientTextMaxChars) << offset;
        // The mask `[data:48 chars]` takes 15 characters, so with a limit of 500 it fits up to
        // offset 485 and is expected there with the full count of 48, even where the key itself
        // would cross the limit. From 486 on it is left out whole and the filler alone remains,
        // cut to 500 at offsets 501 and 502.
        if (offset + mask.size() <= kClientTextMaxChars)
            EXPECT_EQ(message.substr(offset, mask.size()), mask) << offset;
        else
            EXPECT_EQ(message, filler.substr(0, std::min(offset, kClientTextMaxChars))) << offset;
    }
}

}  // namespace
}  // namespace korvane::app
