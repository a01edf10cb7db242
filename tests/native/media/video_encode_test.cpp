/*
 * Drives the video encoder from open to finish and checks the MP4 files it leaves on disk. The
 * helpers build synthetic input, solid RGBA frames, flat planar pictures and a sine tone, whose
 * values can be computed again when the file is read back. A successful test opens an encoder in a
 * temporary directory, writes frames and audio chunks, and hands the encoder over by move to be
 * finished; the output is then read with ffprobe or with the project's own decoders. The refusal
 * tests compare the error text and check what remains: either no file at all, or an encoder that
 * still accepts correct input.
 */
#include "media/video_encode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "media/audio_decode.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"
#include "media/video_decode.h"

namespace korvane::media {
namespace {

using testing::TempDir;
using media::AudioStreamSettings;
using media::EncoderSettings;

// Fields not named here keep the defaults of EncoderSettings, so a test that needs a fixed bitrate
// or a frame timescale sets that on the returned copy.
EncoderSettings settings(std::uint32_t w, std::uint32_t h, std::uint32_t num = 24, std::uint32_t den = 1) {
    EncoderSettings s;
    s.width = w;
    s.height = h;
    s.fps_num = num;
    s.fps_den = den;
    return s;
}

// Rows are packed without padding, so the length is exactly w * h * 4. Widening w to size_t first
// keeps the product out of 32-bit arithmetic.
std::vector<std::uint8_t> solid_frame(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> frame(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = r;
        frame[i + 1] = g;
        frame[i + 2] = b;
        frame[i + 3] = 255;
    }
    return frame;
}

// A 440 Hz tone, 16-bit stereo at 48 kHz, `frames` sample frames from sample `first`.
std::vector<std::uint8_t> tone(std::size_t first, std::size_t frames) {
    std::vector<std::uint8_t> pcm(frames * 4);
    auto* s = reinterpret_cast<std::int16_t*>(pcm.data());
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the absolute sample number first + i, so chunks generated one after
        // another join without a jump. The amplitude of 8000 leaves a margin above the 6000 that
        // the peak checks ask for after lossy coding.
        auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(first + i) / 48000));
        s[2 * i] = s[2 * i + 1] = v;
    }
    return pcm;
}

// Returns interleaved stereo, so size() / 2 is the number of sample frames. Blocks are appended in
// the order of delivery and their time argument is ignored. The check is an EXPECT because a fatal
// assertion cannot be used in a function that returns a value.
std::vector<std::int16_t> decoded_audio(const std::filesystem::path& path) {
    std::vector<std::int16_t> samples;
    auto result = media::decode_audio(path, 48000, 2, [&](double, std::span<const std::uint8_t> pcm) {
        const auto* s = reinterpret_cast<const std::int16_t*>(pcm.data());
        samples.insert(samples.end(), s, s + pcm.size() / 2);
        return media::Flow::GoOn;
    });
    EXPECT_TRUE(result.ok()) << result.error();
    return samples;
}

// Largest left-channel magnitude between two times.
int peak_between(const std::vector<std::int16_t>& samples, double from, double to) {
    int peak = 0;
    // A time maps to sample frame time * 48000, and 2 * i picks the left channel of it. The size
    // check ends the scan at the end of a short file, so a range wholly past the end gives 0.
    for (auto i = static_cast<std::size_t>(from * 48000); i < static_cast<std::size_t>(to * 48000) && 2 * i < samples.size(); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[2 * i])));
    return peak;
}

TEST(VideoEncode, BitrateRule) {
    // The expected values fit a tenth of a bit per pixel: 1280 * 720 * 24 / 10 = 2211840. The rate
    // 30000/1001 below keeps its fraction until the end, and 6214585.4 is cut to 6214585.
    EXPECT_EQ(media::encoder_bitrate(settings(1280, 720)), 2211840u);
    // The same rule would give 9830 here, so this pins the lower bound of 100000. The 65534x65534
    // case pins the other end, where the result stops at the largest 32-bit value instead of
    // wrapping.
    EXPECT_EQ(media::encoder_bitrate(settings(64, 64)), 100000u);
    EXPECT_EQ(media::encoder_bitrate(settings(1920, 1080, 30000, 1001)), 6214585u);
    EXPECT_EQ(media::encoder_bitrate(settings(65534, 65534, 1000000, 1)), 4294967295u);
    EncoderSettings fixed = settings(1280, 720);
    // A fixed bitrate is returned as it is: 50000 lies below the lower bound that applies to the
    // derived rate.
    fixed.bitrate_mode = 1;
    fixed.bitrate = 50000;
    EXPECT_EQ(media::encoder_bitrate(fixed), 50000u);
}

