/*
 * The AVX2 decision is kept apart from the instructions that feed it: detect_avx2 works on a
 * CpuQueries pair, hardware_queries supplies the real ones, and has_avx2 joins the two and keeps
 * the result for processor_cpu_status. Builds for other architectures leave the queries out and
 * answer with a fixed reason.
 */
#include "local_ai/cpu_status.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KORVANE_X86 1
#else
#define KORVANE_X86 0
#endif

namespace korvane::local_ai {

Json to_json(const CpuStatus& status) {
    Json out;
    out["supported"] = status.supported;
    out["unsupportedReason"] = status.unsupported_reason ? Json(*status.unsupported_reason) : Json(nullptr);
    return out;
}


bool detect_avx2(const CpuQueries& q) {
    constexpr std::uint32_t kXsave = 1u << 26, kOsxsave = 1u << 27, kAvx2 = 1u << 5;
    constexpr std::uint64_t kSseAvxState = 0b110;
    const std::uint32_t max_leaf = q.cpuid(0, 0).eax;
    if (max_leaf < 1) return false;
    const CpuidRegs leaf1 = q.cpuid(1, 0);
    // XGETBV raises an invalid-opcode fault unless the system enabled it (OSXSAVE).
    if ((leaf1.ecx & (kXsave | kOsxsave)) != (kXsave | kOsxsave)) return false;
    // The processor may have AVX2 while the system does not preserve the wide registers across
    // task switches. A mask of 0b010 (SSE only) fails here, 0b111 passes.
    if ((q.xgetbv0() & kSseAvxState) != kSseAvxState) return false;
    // A leaf above the maximum can return another leaf's data, so its bit 5 would mean nothing.
    if (max_leaf < 7) return false;
    return (q.cpuid(7, 0).ebx & kAvx2) != 0;
}

#if KORVANE_X86
CpuQueries hardware_queries() {
    return CpuQueries{
        [](std::uint32_t leaf, std::uint32_t subleaf) {
            CpuidRegs r;
            __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
            return r;
        },
        [] {
            std::uint32_t low = 0, high = 0;
            __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            return (static_cast<std::uint64_t>(high) << 32) | low;
        },
    };
}
#endif


bool has_avx2() {
#if KORVANE_X86
    // Initialisation of a local static runs once, and concurrent first callers wait for it.
    static const bool cached = local_ai::detect_avx2(local_ai::hardware_queries());
    return cached;
#else
    return false;
#endif
}

CpuStatus processor_cpu_status() {
#if KORVANE_X86
    if (has_avx2()) return CpuStatus{true, std::nullopt};
    return CpuStatus{false, "no_avx2"};
#else
    return CpuStatus{false, "not_x86"};
#endif
}

}  // namespace korvane::local_ai
