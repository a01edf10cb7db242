/*
 * Checks the move of the models folder to another place: which files go, what is recorded, and how
 * a move cut short is completed or undone. The move announces each file before touching it, copies
 * it under a ".relocating" name, renames the copy and deletes the source; the location file is
 * written after the last one. Until then the old folder stays in force, and a move record in the
 * data folder tells the next start what was under way. The crash tests run the move in a child
 * process, kill it at a chosen point and then call finish_interrupted_move on what is left.
 */
#include "local_ai/model_relocate.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>

#include "local_ai/model_download.h"
#include "local_ai/models.h"
#include "base/text_util.h"
#include "support/fake_app.h"
#include "support/file_tree.h"
#include "support/killed_child.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::local_ai;
using korvane::base::LogLevel;

namespace {

// The files of `dir` in the order the folder listing yields them, as the relocation sees them.
std::vector<std::string> listing_order(const fs::path& dir) {
    // The order of a folder listing is not specified and is usually not alphabetical. Tests that
    // speak of "the second file" therefore ask for the order first instead of assuming it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
}

// Runs a hook on each emitted event, so a test can act while the relocation is under way.
class HookedApp : public kt::FakeApp {
public:
    using kt::FakeApp::FakeApp;
    // Runs on the thread that emits, in the middle of the move, so whatever it calls must return
    // without waiting for the move to end.
    std::function<void()> on_emit;
    void emit(std::string_view event, const Json& payload) override {
        // The event is recorded before the hook runs, so a hook that looks at the events already
        // finds this one.
        kt::FakeApp::emit(event, payload);
        if (on_emit) on_emit();
    }
};

struct RelocateFixture : ::testing::Test {
    kt::TempDir root;
    HookedApp app{root.path()};
    kt::LogCapture logs;
    fs::path local = root / "data";
    fs::path old_dir = root / "data" / "models";
    fs::path location = root / "data" / "models-location.json";
    // Neither this folder nor its parent "big" exists at the start, so the move has to create
    // both.
    fs::path elsewhere = root / "big" / "models";

    std::vector<Json> progress() {
        std::vector<Json> out;
        for (auto& e : app.events_named(local_ai::kRelocationProgressEvent)) out.push_back(e.payload);
        return out;
    }
    std::string folder_in_force() { return *local_ai::get_models_directory(app); }
};

}  // namespace