TEST(VideoEncode, ValidationFailsBeforeAnyFileExists) {
    TempDir dir;
    auto out = dir / "out.mp4";
    // Zero is an even number, so the rows with 0 need a check of their own beside the one for odd
    // sizes. Both halves of the frame rate are tested, since either one being zero makes it
    // unusable.
    const std::pair<EncoderSettings, std::string> cases[] = {
        {settings(1281, 720), "video encoding needs even, non-zero dimensions, got 1281x720"},
        {settings(1280, 0), "video encoding needs even, non-zero dimensions, got 1280x0"},
        {settings(0, 0), "video encoding needs even, non-zero dimensions, got 0x0"},
        {settings(64, 64, 0, 1), "video encoding needs a non-zero frame rate"},
        {settings(64, 64, 24, 0), "video encoding needs a non-zero frame rate"},
    };
    for (const auto& [s, text] : cases) {
        auto encoder = media::open_video_encoder(out, s);
        ASSERT_FALSE(encoder.ok());
        EXPECT_EQ(encoder.error(), text);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The settings are valid here, so the failure comes from creating the file: the parent folder
    // is not made on demand. 0xFFFFFFFE is -2 as a 32-bit value, the negated ENOENT.
    auto nowhere = media::open_video_encoder(dir / "no-folder" / "out.mp4", settings(64, 64));
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error(), "video encoding: creating the writer: No such file or directory (0xFFFFFFFE)");

    media::set_status_for_testing(media::MediaFoundationStatus::MediaFeaturePackMissing);
    auto unavailable = media::open_video_encoder(out, settings(64, 64));
    // The override is cleared before the assertions, because a failing ASSERT returns from the
    // test at once and would leave the override set for the tests that follow.
    media::set_status_for_testing(std::nullopt);
    ASSERT_FALSE(unavailable.ok());
    EXPECT_EQ(unavailable.error(), "video encoding unavailable: MediaFeaturePackMissing");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(VideoEncode, WrongFrameLengthLeavesTheEncoderOpen) {
    TempDir dir;
    auto out = dir / "out.mp4";
    auto encoder = media::open_video_encoder(out, settings(64, 32));
    ASSERT_TRUE(encoder.ok()) << encoder.error();
    auto frame = solid_frame(64, 32, 10, 20, 30);
    // A full frame is 64 * 32 * 4 = 8192 bytes, so dropping one byte gives the 8191 in the
    // message.
    std::vector<std::uint8_t> short_frame(frame.begin(), frame.end() - 1);
    auto refused = media::write_video_frame(*encoder, short_frame);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "video encoding: frame is 8191 bytes, expected 8192");
    EXPECT_EQ(encoder->frames_written(), 0u);

    // Chunks to an encoder without audio are ignored.
    EXPECT_TRUE(media::write_audio_chunk(*encoder, tone(0, 1024), 0.0).ok());
    EXPECT_FALSE(encoder->has_audio());
    ASSERT_TRUE(media::write_video_frame(*encoder, frame).ok());
    ASSERT_TRUE(media::write_video_frame(*encoder, frame).ok());
    auto finished = media::finish_video_encoder(std::move(*encoder));
    ASSERT_TRUE(finished.ok()) << finished.error();
    // With -count_frames ffprobe decodes the stream and counts, so the number does not rest on the
    // container's header. The exact match also shows that there is one stream: an audio stream
    // would print a line of its own.
    EXPECT_EQ(testing::ffprobe(out, {"-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"}),
              "2\n");
}

