/*
 * Wraps the ONNX Runtime C API in owning C++ objects, and builds, caches and runs model sessions
 * through it. A task first passes prepare_session_use(), then takes its cache's lock and calls
 * get_or_build_locked(), which answers a cached session or has create_inference_session() build
 * one on DirectML or the CPU. The task then runs the session, directly or through
 * run_taking_input(), and copies what it needs out of the returned values. The API table must be
 * loaded before a session or tensor is made. The process engine gives the four caches one GPU
 * state, so a failed GPU build in one task affects the others.
 */
#include "local_ai/inference.h"

#include "local_ai/cpu_status.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "local_ai/ort_runtime.h"

namespace korvane::local_ai {

namespace {

constexpr const char* kTarget = "app_lib::inference";

// Null until the runtime is loaded. need_api() turns that into an error; code that dereferences
// the answer directly relies on an earlier check or on holding an object the runtime made.
const local_ai::Api* loaded_api() { return local_ai::api(); }

// Runs one C API call; its failure becomes ONNX Runtime's error text.
Status check(const local_ai::Api& api, local_ai::OrtStatus* status) {
    // The C API reports success as a null status, so only a failure has a message to fetch.
    if (status == nullptr) return {};
    return err(local_ai::take_status_message(api, status));
}

Result<const local_ai::Api*> need_api() {
    const local_ai::Api* api = loaded_api();
    if (api == nullptr) return err("onnxruntime is not loaded");
    return api;
}

// The static is initialised once, even with several threads arriving together, and its first
// answer is kept, a null included. That is why tensor_over_bytes() calls need_api() before it
// comes here.
Result<const local_ai::OrtMemoryInfo*> cpu_memory_info() {
    static const local_ai::OrtMemoryInfo* info = [] {
        local_ai::OrtMemoryInfo* made = nullptr;
        const local_ai::Api* api = loaded_api();
        if (api != nullptr &&
            !check(*api, api->CreateCpuMemoryInfo(local_ai::kAllocatorArena, local_ai::kMemTypeDefault, &made)).ok())
            made = nullptr;
        return made;  // kept for the life of the process
    }();
    if (info == nullptr) return err("onnxruntime is not loaded");
    return info;
}

// The tensor borrows `data` without copying it, so the buffer must stay in place until the
// returned Value is gone. `bytes` has to cover the shape: {1, 3, 2, 2} of floats is 12 elements,
// hence 48 bytes.
Result<Value> tensor_over_bytes(void* data, std::size_t bytes, std::span<const std::int64_t> shape, int type) {
    KORVANE_TRY(need_api());
    auto info = cpu_memory_info();
    if (!info) return err(info.take_error());
    const local_ai::Api& api = *loaded_api();
    local_ai::OrtValue* value = nullptr;
    KORVANE_TRY(check(api, api.CreateTensorWithDataAsOrtValue(*info, data, bytes, shape.data(), shape.size(), type,
                                                              &value)));
    return Value(value);
}

// Releases session options on every path out of a build.
struct OptionsGuard {
    const local_ai::Api& api;
    // Stays null when CreateSessionOptions fails, and the destructor then has nothing to release.
    local_ai::OrtSessionOptions* options = nullptr;
    ~OptionsGuard() {
        if (options) api.ReleaseSessionOptions(options);
    }
};

// Maps a code to the runtime's level by table index, so code 4 becomes 99, which enables all
// optimisations. Codes outside 0 to 4, negative ones included, leave the options untouched and
// count as success.
Status set_level(const local_ai::Api& api, local_ai::OrtSessionOptions* options, int code) {
    static constexpr int kLevels[] = {0, 1, 2, 3, 99};
    if (code < 0 || code > 4) return {};  // 5: the runtime's default level stays
    return check(api, api.SetSessionGraphOptimizationLevel(options, kLevels[code]));
}

// The session keeps what it needs from the options, so build() can release them as soon as this
// returns. The raw session passes straight into a Session, which releases it.
Result<std::unique_ptr<Session>> create_session(const local_ai::Api& api, local_ai::OrtEnv* env,
                                                const std::filesystem::path& model, local_ai::OrtSessionOptions* options) {
    local_ai::OrtSession* session = nullptr;
    KORVANE_TRY(check(api, api.CreateSession(env, model.c_str(), options, &session)));
    return std::make_unique<Session>(session);
}

class RuntimeSessionBuilder final : public SessionBuilder {
public:
    Result<std::unique_ptr<Session>> build_gpu(const std::filesystem::path& model, int code) override {
        return build(model, code, [](const local_ai::Api& api, local_ai::OrtSessionOptions* options) -> Status {
            // The DirectML provider supports neither memory patterns nor parallel execution, so
            // both settings are made before the provider is appended.
            KORVANE_TRY(check(api, api.DisableMemPattern(options)));
            KORVANE_TRY(check(api, api.SetSessionExecutionMode(options, local_ai::kExecutionSequential)));
            // Keys and values are paired by position, and the 2 passed below is the number of
            // pairs; a new option needs an entry in both arrays and a higher count.
            const char* keys[] = {"performance_preference", "device_filter"};
            const char* values[] = {"high_performance", "gpu"};
            return check(api, api.SessionOptionsAppendExecutionProvider(options, "DML", keys, values, 2));
        });
    }

