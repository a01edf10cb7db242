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
    std::vector<double> times;
    auto video = pick_track(*source, TrackKind::Video);
    if (!video) return times;
    auto ts = static_cast<double>(source->track(*video)->timescale);
    auto count = source->sample_count(*video);
    if (!count) return err(count.take_error());
    for (uint32_t i = 1; i <= *count; ++i) {
        auto info = source->sample_info(*video, i);
        if (!info) return err(info.take_error());
        if (*info && (*info)->sync) times.push_back(static_cast<double>((*info)->decode_time) / ts);
    }
    return times;
}

Result<std::vector<double>> video_keyframes_command(const std::string& source_path) {
    auto times = video_keyframes(source_path);
    if (!times) return err(filtered(times.take_error()));
    return times;
}

Result<std::vector<uint8_t>> build_audio_file(const std::string& source_path) {
    auto source = open_mp4_source(source_path, "audio: opening source: ", "audio: not a readable mp4: ");
    if (!source) return err(source.take_error());
    auto audio = pick_track(*source, TrackKind::Audio);
    if (!audio) return err(kNoAudioTrack);
    auto description = track_config_for(*source, *audio);
    if (!description) return err("audio: unsupported audio codec");
    // An edit list that skips the encoder's priming is kept; a delay against the video is not,
    // since the file has no video.
    auto shown = source_presentation_start(*source->track(*audio), source->movie_timescale());
    if (!shown) return err(fmt::format("audio: {}", shown.error()));

    auto writer = Mp4Writer::start(source->file_type(), source->movie_timescale());
    if (!writer) return err(fmt::format("audio: starting output: {}", writer.error()));
    auto out = writer->add_track(*description);
    if (!out) return err(fmt::format("audio: adding track: {}", out.error()));
    auto first = write_sample_window(*source, *audio, 0, UINT64_MAX, *writer, *out, "audio: writing sample: ");
    if (!first) return err(first.take_error());
    if (Status s = writer->set_presentation_start(*out, std::max<int64_t>(*shown, 0)); !s)
        return err(fmt::format("audio: finishing output: {}", s.error()));
    auto bytes = writer->finish();
    if (!bytes) return err(fmt::format("audio: finishing output: {}", bytes.error()));
    return bytes;
}

Result<std::string> extract_audio(const std::string& source_path, const std::filesystem::path& folder,
                                  std::chrono::system_clock::time_point now) {
    auto bytes = build_audio_file(source_path);
    if (!bytes) {
        std::string text = bytes.take_error();
        if (text == kNoAudioTrack) return err(std::move(text));
        return err(filtered(std::move(text)));
    }
    return os::save_result_file(folder, os::result_stamp(now), ".m4a", *bytes);
}

}  // namespace korvane::media
