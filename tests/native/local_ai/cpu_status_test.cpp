/*
 * Checks how AVX2 support is decided and how the answer is reported. FakeCpu supplies the CPUID
 * and XGETBV callbacks from its own fields and records which were used, so a test can judge the
 * answer as well as the queries behind it. The later tests compare the cached status with a direct
 * detection on the real processor and pin its JSON text.
 */
#include "local_ai/cpu_status.h"

#include <gtest/gtest.h>

namespace korvane::local_ai {
namespace {

using local_ai::CpuidRegs;
using local_ai::CpuQueries;

constexpr std::uint32_t kXsave = 1u << 26, kOsxsave = 1u << 27, kAvx2 = 1u << 5;

struct FakeCpu {
    std::uint32_t max_leaf = 7, leaf1_ecx = kXsave | kOsxsave, leaf7_ebx = kAvx2;
    std::uint64_t xcr0 = 0b111;
    bool xgetbv_called = false, leaf7_read = false;

    // The callbacks capture this, so the object must stay alive and in place while they are used.
    // The flags are set on the very object queries() was called on.
    CpuQueries queries() {
        return CpuQueries{
            [this](std::uint32_t leaf, std::uint32_t) {
                CpuidRegs r;
                if (leaf == 0) r.eax = max_leaf;
                if (leaf == 1) r.ecx = leaf1_ecx;
                if (leaf == 7) {
                    leaf7_read = true;
                    r.ebx = leaf7_ebx;
                }
                return r;
            },
            [this] {
                xgetbv_called = true;
                return xcr0;
            },
        };
    }
};

TEST(CpuStatus, Avx2DecisionFromCpuidAndXcr0) {
    struct Case {
        const char* name;
        FakeCpu cpu;
        bool avx2;
    };
    FakeCpu base;
    auto with = [&](auto change) {
        FakeCpu c = base;
        change(c);
        return c;
    };
    // Each row changes one field of a CPU that passes. The row without AVX2 sets all bits of leaf
    // 7 EBX but bit 5, so a test of the wrong bit would answer true.
    const Case cases[] = {
        {"AVX2 with the AVX state saved", base, true},
        {"AVX state not enabled (XCR0 bit 2 clear)", with([](FakeCpu& c) { c.xcr0 = 0b011; }), false},
        {"SSE state not enabled (XCR0 bit 1 clear)", with([](FakeCpu& c) { c.xcr0 = 0b101; }), false},
        {"no AVX2 in leaf 7", with([](FakeCpu& c) { c.leaf7_ebx = ~kAvx2; }), false},
        {"highest leaf below 7", with([](FakeCpu& c) { c.max_leaf = 6; }), false},
        {"no XSAVE", with([](FakeCpu& c) { c.leaf1_ecx = kOsxsave; }), false},
        {"no OSXSAVE", with([](FakeCpu& c) { c.leaf1_ecx = kXsave; }), false},
    };
    for (const auto& c : cases) {
        // The table is const and the callbacks set flags, so the run needs a copy of its own.
        FakeCpu cpu = c.cpu;
        EXPECT_EQ(local_ai::detect_avx2(cpu.queries()), c.avx2) << c.name;
        // The fake reports AVX2 in leaf 7 even when its highest leaf is 6, so only the check of
        // leaf 0 can give false here.
        if (c.cpu.max_leaf < 7) {
            EXPECT_FALSE(cpu.leaf7_read) << c.name;
        }
    }
}

TEST(CpuStatus, XgetbvIsNeverExecutedWithoutOsxsave) {
    // XGETBV raises an invalid opcode fault unless the system has enabled OSXSAVE. The value with
    // OSXSAVE but no XSAVE must stop before it too.
    for (std::uint32_t ecx : {0u, kXsave, kOsxsave}) {
        FakeCpu cpu;
        cpu.leaf1_ecx = ecx;
        EXPECT_FALSE(local_ai::detect_avx2(cpu.queries()));
        EXPECT_FALSE(cpu.xgetbv_called) << "leaf 1 ecx " << ecx;
    }
}

TEST(CpuStatus, AnswerMatchesTheSharedCacheAndKeepsItsKeyOrder) {
    const CpuStatus first = cpu_status();
    EXPECT_EQ(first.supported, has_avx2());
    EXPECT_EQ(first.supported, local_ai::detect_avx2(local_ai::hardware_queries()));
    EXPECT_EQ(to_json(first).dump(), to_json(cpu_status()).dump());
    EXPECT_EQ(to_json(CpuStatus{true, std::nullopt}).dump(), R"({"supported":true,"unsupportedReason":null})");
    EXPECT_EQ(to_json(CpuStatus{false, "no_avx2"}).dump(), R"({"supported":false,"unsupportedReason":"no_avx2"})");
}

// The program answers for the processor it runs on: the test build's option means nothing here.
TEST(CpuStatus, TheProgramTakesNoAnswerFromTheCommandLine) {
    // argv needs writable characters, which string literals do not give.
    std::string program = "korvane", option = "--cpu-status=no_avx2";
    char* argv[] = {program.data(), option.data()};
    EXPECT_TRUE(prepare_cpu_status(std::span<char* const>(argv, 2)).ok());
    EXPECT_EQ(to_json(cpu_status()).dump(), to_json(processor_cpu_status()).dump());
}

}  // namespace
}  // namespace korvane::local_ai
