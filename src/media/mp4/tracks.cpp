#include "media/mp4/tracks.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace korvane::media::mp4 {

namespace {

Err bad(FourCC box, std::string_view what) { return err(fmt::format("'{}' {}", fourcc_text(box), what)); }

// Reads an expandable descriptor length (1 to 4 bytes of 7 bits).
uint32_t descriptor_length(ByteReader& r) {
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b = r.u8();
        len = len << 7 | (b & 0x7f);
        if (!(b & 0x80)) break;
    }
    return len;
}

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> d) : d_(d) {}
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

std::optional<EsdsInfo> parse_esds(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    r.skip(4);  // version and flags
    if (r.u8() != 0x03) return std::nullopt;
    uint32_t es_len = descriptor_length(r);
    if (!r.has(es_len)) return std::nullopt;
    ByteReader es(r.bytes(es_len));
    es.skip(2);  // ES_ID
    uint8_t flags = es.u8();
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
    if (!dc.ok()) return std::nullopt;
    if (dc.remaining() > 0 && dc.u8() == 0x05) {
        uint32_t dsi_len = descriptor_length(dc);
        if (!dc.has(dsi_len)) return std::nullopt;
        auto dsi = dc.bytes(dsi_len);
        info.decoder_config.assign(dsi.begin(), dsi.end());
        parse_audio_specific_config(info.decoder_config, info);
    }
    return info;
}

std::optional<AvcInfo> parse_avcc(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    AvcInfo info;
    r.skip(4);  // version, profile, compatibility, level
    info.nal_length_size = uint8_t((r.u8() & 0x03) + 1);
    uint8_t sps_count = r.u8() & 0x1f;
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

Result<std::vector<SampleEntry>> parse_stsd(const Box& stsd) {
    ByteReader r(stsd.payload);
    r.skip(4);
    uint32_t count = r.u32();
    if (!r.ok() || !r.has(uint64_t(count) * 8)) return bad(stsd.type, "is shorter than its entry count");
    std::vector<SampleEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        size_t start = r.position();
        uint32_t size = r.u32();
        FourCC type = r.u32();
        if (!r.ok() || size < 8 || !r.has(size - 8)) return bad(stsd.type, "holds an entry of impossible size");
        auto content = r.bytes(size - 8);
        SampleEntry e;
        e.type = type;
        auto whole = std::span<const uint8_t>(stsd.payload).subspan(start, size);
        e.box.assign(whole.begin(), whole.end());
        if (type == fourcc("avc1") && content.size() >= kVisualEntryFields) {
            ByteReader v(content);
            v.skip(8 + 16);
            uint16_t width = v.u16();
            uint16_t height = v.u16();
            auto children = parse_boxes(content.subspan(kVisualEntryFields), type);
            if (children) {
                for (const auto& c : *children) {
                    if (c.type != fourcc("avcC")) continue;
                    e.avc = parse_avcc(c.payload);
                    if (e.avc) e.avc->width = width, e.avc->height = height;
                    break;
                }
            }
        } else if (type == fourcc("mp4a") && content.size() >= kAudioEntryFields) {
            ByteReader a(content);
            a.skip(8);
            uint16_t version = a.u16();
            // QuickTime sound descriptions of version 1 and 2 carry more fields before the children.
            size_t fields = kAudioEntryFields + (version == 1 ? 16 : version == 2 ? 36 : 0);
            if (content.size() >= fields) {
                auto children = parse_boxes(content.subspan(fields), type);
                if (children) {
                    for (const auto& c : *children) {
                        if (c.type != fourcc("esds")) continue;
                        e.esds = parse_esds(c.payload);
                        break;
                    }
                }
            }
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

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
        e.value = signed_values ? int64_t(int32_t(v)) : int64_t(v);
        out.push_back(e);
    }
    return {};
}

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
        t.has_sync_table = true;
        t.sync_samples.reserve(count);
        for (uint32_t i = 0; i < count; ++i) t.sync_samples.push_back(r.u32());
        if (!std::is_sorted(t.sync_samples.begin(), t.sync_samples.end()))
            return err("'stss' sample numbers are not in ascending order");
    }

    if (const Box* stsz = stbl.child(fourcc("stsz"))) {
        ByteReader r(stsz->payload);
        r.skip(4);
        t.constant_size = r.u32();
        t.sample_count = r.u32();
        if (!r.ok()) return bad(stsz->type, "is truncated");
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
        if (!r.has((uint64_t(t.sample_count) * field + 7) / 8)) return bad(stz2->type, "is shorter than its sample count");
        t.sizes.reserve(t.sample_count);
        for (uint32_t i = 0; i < t.sample_count; ++i) {
            if (field == 16) {
                t.sizes.push_back(r.u16());
            } else if (field == 8) {
                t.sizes.push_back(r.u8());
            } else {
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
            SampleToChunk e{r.u32(), r.u32(), r.u32()};
            uint32_t previous = t.sample_to_chunk.empty() ? 0 : t.sample_to_chunk.back().first_chunk;
            if (e.first_chunk <= previous) return err("'stsc' first chunks are not ascending from 1");
            t.sample_to_chunk.push_back(e);
        }
    }

    const Box* stco = stbl.child(fourcc("stco"));
    const Box* co64 = stbl.child(fourcc("co64"));
    if (!stco && !co64) return err("sample table has no chunk offsets");
    {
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
    if (!r.ok() || !r.has(uint64_t(count) * (version == 1 ? 20 : 12))) return bad(elst.type, "is shorter than its entry count");
    for (uint32_t i = 0; i < count; ++i) {
        EditEntry e;
        if (version == 1) {
            e.segment_duration = r.u64();
            e.media_time = static_cast<int64_t>(r.u64());
        } else {
            e.segment_duration = r.u32();
            e.media_time = int32_t(r.u32());
        }
        e.rate_integer = static_cast<int16_t>(r.u16());
        e.rate_fraction = static_cast<int16_t>(r.u16());
        out.push_back(e);
    }
    return {};
}

}  // namespace

