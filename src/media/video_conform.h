// Conforming a video to a generation provider's limits: a largest frame height and a longest
// duration. Four commands:
//   plan_video_conform       measures a source and reports what conforming would change;
//                            writes nothing
//   conform_video            writes a conformed copy (H.264 at the target size, AAC audio, cut
//                            at the length limit) into the process's private temporary folder,
//                            with "video-conform:progress" events
//   cancel_video_conform     stops every running conform job
//   discard_conformed_video  deletes a conformed copy
//
// Files: the output "conform-<pid>-<n>.mp4" and the job's work file (a later counter value)
// both lie in os::private_temp_dir(), a 0700 folder of this process. The work file becomes the
// output by a rename only when it is complete; after any failure or a cancel it is removed,
// so no half-written conform file ever stays. The output keeps the source's display matrix,
// so a rotated phone clip is still shown upright; the size limit applies to the stored size.
// Times are the source's presentation times: a picture that begins after its sound (an empty
// edit) begins as late after the output's sound, its frames still following one another at the
// frame rate.
//
// What can fail: conform_video answers "cancelled" exactly, or an error code through the
// error-code filter (in practice "processing_failed"); the plan and the discard answer
// "processing_failed". Details go to the log, target "app_lib::video_conform".
//
// Thread-safety: the cancel flag and the name counter are process-wide atomics; jobs share
// nothing else. One cancel stops every running job; a job that starts clears a cancel that
// came before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/result.h"
#include "media/video_decode.h"
#include "runtime/async_runtime.h"

namespace korvane::media {

inline constexpr const char* kConformProgressEvent = "video-conform:progress";

struct ConformOptions {
    std::optional<std::uint32_t> max_height;  // nothing or 0: no size limit
    std::optional<double> max_seconds;        // nothing, 0 or negative: no length limit
};

struct ConformPlan {
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    double source_seconds = 0;
    std::uint32_t target_width = 0;
    std::uint32_t target_height = 0;
    double target_seconds = 0;
    bool already_conforms = false;
    bool needs_scaling = false;
    bool needs_trimming = false;
    bool needs_transcoding = false;
};

struct ConformedVideo {
    std::string path;  // invalid UTF-8 replaced
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double seconds = 0;  // source time of the last frame written
    std::uint64_t frames = 0;
};

struct ConformProgress {
    double fraction = 0;
    double seconds_done = 0;
    double seconds_total = 0;
};

// The keys in the order of the fields above.
Json to_json(const ConformPlan& plan);
Json to_json(const ConformedVideo& video);
Json to_json(const ConformProgress& progress);

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The size rule: scaled to the height limit when the source is taller (rounded half away from
// zero), then each side at least 2 and even.
FrameSize conform_target_size(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> max_height);

// True unless the path's extension is "mp4" in any letter case.
bool conform_needs_transcoding(const std::filesystem::path& source);

// The plan for a source of `format` at `source` (only its extension is looked at).
ConformPlan make_conform_plan(const VideoFormat& format, const std::filesystem::path& source,
                              const ConformOptions& options);

// `folder` joined with a new "conform-<pid>-<n>.mp4".
std::filesystem::path conform_output_path(const std::filesystem::path& folder);

// Command bodies.
Result<ConformPlan> plan_video_conform(const std::string& source_path, std::optional<std::uint32_t> max_height,
                                       std::optional<double> max_seconds);
runtime::Task<Result<ConformedVideo>> conform_video(std::shared_ptr<AppHandle> app, std::string source_path,
                                                    std::optional<std::uint32_t> max_height,
                                                    std::optional<double> max_seconds);
void cancel_video_conform();
Status discard_conformed_video(const std::string& path);

// The body of the blocking task: a new output name in the private temporary folder, the
// source's duration, then the job. Unfiltered texts.
Result<ConformedVideo> conform_video_blocking(const std::string& source_path, const ConformOptions& options,
                                              AppHandle& app);

// The job itself, onto `output_path`, reporting progress against `seconds_total`.
Result<ConformedVideo> run_conform_job(const std::string& source_path, const std::filesystem::path& output_path,
                                       const ConformOptions& options, double seconds_total, AppHandle& app);

// Sends one progress event; a failure to send is ignored.
void emit_conform_progress(AppHandle& app, const ConformProgress& progress);

}  // namespace korvane::media
