// Decodes and encodes 300 frames of 1280x720 with our media modules and with the ffmpeg
// command line doing the same work with the same codec settings, in turns in the same run,
// and prints each row's medians as a ratio to the command line's process (targets: decode at
// most 0.4, encode at most 0.5). The real time the command line reports itself with
// -benchmark (which leaves out its start-up) is printed beside, as the strict ratio.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "os/app_paths.h"
#include "rows.h"
#include "timing.h"
#include "media/video_decode.h"
#include "media/video_encode.h"

namespace {

using namespace korvane;
using namespace korvane::bench;

constexpr int kFrames = 300;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr int kTurns = 7;

}  // namespace

int main() {
    auto temp = os::private_temp_dir();
    if (!temp) {
        fmt::print(stderr, "media_bench: {}\n", temp.error());
        return 1;
    }
    const std::filesystem::path clip = *temp / "bench-source.mp4";
    const std::filesystem::path ours_out = *temp / "bench-ours.mp4";
    const std::filesystem::path cli_out = *temp / "bench-cli.mp4";
    const std::filesystem::path cli_log = *temp / "bench-cli.log";
    // 300 frames of moving test pattern in H.264 (the codec every provider file has).
    if (shell(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size={}x{}:rate=24 -frames:v {} "
                          "-c:v libx264 -preset veryfast -pix_fmt yuv420p '{}'",
                          kWidth, kHeight, kFrames, clip.string())) != 0) {
        fmt::print(stderr, "media_bench: ffmpeg could not make the source clip\n");
        return 1;
    }

    // Decoding to RGBA: every frame converted, nothing kept.
    int decoded = 0;
    std::vector<double> cli_decode_reported;
    auto ours_decode = [&] {
        decoded = 0;
        auto start = Clock::now();
        auto run = media::decode_video_frames(clip, 0.0, [&](const media::DecodedFrame&) -> Result<media::Flow> {
            ++decoded;
            return media::Flow::GoOn;
        });
        if (!run) fmt::print(stderr, "media_bench: {}\n", run.error());
        return run && decoded == kFrames ? seconds_since(start) : -1.0;
    };
    auto cli_decode = [&] {
        auto start = Clock::now();
        const int rc = shell(fmt::format(
            "ffmpeg -nostdin -hide_banner -nostats -benchmark -i '{}' -pix_fmt rgba -f null - >'{}' 2>&1",
            clip.string(), cli_log.string()));
        const double wall = seconds_since(start);
        cli_decode_reported.push_back(reported_rtime(cli_log));
        return rc == 0 ? wall : -1.0;
    };
    ours_decode();  // warm-up: the clip in the page cache, the decoder's code in memory
    cli_decode();
    cli_decode_reported.clear();
    const Turns decode = alternate(kTurns, ours_decode, cli_decode);

    // Encoding: the same RGBA frames (30 decoded frames, cycled) into both encoders.
    std::vector<std::vector<std::uint8_t>> frames;
    auto kept = media::decode_video_frames(clip, 0.0, [&](const media::DecodedFrame& f) -> Result<media::Flow> {
        frames.emplace_back(f.rgba, f.rgba + f.size);
        return frames.size() == 30 ? media::Flow::Stop : media::Flow::GoOn;
    });
    if (!kept) {
        fmt::print(stderr, "media_bench: {}\n", kept.error());
        return 1;
    }
    media::EncoderSettings settings{0, 0, kWidth, kHeight, 24, 1};
    const std::uint32_t bitrate = media::encoder_bitrate(settings);
    std::vector<double> cli_encode_reported;
    auto ours_encode = [&] {
        auto start = Clock::now();
        auto encoder = media::open_video_encoder(ours_out, settings);
        if (!encoder) {
            fmt::print(stderr, "media_bench: {}\n", encoder.error());
            return -1.0;
        }
        for (int k = 0; k < kFrames; ++k)
            if (auto wrote = media::write_video_frame(*encoder, frames[k % frames.size()]); !wrote) {
                fmt::print(stderr, "media_bench: {}\n", wrote.error());
                return -1.0;
            }
        if (auto done = media::finish_video_encoder(std::move(*encoder)); !done) {
            fmt::print(stderr, "media_bench: {}\n", done.error());
            return -1.0;
        }
        return seconds_since(start);
    };
    auto cli_encode = [&] {
        auto start = Clock::now();
        std::string command = fmt::format(
            "ffmpeg -nostdin -hide_banner -nostats -benchmark -y -f rawvideo -pix_fmt rgba -s {}x{} -r 24 -i pipe:0 -c:v libx264 -bf 0 -b:v {} "
            "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv '{}' >'{}' 2>&1",
            kWidth, kHeight, bitrate, cli_out.string(), cli_log.string());
        FILE* pipe = popen(command.c_str(), "w");
        if (pipe == nullptr) return -1.0;
        for (int k = 0; k < kFrames; ++k) {
            const auto& f = frames[k % frames.size()];
            fwrite(f.data(), 1, f.size(), pipe);
        }
        const int rc = pclose(pipe);
        const double wall = seconds_since(start);
        cli_encode_reported.push_back(reported_rtime(cli_log));
        return rc == 0 ? wall : -1.0;
    };
    const Turns encode = alternate(kTurns, ours_encode, cli_encode);
    if (decode.ours.empty() || encode.ours.empty()) {
        if (decode.ours.empty()) print_failed_row("decode 300 frames 720p to RGBA vs ffmpeg CLI", "a run failed");
        if (encode.ours.empty()) print_failed_row("encode 300 frames 720p H.264 MP4 vs ffmpeg CLI", "a run failed");
        return 1;
    }

    fmt::print("media_bench: {} frames of {}x{} (decoded {} per run), libx264 {} bit/s, no B-frames\n", kFrames,
               kWidth, kHeight, decoded, bitrate);
    print_row("decode 300 frames 720p to RGBA vs ffmpeg CLI", decode, "s", 0.4, "ffmpeg process");
    fmt::print("  strict: ffmpeg's own -benchmark time {:.3f} s, ratio {:.3f}\n", spread(cli_decode_reported).median,
               spread(decode.ours).median / spread(cli_decode_reported).median);
    print_row("encode 300 frames 720p H.264 MP4 vs ffmpeg CLI", encode, "s", 0.5, "ffmpeg process");
    fmt::print("  strict: ffmpeg's own -benchmark time {:.3f} s, ratio {:.3f}\n", spread(cli_encode_reported).median,
               spread(encode.ours).median / spread(cli_encode_reported).median);
    std::error_code ec;
    for (const auto& p : {clip, ours_out, cli_out, cli_log}) std::filesystem::remove(p, ec);
    return 0;
}
