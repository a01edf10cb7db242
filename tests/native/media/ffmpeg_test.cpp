/*
 * Checks the layer around FFmpeg: start-up and its status, error texts, file URLs, log routing,
 * the scaler that works in bands and the 4:2:0 picture buffer. Start-up is tested with hand-made
 * probes passed straight in, while the tests that ask for the process-wide status get the real
 * result of this machine. A forced status, the working directory and the stderr descriptor belong
 * to the whole process, so the tests that change them put them back. The scaler is judged against
 * a plain libswscale pass over the same input, byte for byte.
 */
#include "media/ffmpeg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace korvane::media {
namespace {

using media::MediaFoundationStatus;
using testing::LogCapture;

// Builds a start-up probe with fixed answers. Both are captured by value, so the probe can outlive
// the arguments; the counter is only pointed to and must live as long as the probe is used.
media::StartupProbe probe_with(std::optional<std::string> missing, Status start, int* starts = nullptr) {
    media::StartupProbe probe;
    probe.missing_component = [missing] { return missing; };
    probe.start = [start, starts] {
        if (starts) ++*starts;
        return start;
    };
    return probe;
}

TEST(Mf, StartupReportsEachOutcomeWithOneWarning) {
    struct Case {
        std::optional<std::string> missing;
        Status start;
        MediaFoundationStatus expected;
        int starts;
        std::string warning;  // empty: nothing logged
    };
    // A missing component ends start-up before the start step, so its count stays 0 even though
    // that step would have succeeded. The other two cases call it once.
    const Case cases[] = {
        {"libx264", Status(), MediaFoundationStatus::MediaFeaturePackMissing, 0,
         "mf: media components are not present \u2014 video encoding is unavailable (missing libx264)"},
        {std::nullopt, Status(err("libx264: Generic error in an external library (0xE7E7E7E7)")),
         MediaFoundationStatus::StartupFailed, 1,
         "mf: start-up failed: libx264: Generic error in an external library (0xE7E7E7E7)"},
        {std::nullopt, Status(), MediaFoundationStatus::Available, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        // Captures from the lowest level and anew for each case, so the silent case really means
        // no line at all.
        LogCapture capture(base::LogLevel::Trace);
        int starts = 0;
        EXPECT_EQ(media::media_foundation_startup(probe_with(c.missing, c.start, &starts)), c.expected);
        EXPECT_EQ(starts, c.starts);
        auto records = capture.lines();
        if (c.warning.empty()) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, base::LogLevel::Warn);
            EXPECT_EQ(records[0].target, "app_lib::mf");
            EXPECT_EQ(records[0].message, c.warning);
        }
    }
}

TEST(Mf, EncodingStatusRecordPerStatusInKeyOrder) {
    // The last entry is a number cast to the enum, not one of the four names above it; it must
    // give the same record as NotWindows.
    const std::pair<MediaFoundationStatus, const char*> cases[] = {
        {MediaFoundationStatus::Available, R"({"supported":true,"unavailableReason":null})"},
        {MediaFoundationStatus::MediaFeaturePackMissing,
         R"({"supported":false,"unavailableReason":"media_feature_pack_missing"})"},
        {MediaFoundationStatus::StartupFailed, R"({"supported":false,"unavailableReason":"startup_failed"})"},
        {MediaFoundationStatus::NotWindows, R"({"supported":false,"unavailableReason":"not_windows"})"},
        {static_cast<MediaFoundationStatus>(9), R"({"supported":false,"unavailableReason":"not_windows"})"},
    };
    // Compares the finished text, so a change in key order fails as well as a change in value.
    for (const auto& [status, json] : cases) EXPECT_EQ(media::to_json(media::encoding_status_for(status)).dump(), json);
}

