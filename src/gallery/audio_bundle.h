// Audio results (speech, music, transcriptions) saved into the gallery folder as a bundle of
// sibling files named after the job, with a JSON receipt that carries the generation metadata:
//
//   korvane-{jobId}.source.{ext}   the source audio the user supplied, when one was passed
//   korvane-{jobId}.txt            a transcription's text
//   korvane-{jobId}.{extension}    the result
//   korvane-{jobId}.audio.json     the receipt, written last
//
// Every file is replaced atomically, in that order, so a receipt on disk only ever names files
// that were completely written before it. A failure after some of them were written leaves
// those (each complete) and the earlier receipt of the job as it was.
//
// The receipt is the caller's metadata object with `file`, `sourceFile` and `textFile` set,
// written as compact JSON with the keys of every object in byte order. A save without a source
// keeps the `sourceFile` of the job's earlier receipt, but only a name of this job's source
// form: a receipt is a file in a folder others may write to, and the gallery later reads and
// deletes the files a receipt names.
//
// Errors are the fixed English sentences below, or the text of the folder probe or of a
// failing write. Thread-safe: no shared state; saves of different jobs touch disjoint names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::gallery {

// The limits, in bytes: decoded result, decoded source, metadata text, and the earlier
// receipt read for its source name.
inline constexpr std::size_t kMaxAudioBytes = 40u * 1024 * 1024;
inline constexpr std::size_t kMaxSourceBytes = 10u * 1024 * 1024;
inline constexpr std::size_t kMaxAudioMetadataBytes = 1024u * 1024;
inline constexpr std::size_t kMaxReceiptReadBytes = 2u * 1024 * 1024;

// Arrays and objects nested deeper than this make the metadata invalid: writing the receipt
// recurses once per level.
inline constexpr std::size_t kMaxAudioMetadataDepth = 128;

// Result extensions (mp3, wav, ogg, m4a, flac, webm, json) and source extensions (flac, webm,
// mp3, wav, ogg, m4a), compared exactly.
bool is_audio_result_extension(std::string_view extension);
bool is_audio_source_extension(std::string_view extension);

// The `sourceFile` of a job's earlier receipt, when it is exactly this job's source name with
// an accepted extension; nothing for a receipt that is not a JSON object or names anything else.
std::optional<std::string> receipt_source_file(std::string_view receipt_text, const std::string& job_id);

// ---- Command

// Checks the result, writes the bundle into `folder` (created when missing) and answers the
// receipt's full path. The job id is a canonical UUID text (hexadecimal digits of either case),
// used in the names as it came. Checks, in order, with their texts: "Invalid audio result"
// (job id, extension), "Invalid audio encoding", "Invalid audio size" (result 1 byte to 40 MiB,
// metadata at most 1 MiB), "Invalid audio metadata" (not a JSON object), the folder probe's text,
// "Invalid source format", "Invalid source encoding", "Invalid source size" (1 byte to 10 MiB),
// and for a transcription saved as "json", "Invalid transcript JSON" and "Transcript text
// missing". Nothing is written before the source checks have passed.
Result<std::string> save_generation_audio(const std::string& folder, const std::string& job_id,
                                          const std::string& audio_base64, const std::string& extension,
                                          const std::string& metadata_json,
                                          const std::optional<std::string>& source_base64,
                                          const std::optional<std::string>& source_extension);

}  // namespace korvane::gallery
