// The process-wide status cell, in a suite of its own so the start-up it sees is the first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/audio_decode.h"
#include "media/ffmpeg.h"
#include "support/media_fixtures.h"
#include "media/video_decode.h"
#include "media/video_encode.h"

namespace korvane::media {
namespace {

TEST(MfStatus, StartupRunsOncePerProcessAndEveryMediaOperationRefusesAfterIt) {
    std::atomic<int> starts{0};
    // Reports no missing component, so start-up goes on to the start step, which counts its calls
    // and fails. It has to be installed before anything asks for the status, because the first
    // answer is kept for the life of the process.
    media::StartupProbe probe;
    probe.missing_component = [] { return std::optional<std::string>(); };
    probe.start = [&starts]() -> Status {
        ++starts;
        return err("libx264: Generic error in an external library (0xE7E7E7E7)");
    };
    media::set_startup_probe_for_testing(probe);

    testing::LogCapture capture(base::LogLevel::Trace);
    std::vector<std::thread> callers;
    std::atomic<int> failed{0};
    // Eight threads ask at once, so some may arrive while the first is still starting up; all of
    // them must get the finished answer.
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            if (media::media_foundation_status() == media::MediaFoundationStatus::StartupFailed) ++failed;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(failed.load(), 8);

    // None of these paths exists, yet the errors below name the status: it is checked before the
    // file is touched.
    auto video = media::open_video_source("/no/such.mp4");
    auto audio = media::probe_audio_stream("/no/such.mp4", 48000, 2);
    auto encoder = media::open_video_encoder("/no/such/out.mp4", {0, 0, 64, 64, 24, 1});
    auto status = media::video_encoding_status();

    // Eight threads and four operations share one start and, below, one log line.
    EXPECT_EQ(starts.load(), 1);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message,
              "mf: start-up failed: libx264: Generic error in an external library (0xE7E7E7E7)");
    ASSERT_FALSE(video.ok());
    EXPECT_EQ(video.error(), "video decoding unavailable: StartupFailed");
    ASSERT_FALSE(audio.ok());
    EXPECT_EQ(audio.error(), "audio decoding unavailable: StartupFailed");
    ASSERT_FALSE(encoder.ok());
    EXPECT_EQ(encoder.error(), "video encoding unavailable: StartupFailed");
    EXPECT_EQ(media::to_json(*status).dump(), R"({"supported":false,"unavailableReason":"startup_failed"})");

    // A probe set later changes nothing.
    media::set_startup_probe_for_testing(media::ffmpeg_startup_probe());
    EXPECT_EQ(media::media_foundation_status(), media::MediaFoundationStatus::StartupFailed);
}

}  // namespace
}  // namespace korvane::media
