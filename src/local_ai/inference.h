// Inference sessions and the four session caches. A session is built once per model file and
// device and kept for the rest of the process. A GPU request tries DirectML first; when that
// build fails in any step (the provider not appending included) the process-wide GPU-disabled
// flag is set and the session is built on the CPU provider instead, with intra-op threads for
// every CPU the process may use and no spinning while idle.
//
// Every local AI task runs with_session(): the CPU test, the wait for ONNX Runtime, the cache
// lock, the lookup or build, then its own model run while the lock is held.
//
// Errors: "cpu_unsupported", the runtime wait's codes, the models folder's codes,
// "model_missing", "failed to load {task} model {file}: {error}", ONNX Runtime's texts.
// Thread-safe: each cache is guarded by its lock; sessions are used only under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "local_ai/gpu.h"
#include "base/log.h"
#include "local_ai/models.h"
#include "local_ai/ort_api.h"
#include "base/result.h"

namespace korvane::local_ai {

// An ONNX Runtime value (a tensor), released with the object.
class Value {
public:
    Value() = default;
    explicit Value(local_ai::OrtValue* value) : value_(value) {}
    Value(Value&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value();

    local_ai::OrtValue* get() const { return value_; }
    Result<std::vector<std::int64_t>> shape() const;
    Result<int> element_type() const;
    Result<std::size_t> element_count() const;
    // The tensor's data; fails unless its element type is float (float16).
    Result<const float*> float_data() const;
    Result<const std::uint16_t*> float16_data() const;

private:
    Result<void*> data_as(int element_type, std::string_view name) const;
    local_ai::OrtValue* value_ = nullptr;
};

// A tensor over the caller's buffer of `count` elements, which must outlive the value.
Result<Value> tensor_over(float* data, std::size_t count, std::span<const std::int64_t> shape);
Result<Value> tensor_over_f16(std::uint16_t* data, std::size_t count, std::span<const std::int64_t> shape);

struct NamedInput {
    const char* name;
    const Value* value;
};

class Session {
public:
    explicit Session(local_ai::OrtSession* session) : session_(session) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    Result<std::vector<std::string>> input_names() const;
    Result<std::vector<std::string>> output_names() const;
    // Runs once with the named inputs; answers the named outputs in the order asked.
    Result<std::vector<Value>> run(std::span<const NamedInput> inputs, std::span<const std::string> outputs);

private:
    local_ai::OrtSession* session_;
};

// Graph optimisation codes: 0 to 4 set levels 0, 1, 2, 3 and 99; 5 keeps the runtime's default.
inline constexpr int kOptimisationDefault = 5;
inline constexpr int kOptimisationBasic = 1;

// The steps of one session build, so that the DirectML fall-back can be exercised with a fake.
class SessionBuilder {
public:
    virtual ~SessionBuilder() = default;
    // DirectML: options, level, memory pattern off, sequential execution, the DirectML
    // provider, the session. Stops at the first failing step with its error text.
    virtual Result<std::unique_ptr<Session>> build_gpu(const std::filesystem::path& model, int code) = 0;
    // CPU provider: options, level, threads and no spinning, the session ("failed to load
    // model: {error}" when the session itself cannot be made).
    virtual Result<std::unique_ptr<Session>> build_cpu(const std::filesystem::path& model, int code) = 0;
};

// The builder on the loaded ONNX Runtime.
SessionBuilder& runtime_session_builder();

// Intra-op threads of CPU sessions: the CPUs this process may run on.
int cpu_session_threads();

struct BuildResult {
    std::unique_ptr<Session> session;
    bool used_gpu = false;
};

// Builds a session for `model`; on the GPU only when asked and `gpu` allows it.
Result<BuildResult> create_inference_session(const std::filesystem::path& model, bool use_gpu, int code,
                                             local_ai::GpuState& gpu, SessionBuilder& builder);

// "gpu::{file}" or "cpu::{file}".
std::string session_key(bool on_gpu, std::string_view file);

struct SessionCache {
    explicit SessionCache(std::string task_label) : label(std::move(task_label)) {}
    const std::string label;
    std::mutex lock;
    std::map<std::string, std::unique_ptr<Session>, std::less<>> sessions;  // guarded by lock
};

SessionCache& detection_cache();
SessionCache& depth_cache();
SessionCache& background_cache();
SessionCache& upscale_cache();

// What the get-or-build sequence relies on. The process has one (process_engine()); tests
// assemble their own.
struct Engine {
    std::function<bool()> cpu_supported;  // the AVX2 test
    std::function<Status()> ensure_runtime;
    local_ai::GpuState* gpu;
    SessionBuilder* builder;
};
const Engine& process_engine();

// Steps before the cache lock: the CPU test, the log line and the wait for the runtime.
Status prepare_session_use(const Engine& engine, std::string_view task);
// Under the cache lock: the cached session for the requested device, or a new one.
Result<Session*> get_or_build_locked(const Engine& engine, SessionCache& cache, const AppHandle& app,
                                     std::string_view file, bool want_gpu, int code);

// Runs `run(Session&)` -> Result<T> with the task's session for `file`, holding the cache's lock.
template <class T, class Run>
Result<T> with_session(const Engine& engine, SessionCache& cache, const AppHandle& app, std::string_view file,
                       bool want_gpu, int code, Run&& run) {
    KORVANE_TRY(prepare_session_use(engine, cache.label));
    std::lock_guard guard(cache.lock);
    KLOG_INFO("app_lib::inference", "{}: session cache locked", cache.label);
    auto session = get_or_build_locked(engine, cache, app, file, want_gpu, code);
    if (!session) return err(session.take_error());
    return run(**session);
}

}  // namespace korvane::local_ai
