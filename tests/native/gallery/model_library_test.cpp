/*
 * Exercises the 3D model library code on real folders: comparing paths, validating a chosen
 * folder, comparing files byte by byte, and moving a library from one folder to another. The
 * migration tests mostly share one fixture, whose helpers call the blocking bodies directly, and
 * judge a move by comparing snapshots of both folder trees before and after. The last tests reach
 * the same code through the command dispatcher and the worker pool. Some tests change state of the
 * whole process or machine, such as an environment variable, a file-size limit or a mount.
 */
#include "gallery/model_library.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "app/dispatch.h"
#include "os/app_paths.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/file_tree.h"
#include "support/killed_child.h"
#include "support/task_result.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::gallery;

namespace {

// Resolves the app folders the way the program does, from the XDG variables.
class XdgApp : public kt::FakeApp {
public:
    // The fake's own root plays no part in the data folder here, because the override below asks
    // the real resolver instead.
    XdgApp() : kt::FakeApp("/nonexistent") {}
    Result<fs::path> app_local_data_dir() const override { return os::app_local_data_dir(); }
};

// An app whose folder resolver throws: the blocking bodies that resolve the default library
// location then throw on the pool.
class ThrowingApp : public kt::FakeApp {
public:
    ThrowingApp() : kt::FakeApp("/nonexistent") {}
    // Throwing differs from returning a failed Result. A failed Result is answered as "Model
    // library unavailable", while an exception escapes the blocking body and has to be caught by
    // whatever runs it on the pool.
    Result<fs::path> app_local_data_dir() const override { throw std::runtime_error("resolver broke"); }
};

// Every entry below `dir`, by relative path: a regular file's content, "link -> {target}",
// "fifo" or "dir".
std::map<std::string, std::string> tree(const fs::path& dir) {
    // The map sorts by relative path, so two snapshots compare equal whatever order the file
    // system lists its entries in.
    std::map<std::string, std::string> out;
    // An absent folder gives the same empty map as an empty one. A test that must tell the two
    // apart asks fs::exists itself.
    if (!fs::exists(fs::symlink_status(dir))) return out;
    // The iterator does not descend into symbolic links to folders by default, so a linked folder
    // appears as one entry and its target is not listed twice.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(dir).string();
        // The status is that of the entry itself, not of a link's target. The FIFO check must come
        // before the file is read, because opening a FIFO for reading blocks until a writer
        // appears.
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) out[rel] = "link -> " + fs::read_symlink(it->path()).string();
        else if (fs::is_fifo(status)) out[rel] = "fifo";
        else if (fs::is_directory(status)) out[rel] = "dir";
        else out[rel] = kt::file_text(it->path());
    }
    return out;
}

// Finds temporary copies at any depth below `dir`. A folder that was never made gives an empty
// list, so "no part files" also holds when a migration stopped before creating anything.
std::vector<std::string> part_files(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".part") out.push_back(e.path().string());
    return out;
}

// Gives a migration test its two folders as paths only: neither `current` nor `dest` exists until
// the test or the migration makes it. The members are initialised in the order written, so `tmp`
// must stay first and `base` before the paths built on it.
struct LibraryTest : ::testing::Test {
    kt::TempDir tmp;
    // The library answers with resolved paths. Resolving the temporary folder here lets tests
    // compare those answers as plain strings, even where the system's temporary folder is reached
    // through a symbolic link.
    fs::path base = fs::canonical(tmp.path());
    fs::path current = base / "current";
    fs::path dest = base / "dest";
    kt::FakeApp app{base / "app"};

    // Runs the blocking body on the calling thread, with no Gallery folder unless one is given, so
    // the separation check takes part only in the test that asks for it.
    Result<ModelLibrarySummary> migrate(const std::optional<std::string>& gallery = std::nullopt) {
        return migrate_model_library_blocking(app, current.string(), dest.string(), gallery);
    }
    // Counts what a migration would move and leaves the sources alone. It is not free of effects,
    // though: the destination is still prepared, with its two subfolders.
    Result<ModelLibrarySummary> inspect() {
        return inspect_model_library_migration_blocking(app, current.string(), dest.string(), std::nullopt);
    }
};

}  // namespace

