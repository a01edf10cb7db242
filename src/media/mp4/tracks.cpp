/*
 * Turns the boxes of an MP4 file into tables per track and answers queries for single samples from
 * them. Mp4File::parse checks the file type box, builds a Track from each trak, then lets
 * read_fragments append the samples of movie fragments to the same tables, so lookups need not
 * know where a sample came from. sample_info walks the tables with step, which advances a Cursor
 * kept per track between calls: going forward continues the walk, going back restarts it at sample
 * 1. read_sample adds the file read. Entry counts are checked against the payload before entries
 * are read.
 */
#include "media/mp4/tracks.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace korvane::media::mp4 {

namespace {

Err bad(FourCC box, std::string_view what) { return err(fmt::format("'{}' {}", fourcc_text(box), what)); }

// Reads an expandable descriptor length (1 to 4 bytes of 7 bits).
uint32_t descriptor_length(ByteReader& r) {
    // The high bit of a byte says that another follows: 0x81 0x05 gives 1 << 7 | 5 = 133. Reading
    // stops after the fourth byte even if its high bit is set. The length is not checked here, so
    // callers compare it with what their reader still has.
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b = r.u8();
        len = len << 7 | (b & 0x7f);
        if (!(b & 0x80)) break;
    }
    return len;
}

// Reads bits from the most significant end of each byte. It only views the data, which must
// outlive it.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> d) : d_(d) {}
    // The result holds at most 32 bits, so n must not exceed 32. When the data runs out the
    // position stays at the end, so later reads of one bit or more fail too.
    std::optional<uint32_t> bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= d_.size() * 8) return std::nullopt;
            v = v << 1 | ((d_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
            ++pos_;
        }
        return v;
    }

private:
    std::span<const uint8_t> d_;
    size_t pos_ = 0;
};

// Each nested descriptor gets a reader limited to its declared length, so an inner one cannot read
// into what follows the outer one. A wrong tag or a length that does not fit gives nothing; a
// missing decoder configuration is accepted.
std::optional<EsdsInfo> parse_esds(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    r.skip(4);  // version and flags
    if (r.u8() != 0x03) return std::nullopt;
    uint32_t es_len = descriptor_length(r);
    if (!r.has(es_len)) return std::nullopt;
    ByteReader es(r.bytes(es_len));
    es.skip(2);  // ES_ID
    uint8_t flags = es.u8();
    // Three flag bits each announce an optional field: two bytes, a length byte with that many
    // bytes after it, and two bytes. They have to be skipped in this order to land on the tag of
    // the next descriptor.
    if (flags & 0x80) es.skip(2);
    if (flags & 0x40) es.skip(es.u8());
    if (flags & 0x20) es.skip(2);
    if (es.u8() != 0x04) return std::nullopt;
    uint32_t dc_len = descriptor_length(es);
    if (!es.has(dc_len)) return std::nullopt;
    ByteReader dc(es.bytes(dc_len));
    EsdsInfo info;
    info.object_type_indication = dc.u8();
    dc.skip(4);  // stream type and buffer size
    info.max_bitrate = dc.u32();
    info.avg_bitrate = dc.u32();
    // Checked here because everything up to the bit rates is required, while the descriptor after
    // them may be absent.
    if (!dc.ok()) return std::nullopt;
    if (dc.remaining() > 0 && dc.u8() == 0x05) {
        uint32_t dsi_len = descriptor_length(dc);
        if (!dc.has(dsi_len)) return std::nullopt;
        auto dsi = dc.bytes(dsi_len);
        info.decoder_config.assign(dsi.begin(), dsi.end());
        // The result is not needed: a configuration that cannot be decoded leaves the audio fields
        // as they were, and its raw bytes stay in decoder_config.
        parse_audio_specific_config(info.decoder_config, info);
    }
    return info;
}

std::optional<AvcInfo> parse_avcc(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    AvcInfo info;
    r.skip(4);  // version, profile, compatibility, level
    // The low two bits hold the length minus one, so 0xff gives 4 and 0xfc gives 1.
    info.nal_length_size = uint8_t((r.u8() & 0x03) + 1);
    uint8_t sps_count = r.u8() & 0x1f;
    // The test of r.ok() ends the loop once a set runs past the payload; the check at the end then
    // rejects the whole record. Bytes after the picture parameter sets are ignored.
    for (int i = 0; i < sps_count && r.ok(); ++i) {
        auto n = r.u16();
        auto b = r.bytes(n);
        info.sps.emplace_back(b.begin(), b.end());
    }
    uint8_t pps_count = r.u8();
    for (int i = 0; i < pps_count && r.ok(); ++i) {
        auto n = r.u16();
        auto b = r.bytes(n);
        info.pps.emplace_back(b.begin(), b.end());
    }
    if (!r.ok()) return std::nullopt;
    return info;
}

// Sample entry layouts: 8 bytes of reserved and data reference index, then per kind.
constexpr size_t kVisualEntryFields = 8 + 70;
constexpr size_t kAudioEntryFields = 8 + 20;
// QuickTime sound descriptions of version 1 and 2 carry more fields before their children.
constexpr size_t kQuickTimeV1Fields = 16;
// With the 28 bytes of the plain audio entry, children start at 28 + 16 = 44 in version 1 and at
// 28 + 36 = 64 in version 2.
constexpr size_t kQuickTimeV2Fields = 36;

// The first box of `type` among the boxes that fill `data`, whole (header included); boxes are
// walked only as far as they are well formed, since QuickTime writers end a wave box with a
// terminator of their own.
std::optional<std::span<const uint8_t>> find_box(std::span<const uint8_t> data, FourCC type) {
    // pos never exceeds data.size(), because each step is checked against the bytes left; the
    // subtraction in the loop condition therefore cannot wrap.
    size_t pos = 0;
    while (data.size() - pos >= 8) {
        ByteReader r(data.subspan(pos));
        uint32_t size = r.u32();
        FourCC t = r.u32();
        // Sizes below 8 include the special values 0 (to the end) and 1 (64-bit size), which end
        // the walk here as well. Without this check a size of 0 would loop forever.
        if (size < 8 || size > data.size() - pos) return std::nullopt;
        if (t == type) return data.subspan(pos, size);
        pos += size;
    }
    return std::nullopt;
}

