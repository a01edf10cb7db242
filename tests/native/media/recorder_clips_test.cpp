// Clips of the kinds phones, screen and browser recorders and ffmpeg's own muxers write, through
// the keyframe listing, both trims, the audio extraction and the conform: a plain MP4, QuickTime
// files whose AAC sound entry is of version 1 or 2 (the esds inside a wave box), fragmented
// files (every sample in moof/traf/trun, an empty movie box) with absolute, moof-relative and
// implicit data offsets, and a picture that starts half a second after its sound (an empty
// edit). Every case is judged by ffmpeg's tools: ffprobe's packets and frames with edit lists
// applied, and the PCM of ffmpeg's decode, whose pink noise tells to the sample which stretch
// of the source a stretch of sound is.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/mp4/box.h"
#include "media/mp4/copy.h"
#include "media/video_conform.h"
#include "media/video_extract.h"
#include "media/video_trim.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/mp4_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::media {
namespace {

namespace fs = std::filesystem;
using testing::ffprobe;
using testing::media_fixture;
using testing::probe_packets;
using testing::TempDir;

constexpr int kRate = 48000;  // every sound is compared at this rate, mono

// 64x48 at 25 fps, a keyframe every second, B-frames; pink noise of a fixed seed.
std::vector<std::string> picture(double seconds) {
    return {"-f", "lavfi", "-i", fmt::format("testsrc=size=64x48:rate=25:duration={}", seconds)};
}
std::vector<std::string> noise(int rate, double seconds) {
    return {"-f", "lavfi", "-i", fmt::format("anoisesrc=color=pink:seed=42:amplitude=0.5:r={}:d={}", rate, seconds)};
}
const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
                                        "-keyint_min", "25", "-sc_threshold", "0", "-bf", "2"};
// Without noise substitution, whose random state runs on from frame to frame, a run of the
// source's packets decodes to the very samples the source gives there.
const std::vector<std::string> kAac = {"-c:a", "aac", "-b:a", "128k", "-ac", "2", "-aac_pns", "0"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Kind {
    std::string name;
    fs::path path;
};

std::vector<Kind> kinds() {
    const auto av = [](int rate) { return join({picture(3), noise(rate, 3), kH264, kAac}); };
    const auto fragmented = [&](const std::string& flags) { return join({av(kRate), {"-movflags", flags}}); };
    return {
        {"plain mp4", media_fixture("kinds-plain", "mp4", av(kRate))},
        {"QuickTime, sound entry version 1", media_fixture("kinds-mov-v1", "mov", av(kRate))},
        {"QuickTime, sound entry version 2", media_fixture("kinds-mov-v2", "mov", av(96000))},
        {"fragmented", media_fixture("kinds-fragmented", "mp4", fragmented("frag_keyframe+empty_moov"))},
        {"fragmented, offsets from the moof",
         media_fixture("kinds-fragmented-moof", "mp4", fragmented("frag_keyframe+empty_moov+default_base_moof"))},
        {"fragmented, implicit offsets",
         media_fixture("kinds-fragmented-implicit", "mp4", fragmented("frag_keyframe+empty_moov+omit_tfhd_offset"))},
        // The picture half a second late against its sound: -itsoffset on the picture's input
        // writes an empty edit (kept as it is, not filled with frames from 0).
        {"picture after its sound",
         media_fixture("kinds-late-picture", "mp4",
                       join({{"-itsoffset", "0.5"}, picture(3), noise(kRate, 3.5), {"-fps_mode", "passthrough"}, kH264,
                             kAac}))},
    };
}

std::vector<double> numbers(const std::string& csv) {
    std::vector<double> out;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line != "N/A") out.push_back(std::stod(line));
    return out;
}

// The times at which ffprobe shows the video frames, ascending.
std::vector<double> frame_times(const fs::path& path) {
    auto t = numbers(
        ffprobe(path, {"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0"}));
    std::sort(t.begin(), t.end());
    return t;
}

std::vector<double> keyframe_pts(const fs::path& path) {
    std::vector<double> t;
    for (const auto& p : probe_packets(path.string(), "video"))
        if (p.key) t.push_back(p.pts);
    std::sort(t.begin(), t.end());
    return t;
}

