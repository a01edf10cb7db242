// Child processes: found on PATH or by path, their exit status, the descriptors they get and
// the time limit that ends their whole process group.
#include "os/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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

TEST(ChildProcess, FindsExecutableFilesOnAbsolutePathEntriesOnly) {
    EXPECT_EQ(find_on_path("sh").filename(), "sh");
    EXPECT_TRUE(find_on_path("korvane-no-such-program").empty());
    EXPECT_TRUE(find_on_path("bin/sh").empty());
}

}  // namespace
}  // namespace korvane::os
