#include "media/video_trim.h"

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
#include "media/video_extract.h"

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
// source has AAC audio), timed so that the audio shows what the source showed at the first
// re-encoded frame.
Result<std::vector<uint8_t>> merge_with_source_audio(const std::string& encoded_path, const std::string& source_path,
                                                     double start, double end, double first_frame_time) {
    auto encoded = open_mp4_source(encoded_path, "trim: reading the encoded video");
    if (!encoded) return err(encoded.take_error());
    auto video = pick_track(*encoded, TrackKind::Video);
    if (!video) return err("trim: the encoded video has no video track");
    auto video_description = track_config_for(*encoded, *video);
    if (!video_description) return err("trim: cannot describe the encoded video");

    auto source = open_mp4_source(source_path, "trim: reading the source audio");
    if (!source) return err(source.take_error());
    // The decoder hands over frames as coded, so the source's rotation still applies to them.
    if (auto source_video = pick_track(*source, TrackKind::Video))
        video_description->matrix = source->track(*source_video)->matrix;
    std::optional<uint32_t> audio = pick_track(*source, TrackKind::Audio);
    std::optional<TrackDescription> audio_description;
    if (audio) audio_description = track_config_for(*source, *audio);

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

    auto written = write_sample_window(*encoded, *video, 0, std::numeric_limits<uint64_t>::max(), *writer, *video_out,
                                       "trim: writing video: ");
    if (!written) return err(written.take_error());

    if (audio_out) {
        const Track& track = *source->track(*audio);
        auto shown = source_presentation_start(track, source->movie_timescale());
        if (!shown) return err(fmt::format("trim: {}", shown.error()));
        auto first = write_sample_window(*source, *audio, seconds_to_ticks(start, track.timescale),
                                         seconds_to_ticks(end, track.timescale), *writer, *audio_out,
                                         "trim: writing audio: ");
        if (!first) return err(first.take_error());
        if (*first) {
            // Output time 0 is the source's presentation time of the first re-encoded frame.
            __int128 media_time = static_cast<__int128>(*shown) +
                                  static_cast<__int128>(seconds_to_ticks(first_frame_time, track.timescale)) -
                                  static_cast<__int128>((*first)->decode_time);
            if (media_time > std::numeric_limits<int32_t>::max() || media_time < std::numeric_limits<int32_t>::min())
                return err("trim: the source audio is too far from the video to merge");
            if (Status s = writer->set_presentation_start(*audio_out, static_cast<int64_t>(media_time)); !s)
                return err(fmt::format("trim: finishing the merged output: {}", s.error()));
        }
    }

    auto bytes = writer->finish();
    if (!bytes) return err(fmt::format("trim: finishing the merged output: {}", bytes.error()));
    return bytes;
}

Result<TrimOutput> encode_and_merge(const std::string& source_path, const std::filesystem::path& temp, double start,
                                    double end) {
    media::EncoderSettings settings;
    {
        auto info = media::open_video_source(source_path);
        if (!info) return err(info.take_error());
        settings.width = info->width;
        settings.height = info->height;
        settings.fps_num = info->fps_num;
        settings.fps_den = info->fps_den;
    }

    std::optional<media::VideoEncoder> encoder;
    auto opened = media::open_video_encoder(temp, settings);
    if (!opened) return err(opened.take_error());
    encoder.emplace(std::move(*opened));

    std::optional<std::string> error;
    TrimFrameConsumer consumer{start, end, encoder, error};
    if (Status s = decode_frames_for_trim(source_path, start, consumer); !s) return err(s.take_error());
    if (error) return err(std::move(*error));

    media::VideoEncoder taken = std::move(*encoder);
    encoder.reset();
    if (taken.frames_written() == 0 || !consumer.first_time) return err("trim: the selected range contains no frames");
    if (Status s = media::finish_video_encoder(std::move(taken)); !s) return err(s.take_error());

    auto bytes = merge_with_source_audio(temp.string(), source_path, start, end, *consumer.first_time);
    if (!bytes) return err(bytes.take_error());
    TrimOutput out;
    out.output_bytes = bytes->size();
    out.bytes = std::move(*bytes);
    out.start_seconds = start;
    out.end_seconds = end;
    out.snapped_to_keyframe = false;
    out.lossless = false;
    return out;
}

}  // namespace

Status decode_frames_for_trim(const std::string& source_path, double start, TrimFrameConsumer& consumer) {
    auto run = media::decode_video_frames(
        source_path, start, [&consumer](const media::DecodedFrame& frame) -> Result<media::Flow> {
            if (consumer.start > frame.t + kFrameTimeSlack) return media::Flow::GoOn;
            if (frame.t >= consumer.end) return media::Flow::Stop;
            if (!consumer.encoder) {
                consumer.error = "trim: the encoder was not ready";
                return media::Flow::Stop;
            }
            if (Status s = media::write_video_frame(*consumer.encoder, {frame.rgba, frame.size}); !s)
                return err(s.take_error());
            if (!consumer.first_time) consumer.first_time = frame.t;
            return media::Flow::GoOn;
        });
    if (!run) return err(run.take_error());
    return {};
}

Result<TrimOutput> exact_trim(const std::string& source_path, double start_seconds, double end_seconds) {
    auto dir = os::private_temp_dir();
    if (!dir) return err(fmt::format("trim: no temporary folder: {}", dir.error()));
    std::uint64_t n = g_temp_counter.fetch_add(1);
    std::filesystem::path temp = *dir / fmt::format("korvane-trim-{}-{}.mp4", ::getpid(), n);
    auto out = encode_and_merge(source_path, temp, start_seconds, end_seconds);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return out;
}

Result<TrimResult> trim_video(const std::string& source_path, double start_seconds, double end_seconds,
                              const std::string& folder, const TrimClock& now) {
    if (!(end_seconds > start_seconds)) return err(filtered("trim: end must be after start"));

    bool copy = start_seconds <= kKeyframeTolerance;
    if (!copy) {
        auto keyframes = video_keyframes(source_path);
        if (!keyframes) return err(filtered(keyframes.take_error()));
        for (double k : *keyframes)
            if (std::fabs(k - start_seconds) <= kKeyframeTolerance) copy = true;
    }
    std::optional<TrimOutput> exact;
    if (!copy) {
        auto attempt = exact_trim(source_path, start_seconds, end_seconds);
        if (attempt) {
            exact = std::move(*attempt);
        } else {
            KLOG_WARN("app_lib::video_trim", "trim: exact trim failed, falling back to a keyframe-aligned copy: {}",
                      attempt.error());
        }
    }
    Result<TrimOutput> output = exact ? Result<TrimOutput>(std::move(*exact))
                                      : copy_trim_at_keyframe(source_path, start_seconds, end_seconds);
    if (!output) return err(filtered(output.take_error()));

    auto name = os::save_result_file(folder, os::result_stamp(now()), ".mp4", output->bytes);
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
