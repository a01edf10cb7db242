/*
 * Makes test clips by name with ffmpeg and reads media files back through ffprobe for comparison.
 * mp4_fixture gets an argument string from recipe, splits it with words and passes it to
 * media_fixture, then remembers the path in a map that lives as long as the process. The probe
 * functions ask ffprobe for JSON and return an empty list when it does not parse or lacks the
 * expected array, so an unreadable file shows as having no packets or streams. find_run compares
 * packet lists by hash, which shows whether a stretch of one file was copied unchanged into
 * another.
 */
#include "support/mp4_fixtures.h"

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>


namespace korvane::testing {

CommandOutput run_shell(const std::string& command) {
    CommandOutput out;
    // run_command quotes each argument, so the extra sh is what lets `command` use redirections
    // and pipes of its own. stderr is dropped unless the command itself sends it to stdout.
    int status = run_command({"sh", "-c", command}, &out.output);
    // A shell ended by a signal, or one that could not be started, gives -1.
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

namespace {

// Both inputs end at "duration=", so a recipe appends the seconds and a space: "4 " makes a 4 s
// input.
const char* kVideo = "-f lavfi -i testsrc=size=160x120:rate=25:duration=";
const char* kAudio = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=";

// `source`: the clip a recipe that copies streams reads.
std::string recipe(const std::string& name, const std::string& source) {
    // x264's bytes depend on its thread count, which it otherwise takes from the processors at
    // hand: four is what it chooses for these frame sizes on any machine of three cores or more.
    std::string x264 = "-c:v libx264 -threads 4 -preset ultrafast -pix_fmt yuv420p ";
    // At 25 frames a second a key frame every 29 falls off the whole seconds: of 100 frames, 0,
    // 29, 58 and 87 are keys. A scene threshold of 0 keeps x264 from adding others.
    if (name == "gop29")
        return std::string(kVideo) + "4 " + kAudio + "4 " + x264 + "-bf 0 -g 29 -keyint_min 29 -sc_threshold 0 -c:a aac -b:a 64k";
    // Up to three B-frames in a row, so packets are stored in an order that differs from display
    // order and pts and dts part ways.
    if (name == "bframes")
        return std::string(kVideo) + "4 " + kAudio + "4 -c:v libx264 -threads 4 -preset medium -pix_fmt yuv420p -bf 3 -g 25 "
               "-keyint_min 25 -sc_threshold 0 -c:a aac -b:a 64k";
    // With 90000 ticks a second each frame lasts 3600 ticks; key frames come every 50 frames, at
    // 0, 2 and 4 s.
    if (name == "tb90k")
        return std::string(kVideo) + "6 " + x264 + "-bf 0 -g 50 -keyint_min 50 -sc_threshold 0 -video_track_timescale 90000";
    // A stream copy, no encoder: AAC's bytes from the same input differ between processors, so a
    // clip encoded for this would not keep the trimmed copy's hash from one machine to the next.
    if (name == "audio_first") return "-i " + source + " -map 0:a -map 0:v -c copy";
    if (name == "no_audio") return std::string(kVideo) + "2 " + x264 + "-bf 0 -g 25";
    if (name == "audio_only") return std::string(kAudio) + "3 -c:a aac -b:a 64k";
    if (name == "ac3") return std::string(kVideo) + "2 " + kAudio + "2 " + x264 + "-bf 0 -g 25 -c:a ac3";
    if (name == "opus") return std::string(kVideo) + "2 " + kAudio + "2 " + x264 + "-bf 0 -g 25 -c:a libopus";
    if (name == "hevc")
        return std::string(kVideo) + "2 " + kAudio + "2 -c:v libx265 -preset ultrafast -x265-params log-level=error "
               "-c:a aac";
    // Clips for the tag suites: small, with audio, so the chunk offsets of two tracks move.
    const std::string small = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                              "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 " + x264 +
                              "-c:a aac -b:a 32k ";
    // faststart puts the index before the media data, so a tag that changes the index's size moves
    // the data that the chunk offsets point at.
    if (name == "tagged_faststart")
        return small + "-movflags +faststart -metadata title=Sunrise -metadata artist=Someone -metadata comment=keep";
    // Drops the tags taken from the input and keeps the muxer from writing its own version tag.
    if (name == "bare_bitexact") return small + "-fflags +bitexact -map_metadata -1";
    // The leading index holds no samples; they are described in fragments, each begun at a video
    // key frame.
    if (name == "fragmented") return small + "-movflags frag_keyframe+empty_moov";
    if (name == "webm")
        return "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -f webm";
    if (name == "vp9")
        return std::string(kVideo) + "2 " + kAudio + "2 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a aac";
    return {};
}

// Splits on white space and knows no quoting, so no argument of a recipe may contain a space, the
// `source` path included.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool has_encoder(const std::string& encoder) {
    // The spaces around the name make it match a whole word of the listing, not part of a longer
    // encoder name.
    return run_shell("ffmpeg -hide_banner -encoders").output.find(" " + encoder + " ") != std::string::npos;
}

}  // namespace

std::string mp4_fixture(const std::string& name) {
    // Has to come before the lock: the nested call takes the same mutex, which is not recursive.
    // The lock is then held while ffmpeg runs, so a second thread asking for the same name waits
    // and finds the finished path.
    const std::string source = name == "audio_first" ? mp4_fixture("gop29") : std::string();
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard guard(lock);
    if (auto it = made.find(name); it != made.end()) return it->second;
    // An empty path means this ffmpeg has no such encoder; callers have to check for it before
    // using the file.
    if (name == "hevc" && !has_encoder("libx265")) return made[name] = "";
    if (name == "random") {
        // Made fresh per process: too small to be worth caching.
        static TempDir dir;
        std::string path = (dir / "random.mp4").string();
        // The fixed seed gives the same 4096 bytes on every run.
        std::mt19937 rng(7);
        std::ofstream f(path, std::ios::binary);
        for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(rng() & 0xff));
        return made[name] = path;
    }
    std::string r = recipe(name, source);
    EXPECT_FALSE(r.empty()) << "unknown fixture " << name;
    // A recipe that names its own container ("-f webm" at the end) keeps it.
    std::string ext = "mp4";
    // Only a "-f" whose value is the last word counts: "... -f webm" sets ext to webm and is cut
    // off, because media_fixture adds its own "-f". In gop29 the last " -f " is followed by "lavfi
    // -i ...", so the extension stays mp4.
    if (const auto at = r.rfind(" -f "); at != std::string::npos && r.find(' ', at + 4) == std::string::npos) {
        ext = r.substr(at + 4);
        r.erase(at);
    }
    return made[name] = media_fixture("mp4-" + name, ext, words(r)).string();
}