// Paths are compared component by component, not as text. "/data/library" begins with the
// characters of "/data/lib", yet its last component differs, so the two neither match nor overlap,
// whereas "/data/lib/inner" has all the components of "/data/lib" and does overlap.
TEST(ModelLibraryPaths, ComparisonKeysByComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
        bool overlap;
    };
    const Case cases[] = {
        {"/data/lib", "/data/lib", true, true},
        {"/data/lib/", "/data/lib", true, true},
        {"/data//lib", "/data/lib", true, true},
        {"/data/lib/inner", "/data/lib", false, true},
        {"/data", "/data/lib", false, true},
        {"/", "/data/lib", false, true},
        {"/data/lib", "/", false, true},
        {"/data/Lib", "/data/lib", false, false},  // Linux names are case-sensitive
        {"/data/library", "/data/lib", false, false},
        {"/data/lib", "/other/lib", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(same_library_path(c.a, c.b), c.same);
        // Overlap means that either path contains the other, so swapping the arguments must not
        // change the answer. The table lists most pairs in one order and this pair of checks
        // covers both.
        EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap);
        EXPECT_EQ(paths_overlap(c.b, c.a), c.overlap);
    }
}

// Offers one library folder with a series of Gallery folders. A refusal must carry the fixed
// sentence, and an acceptance must return the library path unchanged.
TEST_F(LibraryTest, GalleryOverlapIsJudgedOnCanonicalPaths) {
    const std::string separate = "The 3D model library must be separate from the Gallery folder";
    fs::create_directories(base / "real" / "lib");
    // The link makes base/alias/lib a second spelling of base/real/lib. Comparing the text of the
    // two paths would not show that they are one folder.
    fs::create_directory_symlink(base / "real", base / "alias");
    fs::create_directories(base / "Lib");
    const fs::path lib = base / "real" / "lib";

    struct Case {
        std::string name;
        std::optional<std::string> gallery;
        bool overlaps;
    };
    // A Gallery folder need not exist yet, so its existing part is resolved and the rest is judged
    // by name. For alias/lib/new/gallery the existing alias/lib becomes real/lib, which puts the
    // result inside the library. In alias/x/../lib/new the missing x is cancelled by "..", leaving
    // real/lib/new, which is inside too.
    const std::vector<Case> cases = {
        {"the library itself", lib.string(), true},
        {"inside the library", (lib / "gallery").string(), true},
        {"containing the library", (base / "real").string(), true},
        {"the root folder", "/", true},
        {"a trailing slash", lib.string() + "/", true},
        {"a symlinked alias", (base / "alias" / "lib").string(), true},
        {"not yet made, under a symlinked parent", (base / "alias" / "lib" / "new" / "gallery").string(), true},
        {"not yet made, with .. in its rest", (base / "alias" / "x" / ".." / "lib" / "new").string(), true},
        {"another letter case", (base / "Lib").string(), false},
        {"a sibling", (base / "real" / "gallery").string(), false},
        {"relative: not checked", "real/lib", false},
        {"empty: not checked", "", false},
        {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepared = prepare_model_library(lib, c.gallery);
        if (c.overlaps) {
            ASSERT_FALSE(prepared.ok());
            EXPECT_EQ(prepared.error(), separate);
        } else {
            ASSERT_TRUE(prepared.ok()) << prepared.error();
            EXPECT_EQ(*prepared, lib);
        }
    }
    // Judging a Gallery folder that does not exist must not create it.
    EXPECT_FALSE(fs::exists(base / "real" / "lib" / "new"));
}

// The data home is a symbolic link here, so two spellings of the default exist. Asking for the
// default keeps the data-link spelling, while validating it creates the folder and answers with
// the resolved real-data path.
TEST(ModelLibraryValidate, BlankGivesTheDefaultUnderTheDataHome) {
    kt::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    fs::create_directories(base / "real-data");
    fs::create_directory_symlink(base / "real-data", base / "data-link");
    kt::ScopedEnv data_home("XDG_DATA_HOME", (base / "data-link").c_str());
    XdgApp app;

    const fs::path given = base / "data-link" / "com.korvane.desktop" / "models-3d";
    auto text = get_default_model_library_directory(app);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, given.string());
    EXPECT_FALSE(fs::exists(given)) << "the default is computed, never created";

    // An absent setting and a blank one both select the default. The second value ends in U+3000,
    // the ideographic space, so trimming only ASCII blanks would leave a non-empty relative path
    // and a refusal.
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" \t\n\u3000")}) {
        auto answer = validate_model_library(app, blank, std::nullopt);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->path, (base / "real-data" / "com.korvane.desktop" / "models-3d").string());
        // The listing is exact: validation makes the two subfolders, and any file it wrote to test
        // the folder must be gone again.
        EXPECT_EQ(kt::names_in(answer->path), (std::vector<std::string>{"metadata", "thumbnails"}))
            << "the probe leaves nothing behind";
    }
    auto round = to_json(*validate_model_library(app, std::nullopt, std::nullopt));
    const Json expected = {{"path", (base / "real-data/com.korvane.desktop/models-3d").string()}};
    EXPECT_EQ(round.dump(), expected.dump());
}