TEST_F(RelocateFixture, MovesEveryFileAndRecordsTheNewFolder) {
    kt::put_file(old_dir / "upscaler-standard.bin", "model-a");
    // Every regular file directly in the folder is moved, partial downloads and files of the user
    // included, not just finished models.
    kt::put_file(old_dir / "depth-estimator-fast.bin.part", "partial");
    kt::put_file(old_dir / "notes.txt", "user file");
    kt::put_file(old_dir / "sub" / "inner.bin", "stays");
    kt::put_file(elsewhere / "notes.txt", "older copy");  // replaced
    const auto order = listing_order(old_dir);

    ASSERT_TRUE(local_ai::set_models_directory(app, elsewhere.string()).ok());

    auto events = progress();
    // Three files make three events, as the subfolder is not counted. Indexes run from 0 to 2, in
    // listing order.
    ASSERT_EQ(events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(events[i].dump(), Json({{"fileIndex", i}, {"totalFiles", 3}, {"currentFile", order[i]}}).dump());
    EXPECT_EQ(kt::file_text(elsewhere / "upscaler-standard.bin"), "model-a");
    EXPECT_EQ(kt::file_text(elsewhere / "depth-estimator-fast.bin.part"), "partial");
    EXPECT_EQ(kt::file_text(elsewhere / "notes.txt"), "user file");
    EXPECT_EQ(kt::names_in(elsewhere), (std::vector<std::string>{"depth-estimator-fast.bin.part", "notes.txt",
                                                             "upscaler-standard.bin"}));
    // The subfolder is not moved, so the old folder stays.
    EXPECT_EQ(kt::names_in(old_dir), std::vector<std::string>{"sub"});
    EXPECT_EQ(kt::file_text(old_dir / "sub" / "inner.bin"), "stays");
    EXPECT_EQ(kt::file_text(location), R"({"path":")" + elsewhere.string() + R"("})");
    EXPECT_EQ(kt::names_in(local), (std::vector<std::string>{"models", "models-location.json"}));  // no temporary left
    EXPECT_EQ(folder_in_force(), elsewhere.string());

    // Back to the default folder: everything returns and the location file names it.
    const std::string default_text = *local_ai::get_default_models_directory(app);
    ASSERT_TRUE(local_ai::set_models_directory(app, default_text).ok());
    // This folder held nothing but moved files, so it is deleted once empty, unlike the old folder
    // above with its subfolder.
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(kt::file_text(old_dir / "upscaler-standard.bin"), "model-a");
    EXPECT_EQ(kt::file_text(location), R"({"path":")" + default_text + R"("})");
}

TEST_F(RelocateFixture, MissingOldFolderStillRecordsTheNewOne) {
    const std::string text = (root / "fresh").string() + "/";
    ASSERT_TRUE(local_ai::set_models_directory(app, text).ok());
    EXPECT_TRUE(fs::is_directory(root / "fresh"));
    // There was no file to move, so no event is sent, yet the new folder is created and recorded.
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(kt::file_text(location), R"({"path":")" + text + R"("})");  // exactly as received
}

// The two paths must be compared as folders, not as text. Taken for two places, the same folder
// would have its files copied onto themselves and then deleted as the sources.
TEST_F(RelocateFixture, TheSameFolderWrittenAnotherWayIsLeftAlone) {
    kt::put_file(old_dir / "a.bin", "A");
    kt::put_file(old_dir / "b.bin", "B");
    fs::create_symlink(old_dir, root / "link");
    // The third text comes out with "data//models//" at its end. The later ones go through ".",
    // ".." and a symbolic link, which plain removal of slashes would not resolve.
    const std::string cases[] = {
        old_dir.string(),
        old_dir.string() + "/",
        (local / "").string() + "/models//",
        (local / "." / "models").string(),
        (local / "models" / ".." / "models").string(),
        (root / "link").string(),
        (root / "link").string() + "/.",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(local_ai::set_models_directory(app, text).ok());
        EXPECT_EQ(kt::file_text(old_dir / "a.bin"), "A");
        EXPECT_EQ(kt::file_text(old_dir / "b.bin"), "B");
        EXPECT_TRUE(progress().empty());
        // The call succeeds without recording anything, so the folder in force remains the default
        // one and not a link or an odd spelling of it.
        EXPECT_FALSE(fs::exists(location));
    }
}

TEST_F(RelocateFixture, EmptyRelativeOrFileTargetsAreRefused) {
    kt::put_file(old_dir / "a.bin", "A");
    kt::put_file(root / "a-file", "x");
    // A relative path would depend on the working directory of each start, so it is refused before
    // anything is created.
    for (std::string text : {"", "models", "./models", "../x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(local_ai::set_models_directory(app, text).error(), "storage_error");
    }
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "refused models directory that is not an absolute path"));
    // An absolute path gets past the first check and fails when the folder is to be created,
    // because a file has that name. The error code is the same, so only the log tells the two
    // cases apart.
    EXPECT_EQ(local_ai::set_models_directory(app, (root / "a-file").string()).error(), "storage_error");
    bool logged = false;
    // Calling rfind with position 0 tests for a prefix. The text after it comes from the system
    // and is left open.
    for (auto& m : logs.messages("app_lib::models")) logged |= m.rfind("failed to create new models directory: ", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_EQ(kt::file_text(old_dir / "a.bin"), "A");
    EXPECT_TRUE(progress().empty());
    EXPECT_FALSE(fs::exists(location));
}

TEST_F(RelocateFixture, AFailedCopyStopsWithEarlierFilesMovedAndTheOldFolderInForce) {
    for (const char* name : {"one.bin", "two.bin", "three.bin", "four.bin"}) kt::put_file(old_dir / name, name);
    const auto order = listing_order(old_dir);
    // A folder in the way of the second file's temporary copy makes that copy fail.
    fs::create_directories(elsewhere / (order[1] + ".relocating"));

    EXPECT_EQ(local_ai::set_models_directory(app, elsewhere.string()).error(), "storage_error");
    bool logged = false;
    for (auto& m : logs.messages("app_lib::models"))
        logged |= m.rfind("failed to copy model file during relocation: ", 0) == 0;
    EXPECT_TRUE(logged);
    // The event goes out before the copy, so the file that failed is announced as well.
    EXPECT_EQ(progress().size(), 2u);
    EXPECT_TRUE(fs::exists(elsewhere / order[0]));
    EXPECT_FALSE(fs::exists(old_dir / order[0]));
    // Each file contains its own name, which shows that the failed file and those after it are
    // still whole in the old folder.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(kt::file_text(old_dir / order[i]), order[i]);
    // No location is written after a failure, so the old folder remains the one in use even though
    // the first file has already gone to the new one.
    EXPECT_FALSE(fs::exists(location));
    EXPECT_EQ(folder_in_force(), old_dir.string());
}

TEST_F(RelocateFixture, LocationFileThatCannotBeReplacedIsAStorageError) {
    kt::put_file(old_dir / "a.bin", "A");
    // A folder that is not empty cannot be replaced by renaming a file onto it, so the write of
    // the location fails at its last step.
    kt::put_file(location / "blocker", "x");  // a folder where the file should go
    EXPECT_EQ(local_ai::set_models_directory(app, elsewhere.string()).error(), "storage_error");
    bool logged = false;
    for (auto& m : logs.messages("app_lib::models"))
        logged |= m.rfind("failed to persist models location config: ", 0) == 0;
    EXPECT_TRUE(logged);
    // The location is written after the files have moved, so this failure comes when the model is
    // already in the new folder.
    EXPECT_EQ(kt::file_text(elsewhere / "a.bin"), "A");
    EXPECT_EQ(kt::names_in(local), (std::vector<std::string>{"models-location.json"}));  // no temporary left
}

TEST_F(RelocateFixture, DownloadsAndRelocationsExcludeEachOther) {
    kt::LoopbackHttpServer server;
    const std::string body(20000, 'm');
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    const std::vector<local_ai::ModelCatalogueEntry> entries{{"m.bin", {server.url("/m")}, hex}};
    local_ai::DownloadOptions options;
    options.catalogue = &entries;
    options.packaged = std::nullopt;
    // Holding the reply after 1000 of 20000 bytes keeps the download running for as long as the
    // test needs.
    server.serve("/m", {kt::Reply{.body = body, .stall_at = 1000}});

    // A running download refuses the relocation; nothing is created.
    auto running = std::async(std::launch::async, [&] { return local_ai::download_model_file(app, "m.bin", options); });
    ASSERT_TRUE(server.wait_for_stalls(1));
    EXPECT_EQ(local_ai::set_models_directory(app, elsewhere.string()).error(), "busy");
    // The refusal must come before the new folder is made, or a rejected call would leave an empty
    // folder behind.
    EXPECT_FALSE(fs::exists(elsewhere));
    server.release_stalls();
    ASSERT_TRUE(running.get());

    // A running relocation refuses a download (and a second relocation).
    std::vector<std::string> answers;
    // A different name from the finished m.bin, which would otherwise be found on disk; here only
    // the running move can be the reason for the refusal.
    const std::vector<local_ai::ModelCatalogueEntry> other{{"other.bin", {server.url("/other")}, hex}};
    options.catalogue = &other;
    // The hook runs inside the move, so both calls have to be refused at once. If either waited
    // for the move to finish, neither would ever end.
    app.on_emit = [&] {
        auto download = local_ai::download_model_file(app, "other.bin", options);
        answers.push_back(download ? "ok" : download.error());
        auto second = local_ai::set_models_directory(app, (root / "third").string());
        answers.push_back(second ? "ok" : second.error());
    };
    ASSERT_TRUE(local_ai::set_models_directory(app, elsewhere.string()).ok());
    // The folder holds just m.bin, so one event is sent, the hook runs once and there are two
    // answers.
    EXPECT_EQ(answers, (std::vector<std::string>{"busy", "busy"}));
    EXPECT_TRUE(server.requests_to("/other").empty());
    EXPECT_EQ(kt::file_text(elsewhere / "m.bin"), body);

    // Once it ended, both may run again.
    app.on_emit = nullptr;
    EXPECT_EQ(local_ai::pause_model_download("m.bin").error(), "not_in_progress");
    EXPECT_TRUE(local_ai::set_models_directory(app, (root / "third").string()).ok());
}

TEST(ModelRelocationTask, RunsTheMoveOnTheBlockingPool) {
    kt::TempDir root;
    auto app = std::make_shared<kt::FakeApp>(root.path());
    kt::put_file(root / "data" / "models" / "a.bin", "A");
    const fs::path target = root / "moved";
    std::promise<std::string> answer;
    // Path and app are taken by value, as the coroutine may still run after the temporary string
    // and the lambda are gone. The promise is a reference and has to outlive it.
    runtime::spawn([](std::shared_ptr<kt::FakeApp> fake, std::string path, std::promise<std::string>& out)
                     -> runtime::Task<void> {
        auto moved = co_await local_ai::set_models_directory_command(fake, path);
        out.set_value(moved ? "null" : moved.error());
    }(app, target.string(), answer));
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), "null");
    EXPECT_EQ(kt::file_text(target / "a.bin"), "A");
    EXPECT_EQ(app->events_named(local_ai::kRelocationProgressEvent).size(), 1u);
}