std::vector<ProbePacket> probe_packets(const std::string& path, const std::string& type) {
    // Anything but "video" selects the first audio stream.
    std::string select = type == "video" ? "v:0" : "a:0";
    auto out = ffprobe(path, {"-select_streams", select, "-show_packets", "-show_data_hash", "MD5", "-show_entries",
                              "packet=pts_time,dts_time,flags,data_hash", "-of", "json"});
    std::vector<ProbePacket> packets;
    // With exceptions turned off, bad JSON gives a discarded value, which the next line tests.
    auto doc = nlohmann::json::parse(out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("packets")) return packets;
    for (const auto& p : doc["packets"]) {
        ProbePacket packet;
        // A packet without a time gets NaN, which compares unequal to everything, itself included.
        packet.pts = std::atof(p.value("pts_time", "nan").c_str());
        packet.dts = std::atof(p.value("dts_time", "nan").c_str());
        packet.key = p.value("flags", "").starts_with("K");
        packet.hash = p.value("data_hash", "");
        packets.push_back(packet);
    }
    return packets;
}

// Returns the index of the first match, or -1 when there is none or `run` is empty. Times and key
// flags are ignored, so a trimmed copy with shifted times still matches: hashes A B C D with run C
// D give 2.
long find_run(const std::vector<ProbePacket>& packets, const std::vector<ProbePacket>& run) {
    if (run.empty() || run.size() > packets.size()) return -1;
    for (size_t at = 0; at + run.size() <= packets.size(); ++at) {
        bool same = true;
        for (size_t i = 0; i < run.size() && same; ++i) same = packets[at + i].hash == run[i].hash;
        if (same) return static_cast<long>(at);
    }
    return -1;
}

std::vector<std::pair<std::string, double>> probe_streams(const std::string& path) {
    auto out = ffprobe(path, {"-show_entries", "stream=codec_type,start_time", "-of", "json"});
    std::vector<std::pair<std::string, double>> streams;
    auto doc = nlohmann::json::parse(out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("streams")) return streams;
    for (const auto& s : doc["streams"])
        streams.emplace_back(s.value("codec_type", ""), std::atof(s.value("start_time", "nan").c_str()));
    return streams;
}

std::vector<std::string> probe_stream_types(const std::string& path) {
    std::vector<std::string> types;
    // Keeps the order ffprobe lists the streams in, so "audio_first" gives audio, then video.
    for (const auto& [type, start] : probe_streams(path)) types.push_back(type);
    return types;
}



bool decodes_cleanly(const std::string& path) {
    // Decodes everything and throws the result away. "2>&1" brings ffmpeg's messages into the
    // output, because an error line counts as a failure even when the exit code is 0.
    auto out = run_shell("ffmpeg -nostdin -v error -xerror -i " + shell_quote(path) + " -f null - 2>&1");
    if (out.exit_code != 0 || !out.output.empty()) ADD_FAILURE() << out.output;
    return out.exit_code == 0 && out.output.empty();
}

}  // namespace korvane::testing
