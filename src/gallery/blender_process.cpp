/*
 * Starts child processes, each leading its own process group, and makes sure they can be ended
 * together with their helpers. A Child owns the process id and, when asked for, the read end of a
 * pipe on its standard output; an id of -1 means there is nothing left to wait for. Running groups
 * are also kept in a process-wide set under a lock, so kill_running_children can reach them
 * without the Child objects.
 */
#include "gallery/blender_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "os/result_file.h"

extern char** environ;

namespace korvane::gallery {

namespace {

// A local static is built on first use, with thread-safe initialisation.
std::mutex& registry_lock() {
    static std::mutex lock;
    return lock;
}
// Each entry is a child's process id, which is also its group id. Hold registry_lock while using
// the set.
std::set<pid_t>& running_groups() {
    static std::set<pid_t> groups;
    return groups;
}

// Erasing an id that is no longer there does nothing, which happens after kill_running_children
// has emptied the set.
void forget(pid_t pid) {
    std::lock_guard guard(registry_lock());
    running_groups().erase(pid);
}

}  // namespace

Result<Child> Child::start(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return err(os::system_error_text(EINVAL));
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which stay alive through the spawn; the list must
    // end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    // Close-on-exec keeps a child started elsewhere at the same time from inheriting the write end
    // and holding the pipe open.
    if (options.pipe_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return err(os::system_error_text(errno));

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 1);
    else posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added, so this must follow the dup2, whose source descriptor
    // it would otherwise close.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask survive exec, so both are reset for the child.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 means a new group named after the child: process 4321 leads group 4321, and
    // kill(-4321) reaches all its members.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int spawned = 0;
    {
        // Registered under the lock, so an exit between the start and the registration
        // cannot miss the group.
        std::lock_guard guard(registry_lock());
        // posix_spawn does not search PATH, and it returns the error number instead of setting
        // errno.
        spawned = posix_spawn(&pid, args[0], &files, &attr, args.data(), environ);
        if (spawned == 0) running_groups().insert(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    // The parent's copy of the write end must go, or reading would never see the end of the pipe.
    if (options.pipe_stdout) ::close(pipe_fds[1]);
    if (spawned != 0) {
        if (options.pipe_stdout) ::close(pipe_fds[0]);
        return err(os::system_error_text(spawned));
    }
    // Only the parent's read end becomes non-blocking; the child still writes to an ordinary
    // blocking pipe.
    if (options.pipe_stdout) ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
    return Child(pid, options.pipe_stdout ? pipe_fds[0] : -1);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), stdout_fd_(other.stdout_fd_) {
    // Emptied so that the destructor of the moved-from object neither kills the child nor closes
    // the pipe.
    other.pid_ = -1;
    other.stdout_fd_ = -1;
}

Child::~Child() {
    // Dropping a Child that is still running kills its group and waits until the child is reaped.
    terminate();
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

Result<std::optional<int>> Child::try_wait() {
    // An exit status is handed out once; later calls get this error.
    if (pid_ < 0) return err(os::system_error_text(ECHILD));
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return err(os::system_error_text(errno));
    // A successful result holding an empty optional means the child is still running.
    if (done == 0) return std::optional<int>();
    forget(pid_);
    pid_ = -1;
    return std::optional<int>(status);
}

void Child::terminate() {
    if (pid_ < 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Reaps the killed child so that no zombie remains, retrying when a signal interrupts the
    // wait.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    forget(pid_);
    pid_ = -1;
}

// Kills without reaping: each Child still collects its own process through try_wait or terminate.
void kill_running_children() {
    std::lock_guard guard(registry_lock());
    for (pid_t group : running_groups()) ::kill(-group, SIGKILL);
    running_groups().clear();
}

}  // namespace korvane::gallery
