/*
 * Decodes small generated clips to interleaved 16-bit PCM and checks the sample counts, times and
 * bytes that come out. The decoder hands chunks with a start time in seconds to a callback, which
 * answers whether to go on; the conform list and the extension window are two receivers of such
 * chunks, tested both on hand-made chunks and on a real file. Results have two layers: an error
 * means the decode failed, while a good result holding an empty optional means the file has no
 * audio. In 48 kHz stereo a sample frame takes 4 bytes, which is where the factors of 4 come from.
 */
#include "media/audio_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::media {
namespace {

namespace clips = testing::clips;
using media::ConformAudioChunk;
using media::ExtensionAudioWindow;

// One callback's delivery, with the start time in seconds and a copy of the bytes.
struct Chunk {
    double t;
    std::vector<std::uint8_t> pcm;
};

// Runs a whole decode and returns its chunks. It uses EXPECT throughout because gtest's ASSERT
// macros return from the function without a value and so need a void one; after a failure the
// caller gets whatever chunks had arrived.
std::vector<Chunk> decode_all(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t channels) {
    std::vector<Chunk> chunks;
    auto result = media::decode_audio(path, rate, channels, [&](double t, std::span<const std::uint8_t> pcm) {
        // The span is only a view, so the bytes are copied before the callback returns.
        chunks.push_back({t, std::vector<std::uint8_t>(pcm.begin(), pcm.end())});
        return media::Flow::GoOn;
    });
    EXPECT_TRUE(result.ok()) << result.error();
    if (result.ok()) {
        EXPECT_TRUE(result->has_value());
        if (result->has_value()) {
            EXPECT_EQ((*result)->sample_rate, rate);
            EXPECT_EQ((*result)->channels, channels);
        }
    }
    return chunks;
}

// Counts the sample frames and checks that each chunk starts where the previous one ended.
std::size_t check_continuous(const std::vector<Chunk>& chunks, std::uint32_t rate, std::uint32_t channels) {
    std::size_t frames = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].pcm.size() % (channels * 2), 0u);
        // Computed before this chunk is added: after 1,024 frames at 48,000 Hz the next chunk is
        // due at 0.02133 s. The 2 ms of slack equal 96 frames at that rate.
        double expected = static_cast<double>(frames) / rate;
        EXPECT_NEAR(chunks[i].t, expected, 0.002) << "chunk " << i;
        frames += chunks[i].pcm.size() / (channels * 2);
    }
    return frames;
}

TEST(AudioDecode, ResamplesAndUpmixesTo48kStereo) {
    // 1 s of 44.1 kHz mono PCM: 44,100 samples become 48,000 stereo frames.
    auto chunks = decode_all(clips::mono_44k(), 48000, 2);
    ASSERT_FALSE(chunks.empty());
    std::size_t frames = check_continuous(chunks, 48000, 2);
    EXPECT_NEAR(static_cast<double>(frames), 48000.0, 2.0);
    // Mono goes to both channels alike, and the sine is there (not silence).
    int peak = 0;
    for (const auto& c : chunks) {
        const auto* s = reinterpret_cast<const std::int16_t*>(c.pcm.data());
        // Counts in 16-bit samples, not bytes, and steps by one left and right pair.
        for (std::size_t i = 0; i + 1 < c.pcm.size() / 2; i += 2) {
            ASSERT_EQ(s[i], s[i + 1]);
            // As an int, even -32,768 has a positive magnitude.
            peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        }
    }
    EXPECT_GT(peak, 2000);
}

TEST(AudioDecode, SampleCountsFollowTheRequestedRateAndChannels) {
    struct Case {
        std::filesystem::path path;
        std::uint32_t rate, channels;
        double frames, tolerance;  // AAC may add up to one frame of padding at the end
    };
    // The 44.1 kHz clip gives half its 44,100 samples at 22,050 Hz and exactly as many at its own
    // rate. For the AAC clip, 1,024 samples at 48 kHz last as long as 341.3 at 16 kHz, hence the
    // 342.
    const Case cases[] = {
        {clips::mono_44k(), 22050, 1, 22050, 2},
        {clips::mono_44k(), 44100, 2, 44100, 0},
        {clips::audio_only(), 48000, 2, 48000, 1024},
        {clips::audio_only(), 16000, 1, 16000, 342},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " at " + std::to_string(c.rate));
        auto chunks = decode_all(c.path, c.rate, c.channels);
        std::size_t frames = check_continuous(chunks, c.rate, c.channels);
        // Two frames may be lost to rounding in any of the cases; only the upper bound follows the
        // case's tolerance.
        EXPECT_GE(static_cast<double>(frames), c.frames - 2);
        EXPECT_LE(static_cast<double>(frames), c.frames + c.tolerance);
    }
}