// The esds of an mp4a entry's children: beside them (ISO files, QuickTime version 0) or inside
// their wave box (QuickTime versions 1 and 2).
bool read_sound_descriptor(std::span<const uint8_t> children, SampleEntry& e) {
    // The result says whether an esds box was found, not whether it could be decoded: a malformed
    // one still fills esds_box while e.esds stays empty. find_box returns at least the 8 header
    // bytes, so both calls of subspan(8) stay in range.
    auto esds = find_box(children, fourcc("esds"));
    if (!esds) {
        auto wave = find_box(children, fourcc("wave"));
        if (wave) esds = find_box(wave->subspan(8), fourcc("esds"));
    }
    if (!esds) return false;
    e.esds_box.assign(esds->begin(), esds->end());
    e.esds = parse_esds(esds->subspan(8));
    return true;
}

// The caller guarantees at least the 28 bytes of kAudioEntryFields, which the reads down to the
// rate use up exactly: 8 + 2 + 6 + 2 + 6 + 4.
void parse_sound_entry(std::span<const uint8_t> content, SampleEntry& e) {
    ByteReader a(content);
    a.skip(8);
    uint16_t version = a.u16();
    a.skip(6);
    uint16_t channels = a.u16();
    a.skip(6);
    // The rate is a 16.16 fixed-point number, so 0xac440000 gives 44100.
    uint32_t rate = a.u32() >> 16;
    if (version == 0) {
        read_sound_descriptor(content.subspan(kAudioEntryFields), e);
        return;
    }
    QuickTimeSound qt;
    qt.version = version;
    size_t fields = kAudioEntryFields;
    if (version == 1) {
        qt.channels = channels;
        qt.sample_rate = rate;
        fields += kQuickTimeV1Fields;
    } else if (version == 2) {
        a.skip(4);  // size of the fields
        // Version 2 stores the rate as a 64-bit float. Its bits are copied into a double, since
        // reading them through a cast pointer would break the aliasing rules.
        uint64_t bits = a.u64();
        double rate64 = 0;
        static_assert(sizeof rate64 == sizeof bits);
        std::memcpy(&rate64, &bits, sizeof bits);
        uint32_t channels32 = a.u32();
        // More than 64 channels is taken as unknown and kept as 0.
        qt.channels = channels32 <= 64 ? channels32 : 0;
        // The range is tested before the cast because converting a double that does not fit an
        // integer is undefined. A NaN fails the comparisons and gives 0 too.
        qt.sample_rate = rate64 >= 1 && rate64 <= 1e6 ? static_cast<uint32_t>(rate64) : 0;
        fields += kQuickTimeV2Fields;
    }
    // Reached with a failed reader when a version 2 entry ends inside its extra fields; the entry
    // then keeps its raw box but gets no descriptor and no QuickTime data.
    if (!a.ok()) return;
    // An ISO writer's version 1 entry has no QuickTime fields: its children follow at once.
    bool found = content.size() >= fields && read_sound_descriptor(content.subspan(fields), e);
    // The first attempt changes e only when it finds an esds box, so this second one starts from
    // the same state.
    if (!found) read_sound_descriptor(content.subspan(kAudioEntryFields), e);
    e.quicktime = qt;
}

