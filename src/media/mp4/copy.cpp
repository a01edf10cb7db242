#include "media/mp4/copy.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace korvane::media::mp4 {

using namespace media::mp4;

Result<Mp4File> open_mp4_source(const std::string& path, std::string_view open_prefix, std::string_view parse_prefix) {
    auto file = BufferedFile::open(path);
    if (!file) return err(fmt::format("{}{}", open_prefix, file.error()));
    auto size = file->size();
    if (!size) return err(size.take_error());
    auto parsed = Mp4File::parse(std::move(*file), *size);
    if (!parsed) return err(fmt::format("{}{}", parse_prefix, parsed.error()));
    return parsed;
}

Result<Mp4File> open_mp4_source(const std::string& path, std::string_view prefix) {
    std::string p = fmt::format("{}: ", prefix);
    return open_mp4_source(path, p, p);
}

std::optional<uint32_t> pick_track(const Mp4File& source, TrackKind kind) {
    FourCC handler = kind == TrackKind::Video ? fourcc("vide") : fourcc("soun");
    for (const auto& [id, track] : source.tracks())  // std::map: ascending ids
        if (track.handler == handler) return id;
    return std::nullopt;
}

std::optional<TrackDescription> track_config_for(const Mp4File& source, uint32_t track_id) {
    const Track* t = source.track(track_id);
    if (!t || t->entries.size() != 1) return std::nullopt;
    const SampleEntry& e = t->entries.front();
    TrackDescription d;
    d.timescale = t->timescale;
    d.language = t->language;
    d.sample_entry = e.box;
    d.display_width = t->display_width;
    d.display_height = t->display_height;
    d.matrix = t->matrix;
    if (e.type == fourcc("avc1")) {
        if (!e.avc || e.avc->sps.empty() || e.avc->pps.empty()) return std::nullopt;
        d.kind = TrackKind::Video;
        d.h264 = {e.avc->width, e.avc->height, e.avc->sps.front(), e.avc->pps.front(), e.avc->nal_length_size};
        return d;
    }
    if (e.type == fourcc("mp4a")) {
        if (!e.esds || !e.esds->audio_object_type) return std::nullopt;
        uint8_t aot = *e.esds->audio_object_type;
        uint8_t freq = *e.esds->sampling_frequency_index;
        uint8_t channels = *e.esds->channel_configuration;
        if (aot < 1 || aot > 46 || aot == 10 || aot == 11 || aot == 18 || aot == 31) return std::nullopt;
        if (freq > 12 || channels < 1 || channels > 7) return std::nullopt;
        d.kind = TrackKind::Audio;
        d.aac = {e.esds->avg_bitrate, aot, freq, channels};
        return d;
    }
    return std::nullopt;
}