TEST(ModelLibraryValidate, FailuresAreTheFixedSentences) {
    kt::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    kt::FakeApp app(base);
    // A regular file stands where a parent folder is needed, so creating a-file/lib fails with
    // ENOTDIR, number 20 on Linux.
    kt::put_file(base / "a-file", "x");

    EXPECT_EQ(validate_model_library(app, std::string("models"), std::nullopt).error(),
              "Select an absolute model library folder");
    EXPECT_EQ(validate_model_library(app, std::string(" ./models "), std::nullopt).error(),
              "Select an absolute model library folder");
    // The explicit length of 8 keeps the NUL byte inside the string. Without it the literal would
    // end at "/tmp/a", which is a good absolute path, and the check would not be reached.
    EXPECT_EQ(validate_model_library(app, std::string("/tmp/a\0b", 8), std::nullopt).error(),
              "Select an absolute model library folder");

    auto blocked = validate_model_library(app, (base / "a-file" / "lib").string(), std::nullopt);
    ASSERT_FALSE(blocked.ok());
    // Only the prefix and the error number are compared, which leaves the system's own wording
    // between them free.
    EXPECT_EQ(blocked.error().rfind("Cannot create model library: ", 0), 0u) << blocked.error();
    EXPECT_TRUE(blocked.error().ends_with("(os error 20)")) << blocked.error();

    // The library path itself is usable here, so the error can come only from resolving the
    // Gallery path. Its length of 4 again keeps the NUL, which is reported as EINVAL, number 22.
    auto gallery_nul = validate_model_library(app, (base / "lib").string(), std::string("/g\0x", 4));
    ASSERT_FALSE(gallery_nul.ok());
    EXPECT_EQ(gallery_nul.error(), "Cannot resolve Gallery folder: Invalid argument (os error 22)");

    // From here on the resolver reports failure, and both the default lookup and a blank
    // validation must replace its error with one fixed sentence.
    app.fail_folders(true);
    EXPECT_EQ(validate_model_library(app, std::nullopt, std::nullopt).error(), "Model library unavailable");
    EXPECT_EQ(get_default_model_library_directory(app).error(), "Model library unavailable");
}