bool parse_audio_specific_config(std::span<const uint8_t> asc, EsdsInfo& info) {
    BitReader b(asc);
    auto aot = b.bits(5);
    if (aot && *aot == 31) {
        auto ext = b.bits(6);
        aot = ext ? std::optional<uint32_t>(32 + *ext) : std::nullopt;
    }
    auto freq = b.bits(4);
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
        r.skip(version == 1 ? 16 : 8);
        t.id = r.u32();
        r.skip(4);
        r.skip(version == 1 ? 8 : 4);
        r.skip(8 + 2 + 2 + 2 + 2);  // reserved, layer, alternate group, volume, reserved
        for (auto& m : t.matrix) m = static_cast<int32_t>(r.u32());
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
        t.media_duration = version == 1 ? r.u64() : r.u32();
        t.language = decode_language(r.u16());
        if (!r.ok()) return bad(mdhd->type, "is truncated");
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
    if (Status s = parse_tables(*stbl, t.tables); !s) return err(fmt::format("track {}: {}", t.id, s.error()));
    return t;
}

Result<Mp4File> Mp4File::parse(BufferedFile file, uint64_t file_size) {
    Mp4File mp4(std::move(file));
    mp4.file_size_ = file_size;
    auto top = read_top_level(mp4.file_, file_size);
    if (!top) return err(top.take_error());
    const TopBox& ftyp = top->front();
    if (ftyp.type != fourcc("ftyp")) return err("the file has no file type box");
    {
        uint64_t len = ftyp.size - ftyp.header_size;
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
        uint32_t id = track->id;
        if (!mp4.tracks_.emplace(id, std::move(*track)).second) return err(fmt::format("two tracks have the id {}", id));
    }
    return mp4;
}

const Track* Mp4File::track(uint32_t id) const {
    auto it = tracks_.find(id);
    return it == tracks_.end() ? nullptr : &it->second;
}

Result<uint32_t> Mp4File::sample_count(uint32_t track_id) const {
    const Track* t = track(track_id);
    if (!t) return err(fmt::format("there is no track {}", track_id));
    return t->tables.sample_count;
}

Result<SampleInfo> Mp4File::step(const Track& track, Cursor& c) const {
    const SampleTables& t = track.tables;
    uint32_t n = c.next;
    SampleInfo info;

    while (c.stts < t.time_to_sample.size() && c.stts_used >= t.time_to_sample[c.stts].count) ++c.stts, c.stts_used = 0;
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
        info.sync = c.stss < t.sync_samples.size() && t.sync_samples[c.stss] == n;
    }

    info.size = t.constant_size != 0 ? t.constant_size : t.sizes[n - 1];

    // Move to the chunk that holds this sample; chunks of zero samples are skipped.
    auto per_chunk = [&](uint32_t chunk) -> uint32_t {
        while (c.stsc + 1 < t.sample_to_chunk.size() && t.sample_to_chunk[c.stsc + 1].first_chunk <= chunk) ++c.stsc;
        if (t.sample_to_chunk.empty() || t.sample_to_chunk[c.stsc].first_chunk > chunk) return 0;
        return t.sample_to_chunk[c.stsc].samples_per_chunk;
    };
    if (c.chunk == 0 || c.in_chunk >= per_chunk(c.chunk)) {
        do {
            ++c.chunk;
            if (c.chunk > t.chunk_offsets.size())
                return err(fmt::format("sample {} of track {} lies beyond the chunk offset table", n, track.id));
        } while (per_chunk(c.chunk) == 0);
        c.in_chunk = 0;
        c.chunk_pos = 0;
    }
    uint64_t base = t.chunk_offsets[c.chunk - 1];
    info.offset = base + c.chunk_pos;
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

Result<std::optional<SampleInfo>> Mp4File::sample_info(uint32_t track_id, uint32_t index) {
    const Track* t = track(track_id);
    if (!t) return err(fmt::format("there is no track {}", track_id));
    if (index == 0 || index > t->tables.sample_count) return std::optional<SampleInfo>{};
    Cursor& c = cursors_[track_id];
    if (c.last && c.next - 1 == index) return c.last;
    if (c.next > index) c = Cursor{};
    while (true) {
        auto info = step(*t, c);
        if (!info) {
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
    s.bytes.resize(i.size);
    if (Status st = read_sample_bytes(track_id, index, i, s.bytes); !st) return err(st.take_error());
    return std::optional<Sample>(std::move(s));
}

Status Mp4File::read_sample_bytes(uint32_t track_id, uint32_t index, const SampleInfo& info, std::span<uint8_t> out) {
    if (Status st = file_.read_at(info.offset, out.first(std::min<size_t>(out.size(), info.size))); !st)
        return err(fmt::format("reading sample {} of track {}: {}", index, track_id, st.error()));
    return {};
}

}  // namespace korvane::media::mp4
