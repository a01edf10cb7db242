#include "media/mp4/copy.h"

#include <algorithm>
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

Result<SharedMp4> open_mp4_source_for_writer(const std::string& path, std::string_view open_prefix,
                                             std::string_view parse_prefix) {
    auto opened = open_mp4_source(path, open_prefix, parse_prefix);
    if (!opened) return err(opened.take_error());
    return std::make_shared<Mp4File>(std::move(*opened));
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

namespace {

// The sampling rates of the AAC frequency indices 0 to 12.
constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// A version 0 mp4a entry, as ISO files have it, for a QuickTime sound description: the channel
// count and rate it gives (or the decoder configuration's), 16-bit, and its esds.
std::vector<uint8_t> iso_sound_entry(const SampleEntry& e, uint8_t frequency_index, uint8_t channel_configuration) {
    uint32_t channels = e.quicktime->channels != 0 ? e.quicktime->channels
                                                   : channel_configuration == 7 ? 8u : channel_configuration;
    uint32_t rate = e.quicktime->sample_rate != 0 ? e.quicktime->sample_rate : kAacRates[frequency_index];
    std::vector<uint8_t> out;
    ByteWriter w(out);
    size_t box = w.begin_box(fourcc("mp4a"));
    w.zeros(6);
    w.u16(1);  // data reference index
    w.zeros(8);  // version 0, revision, vendor
    w.u16(static_cast<uint16_t>(std::min<uint32_t>(channels, 0xffff)));
    w.u16(16);
    w.u32(0);  // compression id, packet size
    // 16.16 fixed point; a rate beyond it is read from the decoder configuration.
    w.u32(rate <= 0xffff ? rate << 16 : 0);
    w.bytes(e.esds_box);
    w.end_box(box);
    return out;
}

}  // namespace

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
        if (e.quicktime) d.sample_entry = iso_sound_entry(e, freq, channels);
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

uint64_t window_tick(uint64_t tick, int64_t shown) {
    if (shown >= 0) return tick;
    uint64_t earlier = static_cast<uint64_t>(-(shown + 1)) + 1;  // |shown|, without overflow
    return tick > earlier ? tick - earlier : 0;
}

Status require_readable_samples(const Track& track, std::string_view prefix) {
    if (track.tables.sample_count == 0 && track.declares_media())
        return err(fmt::format("{}track {} has media whose samples cannot be read", prefix, track.id));
    return {};
}

Result<SampleRange> find_sample_window(Mp4File& source, uint32_t track_id, uint64_t start_tick, uint64_t end_tick) {
    auto count = source.sample_count(track_id);
    if (!count) return err(count.take_error());
    SampleRange range;
    for (uint32_t i = 1; i <= *count; ++i) {
        auto info = source.sample_info(track_id, i);
        if (!info) return err(info.take_error());
        if (!*info) continue;
        if ((*info)->decode_time + (*info)->duration <= start_tick) continue;
        if ((*info)->decode_time >= end_tick) break;
        if (range.empty()) range = {i, i, (*info)->decode_time, (*info)->rendering_offset};
        range.last = i;
    }
    return range;
}

Status write_sample_range(Mp4File& source, uint32_t track_id, const SampleRange& range, Mp4Writer& writer,
                          uint32_t out_track, std::string_view write_prefix) {
    for (uint32_t i = range.first; !range.empty() && i <= range.last; ++i) {
        auto info = source.sample_info(track_id, i);
        if (!info) return err(info.take_error());
        if (!*info) continue;
        if (Status s = writer.write_sample_from(out_track, source, track_id, i, **info); !s)
            return err(fmt::format("{}{}", write_prefix, s.error()));
    }
    return {};
}

Result<std::vector<double>> keyframe_times(Mp4File& source) {
    std::vector<double> times;
    auto video = pick_track(source, TrackKind::Video);
    if (!video) return times;
    const Track& track = *source.track(*video);
    // An edit list a copy cannot keep (several segments, another rate) leaves the decode times.
    auto shown = source_presentation_start(track, source.movie_timescale());
    int64_t from = shown ? *shown : 0;
    auto ts = static_cast<double>(track.timescale);
    auto count = source.sample_count(*video);
    if (!count) return err(count.take_error());
    for (uint32_t i = 1; i <= *count; ++i) {
        auto info = source.sample_info(*video, i);
        if (!info) return err(info.take_error());
        if (*info && (*info)->sync) times.push_back(static_cast<double>(presentation_tick(**info, from)) / ts);
    }
    return times;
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
    uint64_t begin_tick = 0;  // where the output begins on this track's presentation timeline
    SampleRange range;
};

// `ticks` of `from` in ticks of `to`, truncated; negative gives 0.
uint64_t convert_ticks(int64_t ticks, uint32_t from, uint32_t to) {
    if (ticks <= 0) return 0;
    auto v = static_cast<unsigned __int128>(ticks) * to / from;
    return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(v);
}

}  // namespace

