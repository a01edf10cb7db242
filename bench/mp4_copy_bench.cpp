// Lossless copy of a 10-minute 1080p clip: copy_trim_at_keyframe plus saving the file, against
// `ffmpeg -ss ... -c copy` on the same clip in the same run. Prints the ratio of the two times
// (best of three each, after one warm-up run that brings the clip into the page cache).
// Target: a ratio of at most 1.0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "media/mp4/copy.h"
#include "os/result_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kStart = 60.5;
constexpr double kEnd = 600;

int run(const std::string& command) { return std::system(command.c_str()); }

fs::path clip() {
    fs::path dir = fs::path(KORVANE_SOURCE_DIR) / "build" / "bench-fixtures";
    fs::create_directories(dir);
    fs::path path = dir / "clip-1080p-600s.mp4";
    if (fs::exists(path)) return path;
    std::printf("generating %s (once; about two minutes)\n", path.c_str());
    std::fflush(stdout);
    fs::path temp = dir / fmt::format("clip.{}.tmp.mp4", ::getpid());
    int rc = run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25:duration=600 "
                 "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 -c:v libx264 -preset ultrafast "
                 "-crf 23 -g 50 -c:a aac -b:a 128k '" + temp.string() + "'");
    if (rc != 0) {
        std::fprintf(stderr, "ffmpeg could not generate the clip\n");
        std::exit(1);
    }
    fs::rename(temp, path);
    return path;
}

template <class F>
double best_of_three(F&& f) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    fs::path source = clip();
    fs::path out_dir = fs::temp_directory_path() / fmt::format("korvane-mp4-bench-{}", ::getpid());
    fs::create_directories(out_dir);

    uint64_t bytes = 0;
    auto ours = [&] {
        auto out = korvane::media::mp4::copy_trim_at_keyframe(source.string(), kStart, kEnd);
        if (!out) {
            std::fprintf(stderr, "copy failed: %s\n", out.error().c_str());
            std::exit(1);
        }
        auto name = korvane::os::save_result_file(out_dir, "copy", ".mp4", out->bytes);
        if (!name) {
            std::fprintf(stderr, "save failed: %s\n", name.error().c_str());
            std::exit(1);
        }
        bytes = out->output_bytes;
        fs::remove(out_dir / *name);
    };
    std::string ffmpeg = fmt::format("ffmpeg -nostdin -v error -y -ss {} -i '{}' -t {} -c copy '{}'", kStart,
                                     source.string(), kEnd - kStart, (out_dir / "ffmpeg.mp4").string());
    auto theirs = [&] {
        if (run(ffmpeg) != 0) {
            std::fprintf(stderr, "ffmpeg copy failed\n");
            std::exit(1);
        }
    };

    ours();
    theirs();
    double t_ours = best_of_three(ours);
    double t_ffmpeg = best_of_three(theirs);
    std::printf("clip %.1f MB, copy %.1f MB (%.1f s to %.1f s)\n", fs::file_size(source) / 1e6, bytes / 1e6, kStart, kEnd);
    std::printf("copy_trim_at_keyframe + save: %.3f s\n", t_ours);
    std::printf("ffmpeg -ss -c copy:           %.3f s\n", t_ffmpeg);
    std::printf("ratio (target <= 1.0):        %.3f\n", t_ours / t_ffmpeg);
    fs::remove_all(out_dir);
    return 0;
}
