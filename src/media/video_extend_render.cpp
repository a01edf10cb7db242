/*
 * Renders listed frame ranges into one file by decoding each source from its beginning and passing
 * on only the frames inside the range. Sound is gathered for all segments before the encoder
 * opens, so a sound error returns before any output is begun. One output frame counter runs across
 * the segments and gives each picture its slice of the joined sound. The slices therefore match
 * only while every segment delivers exactly its frame count, which is checked after each one.
 */
#include "media/video_extend_render.h"

#include <optional>
#include <span>

#include "media/audio_decode.h"
#include "media/video_decode.h"

namespace korvane::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAudioMismatch = "EXTEND_AUDIO";
constexpr const char* kTiming = "EXTEND_TIMING";

// The audio pass: every segment's window of sound, appended in order. Nothing when the
// segments have no sound.
Result<std::vector<std::uint8_t>> collect_segment_audio(const std::vector<ExtensionSegment>& segments,
                                                        bool& has_audio) {
    std::vector<std::uint8_t> pcm;
    std::optional<bool> fixed;
    for (const ExtensionSegment& segment : segments) {
        // Frame positions become sample positions: a segment of 48 frames from frame 240 asks for
        // 96,000 sample frames from 480,000 on.
        ExtensionAudioWindow window(static_cast<std::int64_t>(segment.start_frame * kExtensionSamplesPerFrame),
                                    segment.frame_count * kExtensionSamplesPerFrame);
        auto decoded = decode_audio_for_extension(segment.path, 48000, 2, window, SourceKind::ProviderFile);
        if (!decoded) return err(decoded.take_error());
        const bool here = decoded->has_value();
        // For 240 frames the window is 480,000 sample frames, so 475,200 written still passes and
        // 475,199 fails.
        if (here && window.samples_written + kExtensionAudioShortfall < window.sample_count) return err(kAudioMismatch);
        // The first segment decides. A silent segment adds no bytes, so mixing the two kinds would
        // pair later pictures with the wrong sound.
        if (fixed && *fixed != here) return err(kAudioMismatch);
        fixed = here;
        if (here) pcm.insert(pcm.end(), window.pcm.begin(), window.pcm.end());
    }
    has_audio = fixed.value_or(false);
    return pcm;
}

}  // namespace

Result<std::uint64_t> decode_frames_for_extension(const ExtensionSegment& segment, VideoEncoder& encoder,
                                                  const std::vector<std::uint8_t>& pcm, std::uint64_t& next_frame) {
    const std::uint64_t end = segment.start_frame + segment.frame_count;
    // Index within the file, not the output; it is right only because decoding starts at time 0.
    std::uint64_t k = 0;
    std::uint64_t written = 0;
    auto run = decode_video_frames(
        segment.path, 0,
        [&](const DecodedFrame& frame) -> Result<Flow> {
            if (k >= segment.start_frame && k < end) {
                KORVANE_TRY(write_video_frame(encoder, {frame.rgba, frame.size}));
                if (!pcm.empty()) {
                    // Output frame 250 takes the 8000 bytes from 2,000,000 on, stamped 250 / 24 s.
                    const std::size_t at = next_frame * kExtensionPcmBytesPerFrame;
                    if (at + kExtensionPcmBytesPerFrame <= pcm.size())
                        KORVANE_TRY(write_audio_chunk(encoder,
                                                      std::span(pcm).subspan(at, kExtensionPcmBytesPerFrame),
                                                      static_cast<double>(next_frame) / 24.0));
                }
                ++next_frame;
                ++written;
            }
            ++k;
            // Stops right after the last wanted frame, so the rest of the file is not decoded.
            return k >= end ? Flow::Stop : Flow::GoOn;
        },
        SourceKind::ProviderFile);
    if (!run) return err(run.take_error());
    return written;
}

Status render_extension_segments(const fs::path& output, const std::vector<ExtensionSegment>& segments) {
    bool has_audio = false;
    auto pcm = collect_segment_audio(segments, has_audio);
    if (!pcm) return err(pcm.take_error());

    EncoderSettings settings;
    settings.bitrate_mode = 1;
    settings.bitrate = 8'000'000;
    settings.width = 1280;
    settings.height = 720;
    settings.fps_num = 24;
    settings.fps_den = 1;
    std::optional<AudioStreamSettings> audio;
    if (has_audio) audio = AudioStreamSettings{48000, 2, 16000};
    auto opened = open_video_encoder(output, settings, audio);
    if (!opened) return err(opened.take_error());
    // From here on every failure drops the encoder unfinished, which removes the output.
    VideoEncoder encoder = std::move(*opened);

    std::uint64_t next_frame = 0;
    for (const ExtensionSegment& segment : segments) {
        auto written = decode_frames_for_extension(segment, encoder, *pcm, next_frame);
        if (!written) return err(written.take_error());
        // The decoder reaching the end early is no error of its own, so a short range shows only
        // in this count.
        if (*written != segment.frame_count) return err(kTiming);
    }
    return finish_video_encoder(std::move(encoder));
}

}  // namespace korvane::media
