// Every command that opens a path the page gave it, or one a folder listing named, against the
// files that are not regular: a FIFO (open() would wait for a writer for good), a folder,
// /dev/zero (a read that never ends), a socket, and a symbolic link to each. Every one must be
// answered at once with a refusal, through the program's own command table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "framework/plugins/fs.h"
#include "os/file_io.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/temp_dir.h"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far beyond what a refusal takes; a call still open then has blocked.
constexpr auto kAnswerBound = 15s;

struct Special {
    std::string kind;
    fs::path path;
    bool in_own_folder;  // the path lies in a folder of the test's own (not /dev)
};

// A listening Unix socket bound at `path`, kept open for the test.
os::UniqueFd bind_socket(const fs::path& path) {
    os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd.get(), 1), 0);
    return fd;
}

// Each kind of special file, named "x<ext>" (so commands that go by the extension take it for
// theirs) in a folder of its own, and a link to it; /dev/zero itself too.
class SpecialFiles {
public:
    SpecialFiles(const fs::path& root, const std::string& ext) {
        auto folder = [&](const std::string& kind) {
            const fs::path dir = root / (kind + ext);
            fs::create_directories(dir);
            return dir / ("x" + ext);
        };
        const fs::path fifo = folder("fifo");
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const fs::path directory = folder("directory");
        fs::create_directory(directory);
        const fs::path socket = folder("socket");
        sockets_.push_back(bind_socket(socket));
        files_ = {{"FIFO", fifo, true}, {"folder", directory, true}, {"socket", socket, true}, {"/dev/zero", "/dev/zero", false}};
        for (const Special& target : std::vector<Special>(files_)) {
            const fs::path link = folder("link-to-" + std::string(target.kind == "/dev/zero" ? "zero" : target.kind));
            fs::create_symlink(target.path, link);
            files_.push_back({"link to " + target.kind, link, true});
        }
    }
    const std::vector<Special>& files() const { return files_; }

private:
    std::vector<Special> files_;
    std::vector<os::UniqueFd> sockets_;
};

// A command that opens a page-given path: how it is called for `path`.
struct Row {
    std::string command;
    std::string ext;
    std::function<Json(const Special& file, const fs::path& scratch)> payload;
    bool lists_folder = false;  // the path reaches the command through a listing of its folder
};

// Calls `command` as the page does (a plugin command through the fs plugin) and waits for its
// answer within kAnswerBound. A call that blocks on a FIFO is let go by opening the FIFO's
// other end once the bound has passed, so that a failure ends instead of hanging the suite.
struct Outcome {
    bool answered = false;
    testing::Answer answer;
    std::chrono::milliseconds took{0};
};
Outcome call(const std::string& command, Json payload, const std::shared_ptr<testing::FakeApp>& app,
             const fs::path& release) {
    auto log = std::make_shared<testing::AnswerLog>();
    const auto start = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&, payload = std::move(payload)]() mutable {
        auto invoke = testing::make_invoke(command, std::move(payload), log, app);
        if (command.starts_with("plugin:fs|")) {
            static framework::plugins::FsPlugin plugin;
            return plugin.handle(command.substr(10), std::move(invoke));
        }
        return dispatch_command(std::move(invoke));
    });
    Outcome out;
    out.answered = log->wait_released(std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerBound));
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!out.answered) {
        for (int i = 0; i < 100 && !log->wait_released(10ms); ++i) {
            const int writer = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
    EXPECT_TRUE(running.get()) << command;
    auto answers = log->answers();
    if (!answers.empty()) out.answer = answers.front();
    return out;
}

TEST(SpecialFiles, EveryCommandThatOpensAPageGivenPathRefusesThemAtOnce) {
    testing::TempDir dir;
    auto app = std::make_shared<testing::FakeApp>(dir.path());
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const Row rows[] = {
        {"plugin:fs|read_file", ".bin", [](const Special& f, const fs::path&) { return Json{{"path", f.path.string()}}; }},
        {"read_image_metadata", ".png", [](const Special& f, const fs::path&) { return Json{{"path", f.path.string()}}; }},
        {"read_video_metadata", ".mp4", [](const Special& f, const fs::path&) { return Json{{"path", f.path.string()}}; }},
        {"create_gallery_thumbnail", ".png",
         [](const Special& f, const fs::path&) { return Json{{"path", f.path.string()}}; }},
        {"video_keyframes", ".mp4", [](const Special& f, const fs::path&) { return Json{{"sourcePath", f.path.string()}}; }},
        {"trim_video", ".mp4",
         [](const Special& f, const fs::path& scratch) {
             return Json{{"sourcePath", f.path.string()}, {"startSeconds", 0.5}, {"endSeconds", 1.0},
                         {"folder", scratch.string()}};
         }},
        {"extract_audio", ".mp4",
         [](const Special& f, const fs::path& scratch) {
             return Json{{"sourcePath", f.path.string()}, {"folder", scratch.string()}};
         }},
        {"plan_video_conform", ".mp4",
         [](const Special& f, const fs::path&) { return Json{{"sourcePath", f.path.string()}, {"maxHeight", 720}}; }},
        {"conform_video", ".mp4",
         [](const Special& f, const fs::path&) { return Json{{"sourcePath", f.path.string()}, {"maxHeight", 720}}; }},
        {"prepare_video_extension", ".mp4",
         [](const Special& f, const fs::path&) {
             return Json{{"source", f.path.string()}, {"jobId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                         {"addedSeconds", 5}};
         }},
        {"migrate_model_library", ".glb",
         [](const Special& f, const fs::path& scratch) {
             return Json{{"current", f.path.parent_path().string()},
                         {"destination", (scratch / ("library-" + f.path.parent_path().filename().string())).string()},
                         {"galleryFolder", nullptr}};
         },
         true},
    };
    for (const Row& row : rows) {
        const SpecialFiles specials(dir.path() / row.command.substr(row.command.find('|') + 1), row.ext);
        for (const Special& file : specials.files()) {
            if (row.lists_folder && !file.in_own_folder) continue;
            const std::string what = row.command + " on " + file.kind;
            const Outcome got = call(row.command, row.payload(file, out), app, file.path);
            EXPECT_TRUE(got.answered) << what << ": no answer within " << kAnswerBound.count() << " s";
            if (!got.answered) continue;
            std::printf("%-26s %-20s answered in %lld ms\n", row.command.c_str(), file.kind.c_str(),
                        static_cast<long long>(got.took.count()));
            // A library's listing takes regular files only: the special file is not moved.
            if (row.lists_folder) {
                EXPECT_TRUE(got.answer.ok) << what << ": " << got.answer.error.dump();
                if (got.answer.ok) {
                    EXPECT_EQ(Json::parse(got.answer.json_text)["files"], 0) << what;
                }
            } else {
                EXPECT_FALSE(got.answer.ok) << what << " answered " << got.answer.json_text;
            }
        }
    }
}

}  // namespace
}  // namespace korvane::app
