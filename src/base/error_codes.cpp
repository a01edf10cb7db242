#include "base/error_codes.h"

#include <algorithm>
#include <array>

#include "base/log.h"

namespace korvane::base {
namespace {

// "cpu_unsupported" is what the local AI jobs answer on a processor without AVX2; the
// interface has a text for it, so it must pass the gate.
constexpr std::array<std::string_view, 16> kKnownErrorCodes = {
    "busy",           "server_error",         "network_error",        "storage_error",
    "model_missing",  "invalid_input",        "no_update_info",       "install_failed",
    "internal_error", "download_failed",      "not_in_progress",      "processing_failed",
    "nothing_to_install", "download_unavailable", "runtime_load_timeout", "cpu_unsupported",
};

}  // namespace

bool is_known_error_code(std::string_view code) {
    return std::find(kKnownErrorCodes.begin(), kKnownErrorCodes.end(), code) != kKnownErrorCodes.end();
}

std::string sanitize_error_code(std::string raw, std::string_view fallback) {
    if (is_known_error_code(raw)) return raw;
    KLOG_WARN("app_lib::error_codes", "unsanitized backend error, replaced with '{}': {}", fallback, raw);
    return std::string(fallback);
}

}  // namespace korvane::base
