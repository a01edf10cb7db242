/*
 * Works out whether a GPU can be used and combines that fixed finding with a flag that can switch
 * it off later. probe_gpu questions the backend in stages and stops at the first missing piece;
 * process_gpu keeps the result in one GpuState. From there snapshot builds the status for display,
 * while resolve_use_gpu picks the device for a job. Both consult the same flag, so the reported
 * status and the device choice follow the same rule.
 */
#include "local_ai/gpu.h"

#include "base/log.h"
#include "base/text_util.h"
#include "local_ai/worker.h"

namespace korvane::local_ai {

namespace {

constexpr const char* kTarget = "app_lib::gpu";

// Leaves the other fields at their defaults, which is what keeps the GpuProbe invariant for
// unsupported results.
GpuProbe unsupported(GpuUnsupportedReason reason) {
    GpuProbe probe;
    probe.reason = reason;
    return probe;
}

// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16_lossy(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
            // extra step of `i` then skips the low half, which would otherwise come out as U+FFFD.
            base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            base::append_utf8(out, 0xFFFD);
        } else {
            base::append_utf8(out, unit);
        }
    }
    return out;
}

std::string trim(std::string text) {
    constexpr const char* kSpace = " \t\n\v\f\r";
    auto first = text.find_first_not_of(kSpace);
    // Text of nothing but spaces must leave here, since substr would throw on a start of npos.
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

Json reason_json(const std::optional<GpuUnsupportedReason>& reason) {
    return reason ? Json(std::string(reason_text(*reason))) : Json(nullptr);
}

}  // namespace

