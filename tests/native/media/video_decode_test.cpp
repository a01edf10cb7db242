/*
 * Runs the two decoding loops, one handing over RGBA buffers and the other YUV 4:2:0 pictures at a
 * requested size, over small clips with known frames, and checks number, time, size and colour of
 * what arrives. Each loop calls a consumer per frame, and the consumer's answer decides whether it
 * goes on, stops with success or ends with the consumer's error. Most tests count or record the
 * calls and judge them after the loop has returned. The rest cover opening: which files are
 * refused and with what text, the frame rate chosen, and the status override, which must be reset
 * after use.
 */
#include "media/video_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::media {
namespace {

using testing::TempDir;
using media::DecodedFrame;
using media::DecodedPicture;
namespace clips = testing::clips;

// The number counts the frames delivered in this run and starts at 0 even after a seek; the time
// stays on the source's own clock.
struct Seen {
    std::uint64_t n;
    double t;
};

// Runs the loop from `start`, recording every frame's number and time and checking each
// buffer's shape and alpha.
Result<media::VideoFormat> collect(const std::filesystem::path& path, double start, std::vector<Seen>& seen) {
    return media::decode_video_frames(path, start, [&](const DecodedFrame& f) -> Result<media::Flow> {
        // Rows are packed without padding, so the size is exactly width * 4 * height. Alpha is
        // folded into one flag, which gives one failure per bad frame instead of one per pixel.
        EXPECT_EQ(f.size, std::size_t{f.width} * 4 * f.height);
        bool opaque = true;
        for (std::size_t i = 3; i < f.size; i += 4) opaque = opaque && f.rgba[i] == 255;
        EXPECT_TRUE(opaque) << "frame " << f.n;
        seen.push_back({f.n, f.t});
        return media::Flow::GoOn;
    });
}

TEST(VideoDecode, OpeningReportsSizeRateAndDuration) {
    struct Case {
        std::filesystem::path path;
        std::uint32_t width, height, fps_num, fps_den;
        double seconds;
    };
    const Case cases[] = {
        {clips::keyframes_every_25(), 160, 120, 25, 1, 4.0},
        {clips::with_b_frames(), 160, 120, 24, 1, 2.0},
        {clips::odd_size_444(), 641, 361, 10, 1, 0.5},
        {clips::matroska(), 160, 120, 25, 1, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto info = media::open_video_source(c.path);
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->width, c.width);
        EXPECT_EQ(info->height, c.height);
        EXPECT_EQ(info->fps_num, c.fps_num);
        EXPECT_EQ(info->fps_den, c.fps_den);
        EXPECT_NEAR(info->seconds, c.seconds, 0.05);
        EXPECT_NE(info->reader, nullptr);
    }
}

TEST(VideoDecode, EveryFrameInDisplayOrderWithTimesFromTheSource) {
    // B-frames arrive out of order from the demuxer; the consumer must still see 0, 1/24, …
    std::vector<Seen> seen;
    auto run = collect(clips::with_b_frames(), 0.0, seen);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(seen.size(), 48u);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].n, k);
        EXPECT_NEAR(seen[k].t, static_cast<double>(k) / 24.0, 1e-6) << "frame " << k;
    }
}

TEST(VideoDecode, SeekResumesAtTheKeyFrameBeforeTheStartAndMissesNoFrame) {
    struct Case {
        double start;
        int first_frame;  // the key frame at or before the start
    };
    // Both loops: RGBA frames, and pictures at the stream's size, as the trim takes them.
    auto pictures = [](const std::filesystem::path& path, double start, std::vector<Seen>& seen) {
        return media::decode_video_pictures(path, start, 160, 120, [&](const DecodedPicture& p) -> Result<media::Flow> {
            seen.push_back({p.n, p.t});
            return media::Flow::GoOn;
        });
    };
    using Collect = std::function<Result<media::VideoFormat>(const std::filesystem::path&, double, std::vector<Seen>&)>;
    for (const auto& [name, loop] : {std::pair<const char*, Collect>{"RGBA frames", collect}, {"pictures", pictures}}) {
        // Key frames are 25 frames, or 1 s, apart, and delivery begins at the key frame, not at
        // the requested time. A start of 2.1 s falls after frame 52, so decoding resumes at frame
        // 50: it arrives as number 0 with the time 2.0, and 100 - 50 = 50 frames follow in total.
        // A consumer that wants an exact start must drop the earlier frames by their time. A
        // negative start acts like 0.
        for (Case c : {Case{1.0, 25}, Case{2.1, 50}, Case{3.96, 75}, Case{0.0, 0}, Case{-1.0, 0}}) {
            SCOPED_TRACE(std::string(name) + " from " + std::to_string(c.start));
            std::vector<Seen> seen;
            auto run = loop(clips::keyframes_every_25(), c.start, seen);
            ASSERT_TRUE(run.ok()) << run.error();
            ASSERT_EQ(seen.size(), static_cast<std::size_t>(100 - c.first_frame));
            for (std::size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].n, i);
                EXPECT_NEAR(seen[i].t, static_cast<double>(c.first_frame + static_cast<int>(i)) / 25.0, 1e-6);
            }
        }
    }
}

