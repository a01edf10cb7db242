/*
 * Builds an MP4 file from tracks and samples: callers add tracks, then samples, then call finish()
 * for a byte vector or finish_to() for a descriptor. The first request for the size or the output
 * fixes a Layout, which groups samples into chunks, interleaves the tracks' chunks by time,
 * assigns file offsets and builds the movie box. The file is written as file type, media data,
 * movie box, so the movie box's size never shifts a chunk offset. A sample carries its own bytes
 * or names a sample in a source Mp4File, which is read only while the output is written. Both
 * kinds of output pass through the same Sink.
 */
#include "media/mp4/writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/system_error.h"

namespace korvane::media::mp4 {

namespace {

// Chunks end after a second of media or this many bytes, whichever comes first.
constexpr uint64_t kChunkBytes = 1u << 20;

// Fixed-point unity transform: the first two diagonal values are 1.0 in 16.16, the last is 1.0 in
// 2.30.
constexpr std::array<int32_t, 9> kIdentity{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

// Rounds to the nearest tick by adding half of `from` before dividing: 2002 ticks at 30000 become
// 67 at 1000, as 66.73 rounds up. The 128-bit product cannot overflow, and a quotient beyond 64
// bits is clamped. `from` must not be 0; add_track() refuses such a track timescale.
uint64_t rescale(uint64_t value, uint32_t from, uint32_t to) {
    auto v = (static_cast<unsigned __int128>(value) * to + from / 2) / from;
    return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(v);
}

// Packs three lowercase letters into 5 bits each, 'a' being 1: "eng" is 5, 14, 7 and gives 0x15c7.
// Anything else, including an empty string, becomes "und" so that the field stays a valid code.
uint16_t pack_language(const std::string& lang) {
    if (lang.size() != 3) return 0x55c4;  // "und"
    uint16_t packed = 0;
    for (char c : lang) {
        if (c < 'a' || c > 'z') return 0x55c4;
        packed = uint16_t(packed << 5 | (c - 'a' + 1));
    }
    return packed;
}

// A run of consecutive samples of one track, stored contiguously in the media data: samples
// `first` up to, but not including, `first + count`.
struct Chunk {
    size_t first = 0;  // sample index in the track
    size_t count = 0;
    uint64_t start = 0;  // decode time in the output timeline
};

// One edit list entry with `duration` in the movie timescale and `media_time` in the track's own
// timescale; a media_time of -1 shows nothing for that duration.
struct Edit {
    uint64_t duration = 0;
    int64_t media_time = 0;
};

// Splits a track into chunks covering every sample once, in order. Limits are tested before a
// sample is added, so the sample that crosses one still belongs to the old chunk: with timescale
// 1000 and durations of 400, each full chunk holds three samples (1200 ticks). No chunk is ever
// empty, and a track without samples yields none.
template <typename Samples>
std::vector<Chunk> make_chunks(const Samples& samples, uint32_t timescale) {
    std::vector<Chunk> chunks;
    uint64_t time = 0, chunk_ticks = 0, chunk_bytes = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (chunks.empty() || chunk_ticks >= timescale || chunk_bytes >= kChunkBytes) {
            // The chunk starts with count 0 because the line after this block counts the current
            // sample into it.
            chunks.push_back({i, 0, time});
            chunk_ticks = chunk_bytes = 0;
        }
        ++chunks.back().count;
        chunk_ticks += samples[i].duration;
        chunk_bytes += samples[i].size;
        time += samples[i].duration;
    }
    return chunks;
}

void write_matrix(ByteWriter& w, const std::array<int32_t, 9>& m) {
    for (int32_t v : m) w.u32(static_cast<uint32_t>(v));
}

// `presentation_end` is the media time at which the last presented sample ends; the track is
// shown after `delay` ticks of nothing from media time `media` on.
std::vector<Edit> edits_for(int64_t presentation_end, uint64_t delay, int64_t media, uint32_t timescale,
                            uint32_t movie_timescale) {
    // Without a delay or a trimmed start the default presentation is already right, so no edit
    // list is needed; movie_box() then takes the track duration from the samples.
    if (delay == 0 && media == 0) return {};
    uint64_t end = presentation_end > 0 ? uint64_t(presentation_end) : 0;
    uint64_t from = media > 0 ? uint64_t(media) : 0;
    // Clamped at 0 so that a start at or past the presentation end gives an empty span and not an
    // unsigned wraparound.
    uint64_t shown = end > from ? end - from : 0;
    std::vector<Edit> edits;
    // The empty edit comes first, since edits play in list order. With timescale 1000, movie
    // timescale 600, a delay of 500 and an end at 3000, the list is {300, -1}, {1800, 0}.
    if (delay > 0) edits.push_back({rescale(delay, timescale, movie_timescale), -1});
    edits.push_back({rescale(shown, timescale, movie_timescale), static_cast<int64_t>(from)});
    return edits;
}

void write_file_type(ByteWriter& w, const FileType& file_type) {
    size_t ftyp = w.begin_box(fourcc("ftyp"));
    w.u32(file_type.major_brand);
    w.u32(file_type.minor_version);
    for (FourCC b : file_type.compatible_brands) w.u32(b);
    w.end_box(ftyp);
}

// Names one chunk by two 0-based indexes: the track, and the chunk within that track.
struct Pick {
    size_t track, chunk;
};

// The chunks of all tracks in the order they go into the media data: by start time, the
// earlier track first on a tie.
std::vector<Pick> interleave(const std::vector<std::vector<Chunk>>& chunks, const std::vector<uint32_t>& timescales) {
    // A merge of lists already sorted by start time: `next` holds each track's first chunk not yet
    // taken, and every round takes the earliest of them. A track's own chunks therefore keep their
    // order, which the choice of offset width in write_chunk_tables() relies on.
    std::vector<Pick> order;
    std::vector<size_t> next(chunks.size(), 0);
    while (true) {
        std::optional<size_t> best;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (next[i] >= chunks[i].size()) continue;
            if (!best) { best = i; continue; }
            // a/ta < b/tb  <=>  a*tb < b*ta
            auto a = static_cast<unsigned __int128>(chunks[i][next[i]].start) * timescales[*best];
            // Cross-multiplying in 128 bits compares times of different timescales exactly. A
            // start of 1500 at 1000 against 48000 at 48000 compares 72,000,000 with 48,000,000, so
            // the second goes first. The strict comparison below keeps the earlier track on a tie.
            auto b = static_cast<unsigned __int128>(chunks[*best][next[*best]].start) * timescales[i];
            if (a < b) best = i;
        }
        if (!best) break;
        order.push_back({*best, next[*best]++});
    }
    return order;
}

// A "free" box of 8 bytes stands before the media data so that its header can grow to a
// 64-bit size in place.
void write_media_data_header(ByteWriter& w, uint64_t data_size) {
    // The 8 added bytes are the short box header, which counts towards the 32-bit size.
    bool large = data_size + 8 > std::numeric_limits<uint32_t>::max();
    if (large) {
        // A 32-bit size of 1 announces a 64-bit size after the type. This header takes 16 bytes,
        // as do the free box and short header of the other branch, so the media data starts at the
        // same place either way.
        w.u32(1);
        w.u32(fourcc("mdat"));
        w.u64(data_size + 16);
    } else {
        w.u32(8);
        w.u32(fourcc("free"));
        w.u32(static_cast<uint32_t>(data_size + 8));
        w.u32(fourcc("mdat"));
    }
}

// `duration` is in the movie timescale. Version 1 of the box widens the creation and modification
// times together with the duration, so the two zero times before the timescale must change width
// with it.
void write_movie_header(ByteWriter& w, uint32_t timescale, uint64_t duration, size_t track_count) {
    bool wide = duration > std::numeric_limits<uint32_t>::max();
    size_t mvhd = w.begin_full_box(fourcc("mvhd"), wide ? 1 : 0, 0);
    if (wide) { w.u64(0); w.u64(0); } else { w.u32(0); w.u32(0); }
    w.u32(timescale);
    if (wide) w.u64(duration); else w.u32(static_cast<uint32_t>(duration));
    w.u32(0x00010000);  // rate 1.0
    w.u16(0x0100);      // volume 1.0
    w.zeros(10);
    write_matrix(w, kIdentity);
    w.zeros(24);
    // The next free track id; tracks are numbered from 1 to track_count.
    w.u32(static_cast<uint32_t>(track_count + 1));
    w.end_box(mvhd);
}

// `duration` is in the movie timescale and includes any empty edit, unlike the one in the media
// header, which is in the track's timescale.
void write_track_header(ByteWriter& w, const TrackDescription& d, uint32_t id, uint64_t duration) {
    bool video = d.kind == TrackKind::Video;
    bool wide = duration > std::numeric_limits<uint32_t>::max();
    size_t tkhd = w.begin_full_box(fourcc("tkhd"), wide ? 1 : 0, 0x3);  // enabled, in movie
    if (wide) { w.u64(0); w.u64(0); } else { w.u32(0); w.u32(0); }
    w.u32(id);
    w.u32(0);
    if (wide) w.u64(duration); else w.u32(static_cast<uint32_t>(duration));
    w.zeros(8);
    w.u16(0);                    // layer
    w.u16(0);                    // alternate group
    w.u16(video ? 0 : 0x0100);   // volume
    w.u16(0);
    write_matrix(w, d.matrix);
    // The sizes are written as given in the description; a sound track has no picture area and
    // gets 0.
    w.u32(video ? d.display_width : 0);
    w.u32(video ? d.display_height : 0);
    w.end_box(tkhd);
}

// Writes nothing for an empty list. The box has one version for all its entries, so a single value
// too large for 32 bits widens every entry.
void write_edit_list(ByteWriter& w, const std::vector<Edit>& edits) {
    if (edits.empty()) return;
    bool wide = false;
    for (const auto& e : edits)
        wide |= e.duration > std::numeric_limits<uint32_t>::max() || e.media_time > std::numeric_limits<int32_t>::max();
    size_t edts = w.begin_box(fourcc("edts"));
    size_t elst = w.begin_full_box(fourcc("elst"), wide ? 1 : 0, 0);
    w.u32(static_cast<uint32_t>(edits.size()));
    for (const auto& e : edits) {
        if (wide) {
            w.u64(e.duration);
            // The cast keeps the bit pattern, so the -1 of an empty edit becomes all ones and
            // reads back as -1 in either width.
            w.u64(static_cast<uint64_t>(e.media_time));
        } else {
            w.u32(static_cast<uint32_t>(e.duration));
            w.u32(static_cast<uint32_t>(e.media_time));
        }
        // Playback rate 1.0, as an integer part and a fraction part.
        w.u16(1);
        w.u16(0);
    }
    w.end_box(elst);
    w.end_box(edts);
}

// `duration` is the sum of the sample durations in the track's own timescale, whatever the edit
// list shows of it.
void write_media_header(ByteWriter& w, const TrackDescription& d, uint64_t duration) {
    bool wide = duration > std::numeric_limits<uint32_t>::max();
    size_t mdhd = w.begin_full_box(fourcc("mdhd"), wide ? 1 : 0, 0);
    if (wide) { w.u64(0); w.u64(0); } else { w.u32(0); w.u32(0); }
    w.u32(d.timescale);
    if (wide) w.u64(duration); else w.u32(static_cast<uint32_t>(duration));
    w.u16(pack_language(d.language));
    w.u16(0);
    w.end_box(mdhd);
}

void write_handler(ByteWriter& w, bool video) {
    size_t hdlr = w.begin_full_box(fourcc("hdlr"), 0, 0);
    w.u32(0);
    w.u32(video ? fourcc("vide") : fourcc("soun"));
    w.zeros(12);
    const char* name = video ? "VideoHandler" : "SoundHandler";
    // The added 1 writes the terminating zero, which the name field needs.
    w.bytes(std::span(reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1));
    w.end_box(hdlr);
}

// The media header of the kind (vmhd or smhd) and the data reference to this file.
void write_media_information_headers(ByteWriter& w, bool video) {
    if (video) {
        // The standard fixes the flags of vmhd at 1, while smhd has 0.
        size_t vmhd = w.begin_full_box(fourcc("vmhd"), 0, 1);
        w.zeros(8);
        w.end_box(vmhd);
    } else {
        size_t smhd = w.begin_full_box(fourcc("smhd"), 0, 0);
        w.zeros(4);
        w.end_box(smhd);
    }
    size_t dinf = w.begin_box(fourcc("dinf"));
    size_t dref = w.begin_full_box(fourcc("dref"), 0, 0);
    w.u32(1);
    // Flag 1 says the media is in this same file, so the entry carries no location string.
    size_t url = w.begin_full_box(fourcc("url "), 0, 1);  // media in this file
    w.end_box(url);
    w.end_box(dref);
    w.end_box(dinf);
}

// A table of (count, value) runs of equal consecutive values.
template <typename Samples, typename ValueOf>
void write_runs(ByteWriter& w, FourCC type, uint8_t version, const Samples& samples, ValueOf value_of) {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    for (const auto& s : samples) {
        uint32_t v = value_of(s);
        // Only neighbours are merged, since the table must keep sample order: durations 10, 10,
        // 20, 10 become (2,10), (1,20), (1,10).
        if (!list.empty() && list.back().second == v) ++list.back().first;
        else list.push_back({1, v});
    }
    size_t box = w.begin_full_box(type, version, 0);
    w.u32(static_cast<uint32_t>(list.size()));
    for (auto [count, v] : list) w.u32(count), w.u32(v);
    w.end_box(box);
}

// Composition offsets are written only when some sample has one. They are unsigned in version 0
// and signed in version 1, so a single negative offset selects version 1 for the whole table; the
// cast leaves the bits as they are.
template <typename Samples>
void write_timing_tables(ByteWriter& w, const Samples& samples) {
    write_runs(w, fourcc("stts"), 0, samples, [](const auto& s) { return s.duration; });
    bool any_offset = false, negative = false;
    for (const auto& s : samples) any_offset |= s.rendering_offset != 0, negative |= s.rendering_offset < 0;
    if (any_offset)
        write_runs(w, fourcc("ctts"), negative ? 1 : 0, samples,
                   [](const auto& s) { return static_cast<uint32_t>(s.rendering_offset); });
}

// A file without this table declares every sample a sync sample, so it is left out only in that
// case. A track with samples but no sync sample still gets the table, with a count of 0.
template <typename Samples>
void write_sync_table(ByteWriter& w, const Samples& samples) {
    bool all_sync = std::all_of(samples.begin(), samples.end(), [](const auto& s) { return s.sync; });
    if (all_sync) return;
    size_t stss = w.begin_full_box(fourcc("stss"), 0, 0);
    // The count is known only after the loop, so its place is remembered and filled in afterwards.
    size_t count_at = w.size();
    w.u32(0);
    uint32_t count = 0;
    for (size_t s = 0; s < samples.size(); ++s)
        if (samples[s].sync) w.u32(static_cast<uint32_t>(s + 1)), ++count;
    w.patch_u32(count_at, count);
    w.end_box(stss);
}

template <typename Samples>
void write_size_table(ByteWriter& w, const Samples& samples) {
    size_t stsz = w.begin_full_box(fourcc("stsz"), 0, 0);
    // A common size of 0 tells readers that one size per sample follows.
    w.u32(0);
    w.u32(static_cast<uint32_t>(samples.size()));
    for (const auto& s : samples) w.u32(s.size);
    w.end_box(stsz);
}

// Writes the samples-per-chunk table and the chunk offsets. `offsets` must hold one entry for each
// chunk, in the same order.
void write_chunk_tables(ByteWriter& w, const std::vector<Chunk>& chunks, const std::vector<uint64_t>& offsets) {
    size_t stsc = w.begin_full_box(fourcc("stsc"), 0, 0);
    size_t count_at = w.size();
    w.u32(0);
    uint32_t entries = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
        uint32_t n = static_cast<uint32_t>(chunks[c].count);
        // An entry holds until the next one's first chunk, so only a change of count is written:
        // chunks of 3, 3 and 2 samples give (1,3) and (3,2), with chunk numbers from 1.
        if (c > 0 && chunks[c - 1].count == n) continue;
        w.u32(static_cast<uint32_t>(c + 1));
        w.u32(n);
        // Always the first sample description, as movie_box() writes exactly one per track.
        w.u32(1);
        ++entries;
    }
    w.patch_u32(count_at, entries);
    w.end_box(stsc);

