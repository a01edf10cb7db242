// The processor answer of the test build (korvane-test-catalogue), linked in place of the
// program's: the argument "--cpu-status=no_avx2" or "--cpu-status=not_x86" makes `cpu_status`
// answer unsupported for that reason, so that the interface's processor notice can be shown on
// any machine; without it the command answers as the program does. Only the command changes:
// the local AI tasks still check the processor itself. Another value refuses the start, so a
// test never runs with an answer it did not mean.

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "local_ai/cpu_status.h"

namespace korvane::local_ai {

namespace {

constexpr std::string_view kOption = "--cpu-status=";

std::optional<CpuStatus>& forced() {
    static std::optional<CpuStatus> status;
    return status;
}

}  // namespace

Status prepare_cpu_status(std::span<char* const> args) {
    std::optional<std::string> value;
    for (const char* arg : args)
        if (arg && std::string_view(arg).rfind(kOption, 0) == 0) value = std::string(arg).substr(kOption.size());
    forced().reset();
    if (!value) return {};
    if (*value != "no_avx2" && *value != "not_x86")
        return err("--cpu-status takes no_avx2 or not_x86, not \"" + *value + "\"");
    forced() = CpuStatus{false, *value};
    KLOG_INFO("app_lib::inference", "test build: cpu_status answers unsupported ({})", *value);
    return {};
}

CpuStatus cpu_status() { return forced() ? *forced() : processor_cpu_status(); }

}  // namespace korvane::local_ai
