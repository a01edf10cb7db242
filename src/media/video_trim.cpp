#include "media/video_trim.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "os/app_paths.h"
#include "base/error_codes.h"
#include "base/log.h"
#include "media/ffmpeg.h"
#include "os/result_file.h"

namespace korvane::media {

using namespace media::mp4;

Json to_json(const TrimResult& r) {
    Json j;
    j["filename"] = r.filename;
    j["startSeconds"] = r.start_seconds;
    j["endSeconds"] = r.end_seconds;
    j["snappedToKeyframe"] = r.snapped_to_keyframe;
    j["lossless"] = r.lossless;
    j["outputBytes"] = r.output_bytes;
    return j;
}

namespace {

constexpr double kKeyframeTolerance = 0.01;
constexpr double kFrameTimeSlack = 2.220446049250313e-16;  // 2^-52

std::atomic<std::uint64_t> g_temp_counter{0};

std::string filtered(std::string raw) { return base::sanitize_error_code(std::move(raw), "processing_failed"); }

// The re-encoded video (track 1) and the source's audio cut to [start, end) (track 2, when the
// source has AAC audio in that range), timed so that the audio shows what the source showed at
// the first re-encoded frame; or, for a range that starts before the first picture
// (`video_start`), at the start itself, the picture delayed to where the source shows it.
Result<std::shared_ptr<PendingMp4>> merge_with_source_audio(const std::string& encoded_path, const SharedMp4& source,
                                                             double start, double end, double first_frame_time,
                                                             std::optional<double> video_start) {
    auto encoded_file = open_mp4_source_for_writer(encoded_path, "trim: reading the encoded video: ",
                                                   "trim: reading the encoded video: ");
    if (!encoded_file) return err(encoded_file.take_error());
    SharedMp4& encoded = *encoded_file;
    auto video = pick_track(*encoded, TrackKind::Video);
    if (!video) return err("trim: the encoded video has no video track");
    auto video_description = track_config_for(*encoded, *video);
    if (!video_description) return err("trim: cannot describe the encoded video");

    // The decoder hands over frames as coded, so the source's rotation still applies to them.
    if (auto source_video = pick_track(*source, TrackKind::Video))
        video_description->matrix = source->track(*source_video)->matrix;
    std::optional<uint32_t> audio = pick_track(*source, TrackKind::Audio);
    std::optional<TrackDescription> audio_description;
    if (audio) audio_description = track_config_for(*source, *audio);
    int64_t audio_shown = 0;
    SampleRange audio_range;
    if (audio_description) {
        const Track& track = *source->track(*audio);
        KORVANE_TRY(require_readable_samples(track, "trim: "));
        auto shown = source_presentation_start(track, source->movie_timescale());
        if (!shown) return err(fmt::format("trim: {}", shown.error()));
        audio_shown = *shown;
        auto range = find_sample_window(*source, *audio, window_tick(seconds_to_ticks(start, track.timescale), *shown),
                                        window_tick(seconds_to_ticks(end, track.timescale), *shown));
        if (!range) return err(range.take_error());
        audio_range = *range;
        // Sound that ends before the range leaves nothing to keep.
        if (audio_range.empty()) audio_description.reset();
    }

    auto writer = Mp4Writer::start(encoded->file_type(), encoded->movie_timescale());
    if (!writer) return err(fmt::format("trim: starting the merged output: {}", writer.error()));
    auto video_out = writer->add_track(*video_description);
    if (!video_out) return err(fmt::format("trim: adding the video track: {}", video_out.error()));
    std::optional<uint32_t> audio_out;
    if (audio_description) {
        auto added = writer->add_track(*audio_description);
        if (!added) return err(fmt::format("trim: adding the audio track: {}", added.error()));
        audio_out = *added;
    }

    auto frames = find_sample_window(*encoded, *video, 0, std::numeric_limits<uint64_t>::max());
    if (!frames) return err(frames.take_error());
    KORVANE_TRY(write_sample_range(*encoded, *video, *frames, *writer, *video_out, "trim: writing video: "));

    // Output time 0 is the source's presentation time of the first re-encoded frame, or the
    // start when the range starts before the picture does.
    double zero = first_frame_time;
    if (video_start && start < *video_start) zero = std::min(first_frame_time, std::max(start, 0.0));
    if (uint64_t delay = seconds_to_ticks(first_frame_time - zero, encoded->track(*video)->timescale); delay > 0) {
        if (delay > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return err("trim: the picture starts too far after the range to merge");
        if (Status s = writer->set_presentation_start(*video_out, -static_cast<int64_t>(delay)); !s)
            return err(fmt::format("trim: finishing the merged output: {}", s.error()));
    }

    if (audio_out) {
        const Track& track = *source->track(*audio);
        KORVANE_TRY(write_sample_range(*source, *audio, audio_range, *writer, *audio_out, "trim: writing audio: "));
        __int128 media_time = static_cast<__int128>(audio_shown) +
                              static_cast<__int128>(seconds_to_ticks(zero, track.timescale)) -
                              static_cast<__int128>(audio_range.decode_time);
        if (media_time > std::numeric_limits<int32_t>::max() || media_time < std::numeric_limits<int32_t>::min())
            return err("trim: the source audio is too far from the video to merge");
        if (Status s = writer->set_presentation_start(*audio_out, static_cast<int64_t>(media_time)); !s)
            return err(fmt::format("trim: finishing the merged output: {}", s.error()));
    }

    return std::make_shared<PendingMp4>(std::move(*writer), std::vector<SharedMp4>{encoded, source});
}

// The presentation times of a track's samples as the source shows them (composition time less
// the edit list's start), in media ticks and ascending, and where the last one ends.
struct Presentation {
    std::vector<int64_t> times;
    int64_t end = 0;
};

Result<Presentation> presentation_of(Mp4File& source, uint32_t track_id) {
    const Track& track = *source.track(track_id);
    auto shown = source_presentation_start(track, source.movie_timescale());
    if (!shown) return err(shown.take_error());
    auto count = source.sample_count(track_id);
    if (!count) return err(count.take_error());
    Presentation p;
    p.times.reserve(*count);
    for (uint32_t i = 1; i <= *count; ++i) {
        auto info = source.sample_info(track_id, i);
        if (!info) return err(info.take_error());
        if (!*info) continue;
        int64_t at = static_cast<int64_t>((*info)->decode_time) + (*info)->rendering_offset - *shown;
        p.times.push_back(at);
        p.end = std::max(p.end, at + static_cast<int64_t>((*info)->duration));
    }
    std::sort(p.times.begin(), p.times.end());
    return p;
}

// What the MP4 reader tells about the source before a way is chosen.
struct SourceFacts {
    bool video_copyable = true;         // false: a first video track the copy cannot carry
    std::optional<double> end_seconds;  // where the video, or without one the longest track, ends
    std::optional<double> video_start;  // where the first picture is shown
};

SourceFacts source_facts(Mp4File& source) {
    SourceFacts facts;
    std::optional<uint32_t> video = pick_track(source, TrackKind::Video);
    if (video) facts.video_copyable = track_config_for(source, *video).has_value();
    std::vector<uint32_t> measured;
    if (video) measured.push_back(*video);
    else
        for (const auto& [id, track] : source.tracks()) measured.push_back(id);
    for (uint32_t id : measured) {
        auto p = presentation_of(source, id);
        uint32_t timescale = source.track(id)->timescale;
        if (!p || p->times.empty() || timescale == 0) continue;
        double end = static_cast<double>(p->end) / timescale;
        facts.end_seconds = std::max(facts.end_seconds.value_or(end), end);
        if (video) facts.video_start = static_cast<double>(p->times.front()) / timescale;
    }
    return facts;
}

// The timescale of the source's video when the frames in [start, end) do not follow the
// nominal rate fps_num / fps_den to within a tick, so that the re-encode must keep each frame's
// own time; 0 when they do (or the reader cannot tell).
uint32_t variable_rate_timescale(Mp4File& source, double start, double end, uint32_t fps_num, uint32_t fps_den) {
    if (fps_num == 0) return 0;
    auto video = pick_track(source, TrackKind::Video);
    if (!video) return 0;
    const uint32_t ts = source.track(*video)->timescale;
    auto p = presentation_of(source, *video);
    if (!p || ts == 0) return 0;
    std::optional<int64_t> first;
    int64_t k = 0;
    for (int64_t at : p->times) {
        double t = static_cast<double>(at) / ts;
        if (start > t + kFrameTimeSlack) continue;
        if (t >= end) break;
        if (!first) first = at;
        // |(at - first) - k * ts * den / num| <= 1 tick, in integers.
        __int128 deviation = static_cast<__int128>(at - *first) * fps_num - static_cast<__int128>(k) * ts * fps_den;
        if (deviation > fps_num || deviation < -static_cast<__int128>(fps_num)) return ts;
        ++k;
    }
    return 0;
}

Result<TrimOutput> encode_and_merge(const std::string& source_path, const SharedMp4& source,
                                    const std::filesystem::path& temp, double start, double end) {
    media::EncoderSettings settings;
    {
        auto info = media::open_video_source(source_path);
        if (!info) return err(info.take_error());
        settings.width = info->width;
        settings.height = info->height;
        settings.fps_num = info->fps_num;
        settings.fps_den = info->fps_den;
    }
    settings.frame_timescale = variable_rate_timescale(*source, start, end, settings.fps_num, settings.fps_den);

    std::optional<media::VideoEncoder> encoder;
    auto opened = media::open_video_encoder(temp, settings);
    if (!opened) return err(opened.take_error());
    encoder.emplace(std::move(*opened));

    std::optional<std::string> error;
    TrimFrameConsumer consumer{start, end, encoder, error};
    consumer.timed = settings.frame_timescale != 0;
    consumer.width = settings.width;
    consumer.height = settings.height;
    if (Status s = decode_frames_for_trim(source_path, start, consumer); !s) return err(s.take_error());
    if (error) return err(std::move(*error));

    media::VideoEncoder taken = std::move(*encoder);
    encoder.reset();
    if (taken.frames_written() == 0 || !consumer.first_time) return err("trim: the selected range contains no frames");
    if (Status s = media::finish_video_encoder(std::move(taken)); !s) return err(s.take_error());

    // The merged file reads the encoded video from the open temporary file while it is saved;
    // the name itself is removed as soon as this returns.
    auto merged = merge_with_source_audio(temp.string(), source, start, end, *consumer.first_time,
                                          source_facts(*source).video_start);
    if (!merged) return err(merged.take_error());
    TrimOutput out;
    out.file = std::move(*merged);
    out.output_bytes = out.file->size();
    out.start_seconds = start;
    out.end_seconds = end;
    out.snapped_to_keyframe = false;
    out.lossless = false;
    return out;
}

}  // namespace

Status decode_frames_for_trim(const std::string& source_path, double start, TrimFrameConsumer& consumer) {
    // The decoder hands over the encoder's own 4:2:0 pictures: no RGBA frame is made on the way.
    auto run = media::decode_video_pictures(
        source_path, start, consumer.width, consumer.height,
        [&consumer](const media::DecodedPicture& decoded) -> Result<media::Flow> {
            if (consumer.start > decoded.t + kFrameTimeSlack) return media::Flow::GoOn;
            if (decoded.t >= consumer.end) return media::Flow::Stop;
            if (!consumer.encoder) {
                consumer.error = "trim: the encoder was not ready";
                return media::Flow::Stop;
            }
            Status written = consumer.timed
                                 ? media::write_timed_video_picture(*consumer.encoder, decoded.picture,
                                                                    decoded.t - consumer.first_time.value_or(decoded.t))
                                 : media::write_video_picture(*consumer.encoder, decoded.picture);
            if (!written) return err(written.take_error());
            if (!consumer.first_time) consumer.first_time = decoded.t;
            return media::Flow::GoOn;
        });
    if (!run) return err(run.take_error());
    return {};
}

Result<TrimOutput> exact_trim(const std::string& source_path, const SharedMp4& source, double start_seconds,
                              double end_seconds) {
    auto dir = os::private_temp_dir();
    if (!dir) return err(fmt::format("trim: no temporary folder: {}", dir.error()));
    std::uint64_t n = g_temp_counter.fetch_add(1);
    std::filesystem::path temp = *dir / fmt::format("korvane-trim-{}-{}.mp4", ::getpid(), n);
    auto out = encode_and_merge(source_path, source, temp, start_seconds, end_seconds);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return out;
}

Result<TrimResult> trim_video(const std::string& source_path, double start_seconds, double end_seconds,
                              const std::string& folder, const TrimClock& now) {
    if (!(end_seconds > start_seconds)) return err(filtered("trim: end must be after start"));
    // A range wholly before the video or wholly after its end holds no frame; the copy would
    // make an empty file or the last group of pictures of it.
    constexpr const char* kNoFrames = "trim: the selected range contains no frames";
    if (end_seconds <= 0) return err(filtered(kNoFrames));
    // One reading of the source serves every step below, and the saved file reads its samples.
    auto opened = open_mp4_source_for_writer(source_path, "trim: opening source: ", "trim: not a readable mp4: ");
    if (!opened) return err(filtered(opened.take_error()));
    const SharedMp4& source = *opened;
    SourceFacts facts = source_facts(*source);
    if (facts.end_seconds && start_seconds >= *facts.end_seconds) return err(filtered(kNoFrames));
    if (facts.video_start && end_seconds <= *facts.video_start) return err(filtered(kNoFrames));

    // A video the copy cannot carry (HEVC, VP9, ...) is re-encoded from any start. Otherwise
    // the copy runs from the start itself, or from a keyframe within the tolerance after it.
    bool copy = false;
    double copy_start = start_seconds;
    if (facts.video_copyable) {
        copy = start_seconds <= kKeyframeTolerance;
        if (!copy) {
            auto keyframes = keyframe_times(*source);
            if (!keyframes) return err(filtered(keyframes.take_error()));
            // One at or before the start is the copy's own choice and wins over one after it.
            bool at_or_before = false;
            std::optional<double> after;
            for (double k : *keyframes) {
                if (std::fabs(k - start_seconds) > kKeyframeTolerance) continue;
                if (k <= start_seconds) at_or_before = true;
                else if (!after) after = k;
            }
            copy = at_or_before || after;
            if (!at_or_before && after) copy_start = *after;
        }
    }
    std::optional<TrimOutput> exact;
    if (!copy) {
        auto attempt = exact_trim(source_path, source, start_seconds, end_seconds);
        if (attempt) {
            exact = std::move(*attempt);
        } else {
            KLOG_WARN("app_lib::video_trim", "trim: exact trim failed, falling back to a keyframe-aligned copy: {}",
                      attempt.error());
        }
    }
    Result<TrimOutput> output = exact ? Result<TrimOutput>(std::move(*exact))
                                      : copy_trim_at_keyframe(source, copy_start, end_seconds);
    if (!output) return err(filtered(output.take_error()));

    // Media data goes straight from the sources into the file; a failed read of a source is
    // filtered like every other failure of the ways, a failed write is the system's text.
    auto name = os::save_result_file(folder, os::result_stamp(now()), ".mp4", [&](int fd) -> Status {
        bool write_failed = false;
        Status s = output->file->write_to(fd, write_failed);
        if (!s && !write_failed) return err(filtered(s.take_error()));
        return s;
    });
    if (!name) return err(name.take_error());
    TrimResult result;
    result.filename = std::move(*name);
    result.start_seconds = output->start_seconds;
    result.end_seconds = output->end_seconds;
    result.snapped_to_keyframe = output->snapped_to_keyframe;
    result.lossless = output->lossless;
    result.output_bytes = output->output_bytes;
    return result;
}

}  // namespace korvane::media
