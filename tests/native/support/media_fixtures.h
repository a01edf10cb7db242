// Media fixtures for the decoder and encoder suites, made at test time with Debian's ffmpeg
// command line and kept under the build folder (test-media/), named by a hash of the
// command so a changed recipe makes a new file. Parallel test processes may race to make the
// same fixture: each writes a private name and renames it into place.
//
// Also: running a command and reading its output, and a logger that records what the code
// under test logs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/log_capture.h"

namespace korvane::testing {

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `argv` with stderr discarded; stdout into `output` when given. The exit status.
inline int run_command(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::string command;
    for (const auto& a : argv) command += shell_quote(a) + " ";
    command += "2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output) output->append(buffer, got);
    return pclose(pipe);
}

inline std::filesystem::path media_fixture_dir() {
    const char* binary = std::getenv("KORVANE_BINARY_DIR");
    std::filesystem::path dir = binary && *binary ? std::filesystem::path(binary) / "test-media"
                                                  : std::filesystem::temp_directory_path() / "korvane-test-media";
    std::filesystem::create_directories(dir);
    return dir;
}

// A file made by `ffmpeg -y <args> <output>`, named `name`-<hash>.<ext>. Fails the test when
// ffmpeg fails.
inline std::filesystem::path media_fixture(const std::string& name, const std::string& ext,
                                           const std::vector<std::string>& args) {
    std::string recipe;
    for (const auto& a : args) recipe += a + '\x1f';
    auto hash = std::hash<std::string>{}(recipe);
    std::filesystem::path target = media_fixture_dir() / (name + "-" + std::to_string(hash % 1000000007) + "." + ext);
    if (std::filesystem::exists(target)) return target;
    // Threads of one test may ask for the same fixture at once: each writes its own partial
    // file, and the renames replace one finished copy with another.
    static std::atomic<unsigned> made{0};
    std::filesystem::path partial = target.parent_path() / (".partial-" + std::to_string(getpid()) + "-" +
                                                            std::to_string(made++) + "-" + target.filename().string());
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The muxer follows the target's extension, not the partial name's.
    std::string muxer = ext == "m4a" ? "ipod" : ext == "mkv" ? "matroska" : ext == "ts" ? "mpegts" : ext == "png" ? "image2" : ext;
    argv.insert(argv.end(), {"-f", muxer, partial.string()});
    int rc = run_command(argv);
    if (rc != 0) {
        ADD_FAILURE() << "ffmpeg could not make fixture " << name << " (status " << rc << ")";
        return target;
    }
    std::filesystem::rename(partial, target);
    return target;
}

// What ffprobe says: `ffprobe -v error <args> <path>` stdout.
inline std::string ffprobe(const std::filesystem::path& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path.string());
    std::string out;
    run_command(argv, &out);
    return out;
}

// A copy of the MP4 `source` at `target` whose first track header carries `matrix` (a display
// rotation such as a phone writes); the first track must have a version 0 header.
inline std::filesystem::path with_track_matrix(const std::filesystem::path& source, const std::filesystem::path& target,
                                               const std::array<std::uint32_t, 9>& matrix) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto at = bytes.find("tkhd");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return target;
    EXPECT_EQ(bytes[at + 4], 0) << "version 0 header expected";
    std::size_t pos = at + 4 + 40;  // version and flags, times, id, duration, layer, group, volume
    for (std::uint32_t v : matrix)
        for (int shift = 24; shift >= 0; shift -= 8) bytes[pos++] = static_cast<char>((v >> shift) & 0xff);
    std::ofstream(target, std::ios::binary) << bytes;
    return target;
}

// A 90 degree rotation.
inline constexpr std::array<std::uint32_t, 9> kQuarterTurn{0, 0x10000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};

// The clips the media suites share.
namespace clips {

// 160x120, 25/1, 4 s (100 frames), a key frame every 25 frames, no B-frames, no audio.
inline std::filesystem::path keyframes_every_25() {
    return media_fixture("gop25", "mp4",
                         {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-preset",
                          "ultrafast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "0", "-pix_fmt",
                          "yuv420p"});
}

// 160x120, 24/1, 2 s (48 frames) with B-frames (decode order differs from display order).
inline std::filesystem::path with_b_frames() {
    return media_fixture("bframes", "mp4",
                         {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=24:duration=2", "-c:v", "libx264", "-bf",
                          "3", "-pix_fmt", "yuv420p"});
}

// AAC, 48 kHz stereo, 1 s, no video.
inline std::filesystem::path audio_only() {
    return media_fixture("audio-only", "m4a",
                         {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-c:a",
                          "aac", "-b:a", "128k"});
}

// 64x48 video with 1 s of 16-bit PCM at 44.1 kHz mono (exact sample counts).
inline std::filesystem::path mono_44k() {
    return media_fixture("mono44k", "mov",
                         {"-f", "lavfi", "-i", "color=c=gray:size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-ac", "1"});
}

// 641x361 solid 0x3366CC in 4:4:4, untagged BT.601 limited range, 10/1, 0.5 s.
inline std::filesystem::path odd_size_444() {
    return media_fixture("odd444", "mp4",
                         {"-f", "lavfi", "-i", "color=c=0x3366CC:size=320x240:rate=10:duration=0.5", "-vf",
                          "scale=641:361,format=yuv444p", "-c:v", "libx264", "-preset", "ultrafast"});
}

// A solid colour clip of `size` whose YUV is made with `matrix` ("bt601"/"bt709") and
// `range` ("tv"/"pc"); `tag` adds the colour-space and range tags.
inline std::filesystem::path solid(const std::string& rgb, const std::string& size, const std::string& matrix,
                                   const std::string& range, bool tag) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "color=c=0x" + rgb + ":size=" + size + ":rate=10:duration=0.3",
                                  "-vf", "scale=out_color_matrix=" + matrix + ":out_range=" + range + ",format=yuv420p",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0"};
    if (tag) args.insert(args.end(), {"-colorspace", matrix == "bt709" ? "bt709" : "smpte170m", "-color_range", range});
    return media_fixture("solid-" + rgb + "-" + size + "-" + matrix + "-" + range + (tag ? "-tagged" : ""), "mp4",
                         args);
}

// The same picture as keyframes_every_25() in Matroska, 1 s.
inline std::filesystem::path matroska() {
    return media_fixture("mkv", "mkv",
                         {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-preset",
                          "ultrafast", "-pix_fmt", "yuv420p"});
}

// A one-frame PNG picture.
inline std::filesystem::path png_picture() {
    return media_fixture("picture", "png",
                         {"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1", "-c:v", "png"});
}

// MPEG-TS, 64x48, 1 s: the file a crafted playlist points at.
inline std::filesystem::path transport_stream() {
    return media_fixture("secret", "ts",
                         {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "libx264", "-preset",
                          "ultrafast", "-pix_fmt", "yuv420p"});
}

}  // namespace clips

}  // namespace korvane::testing
