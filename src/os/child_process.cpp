#include "os/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/system_error.h"
#include "os/file_io.h"

extern char** environ;

namespace korvane::os {

namespace fs = std::filesystem;

namespace {

// The descriptor a detached program is read from in the child.
constexpr int kProgramFd = 3;

// The argument vector as execve takes it; it points into `argv`.
std::vector<char*> exec_args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Standard streams on /dev/null; descriptors from `first_closed` on are closed (one a library
// opened without close-on-exec stays ours).
void quiet_streams(posix_spawn_file_actions_t* files, int first_closed) {
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(files, first_closed);
}

std::string describe_exit(const std::string& name, int status) {
    if (WIFEXITED(status)) return name + " exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return name + " was ended by signal " + std::to_string(WTERMSIG(status));
    return name + " ended abnormally";
}

}  // namespace

fs::path find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos) return {};
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry would mean the current folder; a link handler never searches there.
        if (entry.empty() || entry.front() != '/') continue;
        fs::path candidate = fs::path(entry) / name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

Status run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty()) return err("no program to run");
    const std::string& name = argv.front();
    const fs::path program = name.find('/') != std::string::npos ? fs::path(name) : find_on_path(name);
    if (program.empty()) return err(name + " is not on PATH");

    std::vector<char*> args = exec_args(argv);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    quiet_streams(&files, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a time-out ends the helpers a script starts too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return err("cannot start " + name + ": " + base::errno_text(spawned));

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return err("cannot wait for " + name + ": " + base::errno_text(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return err(name + " did not finish within " + std::to_string(limit.count()) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return err(describe_exit(name, status));
}

Status start_detached(int program_fd, const std::vector<std::string>& argv) {
    if (argv.empty()) return err("no program name");
    // The descriptor must land on kProgramFd; one at or below it is moved away first, so that
    // neither the standard streams nor the copy for the child overwrite it.
    UniqueFd moved;
    if (program_fd <= kProgramFd) {
        moved = UniqueFd(::fcntl(program_fd, F_DUPFD_CLOEXEC, kProgramFd + 1));
        if (!moved.valid()) return err(base::errno_text(errno));
        program_fd = moved.get();
    }
    std::vector<char*> args = exec_args(argv);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, program_fd, kProgramFd);
    quiet_streams(&files, kProgramFd + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program = "/proc/self/fd/" + std::to_string(kProgramFd);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &files, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return err(base::errno_text(spawned));
    return {};
}

}  // namespace korvane::os
