// Process start-up: the one function that main() runs, and the pieces of it that tests use.
//
// What can fail: a fatal start-up error (a model catalogue the build cannot use, the context
// thread, building the application) ends the process with exit code 101 after logging it. Thread-safe: main thread only.
#pragma once

#include <span>
#include <string_view>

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

// The command handler installed on the builder.
bool invoke_handler(framework::Invoke&& invoke);

}  // namespace korvane::app
