/*
 * Takes the process from its command line to its exit code. The order in run is fixed: log, probe,
 * preparation, single-instance claim, an interrupted models move, builder and plugins, context,
 * build, event loop, clean-up. A process that the claim gives an exit code leaves there, so it
 * never touches the models folder or sweeps leftovers. Results pass between the steps as return
 * values, and a step that cannot go on ends the process through _exit after flushing the log.
 */
#include "app/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "runtime/app_log.h"
#include "framework/capability.h"
#include "framework/plugins/clipboard.h"
#include "app/config.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/dialog.h"
#include "app/dispatch.h"
#include "app/embedded_assets.h"
#include "framework/plugins/fs.h"
#include "capture/region_hotkey.h"
#include "gallery/model_library.h"
#include "os/app_paths.h"
#include "os/child_process.h"
#include "os/partial_files.h"
#include "os/temp_files.h"
#include "os/text_file.h"
#include "framework/plugins/global_shortcut.h"
#include "framework/plugins/http.h"
#include "base/json.h"
#include "base/log.h"
#include "local_ai/cpu_status.h"
#include "local_ai/model_relocate.h"
#include "local_ai/models.h"
#include "local_ai/ort_runtime.h"
#include "framework/plugins/path.h"
#include "app/setup.h"
#include "base/system_error.h"
#include "framework/plugins/shell.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/store.h"

namespace korvane::app {

namespace {

constexpr const char* kTarget = "app_lib";

// Ends the process without unwinding or running exit handlers, so the log is flushed by hand
// first. The message goes to the log as a panic record and to stderr.
[[noreturn]] void fatal(const std::string& message) {
    runtime::log_panic(message);
    base::flush_log();
    std::fprintf(stderr, "korvane: %s\n", message.c_str());
    std::fflush(stderr);
    _exit(101);
}

// Both outcomes only go to the log with the elapsed time; run returns 0 after either. The clock is
// the steady one, so a change of the system time cannot distort the figure.
void probe() {
    KLOG_INFO(kTarget, "probe: loading onnxruntime in isolation, nothing else initialised");
    const auto start = std::chrono::steady_clock::now();
    Status loaded = local_ai::load_onnxruntime();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (loaded)
        KLOG_INFO(kTarget, "probe: RUNTIME LOADED in {}ms", ms);
    else
        KLOG_ERROR(kTarget, "probe: runtime failed after {}ms: {}", ms, loaded.error());
}

// Lives on the stack of build_context_on_thread and is written by the new thread through a
// pointer. An empty context after the join means failure, and failure then holds the reason.
struct ContextJob {
    framework::EmbeddedAssetTable assets;
    std::optional<framework::Context> context;
    std::string failure;
};

void* build_context_thread_main(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        // An exception leaving a thread's start function would terminate the process, so
        // everything is caught and turned into text for the waiting caller.
        job->context = app::build_app_context(job->assets);
    } catch (...) {
        job->failure = runtime::exception_text(std::current_exception());
        runtime::log_panic(job->failure);
    }
    return nullptr;
}

}  // namespace

// Matches a whole argument, byte for byte: a flag followed by "=1" does not count. The program
// name in the first place is compared too, and null entries are skipped.
bool has_flag(std::span<char* const> args, std::string_view flag) {
    for (const char* arg : args)
        if (arg && flag == arg) return true;
    return false;
}