    Result<std::unique_ptr<Session>> build_cpu(const std::filesystem::path& model, int code) override {
        auto session = build(model, code, [](const local_ai::Api& api, local_ai::OrtSessionOptions* options) -> Status {
            // A desktop program: use the machine's CPUs, but let them sleep between runs.
            KORVANE_TRY(check(api, api.SetIntraOpNumThreads(options, cpu_session_threads())));
            return check(api, api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
        });
        // The prefix goes on a failure of any step in build(), not just the session's creation.
        // get_or_build_locked() puts the task and file in front of it.
        if (!session) return err("failed to load model: " + session.error());
        return session;
    }

private:
    // The steps both providers share: the API, the environment, options at the optimisation
    // level `code`; `configure` adds the provider's own settings before the session is made.
    template <class Configure>
    static Result<std::unique_ptr<Session>> build(const std::filesystem::path& model, int code, Configure configure) {
        auto api_ref = need_api();
        if (!api_ref) return err(api_ref.take_error());
        const local_ai::Api& api = **api_ref;
        // Sessions are created inside this environment, so it has to be there before any options
        // are spent on the build.
        auto env = local_ai::environment();
        if (!env) return err(env.take_error());
        // Declared before the options exist, so that each early return below releases them.
        OptionsGuard opts{api};
        KORVANE_TRY(check(api, api.CreateSessionOptions(&opts.options)));
        KORVANE_TRY(set_level(api, opts.options, code));
        // The runtime reads the options when the session is created; a setting made after that
        // would have no effect on it.
        KORVANE_TRY(configure(api, opts.options));
        return create_session(api, *env, model, opts.options);
    }
};

// Truncates to whole milliseconds, so 1.9 ms reads as 1. The steady clock keeps the figure right
// when the system time is changed during a build.
long long whole_ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}


// Asks for the count, then for one name at a time by index, so the names come back in the model's
// own order. A failure part way drops the names gathered so far.
Result<std::vector<std::string>> session_names(local_ai::OrtSession* session, bool outputs) {
    auto api_ref = need_api();
    if (!api_ref) return err(api_ref.take_error());
    const local_ai::Api& api = **api_ref;
    local_ai::OrtAllocator* allocator = nullptr;
    KORVANE_TRY(check(api, api.GetAllocatorWithDefaultOptions(&allocator)));
    std::size_t count = 0;
    KORVANE_TRY(check(api, outputs ? api.SessionGetOutputCount(session, &count)
                                   : api.SessionGetInputCount(session, &count)));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        KORVANE_TRY(check(api, outputs ? api.SessionGetOutputName(session, i, allocator, &name)
                                       : api.SessionGetInputName(session, i, allocator, &name)));
        // The runtime allocated this text with `allocator`: it is copied first, then handed back
        // to the same allocator.
        names.emplace_back(name);
        api.AllocatorFree(allocator, name);
    }
    return names;
}

// Does for shape information what OptionsGuard does for options: the three Value queries below can
// return at any failing call without leaking it.
struct ShapeInfo {
    const local_ai::Api& api;
    local_ai::OrtTensorTypeAndShapeInfo* info = nullptr;
    ~ShapeInfo() {
        if (info) api.ReleaseTensorTypeAndShapeInfo(info);
    }
};

}  // namespace

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // The inner exchange empties `other`, the outer one stores its pointer here and yields the
        // previous one. `old` then releases that previous value at the end of this block, so
        // neither pointer is leaked or released twice.
        Value old(std::exchange(value_, std::exchange(other.value_, nullptr)));
    }
    return *this;
}

