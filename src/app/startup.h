// Process start-up: the one function that main() runs, and the pieces of it that tests use.
//
// What can fail: a fatal start-up error (a model catalogue the build cannot use, the context
// thread, building the application) ends the process with exit code 101 after logging it. Thread-safe: main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace korvane::app {

inline constexpr std::string_view kProbeFlag = "--probe-onnxruntime";
inline constexpr std::string_view kAutomationFlag = "--automation";
inline constexpr std::size_t kContextThreadStack = std::size_t{8} << 20;

// Performs every start-up step in order and runs the event loop. Returns the process's exit
// code only in the probe path; otherwise the process ends with the event loop's exit code.
int run(int argc, char** argv);

// True when one argument (the program path included) is exactly `flag`.
bool has_flag(std::span<char* const> args, std::string_view flag);

// Builds the generated context on a thread with an 8 MiB stack and joins it at once.
// Fails with "unable to create thread with 8MiB stack: <error>" or with the failure inside.
Result<framework::Context> build_context_on_thread(framework::EmbeddedAssetTable assets);

// The run-event callback: logs Ready, lets every other event pass.
void on_run_event(framework::App& app, const framework::RunEvent& event);

// Admits the test API origin of KORVANE_TEST_API_ORIGIN (`value`, null when unset) when the
// rule of framework::test_api_origin allows it, and says so at WARN; a value it refuses is
// ignored with a WARN. Runs once, in the first process, before any page.
void configure_test_api_origin(bool automation, const char* value);

// The test switch that puts WebKit's mock capture devices in place of the machine's: the
// variable set to "1" counts only under --automation, never in a normal run.
inline constexpr const char* kTestMockCaptureVariable = "KORVANE_TEST_MOCK_CAPTURE";
bool mock_capture_devices(bool automation, const char* value);

// A folder the interface's settings name in the store file `settings_file` ("korvane-settings",
// a record whose `state.<setting>` is an absolute path: "galleryFolder", "modelLibraryFolder");
// nothing when the file, the record or the setting is missing or unreadable.
std::optional<std::filesystem::path> stored_folder_setting(const std::filesystem::path& settings_file,
                                                           std::string_view setting);

// The folders this program saves results in beside hidden partial files: the app data
// folders (store files, settings) and the gallery folder of the settings.
std::vector<std::filesystem::path> result_folders();

// The 3D model libraries: the default one and the one the settings name.
std::vector<std::filesystem::path> model_library_folders();

// Removes what runs that ended left behind: their private temporary folders, hidden partial
// files older than a day in result_folders(), and the copies that migrations of ended
// processes left in model_library_folders(). Logs at INFO what it removed.
void clear_leftovers_of_earlier_runs(std::chrono::system_clock::time_point now);

// The command handler installed on the builder.
bool invoke_handler(framework::Invoke&& invoke);

}  // namespace korvane::app
