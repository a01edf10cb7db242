/*
 * Checks how the models folder is chosen, how a model is found there or filled in from a packaged
 * copy, and what the compiled-in catalogue offers. The folder tests run a fake application inside
 * a temporary tree and shape that tree with a location file, packaged files or obstacles before
 * calling. Where folder creation or copying fails, model_path and check_model_exists are asked
 * about the same state: the first gives an error code, the second just false. The catalogue tests
 * need no tree, because they read a table held in the program.
 */
#include "local_ai/models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "support/fake_app.h"
#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace fs = std::filesystem;
using namespace korvane::local_ai;
using korvane::base::LogLevel;

namespace {

// Declaration order matters: root comes first because the members after it are initialised from
// it, and it is destroyed after them. The three paths are only names; nothing is created on disk
// here, which lets tests assert that a call left the folder absent.
struct ModelsFixture : ::testing::Test {
    kt::TempDir root;
    kt::FakeApp app{root.path()};
    fs::path local = root / "data";
    fs::path default_dir = root / "data" / "models";
    fs::path packaged = root / "resources" / "models";
};

}  // namespace

TEST(ModelsLocation, FileVariants) {
    struct Case {
        std::string_view text;
        std::optional<std::string> folder;
    };
    // An accepted text is a single JSON object with one non-empty string under "path"; other keys
    // are ignored and a relative path is passed through unchanged. A repeated "path" rejects the
    // whole text instead of letting one value win. The case with the embedded NUL gives its length
    // explicitly: 13 bytes of valid object, the NUL and 8 more bytes make 22. Built from the bare
    // literal, the view would stop at the NUL and hold only the valid object.
    const Case cases[] = {
        {R"({"path":"/mnt/big/models"})", "/mnt/big/models"},
        {" {\n  \"path\" : \"/a b/\\u00e9\"\n}\n", "/a b/\xc3\xa9"},
        {R"({"path":"C:\\Models"})", "C:\\Models"},
        {R"({"path":"/x","size":12})", "/x"},
        {R"({"other":{"path":1},"path":"/nested-key-ignored"})", "/nested-key-ignored"},
        {R"({"path":"relative/dir"})", "relative/dir"},
        {R"({"path":""})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {R"(["/x"])", std::nullopt},
        {R"("/x")", std::nullopt},
        {R"({"folder":"/x"})", std::nullopt},
        {R"({"path":42})", std::nullopt},
        {R"({"path":null})", std::nullopt},
        {R"({"path":"/first","path":"/second"})", std::nullopt},
        {R"({"path":"/x"} trailing)", std::nullopt},
        {R"({"path":"/x"}{})", std::nullopt},
        {std::string_view("{\"path\":\"/x\"}\0trailing", 22), std::nullopt},
        {"{\"path\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_models_location(c.text), c.folder);
    }
}

TEST_F(ModelsFixture, FolderInForceFollowsTheLocationFileOnEveryCall) {
    kt::LogCapture logs;
    EXPECT_EQ(*get_default_models_directory(app), default_dir.string());
    EXPECT_EQ(*get_models_directory(app), default_dir.string());

    // The file is rewritten between calls on the same app, so a cached folder would fail the next
    // expectation.
    kt::put_file(local / "models-location.json", R"({"path":"/srv/elsewhere/models"})");
    EXPECT_EQ(*get_models_directory(app), "/srv/elsewhere/models");
    EXPECT_FALSE(fs::exists("/srv/elsewhere/models"));  // named, not created

    kt::put_file(local / "models-location.json", R"({"path":"/one","path":"/two"})");
    EXPECT_EQ(*get_models_directory(app), default_dir.string());
    kt::put_file(local / "models-location.json", "{\"path\":\"\"}");
    EXPECT_EQ(*get_models_directory(app), default_dir.string());
    // A location file that is refused falls back to the default without a log line, and merely
    // asking for the folder creates nothing.
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_FALSE(fs::exists(default_dir));
}

TEST_F(ModelsFixture, UnresolvableLocalDataFolderIsAnInternalError) {
    kt::LogCapture logs;
    // The default folder lies under the local data folder, so when that cannot be resolved there
    // is nothing to fall back to and both getters fail.
    app.fail_folders(true);
    EXPECT_EQ(get_models_directory(app).error(), "internal_error");
    EXPECT_EQ(get_default_models_directory(app).error(), "internal_error");
    EXPECT_FALSE(check_model_exists(app, "upscaler-standard.bin", packaged));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "failed to resolve app local data dir: no folder"));
}

