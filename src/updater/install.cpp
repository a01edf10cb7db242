/*
 * Checks a downloaded installer through an open descriptor and starts that same descriptor.
 * install_app_update takes the path and digest from ready_installer(), has open_verified_installer
 * check them, passes the descriptor to os::start_detached and then asks the program to exit. A
 * failed check comes back both as the error text and as an InstallerProblem, whose `missing` flag
 * decides whether there is a file to delete.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/system_error.h"
#include "base/log.h"
#include "net/download.h"
#include "os/child_process.h"
#include "os/file_hash.h"
#include "updater/handshake.h"
#include "updater/update_state.h"

namespace korvane::updater {

namespace fs = std::filesystem;

namespace {

Err problem(InstallerProblem* out, bool missing, std::string reason) {
    // The reason is copied here and moved on the next line, so the order matters. `out` may be
    // null when a caller needs just the error.
    if (out) *out = InstallerProblem{missing, reason};
    return err(std::move(reason));
}

}  // namespace

Result<os::UniqueFd> open_verified_installer(const fs::path& path, std::string_view sha256, InstallerProblem* out) {
    os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Saved at once, because a later call could overwrite errno.
        const int code = errno;
        // With O_NOFOLLOW, open reports ELOOP when the last part of the path is a symbolic link.
        if (code == ELOOP) return problem(out, false, "the installer is a symbolic link");
        return problem(out, code == ENOENT, base::errno_text(code));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return problem(out, false, base::errno_text(errno));
    if (!S_ISREG(st.st_mode)) return problem(out, false, "the installer is not a regular file");
    if (st.st_uid != ::geteuid())
        return problem(out, false, fmt::format("the installer is owned by user {}, not by this user", st.st_uid));
    // A second hard link would be another name through which the same file could be changed.
    if (st.st_nlink != 1) return problem(out, false, fmt::format("the installer has {} links", st.st_nlink));
    // Mode 0755 has neither bit and passes; 0775 has the group bit 020 and is refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return problem(out, false, fmt::format("the installer is writable by others (mode {:o})", st.st_mode & 07777));
    auto digest = os::sha256_fd_hex(fd.get(), 1 << 20, base::errno_text);
    if (!digest) return problem(out, false, digest.take_error());
    if (!net::digest_matches(*digest, sha256))
        return problem(out, false, fmt::format("hash mismatch: expected {}, got {}", sha256, *digest));
    return fd;
}

Status install_app_update(AppHandle& app) {
    auto ready = ready_installer();
    if (!ready) return err(ready.take_error());
    if (!*ready) {
        KLOG_WARN(kLogTarget, "install_app_update called with no downloaded update ready");
        return err("nothing_to_install");
    }
    const ReadyInstaller installer = std::move(**ready);

    InstallerProblem problem;
    auto fd = open_verified_installer(installer.path, installer.sha256, &problem);
    if (!fd) {
        if (problem.missing) {
            KLOG_WARN(kLogTarget, "downloaded update file is missing at install time");
            return err("nothing_to_install");
        }
        KLOG_WARN(kLogTarget, "downloaded update installer failed its check before launch: {}", problem.reason);
        std::error_code ignored;
        // The error_code overload does not throw, and a failed removal does not change the answer.
        fs::remove(installer.path, ignored);
        return err("install_failed");
    }
    if (Status started = os::start_detached(fd->get(), {installer.path.filename().string(), std::string(kSilentFlag)});
        !started) {
        KLOG_WARN(kLogTarget, "failed to launch app update installer: {}", started.error());
        return err("install_failed");
    }
    app.exit(0);
    return {};
}

}  // namespace korvane::updater
