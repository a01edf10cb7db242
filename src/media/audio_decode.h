// Audio decoding: reads the first audio stream of a local file (through mf's safe input
// opening) as signed 16-bit little-endian interleaved PCM at a requested sample rate and
// channel count (resampling and up- or down-mixing through libswresample), and hands each
// decoded chunk with its start time to a consumer. Three operations share the one loop: a
// probe, the conform job's chunk collector and the extension render's window filler.
//
// Chunk times are seconds on the source's presentation time line (as the video decoder's
// frame times), corrected for the resampler's delay so consecutive chunks join up.
//
// What can fail: every failure is one text with the prefix "audio decoding" (or "audio
// decoding unavailable: {status}"); a file without an audio stream is not a failure. Nothing
// is logged here. Thread-safe: each call owns its demuxer, decoder and resampler; the list and
// the window belong to the caller and keep what was written before an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "media/ffmpeg.h"
#include "base/result.h"

namespace korvane::media {

// Audio present, with the rate and channel count asked for.
struct AudioFormat {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
};

// Nothing when the file has no audio stream.
using AudioDecodeResult = Result<std::optional<AudioFormat>>;

using ChunkConsumer = std::function<media::Flow(double t, std::span<const std::uint8_t> pcm)>;

// The shared loop: decodes the first audio stream of `path` and hands every chunk to `consume`
// until the end of the stream or a stop.
AudioDecodeResult decode_audio(const std::filesystem::path& path, std::uint32_t sample_rate,
                               std::uint32_t channels, const ChunkConsumer& consume,
                               media::SourceKind kind = media::SourceKind::UserPicked);

// Whether `path` has audio that converts to the requested PCM; reads at most one chunk.
AudioDecodeResult probe_audio_stream(const std::filesystem::path& path, std::uint32_t sample_rate,
                                     std::uint32_t channels);

// One decoded chunk kept by the conform job.
struct ConformAudioChunk {
    double time = 0.0;
    std::vector<std::uint8_t> bytes;
};

// Keeps every chunk that starts before `limit` (all of them without a limit); the first chunk
// at or after the limit ends the decoding.
media::Flow collect_conform_audio_chunk(std::optional<double> limit, std::vector<ConformAudioChunk>& list, double t,
                                     std::span<const std::uint8_t> pcm);

AudioDecodeResult decode_audio_chunks_for_conform(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                  std::uint32_t channels, std::optional<double> limit,
                                                  std::vector<ConformAudioChunk>& list);

// A window of 48,000 Hz stereo sample frames on the source's time line, filled by the
// extension render.
struct ExtensionAudioWindow {
    std::int64_t first_sample = 0;  // index of the window's first sample frame
    std::uint64_t sample_count = 0;
    std::vector<std::uint8_t> pcm;  // sample_count × 4 bytes, silence where nothing is written
    std::uint64_t samples_written = 0;

    ExtensionAudioWindow(std::int64_t first, std::uint64_t count)
        : first_sample(first), sample_count(count), pcm(count * 4, 0) {}
};

// Copies the chunk's whole 4-byte sample frames that fall inside the window to their place
// (the chunk starts at round(t × 48,000)); stops once a chunk starts at or after the window's end.
media::Flow place_extension_audio(ExtensionAudioWindow& window, double t, std::span<const std::uint8_t> pcm);

AudioDecodeResult decode_audio_for_extension(const std::filesystem::path& path, std::uint32_t sample_rate,
                                             std::uint32_t channels, ExtensionAudioWindow& window,
                                             media::SourceKind kind = media::SourceKind::UserPicked);

}  // namespace korvane::media