uint64_t seconds_to_ticks(double seconds, uint32_t timescale) {
    double x = seconds * static_cast<double>(timescale);
    if (std::isnan(x) || x <= 0) return 0;
    if (x >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    double whole = std::round(x);
    double tolerance = 1e-6 + std::fabs(x) * 4 * std::numeric_limits<double>::epsilon();
    return static_cast<uint64_t>(std::fabs(x - whole) <= tolerance ? whole : std::floor(x));
}

Result<int64_t> source_presentation_start(const Track& track, uint32_t movie_timescale) {
    uint64_t empty = 0;
    std::optional<int64_t> media;
    for (const auto& e : track.edits) {
        if (e.media_time == -1) {
            if (media) return err(fmt::format("track {} has an edit list with a gap that a copy cannot keep", track.id));
            empty += e.segment_duration;
            continue;
        }
        if (media) return err(fmt::format("track {} has an edit list of several segments that a copy cannot keep", track.id));
        if (e.rate_integer != 1 || e.rate_fraction != 0 || e.media_time < 0)
            return err(fmt::format("track {} has an edit list that a copy cannot keep", track.id));
        media = e.media_time;
    }
    auto delay = static_cast<__int128>(empty) * track.timescale / movie_timescale;
    auto start = static_cast<__int128>(media.value_or(0)) - delay;
    if (start < std::numeric_limits<int64_t>::min() || start > std::numeric_limits<int64_t>::max())
        return err(fmt::format("track {} has an edit list out of range", track.id));
    return static_cast<int64_t>(start);
}

Result<std::optional<WindowStart>> write_sample_window(Mp4File& source, uint32_t track_id, uint64_t start_tick,
                                                       uint64_t end_tick, Mp4Writer& writer, uint32_t out_track,
                                                       std::string_view write_prefix) {
    auto count = source.sample_count(track_id);
    if (!count) return err(count.take_error());
    std::optional<WindowStart> first;
    for (uint32_t i = 1; i <= *count; ++i) {
        // Timing first, so that samples outside the window are never read.
        auto info = source.sample_info(track_id, i);
        if (!info) return err(info.take_error());
        if (!*info) continue;
        if ((*info)->decode_time + (*info)->duration <= start_tick) continue;
        if ((*info)->decode_time >= end_tick) break;
        auto sample = source.read_sample(track_id, i);
        if (!sample) return err(sample.take_error());
        if (!first) first = WindowStart{(*sample)->decode_time, (*sample)->rendering_offset};
        if (Status s = writer.write_sample(out_track, std::move(**sample)); !s)
            return err(fmt::format("{}{}", write_prefix, s.error()));
    }
    return first;
}

namespace {

std::string codec_name(const Track& t) {
    if (t.entries.empty()) return "unknown";
    return fourcc_text(t.entries.front().type);
}

// `value` ticks of `from` in ticks of `to`, rounded to the nearest tick.
int64_t rescale_signed(__int128 value, uint32_t from, uint32_t to) {
    __int128 scaled = value * to;
    __int128 half = from / 2;
    return static_cast<int64_t>(scaled >= 0 ? (scaled + half) / from : -((-scaled + half) / from));
}

struct KeptTrack {
    uint32_t source_id = 0;
    uint32_t out_id = 0;
    uint32_t timescale = 0;
    int64_t shown_from = 0;  // source_presentation_start
    uint64_t start_tick = 0;
    std::optional<WindowStart> first;
};

}  // namespace

Result<TrimOutput> copy_trim_at_keyframe(const std::string& source_path, double start_seconds, double end_seconds) {
    auto opened = open_mp4_source(source_path, "trim: opening source: ", "trim: not a readable mp4: ");
    if (!opened) return err(opened.take_error());
    Mp4File& source = *opened;

    double start = start_seconds;
    bool snapped = false;
    std::optional<uint32_t> video = pick_track(source, TrackKind::Video);
    std::optional<uint64_t> keyframe;
    uint32_t video_ts = 1;
    if (video) {
        const Track& v = *source.track(*video);
        if (!track_config_for(source, *video))
            return err(fmt::format("trim: cannot copy the video track: {} video is not supported", codec_name(v)));
        video_ts = v.timescale;
        uint64_t target = seconds_to_ticks(start_seconds, video_ts);
        auto count = source.sample_count(*video);
        if (!count) return err(count.take_error());
        for (uint32_t i = 1; i <= *count; ++i) {
            auto info = source.sample_info(*video, i);
            if (!info) return err(info.take_error());
            if (!*info) continue;
            if ((*info)->decode_time > target) break;
            if ((*info)->sync) keyframe = (*info)->decode_time;
        }
        if (keyframe) {
            double k = static_cast<double>(*keyframe) / static_cast<double>(video_ts);
            snapped = (start_seconds - k) > 0.01;
            start = k;
        }
    }

    std::vector<std::pair<uint32_t, TrackDescription>> described;
    for (const auto& [id, track] : source.tracks())
        if (auto d = track_config_for(source, id)) described.emplace_back(id, std::move(*d));
    if (described.empty()) return err("trim: the source has no track that can be copied");

    auto writer = Mp4Writer::start(source.file_type(), source.movie_timescale());
    if (!writer) return err(fmt::format("trim: starting output: {}", writer.error()));

    std::vector<KeptTrack> kept;
    for (auto& [id, description] : described) {
        const Track& t = *source.track(id);
        auto shown = source_presentation_start(t, source.movie_timescale());
        if (!shown) return err(fmt::format("trim: {}", shown.error()));
        auto out = writer->add_track(description);
        if (!out) return err(fmt::format("trim: adding track: {}", out.error()));
        KeptTrack k;
        k.source_id = id;
        k.out_id = *out;
        k.timescale = t.timescale;
        k.shown_from = *shown;
        // The video track starts at the keyframe's own tick; other tracks at the same instant,
        // converted exactly (a float round trip can land a tick early and keep one sample too many).
        if (keyframe) {
            k.start_tick = id == *video ? *keyframe
                                        : static_cast<uint64_t>(static_cast<unsigned __int128>(*keyframe) * t.timescale / video_ts);
        } else {
            k.start_tick = seconds_to_ticks(start_seconds, t.timescale);
        }
        kept.push_back(k);
    }

    for (auto& k : kept) {
        auto first = write_sample_window(source, k.source_id, k.start_tick, seconds_to_ticks(end_seconds, k.timescale),
                                         *writer, k.out_id, "trim: writing sample: ");
        if (!first) return err(first.take_error());
        k.first = *first;
    }

    // The moment the output begins, as the source shows it: the first video sample's display
    // time, or without video each track's own start tick.
    const KeptTrack* reference = nullptr;
    for (const auto& k : kept)
        if (video && k.source_id == *video && k.first) reference = &k;
    for (const auto& k : kept) {
        if (!k.first) continue;
        int64_t begin;
        if (reference) {
            __int128 ref = static_cast<__int128>(reference->first->decode_time) + reference->first->rendering_offset -
                           reference->shown_from;
            begin = rescale_signed(ref, reference->timescale, k.timescale);
        } else {
            begin = static_cast<int64_t>(std::min<uint64_t>(k.start_tick, std::numeric_limits<int64_t>::max()));
        }
        // Output media time m shows source media time first + m, so showing `begin` first
        // needs m = shown_from + begin - first.
        __int128 media_time = static_cast<__int128>(k.shown_from) + begin - static_cast<__int128>(k.first->decode_time);
        if (media_time > std::numeric_limits<int32_t>::max() || media_time < std::numeric_limits<int32_t>::min())
            return err("trim: the tracks of the source are too far apart to copy");
        if (Status s = writer->set_presentation_start(k.out_id, static_cast<int64_t>(media_time)); !s)
            return err(fmt::format("trim: finishing output: {}", s.error()));
    }

    auto bytes = writer->finish();
    if (!bytes) return err(fmt::format("trim: finishing output: {}", bytes.error()));
    TrimOutput out;
    out.output_bytes = bytes->size();
    out.bytes = std::move(*bytes);
    out.start_seconds = start;
    out.end_seconds = end_seconds;
    out.snapped_to_keyframe = snapped;
    out.lossless = true;
    return out;
}

}  // namespace korvane::media::mp4