Value::~Value() {
    // Default-constructed and moved-from values hold null and need no runtime to be destroyed.
    if (value_ != nullptr) loaded_api()->ReleaseValue(value_);
}

// Two calls are needed because the caller supplies the buffer: the first gives the number of
// dimensions, the second fills that many. A scalar has none and gives an empty vector.
Result<std::vector<std::int64_t>> Value::shape() const {
    auto api_ref = need_api();
    if (!api_ref) return err(api_ref.take_error());
    ShapeInfo shape{**api_ref};
    KORVANE_TRY(check(shape.api, shape.api.GetTensorTypeAndShape(value_, &shape.info)));
    std::size_t count = 0;
    KORVANE_TRY(check(shape.api, shape.api.GetDimensionsCount(shape.info, &count)));
    std::vector<std::int64_t> dims(count);
    KORVANE_TRY(check(shape.api, shape.api.GetDimensions(shape.info, dims.data(), count)));
    return dims;
}

Result<int> Value::element_type() const {
    auto api_ref = need_api();
    if (!api_ref) return err(api_ref.take_error());
    ShapeInfo shape{**api_ref};
    KORVANE_TRY(check(shape.api, shape.api.GetTensorTypeAndShape(value_, &shape.info)));
    int type = 0;
    KORVANE_TRY(check(shape.api, shape.api.GetTensorElementType(shape.info, &type)));
    return type;
}

// The product of the dimensions: {1, 3, 4} gives 12, a scalar gives 1, and a dimension of 0 gives
// 0.
Result<std::size_t> Value::element_count() const {
    auto api_ref = need_api();
    if (!api_ref) return err(api_ref.take_error());
    ShapeInfo shape{**api_ref};
    KORVANE_TRY(check(shape.api, shape.api.GetTensorTypeAndShape(value_, &shape.info)));
    std::size_t count = 0;
    KORVANE_TRY(check(shape.api, shape.api.GetTensorShapeElementCount(shape.info, &count)));
    return count;
}

// The type test comes before the untyped pointer is handed out. Reading float16 data as float
// would take four bytes for each two-byte element and run past the tensor's end. The pointer leads
// into the tensor itself and is good only while this Value lives.
Result<void*> Value::data_as(int wanted, std::string_view name) const {
    auto type = element_type();
    if (!type) return err(type.take_error());
    if (*type != wanted) return err(fmt::format("the tensor holds element type {}, not {}", *type, name));
    // element_type() has just succeeded through need_api(), so the API is known to be loaded.
    const local_ai::Api& api = *loaded_api();
    void* data = nullptr;
    KORVANE_TRY(check(api, api.GetTensorMutableData(value_, &data)));
    return data;
}

Result<const float*> Value::float_data() const {
    auto data = data_as(local_ai::kElementFloat, "float");
    if (!data) return err(data.take_error());
    return static_cast<const float*>(*data);
}

// Gives the raw 16-bit patterns; turning them into floats is left to the caller.
Result<const std::uint16_t*> Value::float16_data() const {
    auto data = data_as(local_ai::kElementFloat16, "float16");
    if (!data) return err(data.take_error());
    return static_cast<const std::uint16_t*>(*data);
}

