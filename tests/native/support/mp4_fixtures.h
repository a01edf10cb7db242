// Clips for the MP4 suites, made by the ffmpeg command-line tools through the shared media
// fixtures (cached in the build folder), and ffprobe as the independent oracle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvane::testing {

struct CommandOutput {
    int exit_code = -1;
    std::string output;  // standard output; standard error goes to the test log
};

// Runs a shell command line.
CommandOutput run_shell(const std::string& command);

// The path of the named clip, generated on first use (the test fails if ffmpeg fails):
//   "gop29"       H.264 25 fps, keyframe every 29 frames, no B-frames, AAC 48 kHz; 4 s
//   "bframes"     H.264 with B-frames (composition offsets and an edit list), primed AAC; 4 s
//   "tb90k"       H.264 with a 90 kHz video timescale, keyframes every 2 s; 6 s, no audio
//   "audio_first" "gop29" with its tracks swapped: AAC as track 1, H.264 as track 2; 4 s
//   "no_audio"    H.264 only; 2 s
//   "audio_only"  AAC only; 3 s
//   "ac3"         H.264 with AC-3 audio; 2 s
//   "opus"        H.264 with Opus audio; 2 s
//   "hevc"        HEVC (hev1) with AAC; 2 s (empty path when ffmpeg has no libx265)
//   "vp9"         VP9 with AAC; 2 s
//   "tagged_faststart"  H.264 64x48 with AAC, movie box first, title, artist and comment tags; 1 s
//   "bare_bitexact"     the same without tags, an empty item list, movie box last; 1 s
//   "fragmented"        the same as a fragmented file (empty movie box, fragments); 1 s
//   "webm"        VP9 in a WebM file (under the .mp4 name of every fixture); 0.5 s
//   "random"      4 KiB of random bytes
std::string mp4_fixture(const std::string& name);

// One packet as ffprobe reports it, in file order per stream.
struct ProbePacket {
    std::string hash;  // MD5 of the packet data
    bool key = false;
    double pts = 0;    // seconds, as ffprobe presents them (edit lists applied)
    double dts = 0;
};

// The packets of the first stream of `type` ("video" or "audio").
std::vector<ProbePacket> probe_packets(const std::string& path, const std::string& type);

// Index of `packets` at which `run` occurs as a contiguous block (by hash), or -1.
long find_run(const std::vector<ProbePacket>& packets, const std::vector<ProbePacket>& run);

// ffprobe's codec_type of each stream, in stream order.
std::vector<std::string> probe_stream_types(const std::string& path);

// Each stream's codec_type and start time in seconds, as ffprobe reports them (priming and edit
// lists applied), in stream order.
std::vector<std::pair<std::string, double>> probe_streams(const std::string& path);

// True when ffmpeg decodes the whole file with -xerror and reports no error.
bool decodes_cleanly(const std::string& path);

}  // namespace korvane::testing