// The files are 200,000 bytes long and differ at most in the last byte, so a comparison that
// stopped after an early block would call `a` and `c` equal.
TEST(ModelLibraryCompare, StreamsWholeBlocks) {
    kt::TempDir tmp;
    const std::string big(200'000, 'g');
    std::string changed = big;
    changed.back() = 'h';
    kt::put_file(tmp / "a", big);
    kt::put_file(tmp / "b", big);
    kt::put_file(tmp / "c", changed);
    // Dropping one character from a run of equal letters leaves a true prefix of `a`, 199,999
    // bytes long. Only the length tells the two apart.
    kt::put_file(tmp / "short", big.substr(1));
    EXPECT_TRUE(*files_identical(tmp / "a", tmp / "b"));
    EXPECT_FALSE(*files_identical(tmp / "a", tmp / "c"));
    EXPECT_FALSE(*files_identical(tmp / "a", tmp / "short"));
    // The two arguments are not treated alike. A missing second file simply is not identical, as
    // for a target that has not been copied yet, while a missing first file is an error.
    EXPECT_FALSE(*files_identical(tmp / "a", tmp / "missing"));
    EXPECT_EQ(files_identical(tmp / "missing", tmp / "a").error(), "No such file or directory (os error 2)");
}

// ---- Migration: each row builds a tree, migrates, and checks both sides.

namespace {

// One migration case. The counts are expected from the inspection and from the migration alike,
// and they include files whose identical copy is already at the destination.
struct MigrationRow {
    std::string name;
    std::function<void(const fs::path& current, const fs::path& dest)> setup;
    std::uint64_t files, bytes;
    std::map<std::string, std::string> current_after;  // what stays in the current folder
    std::map<std::string, std::string> dest_after;     // what the destination holds
    // When set, the current folder itself must have been removed and `current_after` is not
    // consulted.
    bool current_gone = false;
};

// What preparing a destination creates before any file is moved, so even a migration that moves
// nothing leaves these two folders.
const std::map<std::string, std::string> kEmptyLibrary = {{"metadata", "dir"}, {"thumbnails", "dir"}};

// Adds entries to a copy of `base`, so the shared constants stay as they are. Where both maps have
// a key, the one from `more` wins.
std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

// Five files of 3, 5, 2, 4 and 7 bytes, 21 in all, which the tests below use as literal totals.
// The upper-case extension shows that models are matched in any letter case, and notes.txt shows
// that the thumbnails folder is moved whatever its files are called.
void make_library(const fs::path& root) {
    kt::put_file(root / "a.glb", "AAA");
    kt::put_file(root / "b.GLB", "BBBBB");
    kt::put_file(root / "thumbnails" / "a.glb.webp", "tw");
    kt::put_file(root / "thumbnails" / "notes.txt", "note");
    kt::put_file(root / "metadata" / "a.glb.json", "{\"m\":1}");
}

// The same five files as snapshot entries. A change to make_library must be repeated here and in
// the totals of 5 files and 21 bytes.
const std::map<std::string, std::string> kLibraryFiles = {
    {"a.glb", "AAA"},
    {"b.GLB", "BBBBB"},
    {"thumbnails/a.glb.webp", "tw"},
    {"thumbnails/notes.txt", "note"},
    {"metadata/a.glb.json", "{\"m\":1}"},
};

// Runs `work` on its own thread and gives up after `limit`, so that a copy stuck on a FIFO
// fails the test instead of hanging it. A stuck reader is freed by opening the FIFO.
template <class T>
std::optional<T> within(std::chrono::seconds limit, std::function<T()> work, const std::vector<fs::path>& fifos) {
    // The detached thread holds its own reference to the promise, so the shared state lives as
    // long as either side still needs it.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    std::thread([promise, work] { promise->set_value(work()); }).detach();
    if (future.wait_for(limit) == std::future_status::ready) return future.get();
    // Opening the write end lets a reader blocked in open() go on, and closing it at once gives
    // that reader end of file. Where nobody is reading, the non-blocking open fails instead of
    // waiting.
    for (const auto& fifo : fifos) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    // `work` refers to objects of the calling test, so this function may not return before the
    // thread has finished with them, even after the time limit has passed.
    future.wait();
    return std::nullopt;
}

}  // namespace

// Each row is first inspected and then migrated on the same folders. The second step therefore
// also shows that the inspection moved nothing and announced the right totals.
TEST_F(LibraryTest, MigrationTable) {
    const std::vector<MigrationRow> rows = {
        {"a whole library moves and its folders go",
         [](const fs::path& c, const fs::path&) { make_library(c); },
         5, 21, {}, with(kEmptyLibrary, kLibraryFiles), true},
        {"what is not the library stays, and so does the root",
         [](const fs::path& c, const fs::path&) {
             // Around the five library files lie entries that must stay: a model in another
             // format, a nested model, a nested thumbnail, a link and two FIFOs. The thumbnails
             // and metadata folders remain because something is still inside them.
             make_library(c);
             kt::put_file(c / "scene.gltf", "gltf");
             kt::put_file(c / "other" / "x.glb", "X");
             kt::put_file(c / "thumbnails" / "deeper" / "y.webp", "Y");
             // The link has a model's extension but is not a regular file, so it is left alone.
             // Once a.glb has moved the link dangles, and the snapshot still works because it
             // reads the link's text and not its target.
             fs::create_symlink(c / "a.glb", c / "link.glb");
             ::mkfifo((c / "pipe.glb").c_str(), 0644);
             ::mkfifo((c / "metadata" / "pipe.json").c_str(), 0644);
         },
         5, 21,
         {{"scene.gltf", "gltf"}, {"other", "dir"}, {"other/x.glb", "X"}, {"thumbnails", "dir"},
          {"thumbnails/deeper", "dir"}, {"thumbnails/deeper/y.webp", "Y"}, {"metadata", "dir"},
          {"metadata/pipe.json", "fifo"}, {"pipe.glb", "fifo"}, {"link.glb", ""}},
         with(kEmptyLibrary, kLibraryFiles)},
        {"an identical target counts and its source goes",
         [](const fs::path& c, const fs::path& d) {
             make_library(c);
             kt::put_file(d / "a.glb", "AAA");
         },
         5, 21, {}, with(kEmptyLibrary, kLibraryFiles), true},
        {"a current library that does not exist moves nothing", [](const fs::path&, const fs::path&) {}, 0, 0, {},
         kEmptyLibrary, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one pair of folders, so what the previous row left must go before the
        // next one is built.
        fs::remove_all(current);
        fs::remove_all(dest);
        row.setup(current, dest);
        auto expected_current = row.current_after;
        // The link's absolute target depends on the temporary folder, so the row leaves it empty
        // and it is filled in here.
        if (expected_current.count("link.glb")) expected_current["link.glb"] = "link -> " + (current / "a.glb").string();
        std::vector<fs::path> fifos = {current / "pipe.glb", current / "metadata" / "pipe.json"};

        auto inspected = within<Result<ModelLibrarySummary>>(std::chrono::seconds(30), [&] { return inspect(); }, fifos);
        ASSERT_TRUE(inspected.has_value()) << "the inspection hung";
        ASSERT_TRUE(inspected->ok()) << inspected->error();
        EXPECT_EQ((*inspected)->files, row.files);
        EXPECT_EQ((*inspected)->bytes, row.bytes);

        auto moved = within<Result<ModelLibrarySummary>>(std::chrono::seconds(30), [&] { return migrate(); }, fifos);
        ASSERT_TRUE(moved.has_value()) << "the migration hung";
        ASSERT_TRUE(moved->ok()) << moved->error();
        EXPECT_EQ((*moved)->path, dest.string());
        EXPECT_EQ((*moved)->files, row.files);
        EXPECT_EQ((*moved)->bytes, row.bytes);
        // The comparison is exact, so a leftover temporary copy or an additional folder at the
        // destination fails it as well.
        EXPECT_EQ(tree(dest), row.dest_after);
        // An emptied folder and a removed one give the same snapshot, so removal is checked by
        // existence.
        if (row.current_gone) EXPECT_FALSE(fs::exists(current));
        else EXPECT_EQ(tree(current), expected_current);
    }
}

// The existing b.GLB has five bytes, just like the one to be moved, so equal sizes are not enough
// and the contents must be compared. The conflict has to stop the move before any source is
// deleted, including sources that had no conflict.
TEST_F(LibraryTest, ADifferentTargetStopsTheMigrationAndDeletesNothing) {
    make_library(current);
    kt::put_file(dest / "b.GLB", "other");
    const auto before = tree(current);

    auto moved = migrate();
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), "A different file already exists at " + (dest / "b.GLB").string());
    EXPECT_EQ(tree(current), before);
    EXPECT_EQ(kt::file_text(dest / "b.GLB"), "other");
    EXPECT_TRUE(part_files(dest).empty());
}