TEST(VideoEncode, UnfinishedOutputsAreRemoved) {
    TempDir dir;
    auto frame = solid_frame(64, 64, 200, 100, 50);
    {
        auto out = dir / "no-frames.mp4";
        auto encoder = media::open_video_encoder(out, settings(64, 64), AudioStreamSettings{});
        ASSERT_TRUE(encoder.ok()) << encoder.error();
        // The file exists from the moment of opening, so a finish that refuses for lack of frames
        // has something to remove.
        EXPECT_TRUE(std::filesystem::exists(out));
        auto finished = media::finish_video_encoder(std::move(*encoder));
        ASSERT_FALSE(finished.ok());
        EXPECT_EQ(finished.error(), "video encoding: no frames were written");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    {
        auto out = dir / "dropped.mp4";
        {
            // The inner scope ends the encoder's life without a finish, so the check after it sees
            // what the destructor has done.
            auto encoder = media::open_video_encoder(out, settings(64, 64));
            ASSERT_TRUE(encoder.ok());
            ASSERT_TRUE(media::write_video_frame(*encoder, frame).ok());
        }
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    {
        auto out = dir / "abandoned.mp4";
        auto encoder = media::open_video_encoder(out, settings(64, 64));
        ASSERT_TRUE(encoder.ok());
        ASSERT_TRUE(media::write_video_frame(*encoder, frame).ok());
        // The check below runs while the variable is still in scope, so the removal has to come
        // from this call and not from the destructor at the end of the block.
        media::abandon_video_encoder(std::move(*encoder));
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Looking at the whole directory also catches work files left under other names than the three
    // outputs.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// 48 distinct frames and 2 s of audio: what ffprobe and our own decoders read back.
TEST(VideoEncode, RoundTripOfFramesAndAudio) {
    TempDir dir;
    auto out = dir / "round-trip.mp4";
    auto encoder = media::open_video_encoder(out, settings(96, 64), AudioStreamSettings{48000, 2, 16000});
    ASSERT_TRUE(encoder.ok()) << encoder.error();
    EXPECT_TRUE(encoder->has_audio());
    // Red climbs from 20 to 208 and green falls from 230 to 42, but only by 4 a frame, which is
    // inside the tolerance of 8 used below. Blue tells neighbours apart: it moves by 53, or by 147
    // when it wraps, so a frame that is off by one fails.
    auto colour = [](int k) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(20 + k * 4), static_cast<std::uint8_t>(230 - k * 4),
                                           static_cast<std::uint8_t>((k * 53) % 200 + 20)};
    };
    for (int k = 0; k < 48; ++k) {
        auto c = colour(k);
        ASSERT_TRUE(media::write_video_frame(*encoder, solid_frame(96, 64, c[0], c[1], c[2])).ok());
        // Audio is interleaved as the conform job does it: the chunks up to the frame's time.
        for (std::size_t chunk = static_cast<std::size_t>(k) * 2; chunk < static_cast<std::size_t>(k) * 2 + 2; ++chunk) {
            // A frame at 24 fps lasts 48000 / 24 = 2000 samples, that is two chunks of 1000. Frame
            // 3 therefore brings chunks 6 and 7, samples 6000 to 7999, and the first is stamped
            // 0.125 s, the frame's own time.
            std::size_t first = chunk * 1000;
            ASSERT_TRUE(media::write_audio_chunk(*encoder, tone(first, 1000), first / 48000.0).ok());
        }
    }
    ASSERT_TRUE(media::finish_video_encoder(std::move(*encoder)).ok());

    std::string streams = testing::ffprobe(
        out, {"-count_frames", "-show_entries",
              "stream=codec_name,pix_fmt,r_frame_rate,avg_frame_rate,has_b_frames,color_space,color_primaries,nb_read_frames",
              "-of", "compact=p=0"});
    EXPECT_NE(streams.find("codec_name=h264|has_b_frames=0|pix_fmt=yuv420p|color_space=bt709|color_primaries=bt709|"
                           "r_frame_rate=24/1|avg_frame_rate=24/1|nb_read_frames=48"),
              std::string::npos)
        << streams;
    EXPECT_NE(streams.find("codec_name=aac"), std::string::npos) << streams;

    // Frame k is stamped k/24.
    std::istringstream times(testing::ffprobe(
        out, {"-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0"}));
    std::vector<double> pts;
    for (double t; times >> t;) pts.push_back(t);
    // Packets are listed in stored order; sorting makes the comparison one of presentation times.
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), 48u);
    for (std::size_t k = 0; k < pts.size(); ++k) EXPECT_NEAR(pts[k], k / 24.0, 1e-4);

    int frames = 0;
    auto run = media::decode_video_frames(out, 0.0, [&](const media::DecodedFrame& f) -> Result<media::Flow> {
        auto c = colour(static_cast<int>(f.n));
        // The centre pixel stands for the whole solid frame. At 96x64 its offset is (32 * 96 + 48)
        // * 4 = 12480.
        std::size_t centre = (std::size_t{f.height / 2} * f.width + f.width / 2) * 4;
        EXPECT_NEAR(f.rgba[centre], c[0], 8) << "frame " << f.n;
        EXPECT_NEAR(f.rgba[centre + 1], c[1], 8) << "frame " << f.n;
        EXPECT_NEAR(f.rgba[centre + 2], c[2], 8) << "frame " << f.n;
        EXPECT_NEAR(f.t, f.n / 24.0, 1e-4);
        ++frames;
        return media::Flow::GoOn;
    });
    ASSERT_TRUE(run.ok()) << run.error();
    // The colour checks run inside the callback and would pass unnoticed if it were never called,
    // so the count is checked separately.
    EXPECT_EQ(frames, 48);
    EXPECT_EQ(run->fps_num, 24u);
    EXPECT_EQ(run->fps_den, 1u);

    auto samples = decoded_audio(out);
    // Two seconds are 96000 sample frames. AAC codes blocks of 1024, so the length may be off by
    // one block.
    EXPECT_NEAR(static_cast<double>(samples.size() / 2), 96000.0, 1024.0);
    EXPECT_GT(peak_between(samples, 0.1, 1.9), 6000);
}

