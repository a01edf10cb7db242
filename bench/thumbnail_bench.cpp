// Gallery thumbnails of two 6000x4000 pictures made by ffmpeg (a JPEG at about quality 90 and
// an RGB PNG of a noisy test picture): our thumbnail on a cold cache against
// `vipsthumbnail <file> --size 384x384 -o <out>.png`, whose start-up (measured on a 16x16 PNG)
// is taken off each of its runs. The sides run in turns; prints each format's row of medians
// (target: at most 1.0).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gallery/thumbnails.h"
#include "os/app_paths.h"
#include "rows.h"

namespace {

using namespace korvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An odd count, so spread() takes the middle sample itself (the fourth of seven once sorted)
// instead of averaging two.
constexpr int kRuns = 7;

// An application whose cache folder is a new, empty one for every thumbnail.
class ColdCacheApp : public AppHandle {
public:
    explicit ColdCacheApp(fs::path root) : root_(std::move(root)) {}
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    Result<fs::path> app_data_dir() const override { return root_ / "data"; }
    Result<fs::path> app_local_data_dir() const override { return root_ / "data"; }
    // The path is worked out from run_ on each call, so next_run() alone moves the app to another
    // cache folder, while the data folders stay where they are.
    Result<fs::path> app_cache_dir() const override { return root_ / fmt::format("cache-{}", run_); }
    void exit(int) override {}
    void next_run() { ++run_; }

private:
    fs::path root_;
    int run_ = 0;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int shell(const std::string& command) { return std::system(command.c_str()); }

// The measured time covers the shell, the start of the process, decoding, resizing and writing the
// PNG, which is why the caller needs a second run on a tiny picture to subtract.
double time_vipsthumbnail(const fs::path& input, const fs::path& output) {
    const auto start = Clock::now();
    const int rc = shell(fmt::format("vipsthumbnail '{}' --size 384x384 -o '{}' 2>/dev/null", input.string(),
                                     output.string()));
    const double took = seconds_since(start);
    if (rc != 0) fmt::print(stderr, "thumbnail_bench: vipsthumbnail failed on {}\n", input.string());
    return took;
}

}  // namespace

int main() {
    auto temp = os::private_temp_dir();
    if (!temp) {
        fmt::print(stderr, "thumbnail_bench: {}\n", temp.error());
        return 1;
    }
    const fs::path dir = *temp / "thumbnail-bench";
    fs::create_directories(dir);
    const fs::path jpeg = dir / "photo.jpg", png = dir / "photo.png", tiny = dir / "tiny.png";
    const std::string picture = "testsrc2=size=6000x4000:rate=1,noise=alls=24:allf=t";
    // The || chain stops at the first ffmpeg that fails. The test sources have no end of their
    // own, so -frames:v 1 is what ends each command, and -y lets it replace a picture left by an
    // earlier run.
    if (shell(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i '{}' -frames:v 1 -q:v 3 -pix_fmt yuvj420p '{}'",
                          picture, jpeg.string())) != 0 ||
        shell(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i '{}' -frames:v 1 -pix_fmt rgb24 '{}'", picture,
                          png.string())) != 0 ||
        shell(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=size=16x16' -frames:v 1 '{}'",
                          tiny.string())) != 0) {
        fmt::print(stderr, "thumbnail_bench: ffmpeg could not make the pictures\n");
        return 1;
    }
    if (shell("command -v vipsthumbnail >/dev/null") != 0) {
        fmt::print(stderr, "thumbnail_bench: vipsthumbnail is missing (scripts/install-deps.sh installs it)\n");
        return 1;
    }

    // One app serves both formats, so its counter runs on: the JPEG turns use cache-1 to cache-7
    // and the PNG turns cache-8 to cache-14.
    ColdCacheApp app(dir / "app");
    fmt::print("thumbnail_bench: 6000x4000 pictures, median of {} runs, our cold-cache thumbnail against "
               "vipsthumbnail less its start-up\n",
               kRuns);
    for (const fs::path& input : {jpeg, png}) {
        const std::string format = input.extension().string().substr(1);
        auto ours = [&] {
            // Must come before the thumbnail, or this turn would share the previous turn's cache
            // folder; it stays outside the clock.
            app.next_run();
            const auto start = Clock::now();
            auto thumb = gallery::create_gallery_thumbnail_blocking(app, input.string());
            const double took = seconds_since(start);
            if (!thumb) {
                fmt::print(stderr, "thumbnail_bench: {}\n", thumb.error());
                // A negative measure makes alternate() drop all turns, which ends in the failed
                // row below.
                return -1.0;
            }
            return took;
        };
        auto theirs = [&] {
            const double whole = time_vipsthumbnail(input, dir / "vips-out.png");
            const double start_up = time_vipsthumbnail(tiny, dir / "vips-tiny.png");
            // With 0.50 s whole and 0.04 s start-up this gives 0.46 s. Noise can make the
            // difference zero or negative: alternate() would take a negative value for a failure,
            // and print_row() leaves out the ratio of a zero baseline, so the floor keeps the
            // value just above zero.
            return std::max(1e-6, whole - start_up);
        };
        const bench::Turns turns = bench::alternate(kRuns, ours, theirs);
        const std::string row = "thumbnail 6000x4000 " + format + " vs vipsthumbnail";
        if (turns.ours.empty()) {
            bench::print_failed_row(row, "a thumbnail failed");
            return 1;
        }
        bench::print_row(row, turns, "s", 1.0, "vipsthumbnail less start-up");
    }
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing once the rows are printed.
    fs::remove_all(dir, ec);
    return 0;
}
