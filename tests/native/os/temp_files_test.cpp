// Clearing what ended runs left: which names count, and which folders and files go.
#include "os/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace korvane::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id of a child that has ended and been waited for: no process holds it for now.
pid_t a_pid_that_ended() {
    // The child leaves with _exit, which skips the exit handlers and buffered output it inherited
    // from the test process. Waiting for it matters too: until then the ended child stays a zombie
    // and its id still counts as existing.
    const pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(TempFiles, OnlyTheProgramsOwnNamesCount) {
    struct Case {
        const char* name;
        bool temp;
        std::optional<long> pid;
    };
    // The number in the middle is optional, but when present it must be a positive process id, and
    // the suffix must have exactly six characters. So korvane-Qw12Er counts without an id, while
    // an empty id, a zero or a five-character suffix rules the name out.
    const Case temps[] = {
        {"korvane-123-aB3dE9", true, 123}, {"korvane-Qw12Er", true, std::nullopt},
        {"korvane-e2e-aB3dE9", false, std::nullopt}, {"korvane-mp4-bench-2978", false, std::nullopt},
        {"korvane-123-aB3dE", false, std::nullopt}, {"korvane--aB3dE9", false, std::nullopt},
        {"korvane-0-aB3dE9", false, std::nullopt}, {"other-123-aB3dE9", false, std::nullopt},
    };
    for (const auto& c : temps) {
        // A fresh value for each case shows that a rejected name leaves the id unset.
        std::optional<long> pid;
        EXPECT_EQ(is_private_temp_name(c.name, pid), c.temp) << c.name;
        EXPECT_EQ(pid, c.pid) << c.name;
    }
    // Two shapes count, both with a leading dot and a name before the token: six characters and
    // .part, or .tmp- and sixteen lower-case hex digits. Fifteen digits or upper-case ones fail,
    // and so does clip.mp4.part, which has no leading dot.
    const std::pair<const char*, bool> partials[] = {
        {".20250101-000000000.AbC123.part", true}, {".settings.json.tmp-0123456789abcdef", true},
        {"clip.mp4.part", false}, {".AbC123.part", false}, {".x.AbC12.part", false},
        {".x.tmp-0123456789ABCDEF", false}, {".x.tmp-0123456789abcde", false}, {"x.json", false},
    };
    for (const auto& [name, partial] : partials) EXPECT_EQ(is_partial_file_name(name), partial) << name;
    // A zero in the second column marks a name that must be rejected, and it's also the value that
    // the output must still have afterwards.
    const std::pair<const char*, long> library_copies[] = {
        {".model.glb.4242.part", 4242}, {".a.b.webp.7.part", 7}, {".x.AbC123.part", 0}, {"..4242.part", 0},
        {".model.glb.0.part", 0},     {".model.glb.-4.part", 0}, {"model.glb.4242.part", 0}, {".glb.4242", 0},
    };
    for (const auto& [name, pid] : library_copies) {
        long found = 0;
        EXPECT_EQ(is_pid_partial_file_name(name, found), pid != 0) << name;
        EXPECT_EQ(found, pid) << name;
    }
}

TEST(TempFiles, RemovesFoldersOfEndedRunsAndOldPartialFilesOnly) {
    testing::TempDir root;
    const auto now = std::chrono::system_clock::now();
    const pid_t ended = a_pid_that_ended();
    // The age is set last because creating the inner folder renews the modification time of the
    // outer one. The 1000 bytes lie one level down, so the byte count below is right only if the
    // whole tree is added up.
    auto folder = [&](const std::string& name, mode_t mode, bool old) {
        const fs::path p = root / name;
        fs::create_directories(p / "inner");
        std::ofstream(p / "inner" / "part.mp4") << std::string(1000, 'x');
        ::chmod(p.c_str(), mode);
        if (old) fs::last_write_time(p, fs::file_time_type::clock::now() - 48h);
        return p;
    };
    // A folder that names an ended process goes even when it's new; one without an id has only its
    // age to go by, here 48 hours.
    const fs::path gone[] = {folder("korvane-" + std::to_string(ended) + "-aB3dE9", 0700, false),
                             folder("korvane-Qw12Er", 0700, true)};
    // Each of these misses one condition: the process still runs, the mode is open to others, the
    // folder without an id is new, or the name doesn't match although it's old.
    const fs::path kept[] = {folder("korvane-" + std::to_string(::getpid()) + "-live01", 0700, false),
                             folder("korvane-" + std::to_string(ended) + "-open01", 0755, false),
                             folder("korvane-Fresh1", 0700, false), folder("korvane-e2e-x", 0700, true)};
    const Cleared dirs = remove_stale_private_temp_dirs(root.path(), now);
    EXPECT_EQ(dirs.entries, 2u);
    EXPECT_EQ(dirs.bytes, 2000u);
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;

    auto file = [&](const std::string& name, bool old) {
        const fs::path p = root / name;
        std::ofstream(p) << "partial";
        if (old) fs::last_write_time(p, fs::file_time_type::clock::now() - 48h);
        return p;
    };
    const fs::path old_part = file(".20250101-000000000.AbC123.part", true);
    const fs::path old_tmp = file(".s.json.tmp-0123456789abcdef", true);
    const fs::path fresh = file(".20250102-000000000.DeF456.part", false);
    const fs::path download = file("model.onnx.part", true);
    // The link's name matches and its target is old, so following it would make it look stale. It
    // must stay and not be counted. Once the target is gone the link dangles, which is why the
    // check below asks for the link itself: exists() would follow it and report false.
    fs::create_symlink(old_part, root / ".link.ZZZZZZ.part");
    const Cleared files = remove_stale_partial_files(root.path(), now);
    EXPECT_EQ(files.entries, 2u);
    EXPECT_FALSE(fs::exists(old_part));
    EXPECT_FALSE(fs::exists(old_tmp));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(download));
    EXPECT_TRUE(fs::is_symlink(root / ".link.ZZZZZZ.part"));
}

