// Start-up pieces that need no display: the webview status, the fit of the main window into
// its monitor's work area, the main window's close, the configuration, the probe flag, the
// context thread and the clearing of what ended runs left.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/config.h"
#include "framework/plugins/deep_link.h"
#include "app/startup.h"
#include "app/setup.h"
#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"
#include "app/webview_status.h"

namespace korvane::app {
namespace {

TEST(WebviewStatus, ParsesTheReleaseSeries) {
    struct Case {
        const char* version;
        std::uint32_t major;
        bool supported;
    };
    const Case cases[] = {
        {"2.50.6", 250, true}, {"2.40.0", 240, true},  {"2.38.6", 238, false}, {"+2.44", 244, true},
        {"3.0.1", 300, true},  {"2", 200, false},      {"", 0, true},          {"abc", 0, true},
        {".2.40", 0, true},    {"2.x", 0, true},       {"2.100.0", 0, true},   {"-2.40", 0, true},
        {"99999999999.1", 0, true}, {"42949672.96", 0, true}, {"2.+40", 0, true},
    };
    for (const auto& c : cases) {
        const auto status = app::parse_webview_status(c.version);
        EXPECT_EQ(status.version, c.version);
        EXPECT_EQ(status.major, c.major) << c.version;
        EXPECT_EQ(status.supported, c.supported) << c.version;
        EXPECT_EQ(status.minimum, 240u);
    }
    EXPECT_EQ(app::to_json(app::parse_webview_status("2.38.6")).dump(),
              R"({"version":"2.38.6","major":238,"supported":false,"minimum":240})");
}

// The command answers the minimum as a series number; shown to the user (in the log here, on
// the gate page in the interface) it is the release it names, comparable with the version.
TEST(WebviewStatus, NamesASeriesAsItsRelease) {
    const std::pair<std::uint32_t, const char*> cases[] = {{240, "2.40"}, {204, "2.4"}, {250, "2.50"}, {300, "3.0"}, {1000, "10.0"}};
    for (const auto& [series, text] : cases) EXPECT_EQ(app::series_text(series), text) << series;
    EXPECT_EQ(app::series_text(app::parse_webview_status("2.40.0").minimum), "2.40");
}

TEST(WebviewStatus, LogsTheRuntimeInUseAsSupported) {
    testing::LogCapture log;
    app::log_webview_version();
    const auto lines = log.messages("app_lib::webview");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("webview: 2.")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" (minimum 2.40)")) << lines[0];
    EXPECT_TRUE(app::webview_status().supported);
}

// A window whose geometry and failures the test sets.
class FakeWindow final : public framework::Window {
public:
    framework::Monitor monitor{1920, 1080, 1.0, 0, 0, 1920, 1040};
    bool has_monitor = true;
    framework::PhysicalSize size{1282, 745};
    framework::PhysicalPosition position{100, 100};
    std::string fail;  // "monitor", "size", "resize", "position", "move"
    std::deque<std::string> calls;
    std::string label_ = "main";
    framework::App* app_ = nullptr;

    const std::string& label() const override { return label_; }
    framework::App& app() override { return *app_; }
    Result<std::optional<framework::Monitor>> current_monitor() const override {
        if (fail == "monitor") return err("no display");
        return has_monitor ? std::optional(monitor) : std::nullopt;
    }
    Result<framework::PhysicalSize> outer_size() const override {
        if (fail == "size") return err("size unknown");
        return size;
    }
    Result<framework::PhysicalPosition> outer_position() const override {
        if (fail == "position") return err("position unknown");
        return position;
    }
    Status set_size(framework::PhysicalSize s) override {
        calls.push_back(fmt::format("size {}x{}", s.width, s.height));
        if (fail == "resize") return err("refused");
        return {};
    }
    Status set_position(framework::PhysicalPosition p) override {
        calls.push_back(fmt::format("move {},{}", p.x, p.y));
        if (fail == "move") return err("refused");
        return {};
    }
    Status show() override { return {}; }
    Status unminimize() override { return {}; }
    Status set_focus() override { return {}; }
};

std::vector<std::string> fit(FakeWindow& w) {
    testing::LogCapture log;
    fit_window_to_work_area(w);
    return log.messages("app_lib");
}

TEST(FitWindow, AWindowInsideTheWorkAreaIsOnlyLogged) {
    FakeWindow w;
    EXPECT_EQ(fit(w), std::vector<std::string>{
                          "window: monitor 1920x1080 scale 1.00, work area 1920x1040 at (0, 0), window 1282x745"});
    EXPECT_TRUE(w.calls.empty());
}