    // Offsets of a track never decrease, so testing the last one covers them all. Each track
    // chooses its width separately.
    bool wide = !offsets.empty() && offsets.back() > std::numeric_limits<uint32_t>::max();
    size_t stco = w.begin_full_box(wide ? fourcc("co64") : fourcc("stco"), 0, 0);
    w.u32(static_cast<uint32_t>(offsets.size()));
    for (uint64_t o : offsets) {
        if (wide) w.u64(o); else w.u32(static_cast<uint32_t>(o));
    }
    w.end_box(stco);
}

}  // namespace

// Everything derived from the samples before output starts. It is computed once, and both
// file_size() and write_file() use it, so the reported size and the written bytes come from the
// same plan.
struct Mp4Writer::Layout {
    std::vector<std::vector<Chunk>> chunks;      // per track
    std::vector<Pick> order;                     // chunks in media data order
    std::vector<std::vector<uint64_t>> offsets;  // per track, per chunk
    uint64_t data_size = 0;
    std::vector<uint8_t> head;  // the file type box and the media data box's header
    std::vector<uint8_t> moov;
};

// Where the finished file goes: a byte vector, or a descriptor behind one buffer.
//
// A file written to a descriptor is flushed to disk before it is used, so the sink starts the
// disk writes of every kWritebackBytes as it goes: the disk works while the rest is copied, the
// flush waits for the tail alone, and a file of gigabytes does not pile up as unwritten pages.
class Mp4Writer::Sink {
public:
    static constexpr size_t kBufferSize = 1u << 20;
    static constexpr uint64_t kWritebackBytes = 8u << 20;