TEST(TempFiles, RemovesTheCopiesOfEndedProcessesOnly) {
    testing::TempDir root;
    const auto now = std::chrono::system_clock::now();
    const pid_t ended = a_pid_that_ended();
    const long live = ::getppid();  // the test runner, running while this test does
    auto file = [&](const std::string& name, bool old) {
        const fs::path p = root / name;
        std::ofstream(p) << std::string(1000, 'g');
        if (old) fs::last_write_time(p, fs::file_time_type::clock::now() - 48h);
        return p;
    };
    // A copy goes when its process has ended, when it carries this process's own id, or when it's
    // old even though its id belongs to a running process, since ids are reused. The first two are
    // new files, so age plays no part for them.
    const fs::path gone[] = {file(".model.glb." + std::to_string(ended) + ".part", false),
                             file(".mine.glb." + std::to_string(::getpid()) + ".part", false),
                             file(".reused.glb." + std::to_string(live) + ".part", true)};
    // A new file of a running process stays. The other two are old but have no process id in their
    // names, so this function leaves them alone.
    const fs::path kept[] = {file(".running.glb." + std::to_string(live) + ".part", false),
                             file(".20250101-000000000.AbC123.part", true), file("model.glb", true)};
    // Its name carries an ended id, so being a link is all that keeps it. The totals of three
    // entries and 3000 bytes leave it out.
    fs::create_symlink(gone[0], root / (".link.glb." + std::to_string(ended) + ".part"));
    const Cleared cleared = remove_partial_files_of_ended_processes(root.path(), now);
    EXPECT_EQ(cleared.entries, 3u);
    EXPECT_EQ(cleared.bytes, 3000u);
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_symlink(root / (".link.glb." + std::to_string(ended) + ".part")));
}

}  // namespace
}  // namespace korvane::os
