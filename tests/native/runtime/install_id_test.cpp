/*
 * Exercises the install id kept as a text file in the app's data folder: which stored texts are
 * accepted, when the file is left alone or replaced, and what happens when it cannot be written.
 * The disk tests each use a fresh temporary folder behind a fake app. load_or_create consults the
 * file on each call, while get answers from memory after its first result, which is why a single
 * test covers get.
 */
#include "runtime/install_id.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/fake_app.h"
#include "support/app_log_capture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::FakeApp;
using korvane::testing::TempDir;
using korvane::testing::read_all;

// Stricter than is_valid: lower case only, a version digit of 4 and a variant digit of 8, 9, a or
// b. It describes newly made ids, not the ones accepted from disk.
const std::regex kNewId("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

void store(const fs::path& file, const std::string& text) {
    // An output stream does not create missing folders. The temporary stream below closes at the
    // end of its statement, so the text is in the file before the caller reads it.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(InstallId, StoredTextValidation) {
    struct Case {
        std::string stored;
        bool kept;
    };
    // Only the shape counts: 8-4-4-4-12 hex digits in either case with any version digit, so the
    // all-zero id passes. The rejected texts have a letter beyond f, no hyphens, one digit too few
    // or too many, an underscore for a hyphen, or nothing at all.
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"0f8fad5bd9cb469fa16570867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"0f8fad5b_d9cb-469f-a165-70867728950e", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid(c.stored), c.kept) << c.stored;
}

TEST(InstallId, StoredIdIsReadBackTrimmedAndNotRewritten) {
    TempDir dir;
    FakeApp app(dir.path());
    const fs::path file = dir / "data/install-id";
    const std::pair<std::string, std::string> cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E\n", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {" \t00000000-0000-0000-0000-000000000000\r\n", "00000000-0000-0000-0000-000000000000"},
    };
    for (const auto& [stored, id] : cases) {
        store(file, stored);
        EXPECT_EQ(load_or_create(app), id);
        // Comparing with the untrimmed text proves that the file was not rewritten, as a rewrite
        // would have lost the surrounding whitespace.
        EXPECT_EQ(read_all(file), stored);
    }
}

TEST(InstallId, MissingOrDamagedTextIsReplacedByANewLowerCaseId) {
    TempDir dir;
    FakeApp app(dir.path());
    const fs::path file = dir / "data/install-id";
    auto created = load_or_create(app);  // the folder does not exist yet
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(std::regex_match(*created, kNewId)) << *created;
    // The file holds the bare id, without a newline.
    EXPECT_EQ(read_all(file), *created);

    for (const std::string& damaged : {std::string("0f8fad5b-d9cb-469f-a165-70867728950g"),
                                       std::string("0f8fad5bd9cb469fa16570867728950e"),
                                       std::string("\xff\xfe not text")}) {
        store(file, damaged);
        auto fresh = load_or_create(app);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_TRUE(std::regex_match(*fresh, kNewId)) << *fresh;
        EXPECT_EQ(read_all(file), *fresh);
    }
}

TEST(InstallId, VersionAndVariantBitsAreForcedWhateverTheRandomBytes) {
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10. So FF turns into
    // 4f and bf here, and 00 into 40 and 80 in the next check.
    EXPECT_EQ(format_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(format_v4({}), "00000000-0000-4000-8000-000000000000");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = generate();
        ASSERT_TRUE(id.ok());
        EXPECT_TRUE(std::regex_match(*id, kNewId)) << *id;
        seen.insert(*id);
    }
    // The set drops duplicates, so 50 entries mean 50 different ids.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(InstallId, UnwritableFolderGivesNoIdAndOneWarning) {
    TempDir dir;
    // A file where the app data folder should be: nothing can be created under it, even as root.
    store(dir / "data", "not a folder");
    FakeApp app(dir.path());
    testing::AppLogCapture capture;
    ASSERT_TRUE(capture.ok());
    EXPECT_FALSE(load_or_create(app).has_value());
    const std::string records = capture.records();
    EXPECT_NE(records.find("WARN app_lib::install_id: install id could not be stored: "), std::string::npos) << records;
    // Each record ends with a newline, so one newline means one record.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1);
}

TEST(InstallId, NoAppDataFolderTouchesNothing) {
    TempDir dir;
    FakeApp app(dir.path());
    app.fail_folders(true);
    EXPECT_FALSE(load_or_create(app).has_value());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(InstallId, ProcessIdIsCreatedOnceForConcurrentFirstRequests) {
    TempDir dir;
    FakeApp app(dir.path());
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    // The vector already has its full size, so each thread writes its own element without a lock.
    // The index is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = get(app); });
    for (auto& t : threads) t.join();
    // Checked first, because eight empty strings would also be equal to one another.
    ASSERT_TRUE(std::regex_match(got[0], kNewId)) << got[0];
    for (const auto& id : got) EXPECT_EQ(id, got[0]);
    // Later requests answer from memory, even when the file changes.
    store(dir / "data/install-id", "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(get(app), got[0]);
}

}  // namespace
}  // namespace korvane::runtime