    explicit Sink(std::vector<uint8_t>& memory) : memory_(&memory) {}
    explicit Sink(int fd) : fd_(fd), buffer_(new uint8_t[kBufferSize]) {
        // Disk writes are started by file range; a descriptor without a position (a pipe)
        // gets none.
        if (off_t at = ::lseek(fd, 0, SEEK_CUR); at >= 0) {
            // Ranges for the disk writes are file positions, so counting begins where the
            // descriptor stands now and not at 0.
            position_ = writeback_from_ = static_cast<uint64_t>(at);
            by_range_ = true;
        }
    }

    // Small pieces are gathered in the buffer. A piece that does not fit flushes the buffer first,
    // which keeps the byte order; one as large as the whole buffer then goes out directly without
    // a copy.
    Status put(std::span<const uint8_t> bytes) {
        if (memory_) {
            memory_->insert(memory_->end(), bytes.begin(), bytes.end());
            return {};
        }
        if (used_ + bytes.size() > kBufferSize) {
            if (Status s = flush(); !s) return s;
            if (bytes.size() >= kBufferSize) return write(bytes);
        }
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }

    // Room for the next `size` bytes in the buffer, so that they can be read straight into it,
    // after flushing what is there where they would not fit; committed with commit(). Empty
    // where they never fit, and in memory: then they go through put().
    Result<std::span<uint8_t>> room(size_t size) {
        // An empty span is a normal answer and not an error; a `size` of 0 gives one too. The
        // caller then reads elsewhere and uses put().
        if (memory_ || size >= kBufferSize) return std::span<uint8_t>();
        if (used_ + size > kBufferSize) {
            if (Status s = flush(); !s) return err(s.take_error());
        }
        return std::span<uint8_t>(buffer_.get() + used_, size);
    }
    // Counts bytes already placed in the span from room(). Nothing else may be put or flushed
    // between the two calls, and `size` must not exceed what was asked for.
    void commit(size_t size) { used_ += size; }