std::string probe_entry(const fs::path& path, const std::string& stream, const std::string& entry) {
    std::string out = ffprobe(path, {"-select_streams", stream, "-show_entries", "stream=" + entry, "-of", "csv=p=0"});
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

// ffmpeg's decode of the first sound stream, mixed to mono at 48 kHz, each sample at the index
// its time stamp gives it: a gap between packets (fragmented files stand for the video's delay
// by lengthening their first packet) is filled, so that an index is a time on the timeline.
std::vector<int16_t> pcm(const fs::path& path) {
    std::string bytes;
    testing::run_command({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:a:0", "-af",
                          fmt::format("aresample={}:async=1:min_hard_comp=0.001:first_pts=0", kRate), "-ac", "1",
                          "-f", "s16le", "-"},
                         &bytes);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

struct Match {
    long lag = 0;  // output sample j is source sample j + lag
    double correlation = -2;
};

// The normalised correlation of `n` samples of `a` from `i` with those of `b` from `j`, each
// taken every `step` samples; -2 where either runs out.
double correlation(const std::vector<int16_t>& a, long i, const std::vector<int16_t>& b, long j, long n, long step) {
    if (i < 0 || j < 0 || i + n * step > static_cast<long>(a.size()) || j + n * step > static_cast<long>(b.size()))
        return -2;
    double dot = 0, ea = 0, eb = 0;
    for (long k = 0; k < n * step; k += step) {
        double x = a[i + k], y = b[j + k];
        dot += x * y, ea += x * x, eb += y * y;
    }
    return ea > 0 && eb > 0 ? dot / std::sqrt(ea * eb) : 0;
}

// Where in `source` the stretch of `output` from `at` lies, within 0.6 s of `expected`: a coarse
// search on every fourth sample (pink noise keeps its peak there), then every sample near it.
Match locate(const std::vector<int16_t>& source, const std::vector<int16_t>& output, long at, long expected) {
    constexpr long kWindow = 2048, kStep = 4, kReach = kRate * 6 / 10;
    Match coarse;
    for (long lag = expected - kReach; lag <= expected + kReach; lag += kStep) {
        double c = correlation(source, at + lag, output, at, kWindow / kStep, kStep);
        if (c > coarse.correlation) coarse = {lag, c};
    }
    Match best;
    for (long lag = coarse.lag - 2 * kStep; lag <= coarse.lag + 2 * kStep; ++lag) {
        double c = correlation(source, at + lag, output, at, kWindow, 1);
        if (c > best.correlation) best = {lag, c};
    }
    return best;
}

double first_at_or_after(const std::vector<double>& times, double t) {
    for (double x : times)
        if (x >= t - 1e-6) return x;
    return NAN;
}

TEST(RecorderClips, KeyframesAreListedWhereFfprobeShowsThem) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        auto ours = video_keyframes(kind.path.string());
        ASSERT_TRUE(ours) << ours.error();
        auto expected = keyframe_pts(kind.path);
        ASSERT_EQ(expected.size(), 3u) << "fixture";
        ASSERT_EQ(ours->size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*ours)[i], expected[i], 1e-6) << i;
    }
}

TEST(RecorderClips, AudioIsExtractedWithEverySampleOfItsSound) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        auto name = extract_audio(kind.path.string(), dir.path());
        ASSERT_TRUE(name) << name.error();
        fs::path out = dir / *name;
        EXPECT_EQ(testing::probe_stream_types(out.string()), std::vector<std::string>{"audio"});
        EXPECT_EQ(probe_entry(out, "a:0", "codec_name,sample_rate,channels"),
                  probe_entry(kind.path, "a:0", "codec_name,sample_rate,channels"));
        auto src_packets = probe_packets(kind.path.string(), "audio"), got = probe_packets(out.string(), "audio");
        ASSERT_EQ(got.size(), src_packets.size());
        ASSERT_GT(got.size(), 100u);
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].hash, src_packets[i].hash) << i;
        EXPECT_EQ(pcm(out), pcm(kind.path)) << "the decoded sound differs";
        EXPECT_TRUE(testing::decodes_cleanly(out.string()));
    }
}

// What ffprobe and ffmpeg's decode make of a source, read once for all its trims.
struct SourceView {
    fs::path path;
    std::vector<double> frames, keyframes;
    std::vector<testing::ProbePacket> video, audio;
    std::vector<int16_t> sound;
};

SourceView view(const fs::path& path) {
    return {path, frame_times(path), keyframe_pts(path), probe_packets(path.string(), "video"),
            probe_packets(path.string(), "audio"), pcm(path)};
}