// Needs a machine where the real start-up succeeds, libx264 included.
TEST(Mf, ThisMachineHasTheEncodersAndTheCommandSaysSo) {
    EXPECT_EQ(media::media_foundation_status(), MediaFoundationStatus::Available);
    auto status = media::video_encoding_status();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(media::to_json(*status).dump(), R"({"supported":true,"unavailableReason":null})");

    media::set_status_for_testing(MediaFoundationStatus::MediaFeaturePackMissing);
    auto forced = media::video_encoding_status();
    media::set_status_for_testing(std::nullopt);
    EXPECT_EQ(media::to_json(*forced).dump(), R"({"supported":false,"unavailableReason":"media_feature_pack_missing"})");
    // The forced status only covered the real one; once it is cleared, the earlier answer is back.
    EXPECT_EQ(media::media_foundation_status(), MediaFoundationStatus::Available);
}

TEST(Mf, ErrorTextsCarryTheDescriptionAndTheCodeInHex) {
    // The code is the negative number's 32-bit pattern: ENOENT is 2, and -2 reads 0xFFFFFFFE.
    // FFmpeg's own codes are negated four-letter tags: end of file is -0x20464F45, which reads
    // 0xDFB9B0BB.
    EXPECT_EQ(media::error_text(AVERROR(ENOENT)), "No such file or directory (0xFFFFFFFE)");
    EXPECT_EQ(media::error_text(AVERROR_INVALIDDATA), "Invalid data found when processing input (0xBEBBB1B7)");
    EXPECT_EQ(media::error_text(AVERROR_EOF), "End of file (0xDFB9B0BB)");
}

TEST(Mf, LocalPathsBecomeAbsoluteFileUrls) {
    // Nothing is percent-escaped: the space, ? and # stay as they are, since FFmpeg's file
    // protocol takes the rest of the text as a plain path.
    EXPECT_EQ(media::file_url("/tmp/a b/c?d#e.mp4"), "file:/tmp/a b/c?d#e.mp4");
    // The parent step is folded away, and the http: that remains is part of a file name behind the
    // file: prefix.
    EXPECT_EQ(media::file_url("/tmp/x/../http:y.mp4"), "file:/tmp/http:y.mp4");
    auto relative = media::file_url("clip.mp4");
    EXPECT_EQ(relative, "file:" + (std::filesystem::current_path() / "clip.mp4").string());
}

// A file whose name is a protocol URL is still read as the local file of that name.
TEST(Mf, NamesThatLookLikeUrlsAreOpenedAsLocalFiles) {
    testing::TempDir dir;
    auto previous = std::filesystem::current_path();
    // The name has to be relative to begin with http:, so the test moves into the directory that
    // holds the file.
    std::filesystem::current_path(dir.path());
    std::filesystem::copy_file(testing::clips::keyframes_every_25(), dir / "http:example");
    auto input = media::open_input("http:example", media::SourceKind::ProviderFile);
    ASSERT_TRUE(input.ok()) << input.error();
    // The single stream is that of the copied clip, so the local file was really read.
    EXPECT_EQ((*input)->nb_streams, 1u);
    std::filesystem::current_path(previous);
}

TEST(Mf, FfmpegMessagesGoToTheAppLogNotToStderr) {
    // Asked before the capture starts, so that start-up is over and its own lines cannot mix with
    // those of the refused file.
    ASSERT_EQ(media::media_foundation_status(), MediaFoundationStatus::Available);
    testing::TempDir dir;
    // A PNG under an .mp4 name: the content decides the format, and opening it makes FFmpeg report
    // an error.
    auto png_mp4 = dir / "picture.mp4";
    std::filesystem::copy_file(testing::clips::png_picture(), png_mp4);

    LogCapture capture(base::LogLevel::Trace);
    auto stderr_copy = dir / "stderr";
    // Text still buffered from before would otherwise land in the file and break the zero-size
    // check.
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    FILE* sink = fopen(stderr_copy.c_str(), "w");
    // Swaps the descriptor itself, so output from C libraries is caught too, not only what this
    // program writes through its own streams.
    dup2(fileno(sink), STDERR_FILENO);
    auto refused = media::open_input(png_mp4, media::SourceKind::UserPicked);
    fflush(stderr);
    // Puts the real stderr back before any check runs, so failure messages are visible again. The
    // saved copy is then no longer needed.
    dup2(saved, STDERR_FILENO);
    close(saved);
    fclose(sink);

    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(std::filesystem::file_size(stderr_copy), 0u);
    bool routed = false;
    for (const auto& r : capture.lines()) {
        EXPECT_EQ(r.target, "app_lib::mf");
        // The capture takes all levels, so this also shows that FFmpeg's less severe messages are
        // not passed on.
        EXPECT_TRUE(r.level == base::LogLevel::Error || r.level == base::LogLevel::Warn);
        // Level, prefix and phrase must meet in one line; spread over several lines they do not
        // count.
        routed = routed || (r.level == base::LogLevel::Error && r.message.rfind("ffmpeg: ", 0) == 0 &&
                            r.message.find("Format not on whitelist") != std::string::npos);
    }
    EXPECT_TRUE(routed);
}