namespace {

// Thirty model files in the folder in force, each with its own bytes, and the move of them
// to another folder that a crash cuts short, then a start.
struct InterruptedMoveFixture : RelocateFixture {
    static constexpr std::size_t kModels = 30;
    // Files 0 to 6 are moved before the large one, so a crash in its copy leaves some models in
    // each folder.
    static constexpr std::size_t kLargeIndex = 7;              // in listing order
    static constexpr std::size_t kLargeSize = 3 << 20;         // several copy chunks
    std::map<std::string, std::string> models;
    std::vector<std::string> order;

    void lay_out(bool last_empty = false) {
        for (std::size_t i = 0; i < kModels; ++i) {
            // The letters repeat after 26 files, so model-00 and model-26 are both filled with
            // "a". The name at the end keeps the contents different, and a mix-up of two files is
            // noticed.
            const std::string name = fmt::format("model-{:02}.onnx", i);
            kt::put_file(old_dir / name, std::string(4096, static_cast<char>('a' + i % 26)) + name);
        }
        order = listing_order(old_dir);
        // Rewriting a file keeps its place in the listing.
        kt::put_file(old_dir / order[kLargeIndex], std::string(kLargeSize, 'L'));
        if (last_empty) kt::put_file(old_dir / order.back(), "");
        // Read back last, after the large and the empty file were written, so the map holds what
        // the move will really find.
        for (const auto& name : order) models[name] = kt::file_text(old_dir / name);
    }

