/*
 * Exercises the path commands twice: first as plain functions for resolving, joining and taking a
 * parent, then as page commands sent through the plugin. A fake app rooted in a temporary folder
 * makes most expected paths known beforehand. Commands go through one helper, which wraps a JSON
 * payload in an invoke, hands it to the plugin and reads the answer back from a log. Environment
 * overrides last as long as their guard objects, so they are set up ahead of the lookups that
 * depend on them.
 */
#include "framework/plugins/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "os/app_paths.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/temp_dir.h"

namespace korvane::framework::plugins {
namespace {

namespace fs = std::filesystem;

// The log is read as soon as handle returns, with no main loop run in between, so a command has to
// answer synchronously and exactly once. If nothing was answered, the count check fails and a
// default Answer is returned, which keeps front() off an empty vector.
testing::Answer call(PathPlugin& plugin, const std::shared_ptr<testing::FakeApp>& app, const std::string& command,
                     Json payload) {
    auto log = std::make_shared<testing::AnswerLog>();
    EXPECT_TRUE(plugin.handle(command, testing::make_invoke("plugin:path|" + command, std::move(payload), log, app)));
    auto answers = log->answers();
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? testing::Answer{} : answers.front();
}

TEST(PathPluginTest, ResolveDirectoryNamesTheLinuxFolders) {
    testing::TempDir dir;
    testing::ScopedEnv home("HOME", dir.path().c_str());
    testing::ScopedEnv state("XDG_STATE_HOME", (dir / "state").c_str());
    testing::ScopedEnv appdata("APPDATA", nullptr);
    auto app = std::make_shared<testing::FakeApp>(dir.path());
    // The expected folder comes from the same helper the system side offers, so this case does not
    // depend on how the machine names its picture folder.
    auto pictures = os::pictures_dir();
    ASSERT_TRUE(pictures);
    const std::pair<std::string, fs::path> cases[] = {
        {"AppData", dir / "data"},
        {"AppLocalData", dir / "data"},
        {"AppCache", dir / "cache"},
        {"AppLog", dir / "state/com.korvane.desktop/logs"},
        {"Picture", *pictures},
        {"Home", dir.path()},
    };
    for (const auto& [name, expected] : cases) {
        auto resolved = resolve_base_directory(*app, name);
        ASSERT_TRUE(resolved) << name << ": " << resolved.error();
        EXPECT_EQ(*resolved, expected) << name;
    }
    // The temporary folder is this process's own, not the shared one.
    auto temp = resolve_base_directory(*app, "Temp");
    ASSERT_TRUE(temp) << temp.error();
    struct stat st {};
    ASSERT_EQ(::stat(temp->c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: 0700 lets the owner in and
    // nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(*temp, fs::temp_directory_path());
    // The user folders are absolute and distinct.
    std::set<fs::path> user_folders;
    for (const char* name : {"Video", "Document", "Download"}) {
        auto resolved = resolve_base_directory(*app, name);
        ASSERT_TRUE(resolved) << name << ": " << resolved.error();
        EXPECT_TRUE(resolved->is_absolute()) << name;
        user_folders.insert(*resolved);
    }
    // The set merges equal paths, so three entries prove that no two of the names led to the same
    // folder.
    EXPECT_EQ(user_folders.size(), 3u);
    EXPECT_EQ(resolve_base_directory(*app, "Resource").error(), "unknown base directory: Resource");
    // Switched on last, because the lookups above need working folders. From here a failing app
    // folder must surface as an error, not as some path.
    app->fail_folders(true);
    EXPECT_FALSE(resolve_base_directory(*app, "AppData"));
}

TEST(PathPluginTest, JoinAndDirname) {
    // A later part with a leading slash does not restart the path, and empty parts vanish. In the
    // fourth case ".." cancels "x" and "./" drops out, leaving /g/y. When nothing remains, the
    // result is "." and not an empty string.
    const std::pair<std::vector<std::string>, std::string> joins[] = {
        {{"/tmp", "korvane-edit-1.mp4"}, "/tmp/korvane-edit-1.mp4"},
        {{"/g/", "/sub/", "a.png"}, "/g/sub/a.png"},
        {{"a", "", "b"}, "a/b"},
        {{"/g/x", "..", "./y"}, "/g/y"},
        {{"/", ""}, "/"},
        {{"a", ".."}, "."},
        {{}, "."},
    };
    for (const auto& [parts, expected] : joins) EXPECT_EQ(join_paths(parts), expected) << expected;

    // A trailing slash does not count as a level, so /g/sub/ gives /g. A bare file name succeeds
    // with an empty parent, unlike the root and the empty path below, which are errors.
    const std::pair<std::string, std::string> parents[] = {
        {"/g/a.png", "/g"}, {"/g/sub/", "/g"}, {"/a", "/"}, {"a.png", ""}, {"x/y", "x"},
    };
    for (const auto& [path, expected] : parents) {
        auto parent = path_dirname(path);
        ASSERT_TRUE(parent) << path;
        EXPECT_EQ(*parent, expected) << path;
    }
    for (const char* path : {"/", "", "//"}) EXPECT_EQ(path_dirname(path).error(), "Couldn't get the parent directory");
}

TEST(PathPluginTest, CommandsAsThePageCallsThem) {
    testing::TempDir dir;
    auto app = std::make_shared<testing::FakeApp>(dir.path());
    PathPlugin plugin;
    auto a = call(plugin, app, "resolve_directory", {{"directory", "AppCache"}, {"path", "thumbs/x.png"}});
    ASSERT_TRUE(a.ok) << a.error.dump();
    EXPECT_EQ(Json::parse(a.json_text), (dir / "cache/thumbs/x.png").string());
    a = call(plugin, app, "resolve_directory", {{"directory", "AppCache"}});
    EXPECT_EQ(Json::parse(a.json_text), (dir / "cache").string());
    // The explicit length of 3 keeps the NUL and the "b"; built from the literal alone, the string
    // would end after "a".
    a = call(plugin, app, "resolve_directory", {{"directory", "AppCache"}, {"path", std::string("a\0b", 3)}});
    EXPECT_EQ(a.error, "path contains a NUL character");
    a = call(plugin, app, "join", {{"paths", {"/tmp", "a.mp4"}}});
    EXPECT_EQ(Json::parse(a.json_text), "/tmp/a.mp4");
    // One element of the wrong type refuses the whole array; the strings before it are not joined.
    a = call(plugin, app, "join", {{"paths", {"/tmp", 3}}});
    EXPECT_EQ(a.error, "invalid args `paths` for command `join`: expected an array of strings");
    a = call(plugin, app, "dirname", {{"path", "/g/a.png"}});
    EXPECT_EQ(Json::parse(a.json_text), "/g");
    a = call(plugin, app, "dirname", {{"path", "/"}});
    EXPECT_EQ(a.error, "Couldn't get the parent directory");
    // An unsupported command can still be claimed: call expects handle to return true here, and
    // the refusal arrives as an answer.
    a = call(plugin, app, "basename", {{"path", "/g/a.png"}});
    EXPECT_EQ(a.error, "path.basename is not supported");
    auto log = std::make_shared<testing::AnswerLog>();
    // By contrast, this name is not claimed at all, so handle returns false.
    EXPECT_FALSE(plugin.handle("sep", testing::make_invoke("plugin:path|sep", Json::object(), log, app)));
}

}  // namespace
}  // namespace korvane::framework::plugins
