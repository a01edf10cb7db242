// The program's `cpu_status`: the processor's own answer, whatever the command line holds.
// It lives apart from cpu_status.cpp because the test build links an answer of its own here.

#include "local_ai/cpu_status.h"

namespace korvane::local_ai {

Status prepare_cpu_status(std::span<char* const>) { return {}; }

CpuStatus cpu_status() { return processor_cpu_status(); }

}  // namespace korvane::local_ai