    // The move in a child killed at `kill_at_file` (on the progress event of that file, before
    // it is touched), or by a write past `write_limit`.
    void move_and_crash(std::optional<std::size_t> kill_at_file, std::optional<rlim_t> write_limit = std::nullopt,
                        std::function<void(std::size_t)> at_file = nullptr) {
        // The hook is set in the child, so the parent's app has none and its later calls run
        // undisturbed.
        const auto end = kt::run_until_killed(
            [&] {
                std::size_t index = 0;
                app.on_emit = [&] {
                    // Comes before the kill and before the file is copied, so at_file can change
                    // the conditions for this very file.
                    if (at_file) at_file(index);
                    // A kill at index 12 means that files 0 to 11 are moved and file 12 has been
                    // announced but not touched.
                    if (kill_at_file && index == *kill_at_file) kt::kill_self();
                    ++index;
                };
                (void)local_ai::set_models_directory(app, elsewhere.string());
            },
            write_limit);
        // If the child ended by itself the move was never cut short, and the checks that follow
        // would say nothing about recovery.
        ASSERT_TRUE(end.killed) << "the move ended by itself with " << end.exit_code;
    }

    std::vector<std::string> leftovers() {
        std::vector<std::string> found;
        // Looks in both folders, because a recovery that goes back may leave temporary copies in
        // the old one as well.
        for (const fs::path& dir : {old_dir, elsewhere})
            if (fs::exists(dir))
                for (const auto& e : fs::directory_iterator(dir))
                    if (e.path().extension() == ".relocating") found.push_back(e.path().string());
        return found;
    }

    // Every model found once, with its own bytes, in the one folder in force.
    void expect_whole_in(const fs::path& in_force, const fs::path& other) {
        EXPECT_EQ(folder_in_force(), in_force.string());
        for (const auto& [name, bytes] : models) {
            auto path = local_ai::model_path(app, name, std::nullopt);
            ASSERT_TRUE(path.ok());
            EXPECT_EQ(*path, in_force / name);
            // Compares inside EXPECT_TRUE so that a failure prints the name and not three
            // megabytes of content.
            EXPECT_TRUE(kt::file_text(*path) == bytes) << name << " is not whole";
            EXPECT_FALSE(fs::exists(other / name)) << name << " is in both folders";
        }
        // Each model was found above, so an equal count means that nothing else is in the folder.
        EXPECT_EQ(kt::names_in(in_force).size(), models.size());
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        EXPECT_FALSE(fs::exists(local / local_ai::kMoveRecordFileName));
    }
};

}  // namespace