TEST(Mf, LibraryProbeLoadsBySearchName) {
    // A bare name leaves the search to the system loader; this is the C library of a glibc system.
    EXPECT_TRUE(media::dll_is_loadable("libc.so.6"));
    EXPECT_FALSE(media::dll_is_loadable("libkorvane-no-such-library.so"));
}

// A picture whose rows and columns all differ, so a band out of place shows.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // A linear congruential step: unsigned overflow wraps by definition, so the same seed
        // gives the same bytes on every run.
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after a few steps.
        // The block number, which changes every 4,096 bytes, is mixed in.
        bytes[i] = static_cast<std::uint8_t>((seed >> 24) ^ (i / 4096));
    }
    return bytes;
}

TEST(SlicedScaler, LargePicturesInBandsGiveTheSameSamplesAsOnePass) {
    // The conversions the decoders and the encoder make: YUV to RGBA at the same size and to
    // another size, and RGBA to YUV 4:2:0, each large enough to be split; an odd height
    // leaves a short last band.
    struct Case {
        int src_w, src_h;
        AVPixelFormat src;
        int dst_w, dst_h;
        AVPixelFormat dst;
    };
    const Case cases[] = {
        {1920, 1080, AV_PIX_FMT_YUV420P, 1920, 1080, AV_PIX_FMT_RGBA},
        {1281, 721, AV_PIX_FMT_YUV444P, 1281, 721, AV_PIX_FMT_RGBA},
        {1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_RGBA},
        {1280, 720, AV_PIX_FMT_RGBA, 1280, 720, AV_PIX_FMT_YUV420P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.src_w << "x" << c.src_h << " to " << c.dst_w << "x" << c.dst_h);
        std::uint8_t* src[4] = {};
        int src_strides[4] = {};
        // All planes lie in one block that starts at src[0], so freeing that pointer frees them
        // all.
        ASSERT_GE(av_image_alloc(src, src_strides, c.src_w, c.src_h, c.src, 32), 0);
        // Uses the same alignment of 32 as the allocation, so the size includes the row padding
        // and the copy below fills the whole block.
        const int src_size = av_image_get_buffer_size(c.src, c.src_w, c.src_h, 32);
        const auto bytes = pattern(static_cast<std::size_t>(src_size), 7);
        std::memcpy(src[0], bytes.data(), bytes.size());

        // Makes one conversion with either scaler and returns the whole output block, padding
        // included.
        auto convert = [&](bool sliced) {
            std::uint8_t* dst[4] = {};
            int dst_strides[4] = {};
            EXPECT_GE(av_image_alloc(dst, dst_strides, c.dst_w, c.dst_h, c.dst, 32), 0);
            const int size = av_image_get_buffer_size(c.dst, c.dst_w, c.dst_h, 32);
            // The scaler need not write the row padding. Without zeros there, leftover memory
            // could make two equal pictures differ.
            std::memset(dst[0], 0, static_cast<std::size_t>(size));
            SwsContext* sws = sliced ? make_sliced_scaler(c.src_w, c.src_h, c.src, c.dst_w, c.dst_h, c.dst, SWS_BICUBIC)
                                     : sws_getContext(c.src_w, c.src_h, c.src, c.dst_w, c.dst_h, c.dst, SWS_BICUBIC,
                                                      nullptr, nullptr, nullptr);
            EXPECT_NE(sws, nullptr);
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // Both scalers get the same BT.709 tables, limited range in and full range out.
            // Brightness stays 0, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and
            // saturation.
            sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
            // Twice, as a frame loop does: the second picture must not depend on the first.
            for (int round = 0; round < 2; ++round) {
                // The two report success differently: the banded call returns 0, libswscale the
                // number of rows written.
                if (sliced)
                    EXPECT_EQ(sliced_scale(sws, src, src_strides, dst, dst_strides), 0);
                else
                    EXPECT_EQ(sws_scale(sws, src, src_strides, 0, c.src_h, dst, dst_strides), c.dst_h);
            }
            sws_freeContext(sws);
            std::vector<std::uint8_t> out(dst[0], dst[0] + size);
            av_freep(&dst[0]);
            return out;
        };
        const auto one_pass = convert(false);
        const auto in_bands = convert(true);
        // The source is shared by both conversions and can go only after the second.
        av_freep(&src[0]);
        ASSERT_EQ(in_bands.size(), one_pass.size());
        EXPECT_TRUE(in_bands == one_pass);
    }
}

