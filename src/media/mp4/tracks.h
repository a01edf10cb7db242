// The movie of an MP4 file: its file type, movie timescale and tracks with their sample
// description entries, edit lists and sample tables, parsed from the movie box, and the samples
// read through those tables.
//
// A fragmented file (samples in moof/traf/trun boxes after a movie box whose tables may be
// empty, as recorders and streaming muxers write) is read into the same tables: each track run
// becomes one chunk, and its samples follow those of the movie box in file order. Only the
// fragments' boxes are held while they are read, never their media data.
//
// Every count and offset of the tables is outside input and is checked against the bytes that
// hold it and against the file's size before it is used. Errors are the texts of Result.
//
// Thread-safety: the types here hold no shared state. One Mp4File is used from one thread
// at a time (reading moves its buffer and its sample cursors).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/mp4/box.h"
#include "media/mp4/buffered_file.h"

namespace korvane::media::mp4 {

struct FileType {
    FourCC major_brand = 0;
    uint32_t minor_version = 0;
    std::vector<FourCC> compatible_brands;
};

// An avc1 entry's fields and its avcC, parsed; the avcC bytes themselves stay in the entry.
struct AvcInfo {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t nal_length_size = 4;
    std::vector<std::vector<uint8_t>> sps;
    std::vector<std::vector<uint8_t>> pps;
};

// An mp4a entry's elementary stream descriptor, parsed. The AAC fields come from the start of
// the AudioSpecificConfig (decoder_config, kept whole).
struct EsdsInfo {
    uint8_t object_type_indication = 0;
    uint32_t max_bitrate = 0;
    uint32_t avg_bitrate = 0;
    std::vector<uint8_t> decoder_config;
    std::optional<uint8_t> audio_object_type;  // after the escape for types above 30
    std::optional<uint8_t> sampling_frequency_index;
    std::optional<uint8_t> channel_configuration;
};

// What a QuickTime sound description (an mp4a entry of version 1 or 2, whose esds sits inside a
// wave box) says besides its descriptor; a writer of ISO files needs it to make a version 0 entry.
struct QuickTimeSound {
    uint16_t version = 0;
    uint32_t channels = 0;     // 0 when the entry does not say
    uint32_t sample_rate = 0;  // Hz; 0 when the entry does not say
};

struct SampleEntry {
    FourCC type = 0;
    std::vector<uint8_t> box;  // the whole entry box, header included, as in the file
    std::optional<AvcInfo> avc;     // avc1 with a readable avcC
    std::optional<EsdsInfo> esds;   // mp4a with a readable esds, beside or inside a wave box
    std::vector<uint8_t> esds_box;  // that esds box whole, header included
    std::optional<QuickTimeSound> quicktime;  // mp4a of version 1 or 2
};

struct EditEntry {
    uint64_t segment_duration = 0;  // movie timescale
    int64_t media_time = 0;         // media timescale; -1 for an empty edit
    int16_t rate_integer = 1;
    int16_t rate_fraction = 0;
};

struct SampleToChunk {
    uint32_t first_chunk = 0;
    uint32_t samples_per_chunk = 0;
    uint32_t description_index = 0;
};

struct RunEntry {
    uint32_t count = 0;
    int64_t value = 0;  // stts delta, or ctts offset (signed in version 1)
};

struct SampleTables {
    std::vector<RunEntry> time_to_sample;
    std::vector<RunEntry> composition_offsets;
    bool has_sync_table = false;
    std::vector<uint32_t> sync_samples;  // 1-based sample numbers, as stored
    uint32_t sample_count = 0;
    uint32_t constant_size = 0;          // non-zero: every sample has this size
    std::vector<uint32_t> sizes;         // otherwise one per sample
    std::vector<SampleToChunk> sample_to_chunk;
    std::vector<uint64_t> chunk_offsets;
    uint64_t first_decode_time = 0;  // of sample 1: a first fragment's decode time may be later than 0
};

struct Track {
    uint32_t id = 0;
    FourCC handler = 0;
    uint32_t timescale = 0;
    uint64_t media_duration = 0;
    std::string language;            // ISO 639-2/T code, e.g. "und"
    uint32_t display_width = 0;      // tkhd, 16.16 fixed point
    uint32_t display_height = 0;
    std::array<int32_t, 9> matrix{};  // tkhd transformation matrix
    std::vector<EditEntry> edits;
    std::vector<SampleEntry> entries;
    SampleTables tables;
    uint32_t fragment_runs = 0;  // track runs of movie fragments that named this track
    // Whether the file says the track has media: a media duration above 0, or movie fragments
    // for it. A track that says so but whose tables hold no sample has media this reader
    // cannot find, and a copy of it must not pass for a copy of the track.
    bool declares_media() const { return media_duration > 0 || fragment_runs > 0; }
};

// What a sample is, from the tables alone.
struct SampleInfo {
    uint64_t decode_time = 0;
    uint32_t duration = 0;
    int32_t rendering_offset = 0;
    bool sync = false;
    uint64_t offset = 0;
    uint32_t size = 0;
};

struct Sample {
    uint64_t decode_time = 0;
    uint32_t duration = 0;
    int32_t rendering_offset = 0;
    bool sync = false;
    std::vector<uint8_t> bytes;
};

// A parsed movie: the file type, the movie timescale and the tracks by id, with sample access.
class Mp4File {
public:
    // Parses the box structure of `file`, which holds `file_size` bytes.
    static Result<Mp4File> parse(BufferedFile file, uint64_t file_size);

    const FileType& file_type() const { return ftyp_; }
    uint32_t movie_timescale() const { return movie_timescale_; }
    const std::map<uint32_t, Track>& tracks() const { return tracks_; }
    const Track* track(uint32_t id) const;
    uint64_t file_size() const { return file_size_; }

    Result<uint32_t> sample_count(uint32_t track_id) const;
    // Index from 1. Nothing when no sample stands at that index. Reading in index order costs
    // O(1) per sample; any other order restarts the track's cursor.
    Result<std::optional<SampleInfo>> sample_info(uint32_t track_id, uint32_t index);
    Result<std::optional<Sample>> read_sample(uint32_t track_id, uint32_t index);
    // The bytes of a sample that sample_info described, read straight into `out`; fails with
    // the same text as read_sample.
    Status read_sample_bytes(uint32_t track_id, uint32_t index, const SampleInfo& info, std::span<uint8_t> out);

private:
    struct Cursor {
        uint32_t next = 1;  // sample number the cursor stands at
        uint64_t decode_time = 0;
        size_t stts = 0, stts_used = 0;
        size_t ctts = 0, ctts_used = 0;
        size_t stss = 0;
        size_t stsc = 0;
        uint32_t chunk = 0;  // 1-based; 0 before the first sample
        uint32_t in_chunk = 0;
        uint64_t chunk_pos = 0;
        std::optional<SampleInfo> last;  // sample next - 1, so asking for it twice costs nothing
    };

    Mp4File(BufferedFile file) : file_(std::move(file)) {}
    Result<SampleInfo> step(const Track& track, Cursor& cursor) const;

    BufferedFile file_;
    uint64_t file_size_ = 0;
    FileType ftyp_;
    uint32_t movie_timescale_ = 0;
    std::map<uint32_t, Track> tracks_;
    std::map<uint32_t, Cursor> cursors_;
};

// Parses one trak box; exposed for tests and for writers that copy a track's tables.
Result<Track> parse_track(const Box& trak);

// Parses an AudioSpecificConfig's leading fields into `info`; false when they are unreadable.
bool parse_audio_specific_config(std::span<const uint8_t> asc, EsdsInfo& info);

}  // namespace korvane::media::mp4
