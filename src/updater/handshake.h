// The status handshake: one GET of "{base}/status" that reports this installation (version and,
// when known, install id, platform "linux" and whether this is the process's first handshake)
// and reads the server's StatusResponse; and the command `check_for_app_update` built on it.
//
// The base is read on every handshake (KORVANE_API_BASE_URL verbatim when set and valid UTF-8,
// else the built-in https origin). Each handshake builds its own client with a 10 s budget per
// request and makes up to three attempts while no response arrives, waiting 1 s and 2 s on the
// runtime's timer between them; a response of any status ends the attempts. Plain http is
// used only for loopback hosts, any other scheme is refused, redirects lead to https only.
//
// Errors: "internal_error" (no client), "network_error" (no response after three attempts, or
// the body could not be read), "server_error" (a status outside 200–299, a body over 1 MiB,
// or one that is no StatusResponse). Each is logged at WARN with target app_lib::updater.
// Thread-safe: handshakes may run at once; the first-launch flag is one atomic exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "runtime/async_runtime.h"
#include "updater/status.h"

namespace korvane::updater {

inline constexpr const char* kLogTarget = "app_lib::updater";
inline constexpr const char* kBaseUrlVariable = "KORVANE_API_BASE_URL";
inline constexpr std::string_view kPlatform = "linux";
inline constexpr int kHandshakeAttempts = 3;

// True from process start until the first handshake exchanges it for false.
std::atomic<bool>& first_launch_flag();

// The API server's base address: the environment's override verbatim, else the built-in one.
std::string api_base_url();

// "{base}/status?app_version={version}", and with an id
// "&install_id={id}&platform=linux&launch={1|0}"; values are inserted as they are.
std::string status_url(std::string_view base, std::string_view version, std::string_view install_id, bool launch);

struct HandshakeOptions {
    std::string version = KORVANE_VERSION;
    std::chrono::milliseconds request_timeout{10000};
    std::chrono::milliseconds retry_unit{1000};  // the wait after attempt k is k units
    std::size_t body_limit = std::size_t{1} << 20;
    std::atomic<bool>* first_launch = nullptr;   // null: first_launch_flag()
    std::optional<std::string> install_id;       // null: the process's install id
};

runtime::Task<Result<StatusResponse>> fetch_update_status(std::shared_ptr<AppHandle> app, HandshakeOptions options = {});

// Command check_for_app_update: the handshake's record for the interface, or its error code
// (passed through sanitize_error_code with the fallback "network_error").
runtime::Task<Result<UpdateCheckResult>> check_for_app_update(std::shared_ptr<AppHandle> app);
runtime::Task<Result<UpdateCheckResult>> check_for_app_update_with(std::shared_ptr<AppHandle> app,
                                                                   HandshakeOptions options);

}  // namespace korvane::updater
