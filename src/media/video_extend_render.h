// The render of a video extension: one new MP4 made of frame ranges of one or two files, with
// their sound cut to the same ranges, so picture and sound stay aligned at every join. Every
// input is 1280x720 at 24 fps (checked by the caller); the output is the same, H.264 at
// 8 Mb/s with AAC at 48 kHz stereo when the inputs have sound.
//
// Two passes: the audio of every segment is decoded first into one PCM buffer (8000 bytes a
// frame, 7.68 MB for 960 frames), then the frames are decoded segment by segment and encoded
// with their slice of that buffer. Inputs are opened as MOV/MP4-family files only.
//
// What can fail: "EXTEND_AUDIO" (segments disagree about having sound, or a segment's sound is
// more than 0.1 s short), "EXTEND_TIMING" (a file ends before its range does), or the decoder's
// and encoder's texts. On any failure no output file remains. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "media/video_encode.h"

namespace korvane::media {

struct ExtensionSegment {
    std::filesystem::path path;
    std::uint64_t start_frame = 0;  // frames counted from 0 in decoding order
    std::uint64_t frame_count = 0;
};

inline constexpr std::uint64_t kExtensionSamplesPerFrame = 2000;  // 48,000 Hz ÷ 24 fps
inline constexpr std::uint64_t kExtensionPcmBytesPerFrame = kExtensionSamplesPerFrame * 4;
inline constexpr std::uint64_t kExtensionAudioShortfall = 4800;  // sample frames (0.1 s)

// Writes `segments`, in order, into a new MP4 at `output`.
Status render_extension_segments(const std::filesystem::path& output, const std::vector<ExtensionSegment>& segments);

// The video pass over one segment: frames start_frame … start_frame + frame_count − 1 of its
// file go to `encoder`, each followed by its 8000 bytes of `pcm` (when `pcm` is not empty) from
// output frame `next_frame` on, which advances. Answers how many frames were written.
Result<std::uint64_t> decode_frames_for_extension(const ExtensionSegment& segment, VideoEncoder& encoder,
                                                  const std::vector<std::uint8_t>& pcm, std::uint64_t& next_frame);

}  // namespace korvane::media
