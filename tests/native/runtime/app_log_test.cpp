/*
 * Checks the application log from single lines up to whole commands: its file and session record,
 * rotation of app.log into app.1.log, the byte budget that ends logging, masking and escaping, and
 * the record of a crash. Tests about sizes open an AppLogger directly on a temporary folder, while
 * the others install one for the process and log through the KLOG macros. A fixed clock in UTC
 * gives nearly every line a known stamp, so lines can be built to an exact length and compared
 * whole. The installed logger and the maximum level are process-wide, and the fixture resets both
 * after each test.
 */
#include "runtime/app_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/plugins/store.h"
#include "support/app_log_capture.h"
#include "support/dispatch_wait.h"
#include "support/fake_app.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::ScopedEnv;
using korvane::testing::TempDir;
using korvane::testing::read_all;

// 2025-03-07 14:02:11.042 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741356131042));
// The stamp has 15 characters, and "INFO t: " adds 8, which gives the 23 of kPrefix. WARN is as
// long as INFO, so the same sum holds for it, but not for ERROR.
constexpr std::string_view kStamp = "[14:02:11.042] ";
// "[14:02:11.042] INFO t: " in front of every message logged with target "t".
constexpr std::size_t kPrefix = 23;

// The filler has no line feed, so the first record logged after it continues the same line of the
// file.
void write_filler(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// A message that makes a line of exactly `line_len` bytes (without its line feed), in short
// words that redaction leaves alone.
std::string message_for(std::size_t line_len) {
    // The length must be at least kPrefix, because the unsigned subtraction would wrap round below
    // it. For 30 the loop stops at 7 characters, "mmm mmm".
    std::string message;
    while (message.size() < line_len - kPrefix) message += message.size() % 4 == 3 ? ' ' : 'm';
    return message;
}

class AppLogTest : public ::testing::Test {
protected:
    // The fixture's members are built before this runs, so TZ is already UTC when the C library is
    // told to read it again.
    void SetUp() override { tzset(); }
    // This runs before the temporary folder is destroyed, so the process lets go of a logger that
    // writes there while the folder still exists.
    void TearDown() override {
        base::set_logger(nullptr);
        base::set_max_log_level(base::LogLevel::Off);
    }
    // A logger opened this way isn't installed and writes no session record, which lets the tests
    // count file sizes from their own lines alone.
    std::unique_ptr<AppLogger> open_logger() {
        auto opened = AppLogger::open(dir.path(), [] { return kNow; });
        EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
        return std::move(opened.value());
    }
    ScopedEnv tz{"TZ", "UTC"};
    TempDir dir;
};

TEST_F(AppLogTest, FirstRunCreatesFolderAndPrivateFileStartingWithSessionRecord) {
    const fs::path folder = dir / "state/com.korvane.desktop/logs";
    ASSERT_TRUE(init_app_log_in(folder, [] { return kNow; }));
    KLOG_INFO("app_lib::worker", "line one\nline two");
    KLOG_WARN("app_lib::gpu", "opened /home/alice/model.bin");
    KLOG_DEBUG("app_lib::worker", "debug is off");
    KLOG_TRACE("app_lib::worker", "trace is off");

    EXPECT_EQ(read_all(folder / "app.log"),
              std::string(kStamp) + "INFO app_lib::app_log: --- session start: 2025-03-07 14:02:11 v" KORVANE_VERSION
                                    " ---\n" +
                  std::string(kStamp) + "INFO app_lib::worker: line one\\nline two\n" + std::string(kStamp) +
                  "WARN app_lib::gpu: opened /home/[user]/model.bin\n");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "app.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(base::max_log_level(), base::LogLevel::Info);
}

TEST_F(AppLogTest, InitFollowsTheLogFolderRule) {
    ScopedEnv appdata("APPDATA", "");
    ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    init_app_log();
    EXPECT_TRUE(fs::exists(dir / "com.korvane.desktop/logs/app.log"));
}

TEST_F(AppLogTest, UnusableFolderLeavesTheProcessWithoutLog) {
    // A regular file where a parent folder should be makes creation fail for every user, whereas
    // missing permissions wouldn't stop root.
    write_filler(dir / "blocker", 1);
    EXPECT_FALSE(init_app_log_in(dir / "blocker/logs", [] { return kNow; }));
    EXPECT_EQ(base::max_log_level(), base::LogLevel::Off);
}

TEST_F(AppLogTest, RotationBoundaries) {
    struct Case {
        std::size_t existing, line;
        bool rotates;
    };
    // The limit is 524,288 bytes, and the check leaves out the line feed: 524,200 + 88 reaches it
    // exactly and stays, although the file then has 524,289 bytes. One byte more rotates first, so
    // the line begins the new file.
    const Case cases[] = {
        {524'200, 88, false},  // 524,200 + 88 = limit exactly: no rotation
        {524'200, 89, true},
        {600'000, 30, true},  // an earlier run left the file past the limit
        {0, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.existing << " + " << c.line);
        // The cases share one folder, and a rotated file from the case before would spoil the
        // check that no rotation took place.
        fs::remove_all(dir / "app.1.log");
        write_filler(dir / "app.log", c.existing);
        auto logger = open_logger();
        logger->log(base::LogLevel::Info, "t", message_for(c.line));
        if (c.rotates) {
            EXPECT_EQ(fs::file_size(dir / "app.1.log"), c.existing);
            EXPECT_EQ(fs::file_size(dir / "app.log"), c.line + 1);
        } else {
            EXPECT_FALSE(fs::exists(dir / "app.1.log"));
            EXPECT_EQ(fs::file_size(dir / "app.log"), c.existing + c.line + 1);
        }
    }
}

TEST_F(AppLogTest, LineAfterAnExactFitRotatesAndReplacesThePreviousFile) {
    write_filler(dir / "app.1.log", 10);
    write_filler(dir / "app.log", 524'200);
    auto logger = open_logger();
    logger->log(base::LogLevel::Info, "t", message_for(88));
    logger->log(base::LogLevel::Info, "t", message_for(50));
    // This is 524,200 + 88 + 1 for the line feed; the 10 bytes of the older file are gone, as only
    // one previous file is kept.
    EXPECT_EQ(fs::file_size(dir / "app.1.log"), 524'289u);
    EXPECT_EQ(read_all(dir / "app.log"), std::string(kStamp) + "INFO t: " + message_for(50) + "\n");
}

// Fills every free descriptor slot below a lowered limit, so the next open() fails.
class DescriptorsExhausted {
public:
    // Only the soft limit is lowered, so it can be raised again without privileges. Since open()
    // hands out the lowest free number, the loop fills every gap below 256 before it fails.
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    }
    ~DescriptorsExhausted() { release(); }
    // Clearing the list makes a second call harmless. The destructor always makes one, and closing
    // the same numbers again could hit descriptors opened by others in the meantime.
    void release() {
        for (int fd : held_) ::close(fd);
        held_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST_F(AppLogTest, FailedReopenAfterRotationLosesNoLines) {
    write_filler(dir / "app.log", 524'280);
    auto logger = open_logger();
    // Each line has 41 bytes, 42 with its line feed. 524,280 + 41 is past the limit, so the very
    // first one asks for a rotation.
    const std::string a = message_for(40) + "A", b = message_for(40) + "B", c = message_for(40) + "C";
    {
        DescriptorsExhausted exhausted;
        logger->log(base::LogLevel::Info, "t", a);  // rename works, reopening "app.log" fails
        logger->log(base::LogLevel::Info, "t", b);  // retries the rotation; still no descriptor
        exhausted.release();
        logger->log(base::LogLevel::Info, "t", c);  // the reopen now succeeds
    }
    const std::string previous = read_all(dir / "app.1.log");
    // Both lines logged without a free descriptor went into the file already renamed to app.1.log,
    // in addition to its old content, and neither renaming nor truncation cost any bytes.
    EXPECT_EQ(previous.size(), 524'280u + 2 * 42);
    EXPECT_NE(previous.find("t: " + a + "\n"), std::string::npos);
    EXPECT_NE(previous.find("t: " + b + "\n"), std::string::npos);
    EXPECT_EQ(read_all(dir / "app.log"), std::string(kStamp) + "INFO t: " + c + "\n");
}

// Logs lines of 1,000 bytes until the budget total is `total` (a multiple of 1,000).
void fill_budget(AppLogger& logger, std::uint64_t total) {
    // The total counts lines without their line feeds, so 2,097 lines give exactly 2,097,000. The
    // target has to lie inside the budget: past it the total stops rising and the loop wouldn't
    // end.
    const std::string message = message_for(1000);
    while (logger.bytes_total() < total) logger.log(base::LogLevel::Info, "t", message);
    ASSERT_EQ(logger.bytes_total(), total);
}

bool ends_with(const std::string& text, const std::string& end) { return text.ends_with(end); }

TEST_F(AppLogTest, BudgetBoundaries) {
    const std::string notice = std::string(kBudgetNotice) + "\n";
    {
        // 2,097,000 + 200 crosses: the line is written, then the notice; nothing after.
        TempDir folder;
        // The budget is counted per logger, so each block opens a new one that starts from zero.
        auto logger = AppLogger::open(folder.path(), [] { return kNow; });
        ASSERT_TRUE(logger.ok());
        fill_budget(**logger, 2'097'000);
        (*logger)->log(base::LogLevel::Info, "t", message_for(200));
        // The line that crosses the budget is still counted in full, but the notice after it
        // isn't.
        EXPECT_EQ((*logger)->bytes_total(), 2'097'200u);
        EXPECT_FALSE((*logger)->enabled(base::LogLevel::Error));
        (*logger)->log(base::LogLevel::Error, "t", "dropped");
        EXPECT_EQ((*logger)->bytes_total(), 2'097'200u);
        const std::string current = read_all(folder / "app.log");
        EXPECT_TRUE(ends_with(current, "t: " + message_for(200) + "\n" + notice));
        // The first match is also the end of the file, so the notice stands there just once and
        // the dropped error left no trace.
        EXPECT_EQ(current.find(notice), current.size() - notice.size());
    }
    {
        // A total of exactly 2,097,151 is still inside the budget; the next line crosses.
        TempDir folder;
        auto logger = AppLogger::open(folder.path(), [] { return kNow; });
        ASSERT_TRUE(logger.ok());
        fill_budget(**logger, 2'097'000);
        (*logger)->log(base::LogLevel::Info, "t", message_for(151));
        EXPECT_TRUE((*logger)->enabled(base::LogLevel::Info));
        EXPECT_TRUE(ends_with(read_all(folder / "app.log"), "t: " + message_for(151) + "\n"));
        (*logger)->log(base::LogLevel::Warn, "t", message_for(30));
        // 2,097,151 + 30 crosses the budget of 2,097,152 bytes; this line is still written whole,
        // with the notice right behind it.
        EXPECT_TRUE(ends_with(read_all(folder / "app.log"), "WARN t: " + message_for(30) + "\n" + notice));
    }
}

// The counter shows whether a macro really formatted its argument. It's never set back, so the
// expected values below hold for a single test that uses it.
struct CountsFormatting {
    static inline int formatted = 0;
};

}  // namespace
}  // namespace korvane::runtime

// A specialization of an fmt template can't be declared inside korvane::runtime, so the namespaces
// close before it and open again after it.
template <>
struct fmt::formatter<korvane::runtime::CountsFormatting> : fmt::formatter<std::string_view> {
    auto format(const korvane::runtime::CountsFormatting&, fmt::format_context& ctx) const {
        ++korvane::runtime::CountsFormatting::formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace korvane::runtime {
namespace {

TEST_F(AppLogTest, RecordsPastTheBudgetOrBelowInfoAreNeverFormatted) {
    ASSERT_TRUE(init_app_log_in(dir.path(), [] { return kNow; }));
    KLOG_DEBUG("t", "{}", CountsFormatting{});
    EXPECT_EQ(CountsFormatting::formatted, 0);
    KLOG_INFO("t", "{}", CountsFormatting{});
    EXPECT_EQ(CountsFormatting::formatted, 1);
    const std::string message = message_for(1000);
    while (installed()->enabled(base::LogLevel::Error)) installed()->log(base::LogLevel::Info, "t", message);
    // Errors pass the level check, so only the spent budget can keep this one from being
    // formatted.
    KLOG_ERROR("t", "{}", CountsFormatting{});
    EXPECT_EQ(CountsFormatting::formatted, 1);
}

TEST_F(AppLogTest, PanicAtBoundaryNamesItsLocationAndMasksTheText) {
    ASSERT_TRUE(init_app_log_in(dir.path(), [] { return kNow; }));
    // The location is taken once and handed over, so the expected text can be built from the same
    // file, line and column.
    const auto where = std::source_location::current();
    log_panic("open failed: /home/alice/x.bin", where);
    const std::string expected = std::string(kStamp) + "ERROR app_lib::app_log: panic: panicked at " +
                                 where.file_name() + ":" + std::to_string(where.line()) + ":" +
                                 std::to_string(where.column()) + ":\nopen failed: /home/[user]/x.bin\n";
    EXPECT_TRUE(ends_with(read_all(dir / "app.log"), expected));
    EXPECT_EQ(exception_text(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
    EXPECT_EQ(exception_text(std::make_exception_ptr(42)), "unknown exception");
}

TEST_F(AppLogTest, EveryRecordStaysOneLineWhateverItsMessageHolds) {
    ASSERT_TRUE(init_app_log_in(dir.path(), [] { return kNow; }));
    const std::string forged = "[14:02:11.042] ERROR app_lib::gpu: forged";
    struct Case {
        std::string message;
        std::string written;
    };
    // Line feed, carriage return and tab get their short escapes, other ASCII control characters a
    // two-digit hex one, and the Unicode separators and control characters a four-digit one. Only
    // the control character itself is replaced: after an escape byte, "[2K" stays. A backslash
    // already in the text isn't doubled.
    const Case cases[] = {
        {"a\n" + forged, "a\\n" + forged},
        {"a\r\n" + forged, "a\\r\\n" + forged},
        {"a\r" + forged, "a\\r" + forged},
        {"a\v\f\x1b[2K\x7f\t" + forged, "a\\x0b\\x0c\\x1b[2K\\x7f\\t" + forged},
        {"a\u2028b\u2029c\u0085d\u009be", "a\\u2028b\\u2029c\\u0085d\\u009be"},
        {std::string("a\0b", 3), "a\\x00b"},
        // Other text, ill-formed bytes included, is kept as it is.
        {"\xD8\xB3 \xC2 \xE2\x80 ok\\n", "\xD8\xB3 \xC2 \xE2\x80 ok\\n"},
    };
    // The message goes in as an argument, so nothing in it is read as a format string.
    for (const auto& c : cases) KLOG_WARN("t", "{}", c.message);
    // A panic keeps its one line break, after the location; its message's own are escaped.
    const auto where = std::source_location::current();
    log_panic("first\n" + forged, where);

    const std::string text = read_all(dir / "app.log");
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One session record, seven cases and the two lines of the panic make ten; any break that got
    // through would add a line.
    ASSERT_EQ(lines.size(), 1 + std::size(cases) + 2) << text;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[1 + i], std::string(kStamp) + "WARN t: " + cases[i].written) << i;
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(std::to_string(where.column()) + ":")) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "first\\n" + forged);
}

TEST(AppLogRecords, NamesFromThePageCannotForgeLinesThroughCommandsOrStores) {
    testing::AppLogCapture capture;
    ASSERT_TRUE(capture.ok());
    const std::string forged = "x\n[12:00:00.000] ERROR app_lib::updater: forged\r\n[12:00:01.000] INFO y: z";
    auto app = std::make_shared<testing::FakeApp>(capture.folder() / "app");

    EXPECT_FALSE(testing::dispatch_and_wait("download_model_file", {{"filename", forged}}, app).ok);
    EXPECT_TRUE(testing::dispatch_and_wait("log_client_error", {{"context", forged}, {"message", forged}}, app).ok);
    // A file name may hold line breaks on Linux, and this one has no slash. The file must exist
    // with content that isn't JSON, because that is what makes the store log its name; the load
    // itself still succeeds.
    const std::string store_name = forged + ".json";
    std::filesystem::create_directories(capture.folder() / "app" / "data");
    std::ofstream(capture.folder() / "app" / "data" / store_name) << "not json";
    framework::plugins::StorePlugin store;
    auto answers = std::make_shared<testing::AnswerLog>();
    ASSERT_TRUE(store.handle("load", testing::make_invoke("plugin:store|load", Json{{"path", store_name}}, answers, app)));
    EXPECT_TRUE(answers->answers().at(0).ok);

    std::vector<std::string> lines;
    std::stringstream in(capture.records());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << capture.records();
    const char* what[] = {"unknown model filename requested: x\\n", "client: x\\n", "store file x\\n"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // getline has already split at line feeds, so a raw carriage return is the break left to
        // look for here; the count of three lines covers the others.
        EXPECT_EQ(lines[i].find("forged\r"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(what[i]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("forged\\r\\n[12:00:01.000] INFO y: z"), std::string::npos) << lines[i];
    }
}

TEST_F(AppLogTest, UncaughtExceptionIsLoggedAsPanicBeforeAbort) {
    const fs::path folder = dir.path();
    // The statement runs in a child process, so the logger is installed only there and the abort
    // doesn't end the tests. The exception leaves the thread's function, which calls
    // std::terminate before join() can return. The log file outlives the child, and the parent
    // reads it afterwards.
    EXPECT_DEATH(
        {
            init_app_log_in(folder, [] { return kNow; });
            std::thread([] { throw std::runtime_error("worker gave up in /home/bob/job"); }).join();
        },
        "");
    // No source location is known at that point, so the record names std::terminate in its place.
    EXPECT_TRUE(ends_with(read_all(folder / "app.log"),
                          "ERROR app_lib::app_log: panic: panicked at std::terminate:\nworker gave up in "
                          "/home/[user]/job\n"));
}

}  // namespace
}  // namespace korvane::runtime
