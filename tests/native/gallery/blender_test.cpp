/*
 * Tests how a Blender executable is recognised, asked for its version and searched for, using
 * small shell scripts that stand in for Blender. The first tests cover the text rules without
 * starting a process. The FakeBlenderTest fixture then writes scripts into a temporary folder, and
 * the files they leave show what was run: `marker` tells whether a fake started, and `counter`
 * gains a line for each run that discovery causes. Discovery gets its folders through
 * DiscoveryPlaces, except in the test that sets HOME and PATH and goes through find_blender.
 */
#include "gallery/blender.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <future>
#include <set>
#include <sstream>

#include "gallery/fake_blender.h"
#include "support/file_tree.h"
#include "support/task_result.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::gallery;

TEST(BlenderVersionParse, TheFirstBlenderLineDecides) {
    struct Case {
        std::string output;
        std::optional<std::string> version;
    };
    // The major version has to be an unsigned 32-bit number of at least 4, with at most one plus
    // sign in front: 4294967295 passes and 4294967296 does not. It is compared as a number, since
    // "10.0" passes. Lines before the first one that starts with "Blender" and a space are
    // skipped, but that line is final even when it holds no usable version.
    const Case cases[] = {
        {"Blender 4.2.1 LTS\n\tbuild date: 2024-07-16\n", "4.2.1"},
        {"Blender 3.6.5\n", std::nullopt},
        {"Blender 3.4.1\nRead prefs: /root/.config/...\n", std::nullopt},
        {"Color management: using fallback\nBlender 4.1.0\n", "4.1.0"},
        {"Blender 10.0", "10.0"},
        {"Blender 4\n", "4"},
        {"Blender    \nBlender 4.2\n", std::nullopt},  // the first such line decides
        {"Blender 3.0\nBlender 4.2\n", std::nullopt},
        {"Blender 4.2.0\r\nmore\r\n", "4.2.0"},
        {"junk\r\nBlender 4.3\r\n", "4.3"},
        {"Blender +4.0", "+4.0"},
        {"Blender ++4.0", std::nullopt},
        {"Blender -4.0", std::nullopt},
        {"Blender 4294967295.1", "4294967295.1"},
        {"Blender 4294967296.1", std::nullopt},
        {"Blender\t4.2", std::nullopt},
        {"blender 4.2", std::nullopt},
        {"Blender .4", std::nullopt},
        {"Blender 4a.2", std::nullopt},
        {"Blender \u00a04.5 beta", "4.5"},  // Unicode white space separates
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_blender_version(c.output), c.version);
    }
}

// Letter case is ignored, but the whole stem must match, so a launcher or a name with a number
// added is refused.
TEST(BlenderExecutableRule, TheStemMustBeBlender) {
    EXPECT_TRUE(is_blender_executable("blender"));
    EXPECT_TRUE(is_blender_executable("Blender"));
    EXPECT_TRUE(is_blender_executable("BLENDER"));
    EXPECT_FALSE(is_blender_executable("blender-launcher"));
    EXPECT_FALSE(is_blender_executable("blender4"));
    EXPECT_FALSE(is_blender_executable(""));
}

namespace {

struct FakeBlenderTest : ::testing::Test {
    kt::TempDir tmp;
    // Resolving symbolic links here keeps path comparisons exact when the temporary folder is
    // itself reached through a link. `tmp` must be declared first, because members are initialised
    // in order and the paths below build on it.
    fs::path base = fs::canonical(tmp.path());
    fs::path counter = base / "runs";
    fs::path marker = base / "ran";

    // A fake in a folder of its own.
    std::string fake(const std::string& folder, const std::string& body, mode_t mode = 0755) {
        return kt::write_script(base / folder / "blender", "touch '" + marker.string() + "'\n" + body, mode).string();
    }
};

}  // namespace

