#include "media/video_extract.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "media/mp4/copy.h"
#include "os/result_file.h"

namespace korvane::media {

using namespace media::mp4;

namespace {

std::string filtered(std::string raw) { return base::sanitize_error_code(std::move(raw), "processing_failed"); }

}  // namespace

Result<std::vector<double>> video_keyframes(const std::string& source_path) {
    auto source = open_mp4_source(source_path, "keyframes: opening source: ", "keyframes: not a readable mp4: ");
    if (!source) return err(source.take_error());
    return keyframe_times(*source);
}

Result<std::vector<double>> video_keyframes_command(const std::string& source_path) {
    auto times = video_keyframes(source_path);
    if (!times) return err(filtered(times.take_error()));
    return times;
}

Result<PendingMp4> build_audio_file(const std::string& source_path) {
    auto opened = open_mp4_source_for_writer(source_path, "audio: opening source: ", "audio: not a readable mp4: ");
    if (!opened) return err(opened.take_error());
    SharedMp4& source = *opened;
    auto audio = pick_track(*source, TrackKind::Audio);
    if (!audio) return err(kNoAudioTrack);
    auto description = track_config_for(*source, *audio);
    if (!description) return err("audio: unsupported audio codec");
    const Track& track = *source->track(*audio);
    KORVANE_TRY(require_readable_samples(track, "audio: "));
    if (track.tables.sample_count == 0) return err("audio: the sound track holds no samples");
    // An edit list that skips the encoder's priming is kept; a delay against the video is not,
    // since the file has no video.
    auto shown = source_presentation_start(track, source->movie_timescale());
    if (!shown) return err(fmt::format("audio: {}", shown.error()));

    auto writer = Mp4Writer::start(source->file_type(), source->movie_timescale());
    if (!writer) return err(fmt::format("audio: starting output: {}", writer.error()));
    auto out = writer->add_track(*description);
    if (!out) return err(fmt::format("audio: adding track: {}", out.error()));
    auto range = find_sample_window(*source, *audio, 0, UINT64_MAX);
    if (!range) return err(range.take_error());
    KORVANE_TRY(write_sample_range(*source, *audio, *range, *writer, *out, "audio: writing sample: "));
    // Shown from the first sample's own media time: a track whose fragments begin later than 0
    // starts at its first sample, as one without a delay does.
    int64_t from = std::max<int64_t>(*shown, static_cast<int64_t>(range->decode_time));
    if (Status s = writer->set_presentation_start(*out, from - static_cast<int64_t>(range->decode_time)); !s)
        return err(fmt::format("audio: finishing output: {}", s.error()));
    return PendingMp4(std::move(*writer), {source});
}

Result<std::string> extract_audio(const std::string& source_path, const std::filesystem::path& folder,
                                  std::chrono::system_clock::time_point now) {
    auto file = build_audio_file(source_path);
    if (!file) {
        std::string text = file.take_error();
        if (text == kNoAudioTrack) return err(std::move(text));
        return err(filtered(std::move(text)));
    }
    // The samples go straight from the source into the file; a failed read of the source is
    // filtered like the failures before it, a failed write is the system's text.
    return os::save_result_file(folder, os::result_stamp(now), ".m4a", [&](int fd) -> Status {
        bool write_failed = false;
        Status s = file->write_to(fd, write_failed);
        if (!s && !write_failed) return err(filtered(s.take_error()));
        return s;
    });
}

}  // namespace korvane::media