// The output's sound is the source's from `origin` seconds on, checked near its start and near
// its end, and lasts to `until`; the found lag may be `lag_tolerance` samples off.
void expect_sound_of(const SourceView& source, const fs::path& output, double origin, double until,
                     double min_correlation, long lag_tolerance) {
    auto out = pcm(output);
    ASSERT_FALSE(out.empty()) << "no sound in the output";
    EXPECT_NEAR(out.size() / double(kRate), until - origin, 0.05) << "sound length";
    const long expected = std::lround(origin * kRate);
    for (long at : {4096L, static_cast<long>(out.size()) - 4096 - 2048}) {
        SCOPED_TRACE(::testing::Message() << "output sample " << at);
        Match m = locate(source.sound, out, at, expected);
        EXPECT_GT(m.correlation, min_correlation) << "at a lag of " << (m.lag - expected) / double(kRate) << " s";
        EXPECT_NEAR(m.lag, expected, lag_tolerance) << "the sound is " << (m.lag - expected) / double(kRate) << " s off";
    }
}

// One trim of one clip, and what ffprobe and ffmpeg's decode must make of the saved file.
struct TrimCase {
    double start, end;
    bool lossless;
};

void check_trim(const SourceView& source, const TrimCase& c) {
    TempDir dir;
    auto r = trim_video(source.path.string(), c.start, c.end, dir.path().string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->lossless, c.lossless);
    fs::path out = dir / r->filename;

    // The output begins where the source shows its first kept frame, or at the start itself when
    // the range starts before the picture does; it holds every frame the source shows from there
    // to the end of the range.
    const double first_kept = first_at_or_after(source.frames, r->start_seconds);
    const double origin = c.start < source.frames.front() ? std::max(c.start, 0.0) : first_kept;
    long expected_frames = 0;
    for (double t : source.frames) expected_frames += t >= first_kept - 1e-6 && t < c.end - 1e-6;

    auto out_frames = frame_times(out);
    ASSERT_FALSE(out_frames.empty());
    EXPECT_EQ(static_cast<long>(out_frames.size()), expected_frames);
    EXPECT_NEAR(out_frames.front(), first_kept - origin, 1e-3) << "the picture is out of step with the sound";
    if (c.lossless) {
        EXPECT_TRUE(testing::decodes_cleanly(out.string()));
        EXPECT_GE(testing::find_run(source.video, probe_packets(out.string(), "video")), 0)
            << "the copy's video is not the source's packets";
        EXPECT_GE(testing::find_run(source.audio, probe_packets(out.string(), "audio")), 0)
            << "the copy's sound is not the source's packets";
    }
    // The kept packets are the source's: from the range's start, or the first kept frame, to its
    // end (or the source's), their sound is the source's to the sample.
    const double sound_end = std::min(c.end, source.sound.size() / double(kRate));
    expect_sound_of(source, out, origin, sound_end, 0.99, 1);
}

TEST(RecorderClips, TrimsKeepPictureAndSoundOfTheChosenRangeInStep) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const SourceView source = view(kind.path);
        ASSERT_EQ(source.keyframes.size(), 3u) << "fixture";
        const double k = source.keyframes[1];  // 1 s (after the B-frames' delay where no edit list hides it), or 1.5 s
        std::vector<TrimCase> cases = {
            {k, 9, true},                // from a keyframe to past the end
            {k + 0.3, k + 1.3, false},   // mid-GOP: re-encoded
            {k - 0.06, k + 0.5, false},  // the frames just before a keyframe, re-encoded
        };
        if (source.keyframes[0] > 0.25) {
            cases.push_back({0, 9, true});       // starts before the picture: from 0, sound and all
            cases.push_back({1.0, 2.0, false});  // what a player shows from 1.0 to 2.0 s
            cases.push_back({0.2, 1.2, false});  // re-encoded from before the picture
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.start << " to " << c.end);
            check_trim(source, c);
        }
    }
}

TEST(RecorderClips, TheLosslessCopyOfAFragmentedFileIsAnOrdinaryMp4) {
    for (const auto& kind : kinds()) {
        if (!kind.name.starts_with("fragmented")) continue;
        SCOPED_TRACE(kind.name);
        auto out = mp4::copy_trim_at_keyframe(kind.path.string(), 0, 9);
        ASSERT_TRUE(out) << out.error();
        auto bytes = out->file->bytes();
        ASSERT_TRUE(bytes) << bytes.error();
        auto top = mp4::read_top_level(*bytes);
        ASSERT_TRUE(top) << top.error();
        for (const auto& box : *top) EXPECT_NE(box.type, mp4::fourcc("moof"));
        TempDir dir;
        fs::path path = dir / "copy.mp4";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // Every packet of the source, in order, shown at the same times.
        for (const char* type : {"video", "audio"}) {
            SCOPED_TRACE(type);
            auto src = probe_packets(kind.path.string(), type), got = probe_packets(path.string(), type);
            ASSERT_EQ(got.size(), src.size());
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].hash, src[i].hash) << i;
                ASSERT_NEAR(got[i].pts, src[i].pts, 1e-4) << i;
                ASSERT_EQ(got[i].key, src[i].key) << i;
            }
        }
    }
}

