// The keyframe-aligned copy, checked against ffprobe on clips made by ffmpeg: the samples of
// the output are the source's, unchanged and in order, the output decodes, and audio stays
// where it was against the video.
#include "media/mp4/copy.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "support/mp4_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::media::mp4 {
namespace {

using testing::mp4_fixture;
using testing::probe_packets;
using testing::ProbePacket;
using testing::TempDir;
using testing::find_run;

std::string save(const TempDir& dir, const TrimOutput& out, const std::string& name = "out.mp4") {
    std::string path = (dir / name).string();
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.bytes.data()), static_cast<std::streamsize>(out.bytes.size()));
    return path;
}

double first_pts(const std::vector<ProbePacket>& packets) {
    double m = INFINITY;
    for (const auto& p : packets) m = std::min(m, p.pts);
    return m;
}

// Where the first output audio packet sits against the first output video frame must be where
// it sat in the source.
void expect_audio_aligned(const std::vector<ProbePacket>& src_v, const std::vector<ProbePacket>& src_a,
                          const std::string& output) {
    auto out_v = probe_packets(output, "video"), out_a = probe_packets(output, "audio");
    ASSERT_FALSE(out_v.empty());
    ASSERT_FALSE(out_a.empty());
    long v_at = find_run(src_v, {out_v.front()});
    long a_at = find_run(src_a, out_a);
    ASSERT_GE(v_at, 0);
    ASSERT_GE(a_at, 0) << "the output audio is not a contiguous run of the source's";
    double in_source = src_a[a_at].pts - src_v[v_at].pts;
    double in_output = out_a.front().pts - out_v.front().pts;
    EXPECT_NEAR(in_output, in_source, 1e-4);
    // The streams start together, to within one AAC frame.
    double start[2] = {NAN, NAN};
    for (const auto& [type, at] : testing::probe_streams(output)) start[type == "audio"] = at;
    EXPECT_NEAR(start[1], start[0], 1024.0 / 48000 + 1e-6);
}

struct StartCase {
    double start;
    long keyframe_frame;  // the source frame the copy must begin with
    bool snapped;
};