    Status flush() {
        if (memory_ || used_ == 0) return {};
        Status s = write({buffer_.get(), used_});
        // Cleared even when the write failed, so the buffered bytes are not offered a second time.
        used_ = 0;
        return s;
    }

private:
    Status write(std::span<const uint8_t> bytes) {
        // write_all() returns 0 on success; its special value for a write that took nothing is
        // reported as an I/O error.
        if (const int failed = base::write_all(fd_, bytes.data(), bytes.size()); failed != 0)
            return err(base::os_error_text(failed == base::kWroteNothing ? EIO : failed));
        position_ += bytes.size();
        if (by_range_ && position_ - writeback_from_ >= kWritebackBytes) {
            // Only a start, without waiting: the flush after the writer reports any failure.
            ::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(position_ - writeback_from_),
                              SYNC_FILE_RANGE_WRITE);
            writeback_from_ = position_;
        }
        return {};
    }

    std::vector<uint8_t>* memory_ = nullptr;
    int fd_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    bool by_range_ = false;
    uint64_t position_ = 0;        // the file offset the next byte goes to
    uint64_t writeback_from_ = 0;  // the first byte whose disk write has not been started
};

// Checks the timescale here because every duration in the movie and track headers is expressed in
// it.
Result<Mp4Writer> Mp4Writer::start(FileType file_type, uint32_t movie_timescale) {
    if (movie_timescale == 0) return err("the movie timescale is 0");
    Mp4Writer w;
    w.file_type_ = std::move(file_type);
    w.movie_timescale_ = movie_timescale;
    return w;
}

