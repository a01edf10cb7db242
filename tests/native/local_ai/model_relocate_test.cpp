#include "local_ai/model_relocate.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "local_ai/model_download.h"
#include "local_ai/models.h"
#include "support/fake_app.h"
#include "support/file_tree.h"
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
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
}

// Runs a hook on each emitted event, so a test can act while the relocation is under way.
class HookedApp : public kt::FakeApp {
public:
    using kt::FakeApp::FakeApp;
    std::function<void()> on_emit;
    void emit(std::string_view event, const Json& payload) override {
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
    kt::put_file(old_dir / "depth-estimator-fast.bin.part", "partial");
    kt::put_file(old_dir / "notes.txt", "user file");
    kt::put_file(old_dir / "sub" / "inner.bin", "stays");
    kt::put_file(elsewhere / "notes.txt", "older copy");  // replaced
    const auto order = listing_order(old_dir);

    ASSERT_TRUE(local_ai::set_models_directory(app, elsewhere.string()).ok());

    auto events = progress();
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
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(kt::file_text(old_dir / "upscaler-standard.bin"), "model-a");
    EXPECT_EQ(kt::file_text(location), R"({"path":")" + default_text + R"("})");
}

TEST_F(RelocateFixture, MissingOldFolderStillRecordsTheNewOne) {
    const std::string text = (root / "fresh").string() + "/";
    ASSERT_TRUE(local_ai::set_models_directory(app, text).ok());
    EXPECT_TRUE(fs::is_directory(root / "fresh"));
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(kt::file_text(location), R"({"path":")" + text + R"("})");  // exactly as received
}

TEST_F(RelocateFixture, TheSameFolderWrittenAnotherWayIsLeftAlone) {
    kt::put_file(old_dir / "a.bin", "A");
    kt::put_file(old_dir / "b.bin", "B");
    fs::create_symlink(old_dir, root / "link");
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
        EXPECT_FALSE(fs::exists(location));
    }
}

TEST_F(RelocateFixture, EmptyRelativeOrFileTargetsAreRefused) {
    kt::put_file(old_dir / "a.bin", "A");
    kt::put_file(root / "a-file", "x");
    for (std::string text : {"", "models", "./models", "../x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(local_ai::set_models_directory(app, text).error(), "storage_error");
    }
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "refused models directory that is not an absolute path"));
    EXPECT_EQ(local_ai::set_models_directory(app, (root / "a-file").string()).error(), "storage_error");
    bool logged = false;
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
    EXPECT_EQ(progress().size(), 2u);
    EXPECT_TRUE(fs::exists(elsewhere / order[0]));
    EXPECT_FALSE(fs::exists(old_dir / order[0]));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(kt::file_text(old_dir / order[i]), order[i]);
    EXPECT_FALSE(fs::exists(location));
    EXPECT_EQ(folder_in_force(), old_dir.string());
}

TEST_F(RelocateFixture, LocationFileThatCannotBeReplacedIsAStorageError) {
    kt::put_file(old_dir / "a.bin", "A");
    kt::put_file(location / "blocker", "x");  // a folder where the file should go
    EXPECT_EQ(local_ai::set_models_directory(app, elsewhere.string()).error(), "storage_error");
    bool logged = false;
    for (auto& m : logs.messages("app_lib::models"))
        logged |= m.rfind("failed to persist models location config: ", 0) == 0;
    EXPECT_TRUE(logged);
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
    server.serve("/m", {kt::Reply{.body = body, .stall_at = 1000}});

    // A running download refuses the relocation; nothing is created.
    auto running = std::async(std::launch::async, [&] { return local_ai::download_model_file(app, "m.bin", options); });
    ASSERT_TRUE(server.wait_for_stalls(1));
    EXPECT_EQ(local_ai::set_models_directory(app, elsewhere.string()).error(), "busy");
    EXPECT_FALSE(fs::exists(elsewhere));
    server.release_stalls();
    ASSERT_TRUE(running.get());

    // A running relocation refuses a download (and a second relocation).
    std::vector<std::string> answers;
    const std::vector<local_ai::ModelCatalogueEntry> other{{"other.bin", {server.url("/other")}, hex}};
    options.catalogue = &other;
    app.on_emit = [&] {
        auto download = local_ai::download_model_file(app, "other.bin", options);
        answers.push_back(download ? "ok" : download.error());
        auto second = local_ai::set_models_directory(app, (root / "third").string());
        answers.push_back(second ? "ok" : second.error());
    };
    ASSERT_TRUE(local_ai::set_models_directory(app, elsewhere.string()).ok());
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
