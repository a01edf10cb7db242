// The command table's data: the invariants the dispatcher and the web interface rely on.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "app/dispatch.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/temp_dir.h"

namespace korvane::app {
namespace {

// Spells a row's arguments as one line, such as "app, imageBase64 text, tier ModelTier", so that a
// changed key, kind or order shows as a plain text difference. The app handle has no key and is
// written as `app` alone. `kinds.at` throws for a kind the map does not list, so a new Kind needs
// its entry here before a row that uses it can be described. A row without arguments gives an
// empty string.
std::string describe(const Signature& s) {
    static const std::map<Kind, std::string> kinds = {
        {Kind::App, "app"},
        {Kind::Text, "text"},
        {Kind::Flag, "flag"},
        {Kind::U32, "u32"},
        {Kind::I32, "i32"},
        {Kind::F64, "f64"},
        {Kind::OptionalText, "optional text"},
        {Kind::OptionalFlag, "optional flag"},
        {Kind::OptionalU32, "optional u32"},
        {Kind::OptionalF64, "optional f64"},
        {Kind::Tier, "ModelTier"},
        {Kind::OptionalUpscaleModel, "optional UpscaleModel"},
    };
    std::string out;
    for (const Arg& a : s.arguments()) {
        if (!out.empty()) out += ", ";
        out += a.kind == Kind::App ? "app" : std::string(a.key) + " " + kinds.at(a.kind);
    }
    return out;
}

TEST(CommandTable, HasEveryCommandOnceWithNamesOfNineToThirtyFiveBytes) {
    // 57 is the sum of the 38 synchronous and 19 asynchronous rows counted further down, so adding
    // a command means changing this number and one of those.
    EXPECT_EQ(kSignatures.size(), 57u);
    std::set<std::string_view> names;
    std::size_t shortest = 1000, longest = 0;
    for (const auto& s : kSignatures) {
        EXPECT_TRUE(names.insert(s.name).second) << "duplicate " << s.name;
        shortest = std::min(shortest, s.name.size());
        longest = std::max(longest, s.name.size());
        EXPECT_TRUE(std::all_of(s.name.begin(), s.name.end(), [](char c) { return std::islower(c) || c == '_'; }))
            << s.name;
    }
    // Exact lengths rather than bounds: a new name shorter than 9 or longer than 35 bytes fails
    // here even when it is well formed, and so does removing the last name of either length.
    EXPECT_EQ(shortest, 9u);
    EXPECT_EQ(longest, 35u);
}

TEST(CommandTable, PlatformRowsDoNotShadowTableRows) {
    // `signature_index` answers a name it does not know with kSignatures.size(), so equality here
    // means that the platform name is absent from the main table. The live-row test below relies
    // on this when it looks in the main table first.
    for (const auto& s : kPlatformSignatures) EXPECT_EQ(signature_index(s.name), kSignatures.size()) << s.name;
}

TEST(CommandTable, RunnersSplitAsThirtyEightSynchronousAndNineteenAsynchronous) {
    std::map<Runs, int> counts;
    for (const auto& s : kSignatures) ++counts[s.runs];
    EXPECT_EQ(counts[Runs::Sync], 38);
    EXPECT_EQ(counts[Runs::Async], 19);
}

TEST(CommandTable, ArgumentKeysAreCamelCaseAndTheAppHandleComesFirst) {
    for (const auto& s : kSignatures) {
        // Made anew for each row, so a key has to be unique within its row but may recur in
        // others, as `imageBase64` does in `upscale_image` and `estimate_depth`.
        std::set<std::string_view> keys;
        for (std::size_t i = 0; i < s.arg_count; ++i) {
            const Arg& a = s.args[i];
            if (a.kind == Kind::App) {
                // Passing at index 0 alone also limits a row to one handle.
                EXPECT_EQ(i, 0u) << s.name;
                EXPECT_TRUE(a.key.empty()) << s.name;
                continue;
            }
            // Stops the test here, because `a.key[0]` below needs at least one character.
            ASSERT_FALSE(a.key.empty()) << s.name;
            EXPECT_TRUE(std::islower(a.key[0])) << s.name << " " << a.key;
            // An underscore is not alphanumeric, so `sourcePath` passes and `source_path` would
            // fail.
            EXPECT_TRUE(std::all_of(a.key.begin(), a.key.end(), [](char c) { return std::isalnum(c); }))
                << s.name << " " << a.key;
            EXPECT_TRUE(keys.insert(a.key).second) << s.name << " repeats " << a.key;
        }
    }
}

TEST(CommandTable, RowsWhoseKindsTheInterfaceDependsOn) {
    struct Case {
        const char* name;
        const char* arguments;
    } cases[] = {
        {"capture_region_global", "x i32, y i32, width u32, height u32"},
        {"upscale_image",
         "app, imageBase64 text, model optional UpscaleModel, useRestore flag, useSharpen flag, useGpu optional flag"},
        {"estimate_depth", "app, imageBase64 text, tier ModelTier, inputSize optional u32, useGpu optional flag"},
        {"trim_video", "sourcePath text, startSeconds f64, endSeconds f64, folder text"},
        {"save_generation_audio",
         "folder text, jobId text, audioBase64 text, extension text, metadataJson text, sourceBase64 optional text, "
         "sourceExtension optional text"},
        {"convert_model",
         "app, libraryId text, libraryRoot optional text, blender text, destination text, format text"},
        {"cpu_status", ""},
    };
    for (const auto& c : cases) {
        std::size_t i = signature_index(c.name);
        ASSERT_LT(i, kSignatures.size()) << c.name;
        EXPECT_EQ(describe(kSignatures[i]), c.arguments) << c.name;
    }
}

TEST(CommandTable, LiveRowsAreRowsOfTheTableEachBoundOnce) {
    std::set<std::string_view> seen;
    for (const Command& c : live_commands()) {
        ASSERT_NE(c.signature, nullptr);
        ASSERT_NE(c.run, nullptr);
        const std::size_t i = signature_index(c.signature->name);
        const std::size_t p = platform_signature_index(c.signature->name);
        // When the name is in neither table, `p` is past the end and the next expectation would
        // index with it, so this one has to stop the test.
        ASSERT_TRUE(i < kSignatures.size() || p < kPlatformSignatures.size()) << c.signature->name;
        // Compares addresses, so a live command has to point at the table's own entry; a copy with
        // equal fields would fail.
        EXPECT_EQ(c.signature, i < kSignatures.size() ? &kSignatures[i] : &kPlatformSignatures[p])
            << c.signature->name;
        EXPECT_TRUE(seen.insert(c.signature->name).second) << "bound twice: " << c.signature->name;
        const Command* found = live_table().find(c.signature->name);
        ASSERT_NE(found, nullptr) << c.signature->name;
        EXPECT_EQ(found->signature, c.signature);
    }
    // The loop shows that each live command can be found; the equal sizes add that the live table
    // holds nothing beyond them.
    EXPECT_EQ(live_table().commands().size(), live_commands().size());
}

// The bound bodies answer through the live table, with the calling webview's app handle.
TEST(CommandTable, LiveRowsAnswerThroughTheDispatcher) {
    testing::TempDir root;
    auto app = std::make_shared<testing::FakeApp>(root.path());
    struct Case {
        const char* command;
        Json payload;
        bool ok;
        Json answer;
    } cases[] = {
        {"get_default_models_directory", Json::object(), true, (root.path() / "data" / "models").string()},
        {"check_model_exists", {{"filename", "../escape.onnx"}}, true, false},
        {"log_client_info", {{"context", "boot"}, {"message", "ready"}}, true, nullptr},
        {"delete_to_trash", {{"path", 7}}, false,
         "invalid args `path` for command `delete_to_trash`: invalid type: expected a string, found the integer 7"},
        {"validate_gallery_folder", {{"folder", std::string("/tmp\0/etc", 9)}}, false,
         "the path contains a NUL character"},
        {"asset_url", {{"path", "gallery/a.png"}}, false, "the path is not absolute"},
        {"video_keyframes", {{"sourcePath", (root.path() / "missing.mp4").string()}}, false, "processing_failed"},
        {"pause_model_download", {{"filename", "upscaler-main.bin"}}, false, "not_in_progress"},
        {"video_encoding_status", Json::object(), true, {{"supported", true}, {"unavailableReason", nullptr}}},
        {"check_model_exists", Json::object(), false,
         "invalid args `filename` for command `check_model_exists`: command check_model_exists missing required "
         "key filename"},
        {"cancel_app_update_download", Json::object(), false, "not_in_progress"},
        {"install_app_update", Json::object(), false, "nothing_to_install"},
        {"interface_api_base", Json::object(), true, "https://api.korvane.com"},
        {"store_api_key", {{"key", nullptr}}, false,
         "invalid args `key` for command `store_api_key`: invalid type: expected a string, found null"},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<testing::AnswerLog>();
        ASSERT_TRUE(dispatch_command(testing::make_invoke(c.command, c.payload, log, app))) << c.command;
        // A true result from the dispatcher says that the command was taken, not that it has been
        // answered: an asynchronous or lane row answers from another thread, so the answers are
        // read after the release.
        ASSERT_TRUE(log->wait_released()) << c.command;
        auto answers = log->answers();
        ASSERT_EQ(answers.size(), 1u) << c.command;
        EXPECT_EQ(answers[0].ok, c.ok) << c.command;
        EXPECT_EQ(c.ok ? Json::parse(answers[0].json_text) : answers[0].error, c.answer) << c.command;
    }
    // A record keeps its key order on the way to the page.
    auto status = std::make_shared<testing::AnswerLog>();
    ASSERT_TRUE(dispatch_command(testing::make_invoke("cpu_status", framework::Bytes{1, 2}, status, app)));
    // Read without waiting, because a synchronous main-lane row answers before the dispatcher
    // returns. The command asks for no key, so two raw bytes serve as its payload.
    ASSERT_EQ(status->answers().size(), 1u);
    Json record = Json::parse(status->answers()[0].json_text);
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"supported", "unsupportedReason"}));

    auto log = std::make_shared<testing::AnswerLog>();
    // Names are matched with their case. A call that matches no row returns false and leaves the
    // log without an answer.
    EXPECT_FALSE(dispatch_command(testing::make_invoke("Get_models_directory", Json::object(), log, app)));
    EXPECT_TRUE(log->answers().empty());
}

}  // namespace
}  // namespace korvane::app