// `count` is in elements and the runtime wants bytes: 1000 floats are passed as 4000 bytes, while
// tensor_over_f16() passes 2000 for the same count.
Result<Value> tensor_over(float* data, std::size_t count, std::span<const std::int64_t> shape) {
    return tensor_over_bytes(data, count * sizeof(float), shape, local_ai::kElementFloat);
}

Result<Value> tensor_over_f16(std::uint16_t* data, std::size_t count, std::span<const std::int64_t> shape) {
    return tensor_over_bytes(data, count * sizeof(std::uint16_t), shape, local_ai::kElementFloat16);
}

Session::~Session() {
    if (session_ != nullptr) loaded_api()->ReleaseSession(session_);
}

Result<std::vector<std::string>> Session::input_names() const { return session_names(session_, false); }

Result<std::vector<std::string>> Session::output_names() const { return session_names(session_, true); }

// The arrays built here borrow the callers' names and values, so those must stay alive until the
// call returns. Names and values match by index.
Result<std::vector<Value>> Session::run(std::span<const NamedInput> inputs, std::span<const std::string> outputs) {
    auto api_ref = need_api();
    if (!api_ref) return err(api_ref.take_error());
    const local_ai::Api& api = **api_ref;
    std::vector<const char*> input_names;
    std::vector<const local_ai::OrtValue*> input_values;
    for (const auto& input : inputs) {
        input_names.push_back(input.name);
        input_values.push_back(input.value->get());
    }
    std::vector<const char*> output_names;
    for (const auto& name : outputs) output_names.push_back(name.c_str());
    // A null entry asks the runtime to allocate that output itself. The loop after the run gives
    // each result an owner.
    std::vector<local_ai::OrtValue*> raw(outputs.size(), nullptr);
    KORVANE_TRY(check(api, api.Run(session_, nullptr, input_names.data(), input_values.data(), input_names.size(),
                                   output_names.data(), output_names.size(), raw.data())));
    std::vector<Value> values;
    for (auto* value : raw) values.emplace_back(value);
    return values;
}

// Takes the input over so that its memory can be freed as soon as the run ends, before the caller
// starts on the outputs. The output names are tested first, and if one is missing the caller's
// vector has not yet been moved from.
Result<std::vector<Value>> run_taking_input(Session& session, std::vector<float>&& input,
                                            std::span<const std::int64_t> shape, const char* input_name,
                                            std::span<const std::string> outputs) {
    auto names = session.output_names();
    if (!names.ok()) return err(names.take_error());
    for (const auto& wanted : outputs)
        if (std::find(names->begin(), names->end(), wanted) == names->end())
            return err(fmt::format("the model has no output \"{}\"", wanted));
    std::vector<float> owned = std::move(input);
    auto values = [&]() -> Result<std::vector<Value>> {
        auto tensor = tensor_over(owned.data(), owned.size(), shape);
        if (!tensor.ok()) return err(tensor.take_error());
        const NamedInput inputs[] = {{input_name, &*tensor}};
        return session.run(inputs, outputs);
    }();  // the tensor over `owned` is released here, before its buffer
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity
    // allocated.
    std::vector<float>().swap(owned);
    return values;
}

// The copy is independent of `value`, so it can outlive the tensor and the cache lock. A tensor of
// another element type, float16 included, is an error.
Result<std::vector<float>> copy_floats(const Value& value) {
    auto count = value.element_count();
    if (!count.ok()) return err(count.take_error());
    auto data = value.float_data();
    if (!data.ok()) return err(data.take_error());
    return std::vector<float>(*data, *data + *count);
}

SessionBuilder& runtime_session_builder() {
    static RuntimeSessionBuilder builder;
    return builder;
}