TEST_F(LibraryTest, AFailedCopyLeavesNoPartAndARerunFinishesTheMove) {
    make_library(current);
    const std::string big(64 * 1024, 'z');
    kt::put_file(current / "big.glb", big);
    const auto before = tree(current);

    // The file-size limit makes the big copy fail part-way, after its temporary file exists.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns EFBIG, number 27, instead of ending
    // the test process.
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so that the old value can be set again
    // without privileges. At 16 KiB the five small files still fit and only the 64 KiB one fails.
    small.rlim_cur = 16 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked only after the limit and the signal handler are back, since a
    // failed ASSERT would return from the test with both still changed.
    auto failed = migrate();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Cannot copy model library file: File too large (os error 27)");
    EXPECT_EQ(tree(current), before) << "no source is deleted before every copy has succeeded";
    EXPECT_TRUE(part_files(dest).empty());
    // The incomplete data never appeared under the model's final name, so a rerun does not take it
    // for a different file.
    EXPECT_FALSE(fs::exists(dest / "big.glb"));

    auto rerun = migrate();
    ASSERT_TRUE(rerun.ok()) << rerun.error();
    // Files that the first attempt had already copied are found identical and count again, giving
    // 5 + 1 files and 21 + 65,536 bytes.
    EXPECT_EQ(rerun->files, 6u);
    EXPECT_EQ(rerun->bytes, 21u + big.size());
    EXPECT_FALSE(fs::exists(current));
    EXPECT_EQ(tree(dest), with(with(kEmptyLibrary, kLibraryFiles), {{"big.glb", big}}));
}

