// Writes a new MP4 file in memory from described tracks and their samples: the file type box,
// the media data, then the movie box with one track per added description.
//
// The sample description entry of each track (avc1 with its avcC, mp4a with its esds) is
// written exactly as the source had it, so NAL length sizes and decoder configurations stay
// what the samples were coded with. Samples are interleaved in chunks of about a second in the
// media data, so players that stream the file do not jump between tracks.
//
// Thread-safety: one writer is used from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "media/mp4/box.h"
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

    // The media time at which the track's presentation begins: positive skips that many ticks
    // (priming, composition delay), negative delays the track by that many ticks. 0, the
    // default, writes no edit list.
    Status set_presentation_start(uint32_t track_id, int64_t media_time);

    // The finished file. The writer is empty afterwards.
    Result<std::vector<uint8_t>> finish();

private:
    struct OutTrack {
        TrackDescription description;
        std::vector<Sample> samples;
        std::vector<uint32_t> sizes;
        uint64_t duration = 0;  // media ticks
        int64_t presentation_start = 0;
    };

    Mp4Writer() = default;

    FileType file_type_;
    uint32_t movie_timescale_ = 0;
    std::vector<OutTrack> tracks_;
};

}  // namespace korvane::media::mp4
