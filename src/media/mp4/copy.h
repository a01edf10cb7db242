// Lossless MP4 operations on top of the box reader and writer: opening a source with the
// caller's message texts, choosing and describing tracks, copying the samples of a time window,
// and the keyframe-aligned copy of a time range that the trim uses.
//
// Timing. A copy keeps every sample's bytes, duration and composition offset. Where the source
// shows a track from a later media time (B-frame delay, AAC priming, an edit list) or where the
// cut start falls inside an audio frame, the output gets an edit list, so that every track
// shows what the source showed at the same moment relative to the first video frame.
//
// Thread-safety: no shared state; each call opens its own source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/mp4/box.h"
#include "media/mp4/writer.h"
#include "base/result.h"

namespace korvane::media::mp4 {

// Opens and parses an MP4 file. A failed open or parse answers `prefix`, ": " and the reason;
// a failed size query answers the bare system error text.
Result<media::mp4::Mp4File> open_mp4_source(const std::string& path, std::string_view prefix);

// The same, with separate texts for the open and the parse failure (each followed directly
// by the reason).
Result<media::mp4::Mp4File> open_mp4_source(const std::string& path, std::string_view open_prefix,
                                     std::string_view parse_prefix);

// The first track, in ascending id order, whose handler is "vide" (video) or "soun" (audio).
std::optional<uint32_t> pick_track(const media::mp4::Mp4File& source, media::mp4::TrackKind kind);

// How to write the track again: H.264 from an avc1 entry with at least one SPS and PPS, or AAC
// from an mp4a entry with a usable decoder configuration. None for any other track (HEVC, VP9,
// AC-3, Opus, text, ...), for a track with more than one sample description, and for an
// unknown id.
std::optional<media::mp4::TrackDescription> track_config_for(const media::mp4::Mp4File& source, uint32_t track_id);

// Seconds to ticks of `timescale`, truncated, except that a product within rounding error of a
// whole tick counts as that tick (1.16 s at 12800 Hz is tick 14848, not 14847). Negative and
// not-a-number give 0; values beyond the range give the largest u64.
uint64_t seconds_to_ticks(double seconds, uint32_t timescale);

// The media time at which the source shows the track first: the media time of its edit list's
// one media segment less any leading empty segments, or 0 without an edit list. Fails for edit
// lists that a copy cannot carry over (several media segments, a rate other than 1).
Result<int64_t> source_presentation_start(const media::mp4::Track& track, uint32_t movie_timescale);

// The first sample a window wrote, for timing the output.
struct WindowStart {
    uint64_t decode_time = 0;
    int32_t rendering_offset = 0;
};

// Writes every sample of `track_id` that overlaps [start_tick, end_tick) to output track
// `out_track`, unchanged, in index order. Answers the first written sample, or none. A failed
// read answers the reader's text; a failed write `write_prefix` followed by the writer's text.
Result<std::optional<WindowStart>> write_sample_window(media::mp4::Mp4File& source, uint32_t track_id,
                                                       uint64_t start_tick, uint64_t end_tick,
                                                       media::mp4::Mp4Writer& writer, uint32_t out_track,
                                                       std::string_view write_prefix);

// The result of a trim before it is saved.
struct TrimOutput {
    std::vector<uint8_t> bytes;
    double start_seconds = 0;
    double end_seconds = 0;
    bool snapped_to_keyframe = false;
    bool lossless = false;
    uint64_t output_bytes = 0;
};

// Copies [start, end) of an MP4 file without decoding, from the last keyframe of the first
// video track at or before `start`. H.264 and AAC tracks are kept; a first video track that
// cannot be copied (HEVC, VP9, ...) fails the call, as does a source with no track to copy.
// Fails with "trim: ..." texts, or the reader's own text for a failed sample read.
Result<TrimOutput> copy_trim_at_keyframe(const std::string& source_path, double start_seconds, double end_seconds);

}  // namespace korvane::media::mp4
