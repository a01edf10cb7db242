// Starting the downloaded installer. Right before it starts, the installer is opened without
// following a link and checked on that descriptor: a regular file owned by this user, with one
// link and no group or other write bit, whose SHA-256 (read from the descriptor) matches the
// digest it was downloaded against. The descriptor itself is what runs ("/proc/self/fd/3"),
// so the file cannot be swapped between the check and the start (os/child_process.h). It runs
// with the one argument "--silent", in a session of its own, with the environment inherited,
// standard streams on /dev/null and no other descriptor of this process.
//
// Errors of install_app_update: "internal_error" (the state's lock), "nothing_to_install" (no
// installer ready, or its file is gone), "install_failed" (the check failed: the file is then
// deleted and nothing runs; or the start failed). In every failure the program keeps running
// and the update state is unchanged. Log lines use app_lib::updater.
// Thread-safe: no state of its own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "os/file_io.h"

namespace korvane::updater {

inline constexpr std::string_view kSilentFlag = "--silent";

// Why an installer could not be used.
struct InstallerProblem {
    bool missing = false;  // nothing at the path
    std::string reason;
};

// The installer at `path` opened read-only and checked as above against `sha256`.
Result<os::UniqueFd> open_verified_installer(const std::filesystem::path& path, std::string_view sha256,
                                             InstallerProblem* problem = nullptr);

// Command install_app_update: starts the ready installer and asks the program to exit with 0.
Status install_app_update(AppHandle& app);

}  // namespace korvane::updater
