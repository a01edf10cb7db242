/*
 * Tests how a graphics adapter is found, described, chosen and reported. FakeBackend feeds
 * scripted answers to probe_gpu, whose GpuProbe holds the usable adapters, the selected one and
 * the reason when there is none. GpuState then turns a probe into the status record and into the
 * answer whether a job may use the GPU, and it can be switched off for the rest of the run. The
 * remaining tests cover the process-wide status, the record given when the worker cannot answer,
 * and the log lines.
 */
#include "local_ai/gpu.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/log_capture.h"

namespace kt = korvane::testing;
using namespace korvane::local_ai;
using korvane::Json;
using korvane::base::LogLevel;

namespace {

AdapterDesc desc(std::u16string name, std::uint64_t vram_mb, std::uint32_t vendor = 0x10DE, std::uint32_t flags = 0) {
    AdapterDesc d;
    d.description = std::move(name);
    // Pads the name with zeros to 128 units, the fixed length of the description array in DXGI, so
    // reading it has to stop at the first zero.
    d.description.resize(128, u'\0');
    d.vendor_id = vendor;
    d.flags = flags;
    // MiB to bytes: 2048 becomes 2147483648.
    d.dedicated_video_memory = vram_mb << 20;
    return d;
}

// A graphics stack whose answers a test scripts.
struct FakeBackend : GpuBackend {
    // std::less<> lets find take a string_view without building a string.
    std::map<std::string, bool, std::less<>> loadable{{"d3d12.dll", true}, {"directml.dll", true}};
    bool factory = true;
    // An empty entry is an adapter that cannot be used: a list with one and two software adapters
    // ends in NoAdapter.
    std::vector<std::optional<AdapterDesc>> adapters;
    std::optional<AdapterDesc> preferred;
    bool device = true;

    // The map must hold each name the probe asks for, because the found entry is read directly.
    bool library_loadable(std::string_view name) override { return loadable.find(name)->second; }
    bool open_factory() override { return factory; }
    std::vector<std::optional<AdapterDesc>> enumerate_adapters() override { return adapters; }
    std::optional<AdapterDesc> high_performance_adapter() override { return preferred; }
    bool device_test() override { return device; }
};

GpuProbe supported_probe(GpuAdapter selected) {
    GpuProbe probe;
    probe.supported = true;
    probe.adapters = {selected};
    // Repeats the probe's rule: discrete and at least 2048 MB. It and the copy into adapters must
    // come before the move below, which empties the name.
    probe.recommended = selected.discrete && selected.vram_mb >= 2048;
    probe.selected = std::move(selected);
    return probe;
}

}  // namespace