// Chunks are placed by their time stamps: a gap becomes silence, an overlap is dropped.
TEST(VideoEncode, AudioChunksFollowTheirTimeStamps) {
    TempDir dir;
    struct Case {
        const char* name;
        double second_at;  // the first chunk covers 0 to 0.5 s, the second lasts 0.5 s
        double seconds;    // expected length of the audio
    };
    for (Case c : {Case{"gap.mp4", 1.0, 1.5}, Case{"overlap.mp4", 0.25, 0.75}, Case{"joined.mp4", 0.5, 1.0}}) {
        SCOPED_TRACE(c.name);
        auto out = dir / c.name;
        auto encoder = media::open_video_encoder(out, settings(64, 64), AudioStreamSettings{});
        ASSERT_TRUE(encoder.ok()) << encoder.error();
        auto frame = solid_frame(64, 64, 0, 0, 0);
        // Twelve frames are 0.5 s of video, less than the audio in each case but one that ends
        // later than the first chunk; the expected lengths show that the sound is not cut to the
        // picture.
        for (int k = 0; k < 12; ++k) ASSERT_TRUE(media::write_video_frame(*encoder, frame).ok());
        ASSERT_TRUE(media::write_audio_chunk(*encoder, tone(0, 24000), 0.0).ok());
        auto first = static_cast<std::size_t>(c.second_at * 48000);
        ASSERT_TRUE(media::write_audio_chunk(*encoder, tone(first, 24000), c.second_at).ok());
        ASSERT_TRUE(media::finish_video_encoder(std::move(*encoder)).ok());

        auto samples = decoded_audio(out);
        EXPECT_NEAR(static_cast<double>(samples.size() / 2), c.seconds * 48000, 1100.0);
        EXPECT_GT(peak_between(samples, 0.05, 0.45), 6000);
        EXPECT_GT(peak_between(samples, c.second_at + 0.05, c.second_at + 0.45), 6000);
        // Only the gap case has a stretch without a chunk, from 0.5 to 1.0 s. The window stays 0.1
        // s away from both tones, so that coding blur at their edges does not count as sound.
        if (c.second_at > 0.5) {
            EXPECT_LT(peak_between(samples, 0.6, 0.9), 100);
        }
    }
}

// A picture of flat planes: Y, Cb and Cr.
media::Yuv420Buffer flat_picture(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> samples) {
    media::Yuv420Buffer picture;
    picture.resize(w, h);
    // Whole strides are filled, padding included, because a row in memory can be longer than the
    // picture is wide. The two chroma planes have half as many rows.
    for (int plane = 0; plane < 3; ++plane)
        std::memset(picture.plane(plane), samples[plane],
                    static_cast<std::size_t>(picture.stride(plane)) * (plane == 0 ? h : h / 2));
    return picture;
}