// Counts the CPUs in the process's affinity mask: on a 16-CPU machine with the process pinned to
// 4, the answer is 4. If the mask can't be read, the hardware count is used, raised to 1 because
// the library may report 0.
int cpu_session_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// `used_gpu` in the answer tells where the session really runs, which can differ from what was
// asked. A GPU failure is logged and swallowed; an error comes back only when the CPU build fails
// too.
Result<BuildResult> create_inference_session(const std::filesystem::path& model, bool use_gpu, int code,
                                             local_ai::GpuState& gpu, SessionBuilder& builder) {
    if (use_gpu && gpu.gpu_available()) {
        auto session = builder.build_gpu(model, code);
        if (session) return BuildResult{std::move(*session), true};
        // Also when the provider would not append: running on the CPU while calling it the GPU
        // would misreport, mislog and miscache the session.
        KLOG_WARN("app_lib::gpu", "gpu: DirectML session failed, falling back to CPU: {}", session.error());
        // Set before the CPU build, so the GPU stays disabled whether or not that build succeeds.
        gpu.set_disabled();
    }
    auto session = builder.build_cpu(model, code);
    if (!session) return err(session.take_error());
    return BuildResult{std::move(*session), false};
}

// The device is part of the key, so one model file can have a GPU and a CPU session cached side by
// side.
std::string session_key(bool on_gpu, std::string_view file) {
    return fmt::format("{}::{}", on_gpu ? "gpu" : "cpu", file);
}

// Each task has its own cache and lock, so a long detection does not hold up a depth estimate. The
// cache is not destroyed at exit, so no session is released while the process is being torn down.
SessionCache& detection_cache() {
    static SessionCache* cache = new SessionCache("object detection");  // lives until the process ends
    return *cache;
}

SessionCache& depth_cache() {
    static SessionCache* cache = new SessionCache("depth estimation");  // lives until the process ends
    return *cache;
}

SessionCache& background_cache() {
    static SessionCache* cache = new SessionCache("background removal");  // lives until the process ends
    return *cache;
}

SessionCache& upscale_cache() {
    static SessionCache* cache = new SessionCache("upscale");  // lives until the process ends
    return *cache;
}

const Engine& process_engine() {
    static const Engine engine{has_avx2, local_ai::ensure_runtime_loaded, &local_ai::process_gpu(),
                               &runtime_session_builder()};
    return engine;
}

// Runs before the cache lock is taken, so a slow runtime load does not block other users of the
// cache. The CPU test comes first and ends the task before the runtime is asked for.
Status prepare_session_use(const Engine& engine, std::string_view task) {
    if (!engine.cpu_supported()) return err("cpu_unsupported");
    KLOG_INFO(kTarget, "{}: loading onnxruntime", task);
    return engine.ensure_runtime();
}

// The cache keeps ownership of the session, so the returned pointer must be used only while the
// caller still holds the lock.
Result<Session*> get_or_build_locked(const Engine& engine, SessionCache& cache, const AppHandle& app,
                                     std::string_view file, bool want_gpu, int code) {
    // Looks under the device a build would try now. Once the GPU is unavailable, a GPU request
    // finds the CPU session here.
    const bool on_gpu = want_gpu && engine.gpu->gpu_available();
    if (auto found = cache.sessions.find(session_key(on_gpu, file)); found != cache.sessions.end())
        return found->second.get();

    auto path = local_ai::model_path(app, file);
    if (!path) return err(path.take_error());
    // With an error code, exists() does not throw; a path that can't be examined is answered as
    // missing.
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return err("model_missing");

    const char* device = on_gpu ? "gpu" : "cpu";
    KLOG_INFO(kTarget, "{}: building {} session on {}", cache.label, file, device);
    const auto start = std::chrono::steady_clock::now();
    auto built = create_inference_session(*path, want_gpu, code, *engine.gpu, *engine.builder);
    if (!built) return err(fmt::format("failed to load {} model {}: {}", cache.label, file, built.error()));
    KLOG_INFO(kTarget, "{}: loaded {} on {} in {}ms", cache.label, file, built->used_gpu ? "gpu" : "cpu",
              whole_ms_since(start));
    // Keyed by the device really used: after a GPU request falls back, the session is stored under
    // "cpu::{file}". A CPU session already there is replaced, and destroyed, by the assignment
    // below.
    auto& slot = cache.sessions[session_key(built->used_gpu, file)];
    slot = std::move(built->session);
    return slot.get();
}

}  // namespace korvane::local_ai