// Either frame loop with a consumer that sees each frame's number.
using NumberConsumer = std::function<Result<media::Flow>(std::uint64_t)>;
using Loop = std::function<Result<media::VideoFormat>(const std::filesystem::path&, const NumberConsumer&)>;

// The two loops hand over different types, so each entry reduces its frame to the number and
// passes the consumer's result straight back. One test body can then check stopping and failing
// for both. The pictures are asked for at 96x72 from a 160x120 source, so that path includes
// scaling.
const std::pair<const char*, Loop> kLoops[] = {
    {"RGBA frames",
     [](const std::filesystem::path& path, const NumberConsumer& consume) {
         return media::decode_video_frames(path, 0.0, [&](const DecodedFrame& f) { return consume(f.n); });
     }},
    {"pictures",
     [](const std::filesystem::path& path, const NumberConsumer& consume) {
         return media::decode_video_pictures(path, 96, 72, [&](const DecodedPicture& p) { return consume(p.n); });
     }},
};

TEST(VideoDecode, ConsumerStopsOrFailsTheLoop) {
    auto path = clips::keyframes_every_25();
    for (const auto& [name, loop] : kLoops) {
        SCOPED_TRACE(name);
        int calls = 0;
        // Numbers start at 0, so stopping at 5 means six calls and none after it. A stop is a
        // success and still returns the source's format.
        auto stopped = loop(path, [&](std::uint64_t n) -> Result<media::Flow> {
            ++calls;
            return n == 5 ? media::Flow::Stop : media::Flow::GoOn;
        });
        ASSERT_TRUE(stopped.ok()) << stopped.error();
        EXPECT_EQ(calls, 6);
        EXPECT_EQ(stopped->width, 160u);

        calls = 0;
        // The third call fails, and the loop must return that text unchanged, without a prefix of
        // its own, and make no further call.
        auto failed = loop(path, [&](std::uint64_t n) -> Result<media::Flow> {
            ++calls;
            if (n == 2) return err("trim: the encoder was not ready");
            return media::Flow::GoOn;
        });
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "trim: the encoder was not ready");
        EXPECT_EQ(calls, 3);
    }
}

// 160x120, 24/1, 2 s with B-frames, fading in from black: each frame brighter than the one
// before, so a frame handed over out of its place, or with another frame's time, shows.
std::filesystem::path fade_in_clip() {
    // The fade spreads the 219 luma levels between black and white over 48 frames, about 4.6 per
    // frame. Quantiser 0 makes the encoding lossless, so noise cannot level out neighbouring
    // frames, and the B-frames make the stored order differ from the display order.
    return testing::media_fixture("fade-in", "mp4",
                                  {"-f", "lavfi", "-i", "color=c=white:size=160x120:rate=24:duration=2", "-vf",
                                   "fade=in:0:48,format=yuv420p", "-c:v", "libx264", "-bf", "3", "-qp", "0"});
}

