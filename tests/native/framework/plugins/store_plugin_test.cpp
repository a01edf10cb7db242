/*
 * Exercises the store plugin by sending it commands in the shape a page uses, then checking both
 * the JSON answer and the files left on disk. A load answers with a resource id, which later
 * commands pass back as rid; set, delete, clear and reset change the map behind it, save writes
 * that map out and reload reads the file again. Each test gets its own temporary folder, fake app
 * and plugin, while a second StorePlugin over the same app plays the part of a restart. The later
 * tests turn to files that cannot be loaded, the nesting bound shared with the bridge, and the
 * size of saved text.
 */
#include "framework/plugins/store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "framework/bridge_core.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::framework::plugins {
namespace {

using testing::AnswerLog;

class StorePluginTest : public ::testing::Test {
protected:
    // Calls the plugin as the page would and returns the single answer.
    testing::Answer call(std::string command, Json payload, std::string label = "main") {
        // The log is shared because the invoke is moved into the plugin; the test keeps its own
        // handle to read the answer. It is read as soon as handle() returns, so a command that
        // answered later would fail the count below, as would one that answered twice.
        auto log = std::make_shared<AnswerLog>();
        auto invoke = testing::make_invoke("plugin:store|" + command, std::move(payload), log, app);
        invoke.window_label = std::move(label);
        EXPECT_TRUE(plugin.handle(command, std::move(invoke))) << command;
        auto answers = log->answers();
        EXPECT_EQ(answers.size(), 1u) << command;
        return answers.empty() ? testing::Answer{} : answers.front();
    }
    // A refused command returns a null Json after the failure is recorded, so the test carries on
    // without parsing an absent body. Null is also a valid answer (get_store gives it for a file
    // not loaded), so the EXPECT is what tells the two apart.
    Json ok(std::string command, Json payload, std::string label = "main") {
        auto a = call(command, std::move(payload), std::move(label));
        EXPECT_TRUE(a.ok) << command << ": " << a.error.dump();
        return a.ok ? Json::parse(a.json_text) : Json();
    }
    std::filesystem::path data_dir() const { return dir.path() / "data"; }
    // A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
    // expect empty content therefore find the file in a directory listing first.
    std::string read(const std::filesystem::path& p) const {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Directory iteration has no defined order, hence the sort before a listing is compared with a
    // fixed vector.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(data_dir())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDir dir;
    // Declared after dir because its initializer calls dir.path(), and members are built in order
    // of declaration.
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>(dir.path());
    StorePlugin plugin;
};

TEST_F(StorePluginTest, BothWindowsShareOneRidAndMapPerFile) {
    const Json rid = ok("load", {{"path", "settings.json"}});
    // A different spelling of the path and a different window label must still lead to the store
    // already open, so the path has to be normalized before it is looked up.
    EXPECT_EQ(ok("load", {{"path", "./settings.json"}}, "capture-overlay"), rid);
    EXPECT_EQ(ok("get_store", {{"path", "settings.json"}}), rid);
    // get_store does not open anything: a path that was not loaded answers null.
    EXPECT_EQ(ok("get_store", {{"path", "other.json"}}), Json());
    const Json other = ok("load", {{"path", "activity.json"}});
    EXPECT_NE(other, rid);

    ok("set", {{"rid", rid}, {"key", "settings"}, {"value", {{"theme", "dark"}}}}, "main");
    // get answers a pair of value and presence flag, here [{"theme":"dark"}, true], and the
    // overlay window sees what the main window set.
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "settings"}}, "capture-overlay"),
              Json::array({{{"theme", "dark"}}, true}));
    EXPECT_EQ(ok("get", {{"rid", other}, {"key", "settings"}}), Json::array({nullptr, false}));
    // A stored null is told apart from an absent key.
    ok("set", {{"rid", rid}, {"key", "none"}, {"value", nullptr}});
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "none"}}), Json::array({nullptr, true}));
}

