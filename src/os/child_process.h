// Child processes of the program: a program started from an argument vector (never through a
// shell), in a process group of its own (or a session of its own), with its standard streams
// on /dev/null (standard output on a pipe when asked), signals at their defaults and no other
// descriptor of this process inherited (the asset and single-instance sockets, the app log).
// Terminating a child kills its whole group, so helpers it started go with it. The groups
// still running when the program ends are killed by `kill_running_children`: the blocking pool
// that waits for them is never joined. A program that must outlive this one (the update
// installer) is started from an open descriptor in a session of its own and not waited for.
//
// What can fail: the program not being found, starting it, waiting for it, it exiting with a
// status other than 0, being killed or running past its limit (then its whole group is killed).
// Thread-safe: a Child belongs to one thread; the register of running groups is locked; the
// environment is read, never changed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvane::os {

struct ChildOptions {
    bool pipe_stdout = false;  // standard output to a pipe the parent reads, else /dev/null
    bool new_session = false;  // a session of its own (and so a group of its own), e.g. an installer
};

class Child {
public:
    // Starts the program at the path argv[0] with argv. Failure: the errno of the start.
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

// Kills the group of every child still running. Called as the program ends.
void kill_running_children();

// Runs `argv` (argv[0] looked up on PATH when it has no slash) as a Child and waits for it;
// fails when it is not found, exits with a status other than 0, is killed or runs longer than
// `limit` (then its group is killed).
Status run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Starts the program that `program_fd` reads, with `argv` (argv[0] its name), in a new session
// with default signal handling, the environment inherited, its standard streams on /dev/null
// and no other descriptor of ours but the program's own as descriptor 3, and returns without
// waiting. The program runs from the descriptor ("/proc/self/fd/3"), never from a path, so a
// file checked through that descriptor is the file that runs. `program_fd` stays open here.
Status start_detached(int program_fd, const std::vector<std::string>& argv);

// Where `name` is found on PATH as an executable file, or empty.
std::filesystem::path find_on_path(const std::string& name);

}  // namespace korvane::os