TEST(VideoDecode, BothLoopsHandOverEveryFrameInItsPlace) {
    struct Seen {
        std::uint64_t n;
        double t;
        int brightness;  // the red sample, or the luma sample, at the centre
    };
    std::vector<Seen> frames, pictures;
    auto from_frames = media::decode_video_frames(fade_in_clip(), 0.0, [&](const DecodedFrame& f) -> Result<media::Flow> {
        // The centre pixel of the 160x120 frame is (60 * 160 + 80) * 4 = 38720 bytes in, where its
        // red sample lies. The frame is grey, so one channel is enough.
        frames.push_back({f.n, f.t, f.rgba[(std::size_t{f.height / 2} * f.width + f.width / 2) * 4]});
        return media::Flow::GoOn;
    });
    auto from_pictures =
        media::decode_video_pictures(fade_in_clip(), 80, 60, [&](const DecodedPicture& p) -> Result<media::Flow> {
            const Yuv420Picture& y = p.picture;
            // Plane rows are found by their stride, not by the width, because a row may be
            // followed by padding.
            pictures.push_back({p.n, p.t, y.planes[0][std::size_t{y.height / 2} * y.strides[0] + y.width / 2]});
            return media::Flow::GoOn;
        });
    ASSERT_TRUE(from_frames.ok()) << from_frames.error();
    ASSERT_TRUE(from_pictures.ok()) << from_pictures.error();
    for (const auto* seen : {&frames, &pictures}) {
        SCOPED_TRACE(seen == &frames ? "RGBA frames" : "pictures");
        ASSERT_EQ(seen->size(), 48u);
        for (std::size_t k = 0; k < seen->size(); ++k) {
            EXPECT_EQ((*seen)[k].n, k);
            EXPECT_NEAR((*seen)[k].t, static_cast<double>(k) / 24.0, 1e-6) << "frame " << k;
            if (k > 0) {
                EXPECT_GT((*seen)[k].brightness, (*seen)[k - 1].brightness) << "frame " << k;
            }
        }
    }
}

// The BT.709 limited-range samples (Y, Cb, Cr) of an 8-bit RGB colour.
std::array<double, 3> bt709_limited(int r, int g, int b) {
    // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring the colour differences
    // to the range -0.5 to 0.5 before they are scaled by 224. For 0x20, 0xC0, 0x40 the luma
    // fraction is about 0.583, so the samples are roughly Y 143.7, Cb 87.9 and Cr 62.9.
    const double red = r / 255.0, green = g / 255.0, blue = b / 255.0;
    const double y = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
    return {16 + 219 * y, 128 + 224 * (blue - y) / 1.8556, 128 + 224 * (red - y) / 1.5748};
}

// Pictures come in BT.709 limited range from every source: the solid clips of the RGBA test,
// at their own size and scaled. The wrong coefficients put luma off by 16, a range left
// unconverted puts Cr off by 9.
TEST(VideoDecode, PicturesAreBt709LimitedRangeWhateverTheSource) {
    struct Case {
        std::string size, matrix, range;
        bool tagged;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"320x240", "bt601", "tv", false, 320, 240},  {"320x240", "bt601", "tv", false, 160, 120},
        {"320x240", "bt709", "tv", true, 320, 240},   {"1280x720", "bt709", "tv", false, 1280, 720},
        {"1280x720", "bt709", "tv", false, 640, 360}, {"1280x720", "bt601", "tv", true, 1280, 720},
        {"320x240", "bt601", "pc", true, 320, 240},   {"320x240", "bt601", "pc", true, 240, 180},
    };
    const auto expected = bt709_limited(0x20, 0xC0, 0x40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size + " " + c.matrix + " " + c.range + (c.tagged ? " tagged" : "") + " to " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        auto path = clips::solid("20C040", c.size, c.matrix, c.range, c.tagged);
        int frames = 0;
        auto run = media::decode_video_pictures(path, c.width, c.height, [&](const DecodedPicture& p) -> Result<media::Flow> {
            ++frames;
            EXPECT_EQ(p.picture.width, c.width);
            EXPECT_EQ(p.picture.height, c.height);
            for (int plane = 0; plane < 3; ++plane) {
                // The two chroma planes have half the width and half the height of the luma plane,
                // so the sample positions must be worked out for each plane.
                const std::uint32_t w = plane == 0 ? c.width : c.width / 2;
                const std::uint32_t h = plane == 0 ? c.height : c.height / 2;
                const std::uint8_t* samples = p.picture.planes[plane];
                // The last sample is at (h - 1) * stride + w - 1. Using the plane's width in place
                // of the stride would read the wrong place wherever rows are padded.
                const auto stride = static_cast<std::size_t>(p.picture.strides[plane]);
                // The centre, the first sample and the last.
                for (std::size_t at : {(h / 2) * stride + w / 2, std::size_t{0}, (h - 1) * stride + w - 1})
                    EXPECT_NEAR(samples[at], expected[plane], 4) << "plane " << plane;
            }
            return media::Flow::Stop;
        });
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(frames, 1);
    }
}

