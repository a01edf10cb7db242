/*
 * Starts programs with posix_spawn, polls or kills them, and keeps a locked register of the
 * process groups still to be killed at exit. Child::start adds a group to the register, and
 * reaping the child through try_wait or terminate takes it out again. run_program builds on this:
 * it resolves the name, starts a Child and polls it until it ends or the limit passes.
 * start_detached bypasses both Child and the register, so kill_running_children does not reach
 * what it starts.
 */
#include "os/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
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
    // Only pointers are stored, so the strings must stay alive and unchanged until the spawn call
    // returns. The closing null marks the end of the vector for exec.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Decodes a raw wait status, which is not itself the exit code: the macros first tell an exit from
// a signal, then extract the number.
std::string describe_exit(const std::string& name, int status) {
    if (WIFEXITED(status)) return name + " exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return name + " was ended by signal " + std::to_string(WTERMSIG(status));
    return name + " ended abnormally";
}

}  // namespace

fs::path find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // A name with a slash is already a path and is not searched for; the empty result means not
    // found.
    if (!path || name.empty() || name.find('/') != std::string::npos) return {};
    std::string_view rest(path);
    // Takes one entry per round. For "/usr/bin::bin:/opt/x" it looks in /usr/bin, skips the empty
    // entry and the relative "bin", then looks in /opt/x. Without a further colon the rest becomes
    // empty and the loop ends.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry would mean the current folder; a link handler never searches there.
        if (entry.empty() || entry.front() != '/') continue;
        fs::path candidate = fs::path(entry) / name;
        struct stat st{};
        // Folders usually carry the execute bit as well, so the regular-file test is needed beside
        // access. stat follows links, so a link to a program counts.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace {

// A static inside the function is built on first use, so the register works whatever the order in
// which other globals are initialised.
std::mutex& register_lock() {
    static std::mutex lock;
    return lock;
}
std::set<pid_t>& running_groups() {
    static std::set<pid_t> groups;
    return groups;
}

// Must follow the reaping of a child: the system may then give its pid to another process, which
// kill_running_children would otherwise hit.
void forget(pid_t pid) {
    std::lock_guard guard(register_lock());
    running_groups().erase(pid);
}

}  // namespace