// Entries of other formats, and known ones too short for their fixed fields, are kept with their
// type and raw bytes instead of failing the track.
Result<std::vector<SampleEntry>> parse_stsd(const Box& stsd) {
    ByteReader r(stsd.payload);
    r.skip(4);
    uint32_t count = r.u32();
    // An entry takes at least 8 bytes, its size and type, which bounds the count before the loop.
    // The product is formed in 64 bits: in 32 bits a count of 0x20000000 times 8 would wrap to 0
    // and pass.
    if (!r.ok() || !r.has(uint64_t(count) * 8)) return bad(stsd.type, "is shorter than its entry count");
    std::vector<SampleEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        size_t start = r.position();
        uint32_t size = r.u32();
        FourCC type = r.u32();
        // The 8 header bytes have been read already, so only size - 8 more must be there; testing
        // size < 8 first keeps that from wrapping.
        if (!r.ok() || size < 8 || !r.has(size - 8)) return bad(stsd.type, "holds an entry of impossible size");
        auto content = r.bytes(size - 8);
        SampleEntry e;
        e.type = type;
        auto whole = std::span<const uint8_t>(stsd.payload).subspan(start, size);
        e.box.assign(whole.begin(), whole.end());
        if (type == fourcc("avc1") && content.size() >= kVisualEntryFields) {
            ByteReader v(content);
            // Width and height stand 24 bytes into the entry, behind the 8 common bytes and 16
            // more.
            v.skip(8 + 16);
            uint16_t width = v.u16();
            uint16_t height = v.u16();
            auto children = parse_boxes(content.subspan(kVisualEntryFields), type);
            // Children that cannot be parsed are no error: the entry simply has no avc.
            if (children) {
                for (const auto& c : *children) {
                    if (c.type != fourcc("avcC")) continue;
                    e.avc = parse_avcc(c.payload);
                    // The first avcC decides, readable or not. The dimensions have no place to go
                    // unless it was decoded.
                    if (e.avc) e.avc->width = width, e.avc->height = height;
                    break;
                }
            }
        } else if (type == fourcc("mp4a") && content.size() >= kAudioEntryFields) {
            parse_sound_entry(content, e);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Three letters of 5 bits each, 1 standing for 'a': 0x15c7 splits into 5, 14 and 7, which is
// "eng". Values outside 1 to 26 become '?', so the result has three characters for any input.
std::string decode_language(uint16_t packed) {
    std::string lang;
    for (int shift = 10; shift >= 0; shift -= 5) {
        int c = (packed >> shift) & 0x1f;
        lang.push_back(c >= 1 && c <= 26 ? char('a' + c - 1) : '?');
    }
    return lang;
}

// Composition offsets are read as signed in either version: writers put negative offsets in
// version 0 tables too.
Status parse_runs(const Box& box, bool signed_values, std::vector<RunEntry>& out) {
    ByteReader r(box.payload);
    r.skip(4);
    uint32_t count = r.u32();
    if (!r.ok() || !r.has(uint64_t(count) * 8)) return bad(box.type, "is shorter than its entry count");
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        RunEntry e;
        e.count = r.u32();
        uint32_t v = r.u32();
        // The same 32 bits 0xffffffff become -1 as a signed value and 4294967295 as an unsigned
        // one.
        e.value = signed_values ? int64_t(int32_t(v)) : int64_t(v);
        out.push_back(e);
    }
    return {};
}

// Time, size, chunk and offset tables are required; ctts and stss may be missing. The tables are
// not compared with each other here: step reports a sample that one of them does not cover, and
// fit_movie_tables does so for tracks continued by fragments.
Status parse_tables(const Box& stbl, SampleTables& t) {
    const Box* stts = stbl.child(fourcc("stts"));
    if (!stts) return err("sample table has no 'stts'");
    KORVANE_TRY(parse_runs(*stts, false, t.time_to_sample));
    if (const Box* ctts = stbl.child(fourcc("ctts"))) KORVANE_TRY(parse_runs(*ctts, true, t.composition_offsets));

    if (const Box* stss = stbl.child(fourcc("stss"))) {
        ByteReader r(stss->payload);
        r.skip(4);
        uint32_t count = r.u32();
        if (!r.ok() || !r.has(uint64_t(count) * 4)) return bad(stss->type, "is shorter than its entry count");
        // Set even when the table has no entries: an empty stss means that no sample is a
        // keyframe, a missing one that all are.
        t.has_sync_table = true;
        t.sync_samples.reserve(count);
        for (uint32_t i = 0; i < count; ++i) t.sync_samples.push_back(r.u32());
        // step moves through this list only forwards, so a number out of order would be missed.
        // Repeated numbers do no harm and pass.
        if (!std::is_sorted(t.sync_samples.begin(), t.sync_samples.end()))
            return err("'stss' sample numbers are not in ascending order");
    }

    if (const Box* stsz = stbl.child(fourcc("stsz"))) {
        ByteReader r(stsz->payload);
        r.skip(4);
        t.constant_size = r.u32();
        t.sample_count = r.u32();
        if (!r.ok()) return bad(stsz->type, "is truncated");
        // A size other than 0 holds for all samples and leaves sizes empty; 0 says that a size per
        // sample follows.
        if (t.constant_size == 0) {
            if (!r.has(uint64_t(t.sample_count) * 4)) return bad(stsz->type, "is shorter than its sample count");
            t.sizes.reserve(t.sample_count);
            for (uint32_t i = 0; i < t.sample_count; ++i) t.sizes.push_back(r.u32());
        }
    } else if (const Box* stz2 = stbl.child(fourcc("stz2"))) {
        ByteReader r(stz2->payload);
        r.skip(7);
        uint8_t field = r.u8();
        t.sample_count = r.u32();
        if (!r.ok() || (field != 4 && field != 8 && field != 16)) return bad(stz2->type, "has an invalid field size");
        // Rounds up to whole bytes: 5 samples of 4 bits are 20 bits and need (20 + 7) / 8 = 3
        // bytes.
        if (!r.has((uint64_t(t.sample_count) * field + 7) / 8)) return bad(stz2->type, "is shorter than its sample count");
        t.sizes.reserve(t.sample_count);
        for (uint32_t i = 0; i < t.sample_count; ++i) {
            if (field == 16) {
                t.sizes.push_back(r.u16());
            } else if (field == 8) {
                t.sizes.push_back(r.u8());
            } else {
                // One byte holds two sizes, the high half first, so the index is advanced a second
                // time inside the loop body. With 3 samples, 0x12 0x30 gives 1, 2, 3, and the last
                // low half is dropped.
                uint8_t b = r.u8();
                t.sizes.push_back(b >> 4);
                if (++i < t.sample_count) t.sizes.push_back(b & 0x0f);
            }
        }
    } else {
        return err("sample table has no 'stsz'");
    }

    const Box* stsc = stbl.child(fourcc("stsc"));
    if (!stsc) return err("sample table has no 'stsc'");
    {
        ByteReader r(stsc->payload);
        r.skip(4);
        uint32_t count = r.u32();
        if (!r.ok() || !r.has(uint64_t(count) * 12)) return bad(stsc->type, "is shorter than its entry count");
        t.sample_to_chunk.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            // Braces fix the order of evaluation from left to right, so the three reads follow the
            // order in the file; parentheses around constructor arguments would not promise that.
            SampleToChunk e{r.u32(), r.u32(), r.u32()};
            // Starting from 0 refuses a first chunk of 0, as chunks count from 1. The strict order
            // is what lets step search this table forwards only.
            uint32_t previous = t.sample_to_chunk.empty() ? 0 : t.sample_to_chunk.back().first_chunk;
            if (e.first_chunk <= previous) return err("'stsc' first chunks are not ascending from 1");
            t.sample_to_chunk.push_back(e);
        }
    }

    const Box* stco = stbl.child(fourcc("stco"));
    const Box* co64 = stbl.child(fourcc("co64"));
    if (!stco && !co64) return err("sample table has no chunk offsets");
    {
        // When both tables are present the 32-bit one is used. Either way the offsets are stored
        // in 64 bits.
        const Box& b = stco ? *stco : *co64;
        size_t entry = stco ? 4 : 8;
        ByteReader r(b.payload);
        r.skip(4);
        uint32_t count = r.u32();
        if (!r.ok() || !r.has(uint64_t(count) * entry)) return bad(b.type, "is shorter than its entry count");
        t.chunk_offsets.reserve(count);
        for (uint32_t i = 0; i < count; ++i) t.chunk_offsets.push_back(stco ? r.u32() : r.u64());
    }
    return {};
}

Status parse_edits(const Box& elst, std::vector<EditEntry>& out) {
    ByteReader r(elst.payload);
    uint8_t version = r.u8();
    r.skip(3);
    uint32_t count = r.u32();
    // An entry has two times and a 4-byte rate: 8 + 8 + 4 bytes in version 1, otherwise 4 + 4 + 4.
    if (!r.ok() || !r.has(uint64_t(count) * (version == 1 ? 20 : 12))) return bad(elst.type, "is shorter than its entry count");
    for (uint32_t i = 0; i < count; ++i) {
        EditEntry e;
        if (version == 1) {
            e.segment_duration = r.u64();
            e.media_time = static_cast<int64_t>(r.u64());
        } else {
            e.segment_duration = r.u32();
            // Goes through int32_t so that 0xffffffff becomes -1, the mark of an empty edit, and
            // not a large positive time.
            e.media_time = int32_t(r.u32());
        }
        e.rate_integer = static_cast<int16_t>(r.u16());
        e.rate_fraction = static_cast<int16_t>(r.u16());
        out.push_back(e);
    }
    return {};
}

