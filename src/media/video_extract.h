// Reading an MP4 file without decoding it: the keyframe times of its first video track, and its
// first sound track copied into an ".m4a" file of its own.
//
// Thread-safety: no shared state; each call opens the source read-only.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/mp4/copy.h"

namespace korvane::media {

// The times in seconds at which the sync samples of the first video track are shown (edit lists
// applied, so a picture that starts after its sound lists its keyframes where a player shows
// them), in sample order; empty without a video track. Only the sample tables are read, those
// of movie fragments included. Failure: "keyframes: ..." texts for the open and the parse, the
// reader's own text for a broken sample table.
Result<std::vector<double>> video_keyframes(const std::string& source_path);

// The `video_keyframes` command: failures pass the error-code filter with the fallback
// "processing_failed".
Result<std::vector<double>> video_keyframes_command(const std::string& source_path);

// The answer of `extract_audio` for a source without a sound track, unfiltered.
inline constexpr const char* kNoAudioTrack = "NO_AUDIO_TRACK";

// The `extract_audio` command: copies every sample of the first sound track (AAC only) into a
// new one-track file with the source's file type and movie timescale, saved in `folder`
// (created with its parents) as the result stamp of `now` plus ".m4a", or with a "-N" suffix
// when that name is taken. Answers the file's name within the folder. Failure:
// "NO_AUDIO_TRACK"; the filtered code of any other reading or building failure (a sound track
// without samples among them); the system error text when the folder or the file cannot be
// written.
Result<std::string> extract_audio(const std::string& source_path, const std::filesystem::path& folder,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The extracted file laid out, before saving: texts "NO_AUDIO_TRACK", "audio: ...", or the
// reader's own text for a failed table read. Its samples are read while it is written.
Result<mp4::PendingMp4> build_audio_file(const std::string& source_path);

}  // namespace korvane::media