TEST_F(FakeBlenderTest, VersionCheckAnswers) {
    struct Case {
        std::string name;
        std::string body;
        std::string answer;  // the version, or the error
        bool ok;
        mode_t mode = 0755;
    };
    // The 200 KiB case passes only if reading goes on after the version is known: a script blocked
    // on a full pipe, or stopped by a closed one, would not exit with 0. The failing exit and the
    // signal cases print a good version first, which shows that the exit status counts as well as
    // the text.
    const Case cases[] = {
        {"a Blender 4", "echo 'Blender 4.2.1 LTS'\necho '\tbuild hash: 1'\n", "4.2.1", true},
        {"Debian's Blender 3", "echo 'Blender 3.4.1'\n", "Blender 4 or newer is required", false},
        {"an exit code of 1", "echo 'Blender 4.2.1'\nexit 1\n", "Blender version check failed", false},
        {"killed by a signal", "echo 'Blender 4.2.1'\nkill -9 $$\n", "Blender version check failed", false},
        {"a version and then 200 KiB", "echo 'Blender 4.1.0'\nhead -c 204800 /dev/zero | tr '\\0' x\n", "4.1.0", true},
        {"output that is not UTF-8", "printf 'Blender 4.2\\n\\377\\376\\n'\n", "Cannot read Blender version", false},
        {"no execute bit", "echo 'Blender 4.2.1'\n", "Cannot start Blender", false, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the folder name, so these paths contain spaces and, in one case,
        // an apostrophe.
        const std::string path = fake(c.name, c.body, c.mode);
        auto info = check_blender_version(path);
        ASSERT_EQ(info.ok(), c.ok) << (info.ok() ? info->version : info.error());
        if (c.ok) {
            EXPECT_EQ(info->path, path);
            EXPECT_EQ(info->version, c.answer);
            EXPECT_EQ(to_json(*info).dump(), Json({{"path", path}, {"version", c.answer}}).dump());
        } else {
            EXPECT_EQ(info.error(), c.answer);
        }
    }
}

TEST_F(FakeBlenderTest, OutputCutAtTheLimitInsideACharacterIsNotAnError) {
    // 65,535 bytes of a line, then a two-byte character across the limit.
    const std::string body = "printf 'Blender 4.4\\n'\nhead -c 65523 /dev/zero | tr '\\0' x\nprintf '\\303\\251tail\\n'\n";
    auto info = check_blender_version(fake("cut", body));
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->version, "4.4");
}

TEST_F(FakeBlenderTest, PathsThatAreNotBlenderNeverRun) {
    fs::create_directories(base / "folder" / "blender");
    // This script can run and would report a good version, so its name is the one reason to refuse
    // it.
    const std::string launcher =
        kt::write_script(base / "launcher" / "blender-launcher", "touch '" + marker.string() + "'\necho 'Blender 4.2'\n");
    const std::string relative = "blender";
    fake("cwd", "echo 'Blender 4.2'\n");
    // The explicit length keeps the NUL; from a plain literal the string would be empty. Cut at
    // the NUL, this path would name a working fake, so a check that passed it on as a C string
    // would start it.
    const std::string nul_path = fake("nul", "echo 'Blender 4.2'\n") + std::string("\0x", 2);
    for (const std::string& path : {(base / "folder" / "blender").string(), relative, launcher,
                                    (base / "missing" / "blender").string(), nul_path}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(check_blender_version(path).error(), "Select Blender 4 or newer");
    }
    EXPECT_FALSE(fs::exists(marker)) << "a refused path must not be started";
}

TEST_F(FakeBlenderTest, ATimeOutKillsTheWholeGroup) {
    // The script records its own process id and that of a child sleeping for 600 seconds, then
    // waits. Killing the shell alone would leave the child running.
    const std::string path = fake("hang",
                                  "echo $$ > '" + (base / "self.pid").string() + "'\n"
                                  "sleep 600 &\n"
                                  "echo $! > '" + (base / "child.pid").string() + "'\n"
                                  "wait\n");
    const auto start = std::chrono::steady_clock::now();
    auto info = check_blender_version(path, VersionCheckLimits{std::chrono::milliseconds(1500), std::chrono::milliseconds(50)});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(info.error(), "Blender version check timed out");
    // The process ids are meaningful only if the script got this far within the 1.5 seconds.
    ASSERT_TRUE(fs::exists(base / "child.pid")) << "the fake did not get to start its child";
    const pid_t self = kt::read_pid(base / "self.pid"), child = kt::read_pid(base / "child.pid");
    // Polled, because a killed process may take a moment to disappear.
    EXPECT_TRUE(kt::wait_until([&] { return kt::process_gone(self) && kt::process_gone(child); }));
}