TEST_F(ModelsFixture, NonUtf8FolderNameIsReportedLossily) {
    kt::put_file(local / "models-location.json", "{\"path\":\"/m\\u00e9\"}");
    EXPECT_EQ(*get_models_directory(app), "/m\xc3\xa9");
    kt::FakeApp odd(root / "odd\xff");
    // The byte ff is not valid UTF-8 and comes back as ef bf bd, the replacement character U+FFFD.
    // The returned string therefore no longer spells the real bytes of the folder's name.
    EXPECT_EQ(*get_default_models_directory(odd), (root / "odd\xef\xbf\xbd" / "data" / "models").string());
}

TEST_F(ModelsFixture, CheckRefusesNamesThatAreNotPlainWithoutTouchingTheDisk) {
    // Backslashes and a drive prefix are refused as well, although a POSIX file system would
    // accept them as ordinary characters in a name.
    for (const char* name : {"", ".", "..", "a/b", "/etc/passwd", "..\\models", "..\\", "C:model.bin", "sub\\x.bin",
                             "../upscaler-standard.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(check_model_exists(app, name, packaged));
    }
    // False alone would prove little, since no packaged file exists either. The absent data folder
    // shows that the name is judged before the models folder is created, which an accepted name
    // would trigger.
    EXPECT_FALSE(fs::exists(local));
    // Only the exact names "." and ".." are special; other names made of or starting with dots are
    // ordinary.
    EXPECT_TRUE(is_plain_file_name("..."));
    EXPECT_TRUE(is_plain_file_name(".hidden.bin"));
}

TEST_F(ModelsFixture, CheckCreatesTheFolderAndAnswersFromWhatIsThere) {
    // With no packaged folder given the answer is false, yet the call still creates the models
    // folder as a side effect.
    EXPECT_FALSE(check_model_exists(app, "upscaler-standard.bin", std::nullopt));
    EXPECT_TRUE(fs::is_directory(default_dir));
    kt::put_file(default_dir / "upscaler-standard.bin", "model");
    EXPECT_TRUE(check_model_exists(app, "upscaler-standard.bin", packaged));
    // A folder carrying the model's name also counts as present, so true says that the name exists
    // and nothing about its contents.
    fs::create_directories(default_dir / "depth-estimator-fast.bin");
    EXPECT_TRUE(check_model_exists(app, "depth-estimator-fast.bin", packaged));

    // A relocated folder that does not exist yet is created by the first use.
    kt::put_file(local / "models-location.json", fmt::format(R"({{"path":"{}"}})", (root / "moved" / "deep").string()));
    EXPECT_FALSE(check_model_exists(app, "upscaler-standard.bin", packaged));
    EXPECT_TRUE(fs::is_directory(root / "moved" / "deep"));
}

TEST_F(ModelsFixture, PackagedCopyFillsAMissingModelThroughATemporaryName) {
    kt::put_file(packaged / "upscaler-standard.bin", std::string(100000, 'm'));
    EXPECT_TRUE(check_model_exists(app, "upscaler-standard.bin", packaged));
    EXPECT_EQ(kt::file_text(default_dir / "upscaler-standard.bin"), std::string(100000, 'm'));
    // A temporary file left over from the copy would appear in this listing, so the final name
    // must be the only one.
    EXPECT_EQ(kt::names_in(default_dir), std::vector<std::string>{"upscaler-standard.bin"});

    // An existing file is never replaced by the packaged one.
    kt::put_file(default_dir / "upscaler-sharpen.bin", "downloaded");
    kt::put_file(packaged / "upscaler-sharpen.bin", "packaged");
    auto path = model_path(app, "upscaler-sharpen.bin", packaged);
    ASSERT_TRUE(path.ok());
    // The two bodies differ so that the text read back tells which copy was kept.
    EXPECT_EQ(kt::file_text(*path), "downloaded");
}

TEST_F(ModelsFixture, ConcurrentFirstUsesCopyOnce) {
    // 4 << 20 is 4,194,304 bytes, large enough to make it likely that the eight callers overlap
    // while the copy is still running.
    const std::string body(4 << 20, 'x');
    kt::put_file(packaged / "object-detect-fast.bin", body);
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return check_model_exists(app, "object-detect-fast.bin", packaged); }));
    // Callers that did not do the copying must also get true, and collecting every result ends all
    // calls before the folder is inspected.
    for (auto& call : calls) EXPECT_TRUE(call.get());
    EXPECT_EQ(kt::file_text(default_dir / "object-detect-fast.bin"), body);
    EXPECT_EQ(kt::names_in(default_dir), std::vector<std::string>{"object-detect-fast.bin"});
}

TEST_F(ModelsFixture, FailedCopyLeavesNoModelFileBehind) {
    // A packaged entry that cannot be copied (a folder in place of the file).
    fs::create_directories(packaged / "upscaler-restore.bin" / "inner");
    kt::LogCapture logs;
    auto path = model_path(app, "upscaler-restore.bin", packaged);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "storage_error");
    // An empty listing covers both the final name and any temporary one, so a failed copy cannot
    // later be mistaken for a model.
    EXPECT_TRUE(kt::names_in(default_dir).empty());
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_EQ(logs.lines().back().level, LogLevel::Warn);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the message depends on the system's error text.
    EXPECT_EQ(logs.lines().back().message.rfind("failed to copy bundled model: ", 0), 0u);
    EXPECT_FALSE(check_model_exists(app, "upscaler-restore.bin", packaged));
}

