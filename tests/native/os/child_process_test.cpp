// Child processes: found on PATH or by path, their exit status, the descriptors they get and
// the time limit that ends their whole process group.
#include "os/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace korvane::os {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, AnswersByHowTheProgramEnded) {
    struct Case {
        std::vector<std::string> argv;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {{"true"}, ""},
        {{"/bin/sh", "-c", "exit 4"}, "/bin/sh exited with status 4"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, "/bin/sh was ended by signal 15"},
        {{"korvane-no-such-program"}, "korvane-no-such-program is not on PATH"},
        {{}, "no program to run"},
    };
    for (const Case& c : cases) {
        Status ran = run_program(c.argv, 10s);
        if (c.error.empty()) {
            EXPECT_TRUE(ran.ok()) << ran.error();
        } else {
            ASSERT_FALSE(ran.ok());
            EXPECT_EQ(ran.error(), c.error);
        }
    }
}

TEST(ChildProcess, InheritsNoDescriptorBeyondTheStandardStreams) {
    const int kept = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(kept, 3);
    const std::string probe = "[ ! -e /proc/self/fd/" + std::to_string(kept) + " ]";
    Status ran = run_program({"/bin/sh", "-c", probe}, 10s);
    ::close(kept);
    EXPECT_TRUE(ran.ok()) << ran.error();
}

// True once `pid` has ended (gone, or a zombie waiting for its new parent to reap it).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ChildProcess, ATimeOutEndsTheProgramAndWhatItStarted) {
    testing::TempDir dir;
    const std::string pid_file = (dir / "grandchild").string();
    // The shell's own child would outlive the limit unless the whole group is killed.
    Status ran = run_program({"/bin/sh", "-c", "sleep 30 & echo $! > '" + pid_file + "'; wait"}, 300ms);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "/bin/sh did not finish within 300 ms");
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> grandchild);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ended(grandchild) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(ended(grandchild));
}

TEST(ChildProcess, PipesStandardOutputWhenAsked) {
    auto child = Child::start({"/bin/sh", "-c", "echo out; echo err >&2"}, ChildOptions{.pipe_stdout = true});
    ASSERT_TRUE(child.ok()) << child.error();
    std::string output;
    char buffer[64];
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || std::chrono::steady_clock::now() > deadline) break;
        if (n < 0) std::this_thread::sleep_for(5ms);  // non-blocking: nothing yet
    }
    EXPECT_EQ(output, "out\n") << "standard error goes to /dev/null";
    std::optional<int> status;
    while (!status && std::chrono::steady_clock::now() < deadline) {
        auto polled = child->try_wait();
        ASSERT_TRUE(polled.ok()) << polled.error();
        status = *polled;
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(ChildProcess, StartsInAGroupOrASessionOfItsOwn) {
    for (bool session : {false, true}) {
        auto child = Child::start({"/bin/sleep", "30"}, ChildOptions{.new_session = session});
        ASSERT_TRUE(child.ok()) << child.error();
        EXPECT_EQ(::getpgid(child->pid()), child->pid());
        EXPECT_EQ(::getsid(child->pid()) == child->pid(), session);
        EXPECT_EQ(::getsid(child->pid()) == ::getsid(0), !session);
        const pid_t pid = child->pid();
        child->terminate();
        EXPECT_TRUE(ended(pid));
    }
    EXPECT_EQ(Child::start({"/nonexistent/program"}).error(), "No such file or directory");
}

TEST(ChildProcess, TheGroupsStillRunningAreKilledAtExit) {
    auto first = Child::start({"/bin/sleep", "30"});
    auto second = Child::start({"/bin/sh", "-c", "sleep 30 & wait"});
    ASSERT_TRUE(first.ok() && second.ok());
    const pid_t a = first->pid(), b = second->pid();
    kill_running_children();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<int> status_a, status_b;
    while ((!status_a || !status_b) && std::chrono::steady_clock::now() < deadline) {
        if (!status_a) status_a = *first->try_wait();
        if (!status_b) status_b = *second->try_wait();
        std::this_thread::yield();
    }
    ASSERT_TRUE(status_a && status_b) << "pids " << a << " and " << b << " still run";
    EXPECT_TRUE(WIFSIGNALED(*status_a) && WTERMSIG(*status_a) == SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(*status_b) && WTERMSIG(*status_b) == SIGKILL);
}

// A detached program runs from its descriptor in a session of its own, with only the standard
// streams and its own descriptor, and is not waited for.
TEST(ChildProcess, ADetachedProgramRunsFromItsDescriptorInItsOwnSession) {
    testing::TempDir dir;
    const std::string report = (dir / "report").string();
    const std::string script = (dir / "program").string();
    // The descriptors are listed by a simple command first: a pipeline or a command substitution
    // would make the shell hold pipe ends of its own while `ls` reads its table.
    std::ofstream(script) << "#!/bin/sh\n"
                             "ls /proc/$$/fd > '" << report << ".fds'\n"
                             "{ echo \"$# $1\"; sort -n '" << report << ".fds' | tr '\\n' ' '; echo;\n"
                             "  echo \"$$ $(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f4)\"; } > '" << report << ".tmp'\n"
                             "mv '" << report << ".tmp' '" << report << "'\n";
    ::chmod(script.c_str(), 0700);
    const int fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int extra = ::open("/dev/null", O_RDONLY);  // without close-on-exec: still not inherited
    Status started = start_detached(fd, {"program", "--silent"});
    ASSERT_TRUE(started.ok()) << started.error();
    ::close(extra);
    ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::ifstream in(report);
    std::string args, fds, ids;
    ASSERT_TRUE(std::getline(in, args) && std::getline(in, fds) && std::getline(in, ids));
    EXPECT_EQ(args, "1 --silent");
    // Below the descriptors the shell makes for itself (10 and up): the standard streams and the
    // program's own descriptor 3, nothing else of ours.
    std::string low;
    std::istringstream listed(fds);
    for (int n; listed >> n;)
        if (n < 10) low += std::to_string(n) + " ";
    EXPECT_EQ(low, "0 1 2 3 ") << fds;
    const auto blank = ids.find(' ');
    EXPECT_EQ(ids.substr(0, blank), ids.substr(blank + 1));  // it leads its own session
    EXPECT_EQ(start_detached(fd, {}).error(), "no program name");
}

TEST(ChildProcess, FindsExecutableFilesOnAbsolutePathEntriesOnly) {
    EXPECT_EQ(find_on_path("sh").filename(), "sh");
    EXPECT_TRUE(find_on_path("korvane-no-such-program").empty());
    EXPECT_TRUE(find_on_path("bin/sh").empty());
}

}  // namespace
}  // namespace korvane::os