TEST_F(FakeBlenderTest, OurDescriptorsAreNotInherited) {
    const int fd = ::open(base.c_str(), O_RDONLY);  // without close-on-exec
    ASSERT_GE(fd, 0);
    // A descriptor made by dup2 has no close-on-exec flag, so 57 would pass into the child unless
    // the check closes or marks it. The number is high enough to stand apart from those a shell
    // opens itself.
    ASSERT_EQ(::dup2(fd, 57), 57);
    ::close(fd);
    const fs::path listing = base / "fd-list";
    // $$ is the script's own process id even though ls runs as its child, so the list shows what
    // the script inherited.
    auto info = check_blender_version(fake("fds", "ls /proc/$$/fd > '" + listing.string() + "'\necho 'Blender 4.2'\n"));
    ::close(57);
    ASSERT_TRUE(info.ok()) << info.error();
    std::set<std::string> fds;
    std::istringstream lines(kt::file_text(listing));
    for (std::string line; std::getline(lines, line);) fds.insert(line);
    // Finding the three standard descriptors proves that the list was really written; an empty one
    // would make the next check pass for no reason.
    EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2"));
    EXPECT_FALSE(fds.count("57")) << "an open descriptor of ours reached Blender";
}

TEST_F(FakeBlenderTest, ConcurrentChecksDoNotWaitForEachOther) {
    const std::string slow = fake("slow", "sleep 1\necho 'Blender 4.0.0'\n");
    // std::launch::async gives each check its own thread. A deferred call would not start until
    // get(), and the two would then run one after the other.
    auto a = std::async(std::launch::async, [&] { return check_blender_version(slow); });
    auto b = std::async(std::launch::async, [&] { return check_blender_version(slow); });
    EXPECT_EQ(a.get()->version, "4.0.0");
    EXPECT_EQ(b.get()->version, "4.0.0");
}

// ---- Discovery

namespace {

// The entry names of `dir` in the order the listing gives them.
std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

}  // namespace

TEST_F(FakeBlenderTest, DiscoveryTriesTheGreatestPathFirst) {
    const fs::path opt = base / "opt";
    kt::write_version_blender(opt / "blender-4.10" / "blender", "Blender 4.10.0", counter);
    kt::write_version_blender(opt / "blender-4.9" / "blender", "Blender 4.9.0", counter);
    DiscoveryPlaces places{{opt}, {}, {}};
    auto found = discover_blender(places);
    ASSERT_TRUE(found.ok()) << found.error();
    // Paths are compared as text, not as versions: "blender-4.9" is greater than "blender-4.10"
    // because '9' comes after '1'. The single run counted below shows that the search ends at the
    // first usable Blender.
    EXPECT_EQ(found->path, (opt / "blender-4.9" / "blender").string());
    EXPECT_EQ(kt::count_lines(counter), 1u);
}

TEST_F(FakeBlenderTest, DiscoveryChecksOneFileOnce) {
    const fs::path bin = base / "bin";
    kt::write_version_blender(bin / "blender", "Blender 3.4.1", counter);
    fs::create_directory_symlink(bin, base / "bin-alias");
    kt::write_script(base / "noexec" / "blender", "echo run >> '" + counter.string() + "'\necho 'Blender 4.2'\n", 0644);
    fs::create_directories(base / "empty");
    // `bin` is reachable three times, twice directly and once through a link, yet its file runs
    // once. The script without an execute bit would report 4.2 and be found if it were started.
    // The empty and missing folders are passed over without an error of their own.
    DiscoveryPlaces places{{}, {}, {bin, bin, base / "bin-alias", base / "noexec", base / "empty", base / "missing"}};
    EXPECT_EQ(discover_blender(places).error(), "Blender 4 or newer was not found");
    EXPECT_EQ(kt::count_lines(counter), 1u);
}

