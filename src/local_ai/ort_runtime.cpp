/*
 * Opens the ONNX Runtime library, checks its version, publishes the bound function table in an
 * atomic pointer and creates one shared environment on demand. A RuntimeLoader runs that load on a
 * separate thread and records the outcome under its lock, where waiting jobs pick it up. The order
 * matters: environment() refuses to work until the table is published and the configured flag is
 * set. Table, library and environment are then kept until the process ends, so pointers to them
 * can be handed out without ownership.
 */
#include "local_ai/ort_runtime.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <charconv>
#include <exception>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace korvane::local_ai {

namespace {

constexpr const char* kTarget = "app_lib::inference";
constexpr const char* kFailed = "processing_failed";

// Stored with release and read with acquire, so a thread that sees the pointer also sees the
// filled table behind it. It goes from null to a table and never back.
std::atomic<const local_ai::Api*> g_api{nullptr};
// Set after g_api is stored; a caller of environment() that arrives between the two steps is still
// told that the library is not loaded.
std::atomic<bool> g_env_configured{false};

// Held during creation as well as the check, so simultaneous first callers end up sharing one
// environment.
std::mutex g_env_lock;
local_ai::OrtEnv* g_env = nullptr;  // guarded by g_env_lock; never released

long long whole_ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// "1.24.3" -> true when the major version is 1 and the minor at least 24.
bool version_supported(std::string_view version) {
    auto dot = version.find('.');
    if (dot == std::string_view::npos || version.substr(0, dot) != "1") return false;
    auto rest = version.substr(dot + 1);
    unsigned minor = 0;
    // Comparing numbers matters because as text "1.9" would sort above "1.24". For "1.24.3" the
    // parse starts at "24.3" and stops at the dot with 24, which passes; "1.9.0" gives 9 and
    // fails. A missing, non-numeric or overflowing minor is refused.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), minor);
    if (ec != std::errc() || end == rest.data()) return false;
    return minor >= 24;
}

// Opens the library and binds the API table; the error text is the system's or ours.
Result<const local_ai::Api*> bind_library(const std::filesystem::path& path) {
    // RTLD_NOW makes unresolved symbols fail here rather than at some later call, and RTLD_LOCAL
    // keeps the library's symbols from serving other libraries' lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once into a variable, because dlerror() clears the error it returns and a second
        // call would give null.
        const char* why = dlerror();
        return err(why ? why : "dlopen failed");
    }
    // The library stays loaded for the life of the process, whatever follows.
    auto get_base = reinterpret_cast<local_ai::GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
    if (get_base == nullptr) return err("the library does not export OrtGetApiBase");
    const local_ai::OrtApiBase* base = get_base();
    if (base == nullptr || base->GetApi == nullptr || base->GetVersionString == nullptr)
        return err("OrtGetApiBase returned no API base");
    const char* version = base->GetVersionString();
    std::string_view version_text = version ? version : "";
    // Checked before GetApi so that an older library is reported by its version.
    if (!version_supported(version_text))
        return err(fmt::format("ONNX Runtime {} is older than 1.24 or not a 1.x release", version_text));
    const void* table = base->GetApi(local_ai::kApiVersion);
    if (table == nullptr)
        return err(fmt::format("ONNX Runtime {} does not offer API version {}", version_text, local_ai::kApiVersion));
    // Bound once per process; a second load finds the same library and keeps the first table.
    static const local_ai::Api bound = local_ai::bind_api(table);
    // The static outlives every caller, so its address can be kept in g_api.
    return &bound;
}

void discard_runtime_log(void*, int, const char*, const char*, const char*, const char*) {}

}  // namespace

std::string take_status_message(const local_ai::Api& api, local_ai::OrtStatus* status) {
    if (status == nullptr) return {};
    const char* message = api.GetErrorMessage(status);
    // The copy must be made before the release below, which frees the message.
    std::string text = message ? message : "";
    api.ReleaseStatus(status);
    return text;
}

void log_runtime_dll_state(std::string_view phase) {
    for (const char* name : {kLibraryName, kProvidersSharedName}) {
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so asking
        // never loads it.
        void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) {
            KLOG_INFO(kTarget, "onnxruntime: {}, {} is not loaded", phase, name);
            continue;
        }
        // This placeholder is logged when the lookup fails or the loader records an empty name.
        std::string path = "<path unavailable>";
        struct link_map* map = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
            map->l_name[0] != '\0')
            path = map->l_name;
        dlclose(handle);  // drops only the reference that the query took
        KLOG_INFO(kTarget, "onnxruntime: {}, {} is loaded from {}", phase, name, path);
    }
}

Status load_onnxruntime_from(const std::filesystem::path& folder) {
    const std::filesystem::path library = folder / kLibraryName;
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    if (!std::filesystem::exists(library, ec)) {
        KLOG_ERROR(kTarget, "{} is not beside the executable; the install is incomplete", kLibraryName);
        return err(kFailed);
    }
    const auto start = std::chrono::steady_clock::now();
    log_runtime_dll_state("before load");
    std::uintmax_t bytes = std::filesystem::file_size(library, ec);
    // The size is only logged, so failing to read it does not stop the load.
    if (ec) bytes = 0;
    KLOG_INFO(kTarget, "onnxruntime: mapping the dll ({} bytes)", bytes);

    auto bound = bind_library(library);
    if (!bound) {
        KLOG_ERROR(kTarget, "failed to load {}: {}", kLibraryName, bound.error());
        return err(kFailed);
    }
    g_api.store(*bound, std::memory_order_release);
    KLOG_INFO(kTarget, "onnxruntime: dll mapped in {}ms, creating environment", whole_ms_since(start));

    // The environment itself is created by the first session build (environment()).
    if (g_env_configured.exchange(true))
        KLOG_WARN(kTarget, "onnxruntime environment was already configured; using the existing one");
    KLOG_INFO(kTarget, "onnxruntime loaded in {}ms", whole_ms_since(start));
    log_runtime_dll_state("after load");
    return {};
}