TEST(AudioDecode, FileWithoutAudioIsNoFailureAndTouchesNothing) {
    auto video_only = clips::keyframes_every_25();
    auto probe = media::probe_audio_stream(video_only, 48000, 2);
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_FALSE(probe->has_value());

    std::vector<ConformAudioChunk> list;
    auto conform = media::decode_audio_chunks_for_conform(video_only, 48000, 2, std::nullopt, list);
    ASSERT_TRUE(conform.ok());
    EXPECT_FALSE(conform->has_value());
    EXPECT_TRUE(list.empty());

    // A window of 100 stereo frames is allocated in full and zeroed, so an untouched one still
    // holds 400 zero bytes.
    ExtensionAudioWindow window(0, 100);
    auto extension = media::decode_audio_for_extension(video_only, 48000, 2, window);
    ASSERT_TRUE(extension.ok());
    EXPECT_FALSE(extension->has_value());
    EXPECT_EQ(window.samples_written, 0u);
    EXPECT_EQ(window.pcm, std::vector<std::uint8_t>(400, 0));
}

TEST(AudioDecode, ProbeReportsAudioWithTheRequestedFormat) {
    auto probe = media::probe_audio_stream(clips::mono_44k(), 48000, 2);
    ASSERT_TRUE(probe.ok()) << probe.error();
    ASSERT_TRUE(probe->has_value());
    // The clip itself is 44.1 kHz mono; the probe answers with the format asked for, not the one
    // in the file.
    EXPECT_EQ((*probe)->sample_rate, 48000u);
    EXPECT_EQ((*probe)->channels, 2u);
}

TEST(AudioDecode, ConformCollectorKeepsChunksBeforeTheLimit) {
    std::vector<ConformAudioChunk> list;
    const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The limit is exclusive: 4.99 is kept, while 5.0 stops the decode and is not stored. Without
    // a limit even 1e9 is kept, which makes two entries in the list.
    EXPECT_EQ(media::collect_conform_audio_chunk(5.0, list, 4.99, bytes), media::Flow::GoOn);
    EXPECT_EQ(media::collect_conform_audio_chunk(5.0, list, 5.0, bytes), media::Flow::Stop);
    EXPECT_EQ(media::collect_conform_audio_chunk(std::nullopt, list, 1e9, bytes), media::Flow::GoOn);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].time, 4.99);
    EXPECT_EQ(list[0].bytes, std::vector<std::uint8_t>(bytes, bytes + 8));

    // On a real file: every kept chunk starts before 0.5 s, the last one reaches past it, and
    // nothing after the first chunk at or past the limit is read.
    std::vector<ConformAudioChunk> limited;
    auto result = media::decode_audio_chunks_for_conform(clips::mono_44k(), 48000, 2, 0.5, limited);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_FALSE(limited.empty());
    for (const auto& c : limited) EXPECT_LT(c.time, 0.5);
    const auto& last = limited.back();
    // The end of the last chunk is its start plus its bytes over 192,000 bytes per second. The
    // millisecond allows for rounded chunk times.
    EXPECT_GE(last.time + static_cast<double>(last.bytes.size()) / (4 * 48000.0), 0.5 - 1e-3);

    std::vector<ConformAudioChunk> all;
    ASSERT_TRUE(media::decode_audio_chunks_for_conform(clips::mono_44k(), 48000, 2, std::nullopt, all).ok());
    // Without this, a clip that ended before the limit would pass the checks above.
    EXPECT_GT(all.size(), limited.size());
}