// ---- Movie fragments

constexpr uint32_t kMaxFragmentBox = 64u << 20;
constexpr uint32_t kMaxEmptySamples = 1u << 20;
// Sample flags that make a fragment sample not a keyframe: the non-sync bit, and a sample that
// says it depends on others.
constexpr uint32_t kSampleIsNonSync = 0x00010000;
constexpr uint32_t kSampleDependsOnOthers = 0x01000000;

// The last resort for values that neither the run nor the tfhd gives. They stay 0 for a track
// without a trex.
struct FragmentDefaults {
    uint32_t duration = 0, size = 0, flags = 0;
};

// One sample of a run after parse_trun has settled each value, so append_run need not look at
// defaults.
struct RunSample {
    uint32_t duration = 0, size = 0, flags = 0;
    int32_t composition_offset = 0;
};

// What the reading of fragments keeps per track: the trex defaults and where the decode times of
// the samples so far end.
struct FragmentTrack {
    FragmentDefaults defaults;
    // Counted in the track's media timescale, and meaningful only once fitted is true, since
    // fit_movie_tables sets its start.
    uint64_t decode_end = 0;
    bool fitted = false;  // the movie box's tables have been made to cover exactly its samples
};

// Cuts a run list to exactly `count` samples; false when it covers fewer.
bool fit_runs(std::vector<RunEntry>& runs, uint32_t count) {
    // For the runs 3 × 1000 and 4 × 500 and a count of 5, the first covers 3 and the second is cut
    // to 2. The sum is kept in 64 bits because the counts of a file can add up to more than 32.
    uint64_t covered = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (covered + runs[i].count >= count) {
            runs[i].count = static_cast<uint32_t>(count - covered);
            // A run cut to nothing is removed as well, which happens when count is 0 and leaves an
            // empty list.
            runs.resize(runs[i].count == 0 ? i : i + 1);
            return true;
        }
        covered += runs[i].count;
    }
    return covered == count;
}

void push_run(std::vector<RunEntry>& runs, int64_t value) {
    // A run whose count is at its maximum is followed by a new one with the same value, since the
    // increment would wrap to 0.
    if (!runs.empty() && runs.back().value == value && runs.back().count < std::numeric_limits<uint32_t>::max())
        ++runs.back().count;
    else
        runs.push_back({1, value});
}

// The movie box's own samples as the first part of the tables the fragments continue.
Status fit_movie_tables(Track& t, FragmentTrack& f) {
    // Surplus entries must go, because samples of the fragments are appended at the end and would
    // otherwise be matched with the wrong values. Tables that fall short cannot be continued and
    // are an error. An empty list of composition offsets stands for zeros and needs no cutting.
    SampleTables& tb = t.tables;
    bool durations = fit_runs(tb.time_to_sample, tb.sample_count);
    bool offsets = tb.composition_offsets.empty() || fit_runs(tb.composition_offsets, tb.sample_count);
    if (!durations || !offsets)
        return err(fmt::format("track {}: its sample table does not cover the samples its fragments follow", t.id));
    f.decode_end = tb.first_decode_time;
    for (const auto& r : tb.time_to_sample) f.decode_end += uint64_t(r.count) * uint64_t(r.value);
    f.fitted = true;
    return {};
}

// Appends one track run, whose data starts at `offset`, to the track's tables. `decode_time`,
// where `timed`, is the fragment's own decode time for its first run: a gap before it lengthens
// the sample before, so that every sample keeps the time the fragment gives it.
Status append_run(Track& t, FragmentTrack& f, uint64_t offset, const std::vector<RunSample>& run, bool timed,
                  uint64_t decode_time) {
    SampleTables& tb = t.tables;
    if (!f.fitted) KORVANE_TRY(fit_movie_tables(t, f));
    if (run.empty()) return {};
    // Subtracting from the maximum tests for overflow of the 32-bit sample count without causing
    // it.
    if (std::numeric_limits<uint32_t>::max() - tb.sample_count < run.size())
        return err(fmt::format("track {} holds too many samples", t.id));
    if (timed) {
        const uint64_t at = decode_time;
        // With no samples before it there is nothing to lengthen, so the fragment's time becomes
        // the start of the track. A time before decode_end is ignored, and the samples go on from
        // where the last one ended.
        if (tb.sample_count == 0) {
            tb.first_decode_time = f.decode_end = at;
        } else if (at > f.decode_end) {
            // Ten samples of 1000 end at 10000; a fragment at 10500 turns them into nine of 1000
            // and one of 1500. The list is not empty here, as it covers the samples counted so
            // far.
            RunEntry& last = tb.time_to_sample.back();
            uint64_t widened = uint64_t(last.value) + (at - f.decode_end);
            // A gap that would make the duration exceed 32 bits is left out, and decode_end then
            // stays where it was.
            if (widened <= std::numeric_limits<uint32_t>::max()) {
                if (last.count > 1) {
                    --last.count;
                    tb.time_to_sample.push_back({1, static_cast<int64_t>(widened)});
                } else {
                    last.value = static_cast<int64_t>(widened);
                }
                f.decode_end = at;
            }
        }
    }
    uint32_t n = static_cast<uint32_t>(run.size());
    // Each run becomes a chunk of its own. A new sample_to_chunk entry is needed only when the
    // number of samples changes: runs of 30, 30 and 25 in an empty track give entries at chunks 1
    // and 3. The table size read after the push is the chunk's number, counted from 1.
    tb.chunk_offsets.push_back(offset);
    if (tb.sample_to_chunk.empty() || tb.sample_to_chunk.back().samples_per_chunk != n)
        tb.sample_to_chunk.push_back({static_cast<uint32_t>(tb.chunk_offsets.size()), n, 1});
    for (const RunSample& s : run) {
        push_run(tb.time_to_sample, s.duration);
        // The offset table starts with the first offset that is not 0, and one run of zeros then
        // stands for the samples before it. From there on zeros are recorded too, so the table
        // keeps covering all samples.
        if (s.composition_offset != 0 && tb.composition_offsets.empty() && tb.sample_count > 0)
            tb.composition_offsets.push_back({tb.sample_count, 0});
        if (s.composition_offset != 0 || !tb.composition_offsets.empty())
            push_run(tb.composition_offsets, s.composition_offset);
        bool sync = (s.flags & (kSampleIsNonSync | kSampleDependsOnOthers)) == 0;
        // Without a sync table all samples count as keyframes. The first one that is not forces
        // the table into being, with the samples so far listed: 1, 2, 3 if there were three.
        if (!sync && !tb.has_sync_table) {
            tb.has_sync_table = true;
            tb.sync_samples.reserve(tb.sample_count);
            for (uint32_t i = 1; i <= tb.sample_count; ++i) tb.sync_samples.push_back(i);
        }
        // Sizes stay one constant for as long as they are all the same (audio of a fixed frame
        // size, for one), as the movie box's own table would keep them.
        if (tb.sizes.empty() && s.size != 0 && (tb.sample_count == 0 || tb.constant_size == s.size)) {
            tb.constant_size = s.size;
        } else {
            // The first size that differs turns the constant into a list: after three samples of
            // 100 bytes, one of 120 gives 100, 100, 100, 120. A size of 0 also goes into the list,
            // because a constant of 0 means that the list applies.
            if (tb.constant_size != 0) {
                tb.sizes.assign(tb.sample_count, tb.constant_size);
                tb.constant_size = 0;
            }
            tb.sizes.push_back(s.size);
        }
        ++tb.sample_count;
        // Comes after the increment because sync samples are numbered from 1.
        if (sync && tb.has_sync_table) tb.sync_samples.push_back(tb.sample_count);
        f.decode_end += s.duration;
        t.media_duration += s.duration;
    }
    return {};
}