// A killed process cannot clean up after itself, so its temporary copy stays on disk. Two separate
// routes must remove it: the cleaning of stale copies and the next migration into the same folder.
TEST_F(LibraryTest, AMigrationKilledMidCopyLeavesACopyThatTheNextStartAndTheNextMigrationClear) {
    const std::string big(64 * 1024, 'z');
    auto killed_migration = [&] {
        make_library(current);
        // This is the only file larger than the 16 KiB at which the child is killed, so the kill
        // falls within its copy.
        kt::put_file(current / "big.glb", big);
        // Killed as the big file's copy passes 16 KiB, as kill -9 or a power cut would end it.
        const auto end = kt::run_until_killed([&] { (void)migrate(); }, 16 * 1024);
        ASSERT_TRUE(end.killed);
        const auto left = part_files(dest);
        ASSERT_EQ(left.size(), 1u);
        // The temporary name is built from a dot, the model's name, another dot and further text
        // ending in ".part", which is how the leftover can be traced to its model.
        EXPECT_TRUE(fs::path(left[0]).filename().string().starts_with(".big.glb."));
        EXPECT_EQ(fs::file_size(left[0]), 16u * 1024);
    };

    // The next start clears the library folders the settings name.
    killed_migration();
    EXPECT_EQ(remove_stale_library_copies(dest).entries, 1u);
    EXPECT_TRUE(part_files(dest).empty());

    // A migration into the same folder clears what the killed one left there.
    fs::remove_all(dest);
    // The sources outlived the first kill, because deletion comes after all the copying. With the
    // destination emptied, the second kill again leaves exactly one partial file.
    killed_migration();
    auto rerun = migrate();
    ASSERT_TRUE(rerun.ok()) << rerun.error();
    EXPECT_TRUE(part_files(dest).empty());
    EXPECT_EQ(tree(dest), with(with(kEmptyLibrary, kLibraryFiles), {{"big.glb", big}}));
}

