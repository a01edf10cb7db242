// Keyframe listing and audio extraction on clips made by ffmpeg, with ffprobe as the oracle.
#include "media/video_extract.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "media/mp4/copy.h"
#include "support/mp4_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::media {
namespace {

using testing::mp4_fixture;
using testing::probe_packets;
using testing::TempDir;

// Checks keyframe listing and audio extraction against known clips, calling the library directly
// and comparing the results with fixed times, ffprobe packets and the parsed mp4 structure. The
// keyframe tests cover both the plain call, which returns descriptive errors, and the command
// wrapper, which returns a short code. The extraction tests follow one path from source clip to
// saved m4a, then its failures, name collisions and an output folder that cannot be created. Each
// extraction test writes into its own TempDir, so what is left in the folder can be checked too.
TEST(VideoKeyframes, ListsSyncSampleTimesOfTheFirstVideoTrack) {
    struct Case {
        const char* fixture;
        // Seconds, written as ticks over timescale: 14848 / 12800.0 is 1.16 s, or 29 frames of 512
        // ticks. An empty list means success with no keyframes, not an error.
        std::vector<double> times;
    };
    const Case cases[] = {
        {"gop29", {0, 14848 / 12800.0, 29696 / 12800.0, 44544 / 12800.0}},
        {"tb90k", {0, 2, 4}},       // 90 kHz: decode times 0, 180000, 360000
        {"audio_first", {0, 14848 / 12800.0, 29696 / 12800.0, 44544 / 12800.0}},  // gop29's video, as track 2
        {"audio_only", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto times = video_keyframes(mp4_fixture(c.fixture));
        ASSERT_TRUE(times) << times.error();
        // Exact comparison of doubles, so a listing that accumulated rounded steps instead of
        // dividing each tick count once could fail here.
        EXPECT_EQ(*times, c.times);
    }
}

TEST(VideoKeyframes, FailsWithStageTextsAndTheCommandAnswersACode) {
    auto random = video_keyframes(mp4_fixture("random"));
    ASSERT_FALSE(random);
    EXPECT_TRUE(random.error().starts_with("keyframes: not a readable mp4: ")) << random.error();
    auto missing = video_keyframes("/nonexistent/clip.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "keyframes: opening source: No such file or directory (os error 2)");

    // The same unreadable file through the command: the stage text is replaced by the bare code.
    auto command = video_keyframes_command(mp4_fixture("random"));
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), "processing_failed");
    auto ok = video_keyframes_command(mp4_fixture("tb90k"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 3u);
}

TEST(ExtractAudio, CopiesTheFirstSoundTrackWithItsTimingIntoAnM4a) {
    for (const char* fixture : {"gop29", "audio_first", "bframes"}) {
        SCOPED_TRACE(fixture);
        std::string source = mp4_fixture(fixture);
        TempDir dir;
        auto folder = dir / "new" / "sub";  // created with its parents
        auto name = extract_audio(source, folder);
        ASSERT_TRUE(name) << name.error();
        EXPECT_TRUE(std::regex_match(*name, std::regex(R"(\d{8}-\d{9}\.m4a)"))) << *name;
        std::string path = (folder / *name).string();

        EXPECT_EQ(testing::probe_stream_types(path), std::vector<std::string>{"audio"});
        auto src = probe_packets(source, "audio"), got = probe_packets(path, "audio");
        // Must stop on a mismatch, because the loop below indexes got by the source's packet
        // count.
        ASSERT_EQ(got.size(), src.size());
        for (size_t i = 0; i < src.size(); ++i) {
            // Equal hashes show that the packets were copied rather than encoded again.
            ASSERT_EQ(got[i].hash, src[i].hash) << i;
            ASSERT_NEAR(got[i].pts, src[i].pts, 1e-6) << i;  // the priming skip is kept
        }
        EXPECT_TRUE(testing::decodes_cleanly(path));

        auto in = media::mp4::open_mp4_source(source, "source"), out = media::mp4::open_mp4_source(path, "output");
        ASSERT_TRUE(in && out);
        EXPECT_EQ(out->file_type().major_brand, in->file_type().major_brand);
        EXPECT_EQ(out->file_type().minor_version, in->file_type().minor_version);
        EXPECT_EQ(out->file_type().compatible_brands, in->file_type().compatible_brands);
        EXPECT_EQ(out->movie_timescale(), in->movie_timescale());
        ASSERT_EQ(out->tracks().size(), 1u);
        // The lone output track is numbered 1 whatever its id was in the source, which is why the
        // source side is looked up with pick_track below.
        EXPECT_EQ(out->tracks().begin()->first, 1u);
        auto source_audio = pick_track(*in, media::mp4::TrackKind::Audio);
        ASSERT_TRUE(source_audio);
        EXPECT_EQ(out->track(1)->entries.front().box, in->track(*source_audio)->entries.front().box);
    }
}

TEST(ExtractAudio, AnswersNoAudioTrackUnfilteredAndOtherFailuresAsCodes) {
    TempDir dir;
    struct Case {
        std::string source;
        std::string answer;
        // Compared as a prefix, so text that varies after it, such as the parser's detail, does
        // not matter.
        std::string built;  // the text before filtering
    };
    const Case cases[] = {
        {mp4_fixture("no_audio"), "NO_AUDIO_TRACK", "NO_AUDIO_TRACK"},
        {mp4_fixture("ac3"), "processing_failed", "audio: unsupported audio codec"},
        {mp4_fixture("opus"), "processing_failed", "audio: unsupported audio codec"},
        {mp4_fixture("random"), "processing_failed", "audio: not a readable mp4: "},
        {"/nonexistent/clip.mp4", "processing_failed", "audio: opening source: No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto name = extract_audio(c.source, dir.path());
        ASSERT_FALSE(name);
        EXPECT_EQ(name.error(), c.answer);
        // The same source without the saving step, which exposes the text that extract_audio
        // turned into a code.
        auto built = build_audio_file(c.source);
        ASSERT_FALSE(built);
        EXPECT_TRUE(built.error().starts_with(c.built)) << built.error();
    }
    // All the failing cases share this folder, so one stray file from any of them shows here.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ExtractAudio, TwoExtractionsInOneMillisecondKeepBothFiles) {
    TempDir dir;
    std::string source = mp4_fixture("audio_only");
    // One instant passed to both calls forces the same time-based name, whatever the speed of the
    // machine.
    auto now = std::chrono::system_clock::now();
    auto first = extract_audio(source, dir.path(), now);
    auto second = extract_audio(source, dir.path(), now);
    ASSERT_TRUE(first && second);
    // Drops the four characters of ".m4a", so a first name of 20250314-092653042.m4a expects
    // 20250314-092653042-1.m4a for the second.
    std::string stem = first->substr(0, first->size() - 4);
    EXPECT_EQ(*second, stem + "-1.m4a");
    auto size = std::filesystem::file_size(dir / *first);
    // Without this, two empty files would pass the size comparison.
    EXPECT_GT(size, 0u);
    EXPECT_EQ(std::filesystem::file_size(dir / *second), size);
    // Nothing else is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(ExtractAudio, AnswersTheSystemErrorWhenTheFolderCannotBeMade) {
    TempDir dir;
    // A regular file where a parent folder is needed makes creating "sub" fail with ENOTDIR, which
    // is 20 on Linux.
    std::filesystem::path file = dir / "plain-file";
    { std::ofstream(file) << "x"; }
    auto name = extract_audio(mp4_fixture("audio_only"), file / "sub");
    ASSERT_FALSE(name);
    // Unlike a bad source, a folder failure reaches the caller as the system's own text, not as
    // processing_failed.
    EXPECT_EQ(name.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace korvane::media