TEST(AudioDecode, ExtensionWindowPlacesWholeSampleFramesByTime) {
    auto frames_of = [](std::size_t count, std::uint8_t value) { return std::vector<std::uint8_t>(count * 4, value); };
    struct Case {
        std::int64_t first;
        std::uint64_t count;
        double t;
        std::size_t chunk_frames;
        media::Flow flow;
        std::uint64_t written;
        std::int64_t written_from;  // window index of the first frame written
    };
    // A chunk is placed at t times 48,000, rounded to the nearest frame, minus the window's first
    // frame. A chunk at frame 48,000 in a window from 48,005 loses its first 5 frames; one at
    // index 95 of 100 keeps only 5. Filling the last frame still answers GoOn; Stop comes with the
    // chunk that starts at the window's end.
    const Case cases[] = {
        {48000, 100, 1.00001, 10, media::Flow::GoOn, 10, 0},  // 48,000.48 rounds to 48,000
        {48000, 100, 0.99999, 10, media::Flow::GoOn, 10, 0},  // 47,999.52 rounds to 48,000
        {48005, 100, 1.0, 10, media::Flow::GoOn, 5, 0},       // starts before the window
        {48000, 100, 1.0 + 95 / 48000.0, 10, media::Flow::GoOn, 5, 95},  // runs past the end
        {48000, 100, 1.0 + 100 / 48000.0, 10, media::Flow::Stop, 0, 0},  // starts at the end
        {0, 100, std::nan(""), 10, media::Flow::GoOn, 10, 0},            // NaN counts as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        ExtensionAudioWindow window(c.first, c.count);
        auto chunk = frames_of(c.chunk_frames, 7);
        chunk.push_back(9);  // a trailing partial frame is ignored
        EXPECT_EQ(media::place_extension_audio(window, c.t, chunk), c.flow);
        EXPECT_EQ(window.samples_written, c.written);
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(c.count); ++i) {
            // A half-open range, empty when nothing was written. The first byte of a frame stands
            // for all four.
            bool inside = i >= c.written_from && i < c.written_from + static_cast<std::int64_t>(c.written);
            ASSERT_EQ(window.pcm[static_cast<std::size_t>(i) * 4], inside ? 7 : 0) << "frame " << i;
        }
    }
}

TEST(AudioDecode, ExtensionWindowHoldsTheSameSamplesAsAFullDecode) {
    auto path = clips::mono_44k();
    std::vector<std::uint8_t> full;
    for (const auto& c : decode_all(path, 48000, 2)) full.insert(full.end(), c.pcm.begin(), c.pcm.end());
    // The window ends at frame 12,000 + 24,000 = 36,000. The comparison below reads that far into
    // the full decode with no end check of its own, so a shorter decode has to end the test here.
    ASSERT_GE(full.size(), 36000u * 4);

    ExtensionAudioWindow window(12000, 24000);
    auto result = media::decode_audio_for_extension(path, 48000, 2, window);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(window.samples_written, 24000u);
    // The window's first byte lies 48,000 bytes into the full decode. Equal bytes mean that
    // decoding for a window shifts no sample.
    EXPECT_TRUE(std::equal(window.pcm.begin(), window.pcm.end(), full.begin() + 12000 * 4));
}

TEST(AudioDecode, FailuresCarryTheAudioPrefix) {
    testing::TempDir dir;
    auto random = dir / "random.m4a";
    std::ofstream(random, std::ios::binary) << std::string(4096, '\x5a');
    struct Case {
        std::filesystem::path path;
        std::string prefix;
    };
    // Only the start of the text is compared, as the part after the prefix depends on the file.
    const Case cases[] = {
        {dir / "missing.m4a", "audio decoding: no such file: " + (dir / "missing.m4a").string()},
        {random, "audio decoding: not a readable file: "},
        {dir.path(), "audio decoding: not a readable file: "},
    };
    for (const auto& c : cases) {
        auto result = media::probe_audio_stream(c.path, 48000, 2);
        ASSERT_FALSE(result.ok());
        // Searching backwards from position 0 can match only at the start, which makes this a
        // starts-with test.
        EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
    }
    auto zero_rate = media::probe_audio_stream(clips::audio_only(), 0, 2);
    ASSERT_FALSE(zero_rate.ok());
    // Invalid argument is error -22, shown as its 32-bit pattern 0xFFFFFFEA.
    EXPECT_EQ(zero_rate.error(), "audio decoding: cannot decode this audio to PCM: Invalid argument (0xFFFFFFEA)");

    media::set_status_for_testing(media::MediaFoundationStatus::MediaFeaturePackMissing);
    auto unavailable = media::probe_audio_stream(clips::audio_only(), 48000, 2);
    // The forced status holds for the whole process. It is cleared before the checks, since a
    // failing ASSERT leaves the test at once and would hand the status on to later tests.
    media::set_status_for_testing(std::nullopt);
    ASSERT_FALSE(unavailable.ok());
    EXPECT_EQ(unavailable.error(), "audio decoding unavailable: MediaFeaturePackMissing");
}

}  // namespace
}  // namespace korvane::media
