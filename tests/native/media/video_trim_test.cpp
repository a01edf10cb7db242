// The trim on clips made by ffmpeg: which way each start takes, the frame-exact way checked
// frame by frame on a clip whose frames show their own index as a colour, the fall-backs to the
// keyframe copy, the error answers, the temporary files and the saved names.
#include "media/video_trim.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/app_paths.h"
#include "media/ffmpeg.h"
#include "media/mp4/box.h"
#include "os/result_file.h"
#include "base/system_error.h"
#include "support/media_fixtures.h"
#include "support/mp4_fixtures.h"
#include "support/temp_dir.h"
#include "media/video_decode.h"
#include "media/video_extract.h"

namespace korvane::media {
namespace {

using testing::mp4_fixture;
using testing::probe_packets;
using testing::TempDir;

// 64x48, 25 fps, 4 s with AAC; frame N is one flat colour: red (N % 16) * 16 + 8, green
// (N / 16) * 16 + 8. Keyframes every 50 frames, B-frames on.
std::string indexed_clip() {
    return testing::media_fixture(
               "trim-indexed", "mp4",
               {"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=25:duration=4", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=4", "-vf",
                "format=rgb24,geq=r='mod(N,16)*16+8':g='trunc(N/16)*16+8':b=128,format=yuv420p", "-c:v", "libx264",
                "-preset", "veryfast", "-bf", "2", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-c:a",
                "aac", "-b:a", "64k", "-ac", "2"})
        .string();
}

// A portrait phone clip: gop29 with its video track header's matrix set to a 90 degree rotation.
std::string rotated_clip(const TempDir& dir) {
    std::ifstream in(mp4_fixture("gop29"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto at = bytes.find("tkhd");  // track 1, the video
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes[at + 4], 0) << "version 0 header expected";
    const uint32_t matrix[9] = {0, 0x10000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
    size_t pos = at + 4 + 40;  // after version and flags, times, id, duration, layer, group, volume
    for (uint32_t v : matrix)
        for (int shift = 24; shift >= 0; shift -= 8) bytes[pos++] = static_cast<char>((v >> shift) & 0xff);
    std::string path = (dir / "rotated.mp4").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The frame index a decoded colour stands for.
int frame_index(const media::DecodedFrame& f) {
    const uint8_t* px = f.rgba + (f.height / 2 * f.width + f.width / 2) * 4;
    return static_cast<int>(std::lround((px[0] - 8) / 16.0)) + 16 * static_cast<int>(std::lround((px[1] - 8) / 16.0));
}

std::vector<int> decoded_indices(const std::string& path) {
    std::vector<int> out;
    auto run = media::decode_video_frames(path, 0, [&](const media::DecodedFrame& f) -> Result<media::Flow> {
        out.push_back(frame_index(f));
        return media::Flow::GoOn;
    });
    EXPECT_TRUE(run) << run.error();
    return out;
}

std::vector<std::string> temp_trim_files() {
    std::vector<std::string> found;
    auto dir = os::private_temp_dir();
    EXPECT_TRUE(dir) << dir.error();
    if (!dir) return found;
    for (const auto& e : std::filesystem::directory_iterator(*dir))
        if (e.path().filename().string().starts_with("korvane-trim-")) found.push_back(e.path().string());
    return found;
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> warnings(const testing::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& r : log.lines())
        if (r.level == base::LogLevel::Warn && r.target == "app_lib::video_trim") out.push_back(r.message);
    return out;
}

// The source with its video track's time-to-sample table cut to three samples: the keyframe
// listing, which reads every sample, fails; a copy from the very start never reads that far.
std::string listing_breaks_after_three_samples(const TempDir& dir) {
    std::ifstream in(mp4_fixture("no_audio"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto at = bytes.find("stts");
    EXPECT_NE(at, std::string::npos);
    // type, version and flags, entry count, then the first run's sample count.
    size_t count = at + 4 + 4 + 4;
    bytes[count] = 0, bytes[count + 1] = 0, bytes[count + 2] = 0, bytes[count + 3] = 3;
    std::string path = (dir / "short-stts.mp4").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(TrimVideo, ChoosesTheWayByTheDistanceToAKeyframe) {
    // gop29: keyframes at 0, 1.16, 2.32 and 3.48 s.
    struct Case {
        double start, end;
        double start_seconds;
        bool snapped, lossless;
    };
    const Case cases[] = {
        {0, 1, 0, false, true},
        {1.16 + 0.005, 2, 1.16, false, true},   // just after a keyframe: copies from it
        {2.32 - 0.005, 3, 2.32, false, true},   // just before one: the copy starts at it
        {1.16, 2, 1.16, false, true},
        {1.3, 2, 1.3, false, false},            // mid-GOP: re-encoded
    };
    std::string source = mp4_fixture("gop29");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        TempDir dir;
        testing::LogCapture log;
        auto r = trim_video(source, c.start, c.end, dir.path().string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_NEAR(r->start_seconds, c.start_seconds, 1e-9);
        EXPECT_EQ(r->end_seconds, c.end);
        EXPECT_EQ(r->snapped_to_keyframe, c.snapped);
        EXPECT_EQ(r->lossless, c.lossless);
        EXPECT_TRUE(std::regex_match(r->filename, std::regex(R"(\d{8}-\d{9}\.mp4)"))) << r->filename;
        auto saved = dir / r->filename;
        EXPECT_EQ(std::filesystem::file_size(saved), r->output_bytes);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{r->filename});
        EXPECT_EQ(testing::probe_stream_types(saved.string()), (std::vector<std::string>{"video", "audio"}));
        EXPECT_TRUE(testing::decodes_cleanly(saved.string()));
        EXPECT_TRUE(warnings(log).empty());
        EXPECT_TRUE(temp_trim_files().empty());
    }
}

TEST(TrimVideo, StartsAtOrBeforeZeroCopyWithoutListingKeyframes) {
    TempDir dir;
    std::string source = listing_breaks_after_three_samples(dir);
    for (double start : {0.0, -1.0, 0.01}) {
        SCOPED_TRACE(start);
        auto r = trim_video(source, start, 0.08, (dir / "out").string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->lossless);
        EXPECT_FALSE(r->snapped_to_keyframe);
        EXPECT_EQ(r->start_seconds, 0);
        EXPECT_EQ(probe_packets((dir / "out" / r->filename).string(), "video").size(), 2u);
    }
    // Any later start lists the keyframes first, which fails on this file.
    auto later = trim_video(source, 0.02, 0.08, (dir / "later").string());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "processing_failed");
    EXPECT_FALSE(std::filesystem::exists(dir / "later"));
}

TEST(TrimVideo, ExactWayStartsAtTheRequestedFrameWithTheSourceAudio) {
    std::string source = indexed_clip();
    auto source_frames = decoded_indices(source);
    ASSERT_EQ(source_frames.size(), 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(source_frames[i], i) << "fixture colours";

    TempDir dir;
    auto r = trim_video(source, 1.3, 2.5, dir.path().string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->lossless);
    EXPECT_EQ(r->start_seconds, 1.3);
    std::string out = (dir / r->filename).string();

    // Frames at 1.32 s (33) up to 2.48 s (62): the first at or after the start, none at the end.
    std::vector<int> expected;
    for (int i = 33; i <= 62; ++i) expected.push_back(i);
    EXPECT_EQ(decoded_indices(out), expected);
    auto video = probe_packets(out, "video");
    ASSERT_EQ(video.size(), expected.size());
    EXPECT_TRUE(video.front().key);

    // The audio is the source's packets, unchanged, from the one overlapping 1.3 s to the one
    // overlapping 2.5 s, and plays against the first frame as it did in the source.
    auto src_audio = probe_packets(source, "audio"), out_audio = probe_packets(out, "audio");
    long at = testing::find_run(src_audio, out_audio);
    ASSERT_GE(at, 0) << "the output audio is not a run of the source's packets";
    auto in_source = media::mp4::open_mp4_source(source, "source");
    ASSERT_TRUE(in_source);
    auto audio = pick_track(*in_source, media::mp4::TrackKind::Audio);
    ASSERT_TRUE(audio);
    auto first = in_source->sample_info(*audio, static_cast<uint32_t>(at + 1));
    auto last = in_source->sample_info(*audio, static_cast<uint32_t>(at + out_audio.size()));
    ASSERT_TRUE(first && *first && last && *last);
    EXPECT_LE((*first)->decode_time, 1.3 * 48000);
    EXPECT_GT((*first)->decode_time + (*first)->duration, 1.3 * 48000);
    EXPECT_LT((*last)->decode_time, 2.5 * 48000);
    EXPECT_GE((*last)->decode_time + (*last)->duration, 2.5 * 48000);
    EXPECT_NEAR(out_audio.front().pts - video.front().pts, src_audio[at].pts - 1.32, 1e-3);
    EXPECT_TRUE(testing::decodes_cleanly(out));
    EXPECT_TRUE(temp_trim_files().empty());
}

TEST(TrimVideo, BothWaysKeepTheDisplayRotation) {
    TempDir fixture;
    std::string source = rotated_clip(fixture);
    auto in = media::mp4::open_mp4_source(source, "source");
    ASSERT_TRUE(in);
    auto matrix = in->track(*pick_track(*in, media::mp4::TrackKind::Video))->matrix;
    ASSERT_NE(matrix[0], 0x10000) << "the fixture is not rotated";
    for (double start : {0.0, 1.3}) {  // keyframe copy, then exact
        SCOPED_TRACE(start);
        TempDir dir;
        auto r = trim_video(source, start, 1.5, dir.path().string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->lossless, start == 0.0);
        auto out = media::mp4::open_mp4_source((dir / r->filename).string(), "output");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->track(*pick_track(*out, media::mp4::TrackKind::Video))->matrix, matrix);
        EXPECT_NE(testing::ffprobe(dir / r->filename, {"-show_entries", "stream_side_data=rotation", "-of", "csv=p=0"})
                      .find("-90"),
                  std::string::npos);
    }
}

TEST(TrimVideo, AFailedExactWayFallsBackToTheKeyframeCopy) {
    struct Case {
        std::string name, source;
        double start, end;
        double start_seconds;
        bool snapped;
        std::string reason;  // in the warning
        std::vector<std::string> streams;
    };
    const Case cases[] = {
        {"odd size", testing::clips::odd_size_444().string(), 0.25, 0.5, 0, true, "video encoding", {"video"}},
        {"between frames", mp4_fixture("gop29"), 1.201, 1.203, 1.16, true, "trim: the selected range contains no frames",
         {"video", "audio"}},
        {"past the last frame", mp4_fixture("gop29"), 3.99, 5, 3.48, true, "trim: the selected range contains no frames",
         {"video", "audio"}},
        {"audio only", mp4_fixture("audio_only"), 0.5, 1, 0.5, false, "video decoding", {"audio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testing::LogCapture log;
        auto r = trim_video(c.source, c.start, c.end, dir.path().string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->lossless);
        EXPECT_NEAR(r->start_seconds, c.start_seconds, 1e-9);
        EXPECT_EQ(r->snapped_to_keyframe, c.snapped);
        auto w = warnings(log);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_TRUE(w[0].starts_with("trim: exact trim failed, falling back to a keyframe-aligned copy: " + c.reason))
            << w[0];
        EXPECT_EQ(testing::probe_stream_types((dir / r->filename).string()), c.streams);
        EXPECT_TRUE(temp_trim_files().empty());
    }

    // Without the media layer every trim that needs decoding becomes a copy.
    media::set_status_for_testing(media::MediaFoundationStatus::MediaFeaturePackMissing);
    TempDir dir;
    testing::LogCapture log;
    auto r = trim_video(mp4_fixture("gop29"), 1.3, 2, dir.path().string());
    media::set_status_for_testing(std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->lossless);
    EXPECT_NEAR(r->start_seconds, 1.16, 1e-9);
    EXPECT_TRUE(r->snapped_to_keyframe);
    ASSERT_EQ(warnings(log).size(), 1u);
    EXPECT_NE(warnings(log)[0].find("MediaFeaturePackMissing"), std::string::npos) << warnings(log)[0];
}

TEST(TrimVideo, ExactWayOfASourceWithoutAudioHasTheVideoAlone) {
    TempDir dir;
    auto r = trim_video(mp4_fixture("no_audio"), 0.5, 1, dir.path().string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->lossless);
    EXPECT_EQ(testing::probe_stream_types((dir / r->filename).string()), std::vector<std::string>{"video"});
    EXPECT_EQ(probe_packets((dir / r->filename).string(), "video").size(), 12u);  // 0.52 .. 0.96
}

TEST(TrimVideo, FailuresAnswerTheFilteredCodeOrTheSystemText) {
    struct Case {
        std::string name, source;
        double start, end;
    };
    const Case cases[] = {
        {"equal times", mp4_fixture("gop29"), 5, 5},
        {"end before start", mp4_fixture("gop29"), 2, 1},
        {"not a number", mp4_fixture("gop29"), std::nan(""), 1},
        {"keyframe listing fails", mp4_fixture("random"), 0.5, 1},
        {"copy fails", mp4_fixture("random"), 0, 1},
        {"missing source", "/nonexistent/clip.mp4", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto r = trim_video(c.source, c.start, c.end, (dir / "out").string());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "processing_failed");
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        EXPECT_TRUE(temp_trim_files().empty());
    }

    // A folder path naming a file: the system's text, unfiltered; the exact way ran first.
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    for (double start : {0.0, 1.3}) {
        auto r = trim_video(mp4_fixture("gop29"), start, 2, (dir / "file" / "sub").string());
        ASSERT_FALSE(r);
        EXPECT_TRUE(std::regex_match(r.error(), std::regex(R"(.+ \(os error \d+\))"))) << r.error();
        EXPECT_TRUE(temp_trim_files().empty());
    }
}

TEST(TrimVideo, TwoTrimsInOneMillisecondKeepBothFiles) {
    TempDir dir;
    auto instant = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'765'000'000'123));
    auto clock = [&] { return instant; };
    auto first = trim_video(mp4_fixture("gop29"), 0, 1, dir.path().string(), clock);
    auto second = trim_video(mp4_fixture("gop29"), 1.3, 2, dir.path().string(), clock);
    ASSERT_TRUE(first && second);
    std::string stem = os::result_stamp(instant);
    EXPECT_EQ(first->filename, stem + ".mp4");
    EXPECT_EQ(second->filename, stem + "-1.mp4");
    EXPECT_EQ(std::filesystem::file_size(dir / first->filename), first->output_bytes);
    EXPECT_EQ(std::filesystem::file_size(dir / second->filename), second->output_bytes);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{second->filename, first->filename}));  // sorted
}

TEST(TrimVideo, ResultRecordKeepsItsKeyOrder) {
    TrimResult r{"20250314-092653042.mp4", 1.16, 2.5, true, true, 4096};
    EXPECT_EQ(to_json(r).dump(),
              R"({"filename":"20250314-092653042.mp4","startSeconds":1.16,"endSeconds":2.5,)"
              R"("snappedToKeyframe":true,"lossless":true,"outputBytes":4096})");
}

}  // namespace
}  // namespace korvane::media

namespace korvane::media {
namespace {

// Clips shaped like what phones and screen recorders make, 64x48 with AAC.
std::string phone_clip(const std::string& name, const std::string& rate, const std::string& seconds,
                       std::vector<std::string> video_args) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + rate + ":duration=" + seconds,
                                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds};
    args.insert(args.end(), video_args.begin(), video_args.end());
    for (std::string a : {"-c:a", "aac", "-b:a", "32k"}) args.push_back(a);
    return testing::media_fixture(name, "mp4", args).string();
}

// 29.97 fps with two B-frames, a keyframe every 60 frames (2.002 s); 6 s.
std::string bframes_2997() {
    return phone_clip("trim-bframes-2997", "30000/1001", "6",
                      {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "60",
                       "-keyint_min", "60", "-sc_threshold", "0"});
}

// 30 fps without B-frames, keyframes at 0 and 8 s; 12 s.
std::string long_gop() {
    return phone_clip("trim-long-gop", "30", "12",
                      {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "240",
                       "-keyint_min", "240", "-sc_threshold", "0"});
}

// 30 fps with 0.1 s more between frames 50 and 51 (1.6667 s, then 1.8 s); 4 s.
std::string variable_rate() {
    return phone_clip("trim-variable-rate", "30", "4",
                      {"-vf", "setpts='(N/30+gt(N,50)*0.1)/TB'", "-fps_mode", "passthrough", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "100"});
}

// What a decoder makes of a saved trim.
struct Decoded {
    std::string video_codec;
    long frames = 0;
    double first = 0, span = 0;  // first presented frame, and from it to the end of the last
    std::optional<double> audio_start;
};

Decoded decode_with_ffprobe(const std::filesystem::path& path) {
    Decoded d;
    auto streams = nlohmann::json::parse(testing::ffprobe(
        path, {"-count_frames", "-show_entries", "stream=codec_type,codec_name,nb_read_frames,start_time", "-of",
               "json"}));
    for (const auto& s : streams["streams"]) {
        if (s["codec_type"] == "video") {
            d.video_codec = s["codec_name"];
            d.frames = std::stol(s["nb_read_frames"].get<std::string>());
        } else if (s["codec_type"] == "audio") {
            d.audio_start = std::stod(s["start_time"].get<std::string>());
        }
    }
    std::istringstream frames(testing::ffprobe(
        path, {"-select_streams", "v", "-show_entries", "frame=pts_time,pkt_duration_time", "-of", "csv=p=0"}));
    double lo = 1e300, hi = -1e300;
    for (std::string line; std::getline(frames, line);) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        double pts = std::stod(line.substr(0, comma)), duration = std::stod(line.substr(comma + 1));
        lo = std::min(lo, pts), hi = std::max(hi, pts + duration);
    }
    d.first = lo;
    d.span = hi - lo;
    return d;
}

TEST(TrimVideo, RealWorldClipsKeepEveryFrameAndTheirTimesOrAreRefused) {
    enum Way { Copy, Exact, Refused };
    struct Case {
        std::string name, source;
        double start, end;
        Way way;
        double start_seconds = 0;  // of the answer
        long frames = 0;
        double span = 0;
    };
    const std::string hevc = mp4_fixture("hevc");
    std::vector<Case> cases = {
        {"B-frames from the start", bframes_2997(), 0, 2, Copy, 0, 60, 2.002},
        {"B-frames from a keyframe mid-file", bframes_2997(), 2.002, 4, Copy, 2.002, 60, 2.002},
        {"no B-frames from the start", long_gop(), 0, 2, Copy, 0, 60, 2.0},
        {"no B-frames from a keyframe mid-file", long_gop(), 8, 10, Copy, 8, 60, 2.0},
        {"just before a keyframe of a long GOP", long_gop(), 7.995, 10, Copy, 8, 60, 2.0},
        {"variable rate keeps its gap", variable_rate(), 1.0, 2.5, Exact, 1.0, 42, 1.5},
        {"VP9 from the start", mp4_fixture("vp9"), 0, 1, Exact, 0, 25, 1.0},
        {"wholly before the start", bframes_2997(), -3, -1, Refused},
        {"ending at the start", bframes_2997(), -1, 0, Refused},
        {"wholly after the end", bframes_2997(), 10, 12, Refused},
        {"from the end", long_gop(), 12, 13, Refused},
    };
    if (!hevc.empty()) cases.push_back({"HEVC from the start", hevc, 0, 1, Exact, 0, 25, 1.0});
    // One row per call, so that a failed row does not end the others.
    auto check = [](const Case& c) {
        TempDir dir;
        testing::LogCapture log;
        auto r = trim_video(c.source, c.start, c.end, (dir / "out").string());
        if (c.way == Refused) {
            ASSERT_FALSE(r) << "lossless " << r->lossless << ", " << r->output_bytes << " bytes";
            EXPECT_EQ(r.error(), "processing_failed");
            auto replaced = log.messages("app_lib::error_codes");
            ASSERT_EQ(replaced.size(), 1u);
            EXPECT_TRUE(replaced[0].ends_with(": trim: the selected range contains no frames")) << replaced[0];
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
            EXPECT_TRUE(warnings(log).empty());
            return;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->lossless, c.way == Copy);
        EXPECT_NEAR(r->start_seconds, c.start_seconds, 1e-9);
        EXPECT_FALSE(r->snapped_to_keyframe);
        EXPECT_TRUE(warnings(log).empty());
        Decoded d = decode_with_ffprobe(dir / "out" / r->filename);
        EXPECT_EQ(d.video_codec, "h264");
        EXPECT_EQ(d.frames, c.frames);
        EXPECT_NEAR(d.first, 0, 1e-3);
        EXPECT_NEAR(d.span, c.span, 1e-3);
        ASSERT_TRUE(d.audio_start);
        EXPECT_NEAR(*d.audio_start, d.first, 1e-3);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

}  // namespace
}  // namespace korvane::media

namespace korvane::media {
namespace {

std::string sha256_of(const std::filesystem::path& path) {
    auto out = testing::run_shell("sha256sum " + testing::shell_quote(path.string()));
    return out.output.substr(0, 64);
}

// The saved files of the copy, the frame-exact merge and the audio extraction, byte for byte as
// the writer that held whole files in memory made them from these fixtures. The hashes hold only
// while the fixtures themselves come out the same on every machine: the AAC encoder's choices at
// its default rate for a mono source differ between processors, so every fixture names its rate
// (the audio-first clip, a stream copy of gop29 with its tracks swapped, has the streaming
// writer's hash). Every start here but 2 s in the 90 kHz clip lies mid-GOP, so those trims take
// the frame-exact way: their video is as the encoder makes it from the decoder's 4:2:0 pictures.
// H.264's bytes depend on the encoder's thread count, which is pinned to the four it chooses on
// three cores or more.
TEST(TrimVideo, SavedFilesKeepTheirBytes) {
    set_encoder_threads_for_testing(4);
    struct ChosenThreadsEnd {
        ~ChosenThreadsEnd() { set_encoder_threads_for_testing(0); }
    } chosen_threads_end;
    struct Case {
        std::string name, source;
        double start, end;  // no range: the audio extraction
        std::string sha256;
    };
    const Case cases[] = {
        {"copy, two tracks", mp4_fixture("gop29"), 1.2, 3, "255dea214ca8a3116da341849db056dfd958f5f0f3a793061e2ac2d71fcc492b"},
        {"copy, B-frames and primed audio", mp4_fixture("bframes"), 1.1, 3, "a78dd6c1116c42bd7d0051980e858bdded98811092ed6e0226c52c158cc386b0"},
        {"copy, audio as track 1", mp4_fixture("audio_first"), 0.5, 2, "a4c8299fbd9faafbca89d26084217252e02f1fd8c8e82dc76ad92752a1d78114"},
        {"copy, 90 kHz video", mp4_fixture("tb90k"), 2, 5, "c3235c145aec48ccca15cf0e7c609149d39a32ef9ef78e97facd9dfad4228de0"},
        {"frame-exact merge", mp4_fixture("gop29"), 1.3, 2, "e687b6204d581c92a46ba5aa4be00f856733583907d4ae592d0e0a43423e47d3"},
        {"audio extraction", mp4_fixture("bframes"), -1, -1, "2adb8a91169a85176e7b5c4c01119cae99a395b279844e6dce21043bfaea3012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string name;
        if (c.start < 0) {
            auto r = extract_audio(c.source, dir.path(), std::chrono::system_clock::now());
            ASSERT_TRUE(r) << r.error();
            name = *r;
        } else {
            auto r = trim_video(c.source, c.start, c.end, dir.path().string());
            ASSERT_TRUE(r) << r.error();
            name = r->filename;
        }
        EXPECT_EQ(sha256_of(dir / name), c.sha256);
    }
}

}  // namespace
}  // namespace korvane::media

namespace korvane::media {
namespace {

// A write that fails part way (the file size limit stands in for a full disk): the answer is
// the system's text, and neither the hidden temporary file nor the final name nor the folder
// the call created is left.
TEST(TrimVideo, AFailingWriteLeavesNoFile) {
    const std::string source = mp4_fixture("gop29");  // made before the limit applies
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    TempDir dir;
    struct rlimit small = before;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto trimmed = trim_video(source, 0, 4, (dir / "trims").string());
    auto extracted = extract_audio(source, dir / "audio", std::chrono::system_clock::now());
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(trimmed);
    EXPECT_EQ(trimmed.error(), base::os_error_text(EFBIG));
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), base::os_error_text(EFBIG));
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvane::media
