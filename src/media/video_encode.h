// Video encoding: writes an MP4 file with one H.264 video stream (libx264, yuv420p, BT.709
// limited range and tagged so, no B-frames, so later lossless copies need no edit lists) and
// optionally one AAC audio stream (FFmpeg's native encoder), from tightly packed RGBA frames
// (or pictures already in the stream's 4:2:0 format) and 16-bit interleaved PCM.
//
// Timing: frame k is stamped k × the frame duration (1 / frame rate, exactly), whatever times
// the frames had in their source; an encoder opened with a frame timescale stamps each frame
// with the time its caller gives instead, the last frame lasting one nominal frame duration. Each audio chunk is placed at the caller's time stamp:
// a gap before it is filled with silence, an overlap with audio already written is dropped.
//
// The output never stays behind half-written: a failure of the open after the file was
// created, a failed finish, and an encoder dropped without a successful finish all close the
// file and then remove it.
//
// What can fail: every failure is one text with the prefix "video encoding" or "audio
// encoding" (or "video encoding unavailable: {status}"); nothing is logged here. After a failed
// frame or chunk the encoder is still open. Thread-safety: an encoder is used by one thread at
// a time; several encoders may exist at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "media/ffmpeg.h"

namespace korvane::media {

struct EncoderSettings {
    std::uint32_t bitrate_mode = 0;  // 1: use `bitrate`; anything else: encoder_bitrate() computes it
    std::uint32_t bitrate = 0;       // bits per second, read only in mode 1
    std::uint32_t width = 0;         // even, non-zero
    std::uint32_t height = 0;        // even, non-zero
    std::uint32_t fps_num = 0;       // non-zero
    std::uint32_t fps_den = 0;       // non-zero
    // How players turn the frames before showing them (the source's display matrix, 16.16
    // fixed point as the container stores it); nothing writes the identity. The frames are
    // encoded as given either way.
    std::optional<std::array<std::int32_t, 9>> display_matrix = std::nullopt;
    // Non-zero: every frame comes with its own time (write_timed_video_frame or _picture), kept in ticks of
    // 1 / frame_timescale, for sources whose frames do not follow one constant rate.
    std::uint32_t frame_timescale = 0;
};

struct AudioStreamSettings {
    std::uint32_t sample_rate = 48000;  // of both the PCM input and the AAC output
    std::uint32_t channels = 2;
    std::uint32_t aac_bytes_per_second = 16000;  // 16000 is 128 kbit/s
};

// Mode 1: `bitrate` as given. Otherwise width × height × fps × 0.1, at least 100,000.
std::uint32_t encoder_bitrate(const EncoderSettings& settings);

class VideoEncoder {
public:
    struct Impl;
    explicit VideoEncoder(std::unique_ptr<Impl> impl);
    VideoEncoder(VideoEncoder&&) noexcept;
    VideoEncoder& operator=(VideoEncoder&&) noexcept;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    // Unless finished: closes the output, then removes it (a failed removal is ignored).
    ~VideoEncoder();

    std::uint64_t frames_written() const;
    bool has_audio() const;
    const std::filesystem::path& output_path() const;

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The H.264 encoder's thread count for encoders opened from now on; 0 (the default) lets it
// choose from the processors at hand. Its bytes depend on the count, so a case that compares
// them names one.
void set_encoder_threads_for_testing(int threads);

// Opens an encoder writing to `path` (the container follows the extension; callers pass
// ".mp4"). Validation fails before any file exists.
Result<VideoEncoder> open_video_encoder(const std::filesystem::path& path, const EncoderSettings& settings,
                                        const std::optional<AudioStreamSettings>& audio = std::nullopt);

// `rgba` must be exactly width × 4 × height bytes, rows top to bottom. Only for an encoder
// opened without a frame timescale.
Status write_video_frame(VideoEncoder& encoder, std::span<const std::uint8_t> rgba);

// A picture in the stream's own format, of the encoder's width and height, which needs no
// conversion. Only for an encoder opened without a frame timescale.
Status write_video_picture(VideoEncoder& encoder, const Yuv420Picture& picture);

// The same as write_video_frame for an encoder opened with a frame timescale: the frame is shown at `seconds` from
// the start of the output, rounded to the nearest tick and moved one tick after the previous
// frame when it would not come after it.
Status write_timed_video_frame(VideoEncoder& encoder, std::span<const std::uint8_t> rgba, double seconds);

// The same as write_video_picture for an encoder opened with a frame timescale, timed as
// write_timed_video_frame.
Status write_timed_video_picture(VideoEncoder& encoder, const Yuv420Picture& picture, double seconds);

// PCM at the encoder's rate and channel count, starting at `time` seconds. Does nothing when
// the encoder has no audio stream or the chunk is empty.
Status write_audio_chunk(VideoEncoder& encoder, std::span<const std::uint8_t> pcm, double time);

// Completes the file; afterwards it stays. Fails with "video encoding: no frames were written"
// when no frame was given (the file is then removed, as after any failed finish).
Status finish_video_encoder(VideoEncoder&& encoder);

// Gives up the encoder: closes and removes its output.
void abandon_video_encoder(VideoEncoder&& encoder);

}  // namespace korvane::media
