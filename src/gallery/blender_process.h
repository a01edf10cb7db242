// Running an external program (Blender) as a child process: an argv vector and no shell,
// its own process group, no descriptor of ours inherited (the asset and single-instance
// sockets, the app log), standard streams on /dev/null except an optional output pipe, and
// signals at their defaults. Terminating a child kills its whole group, so helpers it started
// go with it. The groups still running when the program ends are killed by
// `kill_running_children`, since the blocking pool that waits for them is never joined.
//
// Thread-safe: each Child belongs to one thread; the registry of running groups is locked.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvane::gallery {

struct ChildOptions {
    bool pipe_stdout = false;  // standard output to a pipe the parent reads, else /dev/null
};

class Child {
public:
    // Starts argv[0] (a path) with argv. Failure: the system error text.
    static Result<Child> start(const std::vector<std::string>& argv, const ChildOptions& options = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();  // a child still running is terminated

    pid_t pid() const { return pid_; }
    // The non-blocking read end of the output pipe, or -1.
    int stdout_fd() const { return stdout_fd_; }

    // The wait status once the child has ended (it is then reaped), nothing while it runs.
    // A poll that fails is an error.
    Result<std::optional<int>> try_wait();
    // SIGKILL to the child's group, then waits for the child. Nothing to do once reaped.
    void terminate();

private:
    Child(pid_t pid, int stdout_fd) : pid_(pid), stdout_fd_(stdout_fd) {}
    pid_t pid_ = -1;  // -1 once reaped
    int stdout_fd_ = -1;
};

// Kills the group of every child still running. Called once, as the program ends.
void kill_running_children();

}  // namespace korvane::gallery
