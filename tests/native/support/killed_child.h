// Runs work in a child process that is killed with SIGKILL at a moment the test chooses, as a
// crash or a power cut would end the program: nothing of the child's clean-up runs.
//
// The moment is either a call of kill_self() from inside the work (from a hook it passes, such
// as an event the work emits), or the first write into any one file past `write_limit` bytes:
// the file-size limit stops a write at the limit and turns the next one into SIGXFSZ, whose
// handler kills the process, so that file is left holding `write_limit` bytes.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace korvane::testing {

inline void kill_self() { ::kill(::getpid(), SIGKILL); }

struct ChildEnd {
    bool killed = false;  // SIGKILL ended it
    int exit_code = -1;   // when it ended by itself
};

inline ChildEnd run_until_killed(const std::function<void()>& work, std::optional<rlim_t> write_limit = std::nullopt) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (write_limit) {
            ::signal(SIGXFSZ, [](int) { kill_self(); });
            const rlimit limit{*write_limit, *write_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        work();
        _exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    ChildEnd end;
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    return end;
}

}  // namespace korvane::testing