// An encoder with a frame timescale keeps the times it is given (a gap stays a gap, a time that
// does not advance moves one tick on), and the last frame lasts one nominal frame; the same for
// RGBA frames and for pictures. An encoder without one takes no timed frame, and one with one
// no untimed frame.
TEST(VideoEncode, TimedFramesKeepTheirOwnTimes) {
    using Timed = std::function<Status(media::VideoEncoder&, double)>;
    const media::Yuv420Buffer picture = flat_picture(64, 48, {90, 128, 128});
    const std::pair<const char*, Timed> writers[] = {
        {"RGBA frames",
         [](media::VideoEncoder& e, double t) { return media::write_timed_video_frame(e, solid_frame(64, 48, 90, 90, 90), t); }},
        {"pictures", [&](media::VideoEncoder& e, double t) { return media::write_timed_video_picture(e, picture.view(), t); }},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto out = dir / "timed.mp4";
        EncoderSettings s = settings(64, 48, 30, 1);
        // One tick is 1/15360 s, so a nominal frame at 30 fps is 512 ticks.
        s.frame_timescale = 15360;
        auto encoder = media::open_video_encoder(out, s);
        ASSERT_TRUE(encoder.ok()) << encoder.error();
        // Both untimed writers must be refused here; the later count of six packets shows that
        // they added nothing to the file.
        EXPECT_FALSE(media::write_video_frame(*encoder, solid_frame(64, 48, 10, 10, 10)).ok());
        EXPECT_FALSE(media::write_video_picture(*encoder, picture.view()).ok());
        // In ticks the times are 0, 512, 1024, 3072, 3072 and 3840. The jump to 3072 is the gap,
        // and the repeated 3072 has to become 3073.
        const double given[] = {0, 1 / 30.0, 2 / 30.0, 0.2, 0.2, 0.25};
        for (double t : given) ASSERT_TRUE(write(*encoder, t).ok());
        ASSERT_TRUE(media::finish_video_encoder(std::move(*encoder)).ok());

        std::istringstream lines(testing::ffprobe(
            out, {"-select_streams", "v", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0"}));
        std::vector<std::pair<double, double>> packets;
        for (std::string line; std::getline(lines, line);) {
            auto comma = line.find(',');
            if (comma != std::string::npos) packets.emplace_back(std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1)));
        }
        const double expected[] = {0, 1 / 30.0, 2 / 30.0, 0.2, 0.2 + 1 / 15360.0, 0.25};
        ASSERT_EQ(packets.size(), std::size(expected));
        for (std::size_t k = 0; k < packets.size(); ++k) EXPECT_NEAR(packets[k].first, expected[k], 1e-4) << k;
        // No later frame gives the last one its length, so it comes from the frame rate.
        EXPECT_NEAR(packets.back().second, 1 / 30.0, 1e-4);

        auto untimed = media::open_video_encoder(dir / "untimed.mp4", settings(64, 48));
        ASSERT_TRUE(untimed.ok()) << untimed.error();
        EXPECT_FALSE(write(*untimed, 0).ok());
        EXPECT_EQ(untimed->frames_written(), 0u);
    }
}

// Pictures in the stream's own format go in unconverted: the decoder reads back the samples
// written, within H.264's loss on flat pictures. A picture of another size is refused and the
// encoder stays open; an encoder that times its frames by the caller takes no pictures.
TEST(VideoEncode, PicturesGoInAsTheyAre) {
    TempDir dir;
    auto out = dir / "pictures.mp4";
    auto encoder = media::open_video_encoder(out, settings(96, 64));
    ASSERT_TRUE(encoder.ok()) << encoder.error();
    // Luma runs from 40 to 205 in steps of 15, and the chroma planes move by 5 and 6. Each step is
    // larger than the tolerance of 2, so a frame in the wrong place fails on all three planes.
    auto samples = [](int k) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(40 + 15 * k), static_cast<std::uint8_t>(90 + 5 * k),
                                           static_cast<std::uint8_t>(170 - 6 * k)};
    };
    for (int k = 0; k < 12; ++k) ASSERT_TRUE(media::write_video_picture(*encoder, flat_picture(96, 64, samples(k)).view()).ok());
    auto refused = media::write_video_picture(*encoder, flat_picture(64, 64, samples(0)).view());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "video encoding: picture is 64x64, expected 96x64");
    EXPECT_EQ(encoder->frames_written(), 12u);
    ASSERT_TRUE(media::finish_video_encoder(std::move(*encoder)).ok());

    int frames = 0;
    auto run = media::decode_video_pictures(out, 96, 64, [&](const media::DecodedPicture& p) -> Result<media::Flow> {
        const auto expected = samples(static_cast<int>(p.n));
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane == 0 ? 96 : 48, h = plane == 0 ? 64 : 32;
            // The decoder's rows may be padded, so the offset uses its stride and not the width.
            // The chroma planes are halved both ways, which puts their centre at row 16, column
            // 24.
            EXPECT_NEAR(p.picture.planes[plane][(h / 2) * p.picture.strides[plane] + w / 2], expected[plane], 2)
                << "frame " << p.n << " plane " << plane;
        }
        ++frames;
        return media::Flow::GoOn;
    });
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(frames, 12);

    EncoderSettings timed = settings(96, 64);
    timed.frame_timescale = 15360;
    auto timed_encoder = media::open_video_encoder(dir / "timed.mp4", timed);
    ASSERT_TRUE(timed_encoder.ok()) << timed_encoder.error();
    EXPECT_FALSE(media::write_video_picture(*timed_encoder, flat_picture(96, 64, samples(0)).view()).ok());
}

}  // namespace
}  // namespace korvane::media