// Mode 0640 differs from the 0644 that a new file commonly gets, so the copy has it only if the
// bits were carried over.
TEST_F(LibraryTest, CopiesKeepPermissionBits) {
    kt::put_file(current / "a.glb", "AAA");
    ::chmod((current / "a.glb").c_str(), 0640);
    ASSERT_TRUE(migrate().ok());
    struct stat st{};
    ASSERT_EQ(::stat((dest / "a.glb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The destination is the current folder with a trailing slash. This must be recognised before any
// copying, or the library would be treated as its own already finished copy and its sources
// deleted.
TEST_F(LibraryTest, SameFolderAnswersNothingToMove) {
    make_library(current);
    const auto before = tree(current);
    auto same = migrate_model_library_blocking(app, current.string(), current.string() + "/", std::nullopt);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(to_json(*same).dump(), Json({{"path", current.string()}, {"files", 0}, {"bytes", 0}}).dump());
    EXPECT_EQ(tree(current), before);

    // Both absent: both are the default location.
    auto defaults = inspect_model_library_migration_blocking(app, std::nullopt, std::string("  "), std::nullopt);
    ASSERT_TRUE(defaults.ok()) << defaults.error();
    // A destination of blanks falls back to the default just as an absent one does, so both sides
    // name one folder. It is still prepared, although nothing is moved.
    EXPECT_EQ(defaults->path, (base / "app" / "data" / "models-3d").string());
    EXPECT_EQ(defaults->files, 0u);
    EXPECT_EQ(tree(defaults->path), kEmptyLibrary);
}

TEST_F(LibraryTest, ADestinationInsideTheCurrentLibraryIsRefusedAfterItIsPrepared) {
    make_library(current);
    const auto before = tree(current);
    // The fixture's helpers read this member when called, so both of them now aim inside the
    // library.
    dest = current / "inner";
    for (auto answer : {inspect(), migrate()}) {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), "Choose a folder outside the current 3D model library");
    }
    EXPECT_EQ(tree(dest), kEmptyLibrary);
    // The refusal comes after preparation and does not undo it. The current tree gains the inner
    // folder and its two subfolders, and its own files are untouched.
    EXPECT_EQ(tree(current), with(before, {{"inner", "dir"}, {"inner/metadata", "dir"}, {"inner/thumbnails", "dir"}}));
}

TEST_F(LibraryTest, TheGalleryFolderIsCheckedAgainstTheDestination) {
    make_library(current);
    auto moved = migrate((dest / "gallery").string());
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), "The 3D model library must be separate from the Gallery folder");
    // Five files and two folders: the refusal left the whole library in place.
    EXPECT_EQ(tree(current).size(), 7u);
}