// Returns the new track's id, which is its position counted from 1.
Result<uint32_t> Mp4Writer::add_track(const TrackDescription& d) {
    if (d.timescale == 0) return err("the track timescale is 0");
    ByteReader r(d.sample_entry);
    uint32_t size = r.u32();
    // Skips the type and six reserved bytes, up to the two-byte data reference index at offset 14.
    // The check below requires at least 16 bytes, so the writes to bytes 14 and 15 stay inside the
    // entry.
    r.skip(4 + 6);
    if (!r.ok() || size != d.sample_entry.size() || size < 16) return err("the sample entry is not one whole box");
    OutTrack t;
    t.description = d;
    // The output has one data reference, so the entry points at it.
    t.description.sample_entry[14] = 0;
    t.description.sample_entry[15] = 1;
    tracks_.push_back(std::move(t));
    return static_cast<uint32_t>(tracks_.size());
}

// Appends a sample in decode order; its decode time is the sum of the durations before it. Once
// the layout exists no sample is accepted, since the offsets and tables are already computed.
Status Mp4Writer::add_sample(uint32_t track_id, OutSample sample) {
    if (track_id == 0 || track_id > tracks_.size()) return err(fmt::format("there is no output track {}", track_id));
    if (layout_) return err("the file is already laid out");
    OutTrack& t = tracks_[track_id - 1];
    if (t.samples.size() == std::numeric_limits<uint32_t>::max()) return err("a track holds too many samples");
    // Durations are u32 and a track holds fewer than 2^32 samples, so this stays far inside i64.
    int64_t shown_until = static_cast<int64_t>(t.duration) + sample.rendering_offset + sample.duration;
    // The maximum is needed because decode order can differ from display order: a sample at 0 with
    // offset 200 and duration 100 ends at 300, and the next, at 100 with offset 0, ends at 200.
    // The end stays 300.
    t.presentation_end = std::max(t.presentation_end, shown_until);
    t.duration += sample.duration;
    t.samples.push_back(std::move(sample));
    return {};
}

