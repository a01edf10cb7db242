#include "media/mp4/writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace korvane::media::mp4 {

namespace {

// Chunks end after a second of media or this many bytes, whichever comes first.
constexpr uint64_t kChunkBytes = 1u << 20;

constexpr std::array<int32_t, 9> kIdentity{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

uint64_t rescale(uint64_t value, uint32_t from, uint32_t to) {
    auto v = (static_cast<unsigned __int128>(value) * to + from / 2) / from;
    return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(v);
}

uint16_t pack_language(const std::string& lang) {
    if (lang.size() != 3) return 0x55c4;  // "und"
    uint16_t packed = 0;
    for (char c : lang) {
        if (c < 'a' || c > 'z') return 0x55c4;
        packed = uint16_t(packed << 5 | (c - 'a' + 1));
    }
    return packed;
}

struct Chunk {
    size_t first = 0;  // sample index in the track
    size_t count = 0;
    uint64_t start = 0;  // decode time in the output timeline
};

struct Edit {
    uint64_t duration = 0;
    int64_t media_time = 0;
};

struct Layout {
    std::vector<std::vector<Chunk>> chunks;        // per track
    std::vector<std::vector<uint64_t>> offsets;    // per track, per chunk
};

std::vector<Chunk> make_chunks(const std::vector<Sample>& samples, uint32_t timescale) {
    std::vector<Chunk> chunks;
    uint64_t time = 0, chunk_ticks = 0, chunk_bytes = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (chunks.empty() || chunk_ticks >= timescale || chunk_bytes >= kChunkBytes) {
            chunks.push_back({i, 0, time});
            chunk_ticks = chunk_bytes = 0;
        }
        ++chunks.back().count;
        chunk_ticks += samples[i].duration;
        chunk_bytes += samples[i].bytes.size();
        time += samples[i].duration;
    }
    return chunks;
}

void write_matrix(ByteWriter& w, const std::array<int32_t, 9>& m) {
    for (int32_t v : m) w.u32(static_cast<uint32_t>(v));
}

std::vector<Edit> edits_for(uint64_t media_duration, int64_t start, uint32_t timescale, uint32_t movie_timescale) {
    if (start == 0) return {};
    if (start > 0) {
        uint64_t shown = media_duration > uint64_t(start) ? media_duration - uint64_t(start) : 0;
        return {{rescale(shown, timescale, movie_timescale), start}};
    }
    return {{rescale(uint64_t(-start), timescale, movie_timescale), -1},
            {rescale(media_duration, timescale, movie_timescale), 0}};
}

}  // namespace

Result<Mp4Writer> Mp4Writer::start(FileType file_type, uint32_t movie_timescale) {
    if (movie_timescale == 0) return err("the movie timescale is 0");
    Mp4Writer w;
    w.file_type_ = std::move(file_type);
    w.movie_timescale_ = movie_timescale;
    return w;
}