// An empty optional means that the tfhd does not give the value, so the trex default applies; a
// value of 0 that it does give overrides the default.
struct TrackFragmentHeader {
    uint32_t flags = 0;
    uint32_t track_id = 0;
    std::optional<uint64_t> base_data_offset;
    std::optional<uint32_t> duration, size, sample_flags;
};

constexpr uint32_t kBaseDataOffsetPresent = 0x1;
constexpr uint32_t kDefaultBaseIsMoof = 0x20000;

Result<TrackFragmentHeader> parse_tfhd(const Box& tfhd) {
    ByteReader r(tfhd.payload);
    TrackFragmentHeader h;
    // The top byte is the version; the flags are the lower 24 bits. They decide which of the
    // fields below are present, and these follow in this fixed order, so one that is not used must
    // still be skipped.
    h.flags = r.u32() & 0xffffff;
    h.track_id = r.u32();
    if (h.flags & kBaseDataOffsetPresent) h.base_data_offset = r.u64();
    if (h.flags & 0x2) r.skip(4);  // sample description index: a track has one description
    if (h.flags & 0x8) h.duration = r.u32();
    if (h.flags & 0x10) h.size = r.u32();
    if (h.flags & 0x20) h.sample_flags = r.u32();
    if (!r.ok()) return bad(tfhd.type, "is truncated");
    return h;
}

// A track run's samples with the defaults filled in; `offset` gets its data offset, if it has one.
Result<std::vector<RunSample>> parse_trun(const Box& trun, const TrackFragmentHeader& h, const FragmentDefaults& d,
                                          uint64_t file_size, std::optional<int64_t>& offset) {
    ByteReader r(trun.payload);
    uint32_t flags = r.u32() & 0xffffff;
    uint32_t count = r.u32();
    // Left empty when the run has no offset; read_fragment then places it directly behind the run
    // before.
    if (flags & 0x1) offset = static_cast<int32_t>(r.u32());
    std::optional<uint32_t> first_flags;
    if (flags & 0x4) first_flags = r.u32();
    // Flag bits 8 to 11 each add a 4-byte field to every sample, so flags of 0x301 give 8 bytes.
    // If none is set this is 0, and the payload puts no limit on the count.
    uint64_t per_sample = 4 * ((flags >> 8 & 1) + (flags >> 9 & 1) + (flags >> 10 & 1) + (flags >> 11 & 1));
    if (!r.ok() || !r.has(uint64_t(count) * per_sample)) return bad(trun.type, "is shorter than its sample count");
    // Samples of the default size must fit in the file; samples of no bytes are bounded here,
    // since nothing else bounds how many the run may name.
    if (!(flags & 0x200)) {
        // In a file of 1,000,000 bytes a default size of 500 allows at most 2000 samples. This
        // must come before the reserve below, which allocates by the count.
        uint32_t size = h.size.value_or(d.size);
        if (size > 0 ? count > file_size / size : count > kMaxEmptySamples)
            return bad(trun.type, "names more samples than the file holds");
    }
    std::vector<RunSample> run;
    run.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        RunSample s;
        s.duration = flags & 0x100 ? r.u32() : h.duration.value_or(d.duration);
        s.size = flags & 0x200 ? r.u32() : h.size.value_or(d.size);
        // The nearest source wins: the sample's own flags, then the run's flags for its first
        // sample, then the tfhd, then the trex. A run can thus start with a keyframe although its
        // defaults describe other frames.
        s.flags = flags & 0x400 ? r.u32() : i == 0 && first_flags ? *first_flags : h.sample_flags.value_or(d.flags);
        if (flags & 0x800) s.composition_offset = static_cast<int32_t>(r.u32());
        run.push_back(s);
    }
    return run;
}