TEST_F(StorePluginTest, MapCommands) {
    // No s.json exists yet, so the map starts from the defaults as {"a":1}; the set below brings
    // it to two entries.
    const Json rid = ok("load", {{"path", "s.json"}, {"options", {{"defaults", {{"a", 1}}}}}});
    ok("set", {{"rid", rid}, {"key", "b"}, {"value", "two"}});
    EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "a"}}), true);
    EXPECT_EQ(ok("length", {{"rid", rid}}), 2);
    EXPECT_EQ(ok("keys", {{"rid", rid}}), Json::array({"a", "b"}));
    EXPECT_EQ(ok("values", {{"rid", rid}}), Json::array({1, "two"}));
    // Parsed from text because a braced list of pairs that start with a string builds a JSON
    // object, as the payloads here do, not an array of pairs.
    EXPECT_EQ(ok("entries", {{"rid", rid}}), Json::parse(R"([["a",1],["b","two"]])"));
    EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "b"}}), true);
    // Deleting an absent key is a success that answers false, not an error.
    EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "b"}}), false);
    ok("clear", {{"rid", rid}});
    EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
    // clear dropped the default along with the rest, whereas reset puts the defaults back: the
    // length goes from 0 to the single entry a.
    ok("reset", {{"rid", rid}});
    EXPECT_EQ(ok("entries", {{"rid", rid}}), Json::parse(R"([["a",1]])"));

    auto bad = call("get", {{"rid", 999}, {"key", "a"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "resource id 999 is invalid");
    auto missing = call("set", {{"rid", rid}, {"value", 1}});
    EXPECT_FALSE(missing.ok);
    // The second "key" in this message is the name of the missing argument.
    EXPECT_NE(missing.error.get<std::string>().find("missing required key key"), std::string::npos);

    auto log = std::make_shared<AnswerLog>();
    // For a command it does not know, handle() returns false. The helper call() expects true, so
    // this goes to the plugin directly.
    EXPECT_FALSE(plugin.handle("compact", testing::make_invoke("plugin:store|compact", Json::object(), log, app)));
}

TEST_F(StorePluginTest, PathsOutsideTheAppDataFolderAreRefused) {
    // The third path looks local but climbs out once resolved: "a/.." cancels, leaving
    // "../outside.json". The last two name no file at all. The nested path after the loop shows
    // that subfolders themselves are allowed.
    for (const char* path : {"/etc/passwd", "../outside.json", "a/../../outside.json", "", "dir/"}) {
        auto a = call("load", {{"path", path}});
        EXPECT_FALSE(a.ok) << path;
    }
    EXPECT_TRUE(call("load", {{"path", "nested/x.json"}}).ok);
}

TEST_F(StorePluginTest, SaveWritesTheWholeFileAtomicallyAndReloadReadsIt) {
    const Json rid = ok("load", {{"path", "settings.json"}});
    ok("set", {{"rid", rid}, {"key", "k1"}, {"value", {{"v", 1}}}});
    ok("set", {{"rid", rid}, {"key", "k2"}, {"value", "x"}});
    ok("save", {{"rid", rid}});
    EXPECT_EQ(Json::parse(read(data_dir() / "settings.json")), Json::parse(R"({"k1":{"v":1},"k2":"x"})"));
    // No temporary file is left next to it.
    EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});

    // A second save replaces the file (a new inode), never truncates it in place.
    std::filesystem::create_hard_link(data_dir() / "settings.json", data_dir() / "old-link");
    ok("set", {{"rid", rid}, {"key", "k2"}, {"value", "y"}});
    ok("save", {{"rid", rid}});
    // Both names pointed at one inode before the second save. Had the save rewritten that inode,
    // the link would read "y" as well; it still reads "x" because the name settings.json now
    // points elsewhere.
    EXPECT_EQ(Json::parse(read(data_dir() / "old-link"))["k2"], "x");
    EXPECT_EQ(Json::parse(read(data_dir() / "settings.json"))["k2"], "y");

    // A fresh plugin (the next launch) reads what was saved.
    StorePlugin next;
    // The fixture helpers are bound to the fixture's own plugin, so calls to the second one are
    // built by hand, with the rid taken from its own load answer.
    auto log = std::make_shared<AnswerLog>();
    ASSERT_TRUE(next.handle("load", testing::make_invoke("plugin:store|load", Json{{"path", "settings.json"}}, log, app)));
    const Json next_rid = Json::parse(log->answers().at(0).json_text);
    auto got = std::make_shared<AnswerLog>();
    next.handle("get", testing::make_invoke("plugin:store|get", Json{{"rid", next_rid}, {"key", "k1"}}, got, app));
    EXPECT_EQ(Json::parse(got->answers().at(0).json_text), Json::parse(R"([{"v":1},true])"));

    // reload drops unsaved changes.
    ok("set", {{"rid", rid}, {"key", "k3"}, {"value", 3}});
    // The file holds k1 and k2 from the last save, so k3 exists in the map alone until this call
    // replaces the map.
    ok("reload", {{"rid", rid}});
    EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "k3"}}), false);
}