Result<uint32_t> Mp4Writer::add_track(const TrackDescription& d) {
    if (d.timescale == 0) return err("the track timescale is 0");
    ByteReader r(d.sample_entry);
    uint32_t size = r.u32();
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

Status Mp4Writer::write_sample(uint32_t track_id, Sample sample) {
    if (track_id == 0 || track_id > tracks_.size()) return err(fmt::format("there is no output track {}", track_id));
    if (sample.bytes.size() > std::numeric_limits<uint32_t>::max()) return err("a sample is larger than 4 GiB");
    OutTrack& t = tracks_[track_id - 1];
    if (t.samples.size() == std::numeric_limits<uint32_t>::max()) return err("a track holds too many samples");
    t.duration += sample.duration;
    t.sizes.push_back(static_cast<uint32_t>(sample.bytes.size()));
    t.samples.push_back(std::move(sample));
    return {};
}

Status Mp4Writer::set_presentation_start(uint32_t track_id, int64_t media_time) {
    if (track_id == 0 || track_id > tracks_.size()) return err(fmt::format("there is no output track {}", track_id));
    tracks_[track_id - 1].presentation_start = media_time;
    return {};
}

Result<std::vector<uint8_t>> Mp4Writer::finish() {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    size_t ftyp = w.begin_box(fourcc("ftyp"));
    w.u32(file_type_.major_brand);
    w.u32(file_type_.minor_version);
    for (FourCC b : file_type_.compatible_brands) w.u32(b);
    w.end_box(ftyp);

    // Chunks of all tracks, interleaved by start time.
    Layout layout;
    uint64_t data_size = 0;
    for (const auto& t : tracks_) {
        layout.chunks.push_back(make_chunks(t.samples, t.description.timescale));
        for (const auto& s : t.samples) data_size += s.bytes.size();
    }
    struct Pick {
        size_t track, chunk;
    };
    std::vector<Pick> order;
    {
        std::vector<size_t> next(tracks_.size(), 0);
        while (true) {
            std::optional<size_t> best;
            for (size_t i = 0; i < tracks_.size(); ++i) {
                if (next[i] >= layout.chunks[i].size()) continue;
                if (!best) { best = i; continue; }
                // a/ta < b/tb  <=>  a*tb < b*ta
                auto a = static_cast<unsigned __int128>(layout.chunks[i][next[i]].start) * tracks_[*best].description.timescale;
                auto b = static_cast<unsigned __int128>(layout.chunks[*best][next[*best]].start) * tracks_[i].description.timescale;
                if (a < b) best = i;
            }
            if (!best) break;
            order.push_back({*best, next[*best]++});
        }
    }

    // A "free" box of 8 bytes stands before the media data so that its header can grow to a
    // 64-bit size in place.
    bool large = data_size + 8 > std::numeric_limits<uint32_t>::max();
    if (large) {
        w.u32(1);
        w.u32(fourcc("mdat"));
        w.u64(data_size + 16);
    } else {
        w.u32(8);
        w.u32(fourcc("free"));
        w.u32(static_cast<uint32_t>(data_size + 8));
        w.u32(fourcc("mdat"));
    }
    // Room for the movie box too, so the buffer never moves once the media data is in it.
    size_t table_bytes = 4096;
    for (size_t i = 0; i < tracks_.size(); ++i)
        table_bytes += 1024 + tracks_[i].description.sample_entry.size() + tracks_[i].samples.size() * 24 +
                       layout.chunks[i].size() * 20;
    out.reserve(out.size() + data_size + table_bytes);
    layout.offsets.resize(tracks_.size());
    for (size_t i = 0; i < tracks_.size(); ++i) layout.offsets[i].resize(layout.chunks[i].size());
    for (const Pick& p : order) {
        const Chunk& c = layout.chunks[p.track][p.chunk];
        layout.offsets[p.track][p.chunk] = out.size();
        for (size_t s = c.first; s < c.first + c.count; ++s) {
            auto& bytes = tracks_[p.track].samples[s].bytes;
            w.bytes(bytes);
            std::vector<uint8_t>().swap(bytes);  // the copy in `out` is the only one kept
        }
    }

    // The movie box.
    std::vector<std::vector<Edit>> edits;
    std::vector<uint64_t> track_durations;  // movie timescale
    uint64_t movie_duration = 0;
    for (const auto& t : tracks_) {
        edits.push_back(edits_for(t.duration, t.presentation_start, t.description.timescale, movie_timescale_));
        uint64_t d = 0;
        if (edits.back().empty()) {
            d = rescale(t.duration, t.description.timescale, movie_timescale_);
        } else {
            for (const auto& e : edits.back()) d += e.duration;
        }
        track_durations.push_back(d);
        movie_duration = std::max(movie_duration, d);
    }

    size_t moov = w.begin_box(fourcc("moov"));
    bool mvhd_wide = movie_duration > std::numeric_limits<uint32_t>::max();
    size_t mvhd = w.begin_full_box(fourcc("mvhd"), mvhd_wide ? 1 : 0, 0);
    if (mvhd_wide) { w.u64(0); w.u64(0); } else { w.u32(0); w.u32(0); }
    w.u32(movie_timescale_);
    if (mvhd_wide) w.u64(movie_duration); else w.u32(static_cast<uint32_t>(movie_duration));
    w.u32(0x00010000);  // rate 1.0
    w.u16(0x0100);      // volume 1.0
    w.zeros(10);
    write_matrix(w, kIdentity);
    w.zeros(24);
    w.u32(static_cast<uint32_t>(tracks_.size() + 1));
    w.end_box(mvhd);

    for (size_t i = 0; i < tracks_.size(); ++i) {
        const OutTrack& t = tracks_[i];
        const TrackDescription& d = t.description;
        bool video = d.kind == TrackKind::Video;
        uint32_t id = static_cast<uint32_t>(i + 1);
        size_t trak = w.begin_box(fourcc("trak"));

        bool tkhd_wide = track_durations[i] > std::numeric_limits<uint32_t>::max();
        size_t tkhd = w.begin_full_box(fourcc("tkhd"), tkhd_wide ? 1 : 0, 0x3);  // enabled, in movie
        if (tkhd_wide) { w.u64(0); w.u64(0); } else { w.u32(0); w.u32(0); }
        w.u32(id);
        w.u32(0);
        if (tkhd_wide) w.u64(track_durations[i]); else w.u32(static_cast<uint32_t>(track_durations[i]));
        w.zeros(8);
        w.u16(0);                    // layer
        w.u16(0);                    // alternate group
        w.u16(video ? 0 : 0x0100);   // volume
        w.u16(0);
        write_matrix(w, d.matrix);
        w.u32(video ? d.display_width : 0);
        w.u32(video ? d.display_height : 0);
        w.end_box(tkhd);

        if (!edits[i].empty()) {
            bool wide = false;
            for (const auto& e : edits[i])
                wide |= e.duration > std::numeric_limits<uint32_t>::max() || e.media_time > std::numeric_limits<int32_t>::max();
            size_t edts = w.begin_box(fourcc("edts"));
            size_t elst = w.begin_full_box(fourcc("elst"), wide ? 1 : 0, 0);
            w.u32(static_cast<uint32_t>(edits[i].size()));
            for (const auto& e : edits[i]) {
                if (wide) {
                    w.u64(e.duration);
                    w.u64(static_cast<uint64_t>(e.media_time));
                } else {
                    w.u32(static_cast<uint32_t>(e.duration));
                    w.u32(static_cast<uint32_t>(e.media_time));
                }
                w.u16(1);
                w.u16(0);
            }
            w.end_box(elst);
            w.end_box(edts);
        }

        size_t mdia = w.begin_box(fourcc("mdia"));
        bool mdhd_wide = t.duration > std::numeric_limits<uint32_t>::max();
        size_t mdhd = w.begin_full_box(fourcc("mdhd"), mdhd_wide ? 1 : 0, 0);
        if (mdhd_wide) { w.u64(0); w.u64(0); } else { w.u32(0); w.u32(0); }
        w.u32(d.timescale);
        if (mdhd_wide) w.u64(t.duration); else w.u32(static_cast<uint32_t>(t.duration));
        w.u16(pack_language(d.language));
        w.u16(0);
        w.end_box(mdhd);

        size_t hdlr = w.begin_full_box(fourcc("hdlr"), 0, 0);
        w.u32(0);
        w.u32(video ? fourcc("vide") : fourcc("soun"));
        w.zeros(12);
        const char* name = video ? "VideoHandler" : "SoundHandler";
        w.bytes(std::span(reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1));
        w.end_box(hdlr);

        size_t minf = w.begin_box(fourcc("minf"));
        if (video) {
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
        size_t url = w.begin_full_box(fourcc("url "), 0, 1);  // media in this file
        w.end_box(url);
        w.end_box(dref);
        w.end_box(dinf);

        size_t stbl = w.begin_box(fourcc("stbl"));
        size_t stsd = w.begin_full_box(fourcc("stsd"), 0, 0);
        w.u32(1);
        w.bytes(d.sample_entry);
        w.end_box(stsd);

        auto runs = [&](FourCC type, uint8_t version, auto value_of) {
            std::vector<std::pair<uint32_t, uint32_t>> list;
            for (const auto& s : t.samples) {
                uint32_t v = value_of(s);
                if (!list.empty() && list.back().second == v) ++list.back().first;
                else list.push_back({1, v});
            }
            size_t box = w.begin_full_box(type, version, 0);
            w.u32(static_cast<uint32_t>(list.size()));
            for (auto [count, v] : list) w.u32(count), w.u32(v);
            w.end_box(box);
        };
        runs(fourcc("stts"), 0, [](const Sample& s) { return s.duration; });
        bool any_offset = false, negative = false;
        for (const auto& s : t.samples) any_offset |= s.rendering_offset != 0, negative |= s.rendering_offset < 0;
        if (any_offset)
            runs(fourcc("ctts"), negative ? 1 : 0, [](const Sample& s) { return static_cast<uint32_t>(s.rendering_offset); });

        bool all_sync = std::all_of(t.samples.begin(), t.samples.end(), [](const Sample& s) { return s.sync; });
        if (!all_sync) {
            size_t stss = w.begin_full_box(fourcc("stss"), 0, 0);
            size_t count_at = w.size();
            w.u32(0);
            uint32_t count = 0;
            for (size_t s = 0; s < t.samples.size(); ++s)
                if (t.samples[s].sync) w.u32(static_cast<uint32_t>(s + 1)), ++count;
            for (int b = 0; b < 4; ++b) out[count_at + b] = uint8_t(count >> (24 - 8 * b));
            w.end_box(stss);
        }

        // The sample bytes are gone by now; their sizes were kept apart.
        size_t stsz = w.begin_full_box(fourcc("stsz"), 0, 0);
        w.u32(0);
        w.u32(static_cast<uint32_t>(t.sizes.size()));
        for (uint32_t size : t.sizes) w.u32(size);
        w.end_box(stsz);

        size_t stsc = w.begin_full_box(fourcc("stsc"), 0, 0);
        size_t stsc_count_at = w.size();
        w.u32(0);
        uint32_t stsc_entries = 0;
        for (size_t c = 0; c < layout.chunks[i].size(); ++c) {
            uint32_t n = static_cast<uint32_t>(layout.chunks[i][c].count);
            if (c > 0 && layout.chunks[i][c - 1].count == n) continue;
            w.u32(static_cast<uint32_t>(c + 1));
            w.u32(n);
            w.u32(1);
            ++stsc_entries;
        }
        for (int b = 0; b < 4; ++b) out[stsc_count_at + b] = uint8_t(stsc_entries >> (24 - 8 * b));
        w.end_box(stsc);

        bool wide = !layout.offsets[i].empty() && layout.offsets[i].back() > std::numeric_limits<uint32_t>::max();
        size_t stco = w.begin_full_box(wide ? fourcc("co64") : fourcc("stco"), 0, 0);
        w.u32(static_cast<uint32_t>(layout.offsets[i].size()));
        for (uint64_t o : layout.offsets[i]) {
            if (wide) w.u64(o); else w.u32(static_cast<uint32_t>(o));
        }
        w.end_box(stco);

        w.end_box(stbl);
        w.end_box(minf);
        w.end_box(mdia);
        w.end_box(trak);
    }
    w.end_box(moov);
    tracks_.clear();
    return out;
}

}  // namespace korvane::media::mp4