TEST(GpuProbe, SelectionRulesOverFakeAdapters) {
    const auto igpu = desc(u"Integrated Graphics", 0, 0x8086);
    // The blanks and the tab are there to be trimmed: the rows expect "Discrete 8G".
    const auto big = desc(u"  Discrete 8G\t", 8192);
    const auto card_a = desc(u"Card A", 4096);
    const auto card_b = desc(u"Card B", 4096);
    // Left out because of its vendor id alone, as its flags are 0. The next adapter has another
    // vendor and is left out because of its flag.
    const auto basic = desc(u"Basic Render Driver", 0, kMicrosoftVendorId);
    const auto software = desc(u"Soft Rasterizer", 0, 0x1234, kAdapterFlagSoftware);
    struct Case {
        const char* name;
        std::function<void(FakeBackend&)> setup;
        std::optional<GpuUnsupportedReason> reason;
        std::string selected;  // "" when none
        bool recommended;
        // Counts usable adapters only: igpu, big and basic together list 2.
        std::size_t listed;
    };
    // The preferred adapter wins even with 0 MB against 8192, but it is then not recommended.
    // Without a usable preference the most memory decides, and on a tie the later adapter replaces
    // the earlier one. When the device test fails, an adapter that was found is dropped again and
    // the reason is NoAdapter.
    const Case cases[] = {
        {"no d3d12", [&](FakeBackend& b) { b.loadable["d3d12.dll"] = false; b.adapters = {big}; },
         GpuUnsupportedReason::MissingRuntime, "", false, 0},
        {"no directml", [&](FakeBackend& b) { b.loadable["directml.dll"] = false; b.adapters = {big}; },
         GpuUnsupportedReason::MissingRuntime, "", false, 0},
        {"no factory", [&](FakeBackend& b) { b.factory = false; b.adapters = {big}; },
         GpuUnsupportedReason::MissingRuntime, "", false, 0},
        {"only software adapters", [&](FakeBackend& b) { b.adapters = {basic, software, std::nullopt}; },
         GpuUnsupportedReason::NoAdapter, "", false, 0},
        {"hybrid laptop: high performance wins whatever its memory",
         [&](FakeBackend& b) { b.adapters = {big, igpu}; b.preferred = igpu; }, std::nullopt,
         "Integrated Graphics", false, 2},
        {"no preference: most memory", [&](FakeBackend& b) { b.adapters = {igpu, big, basic}; }, std::nullopt,
         "Discrete 8G", true, 2},
        {"preferred adapter is software: most memory", [&](FakeBackend& b) { b.adapters = {big}; b.preferred = software; },
         std::nullopt, "Discrete 8G", true, 1},
        {"equal memory: the later one", [&](FakeBackend& b) { b.adapters = {card_a, card_b}; }, std::nullopt, "Card B", true, 2},
        {"integrated only: not recommended", [&](FakeBackend& b) { b.adapters = {igpu}; }, std::nullopt,
         "Integrated Graphics", false, 1},
        {"2048 MiB is recommended", [&](FakeBackend& b) { b.adapters = {desc(u"Mid", 2048)}; }, std::nullopt, "Mid", true, 1},
        {"2047 MiB is not", [&](FakeBackend& b) { b.adapters = {desc(u"Low", 2047)}; }, std::nullopt, "Low", false, 1},
        {"device test fails: nothing listed", [&](FakeBackend& b) { b.adapters = {big}; b.device = false; },
         GpuUnsupportedReason::NoAdapter, "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend passes each step, so a row's outcome comes only from what its setup
        // changes.
        FakeBackend backend;
        c.setup(backend);
        GpuProbe probe = probe_gpu(&backend);
        EXPECT_EQ(probe.reason, c.reason);
        EXPECT_EQ(probe.supported, !c.reason.has_value());
        EXPECT_EQ(probe.selected ? probe.selected->name : "", c.selected);
        EXPECT_EQ(probe.recommended, c.recommended);
        EXPECT_EQ(probe.adapters.size(), c.listed);
    }
}

TEST(GpuProbe, AdapterRecordFromItsDescription) {
    auto adapter = read_adapter_desc(desc(u" Radeon \u00e9 ", 3000));
    ASSERT_TRUE(adapter);
    // The name arrives as UTF-16 and leaves as UTF-8, where é takes two bytes.
    EXPECT_EQ(adapter->name, "Radeon \xc3\xa9");
    EXPECT_EQ(adapter->vram_mb, 3000u);
    EXPECT_TRUE(adapter->discrete);

    AdapterDesc odd = desc(u"X", 0);
    odd.description[1] = 0xD800;  // an unpaired surrogate before the padding
    odd.dedicated_video_memory = (1u << 20) - 1;  // under one MiB: 0 MB, yet dedicated memory
    adapter = read_adapter_desc(odd);
    ASSERT_TRUE(adapter);
    // The lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(adapter->name, "X\xef\xbf\xbd");
    EXPECT_EQ(adapter->vram_mb, 0u);
    EXPECT_TRUE(adapter->discrete);
}

TEST(GpuStatus, ThisBuildAnswersNotWindowsAndLogsIt) {
    EXPECT_EQ(probe_gpu(nullptr).reason, GpuUnsupportedReason::NotWindows);
    // The capture has to exist before the first gpu_status() call, or the single log line is
    // missed.
    kt::LogCapture logs;
    GpuStatus status = gpu_status();
    EXPECT_EQ(to_json(status).dump(),
              R"({"supported":false,"unsupportedReason":"not_windows","adapters":[],"selected":null,"recommended":false})");
    // An explicit wish for the GPU does not override a probe that found none.
    EXPECT_FALSE(resolve_use_gpu(true));
    EXPECT_FALSE(resolve_use_gpu(std::nullopt));
    // Only this test uses the process's probe, so it is the first use and logs the outcome once.
    EXPECT_EQ(logs.messages("app_lib::gpu"), std::vector<std::string>{"gpu: unavailable (Some(NotWindows))"});
}

TEST(GpuStatus, FallbackRecordWhenTheWorkerCannotAnswer) {
    korvane::local_ai::InferenceWorker worker;
    // A closed worker cannot run the probe. The reason is then no_adapter, not the not_windows of
    // the test above, so this record does not come from a probe.
    worker.close();
    EXPECT_EQ(to_json(gpu_status(worker)).dump(),
              R"({"supported":false,"unsupportedReason":"no_adapter","adapters":[],"selected":null,"recommended":false})");
}

TEST(GpuStatus, FailedRunFlagTurnsTheStatusAndTheDeviceChoice) {
    GpuState state(supported_probe({"Card", 4096, true}));
    EXPECT_TRUE(state.resolve_use_gpu(std::nullopt));
    EXPECT_FALSE(state.resolve_use_gpu(false));

    GpuState weak(supported_probe({"iGPU", 0, false}));
    // Without a wish the recommendation decides, and 0 MB is not recommended. An explicit true
    // still gets the GPU, because the adapter is supported.
    EXPECT_FALSE(weak.resolve_use_gpu(std::nullopt));
    EXPECT_TRUE(weak.resolve_use_gpu(true));

    // Switching off keeps the adapters and the selected one in the record but clears supported and
    // recommended. From then on even an explicit true is refused.
    state.set_disabled();
    EXPECT_EQ(to_json(state.snapshot()).dump(),
              R"({"supported":false,"unsupportedReason":"failed_this_run","adapters":[{"name":"Card","vramMb":4096,"discrete":true}],)"
              R"("selected":{"name":"Card","vramMb":4096,"discrete":true},"recommended":false})");
    EXPECT_FALSE(state.resolve_use_gpu(true));
    EXPECT_FALSE(state.resolve_use_gpu(std::nullopt));
}

TEST(GpuStatus, ProbeLogLines) {
    kt::LogCapture logs;
    log_probe(supported_probe({"Card", 4096, true}));
    // No adapter is selected here, so the line names the reason instead of a card.
    GpuProbe none;
    none.reason = GpuUnsupportedReason::MissingRuntime;
    log_probe(none);
    EXPECT_EQ(logs.messages("app_lib::gpu"),
              (std::vector<std::string>{"gpu: Card (4096MB, discrete=true) supported=true recommended=true",
                                        "gpu: unavailable (Some(MissingRuntime))"}));
}
