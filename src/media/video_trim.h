// Cutting [start, end) out of an MP4 video into a new file in a folder, the source untouched.
// Two ways, chosen per call: a lossless keyframe-aligned copy when the start is at the very
// beginning or within 0.01 s of a keyframe (a keyframe just after the start is where the copy
// begins), otherwise a frame-exact re-encode of the video (H.264) merged with the source's audio
// samples, copied unchanged. A video the copy cannot carry (HEVC, VP9, ...) is re-encoded from
// any start. Times are those a player shows (edit lists applied): a range that starts before a
// picture that begins after its sound keeps the sound from its start, the picture delayed. The
// source is read by the MP4 reader once per call, movie fragments included. The re-encode keeps
// the source's frame times where they do not follow its nominal rate. A failed re-encode is
// logged at WARN (target "app_lib::video_trim") and the keyframe copy is taken instead.
//
// The re-encode goes through a temporary file "korvane-trim-{pid}-{n}.mp4" in the process's
// private temporary folder, removed before the call returns whatever the outcome. Both ways keep
// the source video's display rotation (its track matrix).
//
// What can fail: "processing_failed" (the error-code filter's answer for an end not after the
// start, a range that ends at or before 0 or the first picture or starts at or after the end of
// the video, a track whose media the reader cannot find, a failed keyframe listing, a failed
// keyframe copy); the system error text when the folder cannot be created or the file cannot
// be written. Nothing is written into the folder on any error.
//
// Thread-safety: the only shared state is the temporary-name counter, an atomic; concurrent
// trims never share a temporary file, and saves into one folder never replace each other.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "media/mp4/copy.h"
#include "base/result.h"
#include "media/video_decode.h"
#include "media/video_encode.h"

namespace korvane::media {

struct TrimResult {
    std::string filename;  // within the folder, not a path
    double start_seconds = 0;
    double end_seconds = 0;
    bool snapped_to_keyframe = false;
    bool lossless = false;
    std::uint64_t output_bytes = 0;
};

// {"filename", "startSeconds", "endSeconds", "snappedToKeyframe", "lossless", "outputBytes"}.
Json to_json(const TrimResult& result);

using TrimClock = std::function<std::chrono::system_clock::time_point()>;

// The `trim_video` command. The saved name is the result stamp of `now()` at the moment of
// saving plus ".mp4", or with a "-N" suffix when that name is taken in the folder.
Result<TrimResult> trim_video(const std::string& source_path, double start_seconds, double end_seconds,
                              const std::string& folder,
                              const TrimClock& now = [] { return std::chrono::system_clock::now(); });

// What the frame loop of a trim holds for one run: the frames with start <= t and t < end go
// to the encoder in the slot, in order; the first frame's time is kept for the audio.
struct TrimFrameConsumer {
    double start = 0;
    double end = 0;
    std::optional<media::VideoEncoder>& encoder;
    std::optional<std::string>& error;
    std::optional<double> first_time = std::nullopt;
    // The encoder was opened with a frame timescale: each frame keeps its own time, re-based
    // to the first frame's.
    bool timed = false;
    // The encoder's picture size, the source's stored size: frames are decoded to it.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The frame loop over `source_path` from `start` with `consumer`. Failure: the decoder's or the
// encoder's text.
Status decode_frames_for_trim(const std::string& source_path, double start, TrimFrameConsumer& consumer);

// The frame-exact way alone: re-encodes [start, end) of `source_path` and merges the audio of
// `source`, the same file opened by the MP4 reader. Fails with the decoder's and encoder's
// texts or "trim: ..." texts; the temporary file never stays.
Result<media::mp4::TrimOutput> exact_trim(const std::string& source_path, const media::mp4::SharedMp4& source,
                                          double start_seconds, double end_seconds);

}  // namespace korvane::media
