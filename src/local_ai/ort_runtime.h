// ONNX Runtime loading. The library is not linked into the executable: "libonnxruntime.so.1"
// is loaded at run time from the executable's own folder, once per process, on a background
// loader thread that start-up begins before the window exists. Every local AI job waits for
// that load (at most 90 s) before it builds or uses a session.
//
// Failures: load_onnxruntime() answers "processing_failed" for every load error and logs the
// details; ensure_runtime_loaded() answers "runtime_load_timeout" when the load has not ended
// in time, or the stored failure text.
//
// Thread-safe: every function may be called from any thread. All log lines use the target
// app_lib::inference.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "local_ai/ort_api.h"
#include "base/result.h"

namespace korvane::local_ai {

inline constexpr const char* kLibraryName = "libonnxruntime.so.1";
// ONNX Runtime's provider-bridge library: only its load state is logged, it is never loaded here.
inline constexpr const char* kProvidersSharedName = "libonnxruntime_providers_shared.so";
inline constexpr std::chrono::seconds kLoadWait{90};

// Loads the library beside the executable, binds its C API and configures the process-wide
// environment. Neither reads nor changes the loader state, so the probe mode may call it alone.
Status load_onnxruntime();
// The same, for the library in `folder`.
Status load_onnxruntime_from(const std::filesystem::path& folder);

// Logs, for the runtime library and the provider bridge, whether it is loaded and from where.
void log_runtime_dll_state(std::string_view phase);

// The bound C API after a successful load, else null.
const local_ai::Api* api();

// The process-wide environment "default", created on the first call after a successful load
// (logging to a callback that drops ONNX Runtime's messages). Fails with ONNX Runtime's error
// text, or "onnxruntime is not loaded".
Result<local_ai::OrtEnv*> environment();

// The text of an ONNX Runtime status, which it releases. Null gives "".
std::string take_status_message(const local_ai::Api& api, local_ai::OrtStatus* status);

enum class LoadState { NotStarted, Loading, Ready, Failed };

// The load state with its condition variable and the bounded wait. The process has one
// (process_loader()); tests make their own with a stand-in load, spawner and wait.
class RuntimeLoader {
public:
    using LoadFn = std::function<Status()>;
    // Starts `body` on a new detached thread; throws std::system_error when it cannot.
    using SpawnFn = std::function<void(std::function<void()> body)>;

    explicit RuntimeLoader(LoadFn load, std::chrono::milliseconds wait = kLoadWait, SpawnFn spawn = {});
    RuntimeLoader(const RuntimeLoader&) = delete;
    RuntimeLoader& operator=(const RuntimeLoader&) = delete;

    // Starts the loader thread once; later calls do nothing.
    void start();
    // Starts the loader if needed and waits for its outcome, at most the wait given above
    // counted from this call.
    Status ensure_loaded();
    LoadState state() const;

private:
    void run_loader();
    void store(Status outcome);

    LoadFn load_;
    std::chrono::milliseconds wait_;
    SpawnFn spawn_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    LoadState state_ = LoadState::NotStarted;
    std::string failure_;
};

RuntimeLoader& process_loader();

// The process's loader: start it (start-up), or wait for it (every AI job).
void start_runtime_loader();
Status ensure_runtime_loaded();

}  // namespace korvane::local_ai
