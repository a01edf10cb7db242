// Start-up to the first frame of the mounted interface: the program, started as a user starts
// it, against a bare WebKitGTK program (this bench started with --bare) that opens a
// 1280 × 720 window on the same embedded interface through the same app scheme, and nothing
// else. This process times both, from the spawn to the mark:
//   - the program's interface writes its "startup geometry" line to the app log one animation
//     frame after its first render; the bench watches the log for it;
//   - the bare program's page gets the same frame after the mounted mark appears on its html
//     element and prints "mounted" on its standard output.
// One warm-up run of each, then the row of medians of runs taken in turns (target: at most 1.1).
//   scripts/with-session.sh build/startup_bench

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/embedded_assets.h"
#include "framework/assets.h"
#include "os/app_paths.h"
#include "rows.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRuns = 7;
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr const char* kMountedLine = "client: startup geometry";

// Waits for the mounted mark on the html element, then for the next animation frame.
constexpr const char* kMarkWatcher = R"JS(
(() => {
  const report = () => requestAnimationFrame(() => window.webkit.messageHandlers.raw.postMessage("mounted"));
  const root = document.documentElement;
  const observer = new MutationObserver(() => {
    if (root.hasAttribute("data-interface-mounted")) { observer.disconnect(); report(); }
  });
  observer.observe(root, { attributes: true, attributeFilter: ["data-interface-mounted"] });
})();
)JS";

// ---- the bare program ---------------------------------------------------------------------

const korvane::framework::EmbeddedAssets& interface_assets() {
    static const korvane::framework::EmbeddedAssets assets(korvane::app::asset_table());
    return assets;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string key = korvane::framework::asset_key_for_path(webkit_uri_scheme_request_get_path(request));
    auto bytes = interface_assets().get(key);
    if (!bytes) {
        key = "/index.html";
        bytes = interface_assets().get(key);
    }
    if (!bytes) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string mime = korvane::framework::content_type_for(key, *bytes);
    auto* owned = new korvane::framework::AssetBytes(std::move(*bytes));
    GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<korvane::framework::AssetBytes*>(p); },
                                              owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(data)), mime.c_str());
    g_object_unref(stream);
    g_bytes_unref(data);
}

int bare_program() {
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* watcher =
        webkit_user_script_new(kMarkWatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, watcher);
    webkit_user_script_unref(watcher);
    webkit_user_content_manager_register_script_message_handler(content, "raw");
    g_signal_connect(content, "script-message-received::raw",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         std::puts("mounted");
                         std::fflush(stdout);
                         gtk_main_quit();
                     }),
                     nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_main();
    return 0;
}

// ---- timing both --------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1;  // the read end of its standard output, or -1
};

Child spawn(const std::string& program, const std::vector<std::string>& args, bool capture_output) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (capture_output && pipe2(pipe_fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!capture_output) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Child child;
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

void stop(Child& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        int status = 0;
        waitpid(child.pid, &status, 0);
    }
    if (child.out >= 0) close(child.out);
    child = {};
}

// Seconds from the spawn to the program's mounted line in its app log; negative when it never came.
double time_program(const std::string& program, const fs::path& log) {
    std::error_code ec;
    const auto offset = fs::exists(log, ec) ? fs::file_size(log, ec) : 0;
    const auto start = Clock::now();
    Child child = spawn(program, {}, false);
    if (child.pid < 0) return -1;
    double seconds = -1;
    std::string seen;
    int fd = -1;
    while (Clock::now() - start < kRunLimit) {
        if (fd < 0) {
            fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) lseek(fd, static_cast<off_t>(offset), SEEK_SET);
        }
        char buffer[4096];
        ssize_t n = 0;
        while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find(kMountedLine) != std::string::npos) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (fd >= 0) close(fd);
    stop(child);
    return seconds;
}

// Seconds from the spawn to the bare program's "mounted"; negative when it never came.
double time_bare(const std::string& self) {
    const auto start = Clock::now();
    Child child = spawn(self, {"--bare"}, true);
    if (child.pid < 0 || child.out < 0) return -1;
    double seconds = -1;
    std::string seen;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(child.out, buffer, sizeof buffer)) > 0) {
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("mounted") != std::string::npos) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
    }
    stop(child);
    return seconds;
}

std::string fmt_no_mark(long long seconds) {
    return "no mounted mark within " + std::to_string(seconds) + " s";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--bare") return bare_program();
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path program = self.parent_path() / "korvane";
    auto logs = korvane::os::log_dir();
    if (ec || !fs::exists(program) || !logs) {
        std::printf("start-up bench failed: %s not found, or no log folder\n", program.c_str());
        return 1;
    }
    const fs::path log = *logs / "app.log";
    // The first run of each fills the caches (and makes the program's folders): not counted.
    const double warm_bare = time_bare(self.string());
    const double warm_ours = time_program(program.string(), log);
    const korvane::bench::Turns turns =
        warm_bare < 0 || warm_ours < 0
            ? korvane::bench::Turns{}
            : korvane::bench::alternate(kRuns, [&] { return time_program(program.string(), log); },
                                        [&] { return time_bare(self.string()); });
    if (turns.ours.empty()) {
        korvane::bench::print_failed_row("start-up to first frame vs bare WebKitGTK",
                                         fmt_no_mark(static_cast<long long>(kRunLimit.count())));
        return 1;
    }
    korvane::bench::print_row("start-up to first frame vs bare WebKitGTK", turns, "ms", 1.1,
                              "bare WebKitGTK on the same page", 1000.0);
    return 0;
}