// Takes over the sample's bytes, which stay in memory until written. Its decode_time is not used:
// the output timeline follows from the durations.
Status Mp4Writer::write_sample(uint32_t track_id, Sample sample) {
    if (sample.bytes.size() > std::numeric_limits<uint32_t>::max()) return err("a sample is larger than 4 GiB");
    OutSample out;
    out.duration = sample.duration;
    out.rendering_offset = sample.rendering_offset;
    out.sync = sample.sync;
    out.size = static_cast<uint32_t>(sample.bytes.size());
    out.bytes = std::move(sample.bytes);
    return add_sample(track_id, std::move(out));
}

// Records only a pointer to `source` and the sample's place, without reading any media. `source`
// must stay alive and at the same address until the output is written.
Status Mp4Writer::write_sample_from(uint32_t track_id, Mp4File& source, uint32_t source_track, uint32_t index,
                                    const SampleInfo& info) {
    OutSample out;
    out.duration = info.duration;
    out.rendering_offset = info.rendering_offset;
    out.sync = info.sync;
    out.size = info.size;
    out.source = &source;
    out.source_track = source_track;
    out.source_index = index;
    out.info = info;
    return add_sample(track_id, std::move(out));
}

Status Mp4Writer::set_presentation_start(uint32_t track_id, int64_t media_time) {
    if (media_time >= 0) return set_presentation(track_id, 0, media_time);
    // A negative start means the track appears later, so it becomes a delay: -5 gives 4 + 1 = 5.
    // Adding 1 before negating avoids overflow for the smallest int64_t.
    return set_presentation(track_id, static_cast<uint64_t>(-(media_time + 1)) + 1, 0);
}

