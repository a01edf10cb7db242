// Lossless MP4 operations on top of the box reader and writer: opening a source with the
// caller's message texts, choosing and describing tracks, copying the samples of a time window,
// and the keyframe-aligned copy of a time range that the trim uses.
//
// Timing. Times and ranges are on the presentation timeline a player shows: a sample is shown
// at its decode time plus its composition offset, less the media time at which the track's edit
// list begins, plus the empty edits before it (a picture that starts after its sound). A copy
// keeps every sample's bytes, duration and composition offset. Where the source shows a track
// from a later media time (B-frame delay, AAC priming, an edit list), later than the output
// begins (an empty edit), or where the cut start falls inside an audio frame, the output gets an
// edit list, so that every track shows what the source showed at the same moment.
//
// No output holds a track of no samples: a track with nothing in the chosen range is left out
// (a range with no picture is refused), and a track whose file says it has media the reader
// cannot find fails the call.
//
// Thread-safety: no shared state; an opened source is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/mp4/tracks.h"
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

// An opened source that several steps of one call share, and that an output whose samples it
// holds keeps open until it is written.
using SharedMp4 = std::shared_ptr<media::mp4::Mp4File>;

// The first track, in ascending id order, whose handler is "vide" (video) or "soun" (audio).
std::optional<uint32_t> pick_track(const media::mp4::Mp4File& source, media::mp4::TrackKind kind);

// How to write the track again: H.264 from an avc1 entry with at least one SPS and PPS, or AAC
// from an mp4a entry with a usable decoder configuration (its esds beside the entry's children
// or, as QuickTime writes it, inside a wave box). None for any other track (HEVC, VP9, AC-3,
// Opus, text, ...), for a track with more than one sample description, and for an unknown id.
// A QuickTime sound description (version 1 or 2) is described as the plain version 0 entry of
// ISO files with the same esds, which every reader takes, whatever the output's brands.
std::optional<media::mp4::TrackDescription> track_config_for(const media::mp4::Mp4File& source, uint32_t track_id);

// Seconds to ticks of `timescale`, truncated, except that a product within rounding error of a
// whole tick counts as that tick (1.16 s at 12800 Hz is tick 14848, not 14847). Negative and
// not-a-number give 0; values beyond the range give the largest u64.
uint64_t seconds_to_ticks(double seconds, uint32_t timescale);

// The media time at which the source shows the track first: the media time of its edit list's
// one media segment less any leading empty segments, or 0 without an edit list. Fails for edit
// lists that a copy cannot carry over (several media segments, a rate other than 1).
Result<int64_t> source_presentation_start(const media::mp4::Track& track, uint32_t movie_timescale);

// Where a sample is shown, in media ticks, for a track whose presentation starts at `shown`
// (source_presentation_start).
inline int64_t presentation_tick(const SampleInfo& sample, int64_t shown) {
    return static_cast<int64_t>(sample.decode_time) + sample.rendering_offset - shown;
}

// The decode tick from which samples are taken for the presentation tick `tick` of a track that
// starts at `shown`. A track shown late (an empty edit) is taken from that much earlier in its
// media; a track shown from a later media time (priming, B-frame delay) is taken from the same
// tick, so that the sample before the first one shown comes along as the decoder's pre-roll.
uint64_t window_tick(uint64_t tick, int64_t shown);

// Fails, with `prefix` and the reason, when the file says the track has media (a duration, or
// movie fragments) but its tables hold no sample: what this reader missed would be lost.
Status require_readable_samples(const media::mp4::Track& track, std::string_view prefix);

// The samples of a track that overlap a window of decode ticks, by index, with the first one's
// timing; empty when none does.
struct SampleRange {
    uint32_t first = 0;
    uint32_t last = 0;  // 0: empty
    uint64_t decode_time = 0;
    int32_t rendering_offset = 0;
    bool empty() const { return last == 0; }
};

// The samples of `track_id` that overlap [start_tick, end_tick), read from the tables alone.
Result<SampleRange> find_sample_window(media::mp4::Mp4File& source, uint32_t track_id, uint64_t start_tick,
                                       uint64_t end_tick);

// Writes the samples of `range` to output track `out_track`, unchanged, in index order. A
// failed table read answers the reader's text; a failed write `write_prefix` and the writer's.
Status write_sample_range(media::mp4::Mp4File& source, uint32_t track_id, const SampleRange& range,
                          media::mp4::Mp4Writer& writer, uint32_t out_track, std::string_view write_prefix);

// An output file laid out by the writer, its sample bytes still in the sources it keeps open.
class PendingMp4 {
public:
    PendingMp4(Mp4Writer writer, std::vector<SharedMp4> sources)
        : writer_(std::move(writer)), sources_(std::move(sources)) {}

    // The size in bytes of the file as it will be written.
    uint64_t size() { return writer_.file_size(); }
    // Writes the file to `fd` (see Mp4Writer::finish_to). Once only.
    Status write_to(int fd, bool& write_failed) { return writer_.finish_to(fd, write_failed); }
    // The file in memory. Once only.
    Result<std::vector<uint8_t>> bytes() { return writer_.finish(); }

private:
    Mp4Writer writer_;
    std::vector<SharedMp4> sources_;
};

// Opens `path` with open_mp4_source's texts into a stable place, for samples that a writer
// reads while it writes.
Result<SharedMp4> open_mp4_source_for_writer(const std::string& path, std::string_view open_prefix,
                                             std::string_view parse_prefix);

// The result of a trim before it is saved.
struct TrimOutput {
    std::shared_ptr<PendingMp4> file;
    double start_seconds = 0;
    double end_seconds = 0;
    bool snapped_to_keyframe = false;
    bool lossless = false;
    uint64_t output_bytes = 0;
};

// Copies [start, end) of an MP4 file without decoding, from the last keyframe of the first
// video track shown at or before `start`. H.264 and AAC tracks are kept; a first video track
// that cannot be copied (HEVC, VP9, ...) fails the call, as does a source with no track to copy
// and a range in which the video has no picture. A range that starts before the first picture
// starts at `start` itself, its picture delayed. Fails with "trim: ..." texts, or the reader's
// own text for a failed sample read.
Result<TrimOutput> copy_trim_at_keyframe(const std::string& source_path, double start_seconds, double end_seconds);

// The same on a source already opened; the output keeps it open.
Result<TrimOutput> copy_trim_at_keyframe(const SharedMp4& source, double start_seconds, double end_seconds);

// The times, in seconds on the presentation timeline, at which the keyframes of the first video
// track are shown, in sample order; empty without a video track. Fails with the reader's text.
Result<std::vector<double>> keyframe_times(media::mp4::Mp4File& source);

}  // namespace korvane::media::mp4