// 641x361 in 4:4:4, black left of column 320 and white from it.
std::filesystem::path vertical_edge_clip() {
    // The white box starts at 320 and is 321 wide, which reaches the right border: 320 + 321 =
    // 641. Full chroma resolution and quantiser 0 keep the edge sharp between two columns.
    return testing::media_fixture(
        "edge-641x361", "mp4",
        {"-f", "lavfi", "-i", "color=c=black:size=641x361:rate=10:duration=0.3", "-vf",
         "drawbox=x=320:y=0:w=321:h=361:color=white:t=fill,format=yuv444p", "-c:v", "libx264", "-preset", "ultrafast",
         "-qp", "0"});
}

TEST(VideoDecode, PicturesAreScaledWithTheEdgeInPlace) {
    // The sizes are one pixel below the odd source, about half of it, one above and exactly
    // double. The edge is expected at 320 * width / 641, rounded: 320, 160, 320 and 640.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{640, 360}, {320, 180}, {642, 362}, {1282, 722}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        auto run = media::decode_video_pictures(vertical_edge_clip(), width, height,
                                                [&](const DecodedPicture& p) -> Result<media::Flow> {
            const Yuv420Picture& y = p.picture;
            for (std::uint32_t row : {0u, height / 2, height - 1}) {
                const std::uint8_t* line = y.planes[0] + std::size_t{row} * y.strides[0];
                // The edge is the first sample at or above 126, about halfway between black at 16
                // and white at 235. If no sample gets there it stays -1 and the comparison fails.
                int edge = -1;
                for (std::uint32_t x = 0; x < width && edge < 0; ++x)
                    if (line[x] >= 126) edge = static_cast<int>(x);
                EXPECT_NEAR(edge, std::round(320.0 * width / 641), 1) << "row " << row;
                EXPECT_NEAR(line[0], 16, 3) << "row " << row;
                EXPECT_NEAR(line[width - 1], 235, 3) << "row " << row;
            }
            // Neutral chroma up to the last sample: nothing skewed or left unwritten.
            for (int plane = 1; plane < 3; ++plane) {
                const std::uint32_t w = width / 2, h = height / 2;
                // Black and white both have chroma 128. Deviating samples are counted, which gives
                // one failure per plane instead of hundreds.
                int off = 0;
                for (std::uint32_t row : {0u, h - 1})
                    for (std::uint32_t x = 0; x < w; ++x)
                        off += std::abs(y.planes[plane][std::size_t{row} * y.strides[plane] + x] - 128) > 3;
                EXPECT_EQ(off, 0) << "plane " << plane;
            }
            return media::Flow::Stop;
        });
        ASSERT_TRUE(run.ok()) << run.error();
    }
}

TEST(VideoDecode, PicturesNeedEvenSizes) {
    // Each pair breaks the rule in one dimension: zero or odd. 0x80000000 is even and not zero,
    // but does not fit a signed 32-bit int, and it must get the same refusal. The consumer is not
    // called in any of these cases.
    for (auto [width, height] :
         {std::pair{0u, 72u}, std::pair{96u, 0u}, std::pair{97u, 72u}, std::pair{96u, 71u}, std::pair{0x80000000u, 72u}}) {
        int frames = 0;
        auto run = media::decode_video_pictures(clips::keyframes_every_25(), width, height,
                                                [&](const DecodedPicture&) -> Result<media::Flow> {
                                                    ++frames;
                                                    return media::Flow::GoOn;
                                                });
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error(), fmt::format("video decoding: pictures need even, non-zero sizes, got {}x{}", width, height));
        EXPECT_EQ(frames, 0);
    }
}

TEST(VideoDecode, StartBeyondTheEndDeliversNothing) {
    std::vector<Seen> seen;
    auto run = collect(clips::keyframes_every_25(), 10.0, seen);
    // A start of 10 s in a 4 s clip is an error, not an empty success, so a caller has to treat a
    // start beyond the end as a failure.
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "video decoding: the file contains no decodable video frames");
    EXPECT_TRUE(seen.empty());
}