// A destination that reaches the current files by another path must never cost a file.
TEST_F(LibraryTest, AliasesOfTheCurrentFilesLoseNothing) {
    struct Row {
        std::string name;
        std::function<void(const fs::path& current, fs::path& dest)> alias;
    };
    // In these rows a target can be the very file it is compared with. It is then identical by
    // nature, and deleting the source as already copied could remove the only copy. With the hard
    // link one of two names may go, because the data stays reachable through the other.
    const std::vector<Row> rows = {
        {"a symbolic link to the current root",
         [](const fs::path& c, fs::path& d) { fs::create_directory_symlink(c, d); }},
        {"a destination thumbnails folder linking to the current one",
         [](const fs::path& c, fs::path& d) {
             fs::create_directories(d);
             fs::create_directory_symlink(c / "thumbnails", d / "thumbnails");
         }},
        {"a hard link to a current model",
         [](const fs::path& c, fs::path& d) {
             fs::create_directories(d);
             fs::create_hard_link(c / "a.glb", d / "a.glb");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(current);
        // Removing a symbolic link this way removes the link and not what it points to, so the
        // destination left by an earlier row can be cleared whatever its kind.
        fs::remove_all(dest);
        make_library(current);
        fs::path d = dest;
        row.alias(current, d);

        auto moved = migrate();
        ASSERT_TRUE(moved.ok()) << moved.error();
        for (const auto& [rel, content] : kLibraryFiles) {
            // The test does not fix on which side a file ends up. It asks only that the right
            // content can still be read at one of the two places.
            const bool kept = fs::exists(current / rel) && kt::file_text(current / rel) == content;
            const bool copied = fs::exists(dest / rel) && kt::file_text(dest / rel) == content;
            EXPECT_TRUE(kept || copied) << rel << " was lost";
        }
    }
}

// Resolving links does not reveal a bind mount: the two paths stay different as text although they
// lead to one folder. Recognising them takes the identity of the folder itself.
TEST_F(LibraryTest, ABindMountOfTheCurrentRootIsTheSameFolder) {
    make_library(current);
    fs::create_directories(dest);
    if (::mount(current.c_str(), dest.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "mount --bind is not permitted here";
    // The result is checked only after the unmount below. An early return would leave the library
    // mounted in the temporary folder while that folder is being cleaned up.
    auto moved = migrate();
    ::umount2(dest.c_str(), MNT_DETACH);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->files, 0u);
    EXPECT_EQ(tree(current), with(kEmptyLibrary, kLibraryFiles));
}

// Two migrations of the same folders must not interleave. One of them moves everything, and the
// other finds nothing left and still succeeds.
TEST_F(LibraryTest, TwoMigrationsStartedTogetherMoveEverythingOnce) {
    make_library(current);
    for (int i = 0; i < 40; ++i) kt::put_file(current / ("m" + std::to_string(i) + ".glb"), std::string(20'000, static_cast<char>('a' + i % 26)));
    // The 40 files made here and the five of the library give 45, so the tree has 47 entries
    // before the folders are taken off.
    const auto files_before = tree(current).size() - 2;  // less the two folders

    // Both threads wait on this gate, so they start the migration at nearly the same moment and
    // not one after the other.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto run = [&] {
        start.wait();
        return migrate();
    };
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    go.set_value();
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(a->files + b->files, files_before);
    // The sum alone would also allow the files to be split between the two runs. This rules that
    // out.
    EXPECT_TRUE(a->files == 0 || b->files == 0);
    EXPECT_FALSE(fs::exists(current));
    EXPECT_EQ(tree(dest).size(), files_before + 2);
    EXPECT_TRUE(part_files(dest).empty());
}

TEST(ModelLibraryCommands, AnswerThroughTheLiveTableInRecordOrder) {
    kt::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    auto handle = std::make_shared<kt::FakeApp>(base);
    make_library(base / "cur");

    // Sends one command through the dispatcher and returns its first answer. The wait is needed
    // because the answer may be given on another thread after dispatching has returned.
    auto call = [&](const char* command, Json args) {
        auto log = std::make_shared<kt::AnswerLog>();
        EXPECT_TRUE(app::dispatch_command(kt::make_invoke(command, std::move(args), log, handle)));
        EXPECT_TRUE(log->wait_released());
        return log->answers().at(0);
    };
    auto validated = call("validate_model_library", Json{{"configured", (base / "lib").string()}, {"galleryFolder", nullptr}});
    ASSERT_TRUE(validated.ok);
    EXPECT_EQ(validated.json_text, Json({{"path", (base / "lib").string()}}).dump());

    // The Gallery folder is left out here and was null in the call before. Both mean that there is
    // none to check.
    auto inspected = call("inspect_model_library_migration",
                          Json{{"current", (base / "cur").string()}, {"destination", (base / "lib").string()}});
    ASSERT_TRUE(inspected.ok) << inspected.error.dump();
    EXPECT_EQ(inspected.json_text, Json({{"path", (base / "lib").string()}, {"files", 5}, {"bytes", 21}}).dump());

    auto refused = call("migrate_model_library", Json{{"current", "relative"}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Select an absolute model library folder");

    auto default_dir = call("get_default_model_library_directory", Json::object());
    EXPECT_EQ(default_dir.json_text, Json((base / "data" / "models-3d").string()).dump());
}

// With no paths given, the default location must be resolved, and that is what throws. The
// exception's own text does not reach the caller: inspection and migration each answer with a
// fixed sentence of their own.
TEST(ModelLibraryCommands, AWorkerThatCannotFinishAnswersItsOwnText) {
    auto app = std::make_shared<ThrowingApp>();
    auto inspected = kt::task_result(
        inspect_model_library_migration(app, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(inspected.ok());
    EXPECT_EQ(inspected.error(), "Model library inspection worker failed");
    auto migrated = kt::task_result(migrate_model_library(app, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(migrated.ok());
    EXPECT_EQ(migrated.error(), "Model library migration worker failed");
}
