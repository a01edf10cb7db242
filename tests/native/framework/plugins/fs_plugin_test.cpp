/*
 * Drives FsPlugin through its command entry point: a command name and a JSON payload go in, and
 * one answer comes back through an AnswerLog. The helpers ok and error both go through call, which
 * waits for that answer, and then check whether it was a success or a failure. Tests compare the
 * returned JSON or the error text and also look at the disk directly, so a wrong write cannot be
 * hidden by an equally wrong read. Base folders come from a FakeApp built on a temporary folder,
 * where AppData and AppLocalData are the same data folder. Path resolution is also tested on its
 * own, without the plugin.
 */
#include "framework/plugins/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "os/app_paths.h"
#include "base/base64.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/temp_dir.h"

namespace korvane::framework::plugins {
namespace {

namespace fs = std::filesystem;

class FsPluginTest : public ::testing::Test {
protected:
    // Calls the plugin as the page would and waits for its single answer.
    testing::Answer call(const std::string& command, Json payload) {
        auto log = std::make_shared<testing::AnswerLog>();
        // A true result means the plugin took the command, which includes the ones it answers with
        // a refusal.
        EXPECT_TRUE(plugin.handle(command, testing::make_invoke("plugin:fs|" + command, std::move(payload), log, app)));
        EXPECT_TRUE(log->wait_released()) << command;
        // Read after the wait, so the count of one catches a command that answered twice as well
        // as one that gave no answer.
        auto answers = log->answers();
        EXPECT_EQ(answers.size(), 1u) << command;
        // EXPECT does not stop the function, so an empty list still gets here; front() on it would
        // be undefined behaviour.
        return answers.empty() ? testing::Answer{} : answers.front();
    }
    // Returns the parsed answer, or null JSON after recording a failure, so the calling test goes
    // on and its own comparisons still run.
    Json ok(const std::string& command, Json payload) {
        auto a = call(command, std::move(payload));
        EXPECT_TRUE(a.ok) << command << ": " << a.error.dump();
        return a.ok ? Json::parse(a.json_text) : Json();
    }
    // The mirror of ok: the command must fail. Converting the error to a string also demands that
    // it be plain text and not an object.
    std::string error(const std::string& command, Json payload) {
        auto a = call(command, std::move(payload));
        EXPECT_FALSE(a.ok) << command << " answered " << a.json_text;
        return a.ok ? std::string() : a.error.get<std::string>();
    }
    // A payload relative to AppData. For example, "models-3d/m.glb" ends up at
    // data/models-3d/m.glb in the temporary folder.
    static Json in_data(const std::string& path) { return {{"path", path}, {"options", {{"baseDir", "AppData"}}}}; }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // proves that the file exists.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the text
    // is in the file before the next line runs. Existing content is replaced.
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // Sorted because a directory iterator gives no fixed order. Subfolders and dot files are
    // listed too, so a leftover temporary file would show up.
    std::vector<std::string> names(const fs::path& folder) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declaration order matters: app is built from dir, and destruction runs backwards, so the
    // plugin goes first and the folder last.
    testing::TempDir dir;
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>(dir.path());
    FsPlugin plugin;
};

TEST_F(FsPluginTest, PathsResolveAgainstTheirBaseFolder) {
    // Gives the Home case a known answer instead of the folder of whoever runs the tests.
    testing::ScopedEnv home("HOME", dir.path().c_str());
    auto temp = os::private_temp_dir();
    // Stops the test here, because the Temp case below dereferences the result.
    ASSERT_TRUE(temp) << temp.error();
    struct Case {
        std::string path;
        // JSON and not a string, so that a case can pass null for no base folder, or a number to
        // provoke the type error.
        Json base_dir;
        std::string expected;  // a path, or "!" + the start of the error
    };
    // An absolute path wins over its base folder, and a relative one needs a base. The NUL cases
    // state their length, 8 and 3, because a string built from the bare literal would end at the
    // NUL and lose the character under test.
    const Case cases[] = {
        {"a.txt", "AppData", (dir / "data/a.txt").string()},
        {"models-3d/m.glb", "AppLocalData", (dir / "data/models-3d/m.glb").string()},
        {"thumbs", "AppCache", (dir / "cache/thumbs").string()},
        {"notes", "Home", (dir / "notes").string()},
        {"clip.mp4", "Temp", (*temp / "clip.mp4").string()},
        {"/srv/g/a.png", "AppData", "/srv/g/a.png"},
        {"/srv/g/a.png", nullptr, "/srv/g/a.png"},
        {"relative.txt", nullptr, "!path must be absolute when no base directory is given"},
        {"", "AppData", "!path must not be empty"},
        {std::string("/tmp/a\0b", 8), nullptr, "!path contains a NUL character"},
        {std::string("a\0b", 3), "AppData", "!path contains a NUL character"},
        {"a", "Desktop", "!unknown base directory: Desktop"},
        {"a", 3, "!base directory must be a folder name"},
    };
    for (const auto& c : cases) {
        auto resolved = framework::plugins::resolve(*app, c.path, c.base_dir);
        if (c.expected.front() == '!') {
            ASSERT_FALSE(resolved) << c.path;
            // rfind from position 0 can match only at the start, so this is a prefix test;
            // substr(1) drops the "!" marker.
            EXPECT_EQ(resolved.error().rfind(c.expected.substr(1), 0), 0u) << resolved.error();
        } else {
            ASSERT_TRUE(resolved) << c.path << ": " << resolved.error();
            EXPECT_EQ(resolved->string(), c.expected);
        }
    }
}

TEST_F(FsPluginTest, WriteReadRoundTripAndFolders) {
    // Neither models-3d nor sub exists yet, so recursive is required. The folder is made through
    // AppLocalData and then looked up through AppData, which works because both name the same
    // folder.
    ok("mkdir", {{"path", "models-3d/sub"}, {"options", {{"baseDir", "AppLocalData"}, {"recursive", true}}}});
    EXPECT_EQ(ok("exists", in_data("models-3d/sub")), true);
    EXPECT_EQ(ok("exists", in_data("models-3d/none")), false);
    // Every byte value survives the Base64 crossing both ways.
    std::vector<std::uint8_t> bytes(256 * 3);
    // Since 7 is odd, i * 7 modulo 256 takes each byte value once in every run of 256: 0, 7, 14
    // and so on, with i = 37 giving 259, which is 3. The 768 bytes hold three such runs.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    Json write = in_data("models-3d/m.glb");
    write["data"] = base::base64_encode(bytes);
    ok("write_file", write);
    // Compares with the disk itself before reading back through the plugin, so two errors that
    // cancel out would still be seen.
    EXPECT_EQ(slurp(dir / "data/models-3d/m.glb"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ok("read_file", in_data("models-3d/m.glb")), base::base64_encode(bytes));
    // Nothing but the file is left in its folder.
    EXPECT_EQ(names(dir / "data/models-3d"), (std::vector<std::string>{"m.glb", "sub"}));

    const Json info = ok("stat", in_data("models-3d/m.glb"));
    EXPECT_EQ(info["isFile"], true);
    EXPECT_EQ(info["isDirectory"], false);
    EXPECT_EQ(info["size"], bytes.size());
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The time is in milliseconds since the epoch. The margin of one minute allows for a slow run,
    // yet a value in seconds would miss by a factor of a thousand.
    EXPECT_NEAR(info["mtime"].get<double>(), static_cast<double>(now_ms), 60'000.0);
    EXPECT_EQ(ok("stat", in_data("models-3d"))["isDirectory"], true);

    // mkdir without recursive needs the parent and refuses an existing folder.
    EXPECT_EQ(error("mkdir", in_data("models-3d/sub")),
              "failed to create directory at path: " + (dir / "data/models-3d/sub").string() +
                  " with error: File exists (os error 17)");
    // The parent "a" does not exist and is not created on the way.
    EXPECT_NE(error("mkdir", in_data("a/b")).find("No such file or directory (os error 2)"), std::string::npos);
    ok("mkdir", in_data("models-3d/flat"));
    EXPECT_TRUE(fs::is_directory(dir / "data/models-3d/flat"));
}

TEST_F(FsPluginTest, ReadDirListsEntriesByName) {
    fs::create_directories(dir / "g/sub");
    // Created in the order b, a, so a listing in creation order would not match the sorted one
    // expected below.
    put(dir / "g/b.png", "b");
    put(dir / "g/a.png", "a");
    fs::create_symlink(dir / "g/a.png", dir / "g/link.png");
    // The listing describes the entries themselves: link.png is a symlink and neither a file nor a
    // directory, although it points to a file. The arrays are compared in order, so sorting is
    // part of the check.
    const Json entries = ok("read_dir", {{"path", (dir / "g").string()}});
    EXPECT_EQ(entries, Json::parse(R"([
        {"name":"a.png","isDirectory":false,"isFile":true,"isSymlink":false},
        {"name":"b.png","isDirectory":false,"isFile":true,"isSymlink":false},
        {"name":"link.png","isDirectory":false,"isFile":false,"isSymlink":true},
        {"name":"sub","isDirectory":true,"isFile":false,"isSymlink":false}])"));
    // Unlike read_dir, stat reports on the target as well: isFile is true and the size is 1, the
    // length of "a", while isSymlink still tells that the path is a link.
    const Json link = ok("stat", {{"path", (dir / "g/link.png").string()}});
    EXPECT_EQ(link["isSymlink"], true);
    EXPECT_EQ(link["isFile"], true);
    EXPECT_EQ(link["size"], 1);
    EXPECT_EQ(error("read_dir", {{"path", (dir / "g/a.png").string()}}),
              "failed to read directory at path: " + (dir / "g/a.png").string() +
                  " with error: Not a directory (os error 20)");
}

TEST_F(FsPluginTest, RemoveAndRename) {
    fs::create_directories(dir / "lib/entry/parts");
    put(dir / "lib/entry/model.glb", "m");
    put(dir / "lib/entry/parts/thumb.png", "t");
    fs::create_directories(dir / "keep");
    put(dir / "keep/precious", "p");
    // Placed inside the tree that is about to be removed: a recursive removal that followed links
    // would empty the keep folder.
    fs::create_directory_symlink(dir / "keep", dir / "lib/entry/link");

    const std::string entry = (dir / "lib/entry").string();
    // Without recursive a filled folder is refused, and the removal below relies on its content
    // still being there.
    EXPECT_EQ(error("remove", {{"path", entry}}),
              "failed to remove at path: " + entry + " with error: Directory not empty (os error 39)");
    ok("remove", {{"path", entry}, {"options", {{"recursive", true}}}});
    EXPECT_FALSE(fs::exists(dir / "lib/entry"));
    // The link went with the folder; what it pointed to did not.
    EXPECT_EQ(slurp(dir / "keep/precious"), "p");

    put(dir / "lib/video.mp4", "v");
    ok("remove", {{"path", (dir / "lib/video.mp4").string()}});
    EXPECT_FALSE(fs::exists(dir / "lib/video.mp4"));
    // Removing a path that is already gone is an error, not a silent success.
    EXPECT_EQ(error("remove", {{"path", (dir / "lib/video.mp4").string()}}),
              "failed to remove at path: " + (dir / "lib/video.mp4").string() +
                  " with error: No such file or directory (os error 2)");

    put(dir / "lib/old.glb", "o");
    fs::create_directories(dir / "data");
    // The two paths are resolved separately: the old one is absolute and has no base, while
    // "new.glb" goes against newPathBaseDir and becomes data/new.glb.
    ok("rename", {{"oldPath", (dir / "lib/old.glb").string()},
                  {"newPath", "new.glb"},
                  {"options", {{"newPathBaseDir", "AppData"}}}});
    EXPECT_EQ(slurp(dir / "data/new.glb"), "o");
    EXPECT_FALSE(fs::exists(dir / "lib/old.glb"));
    EXPECT_EQ(error("rename", {{"oldPath", (dir / "lib/gone").string()}, {"newPath", (dir / "lib/x").string()}}),
              "failed to rename old path: " + (dir / "lib/gone").string() + " to new path: " +
                  (dir / "lib/x").string() + " with error: No such file or directory (os error 2)");
    // The text has no "failed to rename" prefix: the relative old path is refused when it is
    // resolved, before a rename is tried.
    EXPECT_EQ(error("rename", {{"oldPath", "new.glb"}, {"newPath", "/tmp/x"}}),
              "path must be absolute when no base directory is given: new.glb");
}

TEST_F(FsPluginTest, WriteReplacesAtomicallyKeepingModeAndLinks) {
    fs::create_directories(dir / "w");
    const fs::path file = dir / "w/meta.json";
    put(file, "old");
    // Set explicitly, since the mode of a new file depends on the umask. The test needs a known
    // mode to find again after the write.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    fs::create_symlink(file, dir / "w/alias.json");

    const std::vector<std::uint8_t> text = {'n', 'e', 'w'};
    // Writes through the link. The target must get the new text, while the link stays a link; a
    // plain rename onto the alias would have replaced it with a regular file.
    ok("write_file", {{"path", (dir / "w/alias.json").string()}, {"data", base::base64_encode(text)}});
    EXPECT_TRUE(fs::is_symlink(dir / "w/alias.json"));
    EXPECT_EQ(slurp(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits, including
    // setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Bad data and a missing folder change nothing and leave no temporary file.
    const std::string bad_data = error("write_file", {{"path", file.string()}, {"data", "not base64!"}});
    EXPECT_EQ(bad_data.rfind("file data is not Base64: ", 0), 0u) << bad_data;
    EXPECT_NE(error("write_file", {{"path", (dir / "w/missing/x.bin").string()}, {"data", "AAAA"}})
                  .find("failed to write file at path: " + (dir / "w/missing/x.bin").string() + " with error: "),
              std::string::npos);
    // A folder as the target is refused, so w and its entries stay as they were.
    EXPECT_NE(error("write_file", {{"path", (dir / "w").string()}, {"data", "AAAA"}}).find("Is a directory"),
              std::string::npos);
    // Still the text of the successful write: the attempt with bad data did not truncate the file.
    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(names(dir / "w"), (std::vector<std::string>{"alias.json", "meta.json"}));
}

TEST_F(FsPluginTest, ReadFileStopsAtTheResultLimitAndFifosNeverHoldThePool) {
    // Sparse: the size alone is past the limit, so nothing of it is read.
    const fs::path huge = dir.path() / "huge.bin";
    put(huge, "");
    // One byte past the limit is the smallest size that must be refused: 734003201 against the
    // 734003200 named in the error.
    fs::resize_file(huge, kMaxReadFileBytes + 1);
    EXPECT_EQ(error("read_file", {{"path", huge.string()}}),
              "failed to read file at path: " + huge.string() + " with error: the file is larger than 734003200 bytes");

    // Far more reads of a FIFO than the blocking pool has threads, all at once; a plain read
    // after them is still answered.
    const fs::path fifo = dir.path() / "x.png";
    // Opening a FIFO for reading normally blocks until a writer opens it, and this test has no
    // writer. A read that waited there would hold its thread.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::shared_ptr<testing::AnswerLog>> logs;
    for (int i = 0; i < 64; ++i) {
        logs.push_back(std::make_shared<testing::AnswerLog>());
        // Calls handle directly because call would wait for each answer in turn, and the reads
        // have to be pending together.
        ASSERT_TRUE(plugin.handle("read_file", testing::make_invoke("plugin:fs|read_file", Json{{"path", fifo.string()}},
                                                                     logs.back(), app)));
    }
    put(dir.path() / "plain.txt", "ok");
    // "b2s=" is the Base64 form of the two bytes "ok".
    EXPECT_EQ(ok("read_file", {{"path", (dir.path() / "plain.txt").string()}}), "b2s=");
    std::size_t refused = 0;
    for (const auto& log : logs) {
        if (!log->wait_released(std::chrono::seconds(10))) {
            // Let a blocked reader go, so that a failure ends instead of hanging the suite.
            while (!log->wait_released(std::chrono::milliseconds(10)))
                if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) ::close(writer);
            // A late answer is not counted as refused, so the comparison after the loop fails.
            continue;
        }
        const auto answers = log->answers();
        if (answers.size() == 1 && !answers[0].ok &&
            answers[0].error == "failed to read file at path: " + fifo.string() + " with error: not a regular file")
            ++refused;
    }
    // Each of the 64 reads must have had exactly one answer, with the regular file error.
    EXPECT_EQ(refused, logs.size());
}

TEST_F(FsPluginTest, ArgumentsAndUnusedCommands) {
    // A null options value is accepted; what is reported is the missing path.
    EXPECT_EQ(error("stat", {{"options", nullptr}}),
              "invalid args `path` for command `stat`: command stat missing required key path");
    EXPECT_EQ(error("rename", {{"oldPath", "/a"}}),
              "invalid args `newPath` for command `rename`: command rename missing required key newPath");
    // The type of data is checked before anything is written to /a.
    EXPECT_EQ(error("write_file", {{"path", "/a"}, {"data", 5}}),
              "invalid args `data` for command `write_file`: expected a string");
    EXPECT_EQ(error("exists", {{"path", std::string("/a\0b", 4)}}), "path contains a NUL character");
    // open and write are taken by the plugin and answered with an error, so handle still returns
    // true for them, as call checks.
    EXPECT_EQ(error("open", {{"path", "/a"}}), "fs.open is not supported");
    EXPECT_EQ(error("write", {{"rid", 1}}), "fs.write is not supported");
    auto log = std::make_shared<testing::AnswerLog>();
    // An unknown command is different: handle returns false and gives no answer. The helper call
    // cannot be used, since it expects true.
    EXPECT_FALSE(plugin.handle("seek", testing::make_invoke("plugin:fs|seek", Json::object(), log, app)));
    EXPECT_TRUE(log->answers().empty());
}

}  // namespace
}  // namespace korvane::framework::plugins
