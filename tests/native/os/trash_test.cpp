// Runs under scripts/with-session.sh, whose private XDG_DATA_HOME holds the trash.
#include "os/trash.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <glib.h>

#include "support/temp_dir.h"

namespace korvane::os {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempDir;

// GLib reads XDG_DATA_HOME once per process, so the tests share the trash of the private
// session made by scripts/with-session.sh (on the same file system as the temporary files).
class TrashTest : public ::testing::Test {
protected:
    // Without the session the tests would put files into the user's real trash. The skip returns
    // from here at once, and the test body doesn't run.
    void SetUp() override {
        if (std::getenv("KORVANE_SESSION_ACTIVE") == nullptr) GTEST_SKIP() << "needs scripts/with-session.sh";
        fs::create_directories(data);
    }
    fs::path trash_files() const { return data / "Trash/files"; }
    TempDir work;
    fs::path data = g_get_user_data_dir();
};

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Since the trash is shared, each test uses file names of its own: GIO stores a second file of the
// same name under a changed one, and the checks by name would then look at the wrong file.
TEST_F(TrashTest, FileAndWholeFolderGoToTheTrashRestorably) {
    touch(work / "picture.png", "pixels");
    fs::create_directories(work / "entry/sub");
    touch(work / "entry/sub/a.txt");

    ASSERT_TRUE(delete_to_trash((work / "picture.png").string()).ok());
    ASSERT_TRUE(delete_to_trash((work / "entry").string()).ok());

    EXPECT_FALSE(fs::exists(work / "picture.png"));
    EXPECT_FALSE(fs::exists(work / "entry"));
    std::ifstream kept(trash_files() / "picture.png");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "pixels");
    EXPECT_TRUE(fs::exists(trash_files() / "entry/sub/a.txt"));
    // The info file records the original path and the deletion time, without which the file
    // couldn't be restored to its place.
    EXPECT_TRUE(fs::exists(data / "Trash/info/picture.png.trashinfo"));
}

TEST_F(TrashTest, RelativePathIsTakenFromTheWorkingFolder) {
    touch(work / "clip.mp4");
    // The working folder belongs to the whole process, so it's put back before the first assertion
    // that could leave the test early.
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    const Status trashed = delete_to_trash("clip.mp4");
    fs::current_path(before);
    ASSERT_TRUE(trashed.ok()) << trashed.error();
    EXPECT_TRUE(fs::exists(trash_files() / "clip.mp4"));
}

TEST_F(TrashTest, MissingOrEmptyPathFailsAndChangesNothing) {
    const fs::path missing = work / "gone.png";
    const Status status = delete_to_trash(missing.string());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Error trashing file " + missing.string() + ": No such file or directory");

    const fs::path before = fs::current_path();
    // If an empty path were taken as the working folder, only this temporary folder would be at
    // stake, and the check below would notice its loss.
    fs::current_path(work.path());
    EXPECT_FALSE(delete_to_trash("").ok());
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(work.path()));
    EXPECT_FALSE(fs::exists(trash_files() / "gone.png"));
}

TEST_F(TrashTest, MountWithoutTrashFailsWithGiosMessageAndKeepsTheFile) {
    // /dev/shm is a system-internal tmpfs on which GIO refuses to trash.
    if (!fs::is_directory("/dev/shm") || access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
    // The process id keeps runs at the same time from sharing a file in this common folder.
    const fs::path file = fs::path("/dev/shm") / ("korvane-trash-test-" + std::to_string(getpid()));
    touch(file);
    const Status status = delete_to_trash(file.string());
    // The outcome is noted and the file removed before any assertion, so a failure leaves nothing
    // behind in /dev/shm.
    const bool still_there = fs::exists(file);
    fs::remove(file);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Trashing on system internal mounts is not supported");
    EXPECT_TRUE(still_there);
}

}  // namespace
}  // namespace korvane::os