TEST_F(InterruptedMoveFixture, AMoveKilledAtAnyPointIsFinishedAtTheNextStart) {
    struct Case {
        const char* when;
        std::optional<std::size_t> kill_at_file;
        std::optional<rlim_t> write_limit;
    };
    // The limit is half the large file, 1572864 bytes. The small files have 4109 bytes each and
    // stay far below it, so only the copy of the large one can hit it.
    const Case cases[] = {
        {"before the first file", 0, std::nullopt},
        {"after twelve files", 12, std::nullopt},
        {"after every file but the last", kModels - 1, std::nullopt},
        {"in the middle of a file's copy", std::nullopt, kLargeSize / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // Removes the location file and the models left by the previous round, so every case
        // starts with the default folder in force.
        fs::remove_all(local);
        fs::remove_all(elsewhere);
        lay_out();
        move_and_crash(c.kill_at_file, c.write_limit);
        // What the crash left: the old folder still in force, and part of the models moved.
        EXPECT_EQ(folder_in_force(), old_dir.string());
        // Also holds for the kill at file 0, which means the record is written before the first
        // file is announced.
        ASSERT_TRUE(fs::exists(local / local_ai::kMoveRecordFileName));
        if (c.write_limit) {
            const fs::path half = elsewhere / (order[kLargeIndex] + ".relocating");
            ASSERT_TRUE(fs::exists(half));
            // The copy stops exactly at the limit. This half file has to sit under the temporary
            // name, where it cannot be taken for the model.
            EXPECT_EQ(fs::file_size(half), kLargeSize / 2);
        }

        // Takes the data folder alone and no app: the record found there holds all it needs to
        // know about the move.
        local_ai::finish_interrupted_move(local);
        expect_whole_in(elsewhere, old_dir);
        EXPECT_FALSE(fs::exists(old_dir));
        EXPECT_TRUE(logs.contains(LogLevel::Info, "start-up: the models folder move is finished"));
    }
}

TEST_F(InterruptedMoveFixture, AMoveKilledBeforeItsLocationIsWrittenOrBeforeASourceGoesIsFinished) {
    // Killed once every file is moved, as the location file is written: the last file is empty,
    // so the limit set at its event stops only that write.
    lay_out(/*last_empty=*/true);
    move_and_crash(std::nullopt, std::nullopt, [&](std::size_t index) {
        if (index != kModels - 1) return;
        ::signal(SIGXFSZ, [](int) { kt::kill_self(); });
        // With a limit of one byte the empty last file can still be copied, as nothing is written
        // for it. The location text is longer, so its write raises the signal and the handler
        // kills the child.
        const rlimit one{1, 1};
        ::setrlimit(RLIMIT_FSIZE, &one);
    });
    EXPECT_EQ(folder_in_force(), old_dir.string());
    // All thirty files have arrived and only the location is missing, so the recovery has nothing
    // left to do but record the new folder and clear up.
    EXPECT_EQ(kt::names_in(elsewhere).size(), kModels);
    local_ai::finish_interrupted_move(local);
    expect_whole_in(elsewhere, old_dir);

    // Killed between a file's rename into the new folder and the deletion of its source: the
    // file is in both folders.
    fs::remove_all(local);
    fs::remove_all(elsewhere);
    models.clear();
    lay_out();
    move_and_crash(5);
    // Files 0 to 4 were moved and file 5 was not touched. Copying it by hand gives the state
    // between rename and deletion; the recovery must then drop the source and keep a single copy.
    fs::copy_file(old_dir / order[5], elsewhere / order[5]);
    local_ai::finish_interrupted_move(local);
    expect_whole_in(elsewhere, old_dir);
}

TEST_F(InterruptedMoveFixture, AMoveTheNewFolderCannotFinishGoesBack) {
    lay_out();
    move_and_crash(std::nullopt, kLargeSize / 2);
    // The new folder refuses a file still to come: its copy's name is taken by a folder.
    fs::create_directories(elsewhere / (order[20] + ".relocating"));
    local_ai::finish_interrupted_move(local);
    // The models already moved come back, the half copy is dropped, and the old folder, which was
    // in force all along, is whole again.
    expect_whole_in(old_dir, elsewhere);
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "start-up: the models folder move is undone"));
}