TEST_F(StorePluginTest, FailedSaveIsReportedAndLeavesNoTemporaryFile) {
    // The load comes before the folder is made, so it meets no file and the obstacle is left for
    // the save alone.
    const Json rid = ok("load", {{"path", "settings.json"}});
    ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
    // A folder in the file's place makes the final rename fail, whoever runs the test.
    std::filesystem::create_directories(data_dir() / "settings.json" / "inside");
    auto failed = call("save", {{"rid", rid}});
    EXPECT_FALSE(failed.ok);
    // The single name is the folder itself; a leftover temporary file would show up as a second
    // entry.
    EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "settings.json" / "inside"));
}

TEST_F(StorePluginTest, UnparsableFileIsMovedAsideWithAWarnAndTheStoreStartsEmpty) {
    struct Case {
        const char* name;
        const char* content;
    };
    // Three ways to be unusable: text cut off midway, valid JSON that is not an object, and no
    // bytes at all.
    const Case cases[] = {{"truncated.json", "{\"settings\": {\"th"}, {"array.json", "[1,2]"}, {"empty.json", ""}};
    std::filesystem::create_directories(data_dir());
    for (const auto& c : cases) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the load reads it.
        std::ofstream(data_dir() / c.name) << c.content;
        testing::LogCapture logs;
        const Json rid = ok("load", {{"path", c.name}});
        EXPECT_EQ(ok("length", {{"rid", rid}}), 0) << c.name;
        EXPECT_FALSE(std::filesystem::exists(data_dir() / c.name)) << c.name;

        // Copies from earlier cases stay in the folder, so the search matches on this case's own
        // name. Only the prefix is fixed; the rest of the copy's name is left open.
        std::vector<std::filesystem::path> aside;
        for (const auto& e : std::filesystem::directory_iterator(data_dir()))
            if (e.path().filename().string().starts_with(std::string(c.name) + ".corrupt-")) aside.push_back(e.path());
        // Must be an ASSERT, since aside[0] is used from here on.
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(read(aside[0]), c.content);
        // The line has to be a warning and name both the original file and the copy, so that a
        // reader of the log can find the data.
        bool warned = false;
        for (const auto& line : logs.lines())
            warned |= line.level == base::LogLevel::Warn && line.message.find(c.name) != std::string::npos &&
                      line.message.find(aside[0].filename().string()) != std::string::npos;
        EXPECT_TRUE(warned) << c.name;

        // Saving afterwards writes a fresh file and leaves the moved copy alone.
        ok("set", {{"rid", rid}, {"key", "k"}, {"value", true}});
        ok("save", {{"rid", rid}});
        EXPECT_EQ(Json::parse(read(data_dir() / c.name)), Json::parse(R"({"k":true})"));
        EXPECT_EQ(read(aside[0]), c.content);
    }
}

