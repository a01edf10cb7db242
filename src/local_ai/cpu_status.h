// Whether this processor and the system can run the local AI tools, all of which need AVX2.
// The feature test runs at most once per process; `cpu_status` and the local AI engine's
// `has_avx2` share that one cache.
//
// The `cpu_status` command body lives apart (cpu_status_answer.cpp): the test build links an
// answer of its own in its place, which its command line can set to unsupported.
//
// Never fails, but prepare_cpu_status. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/app_handle.h"
#include "base/result.h"

namespace korvane::local_ai {

struct CpuStatus {
    bool supported = false;
    // "no_avx2", "not_x86", or nullopt when supported.
    std::optional<std::string> unsupported_reason;
};

// {"supported": ..., "unsupportedReason": ...|null}, in that key order.
Json to_json(const CpuStatus& status);


struct CpuidRegs {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The processor queries behind the feature test, replaceable in tests.
struct CpuQueries {
    std::function<CpuidRegs(std::uint32_t leaf, std::uint32_t subleaf)> cpuid;
    // XGETBV of XCR0; only valid (and only called) when CPUID reports OSXSAVE.
    std::function<std::uint64_t()> xgetbv0;
};

// The AVX2 decision: leaf 1 must report XSAVE (ECX bit 26) and OSXSAVE (ECX bit 27) before
// XCR0 is read at all, XCR0 must have the SSE and AVX state bits (1 and 2), and leaf 7
// (read only when the highest leaf is at least 7) must report AVX2 (EBX bit 5).
bool detect_avx2(const CpuQueries& queries);

// The queries of the running processor.
CpuQueries hardware_queries();


// The cached feature test of this process.
bool has_avx2();

// The answer of this processor.
CpuStatus processor_cpu_status();

// Readies the answer of `cpu_status`; called once at start, on the main thread, with the
// command line. The program's answer needs nothing and never fails; an error means the
// program must not start.
Status prepare_cpu_status(std::span<char* const> args);

// The `cpu_status` command body: in the program, processor_cpu_status().
CpuStatus cpu_status();

}  // namespace korvane::local_ai