std::string_view reason_text(GpuUnsupportedReason reason) {
    switch (reason) {
        case GpuUnsupportedReason::NotWindows: return "not_windows";
        case GpuUnsupportedReason::MissingRuntime: return "missing_runtime";
        case GpuUnsupportedReason::NoAdapter: return "no_adapter";
        case GpuUnsupportedReason::FailedThisRun: return "failed_this_run";
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // when a new enumerator is not handled.
    return "no_adapter";
}

std::string_view reason_log_name(GpuUnsupportedReason reason) {
    switch (reason) {
        case GpuUnsupportedReason::NotWindows: return "NotWindows";
        case GpuUnsupportedReason::MissingRuntime: return "MissingRuntime";
        case GpuUnsupportedReason::NoAdapter: return "NoAdapter";
        case GpuUnsupportedReason::FailedThisRun: return "FailedThisRun";
    }
    return "NoAdapter";
}

Json to_json(const GpuAdapter& adapter) {
    Json out = Json::object();
    out["name"] = adapter.name;
    out["vramMb"] = adapter.vram_mb;
    out["discrete"] = adapter.discrete;
    return out;
}

Json to_json(const GpuStatus& status) {
    Json out = Json::object();
    out["supported"] = status.supported;
    out["unsupportedReason"] = reason_json(status.unsupported_reason);
    Json adapters = Json::array();
    for (const auto& adapter : status.adapters) adapters.push_back(to_json(adapter));
    out["adapters"] = std::move(adapters);
    out["selected"] = status.selected ? to_json(*status.selected) : Json(nullptr);
    out["recommended"] = status.recommended;
    return out;
}

GpuStatus fallback_status() {
    GpuStatus status;
    status.unsupported_reason = GpuUnsupportedReason::NoAdapter;
    return status;
}

std::optional<GpuAdapter> read_adapter_desc(const AdapterDesc& desc) {
    // Either mark is enough to drop the adapter; other flag bits are ignored.
    if (desc.vendor_id == kMicrosoftVendorId || (desc.flags & kAdapterFlagSoftware) != 0) return std::nullopt;
    std::u16string_view units(desc.description);
    // The NUL padding has to go before trim, which does not count NUL as space and would leave
    // blanks in front of the padding.
    if (units.size() > 128) units = units.substr(0, 128);
    while (!units.empty() && units.back() == u'\0') units.remove_suffix(1);
    GpuAdapter adapter;
    adapter.name = trim(utf16_lossy(units));
    // Bytes to whole MiB, rounded down: 8589934592 gives 8192. Less than 1 MiB gives 0 here but
    // still counts as discrete, because the next line tests the bytes.
    adapter.vram_mb = desc.dedicated_video_memory >> 20;
    adapter.discrete = desc.dedicated_video_memory != 0;
    return adapter;
}

GpuProbe probe_gpu(GpuBackend* backend) {
    if (backend == nullptr) return unsupported(GpuUnsupportedReason::NotWindows);
    if (!backend->library_loadable("d3d12.dll") || !backend->library_loadable("directml.dll"))
        return unsupported(GpuUnsupportedReason::MissingRuntime);
    // The factory must be open before the adapter queries below, which depend on it.
    if (!backend->open_factory()) return unsupported(GpuUnsupportedReason::MissingRuntime);

    std::vector<GpuAdapter> adapters;
    // Unreadable descriptions and software adapters are skipped one by one, so a single bad entry
    // does not fail the probe.
    for (const auto& desc : backend->enumerate_adapters())
        if (desc)
            if (auto adapter = read_adapter_desc(*desc)) adapters.push_back(std::move(*adapter));
    if (adapters.empty()) return unsupported(GpuUnsupportedReason::NoAdapter);

    std::optional<GpuAdapter> selected;
    // The preferred adapter passes the same software filter, so `selected` can still be empty
    // afterwards and the memory comparison takes over.
    if (auto preferred = backend->high_performance_adapter()) selected = read_adapter_desc(*preferred);
    if (!selected) {
        // The most dedicated memory; among equals the later adapter wins.
        const GpuAdapter* best = &adapters.front();
        for (const auto& adapter : adapters)
            if (adapter.vram_mb >= best->vram_mb) best = &adapter;
        // Copied, because `best` points into `adapters`, which is moved away below.
        selected = *best;
    }
    // A listed adapter does not prove that a device can be made. Failure here discards the
    // adapters found and reports NoAdapter.
    if (!backend->device_test()) return unsupported(GpuUnsupportedReason::NoAdapter);

    GpuProbe probe;
    probe.supported = true;
    // Must be read before `selected` is moved. A discrete adapter with 2048 MB is recommended, one
    // with 2047 MB is not.
    probe.recommended = selected->discrete && selected->vram_mb >= 2048;
    probe.adapters = std::move(adapters);
    probe.selected = std::move(selected);
    return probe;
}

GpuStatus GpuState::snapshot() const {
    GpuStatus status;
    status.supported = probe_.supported;
    status.unsupported_reason = probe_.reason;
    status.adapters = probe_.adapters;
    status.selected = probe_.selected;
    status.recommended = probe_.recommended;
    // The flag changes only a supported probe, so a machine that never qualified keeps its first
    // reason. The adapters and the selection stay filled in, so unlike an unsupported probe this
    // status can still list them.
    if (status.supported && disabled()) {
        status.supported = false;
        status.unsupported_reason = GpuUnsupportedReason::FailedThisRun;
        status.recommended = false;
    }
    return status;
}

bool GpuState::resolve_use_gpu(std::optional<bool> use_gpu) const {
    // An explicit true cannot force a GPU that is unsupported or disabled; the request falls back
    // to the CPU.
    if (!gpu_available()) return false;
    return use_gpu.value_or(probe_.recommended);
}

void log_probe(const GpuProbe& probe) {
    // probe_gpu sets a selection on every supported result, so an empty one means unsupported. The
    // line then reads, for example, "gpu: unavailable (Some(NotWindows))".
    if (!probe.selected) {
        KLOG_INFO(kTarget, "gpu: unavailable ({})",
                  probe.reason ? fmt::format("Some({})", reason_log_name(*probe.reason)) : std::string("None"));
        return;
    }
    KLOG_INFO(kTarget, "gpu: {} ({}MB, discrete={}) supported={} recommended={}", probe.selected->name,
              probe.selected->vram_mb, probe.selected->discrete, probe.supported, probe.recommended);
}

GpuState& process_gpu() {
    // The first caller runs the probe while concurrent callers wait. The state is held by pointer
    // and not destroyed at exit, so threads still running then can go on using it.
    static GpuState* state = [] {
        // This build's platform has no DXGI, Direct3D 12 or DirectML: no backend to ask.
        GpuProbe probe = probe_gpu(nullptr);
        log_probe(probe);
        return new GpuState(std::move(probe));  // lives until the process ends
    }();
    return *state;
}

GpuStatus gpu_status_snapshot() { return process_gpu().snapshot(); }

bool resolve_use_gpu(std::optional<bool> use_gpu) { return process_gpu().resolve_use_gpu(use_gpu); }

GpuStatus gpu_status(local_ai::InferenceWorker& worker) {
    // Queued like any other job, so the snapshot reflects a GPU disabled by the jobs ahead of it.
    auto answer =
        local_ai::dispatch_to_worker<GpuStatus>([] { return Result<GpuStatus>(gpu_status_snapshot()); }, worker);
    return answer ? std::move(answer).value() : fallback_status();
}

}  // namespace korvane::local_ai
