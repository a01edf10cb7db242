// The korvane:// scheme's registration: the desktop entry that starts this executable with
// the link, the applications folder it goes to, and making it the default handler with
// xdg-mime (a stand-in program on PATH).
#include "os/scheme_registration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace korvane::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unnamed stream closes the file at the end of its statement, before the mode changes and
// before anything runs the script; Linux refuses to execute a file that is still open for writing.
// An existing script of the same name is replaced, which lets one test swap the program's
// behaviour midway.
void write_script(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

TEST(SchemeRegistration, TheDesktopEntryStartsThisExecutableWithTheLink) {
    auto entry = os::desktop_entry("/opt/korvane/korvane");
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(*entry,
              "[Desktop Entry]\nType=Application\nName=Korvane\nExec=/opt/korvane/korvane %u\nTerminal=false\n"
              "NoDisplay=true\nMimeType=x-scheme-handler/korvane;\n");
    struct Case {
        const char* path;
        const char* exec;
    };
    // A space or an apostrophe only brings quotes around the path, and a percent sign is doubled
    // because a single one starts a field code such as %u. A dollar sign or backslash is escaped
    // twice, once for the quoted argument and once for the entry's string value: the path /opt/a$b
    // holds two backslashes before the dollar sign in the file, and a single backslash becomes
    // four.
    const Case cases[] = {
        {"/home/me/My Apps/korvane", "Exec=\"/home/me/My Apps/korvane\" %u\n"},
        {"/opt/100%/korvane", "Exec=/opt/100%%/korvane %u\n"},
        {"/opt/a$b/korvane", "Exec=\"/opt/a\\\\$b/korvane\" %u\n"},
        {"/opt/a\\b/korvane", "Exec=\"/opt/a\\\\\\\\b/korvane\" %u\n"},
        {"/opt/it's/korvane", "Exec=\"/opt/it's/korvane\" %u\n"},
    };
    for (const auto& c : cases) {
        auto e = os::desktop_entry(c.path);
        ASSERT_TRUE(e.ok()) << c.path;
        EXPECT_NE(e->find(c.exec), std::string::npos) << *e;
    }
    // A line break would end the key and add keys of its own.
    EXPECT_FALSE(os::desktop_entry("/opt/x\nExec=/bin/evil/korvane").ok());
}

TEST(SchemeRegistration, TheApplicationsFolderFollowsTheDataHome) {
    testing::TempDir dir;
    testing::ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    EXPECT_EQ(*os::applications_dir(), dir / "applications");
}

TEST(SchemeRegistration, WritesTheEntryAtomicallyAndMakesItTheDefaultWithXdgMime) {
    testing::TempDir dir;
    const fs::path bin = dir / "bin", applications = dir / "share" / "applications";
    fs::create_directories(bin);
    write_script(bin / "xdg-mime", "printf '%s\\n' \"$@\" > \"" + (dir / "xdg-mime-args").string() + "\"");
    testing::ScopedEnv path("PATH", bin.c_str());
    fs::create_directories(applications);
    // An entry from an earlier registration is already there, so the call has to replace its
    // content, not merely create a file.
    std::ofstream(applications / "com.korvane.desktop.desktop") << "[Desktop Entry]\nExec=/old/korvane %u\n";

    ASSERT_TRUE(os::register_url_scheme("/opt/korvane/korvane", applications).ok());
    const fs::path entry = applications / "com.korvane.desktop.desktop";
    EXPECT_EQ(read_text(entry), *os::desktop_entry("/opt/korvane/korvane"));
    struct stat st{};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(applications)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary file is left behind
    EXPECT_EQ(read_text(dir / "xdg-mime-args"), "default\ncom.korvane.desktop.desktop\nx-scheme-handler/korvane\n");
}

TEST(SchemeRegistration, XdgMimeFailuresAreErrorsAndItsAbsenceIsNot) {
    testing::TempDir dir;
    const fs::path bin = dir / "bin", applications = dir / "applications";
    fs::create_directories(bin);
    {
        // The bin folder is still empty here, so no xdg-mime can be found. The entry must be
        // written all the same, in an applications folder that the call itself has to create.
        testing::ScopedEnv path("PATH", bin.c_str());
        EXPECT_TRUE(os::register_url_scheme("/opt/korvane/korvane", applications).ok());
        EXPECT_TRUE(fs::exists(applications / "com.korvane.desktop.desktop"));
    }
    write_script(bin / "xdg-mime", "exit 3");
    // The lookup has to get past a relative entry in PATH and still find the program in the
    // absolute folder after it.
    testing::ScopedEnv path("PATH", ("relative:" + bin.string()).c_str());
    auto failed = os::register_url_scheme("/opt/korvane/korvane", applications);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "xdg-mime exited with status 3");

    // With exec the shell becomes the sleep, so the started process is itself the one that
    // outlasts the limit. The path is absolute because PATH doesn't list /bin. The 5 s bound lies
    // far from both the 200 ms limit and the 30 s sleep, so a slow machine doesn't blur the
    // result.
    write_script(bin / "xdg-mime", "exec /bin/sleep 30");
    const auto start = std::chrono::steady_clock::now();
    auto slow = os::register_url_scheme("/opt/korvane/korvane", applications, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error(), "xdg-mime did not finish within 200 ms");
}

}  // namespace
}  // namespace korvane::os