// Colours of solid clips: the coefficients follow the tag, or the height when untagged, and
// the range is honoured. The colour is one where the wrong matrix is off by 12 or more;
// FFmpeg's own RGB-to-YUV conversion of the fixtures is off by up to 5 levels.
TEST(VideoDecode, SolidColoursDecodeWithTheRightCoefficientsAndRange) {
    struct Case {
        std::string size, matrix, range;
        bool tagged;
    };
    const Case cases[] = {
        {"320x240", "bt601", "tv", false},   // untagged below 720 lines: BT.601
        {"320x240", "bt709", "tv", true},    // tagged BT.709
        {"1280x720", "bt709", "tv", false},  // untagged at 720 lines: BT.709
        {"1280x720", "bt601", "tv", true},   // tagged BT.601 at 720 lines
        {"320x240", "bt601", "pc", true},    // full range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size + " " + c.matrix + " " + c.range + (c.tagged ? " tagged" : ""));
        auto path = clips::solid("20C040", c.size, c.matrix, c.range, c.tagged);
        int frames = 0;
        auto run = media::decode_video_frames(path, 0.0, [&](const DecodedFrame& f) -> Result<media::Flow> {
            ++frames;
            // The centre pixel and a corner pixel.
            for (std::size_t at : {(std::size_t{f.height / 2} * f.width + f.width / 2) * 4, std::size_t{0}}) {
                // The tolerance of 6 lies between the fixtures' own error of up to 5 and the 12 or
                // more that a wrong matrix causes; widening it much would let a wrong matrix pass.
                EXPECT_NEAR(f.rgba[at + 0], 0x20, 6);
                EXPECT_NEAR(f.rgba[at + 1], 0xC0, 6);
                EXPECT_NEAR(f.rgba[at + 2], 0x40, 6);
                EXPECT_EQ(f.rgba[at + 3], 255);
            }
            return media::Flow::Stop;
        });
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(frames, 1);
    }
}

TEST(VideoDecode, OddSized444ClipKeepsItsSizeAndColour) {
    auto path = clips::odd_size_444();
    int frames = 0;
    auto run = media::decode_video_frames(path, 0.0, [&](const DecodedFrame& f) -> Result<media::Flow> {
        EXPECT_EQ(f.width, 641u);
        EXPECT_EQ(f.height, 361u);
        EXPECT_EQ(f.size, 641u * 361u * 4u);
        // The last pixel of the last row: no skew, no overrun.
        std::size_t last = f.size - 4;
        // A row is 641 * 4 = 2564 bytes, so padding left between rows would push the colours out
        // of place by the end. The last pixel starts at 925604 - 4 = 925600.
        EXPECT_NEAR(f.rgba[last + 0], 0x33, 4);
        EXPECT_NEAR(f.rgba[last + 1], 0x66, 4);
        EXPECT_NEAR(f.rgba[last + 2], 0xCC, 4);
        ++frames;
        return media::Flow::GoOn;
    });
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(frames, 5);
}

TEST(VideoDecode, RefusesWhatIsNotAReadableVideo) {
    TempDir dir;
    auto random_mp4 = dir / "random.mp4";
    {
        // The fixed seed gives the same bytes on every run. The enclosing block closes the stream,
        // so the data is written out before the file is opened for reading.
        std::mt19937 gen(7);
        std::ofstream out(random_mp4, std::ios::binary);
        for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(gen() & 0xFF));
    }
    auto png_mp4 = dir / "picture.mp4";
    std::filesystem::copy_file(clips::png_picture(), png_mp4);

    struct Case {
        std::filesystem::path path;
        std::string expected_prefix;
    };
    // The first four cases fail at finding or reading a video file. The audio clip is readable but
    // has no video stream, so its refusal comes later and has a different text.
    const Case cases[] = {
        {dir / "missing.mp4", "video decoding: no such file: " + (dir / "missing.mp4").string()},
        {dir.path(), "video decoding: not a readable video: "},
        {random_mp4, "video decoding: not a readable video: "},
        {png_mp4, "video decoding: not a readable video: "},
        {clips::audio_only(), "video decoding: cannot decode this video to RGB: Stream not found (0xADABAC08)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto info = media::open_video_source(c.path);
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().rfind(c.expected_prefix, 0), 0u) << info.error();
        // FFmpeg's code follows the description.
        if (c.expected_prefix.find("readable") != std::string::npos) {
            EXPECT_NE(info.error().find("(0x"), std::string::npos) << info.error();
        }
    }
}

