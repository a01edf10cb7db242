// The GPU probe and GPU status. Once per process the program decides whether this machine can
// run DirectML, which adapter it would use and whether the GPU is worth using by default.
// The probe asks a GpuBackend (the platform's graphics stack); a Linux build has none, so the
// probe answers unsupported with "not_windows" and inference runs on the CPU provider.
//
// A DirectML session that fails to build sets the process-wide GPU-disabled flag; from then on
// the status says "failed_this_run" and every task requests the CPU.
//
// Nothing here fails: every probe failure is an unsupported result with its reason.
// Thread-safe: the probe is a once-initialised value; the flag is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "local_ai/worker.h"

namespace korvane::local_ai {

struct GpuAdapter {
    std::string name;
    std::uint64_t vram_mb = 0;
    bool discrete = false;
    bool operator==(const GpuAdapter&) const = default;
};

enum class GpuUnsupportedReason { NotWindows, MissingRuntime, NoAdapter, FailedThisRun };

// "not_windows", "missing_runtime", "no_adapter", "failed_this_run".
std::string_view reason_text(GpuUnsupportedReason reason);
// NotWindows, MissingRuntime, NoAdapter, FailedThisRun (the names the log uses).
std::string_view reason_log_name(GpuUnsupportedReason reason);

// Invariant: unsupported means no adapters, no selection, not recommended and a reason.
struct GpuProbe {
    std::vector<GpuAdapter> adapters;
    std::optional<GpuAdapter> selected;
    bool supported = false;
    bool recommended = false;
    std::optional<GpuUnsupportedReason> reason;
};

// The answer of gpu_status.
struct GpuStatus {
    bool supported = false;
    std::optional<GpuUnsupportedReason> unsupported_reason;
    std::vector<GpuAdapter> adapters;
    std::optional<GpuAdapter> selected;
    bool recommended = false;
};

// Keys name, vramMb, discrete.
Json to_json(const GpuAdapter& adapter);
// Keys supported, unsupportedReason, adapters, selected, recommended.
Json to_json(const GpuStatus& status);

// What the command answers when the worker cannot: unsupported, "no_adapter", nothing listed.
GpuStatus fallback_status();

// One adapter's description as the graphics stack reports it.
struct AdapterDesc {
    std::u16string description;  // 128 UTF-16 units, NUL-padded
    std::uint32_t vendor_id = 0;
    std::uint32_t flags = 0;
    std::uint64_t dedicated_video_memory = 0;  // bytes
};
inline constexpr std::uint32_t kMicrosoftVendorId = 0x1414;
inline constexpr std::uint32_t kAdapterFlagSoftware = 2;

// The platform's graphics stack, as the probe uses it (DXGI, Direct3D 12, DirectML).
class GpuBackend {
public:
    virtual ~GpuBackend() = default;
    // Whether a runtime library of that name loads ("d3d12.dll", "directml.dll").
    virtual bool library_loadable(std::string_view name) = 0;
    // Creates the adapter factory; false when that fails.
    virtual bool open_factory() = 0;
    // The adapters in enumeration order: each the description, or nullopt when reading it failed.
    virtual std::vector<std::optional<AdapterDesc>> enumerate_adapters() = 0;
    // The first high-performance adapter, when the factory offers GPU preference at all and a
    // description could be read; nullopt otherwise.
    virtual std::optional<AdapterDesc> high_performance_adapter() = 0;
    // Whether a Direct3D 12 device at feature level 11.0 can be made on the default adapter.
    virtual bool device_test() = 0;
};

// The adapter record of a description; nullopt for software adapters.
std::optional<GpuAdapter> read_adapter_desc(const AdapterDesc& desc);

// Runs the probe on `backend`; null (a platform without DirectML) answers NotWindows.
GpuProbe probe_gpu(GpuBackend* backend);

// A probe result with the GPU-disabled flag. The process has one (process_gpu()); tests make
// their own from a fake backend.
class GpuState {
public:
    explicit GpuState(GpuProbe probe) : probe_(std::move(probe)) {}

    const GpuProbe& probe() const { return probe_; }
    // The probe combined with the flag.
    GpuStatus snapshot() const;
    // The device a task requests (true: GPU) for the interface's three-valued useGpu.
    bool resolve_use_gpu(std::optional<bool> use_gpu) const;
    // Whether a GPU session may be tried now: supported and not disabled.
    bool gpu_available() const { return probe_.supported && !disabled(); }

    bool disabled() const { return disabled_.load(std::memory_order_relaxed); }
    void set_disabled() { disabled_.store(true, std::memory_order_relaxed); }

private:
    GpuProbe probe_;
    std::atomic<bool> disabled_{false};
};

// Logs the probe's outcome on app_lib::gpu.
void log_probe(const GpuProbe& probe);

// The process's GPU state: probed (and logged) on first use with the platform's backend.
GpuState& process_gpu();

GpuStatus gpu_status_snapshot();
bool resolve_use_gpu(std::optional<bool> use_gpu);

// Command gpu_status: the snapshot, taken on the inference worker behind any running job;
// the fallback record when the worker cannot answer. Never an error.
GpuStatus gpu_status(local_ai::InferenceWorker& worker = local_ai::inference_worker());

}  // namespace korvane::local_ai