// Appends the samples of the movie fragment `moof` (its box tree, at `moof_offset`) to the
// tracks it names. Data offsets follow the rules of the file format: from the tfhd's base, or
// the moof's first byte, or the end of the data before.
Status read_fragment(const Box& moof, uint64_t moof_offset, uint64_t file_size, std::map<uint32_t, Track>& tracks,
                     std::map<uint32_t, FragmentTrack>& state) {
    uint64_t data_end = moof_offset;
    bool first_traf = true;
    for (const Box& traf : moof.children) {
        if (traf.type != fourcc("traf")) continue;
        const Box* tfhd = traf.child(fourcc("tfhd"));
        if (!tfhd) return err("a track fragment has no 'tfhd'");
        auto h = parse_tfhd(*tfhd);
        if (!h) return err(h.take_error());
        // data_end is where the last run of the track fragment before ended, so a later one
        // without a base of its own carries on there.
        uint64_t base = h->base_data_offset ? *h->base_data_offset
                        : (h->flags & kDefaultBaseIsMoof) || first_traf ? moof_offset
                                                                        : data_end;
        first_traf = false;
        // A fragment of a track the movie does not have is passed over, as players do.
        auto track = tracks.find(h->track_id);
        // Creates an entry with zero defaults for an id that has no trex. Runs of unknown tracks
        // are still parsed and checked, because the next track fragment may start where their data
        // ends.
        FragmentTrack& f = state[h->track_id];
        bool timed = false;
        uint64_t decode_time = 0;
        if (const Box* tfdt = traf.child(fourcc("tfdt"))) {
            ByteReader r(tfdt->payload);
            uint8_t version = r.u8();
            r.skip(3);
            // The decode time has 64 bits in version 1 and 32 otherwise.
            decode_time = version == 1 ? r.u64() : r.u32();
            if (!r.ok()) return bad(tfdt->type, "is truncated");
            timed = true;
        }
        if (track != tracks.end()) ++track->second.fragment_runs;
        uint64_t next = base;
        for (const Box& trun : traf.children) {
            if (trun.type != fourcc("trun")) continue;
            std::optional<int64_t> data_offset;
            auto run = parse_trun(trun, *h, f.defaults, file_size, data_offset);
            if (!run) return err(run.take_error());
            uint64_t at = next;
            if (data_offset) {
                // Both directions are tested before anything is added: a negative offset must not
                // reach below byte 0, a positive one must not pass the end of the file. The
                // minimum keeps the subtraction from wrapping when the base itself lies beyond the
                // file.
                if ((*data_offset < 0 && uint64_t(-*data_offset) > base) ||
                    (*data_offset > 0 && uint64_t(*data_offset) > file_size - std::min(base, file_size)))
                    return err(fmt::format("a run of track {} starts outside the file", h->track_id));
                // A negative offset becomes a large unsigned number, and the sum wraps round to
                // the right place: 1000 and -200 give 800.
                at = base + static_cast<uint64_t>(*data_offset);
            }
            uint64_t bytes = 0;
            for (const RunSample& s : *run) bytes += s.size;
            // Testing at first makes the subtraction valid, and at + bytes is never formed before
            // it is known to fit.
            if (at > file_size || bytes > file_size - at)
                return err(fmt::format("a run of track {} lies outside the file", h->track_id));
            if (track != tracks.end()) {
                KORVANE_TRY(append_run(track->second, f, at, *run, timed, decode_time));
                // The decode time belongs to the first run only; the following runs take their
                // times from the durations before them.
                timed = false;
            }
            next = at + bytes;
        }
        data_end = next;
    }
    return {};
}

// Reads every movie fragment of the file into the tracks, one moof box at a time.
Status read_fragments(BufferedFile& file, uint64_t file_size, const std::vector<TopBox>& top, const Box& moov,
                      std::map<uint32_t, Track>& tracks) {
    // Kept across all fragments of the file, so that decode_end and fitted carry over from one
    // moof to the next.
    std::map<uint32_t, FragmentTrack> state;
    if (const Box* mvex = moov.child(fourcc("mvex"))) {
        for (const Box& trex : mvex->children) {
            if (trex.type != fourcc("trex")) continue;
            ByteReader r(trex.payload);
            r.skip(4);
            uint32_t id = r.u32();
            r.skip(4);  // sample description index
            FragmentDefaults d{r.u32(), r.u32(), r.u32()};
            if (!r.ok()) return bad(trex.type, "is truncated");
            state[id].defaults = d;
        }
    }
    // Fragments are taken in file order, which is also the order in which their samples are
    // numbered.
    for (const TopBox& box : top) {
        if (box.type != fourcc("moof")) continue;
        // The limit is applied before the buffer is allocated, since the size comes from the file.
        uint64_t content = box.size - box.header_size;
        if (content > kMaxFragmentBox)
            return err(fmt::format("the movie fragment at byte {} is too large ({} bytes)", box.offset, content));
        std::vector<uint8_t> bytes(content);
        KORVANE_TRY(file.read_at(box.offset + box.header_size, bytes));
        auto children = parse_boxes(bytes, fourcc("moof"));
        if (!children) return err(fmt::format("the movie fragment at byte {}: {}", box.offset, children.error()));
        // The top-level list holds only positions and sizes, so a moof box is put together here
        // around the parsed children for read_fragment to walk.
        Box moof;
        moof.type = box.type;
        moof.container = true;
        moof.children = std::move(*children);
        if (Status s = read_fragment(moof, box.offset, file_size, tracks, state); !s)
            return err(fmt::format("the movie fragment at byte {}: {}", box.offset, s.error()));
    }
    return {};
}

}  // namespace

// The bytes 0x12 0x10 split into 00010, 0100 and 0010: object type 2, frequency index 4, channel
// configuration 2. The fields of info are set only when all three could be read.
bool parse_audio_specific_config(std::span<const uint8_t> asc, EsdsInfo& info) {
    BitReader b(asc);
    auto aot = b.bits(5);
    // 31 is an escape: the type is then 32 plus the next 6 bits.
    if (aot && *aot == 31) {
        auto ext = b.bits(6);
        aot = ext ? std::optional<uint32_t>(32 + *ext) : std::nullopt;
    }
    auto freq = b.bits(4);
    // Index 15 means that the frequency itself follows in 24 bits. It is skipped, not stored, to
    // reach the channels; if it is cut short, the channel read fails as well.
    if (freq && *freq == 15) b.bits(24);
    auto channels = b.bits(4);
    if (!aot || !freq || !channels) return false;
    info.audio_object_type = static_cast<uint8_t>(*aot);
    info.sampling_frequency_index = static_cast<uint8_t>(*freq);
    info.channel_configuration = static_cast<uint8_t>(*channels);
    return true;
}