TEST_F(StorePluginTest, KeepAsideCopiesTheFileAsItStandsBeforeTheRecordIsReplaced) {
    // Whole JSON, but the record text of one store is cut off.
    const std::string content = "{\n  \"korvane-settings\": \"{\\\"state\\\":{\\\"galleryFolder\\\":\\\"/home/u/Pic\",\n"
                                "  \"korvane-app-lock\": \"{\\\"state\\\":{},\\\"version\\\":0}\"\n}";
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "settings.json") << content;
    testing::LogCapture logs;
    // The load succeeds without a log line: to the store, the cut-off record is just a string
    // value. Only whoever parses that string can notice, which is why keep_aside is a command the
    // page calls.
    const Json rid = ok("load", {{"path", "settings.json"}});
    // Another store of the file changes first; the copy is still of the file on disk.
    ok("set", {{"rid", rid}, {"key", "korvane-app-lock"}, {"value", "changed"}});
    const Json copy = ok("keep_aside", {{"rid", rid}});
    ASSERT_TRUE(copy.is_string());
    const std::filesystem::path aside(copy.get<std::string>());
    EXPECT_EQ(aside.parent_path(), data_dir());
    EXPECT_TRUE(aside.filename().string().starts_with("settings.json.corrupt-")) << aside;
    // Equal to the original text, so the copy came from the disk and not from the map, where
    // korvane-app-lock already reads "changed".
    EXPECT_EQ(read(aside), content);
    // One line in total: the load logged nothing and keep_aside logged once.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].message, "store file settings.json holds a record the interface cannot read; kept a copy as " +
                                           aside.filename().string());

    // The store goes on from its map; the copy is left alone by later saves.
    ok("set", {{"rid", rid}, {"key", "korvane-settings"}, {"value", "{}"}});
    ok("save", {{"rid", rid}});
    EXPECT_EQ(read(aside), content);
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "korvane-settings"}}), Json::array({"{}", true}));

    // A file never saved is kept from the map.
    const Json fresh = ok("load", {{"path", "fresh.json"}});
    ok("set", {{"rid", fresh}, {"key", "k"}, {"value", 1}});
    // With no file on disk to copy, the current map is written instead, so the content is compared
    // as JSON and not byte by byte.
    const std::filesystem::path from_map(ok("keep_aside", {{"rid", fresh}}).get<std::string>());
    EXPECT_EQ(Json::parse(read(from_map)), Json::parse(R"({"k":1})"));
    EXPECT_FALSE(call("keep_aside", {{"rid", 999}}).ok);
}

// `[[…]]` nested `depth` levels.
std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(StorePluginTest, ValuesAsDeepAsTheBridgeAdmitsRoundTripThroughEveryCommand) {
    // The deepest arguments the bridge lets through: the value sits one level below them.
    const std::size_t value_depth = base::kMaxJsonDepth - 1;
    const Json value = Json::parse(arrays(value_depth));
    // Goes through the bridge's own argument parser, so the texts below are held to the same depth
    // bound as a real call.
    auto args = [](const std::string& text) {
        auto parsed = framework::parse_call_arguments(text);
        EXPECT_TRUE(parsed.ok()) << parsed.error();
        return parsed.ok() ? *parsed : Json();
    };
    // Here the value sits under three objects (arguments, options, defaults) instead of one, hence
    // two levels fewer. If the bound were 10, value_depth would be 9: set has 1 + 9 levels and
    // this load has 3 + 7.
    const Json rid = ok("load", args(R"({"path":"deep.json","options":{"defaults":{"d":)" +
                                     arrays(value_depth - 2) + "}}}"));
    ok("set", args(R"({"rid":)" + rid.dump() + R"(,"key":"k","value":)" + arrays(value_depth) + "}"));
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "k"}}), Json::array({value, true}));
    // An entries answer wraps the value in two arrays, one level past the bound, and must still
    // arrive whole. The two entries are the default d and the key k.
    EXPECT_EQ(ok("entries", {{"rid", rid}}).size(), 2u);
    ok("save", {{"rid", rid}});

    // The saved file is as deep as the bound and is read back on the next start.
    StorePlugin next;
    auto log = std::make_shared<AnswerLog>();
    ASSERT_TRUE(next.handle("load", testing::make_invoke("plugin:store|load", Json{{"path", "deep.json"}}, log, app)));
    ASSERT_TRUE(log->answers().at(0).ok);
    const Json next_rid = Json::parse(log->answers().at(0).json_text);
    auto got = std::make_shared<AnswerLog>();
    next.handle("get", testing::make_invoke("plugin:store|get", Json{{"rid", next_rid}, {"key", "k"}}, got, app));
    EXPECT_EQ(Json::parse(got->answers().at(0).json_text), Json::array({value, true}));
}

