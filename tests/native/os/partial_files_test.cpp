// Partial files at exit: a save or a replace that the process's end interrupts leaves nothing
// in its folder, and none starts afterwards.
#include "os/partial_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "os/file_io.h"
#include "os/result_file.h"
#include "support/own_process.h"
#include "support/temp_dir.h"

namespace korvane::os {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process's end is one-way and process-wide: each case ends a process of its own, so that
// no other test here runs after an end.
using testing::in_a_process_of_its_own;

// The end arrives on another thread while a result is half written: the partial file goes,
// the save fails, and later saves and replaces are refused without leaving anything.
TEST(PartialFiles, TheEndRemovesAResultBeingWrittenAndRefusesNewOnes) {
    in_a_process_of_its_own([] {
        testing::TempDir dir;
        const fs::path folder = dir / "gallery";
        std::size_t removed = 0;
        auto saved = save_result_file(folder, "20250314-092653042", ".mp4", [&](int fd) -> Status {
            if (::write(fd, "half", 4) != 4) return err("write failed");
            EXPECT_EQ(names_in(folder).size(), 1u);  // the hidden partial file
            std::thread ending([&] { removed = remove_partial_files(); });
            ending.join();
            if (::write(fd, " and the rest", 13) != 13) return err("write failed");
            return {};
        });
        EXPECT_EQ(removed, 1u);
        EXPECT_FALSE(saved.ok());
        EXPECT_TRUE(names_in(folder).empty());

        const std::uint8_t bytes[] = {1, 2, 3};
        auto later = save_result_file(folder, "20250314-092653043", ".png", bytes);
        ASSERT_FALSE(later.ok());
        EXPECT_NE(later.error().find("Operation canceled"), std::string::npos) << later.error();
        EXPECT_TRUE(names_in(folder).empty());

        const fs::path settings = dir / "settings.json";
        { std::ofstream(settings) << "old"; }
        EXPECT_FALSE(replace_file(settings, "new", std::nullopt).ok());
        EXPECT_EQ(read_all(settings), "old");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"gallery", "settings.json"}));
    });
}

// Finished saves and replaces are forgotten: the end removes only what is still being written.
TEST(PartialFiles, FinishedFilesStayAndOnlyOpenOnesAreRemoved) {
    in_a_process_of_its_own([] {
        testing::TempDir dir;
        const std::uint8_t bytes[] = {1, 2, 3};
        auto saved = save_result_file(dir.path(), "20250314-092653042", ".png", bytes);
        ASSERT_TRUE(saved.ok()) << saved.error();
        ASSERT_TRUE(replace_file(dir / "store.json", "{}", std::nullopt).ok());

        std::string open_one = (dir / ".open.XXXXXX.part").string();
        const int fd = create_partial_file(open_one, [&] { return ::mkostemps(open_one.data(), 5, O_CLOEXEC); });
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(names_in(dir.path()).size(), 3u);

        EXPECT_EQ(remove_partial_files(), 1u);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{*saved, "store.json"}));
    });
}

}  // namespace
}  // namespace korvane::os