Result<TrimOutput> copy_trim_at_keyframe(const std::string& source_path, double start_seconds, double end_seconds) {
    auto opened = open_mp4_source_for_writer(source_path, "trim: opening source: ", "trim: not a readable mp4: ");
    if (!opened) return err(opened.take_error());
    return copy_trim_at_keyframe(*opened, start_seconds, end_seconds);
}

Result<TrimOutput> copy_trim_at_keyframe(const SharedMp4& shared, double start_seconds, double end_seconds) {
    Mp4File& source = *shared;
    double start = start_seconds;
    bool snapped = false;
    std::optional<uint32_t> video = pick_track(source, TrackKind::Video);
    // The keyframe the copy starts at: its decode tick, and where it is shown.
    std::optional<uint64_t> keyframe;
    int64_t keyframe_shown = 0;
    uint32_t video_ts = 1;
    if (video) {
        const Track& v = *source.track(*video);
        if (!track_config_for(source, *video))
            return err(fmt::format("trim: cannot copy the video track: {} video is not supported", codec_name(v)));
        video_ts = v.timescale;
        auto shown = source_presentation_start(v, source.movie_timescale());
        if (!shown) return err(fmt::format("trim: {}", shown.error()));
        auto target = static_cast<int64_t>(std::min<uint64_t>(seconds_to_ticks(start_seconds, video_ts),
                                                              std::numeric_limits<int64_t>::max()));
        auto count = source.sample_count(*video);
        if (!count) return err(count.take_error());
        // A keyframe is shown after every sample decoded before it: the scan ends at the first
        // sample of any kind shown after the start, and reads no further into the index.
        for (uint32_t i = 1; i <= *count; ++i) {
            auto info = source.sample_info(*video, i);
            if (!info) return err(info.take_error());
            if (!*info) continue;
            int64_t at = presentation_tick(**info, *shown);
            if (at > target) break;
            if (!(*info)->sync) continue;
            keyframe = (*info)->decode_time;
            keyframe_shown = at;
        }
        if (keyframe) {
            double k = static_cast<double>(std::max<int64_t>(keyframe_shown, 0)) / static_cast<double>(video_ts);
            snapped = (start_seconds - k) > 0.01;
            start = k;
        }
    }

    std::vector<std::pair<uint32_t, TrackDescription>> described;
    for (const auto& [id, track] : source.tracks())
        if (auto d = track_config_for(source, id)) described.emplace_back(id, std::move(*d));
    if (described.empty()) return err("trim: the source has no track that can be copied");

    // Each track's window: from the keyframe, or the start, to the end, as each track shows them.
    std::vector<std::pair<KeptTrack, const TrackDescription*>> kept;
    for (auto& [id, description] : described) {
        const Track& t = *source.track(id);
        KORVANE_TRY(require_readable_samples(t, "trim: "));
        auto shown = source_presentation_start(t, source.movie_timescale());
        if (!shown) return err(fmt::format("trim: {}", shown.error()));
        KeptTrack k;
        k.source_id = id;
        k.timescale = t.timescale;
        k.shown_from = *shown;
        // The video track starts at the keyframe's own tick; other tracks at the same instant,
        // converted exactly (a float round trip can land a tick early and keep one sample too many).
        uint64_t start_tick;
        if (keyframe) {
            k.begin_tick = convert_ticks(keyframe_shown, video_ts, t.timescale);
            start_tick = id == *video ? *keyframe : window_tick(k.begin_tick, k.shown_from);
        } else {
            k.begin_tick = seconds_to_ticks(start_seconds, t.timescale);
            start_tick = window_tick(k.begin_tick, k.shown_from);
        }
        uint64_t end_tick = window_tick(seconds_to_ticks(end_seconds, t.timescale), k.shown_from);
        auto range = find_sample_window(source, id, start_tick, end_tick);
        if (!range) return err(range.take_error());
        k.range = *range;
        // A range with no picture is no video; a track with nothing in the range is left out.
        if (k.range.empty() && video && id == *video) return err("trim: the selected range contains no frames");
        if (!k.range.empty()) kept.emplace_back(k, &description);
    }
    if (kept.empty()) return err("trim: the selected range holds no samples");

    auto writer = Mp4Writer::start(source.file_type(), source.movie_timescale());
    if (!writer) return err(fmt::format("trim: starting output: {}", writer.error()));
    for (auto& [k, description] : kept) {
        auto out = writer->add_track(*description);
        if (!out) return err(fmt::format("trim: adding track: {}", out.error()));
        k.out_id = *out;
    }
    for (const auto& [k, description] : kept)
        KORVANE_TRY(write_sample_range(source, k.source_id, k.range, *writer, k.out_id, "trim: writing sample: "));

    // The moment the output begins, as the source shows it: the first video sample's display
    // time (the keyframe), or the start where that comes before the first picture; without
    // video each track's own start.
    const KeptTrack* reference = nullptr;
    for (const auto& [k, description] : kept)
        if (video && k.source_id == *video) reference = &k;
    int64_t reference_tick = 0;
    if (reference) {
        reference_tick = static_cast<int64_t>(reference->range.decode_time) + reference->range.rendering_offset -
                         reference->shown_from;
        if (!keyframe)
            reference_tick = std::min<int64_t>(
                reference_tick, static_cast<int64_t>(std::min<uint64_t>(reference->begin_tick,
                                                                        std::numeric_limits<int64_t>::max())));
    }
    for (const auto& [k, description] : kept) {
        int64_t begin;
        if (reference) {
            begin = rescale_signed(reference_tick, reference->timescale, k.timescale);
        } else {
            begin = static_cast<int64_t>(std::min<uint64_t>(k.begin_tick, std::numeric_limits<int64_t>::max()));
        }
        // Output media time m shows source media time first + m, so showing `begin` first
        // needs m = shown_from + begin - first.
        __int128 media_time = static_cast<__int128>(k.shown_from) + begin - static_cast<__int128>(k.range.decode_time);
        if (media_time > std::numeric_limits<int32_t>::max() || media_time < std::numeric_limits<int32_t>::min())
            return err("trim: the tracks of the source are too far apart to copy");
        // A track that starts later than the output is delayed up to its first sample's own
        // composition time, from which it is shown, so that a B-frame delay stays in its media.
        int64_t m = static_cast<int64_t>(media_time);
        int64_t composed = std::max<int64_t>(k.range.rendering_offset, 0);
        Status shown = m < 0 ? writer->set_presentation(k.out_id, static_cast<uint64_t>(composed - m), composed)
                             : writer->set_presentation_start(k.out_id, m);
        if (!shown) return err(fmt::format("trim: finishing output: {}", shown.error()));
    }

    TrimOutput out;
    out.file = std::make_shared<PendingMp4>(std::move(*writer), std::vector<SharedMp4>{shared});
    out.output_bytes = out.file->size();
    out.start_seconds = start;
    out.end_seconds = end_seconds;
    out.snapped_to_keyframe = snapped;
    out.lossless = true;
    return out;
}

}  // namespace korvane::media::mp4