// A playlist or concat list saved as ".mp4" would make an unrestricted demuxer read the file
// it names. ffprobe shows each one is a real attack on this FFmpeg; the decoder refuses them.
TEST(VideoDecode, PlaylistDisguisedAsMp4CannotReadAnotherFile) {
    TempDir dir;
    std::filesystem::copy_file(clips::transport_stream(), dir / "secret.ts");
    const std::pair<const char*, const char*> lists[] = {
        {"playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\nsecret.ts\n"
                         "#EXT-X-ENDLIST\n"},
        {"concat.mp4", "ffconcat version 1.0\nfile secret.ts\n"},
    };
    for (const auto& [name, text] : lists) {
        SCOPED_TRACE(name);
        auto path = dir / name;
        std::ofstream(path) << text;
        std::string probed = testing::ffprobe(path, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"});
        // ffprobe must find video through the list, or the refusals below would only show that the
        // list is malformed. The list names its target by a relative path, so the transport stream
        // has to lie in the same folder.
        ASSERT_NE(probed.find("video"), std::string::npos) << "the crafted list is no attack here";

        auto info = media::open_video_source(path);
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().rfind("video decoding: not a readable video: ", 0), 0u) << info.error();
        int frames = 0;
        auto run = media::decode_video_frames(path, 0.0, [&](const DecodedFrame&) -> Result<media::Flow> {
            ++frames;
            return media::Flow::GoOn;
        });
        EXPECT_FALSE(run.ok());
        EXPECT_EQ(frames, 0);
    }
}

TEST(VideoDecode, ProviderFilesAreLimitedToTheMp4Family) {
    auto mkv = clips::matroska();
    // The same clip is accepted as a picked file and refused as a provider file, so the kind of
    // source decides and not the content. An MP4 still opens under the stricter kind.
    EXPECT_TRUE(media::open_video_source(mkv, media::SourceKind::UserPicked).ok());
    auto refused = media::open_video_source(mkv, media::SourceKind::ProviderFile);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("video decoding: not a readable video: ", 0), 0u) << refused.error();
    EXPECT_TRUE(media::open_video_source(clips::keyframes_every_25(), media::SourceKind::ProviderFile).ok());
}

TEST(VideoDecode, UnavailableMediaLayerRefusesBeforeLookingAtTheFile) {
    media::set_status_for_testing(media::MediaFoundationStatus::StartupFailed);
    // This path does not exist, yet the expected error is about the media layer: the status has to
    // be checked before the file.
    auto info = media::open_video_source("/no/such/file.mp4");
    auto run = media::decode_video_frames(clips::keyframes_every_25(), 0.0,
                                                 [](const DecodedFrame&) -> Result<media::Flow> { return media::Flow::GoOn; });
    media::set_status_for_testing(media::MediaFoundationStatus::MediaFeaturePackMissing);
    auto missing = media::open_video_source(clips::keyframes_every_25());
    // The override is lifted before the first assertion. A failing ASSERT returns from the test at
    // once and would leave the decoder marked unavailable for the tests that follow.
    media::set_status_for_testing(std::nullopt);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "video decoding unavailable: StartupFailed");
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "video decoding unavailable: StartupFailed");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "video decoding unavailable: MediaFeaturePackMissing");
}

// A rate that reads 0/0 is unknown: 1/1 would stretch time 25 to 30 times downstream.
TEST(VideoDecode, UnknownFrameRatesFallBackToTheRealRateThenThirty) {
    struct Case {
        int avg_num, avg_den, real_num, real_den;
        std::uint32_t num, den;
    };
    // The average rate wins if both its parts are positive, then the real rate under the same
    // condition, then 30/1. 24000/1001 stays an exact fraction. 25/0 has no usable denominator and
    // its real rate is 0/0, so it falls through to 30/1, as do -25/1 with 50/-1.
    for (Case c : {Case{24000, 1001, 24, 1, 24000, 1001}, Case{0, 0, 25, 1, 25, 1}, Case{0, 1, 25, 1, 25, 1},
                   Case{25, 0, 0, 0, 30, 1}, Case{0, 0, 0, 0, 30, 1}, Case{-25, 1, 50, -1, 30, 1}}) {
        auto rate = media::choose_frame_rate(c.avg_num, c.avg_den, c.real_num, c.real_den);
        EXPECT_EQ(rate.num, c.num) << c.avg_num << "/" << c.avg_den << " " << c.real_num << "/" << c.real_den;
        EXPECT_EQ(rate.den, c.den);
    }
}

TEST(VideoDecode, SeekTextsUseTheShortestDecimalForm) {
    // Whole seconds carry no decimal point, and 0.1 is not written out with the digits of its
    // binary approximation.
    EXPECT_EQ(media::seconds_text(2.0), "2");
    EXPECT_EQ(media::seconds_text(1.5), "1.5");
    EXPECT_EQ(media::seconds_text(0.1), "0.1");
}

}  // namespace
}  // namespace korvane::media