Result<Child> Child::start(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return err(base::errno_text(EINVAL));
    std::vector<char*> args = exec_args(argv);

    int pipe_fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of programs that other threads start meanwhile.
    if (options.pipe_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return err(base::errno_text(errno));

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 lacks close-on-exec, so descriptor 1 survives the exec while the
    // original pipe ends do not.
    if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 1);
    else posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors opened without close-on-exec (by a library, say) stay ours.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Signals we ignore would stay ignored across exec.
    sigset_t all, none;
    // The two sets serve opposite ends: all signals go back to their default action, and none
    // stays blocked, since a blocked mask is inherited across exec too.
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // A group of its own, so a time-out ends the helpers it starts too.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid. setsid has the same effect,
        // so in both branches the pid can serve as the group id when killing.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int spawned = 0;
    {
        // Registered under the lock, so that an exit between the start and the registration
        // cannot miss the group.
        std::lock_guard guard(register_lock());
        spawned = posix_spawn(&pid, args[0], &files, &attr, args.data(), environ);
        if (spawned == 0) running_groups().insert(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    // The parent must drop its copy of the write end, or reading the pipe would never reach end of
    // file after the child exits.
    if (options.pipe_stdout) ::close(pipe_fds[1]);
    // posix_spawn returns the error number instead of setting errno, so that value is what gets
    // worded.
    if (spawned != 0) {
        if (options.pipe_stdout) ::close(pipe_fds[0]);
        return err(base::errno_text(spawned));
    }
    // Only the parent's read end becomes non-blocking; the child writes to its standard output in
    // the ordinary blocking way.
    if (options.pipe_stdout) ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
    return Child(pid, options.pipe_stdout ? pipe_fds[0] : -1);
}

// The source is emptied so that its destructor neither kills the child nor closes the pipe that
// now belong to the new object.
Child::Child(Child&& other) noexcept : pid_(other.pid_), stdout_fd_(other.stdout_fd_) {
    other.pid_ = -1;
    other.stdout_fd_ = -1;
}

Child::~Child() {
    terminate();
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

// The outer result tells whether the poll worked, the inner optional whether the child has ended.
// The status is handed out once; a call after that fails with ECHILD.
Result<std::optional<int>> Child::try_wait() {
    if (pid_ < 0) return err(base::errno_text(ECHILD));
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return err(base::errno_text(errno));
    if (done == 0) return std::optional<int>();
    forget(pid_);
    // From here on terminate() does nothing, so a reused pid cannot be signalled through this
    // object.
    pid_ = -1;
    return std::optional<int>(status);
}

// A negative pid addresses the whole group. SIGKILL cannot be caught or ignored, so the blocking
// wait that follows is for the child's death, and it also removes the zombie. Interrupted waits
// are repeated.
void Child::terminate() {
    if (pid_ < 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    forget(pid_);
    pid_ = -1;
}

// Only signals the groups and does not reap, so a thread still polling a Child can collect its
// status as usual.
void kill_running_children() {
    std::lock_guard guard(register_lock());
    for (pid_t group : running_groups()) ::kill(-group, SIGKILL);
    running_groups().clear();
}

Status run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty()) return err("no program to run");
    const std::string& name = argv.front();
    // A name with a slash is used as given, relative or not; only a bare name is searched for.
    const fs::path program = name.find('/') != std::string::npos ? fs::path(name) : find_on_path(name);
    if (program.empty()) return err(name + " is not on PATH");

    std::vector<std::string> resolved = argv;
    // Only the copy gets the full path, so messages keep the name the caller used.
    resolved.front() = program.string();
    auto started = Child::start(resolved);
    if (!started) return err("cannot start " + name + ": " + started.error());
    Child& child = *started;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto polled = child.try_wait();
        // Returning early is enough to clean up: the destructor of the started Child kills and
        // reaps it if it still runs.
        if (!polled) return err("cannot wait for " + name + ": " + polled.error());
        if (*polled) {
            const int status = **polled;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            return err(describe_exit(name, status));
        }
        // Checked after the poll, so a program that ended during the last sleep is reported by its
        // status, and even a limit of 0 gets one poll. With 25 ms the polls fall near 0, 10, 20
        // and 30, and the last one times out.
        if (std::chrono::steady_clock::now() >= deadline) {
            child.terminate();
            return err(name + " did not finish within " + std::to_string(limit.count()) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Status start_detached(int program_fd, const std::vector<std::string>& argv) {
    if (argv.empty()) return err("no program name");
    // The descriptor must land on kProgramFd; one at or below it is moved away first, so that
    // neither the standard streams nor the copy for the child overwrite it.
    UniqueFd moved;
    if (program_fd <= kProgramFd) {
        // F_DUPFD_CLOEXEC picks the lowest free number from 4 upwards. The copy is closed when
        // this function returns; the caller's descriptor is left alone.
        moved = UniqueFd(::fcntl(program_fd, F_DUPFD_CLOEXEC, kProgramFd + 1));
        if (!moved.valid()) return err(base::errno_text(errno));
        program_fd = moved.get();
    }
    std::vector<char*> args = exec_args(argv);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The order matters: the program is copied to 3 before 0 to 2 are replaced and everything from
    // 4 up is closed. Being a dup2 copy, descriptor 3 stays open across the exec.
    posix_spawn_file_actions_adddup2(&files, program_fd, kProgramFd);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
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

    // The path is resolved in the child, after the file actions, so it names the child's
    // descriptor 3 and not whatever the parent has there.
    const std::string program = "/proc/self/fd/" + std::to_string(kProgramFd);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &files, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return err(base::errno_text(spawned));
    return {};
}

}  // namespace korvane::os
