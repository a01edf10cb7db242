// ISO base media (MP4) boxes: a bounds-checked box tree that can be parsed, edited and
// serialised again, a buffered read-only file, and the track and sample tables of a movie.
//
// Everything read from a file is outside input: every size, count and offset is checked
// against the bytes that hold it and against the file's size before it is used, and the
// error texts say which box was wrong. Errors are the texts of Result; no call throws.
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
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvane::media::mp4 {

using FourCC = uint32_t;

constexpr FourCC fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The code as text; bytes outside printable ASCII are shown as \xNN.
std::string fourcc_text(FourCC code);

// Big-endian reader over bytes in memory. A read past the end returns 0 and makes the reader
// fail for good, so a parse step can read a whole record and check ok() once; counts that
// drive loops or allocations must be checked with has() first.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    bool has(uint64_t bytes) const { return ok_ && bytes <= data_.size() - pos_; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u24();
    uint32_t u32();
    uint64_t u64();
    void skip(uint64_t bytes);
    std::span<const uint8_t> bytes(uint64_t count);
    std::span<const uint8_t> rest();

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Big-endian writer appending to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bytes(std::span<const uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
    void zeros(size_t count) { out_.insert(out_.end(), count, 0); }
    // Starts a box whose size is patched by end_box; returns the box's start position.
    size_t begin_box(FourCC type);
    size_t begin_full_box(FourCC type, uint8_t version, uint32_t flags);
    void end_box(size_t start);
    size_t size() const { return out_.size(); }

private:
    std::vector<uint8_t>& out_;
};

// One box of a tree held in memory. A container holds child boxes (after `prefix`, the fixed
// fields some containers carry before their children, such as the version and flags of a
// full-box meta); a leaf holds its payload bytes after the header.
struct Box {
    FourCC type = 0;
    bool container = false;
    std::vector<uint8_t> prefix;
    std::vector<uint8_t> payload;
    std::vector<Box> children;

    Box* child(FourCC t);
    const Box* child(FourCC t) const;
    // Follows a path of child types, e.g. {"trak"}, {"mdia"}, ... ; null when a step is missing.
    Box* find(std::initializer_list<FourCC> path);
    const Box* find(std::initializer_list<FourCC> path) const;
};

// Whether boxes of this type are parsed as containers. Items inside an ilst are containers too;
// that is decided by the parent, see parse_boxes.
bool is_container_type(FourCC type);

// Parses the boxes that fill `data` completely. `parent` is the type of the enclosing box (0 at
// the top), which decides how children of ilst and meta are read. Fails on a size that does
// not fit, on trailing bytes that are not a box, and deeper than 32 levels.
Result<std::vector<Box>> parse_boxes(std::span<const uint8_t> data, FourCC parent = 0);

// Total serialised size of a box with its header (64-bit sizes are used where needed).
uint64_t serialized_size(const Box& box);
void serialize(const Box& box, std::vector<uint8_t>& out);

// Adds `delta` to every chunk offset (stco and co64 entries) in the movie box that is at or
// after `from`: what moving the media data by delta bytes needs. Fails without changing
// anything when a 32-bit stco entry would leave its range.
Status shift_chunk_offsets(Box& moov, uint64_t from, int64_t delta);

// A file opened read-only, read through one 8 KiB buffer. Reads of a buffer's size or more go
// straight to the file.
class BufferedFile {
public:
    static constexpr size_t kBufferSize = 8192;

    // Failure: the system error text of open(2).
    static Result<BufferedFile> open(const std::string& path);
    BufferedFile(BufferedFile&& other) noexcept;
    BufferedFile& operator=(BufferedFile&& other) noexcept;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile();

    // Failure: the system error text of fstat(2).
    Result<uint64_t> size() const;
    // Fills `out` from `offset`; a file that ends first fails.
    Status read_at(uint64_t offset, std::span<uint8_t> out);

private:
    explicit BufferedFile(int fd) : fd_(fd) {}
    Status fill(uint64_t offset, std::span<uint8_t> out);

    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_offset_ = 0;
};

// A top-level box of a file, by position.
struct TopBox {
    FourCC type = 0;
    uint64_t offset = 0;       // of the header
    uint64_t size = 0;         // header included
    uint32_t header_size = 0;  // 8, or 16 with a 64-bit size
};

// Reads the top-level box headers of a file of `file_size` bytes. Every box must lie inside
// the file; a box of size 0 runs to the end of the file.
Result<std::vector<TopBox>> read_top_level(BufferedFile& file, uint64_t file_size);
// The same for a whole file held in memory.
Result<std::vector<TopBox>> read_top_level(std::span<const uint8_t> file);

// The movie box of a file as a tree; fails when there is not exactly one, or it is larger than
// kMaxMovieBox.
constexpr uint64_t kMaxMovieBox = 256ull << 20;
Result<Box> read_movie_box(BufferedFile& file, const std::vector<TopBox>& boxes);
// The same for a whole file held in memory, with `boxes` read from it by read_top_level.
Result<Box> read_movie_box(std::span<const uint8_t> file, const std::vector<TopBox>& boxes);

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

struct SampleEntry {
    FourCC type = 0;
    std::vector<uint8_t> box;  // the whole entry box, header included, as in the file
    std::optional<AvcInfo> avc;     // avc1 with a readable avcC
    std::optional<EsdsInfo> esds;   // mp4a with a readable esds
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