TEST(Mp4Copy, StartsAtTheKeyframeTickAndCopiesSamplesUnchanged) {
    // Keyframes at frames 0, 29, 58, 87 (0, 1.16, 2.32, 3.48 s).
    std::string source = mp4_fixture("gop29");
    auto src_v = probe_packets(source, "video"), src_a = probe_packets(source, "audio");
    ASSERT_EQ(src_v.size(), 100u);
    const StartCase cases[] = {
        {29 / 25.0, 29, false},      // exactly on a keyframe, as the keyframe listing gives it
        {1.16 + 0.5, 29, true},      // inside the group moves back
        {1.16 + 0.008, 29, false},   // within 0.01 s moves back without counting as snapped
        {1.16 - 0.005, 0, true},     // just before a keyframe takes the previous one
        {0, 0, false},
        {-1, 0, false},
        {3.9, 87, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        auto out = copy_trim_at_keyframe(source, c.start, 100);
        ASSERT_TRUE(out) << out.error();
        EXPECT_DOUBLE_EQ(out->start_seconds, c.keyframe_frame * 512 / 12800.0);
        EXPECT_EQ(out->snapped_to_keyframe, c.snapped);
        EXPECT_TRUE(out->lossless);
        EXPECT_EQ(out->end_seconds, 100);
        EXPECT_EQ(out->output_bytes, out->bytes.size());

        TempDir dir;
        std::string path = save(dir, *out);
        auto out_v = probe_packets(path, "video");
        ASSERT_EQ(out_v.size(), src_v.size() - c.keyframe_frame);
        EXPECT_TRUE(out_v.front().key);
        for (size_t i = 0; i < out_v.size(); ++i) ASSERT_EQ(out_v[i].hash, src_v[c.keyframe_frame + i].hash) << i;
        expect_audio_aligned(src_v, src_a, path);
        if (c.snapped) {
            EXPECT_TRUE(testing::decodes_cleanly(path));
        }
    }
}

TEST(Mp4Copy, EndCutsEveryTrackAtItsOwnTick) {
    std::string source = mp4_fixture("gop29");
    auto out = copy_trim_at_keyframe(source, 1.16, 2.0);
    ASSERT_TRUE(out) << out.error();
    TempDir dir;
    std::string path = save(dir, *out);
    auto out_v = probe_packets(path, "video");
    EXPECT_EQ(out_v.size(), 50u - 29u);  // frames 29 .. 49
    auto out_a = probe_packets(path, "audio");
    ASSERT_FALSE(out_a.empty());
    // The audio covers 1.16 .. 2.0 s, the last packet overlapping the end.
    double covered = out_a.size() * 1024 / 48000.0;
    EXPECT_GE(covered, 0.84);
    EXPECT_LE(covered, 0.84 + 2 * 1024 / 48000.0);
    EXPECT_TRUE(testing::decodes_cleanly(path));
}

TEST(Mp4Copy, KeepsBFrameAndPrimingTimingAligned) {
    std::string source = mp4_fixture("bframes");
    TempDir dir;
    // The whole file: every packet keeps its presentation time.
    auto whole = copy_trim_at_keyframe(source, 0, 100);
    ASSERT_TRUE(whole) << whole.error();
    std::string whole_path = save(dir, *whole, "whole.mp4");
    for (const char* type : {"video", "audio"}) {
        SCOPED_TRACE(type);
        auto src = probe_packets(source, type), out = probe_packets(whole_path, type);
        ASSERT_EQ(src.size(), out.size());
        for (size_t i = 0; i < src.size(); ++i) {
            ASSERT_EQ(out[i].hash, src[i].hash) << i;
            ASSERT_NEAR(out[i].pts, src[i].pts, 1e-4) << i;
        }
    }
    // From the keyframe at 2 s: composition offsets and the audio against the video survive.
    auto cut = copy_trim_at_keyframe(source, 2.3, 100);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_DOUBLE_EQ(cut->start_seconds, 2.0);
    EXPECT_TRUE(cut->snapped_to_keyframe);
    std::string cut_path = save(dir, *cut, "cut.mp4");
    auto out_v = probe_packets(cut_path, "video");
    ASSERT_FALSE(out_v.empty());
    EXPECT_NEAR(first_pts(out_v), 0, 1e-6);  // the keyframe is shown first, at 0
    expect_audio_aligned(probe_packets(source, "video"), probe_packets(source, "audio"), cut_path);
    EXPECT_TRUE(testing::decodes_cleanly(cut_path));
}

TEST(Mp4Copy, KeepsTrackOrderAndLeavesOutTracksItCannotDescribe) {
    struct Case {
        const char* fixture;
        std::vector<std::string> streams;
    };
    const Case cases[] = {
        {"audio_first", {"audio", "video"}},
        {"no_audio", {"video"}},
        {"ac3", {"video"}},
        {"opus", {"video"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string source = mp4_fixture(c.fixture);
        auto out = copy_trim_at_keyframe(source, 1.0, 100);
        ASSERT_TRUE(out) << out.error();
        TempDir dir;
        std::string path = save(dir, *out);
        EXPECT_EQ(testing::probe_stream_types(path), c.streams);
        auto src_v = probe_packets(source, "video"), out_v = probe_packets(path, "video");
        EXPECT_GE(find_run(src_v, out_v), 0);
        EXPECT_TRUE(testing::decodes_cleanly(path));
    }
}

TEST(Mp4Copy, CutsAudioOnlySourcesAtTheRequestedStart) {
    std::string source = mp4_fixture("audio_only");
    auto out = copy_trim_at_keyframe(source, 1.0, 2.0);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->start_seconds, 1.0);
    EXPECT_FALSE(out->snapped_to_keyframe);
    TempDir dir;
    std::string path = save(dir, *out);
    auto src = probe_packets(source, "audio"), got = probe_packets(path, "audio");
    long at = find_run(src, got);
    ASSERT_GE(at, 0);
    // The first packet is the one whose decoding interval holds 1.0 s: at most one packet of
    // pre-roll before the packet shown at 1.0 s.
    ASSERT_LT(static_cast<size_t>(at) + 2, src.size());
    EXPECT_LE(src[at].pts, 1.0);
    EXPECT_GT(src[at + 2].pts, 1.0);
    // Shown from exactly the requested instant: the part of the packet before it is skipped.
    EXPECT_NEAR(got.front().pts, src[at].pts - 1.0, 1e-4);
    EXPECT_TRUE(testing::decodes_cleanly(path));
}

TEST(Mp4Copy, FailsForVideoItCannotCopyAndForFilesThatAreNotMp4) {
    struct Case {
        std::string path;
        std::string error;
    };
    std::vector<Case> cases = {
        {mp4_fixture("vp9"), "trim: cannot copy the video track: vp09 video is not supported"},
        {mp4_fixture("random"), "trim: not a readable mp4: "},
        {"/nonexistent/clip.mp4", "trim: opening source: No such file or directory (os error 2)"},
    };
    if (std::string hevc = mp4_fixture("hevc"); !hevc.empty())
        cases.push_back({hevc, "trim: cannot copy the video track: hev1 video is not supported"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto out = copy_trim_at_keyframe(c.path, 0.5, 1.5);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().substr(0, c.error.size()), c.error);
    }
}

TEST(Mp4Copy, SecondsToTicksForgivesRoundingButNotRealFractions) {
    EXPECT_EQ(seconds_to_ticks(1.16, 12800), 14848u);  // 1.16 * 12800 = 14847.999999999998
    EXPECT_EQ(seconds_to_ticks(0.3, 90000), 27000u);
    EXPECT_EQ(seconds_to_ticks(1.00001, 1000), 1000u);  // a real fraction still truncates
    EXPECT_EQ(seconds_to_ticks(-3, 1000), 0u);
    EXPECT_EQ(seconds_to_ticks(std::nan(""), 1000), 0u);
    EXPECT_EQ(seconds_to_ticks(1e300, 1000), UINT64_MAX);
}

}  // namespace
}  // namespace korvane::media::mp4