// `delay` and `media_time` are both in the track's timescale; edits_for() converts what the edit
// list needs in the movie timescale.
Status Mp4Writer::set_presentation(uint32_t track_id, uint64_t delay, int64_t media_time) {
    if (track_id == 0 || track_id > tracks_.size()) return err(fmt::format("there is no output track {}", track_id));
    if (media_time < 0) return err("a track cannot be shown from before its media");
    tracks_[track_id - 1].presentation_delay = delay;
    tracks_[track_id - 1].presentation_media = media_time;
    return {};
}

// Fixes the layout as a side effect, so add_sample() fails after this call.
uint64_t Mp4Writer::file_size() {
    const Layout& layout = lay_out();
    return layout.head.size() + layout.data_size + layout.moov.size();
}

Result<std::vector<uint8_t>> Mp4Writer::finish() {
    std::vector<uint8_t> out;
    // Reserving the exact final size lets the sink append without reallocating the vector.
    out.reserve(file_size());
    Sink sink(out);
    bool write_failed = false;
    if (Status s = write_file(sink, write_failed); !s) return err(s.take_error());
    return out;
}

// Chunk offsets count from the first byte written here, so the descriptor has to stand at the
// start of the file. `write_failed` is only ever set to true; the caller initialises it to false.
Status Mp4Writer::finish_to(int fd, bool& write_failed) {
    Sink sink(fd);
    return write_file(sink, write_failed);
}

// The chunk plan, the offsets it gives every chunk and the boxes around the media data; the
// movie box can be built before the media data is written since every size is known.
const Mp4Writer::Layout& Mp4Writer::lay_out() {
    if (layout_) return *layout_;
    auto layout = std::make_shared<Layout>();
    std::vector<uint32_t> timescales;
    for (const auto& t : tracks_) {
        layout->chunks.push_back(make_chunks(t.samples, t.description.timescale));
        timescales.push_back(t.description.timescale);
        for (const auto& s : t.samples) layout->data_size += s.size;
    }
    layout->order = interleave(layout->chunks, timescales);

    ByteWriter head(layout->head);
    write_file_type(head, file_type_);
    write_media_data_header(head, layout->data_size);

    layout->offsets.resize(tracks_.size());
    for (size_t i = 0; i < tracks_.size(); ++i) layout->offsets[i].resize(layout->chunks[i].size());
    // The head ends with the media data box's header, so the first chunk starts right behind it.
    // Walking the chunks in interleaved order here must match the loop in write_file(), or the
    // tables would point at the wrong bytes.
    uint64_t at = layout->head.size();
    for (const Pick& p : layout->order) {
        const Chunk& c = layout->chunks[p.track][p.chunk];
        layout->offsets[p.track][p.chunk] = at;
        for (size_t s = c.first; s < c.first + c.count; ++s) at += tracks_[p.track].samples[s].size;
    }
    layout->moov = movie_box(*layout);
    layout_ = std::move(layout);
    return *layout_;
}