Result<Track> parse_track(const Box& trak) {
    Track t;
    const Box* tkhd = trak.child(fourcc("tkhd"));
    if (!tkhd) return err("track has no 'tkhd'");
    {
        ByteReader r(tkhd->payload);
        uint8_t version = r.u8();
        r.skip(3);
        // Version 1 widens the creation and modification times from 4 to 8 bytes each, and the
        // duration further down likewise.
        r.skip(version == 1 ? 16 : 8);
        t.id = r.u32();
        r.skip(4);
        r.skip(version == 1 ? 8 : 4);
        r.skip(8 + 2 + 2 + 2 + 2);  // reserved, layer, alternate group, volume, reserved
        for (auto& m : t.matrix) m = static_cast<int32_t>(r.u32());
        // Width and height are kept as the 16.16 fixed-point numbers of the file: 1920 pixels are
        // 0x07800000.
        t.display_width = r.u32();
        t.display_height = r.u32();
        if (!r.ok()) return bad(tkhd->type, "is truncated");
    }
    if (const Box* elst = trak.find({fourcc("edts"), fourcc("elst")})) KORVANE_TRY(parse_edits(*elst, t.edits));
    const Box* mdia = trak.child(fourcc("mdia"));
    if (!mdia) return err(fmt::format("track {} has no 'mdia'", t.id));
    const Box* mdhd = mdia->child(fourcc("mdhd"));
    if (!mdhd) return err(fmt::format("track {} has no 'mdhd'", t.id));
    {
        ByteReader r(mdhd->payload);
        uint8_t version = r.u8();
        r.skip(3);
        r.skip(version == 1 ? 16 : 8);
        t.timescale = r.u32();
        // Covers the movie box's own samples at first; append_run adds the durations of fragment
        // samples to it.
        t.media_duration = version == 1 ? r.u64() : r.u32();
        t.language = decode_language(r.u16());
        if (!r.ok()) return bad(mdhd->type, "is truncated");
        // Media times are counted in units of 1 / timescale seconds, so they have no meaning with
        // 0.
        if (t.timescale == 0) return err(fmt::format("track {} has a media timescale of 0", t.id));
    }
    const Box* hdlr = mdia->child(fourcc("hdlr"));
    if (!hdlr) return err(fmt::format("track {} has no 'hdlr'", t.id));
    {
        ByteReader r(hdlr->payload);
        r.skip(8);
        t.handler = r.u32();
        if (!r.ok()) return bad(hdlr->type, "is truncated");
    }
    const Box* stbl = mdia->find({fourcc("minf"), fourcc("stbl")});
    if (!stbl) return err(fmt::format("track {} has no sample table", t.id));
    const Box* stsd = stbl->child(fourcc("stsd"));
    if (!stsd) return err(fmt::format("track {} has no 'stsd'", t.id));
    auto entries = parse_stsd(*stsd);
    if (!entries) return err(fmt::format("track {}: {}", t.id, entries.error()));
    t.entries = std::move(*entries);
    // The table errors do not know their track, so its id is put in front here.
    if (Status s = parse_tables(*stbl, t.tables); !s) return err(fmt::format("track {}: {}", t.id, s.error()));
    return t;
}

// The file is moved into the object first and read through mp4.file_ from then on. An error at any
// step, including a bad fragment, fails the whole file.
Result<Mp4File> Mp4File::parse(BufferedFile file, uint64_t file_size) {
    Mp4File mp4(std::move(file));
    mp4.file_size_ = file_size;
    auto top = read_top_level(mp4.file_, file_size);
    if (!top) return err(top.take_error());
    const TopBox& ftyp = top->front();
    if (ftyp.type != fourcc("ftyp")) return err("the file has no file type box");
    {
        uint64_t len = ftyp.size - ftyp.header_size;
        // Major brand and minor version take 8 bytes, and the rest is a list of 4-byte brands: 24
        // bytes hold four. The upper limit bounds the allocation.
        if (len < 8 || len > 4096 || len % 4 != 0) return err(fmt::format("file type box of {} bytes", len));
        std::vector<uint8_t> bytes(len);
        KORVANE_TRY(mp4.file_.read_at(ftyp.offset + ftyp.header_size, bytes));
        ByteReader r(bytes);
        mp4.ftyp_.major_brand = r.u32();
        mp4.ftyp_.minor_version = r.u32();
        while (r.remaining() >= 4) mp4.ftyp_.compatible_brands.push_back(r.u32());
    }
    auto moov = read_movie_box(mp4.file_, *top);
    if (!moov) return err(moov.take_error());
    const Box* mvhd = moov->child(fourcc("mvhd"));
    if (!mvhd) return err("the movie box has no 'mvhd'");
    {
        ByteReader r(mvhd->payload);
        uint8_t version = r.u8();
        r.skip(3);
        r.skip(version == 1 ? 16 : 8);
        mp4.movie_timescale_ = r.u32();
        if (!r.ok()) return bad(mvhd->type, "is truncated");
        if (mp4.movie_timescale_ == 0) return err("the movie timescale is 0");
    }
    for (const auto& c : moov->children) {
        if (c.type != fourcc("trak")) continue;
        auto track = parse_track(c);
        if (!track) return err(track.take_error());
        // Copied out before the track is moved into the map, as the error text still needs it.
        uint32_t id = track->id;
        if (!mp4.tracks_.emplace(id, std::move(*track)).second) return err(fmt::format("two tracks have the id {}", id));
    }
    // Has to follow the loop, because fragments find their tracks by id and continue the tables
    // read there.
    KORVANE_TRY(read_fragments(mp4.file_, file_size, *top, *moov, mp4.tracks_));
    return mp4;
}

const Track* Mp4File::track(uint32_t id) const {
    auto it = tracks_.find(id);
    return it == tracks_.end() ? nullptr : &it->second;
}

// Includes the samples of movie fragments, which were appended to the same tables.
Result<uint32_t> Mp4File::sample_count(uint32_t track_id) const {
    const Track* t = track(track_id);
    if (!t) return err(fmt::format("there is no track {}", track_id));
    return t->tables.sample_count;
}