TEST(RecorderClips, TheConformKeepsTheSoundAndThePictureWhereTheSourceShowsThem) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        testing::FakeApp app(dir.path());
        auto job = run_conform_job(kind.path.string(), dir / "out.mp4", {}, 3, app);
        ASSERT_TRUE(job) << job.error();
        fs::path out = dir / "out.mp4";
        const SourceView source = view(kind.path);
        auto out_frames = frame_times(out);
        ASSERT_FALSE(out_frames.empty());
        EXPECT_EQ(out_frames.size(), source.frames.size());
        EXPECT_NEAR(out_frames.front(), source.frames.front(), 1e-3) << "the picture is out of step with the sound";
        EXPECT_NEAR(out_frames.back(), source.frames.back(), 1e-3);
        // Re-encoded, the sound is close to the source's rather than equal to it.
        expect_sound_of(source, out, 0, source.sound.size() / double(kRate), 0.8, 4);
    }
}

// The plain clip with its sound track's sample tables emptied, its header still telling three
// seconds of sound: media that the reader cannot find.
fs::path sound_without_samples(const TempDir& dir) {
    std::ifstream in(kinds().front().path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto top = mp4::read_top_level(bytes);
    EXPECT_TRUE(top && top->back().type == mp4::fourcc("moov")) << "the movie box must come last";
    auto moov = mp4::read_movie_box(bytes, *top);
    EXPECT_TRUE(moov) << moov.error();
    for (auto& trak : moov->children) {
        const mp4::Box* hdlr = trak.find({mp4::fourcc("mdia"), mp4::fourcc("hdlr")});
        if (trak.type != mp4::fourcc("trak") || !hdlr || hdlr->payload.size() < 12 ||
            std::memcmp(hdlr->payload.data() + 8, "soun", 4) != 0)
            continue;
        mp4::Box* stbl = trak.find({mp4::fourcc("mdia"), mp4::fourcc("minf"), mp4::fourcc("stbl")});
        EXPECT_TRUE(stbl);
        for (auto& table : stbl->children) {
            if (table.type == mp4::fourcc("stsd")) continue;
            // Version and flags, then a count (stsz: a size field first): every count becomes 0.
            size_t count_at = table.type == mp4::fourcc("stsz") ? 8 : 4;
            if (table.payload.size() < count_at + 4) continue;
            table.payload.resize(count_at + 4);
            std::fill(table.payload.begin() + static_cast<long>(count_at), table.payload.end(), 0);
        }
    }
    bytes.resize(top->back().offset);
    mp4::serialize(*moov, bytes);
    fs::path path = dir / "sound-without-samples.mp4";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

TEST(RecorderClips, NoCommandAnswersSuccessForSoundItCouldNotRead) {
    TempDir dir;
    const fs::path source = sound_without_samples(dir);
    ASSERT_TRUE(probe_packets(source.string(), "audio").empty()) << "fixture";
    ASSERT_GT(std::stod(probe_entry(source, "a:0", "duration")), 2.9) << "fixture";
    for (double start : {0.0, 1.3}) {  // the copy, then the exact way with the copy after it
        SCOPED_TRACE(start);
        testing::LogCapture log;
        auto r = trim_video(source.string(), start, 2, (dir / "trims").string());
        ASSERT_FALSE(r) << r->filename;
        EXPECT_EQ(r.error(), "processing_failed");
        auto replaced = log.messages("app_lib::error_codes");
        ASSERT_EQ(replaced.size(), 1u);
        EXPECT_TRUE(replaced[0].ends_with("has media whose samples cannot be read")) << replaced[0];
    }
    auto extracted = extract_audio(source.string(), dir / "audio");
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), "processing_failed");
    EXPECT_FALSE(fs::exists(dir / "trims"));
    EXPECT_FALSE(fs::exists(dir / "audio"));
}

}  // namespace
}  // namespace korvane::media
