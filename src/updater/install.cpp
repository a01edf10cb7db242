#include "updater/install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "net/download.h"
#include "updater/handshake.h"
#include "updater/update_state.h"

extern char** environ;

namespace korvane::updater {

namespace fs = std::filesystem;

namespace {

// The descriptor the started program reads itself from.
constexpr int kProgramFd = 3;

Err problem(InstallerProblem* out, bool missing, std::string reason) {
    if (out) *out = InstallerProblem{missing, reason};
    return err(std::move(reason));
}

}  // namespace

Result<os::UniqueFd> open_verified_installer(const fs::path& path, std::string_view sha256, InstallerProblem* out) {
    os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int code = errno;
        if (code == ELOOP) return problem(out, false, "the installer is a symbolic link");
        return problem(out, code == ENOENT, os::errno_text(code));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return problem(out, false, os::errno_text(errno));
    if (!S_ISREG(st.st_mode)) return problem(out, false, "the installer is not a regular file");
    if (st.st_uid != ::geteuid())
        return problem(out, false, fmt::format("the installer is owned by user {}, not by this user", st.st_uid));
    if (st.st_nlink != 1) return problem(out, false, fmt::format("the installer has {} links", st.st_nlink));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return problem(out, false, fmt::format("the installer is writable by others (mode {:o})", st.st_mode & 07777));
    auto digest = net::sha256_of_fd(fd.get());
    if (!digest) return problem(out, false, digest.take_error());
    if (!net::digest_matches(*digest, sha256))
        return problem(out, false, fmt::format("hash mismatch: expected {}, got {}", sha256, *digest));
    return fd;
}

Status start_detached(int fd, const std::vector<std::string>& argv) {
    if (argv.empty()) return err("no program name");
    // The descriptor must land on kProgramFd; one at or below it is moved away first, so that
    // neither the standard streams nor the copy for the child overwrite it.
    os::UniqueFd moved;
    if (fd <= kProgramFd) {
        moved = os::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, kProgramFd + 1));
        if (!moved.valid()) return err(os::errno_text(errno));
        fd = moved.get();
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int stream = 0; stream <= 2; ++stream)
        posix_spawn_file_actions_addopen(&files, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, fd, kProgramFd);
    posix_spawn_file_actions_addclosefrom_np(&files, kProgramFd + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program = fmt::format("/proc/self/fd/{}", kProgramFd);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &files, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return err(os::errno_text(spawned));
    return {};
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
        fs::remove(installer.path, ignored);
        return err("install_failed");
    }
    if (Status started = start_detached(fd->get(), {installer.path.filename().string(), std::string(kSilentFlag)});
        !started) {
        KLOG_WARN(kLogTarget, "failed to launch app update installer: {}", started.error());
        return err("install_failed");
    }
    app.exit(0);
    return {};
}

}  // namespace korvane::updater