// Describes sample c.next and moves the cursor to the one after it. The number must lie between 1
// and sample_count, which sample_info ensures. On an error the cursor may be half advanced and
// must not be used again.
Result<SampleInfo> Mp4File::step(const Track& track, Cursor& c) const {
    const SampleTables& t = track.tables;
    uint32_t n = c.next;
    SampleInfo info;
    if (n == 1) c.decode_time = t.first_decode_time;

    while (c.stts < t.time_to_sample.size() && c.stts_used >= t.time_to_sample[c.stts].count) ++c.stts, c.stts_used = 0;
    // The duration runs may cover fewer samples than the size table counts; that shows only here,
    // when the walk gets that far.
    if (c.stts >= t.time_to_sample.size()) return err(fmt::format("sample {} of track {} has no duration", n, track.id));
    info.decode_time = c.decode_time;
    info.duration = static_cast<uint32_t>(t.time_to_sample[c.stts].value);

    if (!t.composition_offsets.empty()) {
        while (c.ctts < t.composition_offsets.size() && c.ctts_used >= t.composition_offsets[c.ctts].count)
            ++c.ctts, c.ctts_used = 0;
        if (c.ctts >= t.composition_offsets.size())
            return err(fmt::format("sample {} of track {} has no composition offset", n, track.id));
        info.rendering_offset = static_cast<int32_t>(t.composition_offsets[c.ctts].value);
    }

    if (!t.has_sync_table) {
        info.sync = true;
    } else {
        while (c.stss < t.sync_samples.size() && t.sync_samples[c.stss] < n) ++c.stss;
        // c.stss rests on the first entry not below n. With entries 1 and 31, sample 2 moves it to
        // 31, and no sample matches until 31 itself.
        info.sync = c.stss < t.sync_samples.size() && t.sync_samples[c.stss] == n;
    }

    // The index is in range because parse_tables reads one size per sample and append_run adds one
    // for each it appends.
    info.size = t.constant_size != 0 ? t.constant_size : t.sizes[n - 1];

    // Move to the chunk that holds this sample; chunks of zero samples are skipped.
    auto per_chunk = [&](uint32_t chunk) -> uint32_t {
        while (c.stsc + 1 < t.sample_to_chunk.size() && t.sample_to_chunk[c.stsc + 1].first_chunk <= chunk) ++c.stsc;
        // An entry holds for its first chunk and those after it until the next entry begins.
        // Chunks before the first entry have no samples.
        if (t.sample_to_chunk.empty() || t.sample_to_chunk[c.stsc].first_chunk > chunk) return 0;
        return t.sample_to_chunk[c.stsc].samples_per_chunk;
    };
    // Chunk 0 stands for the state before the first chunk, as chunks are numbered from 1.
    if (c.chunk == 0 || c.in_chunk >= per_chunk(c.chunk)) {
        do {
            ++c.chunk;
            // Also what ends the loop when no further chunk has samples.
            if (c.chunk > t.chunk_offsets.size())
                return err(fmt::format("sample {} of track {} lies beyond the chunk offset table", n, track.id));
        } while (per_chunk(c.chunk) == 0);
        c.in_chunk = 0;
        c.chunk_pos = 0;
    }
    uint64_t base = t.chunk_offsets[c.chunk - 1];
    // Samples of a chunk lie back to back: in a chunk at 5000, after samples of 100 and 120 bytes,
    // the third starts at 5220.
    info.offset = base + c.chunk_pos;
    // The first test catches a sum that wrapped past 64 bits; the other two keep the sample inside
    // the file without adding its size to the offset.
    if (info.offset < base || info.offset > file_size_ || info.size > file_size_ - info.offset)
        return err(fmt::format("sample {} of track {} lies outside the file", n, track.id));

    c.decode_time += info.duration;
    ++c.stts_used;
    ++c.ctts_used;
    ++c.in_chunk;
    c.chunk_pos += info.size;
    ++c.next;
    return info;
}

// Samples are numbered from 1, and a number outside the track is an empty result, not an error.
// The call changes cursors_, so calls from several threads on one object need a lock.
Result<std::optional<SampleInfo>> Mp4File::sample_info(uint32_t track_id, uint32_t index) {
    const Track* t = track(track_id);
    if (!t) return err(fmt::format("there is no track {}", track_id));
    if (index == 0 || index > t->tables.sample_count) return std::optional<SampleInfo>{};
    Cursor& c = cursors_[track_id];
    // Answers a repeated request, such as read_sample after sample_info, without walking again.
    if (c.last && c.next - 1 == index) return c.last;
    // The cursor cannot go back: asking for sample 10 after sample 500 starts over and takes ten
    // steps.
    if (c.next > index) c = Cursor{};
    while (true) {
        auto info = step(*t, c);
        if (!info) {
            // Drops the half-advanced state, so the next call starts at the first sample again.
            c = Cursor{};
            return err(info.take_error());
        }
        c.last = *info;
        if (c.next - 1 == index) return c.last;
    }
}

Result<std::optional<Sample>> Mp4File::read_sample(uint32_t track_id, uint32_t index) {
    auto info = sample_info(track_id, index);
    if (!info) return err(info.take_error());
    if (!*info) return std::optional<Sample>{};
    const SampleInfo& i = **info;
    Sample s;
    s.decode_time = i.decode_time;
    s.duration = i.duration;
    s.rendering_offset = i.rendering_offset;
    s.sync = i.sync;
    // step has checked that the sample lies inside the file, so this never allocates more than the
    // file's size.
    s.bytes.resize(i.size);
    if (Status st = read_sample_bytes(track_id, index, i, s.bytes); !st) return err(st.take_error());
    return std::optional<Sample>(std::move(s));
}

Status Mp4File::read_sample_bytes(uint32_t track_id, uint32_t index, const SampleInfo& info, std::span<uint8_t> out) {
    // Reads the smaller of the two sizes: a short buffer gets the first bytes of the sample, and
    // the rest of a longer one is not written.
    if (Status st = file_.read_at(info.offset, out.first(std::min<size_t>(out.size(), info.size))); !st)
        return err(fmt::format("reading sample {} of track {}: {}", index, track_id, st.error()));
    return {};
}

}  // namespace korvane::media::mp4