TEST_F(FakeBlenderTest, DiscoveryRunsAtMostEightChecks) {
    std::vector<fs::path> folders;
    for (int i = 0; i < 9; ++i) {
        folders.push_back(base / ("b" + std::to_string(i)));
        // These versions are too old, so no success ends the search early and the limit of eight
        // is what spares the ninth.
        kt::write_version_blender(folders.back() / "blender", "Blender 3.6." + std::to_string(i), counter);
    }
    EXPECT_EQ(discover_blender({{}, {}, folders}).error(), "Blender 4 or newer was not found");
    EXPECT_EQ(kt::count_lines(counter), 8u);
}

TEST_F(FakeBlenderTest, DiscoveryTakesTheFirst32EntriesOfAFolder) {
    const fs::path opt = base / "opt";
    for (int i = 0; i < 40; ++i) fs::create_directories(opt / ("entry-" + std::to_string(i)));
    const auto order = listing_order(opt);
    ASSERT_EQ(order.size(), 40u);

    // Index 32 is the 33rd entry, just past the limit, so its good Blender is not even started.
    // Adding a file inside an existing subfolder leaves the entries of `opt` as they were listed.
    kt::write_version_blender(opt / order[32] / "blender", "Blender 4.2.0", counter);
    EXPECT_EQ(discover_blender({{opt}, {}, {}}).error(), "Blender 4 or newer was not found");
    EXPECT_EQ(kt::count_lines(counter), 0u);

    // Index 31 is the 32nd entry and the last one looked at. The Blender at index 32 is still
    // there and still out of reach.
    kt::write_version_blender(opt / order[31] / "blender", "Blender 4.3.0", counter);
    auto found = discover_blender({{opt}, {}, {}});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->path, (opt / order[31] / "blender").string());
}

TEST_F(FakeBlenderTest, DiscoveryPlacesComeFromHomeAndPath) {
    const fs::path home = base / "home";
    kt::ScopedEnv home_env("HOME", home.c_str());
    // The relative folder and the empty part after the last colon must both be dropped, which
    // leaves two of the four parts.
    kt::ScopedEnv path_env("PATH", (std::string("/usr/bin::relative/bin:") + (base / "bin").string() + ":").c_str());
    const DiscoveryPlaces places = discovery_places();
    EXPECT_EQ(places.scan_folders, (std::vector<fs::path>{"/opt", "/usr/local", home / "Applications",
                                                          home / ".local/opt", home}));
    EXPECT_EQ(places.fixed, (std::vector<fs::path>{"/snap/blender/current/blender",
                                                   home / ".local/share/Steam/steamapps/common/Blender/blender",
                                                   home / ".steam/steam/steamapps/common/Blender/blender"}));
    EXPECT_EQ(places.path_folders, (std::vector<fs::path>{"/usr/bin", base / "bin"}));

    // The command without a path searches these places.
    kt::write_version_blender(home / "Applications" / "blender-4.2.0-linux-x64" / "blender", "Blender 4.2.0", counter);
    kt::write_version_blender(base / "bin" / "blender", "Blender 3.4.1", counter);
    auto found = kt::task_result(find_blender(std::nullopt));
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->path, (home / "Applications" / "blender-4.2.0-linux-x64" / "blender").string());

    // With a path given, that file alone is judged. The error is the one of the version check,
    // although discovery would still find the good Blender under Applications.
    auto given = kt::task_result(find_blender((base / "bin" / "blender").string()));
    EXPECT_EQ(given.error(), "Blender 4 or newer is required");
}

TEST(BlenderCommand, AWorkerThatCannotFinishAnswersDiscoveryFailed) {
    // The replacement worker throws, and the exception must come back as an error answer instead
    // of escaping from the task.
    auto answer = kt::task_result(find_blender_with(
        std::nullopt, [](const std::optional<std::string>&) -> Result<BlenderInfo> { throw std::runtime_error("broke"); }));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Blender discovery failed");
}