// Uses a pthread because std::thread has no way to set the stack size. The caller blocks until the
// context is built, so the work is moved to another stack, not done in parallel.
Result<framework::Context> build_context_on_thread(framework::EmbeddedAssetTable assets) {
    ContextJob job{assets, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    const int created = pthread_create(&thread, &attr, build_context_thread_main, &job);
    pthread_attr_destroy(&attr);
    // run compares the start of this text to tell a thread that never started from a context that
    // failed, so the wording here and there must change together.
    if (created != 0) return err("unable to create thread with 8MiB stack: " + base::errno_text(created));
    // Linux allows 15 characters in a thread name, which this one fills exactly; a longer name
    // would be refused and the result is not checked.
    pthread_setname_np(thread, "korvane-context");
    // The join must come before job is read or goes out of scope, as the thread writes into it
    // until it ends.
    pthread_join(thread, nullptr);
    if (!job.context) return err("the generated context failed during creation: " + job.failure);
    return std::move(*job.context);
}

void on_run_event(framework::App&, const framework::RunEvent& event) {
    if (event.kind == framework::RunEventKind::Ready) KLOG_INFO(kTarget, "RunEvent::Ready — window is up, app is running");
}

bool invoke_handler(framework::Invoke&& invoke) { return dispatch_command(std::move(invoke)); }

// The settings are JSON within JSON: the value of "korvane-settings" is a string that is parsed
// again, and the folder sits in its "state" object. With galleryFolder set to "/mnt/pics" there,
// the result is that path. An unreadable file, a missing key or a value of the wrong type gives
// nullopt.
std::optional<std::filesystem::path> stored_folder_setting(const std::filesystem::path& settings_file,
                                                           std::string_view setting) {
    auto text = os::read(settings_file);
    if (!text) return std::nullopt;
    auto file = base::parse_json(*text);
    if (!file || !file->is_object()) return std::nullopt;
    auto record_text = file->find("korvane-settings");
    if (record_text == file->end() || !record_text->is_string()) return std::nullopt;
    auto record = base::parse_json(record_text->get<std::string>());
    if (!record || !record->is_object()) return std::nullopt;
    auto state = record->find("state");
    if (state == record->end() || !state->is_object()) return std::nullopt;
    auto folder = state->find(std::string(setting));
    if (folder == state->end() || !folder->is_string()) return std::nullopt;
    std::filesystem::path path(folder->get<std::string>());
    // A relative path would depend on the directory the program was launched from, so it counts as
    // not set.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// Lists each folder once, so that none is swept twice. Paths are compared as written, not on disk:
// "/a/b" and "/a/b/" count as two. The gallery setting can be read only when the data directory is
// known, since its file lies there.
std::vector<std::filesystem::path> result_folders() {
    std::vector<std::filesystem::path> folders;
    auto add = [&folders](const std::filesystem::path& folder) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    };
    if (auto data = os::app_data_dir()) {
        add(*data);
        if (auto gallery = stored_folder_setting(*data / "settings.json", "galleryFolder")) add(*gallery);
    }
    if (auto local = os::app_local_data_dir()) add(*local);
    return folders;
}

// A stored library folder is added to the default one, not put in its place, so copies left in the
// default folder are still found after the setting changes.
std::vector<std::filesystem::path> model_library_folders() {
    std::vector<std::filesystem::path> folders;
    if (auto local = os::app_local_data_dir()) folders.push_back(*local / gallery::kModelLibraryFolderName);
    if (auto data = os::app_data_dir())
        if (auto library = stored_folder_setting(*data / "settings.json", "modelLibraryFolder"))
            if (std::find(folders.begin(), folders.end(), *library) == folders.end()) folders.push_back(*library);
    return folders;
}

void clear_leftovers_of_earlier_runs(std::chrono::system_clock::time_point now) {
    os::Cleared folders;
    std::error_code ec;
    // With the error code a missing temp directory does not throw; only that sweep is skipped and
    // the other folders are still cleared.
    const std::filesystem::path temp_root = std::filesystem::temp_directory_path(ec);
    if (!ec) folders = os::remove_stale_private_temp_dirs(temp_root, now);
    os::Cleared partials;
    for (const auto& folder : result_folders()) {
        const os::Cleared cleared = os::remove_stale_partial_files(folder, now);
        partials.entries += cleared.entries;
        partials.bytes += cleared.bytes;
    }
    for (const auto& library : model_library_folders()) {
        const os::Cleared cleared = gallery::remove_stale_library_copies(library);
        partials.entries += cleared.entries;
        partials.bytes += cleared.bytes;
    }
    if (folders.entries != 0 || partials.entries != 0)
        KLOG_INFO(kTarget, "start-up: removed {} temporary folder(s) of earlier runs and {} partial file(s), {} bytes",
                  folders.entries, partials.entries, folders.bytes + partials.bytes);
}

void configure_test_api_origin(bool automation, const char* value) {
    // An unset variable is the normal case and passes silently; a value that is set but refused
    // leaves a warning.
    if (!value) return;
    auto origin = framework::test_api_origin(automation, std::string_view(value));
    if (!origin) {
        KLOG_WARN(kTarget, "{} is ignored: it counts only under {} and as http://127.0.0.1:<port>",
                  framework::kTestApiOriginVariable, kAutomationFlag);
        return;
    }
    framework::set_test_api_origin(*origin);
    KLOG_WARN(kTarget, "{}: the interface talks to the test API server {} and the HTTP scope admits it",
              framework::kTestApiOriginVariable, *origin);
}

bool mock_capture_devices(bool automation, const char* value) {
    if (!value) return false;
    // Both conditions must hold: "true" is refused even under automation, and "1" is refused
    // without it.
    if (!automation || std::string_view(value) != "1") {
        KLOG_WARN(kTarget, "{} is ignored: it counts only under {} and as 1", kTestMockCaptureVariable, kAutomationFlag);
        return false;
    }
    KLOG_WARN(kTarget, "{}: the microphone is WebKit's mock capture device", kTestMockCaptureVariable);
    return true;
}

int run(int argc, char** argv) {
    runtime::init_app_log();
    const std::span<char* const> args(argv, static_cast<std::size_t>(argc));
    // Comes before the preparation and the claim, so the probe loads the runtime in a bare process
    // and does not depend on another instance.
    if (has_flag(args, kProbeFlag)) {
        probe();
        return 0;
    }
    // The model catalogue and the processor answer; the program's need nothing, the test
    // build's read the command line and refuse to start on what they cannot use.
    for (auto prepare : {local_ai::prepare_catalogue, local_ai::prepare_cpu_status}) {
        if (auto prepared = prepare(args); !prepared) {
            KLOG_ERROR(kTarget, "{}", prepared.error());
            std::fprintf(stderr, "korvane: %s\n", prepared.error().c_str());
            base::flush_log();
            _exit(101);
        }
    }
    local_ai::start_runtime_loader();
    const std::vector<std::string> launch_args(argv, argv + argc);
    auto instance = framework::plugins::claim(launch_args);
    // A set exit code means this launch is over. _exit skips the usual flushing, hence the two
    // flushes before it.
    if (instance.exit_code) {
        base::flush_log();
        std::fflush(nullptr);
        _exit(*instance.exit_code);
    }

    // Only the first process, and before the page can ask for a model: a move of the models
    // folder that a crash cut short is finished (or undone), so no model is missing from it.
    if (auto local = os::app_local_data_dir()) local_ai::finish_interrupted_move(*local);

    // Read from this, the first process's own arguments and environment: a later launch's
    // hand-over never reaches it.
    configure_test_api_origin(has_flag(args, kAutomationFlag), std::getenv(framework::kTestApiOriginVariable));

    // Plugin slots, filled in this order when their plugins exist: single instance, deep link,
    // clipboard, file system, dialog, store, shell, HTTP, global shortcut; then the path plugin,
    // which needs no start-up work.
    framework::Builder builder;
    builder.setup(setup)
        .on_window_event(on_main_window_event)
        .invoke_handler(invoke_handler)
        .authorizer(framework::allows);
    // The plugin takes over the ownership of primary. Without one the program still runs, with
    // this slot left unfilled.
    if (instance.primary)
        builder.plugin(framework::PluginSlot::SingleInstance,
                       std::make_unique<framework::plugins::SingleInstancePlugin>(std::move(instance.primary),
                                                                              on_second_instance));
    builder.plugin(framework::PluginSlot::DeepLink, std::make_unique<framework::plugins::DeepLinkPlugin>(launch_args));
    builder.plugin(framework::PluginSlot::Clipboard, std::make_unique<framework::plugins::ClipboardPlugin>());
    builder.plugin(framework::PluginSlot::FileSystem, std::make_unique<framework::plugins::FsPlugin>());
    builder.plugin(framework::PluginSlot::Dialog, std::make_unique<framework::plugins::DialogPlugin>());
    builder.plugin(framework::PluginSlot::Store, std::make_unique<framework::plugins::StorePlugin>());
    builder.plugin(framework::PluginSlot::Shell, std::make_unique<framework::plugins::ShellPlugin>());
    builder.plugin(framework::PluginSlot::Http, std::make_unique<framework::plugins::HttpPlugin>());
    builder.plugin(framework::PluginSlot::GlobalShortcut, std::make_unique<framework::plugins::GlobalShortcutPlugin>(capture::on_region_capture_hotkey));
    builder.plugin(framework::PluginSlot::Path, std::make_unique<framework::plugins::PathPlugin>());

    auto context = build_context_on_thread(app::asset_table());
    if (!context) {
        // rfind from position 0 is a test for a prefix. A thread that could not start has logged
        // nothing yet, so fatal writes the record; a failed context was already logged on its own
        // thread and only goes to stderr here.
        if (context.error().rfind("unable to create thread", 0) == 0) fatal(context.error());
        std::fprintf(stderr, "korvane: %s\n", context.error().c_str());
        base::flush_log();
        _exit(101);
    }

    framework::BuildOptions options;
    options.automation = has_flag(args, kAutomationFlag);
    options.mock_capture_devices = mock_capture_devices(options.automation, std::getenv(kTestMockCaptureVariable));
    auto app = builder.build(std::move(*context), options);
    if (!app) fatal("error while building the application: " + app.error());

    // Runs beside the interface's start: a slow gallery drive delays nothing.
    std::thread([] {
        // The lambda captures nothing, so the detached thread needs none of run's locals. If it is
        // still sweeping when the loop ends, _exit stops it.
        pthread_setname_np(pthread_self(), "korvane-cleanup");
        clear_leftovers_of_earlier_runs(std::chrono::system_clock::now());
    }).detach();

    const int code = (*app)->run(on_run_event);
    // The blocking pool is never joined: a Blender still converting would outlive us, and a
    // trim, a save or a keyring call still running would hold the exit for as long as it takes.
    // What they were writing goes instead: partial files beside results, the private folder.
    os::remove_partial_files();
    // Children are killed before the private folder is removed, so that they do not go on writing
    // into it.
    os::kill_running_children();
    os::remove_private_temp_dir();
    base::flush_log();
    std::fflush(nullptr);
    // Returning would destroy the app and static objects while pool threads may still be using
    // them. No destructor runs after this point, so whatever must happen at exit belongs above.
    _exit(code);
}

}  // namespace korvane::app