TEST_F(StorePluginTest, AFileNestedPastTheBoundIsMovedAsideOnLoad) {
    struct Case {
        const char* name;
        std::size_t value_depth;  // the file is one level deeper
        bool loads;
    };
    // The enclosing object adds one level: a value at the bound minus one gives a file exactly at
    // the bound, which loads, and one level more is refused.
    const Case cases[] = {
        {"at-bound.json", base::kMaxJsonDepth - 1, true},
        {"past-bound.json", base::kMaxJsonDepth, false},
        {"very-deep.json", 100'000, false},
    };
    std::filesystem::create_directories(data_dir());
    for (const auto& c : cases) {
        const std::string content = R"({"korvane-settings":)" + arrays(c.value_depth) + "}";
        std::ofstream(data_dir() / c.name) << content;
        testing::LogCapture logs;
        const Json rid = ok("load", {{"path", c.name}});
        EXPECT_EQ(ok("length", {{"rid", rid}}), c.loads ? 1 : 0) << c.name;
        EXPECT_EQ(std::filesystem::exists(data_dir() / c.name), c.loads) << c.name;
        std::size_t aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(data_dir()))
            if (e.path().filename().string().starts_with(std::string(c.name) + ".corrupt-")) {
                ++aside;
                // The copy must be complete, even for the file that is 100,000 levels deep.
                EXPECT_EQ(read(e.path()), content) << c.name;
            }
        EXPECT_EQ(aside, c.loads ? 0u : 1u) << c.name;
        EXPECT_EQ(logs.lines().size(), c.loads ? 0u : 1u) << c.name;
    }
}

TEST_F(StorePluginTest, ASavedFileStaysWithinASmallMultipleOfItsCompactForm) {
    std::string wide = "[";
    // Builds [[0,{"a":[1,2]}],[1,{"a":[1,2]}],…] with 2000 items; the comma goes before each item
    // except the first.
    for (int i = 0; i < 2000; ++i) wide += (i ? ",[" : "[") + std::to_string(i) + ",{\"a\":[1,2]}]";
    wide += "]";
    std::string objects;
    for (std::size_t i = 0; i < 500; ++i) objects += R"({"k":)";
    objects += "1" + std::string(500, '}');
    // Deep values are where full indentation costs most, since each line repeats its depth in
    // spaces and the total grows with the square of the depth. The record text is a JSON string
    // holding JSON, a single leaf to the writer.
    const std::pair<const char*, std::string> values[] = {
        {"deep arrays", arrays(base::kMaxJsonDepth - 1)},
        {"deep objects", objects},
        {"wide", wide},
        {"record text", Json(R"({"state":{"theme":"dark","galleryFolder":"/home/u/Pictures/Korvane"},"version":1})").dump()},
    };
    for (const auto& [what, text] : values) {
        const Json data = {{"first", Json::parse(text)}, {"second", "x"}};
        ASSERT_TRUE(write_store_file(data_dir() / "size.json", data).ok());
        const auto saved = std::filesystem::file_size(data_dir() / "size.json");
        const auto compact = data.dump().size();
        // The slack is a constant, whatever the value's depth or width. Indenting just the two
        // top-level members by two spaces adds 9 bytes: three line breaks, four spaces of indent
        // and a space after each colon.
        EXPECT_LE(saved, compact + 16) << what;
        EXPECT_EQ(Json::parse(read(data_dir() / "size.json")), data) << what;
    }
    // The interface's files hold text values; they read exactly as the fully indented dump.
    const Json texts = {{"korvane-settings", "{\"state\":{}}"}, {"pricing-catalog", "{}"}};
    // String values have nothing inside to indent, so breaking lines at the top level alone
    // already gives the same text as dump(2).
    EXPECT_EQ(store_file_text(texts), texts.dump(2));
    EXPECT_EQ(store_file_text(Json::object()), "{}");
}

}  // namespace
}  // namespace korvane::framework::plugins