// A copy from planes with padded rows keeps every sample and packs the rows; a buffer that
// changes size is laid out afresh.
TEST(Yuv420Buffer, CopiesPlanesOfAnyStride) {
    Yuv420Buffer buffer;  // kept across the sizes, as a loop's slot is
    // Packed, these sizes take 36, 30 and 36 bytes. The second is wider yet smaller in total, so
    // keeping the old strides or plane offsets would show, and the third returns to the first
    // layout.
    for (auto [width, height] : {std::pair{6u, 4u}, std::pair{10u, 2u}, std::pair{6u, 4u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // Owns the bytes that the padded picture only points to, so it has to last until the
        // comparison at the end of the pass.
        std::vector<std::uint8_t> source[3];
        Yuv420Picture padded;
        padded.width = width;
        padded.height = height;
        for (int plane = 0; plane < 3; ++plane) {
            const std::uint32_t rows = plane == 0 ? height : height / 2;
            // Seven extra bytes per row: at width 6 the luma stride is 13 and the chroma stride 3
            // + 7 = 10. The sizes are even, so halving is exact.
            padded.strides[plane] = static_cast<int>((plane == 0 ? width : width / 2) + 7);
            // A different seed for each plane, so that swapped planes do not compare equal.
            source[plane] = pattern(static_cast<std::size_t>(padded.strides[plane]) * rows, 3 + plane);
            padded.planes[plane] = source[plane].data();
        }
        buffer.copy_from(padded);
        const Yuv420Picture copy = buffer.view();
        EXPECT_EQ(copy.width, width);
        EXPECT_EQ(copy.height, height);
        for (int plane = 0; plane < 3; ++plane) {
            const std::uint32_t w = plane == 0 ? width : width / 2, rows = plane == 0 ? height : height / 2;
            EXPECT_EQ(copy.strides[plane], static_cast<int>(w));
            if (plane > 0) {
                // The packed planes follow each other without a gap: at 6x4 the second starts at
                // byte 24 and the third at 24 + 3 * 2 = 30.
                EXPECT_EQ(copy.planes[plane],
                          copy.planes[plane - 1] + copy.strides[plane - 1] * (plane == 1 ? height : height / 2));
            }
            for (std::uint32_t y = 0; y < rows; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(copy.planes[plane][y * copy.strides[plane] + x], padded.planes[plane][y * padded.strides[plane] + x])
                        << "plane " << plane << " at " << x << "," << y;
        }
    }
}

TEST(SlicedScaler, RefusesWhatLibswscaleRefuses) {
    // A zero width and an unknown pixel format both give a null context, the same sign of failure
    // that sws_getContext uses.
    EXPECT_EQ(make_sliced_scaler(0, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_RGBA, SWS_BICUBIC), nullptr);
    EXPECT_EQ(make_sliced_scaler(1920, 1080, AV_PIX_FMT_NONE, 1280, 720, AV_PIX_FMT_RGBA, SWS_BICUBIC), nullptr);
}

}  // namespace
}  // namespace korvane::media