Status load_onnxruntime() {
    std::error_code ec;
    // The link leads to the running binary, so the folder does not depend on the working
    // directory.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        KLOG_ERROR(kTarget, "could not locate the executable to find onnxruntime: {}", ec.message());
        return err(kFailed);
    }
    return load_onnxruntime_from(exe.parent_path());
}

const local_ai::Api* api() { return g_api.load(std::memory_order_acquire); }

Result<local_ai::OrtEnv*> environment() {
    const local_ai::Api* ort = api();
    if (ort == nullptr || !g_env_configured.load()) return err("onnxruntime is not loaded");
    std::lock_guard guard(g_env_lock);
    // A failed creation leaves g_env null, so the next call tries again.
    if (g_env != nullptr) return g_env;
    local_ai::OrtEnv* env = nullptr;
    if (auto* status = ort->CreateEnvWithCustomLogger(discard_runtime_log, nullptr, local_ai::kLoggingVerbose,
                                                      "default", &env))
        return err(take_status_message(*ort, status));
    if (auto* status = ort->EnableTelemetryEvents(env)) {
        std::string message = take_status_message(*ort, status);
        // The environment is not in g_env yet, so without this release it would leak.
        ort->ReleaseEnv(env);
        return err(std::move(message));
    }
    g_env = env;
    return env;
}

RuntimeLoader::RuntimeLoader(LoadFn load, std::chrono::milliseconds wait, SpawnFn spawn)
    : load_(std::move(load)), wait_(wait), spawn_(std::move(spawn)) {
    // The default thread is detached and nobody joins it, so the loader object must outlive the
    // load.
    if (!spawn_) spawn_ = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

void RuntimeLoader::start() {
    {
        std::lock_guard guard(lock_);
        // Moving to Loading under the lock lets exactly one caller go on to spawn. The lock is
        // dropped before spawn_ runs, so even a spawner that runs the body at once can reach
        // store() without deadlock.
        if (state_ != LoadState::NotStarted) return;
        state_ = LoadState::Loading;
    }
    try {
        spawn_([this] { run_loader(); });
    } catch (const std::exception& e) {
        // Without a loader nothing would ever leave Loading and every job would wait in vain.
        KLOG_ERROR(kTarget, "onnxruntime: failed to spawn thread: {}", e.what());
        store(err(kFailed));
    }
}

void RuntimeLoader::run_loader() {
    // Starting from failure means that an exception from load_ still stores an error and wakes the
    // waiters.
    Status outcome = err(kFailed);
    try {
        outcome = load_();
    } catch (const std::exception& e) {
        KLOG_ERROR(kTarget, "onnxruntime: the loader thread failed: {}", e.what());
    } catch (...) {
        KLOG_ERROR(kTarget, "onnxruntime: the loader thread failed");
    }
    if (outcome.ok())
        KLOG_INFO(kTarget, "onnxruntime: ready");
    else
        KLOG_WARN(kTarget, "onnxruntime: load failed ({})", outcome.error());
    store(std::move(outcome));
}

void RuntimeLoader::store(Status outcome) {
    {
        std::lock_guard guard(lock_);
        if (outcome.ok()) {
            state_ = LoadState::Ready;
        } else {
            state_ = LoadState::Failed;
            failure_ = outcome.error();
        }
    }
    // Several jobs may be waiting, so all are woken, after the lock is free for them to take.
    changed_.notify_all();
}

Status RuntimeLoader::ensure_loaded() {
    start();
    std::unique_lock guard(lock_);
    // Fixed once, so wake-ups do not extend the wait: with 90 s allowed, a spurious wake-up at 30
    // s leaves 60 s.
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    const auto timed_out = [this] {
        KLOG_WARN(kTarget, "onnxruntime: still loading after {}s, giving this caller an answer",
                  std::chrono::duration_cast<std::chrono::seconds>(wait_).count());
        // Only this caller gives up. The state stays Loading, and a later call can still find it
        // Ready.
        return err("runtime_load_timeout");
    };
    for (;;) {
        if (state_ == LoadState::Ready) return {};
        // Failure is final, since start() acts only on NotStarted and the load is not retried.
        if (state_ == LoadState::Failed) return err(failure_);
        if (std::chrono::steady_clock::now() >= deadline) return timed_out();
        // The outcome may arrive just as the wait expires, so the state is looked at again; a
        // finished load goes round the loop and is returned instead of a timeout.
        if (changed_.wait_until(guard, deadline) == std::cv_status::timeout && state_ != LoadState::Ready &&
            state_ != LoadState::Failed)
            return timed_out();
    }
}

LoadState RuntimeLoader::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

RuntimeLoader& process_loader() {
    // Never destroyed: the detached loader thread may still use it while the process exits.
    static RuntimeLoader* loader = new RuntimeLoader([] { return load_onnxruntime(); });
    return *loader;
}

void start_runtime_loader() { process_loader().start(); }

Status ensure_runtime_loaded() { return process_loader().ensure_loaded(); }

}  // namespace korvane::local_ai