Status Mp4Writer::write_file(Sink& sink, bool& write_failed) {
    const Layout& layout = lay_out();
    // Marks output errors, so that the caller can tell them from a failure to read a source
    // sample, which leaves the flag alone.
    auto put = [&](std::span<const uint8_t> bytes) -> Status {
        Status s = sink.put(bytes);
        if (!s) write_failed = true;
        return s;
    };
    if (Status s = put(layout.head); !s) return s;
    std::vector<uint8_t> scratch;
    for (const Pick& p : layout.order) {
        const Chunk& c = layout.chunks[p.track][p.chunk];
        for (size_t i = c.first; i < c.first + c.count; ++i) {
            OutSample& sample = tracks_[p.track].samples[i];
            if (sample.source) {
                // Read into the sink's own buffer where the sample fits, else through scratch.
                auto room = sink.room(sample.size);
                if (!room) {
                    write_failed = true;
                    return err(room.take_error());
                }
                std::span<uint8_t> into = *room;
                if (into.empty()) {
                    scratch.resize(sample.size);
                    into = scratch;
                }
                if (Status s = sample.source->read_sample_bytes(sample.source_track, sample.source_index, sample.info,
                                                                into);
                    !s)
                    return s;
                // Bytes read into the sink's buffer only need counting; those in scratch still
                // have to be copied or written.
                if (!room->empty()) {
                    sink.commit(into.size());
                } else if (Status s = put(into); !s) {
                    return s;
                }
            } else {
                if (Status s = put(sample.bytes); !s) return s;
                std::vector<uint8_t>().swap(sample.bytes);  // the written copy is the only one kept
            }
        }
    }
    if (Status s = put(layout.moov); !s) return s;
    if (Status s = sink.flush(); !s) {
        write_failed = true;
        return s;
    }
    // Reached only after everything was written. The writer drops its tracks and layout, so
    // earlier track ids are no longer valid.
    tracks_.clear();
    layout_.reset();
    return {};
}

// Builds the whole movie box from the tracks and the finished chunk offsets. Edits and durations
// are computed for all tracks first, because the movie header precedes the tracks and needs the
// longest duration.
std::vector<uint8_t> Mp4Writer::movie_box(const Layout& layout) const {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    std::vector<std::vector<Edit>> edits;
    std::vector<uint64_t> track_durations;  // movie timescale
    uint64_t movie_duration = 0;
    for (const auto& t : tracks_) {
        edits.push_back(edits_for(t.presentation_end, t.presentation_delay, t.presentation_media, t.description.timescale,
                                  movie_timescale_));
        uint64_t d = 0;
        if (edits.back().empty()) {
            d = rescale(t.duration, t.description.timescale, movie_timescale_);
        } else {
            // Adding the rounded edit durations, and not rescaling their sum, makes the track
            // header agree exactly with its edit list.
            for (const auto& e : edits.back()) d += e.duration;
        }
        track_durations.push_back(d);
        movie_duration = std::max(movie_duration, d);
    }

    size_t moov = w.begin_box(fourcc("moov"));
    write_movie_header(w, movie_timescale_, movie_duration, tracks_.size());
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const OutTrack& t = tracks_[i];
        const TrackDescription& d = t.description;
        bool video = d.kind == TrackKind::Video;
        size_t trak = w.begin_box(fourcc("trak"));
        write_track_header(w, d, static_cast<uint32_t>(i + 1), track_durations[i]);
        write_edit_list(w, edits[i]);

        size_t mdia = w.begin_box(fourcc("mdia"));
        write_media_header(w, d, t.duration);
        write_handler(w, video);
        size_t minf = w.begin_box(fourcc("minf"));
        write_media_information_headers(w, video);

        // Boxes are nested by begin and end pairs, so each must be closed in the reverse order of
        // opening for the sizes to come out right.
        size_t stbl = w.begin_box(fourcc("stbl"));
        size_t stsd = w.begin_full_box(fourcc("stsd"), 0, 0);
        w.u32(1);
        w.bytes(d.sample_entry);
        w.end_box(stsd);
        write_timing_tables(w, t.samples);
        write_sync_table(w, t.samples);
        write_size_table(w, t.samples);
        write_chunk_tables(w, layout.chunks[i], layout.offsets[i]);
        w.end_box(stbl);

        w.end_box(minf);
        w.end_box(mdia);
        w.end_box(trak);
    }
    w.end_box(moov);
    return out;
}

}  // namespace korvane::media::mp4