TEST(FitWindow, ShrinksToTheWorkAreaThenMovesInside) {
    FakeWindow w;
    w.size = {2020, 745};
    w.position = {-50, 100};
    const auto lines = fit(w);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "window: 2020x745 exceeds the 1920x1040 work area, shrinking to 1920x745");
    EXPECT_EQ(lines[2], "window: at (-50, 100) it hangs off the work area, moving to (0, 100)");
    EXPECT_EQ(w.calls, (std::deque<std::string>{"size 1920x745", "move 0,100"}));
}

TEST(FitWindow, MovesAWindowThatHangsOffAnyEdge) {
    struct Case {
        framework::PhysicalPosition at;
        std::string move;
    };
    const Case cases[] = {
        {{-10, -20}, "move 0,0"},          // left of and above the work area
        {{1000, 500}, "move 638,295"},     // off the right and bottom edges: 1920-1282, 1040-745
        {{700, 40}, "move 638,40"},
    };
    for (const auto& c : cases) {
        FakeWindow w;
        w.position = c.at;
        fit(w);
        EXPECT_EQ(w.calls, std::deque<std::string>{c.move});
    }
    // A monitor left of and above the primary one: negative work-area coordinates.
    FakeWindow left;
    left.monitor = {1280, 1024, 2.0, -1280, -1024, 1280, 984};
    left.size = {1400, 700};
    left.position = {0, 0};
    fit(left);
    EXPECT_EQ(left.calls, (std::deque<std::string>{"size 1280x700", "move -1280,-740"}));  // -1024 + 984 - 700
}

TEST(FitWindow, EveryFailureIsLoggedAndEndsTheFit) {
    const std::pair<std::string, std::string> cases[] = {
        {"monitor", "window: could not read the current monitor: no display"},
        {"size", "window: could not read its own size: size unknown"},
        {"resize", "window: could not resize: refused"},
        {"position", "window: could not read its own position: position unknown"},
        {"move", "window: could not reposition: refused"},
    };
    for (const auto& [what, line] : cases) {
        FakeWindow w;
        w.size = {2000, 745};
        w.position = {-5, 0};
        w.fail = what;
        testing::LogCapture log;
        fit_window_to_work_area(w);
        EXPECT_TRUE(log.contains(base::LogLevel::Warn, line)) << what;
        // A failed resize leaves the position alone, although the window hangs off the edge.
        if (what == "resize") {
            EXPECT_EQ(w.calls, std::deque<std::string>{"size 1920x745"});
        }
    }
    FakeWindow none;
    none.has_monitor = false;
    testing::LogCapture log;
    fit_window_to_work_area(none);
    EXPECT_TRUE(log.contains(base::LogLevel::Warn, "window: no monitor reported, leaving geometry alone"));
    EXPECT_EQ(log.messages().size(), 1u);
}

class FakeApp final : public framework::App {
public:
    FakeWindow* window = nullptr;
    int exit_code = -1;
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    Result<std::filesystem::path> app_data_dir() const override { return err("none"); }
    Result<std::filesystem::path> app_local_data_dir() const override { return err("none"); }
    Result<std::filesystem::path> app_cache_dir() const override { return err("none"); }
    void exit(int code) override { exit_code = code; }
    framework::Window* get_window(std::string_view label) override {
        return window && window->label() == label ? window : nullptr;
    }
    const framework::Context& context() const override { return context_; }
    framework::Plugin* plugin(framework::PluginSlot slot) override {
        return slot == framework::PluginSlot::DeepLink ? &deep_link : nullptr;
    }
    framework::Context context_;
    // Shared with the registration, which may still run on the blocking pool once this is gone.
    std::shared_ptr<std::function<Status()>> registrar =
        std::make_shared<std::function<Status()>>([] { return Status(); });
    framework::plugins::DeepLinkPlugin deep_link{std::span<const std::string>(), [r = registrar] { return (*r)(); }};
};

TEST(Setup, RegistersTheSchemeOffTheMainThreadAndLogsAFailure) {
    FakeApp app;
    auto lock = std::make_shared<std::mutex>();
    auto ran_on = std::make_shared<std::optional<std::thread::id>>();
    *app.registrar = [lock, ran_on] {
        std::lock_guard guard(*lock);
        *ran_on = std::this_thread::get_id();
        return Status(err("xdg-mime failed"));
    };
    testing::LogCapture log;
    EXPECT_TRUE(setup(app).ok());
    ASSERT_TRUE(testing::pump_until(
        [&] { return log.contains(base::LogLevel::Warn, "failed to register korvane:// URL scheme: xdg-mime failed"); }));
    std::lock_guard guard(*lock);
    ASSERT_TRUE(ran_on->has_value());
    EXPECT_NE(**ran_on, std::this_thread::get_id());
}

