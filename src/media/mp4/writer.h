// Writes a new MP4 file from described tracks and their samples: the file type box, the media
// data, then the movie box with one track per added description.
//
// The sample description entry of each track (avc1 with its avcC, mp4a with its esds) is
// written exactly as the source had it, so NAL length sizes and decoder configurations stay
// what the samples were coded with. Samples are interleaved in chunks of about a second in the
// media data, so players that stream the file do not jump between tracks.
//
// A sample is given either with its bytes or as a reference to the source file that holds them;
// referenced bytes are read only while the file is written, one sample at a time, so a file
// written to a descriptor needs memory for its tables and one buffer, not for its media.
//
// Thread-safety: one writer is used from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/mp4/tracks.h"
#include "base/result.h"

namespace korvane::media::mp4 {

enum class TrackKind { Video, Audio };

struct H264Parameters {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> sps;  // the first sequence parameter set of the avcC
    std::vector<uint8_t> pps;  // the first picture parameter set
    uint8_t nal_length_size = 4;
};

struct AacParameters {
    uint32_t bitrate = 0;  // the descriptor's average bitrate
    uint8_t audio_object_type = 0;
    uint8_t sampling_frequency_index = 0;
    uint8_t channel_configuration = 0;
};

// What the writer needs to create one output track.
struct TrackDescription {
    TrackKind kind = TrackKind::Video;
    uint32_t timescale = 0;
    std::string language = "und";
    H264Parameters h264;  // video
    AacParameters aac;    // audio
    std::vector<uint8_t> sample_entry;  // the whole sample entry box, written verbatim
    uint32_t display_width = 0;         // 16.16 fixed point, for the track header
    uint32_t display_height = 0;
    std::array<int32_t, 9> matrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
};

class Mp4Writer {
public:
    // Failure: a movie timescale of 0.
    static Result<Mp4Writer> start(FileType file_type, uint32_t movie_timescale);

    // The new track's id is the number of tracks already added plus 1. Failure: a timescale of
    // 0 or a sample entry that is not one whole box.
    Result<uint32_t> add_track(const TrackDescription& description);

    // Appends a sample. Its decode time is not used: a track's timeline is the running sum of
    // the written durations from 0. Failure: an id that names no added track.
    Status write_sample(uint32_t track_id, Sample sample);

    // Appends sample `index` of `source_track` in `source`, as sample_info described it; its
    // bytes are read when the file is written, so `source` must outlive the writer.
    Status write_sample_from(uint32_t track_id, Mp4File& source, uint32_t source_track, uint32_t index,
                             const SampleInfo& info);

    // The media time at which the track's presentation begins: positive skips that many ticks
    // (priming, composition delay), negative delays the track by that many ticks. 0, the
    // default, writes no edit list. The edit shows the track up to the end of its last
    // presented sample, so samples that a composition offset presents late stay in view.
    Status set_presentation_start(uint32_t track_id, int64_t media_time);

    // The track is shown after `delay` ticks of nothing, from media time `media_time` on: a
    // track that begins later than the output and whose first sample is shown late in its own
    // media (a B-frame delay) keeps both, as players read them alike.
    Status set_presentation(uint32_t track_id, uint64_t delay, int64_t media_time);

    // The size in bytes of the file as it will be written. No sample can be added afterwards.
    uint64_t file_size();

    // The finished file in memory. The writer is empty afterwards.
    Result<std::vector<uint8_t>> finish();

    // Writes the finished file to `fd` from its current position, starting the disk writes of
    // what it wrote every few megabytes for the flush that follows (a descriptor without a
    // position gets plain writes). A failed write answers the system's error text and sets
    // `write_failed`; a failed read of a referenced sample answers the reader's text. The writer
    // is empty afterwards.
    Status finish_to(int fd, bool& write_failed);

private:
    // One sample as the tables need it, and where its bytes are.
    struct OutSample {
        uint32_t duration = 0;
        int32_t rendering_offset = 0;
        bool sync = false;
        uint32_t size = 0;
        Mp4File* source = nullptr;  // none: the bytes are in `bytes`
        uint32_t source_track = 0, source_index = 0;
        SampleInfo info;
        std::vector<uint8_t> bytes;
    };
    struct OutTrack {
        TrackDescription description;
        std::vector<OutSample> samples;
        uint64_t duration = 0;  // media ticks
        // The end of the last presented sample, composition offsets included, in media ticks.
        int64_t presentation_end = 0;
        uint64_t presentation_delay = 0;  // media ticks of nothing before the media is shown
        int64_t presentation_media = 0;   // the media time shown first
    };
    // Where the chunks of each track go in the media data, and the boxes around it; defined
    // with the writer's steps.
    struct Layout;
    class Sink;

    Mp4Writer() = default;
    Status add_sample(uint32_t track_id, OutSample sample);
    const Layout& lay_out();
    // The movie box: the movie header, then per track its header, edit list and sample tables.
    std::vector<uint8_t> movie_box(const Layout& layout) const;
    // The whole file, samples read from their sources one at a time.
    Status write_file(Sink& sink, bool& write_failed);

    FileType file_type_;
    uint32_t movie_timescale_ = 0;
    std::vector<OutTrack> tracks_;
    std::shared_ptr<Layout> layout_;  // once laid out
};

}  // namespace korvane::media::mp4