TEST_F(ModelsFixture, UncreatableModelsFolderIsAStorageError) {
    kt::put_file(local / "models-location.json", fmt::format(R"({{"path":"{}"}})", (root / "blocker" / "models").string()));
    // A regular file now sits where the configured path needs a parent folder, so creating
    // root/blocker/models must fail.
    kt::put_file(root / "blocker", "a file where a folder should be");
    kt::LogCapture logs;
    auto path = model_path(app, "upscaler-restore.bin", packaged);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "storage_error");
    EXPECT_FALSE(check_model_exists(app, "upscaler-restore.bin", packaged));
    ASSERT_FALSE(logs.lines().empty());
    // The first line is examined because it comes from the model_path call; the check after it may
    // log more.
    EXPECT_EQ(logs.lines().front().level, LogLevel::Warn);
    EXPECT_EQ(logs.lines().front().message.rfind("failed to create model directory: ", 0), 0u);
}

// The program's catalogue is compiled in: no argument, however it is spelled, replaces it.
TEST(ModelCatalogue, TakesNothingFromTheCommandLine) {
    std::string program = "korvane", option = "--model-catalogue=/tmp/catalogue.json", bare = "--model-catalogue";
    // argv needs writable, NUL-terminated characters, which data() on these strings supplies as
    // long as the strings stay alive and unmodified.
    char* argv[] = {program.data(), option.data(), bare.data()};
    const auto before = catalogue();
    EXPECT_TRUE(prepare_catalogue(std::span<char* const>(argv, 3)).ok());
    ASSERT_EQ(catalogue().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(catalogue()[i].urls, before[i].urls);
    EXPECT_EQ(catalogue().front().urls.front().rfind(std::string(kProductHost), 0), 0u);
}

TEST(ModelCatalogue, TwelveEntriesWithTheirSources) {
    ASSERT_EQ(catalogue().size(), 12u);
    std::size_t with_hub = 0;
    for (const auto& entry : catalogue()) {
        SCOPED_TRACE(entry.file);
        ASSERT_GE(entry.urls.size(), 2u);
        // Catalogue names end in ".bin" while the sources end in ".onnx", so four characters are
        // dropped: the 24 characters of "depth-estimator-fast.bin" become the 20 of
        // "depth-estimator-fast".
        std::string stem = entry.file.substr(0, entry.file.size() - 4);
        // Position carries meaning: the product host comes first, its mirror second, and a third
        // address, where present, is a model hub.
        EXPECT_EQ(entry.urls[0], std::string(kProductHost) + "/ai/models/" + stem + ".onnx");
        EXPECT_EQ(entry.urls[1], std::string(kProductMirrorHost) + "/ai/models/" + stem + ".onnx");
        for (const auto& url : entry.urls) EXPECT_EQ(url.rfind("https://", 0), 0u);
        if (entry.urls.size() == 3) ++with_hub;
        // Comparing addresses shows that the lookup returns the table's own entry and not a copy.
        EXPECT_EQ(model_source(entry.file), &entry);
        // Without the release's digest nothing may be downloaded and accepted.
        EXPECT_EQ(entry.downloadable(), entry.sha256.size() == 64);
    }
    EXPECT_EQ(with_hub, 3u);
    const auto* depth = model_source("depth-estimator-fast.bin");
    ASSERT_NE(depth, nullptr);
    ASSERT_EQ(depth->urls.size(), 3u);
    EXPECT_EQ(depth->urls[2],
              "https://huggingface.co/onnx-community/depth-anything-v2-small/resolve/main/onnx/model_fp16.onnx");
    // Lookup is by exact name: another letter case, a missing or different extension, or a
    // trailing space finds nothing.
    for (const char* other : {"Depth-Estimator-Fast.bin", "depth-estimator-fast", "depth-estimator-fast.onnx", "",
                              "depth-estimator-fast.bin "})
        EXPECT_EQ(model_source(other), nullptr) << other;
}

// This build's table names no verified release, so no model can be downloaded: the gate
// says so instead of offering a download that can only fail.
TEST(ModelCatalogue, OffersNoDownloadOfAnyFile) {
    for (const auto& entry : catalogue()) EXPECT_FALSE(check_model_download_source(entry.file)) << entry.file;
    // Names outside the table, including one shaped like a path, get the same refusal as
    // catalogued ones.
    for (const char* other : {"", "nope.bin", "../upscaler-standard.bin"}) EXPECT_FALSE(check_model_download_source(other)) << other;
}