TEST(Setup, LogsInOrderWithOrWithoutTheMainWindow) {
    FakeApp app;
    FakeWindow main;
    main.app_ = &app;
    app.window = &main;
    {
        testing::LogCapture log;
        EXPECT_TRUE(setup(app).ok());
        const auto lines = log.messages();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "setup() entered");
        EXPECT_TRUE(lines[1].starts_with("window: monitor "));
        EXPECT_TRUE(lines[2].starts_with("webview: "));
        EXPECT_EQ(lines[3], "setup() returning Ok, entering run loop");
    }
    app.window = nullptr;
    testing::LogCapture log;
    EXPECT_TRUE(setup(app).ok());
    EXPECT_EQ(log.messages().size(), 3u);
}

TEST(MainWindowEvent, OnlyClosingTheMainWindowExits) {
    FakeApp app;
    FakeWindow overlay;
    overlay.app_ = &app;
    overlay.label_ = "capture-overlay";
    on_main_window_event(overlay, {framework::WindowEventKind::CloseRequested});
    EXPECT_EQ(app.exit_code, -1);
    FakeWindow main;
    main.app_ = &app;
    on_main_window_event(main, {framework::WindowEventKind::Destroyed});
    EXPECT_EQ(app.exit_code, -1);
    on_main_window_event(main, {framework::WindowEventKind::CloseRequested});
    EXPECT_EQ(app.exit_code, 0);
}

TEST(Configuration, DescribesTheMainWindowAndThePackage) {
    const auto config = app::app_config();
    EXPECT_EQ(config.identifier, "com.korvane.desktop");
    EXPECT_EQ(config.version, "1.9.5");
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& w = config.windows[0];
    EXPECT_EQ(std::tie(w.label, w.title, w.url), std::tie("main", "Korvane", "index.html"));
    EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1280u, 720u, 900u, 540u));
    EXPECT_TRUE(w.center && w.decorations && w.resizable && w.visible);
    EXPECT_FALSE(w.drag_drop_enabled || w.zoom_hotkeys_enabled);
    EXPECT_EQ(config.plugins.dump(), R"({"deep-link":{"desktop":{"schemes":["korvane"]}}})");
    const auto package = app::package_info();
    EXPECT_EQ(std::tie(package.version.major, package.version.minor, package.version.patch),
              std::make_tuple(1u, 9u, 5u));
    EXPECT_EQ(package.name, "Korvane");
}

TEST(Startup, TheProbeFlagIsAWholeArgumentAnywhere) {
    auto probe = [](std::vector<std::string> words) {
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        return has_flag(argv, kProbeFlag);
    };
    EXPECT_TRUE(probe({"korvane", "--probe-onnxruntime"}));
    EXPECT_TRUE(probe({"korvane", "x", "--probe-onnxruntime", "y"}));
    EXPECT_FALSE(probe({"korvane"}));
    EXPECT_FALSE(probe({"korvane", "--PROBE-onnxruntime", "--probe-onnxruntime=1", "--probe-onnx", " --probe-onnxruntime"}));
}

TEST(Startup, TheContextThreadHandsBackTheWholeContext) {
    const std::array<framework::EmbeddedAsset, 1> one{{{"/index.html", {}}}};
    auto context = build_context_on_thread(framework::EmbeddedAssetTable{one, {}});
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_EQ(context->config.windows.at(0).label, "main");
    EXPECT_EQ(context->package.description, "Korvane desktop post-production workspace");
    EXPECT_TRUE(context->default_window_icon.has_value());
    EXPECT_EQ(context->assets.iter().size(), 1u);
}

TEST(Startup, ClearsWhatEndedRunsLeftBesideResultsAndInTheModelLibraries) {
    testing::TempDir root;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    std::filesystem::create_directories(root / "tmp");
    const std::filesystem::path data = root / "data" / "com.korvane.desktop";
    const std::filesystem::path library = root / "library";
    const Json record = {{"state", {{"galleryFolder", (root / "gallery").string()}, {"modelLibraryFolder", library.string()}}},
                         {"version", 1}};
    testing::put_file(data / "settings.json", Json({{"korvane-settings", record.dump()}}).dump());
    const pid_t ended = ::fork();
    if (ended == 0) _exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string pid = std::to_string(ended);
    const std::filesystem::path left[] = {
        library / (".a.glb." + pid + ".part"), library / "thumbnails" / (".a.webp." + pid + ".part"),
        library / "metadata" / (".a.json." + pid + ".part"), data / "models-3d" / (".b.glb." + pid + ".part")};
    for (const auto& path : left) testing::put_file(path, std::string(100, 'x'));
    const std::filesystem::path kept = library / "a.glb";
    testing::put_file(kept, "glb");

    testing::LogCapture log;
    clear_leftovers_of_earlier_runs(std::chrono::system_clock::now());
    for (const auto& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(testing::file_text(kept), "glb");
    EXPECT_TRUE(log.contains(base::LogLevel::Info,
                             "start-up: removed 0 temporary folder(s) of earlier runs and 4 partial file(s), 400 bytes"));
}

}  // namespace
}  // namespace korvane::app