TEST_F(InterruptedMoveFixture, AMoveWhoseFolderHasVanishedWaitsForItAndHoldsOffANewMove) {
    lay_out();
    move_and_crash(12);
    // The drive of the new folder is not mounted at this start.
    const fs::path away = root / "unmounted";
    // Twelve models go out of reach with the folder, while the record still names the path they
    // were moved to.
    fs::rename(elsewhere, away);
    local_ai::finish_interrupted_move(local);
    EXPECT_EQ(folder_in_force(), old_dir.string());
    EXPECT_TRUE(fs::exists(local / local_ai::kMoveRecordFileName));
    // The missing folder must not be created afresh. Files moved there would end up apart from the
    // twelve on the absent drive.
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "start-up: the folder of the models folder move that was cut short is "
                                               "not there; trying again at the next start"));
    // A new move would replace the record that knows where twelve models are.
    EXPECT_EQ(local_ai::set_models_directory(app, (root / "third").string()).error(), "storage_error");
    // Thirty less twelve leaves eighteen: neither the start nor the refused move may touch them.
    EXPECT_EQ(kt::names_in(old_dir).size(), kModels - 12);

    fs::rename(away, elsewhere);
    local_ai::finish_interrupted_move(local);
    expect_whole_in(elsewhere, old_dir);
}

TEST_F(RelocateFixture, AnUnreadableMoveRecordIsSetAsideAndTouchesNothing) {
    kt::put_file(old_dir / "a.bin", "A");
    // The name "../a.bin" would lead out of the folder, so the whole record is refused, not just
    // that one entry.
    kt::put_file(local / local_ai::kMoveRecordFileName, R"({"from":"/x","to":"/y","files":["../a.bin"]})");
    local_ai::finish_interrupted_move(local);
    EXPECT_EQ(kt::file_text(old_dir / "a.bin"), "A");
    const auto names = kt::names_in(local);
    ASSERT_EQ(names.size(), 2u);
    // The names come sorted, so "models" is first and the renamed record second. Its content is
    // kept under the new name, and no record is left to hold up a later move.
    EXPECT_TRUE(names[1].starts_with("models-move.json.corrupt-")) << names[1];
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "the record of a models folder move cannot be read; set it aside as " + names[1]));
}

TEST(ModelsMoveRecord, KeepsEveryNameAndRefusesWhatCouldReachOutside) {
    const local_ai::ModelsMoveRecord record{"/home/u/.local/share/com.korvane.desktop/models", "/mnt/disk 2/models%",
                                            {"upscaler.onnx", "a \"b\"\\c", "\xff\xfe not utf-8\n", "x:y.relocating"}};
    // The sample has quotes, a backslash, a line break, a percent sign and bytes that are not
    // UTF-8. The text must still be valid UTF-8 and give back exactly the same names, or a start
    // could not find the files.
    const std::string text = local_ai::models_move_record_text(record);
    EXPECT_TRUE(korvane::base::is_valid_utf8(text));
    EXPECT_EQ(local_ai::parse_models_move_record(text), record);
    // Each text has one thing wrong with it. "%2E%2E" stands for ".." and "%00" for a zero byte,
    // so names have to be checked after decoding. The last one needs its explicit length of 36: 34
    // bytes of complete JSON, then a zero byte and an "x" that a reader stopping at the zero would
    // miss.
    const std::string bad_records[] = {
        R"({"from":"/a","to":"/b","files":["."]})",
        R"({"from":"/a","to":"/b","files":["x/y"]})",
        R"({"from":"/a","to":"/b","files":["%2E%2E"]})",
        R"({"from":"/a","to":"/b","files":["a%00b"]})",
        R"({"from":"/a","to":"/b","files":["a%zz"]})",
        R"({"from":"a","to":"/b","files":[]})",
        R"({"from":"/a","to":"b","files":[]})",
        R"({"from":"/a","to":"/b","files":[1]})",
        R"({"from":"/a","to":"/b"})",
        R"({"from":"/a","to":"/b","files":[],"more":1})",
        R"(["/a","/b",[]])",
        std::string("{\"from\":\"/a\",\"to\":\"/b\",\"files\":[]}\0x", 36),
    };
    for (const std::string& bad : bad_records) {
        EXPECT_FALSE(local_ai::parse_models_move_record(bad)) << bad;
    }
}
