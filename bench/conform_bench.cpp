// Conforms a 20 s 1920x1080 25 fps clip with stereo 48 kHz AAC (a moving test pattern, made in
// the run) to a height of 720 through conform_video_blocking, and the ffmpeg command line doing
// the same work: a bilinear (tent) scale, libx264 at the conform's bitrate without B-frames and
// with the same colour tags, AAC at 128 kbit/s 48 kHz stereo. swscale scales YUV planes while
// the conform resizes RGBA frames; that difference is part of what is measured. The sides run
// in turns; prints both frame counts, both sizes and the row of the medians (target: at most
// 1.0 of the command line's process).
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/app_handle.h"
#include "media/video_conform.h"
#include "os/app_paths.h"
#include "rows.h"
#include "timing.h"

namespace {

using namespace korvane;
using namespace korvane::bench;

// Progress goes nowhere.
class QuietApp : public AppHandle {
public:
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    Result<std::filesystem::path> app_data_dir() const override { return err("none"); }
    Result<std::filesystem::path> app_local_data_dir() const override { return err("none"); }
    Result<std::filesystem::path> app_cache_dir() const override { return err("none"); }
    void exit(int) override {}
};

std::uintmax_t size_of(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

long count_frames(const std::filesystem::path& path) {
    std::string command = fmt::format(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '{}'",
        path.string());
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    long frames = -1;
    if (fscanf(pipe, "%ld", &frames) != 1) frames = -1;
    pclose(pipe);
    return frames;
}

}  // namespace

int main() {
    auto temp = os::private_temp_dir();
    if (!temp) {
        fmt::print(stderr, "conform_bench: {}\n", temp.error());
        return 1;
    }
    const std::filesystem::path clip = *temp / "bench-source.mp4";
    const std::filesystem::path cli_out = *temp / "bench-cli.mp4";
    const std::filesystem::path cli_log = *temp / "bench-cli.log";
    if (shell(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -c:v libx264 -preset veryfast "
                          "-pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k '{}'",
                          clip.string())) != 0) {
        fmt::print(stderr, "conform_bench: ffmpeg could not make the source clip\n");
        return 1;
    }

    QuietApp app;
    media::ConformedVideo last;
    std::vector<double> reported;
    auto ours = [&] {
        std::error_code ec;
        if (!last.path.empty()) std::filesystem::remove(last.path, ec);
        auto start = Clock::now();
        auto done = media::conform_video_blocking(clip.string(), {720, std::nullopt}, app);
        const double wall = seconds_since(start);
        if (!done) {
            fmt::print(stderr, "conform_bench: {}\n", done.error());
            return -1.0;
        }
        last = *done;
        return wall;
    };
    auto cli = [&] {
        auto start = Clock::now();
        const int rc = shell(fmt::format(
            "ffmpeg -nostdin -hide_banner -nostats -benchmark -y -i '{}' -vf scale=1280:720:flags=bilinear "
            "-c:v libx264 -bf 0 -b:v 2500000 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
            "-color_trc bt709 -color_range tv -c:a aac -b:a 128k -ar 48000 -ac 2 '{}' >'{}' 2>&1",
            clip.string(), cli_out.string(), cli_log.string()));
        const double wall = seconds_since(start);
        reported.push_back(reported_rtime(cli_log));
        return rc == 0 ? wall : -1.0;
    };
    const Turns turns = alternate(kMinTurns, ours, cli);
    if (turns.ours.empty()) {
        print_failed_row("conform 20 s 1080p to 720p vs ffmpeg CLI", "a run failed");
        return 1;
    }

    const std::filesystem::path ours_out = last.path;
    const auto ours_size = size_of(ours_out);
    const auto cli_size = size_of(cli_out);
    fmt::print("conform_bench: 20 s of 1920x1080 at 25 fps to {}x{}; frames ours {} / command line {}; "
               "sizes ours {} / command line {} bytes ({:+.1f} %)\n",
               last.width, last.height, count_frames(ours_out), count_frames(cli_out), ours_size, cli_size,
               cli_size == 0 ? 0.0 : 100.0 * (static_cast<double>(ours_size) - cli_size) / cli_size);
    print_row("conform 20 s 1080p to 720p vs ffmpeg CLI", turns, "s", 1.0, "ffmpeg process");
    fmt::print("  strict: ffmpeg's own -benchmark time {:.3f} s, ratio {:.3f}\n", spread(reported).median,
               spread(turns.ours).median / spread(reported).median);
    std::error_code ec;
    for (const auto& p : {clip, ours_out, cli_out, cli_log}) std::filesystem::remove(p, ec);
    return 0;
}
