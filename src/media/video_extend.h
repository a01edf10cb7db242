// Video extension: a clip lengthened by 3 to 10 seconds that a generation provider invents.
// The provider gets the clip's last 240 frames and returns 240 + 24 × added seconds frames whose
// first 240 replace the tail it was sent; the untouched beginning is then joined to that.
// Every video of the flow is 1280x720 at exactly 24 fps, shown as stored (no rotation), in the
// MOV/MP4 family; lengths are counted in frames.
//
// Three commands on a job folder, app data + "video-extension" + the job id:
//   prepare_video_extension   creates the folder, copies the source in ("source.mp4"), checks
//                             it, renders the tail ("tail.mp4") and records "plan.json"
//   assemble_video_extension  checks the copy is unchanged and the provider's file has the
//                             right length, then renders "assembled-<ns>.mp4"
//   discard_video_extension   removes the folder
// Assemble uses nothing but the folder's files and its arguments, so it can run again after a
// restart; each call adds a new assembled file and leaves the earlier ones.
//
// Files appear under their names only complete: each is written under a hidden work name in
// the job folder and then renamed without replacing, plan.json is replaced atomically. A
// killed process leaves at most a hidden work file, which assemble never reads and discard
// removes with the folder.
//
// What can fail (answered as they are, no error-code filter): "EXTEND_ID", "EXTEND_FORMAT",
// "EXTEND_TIMING", "EXTEND_LIMIT", "EXTEND_SOURCE_CHANGED", "EXTEND_RESULT_LENGTH",
// "EXTEND_AUDIO"; the system error text "… (os error N)"; the JSON texts; the decoder's and
// encoder's texts; the runtime's text for a task that did not finish.
//
// Thread-safety: no shared state. Two commands on one job folder at once are not coordinated;
// prepare's exclusive creation of the folder keeps two prepares of one id apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "media/video_decode.h"
#include "runtime/async_runtime.h"

namespace korvane::media {

inline constexpr std::uint64_t kExtensionTailFrames = 240;
inline constexpr std::uint64_t kExtensionLongestResult = 960;

struct ExtensionPlan {
    std::uint64_t source_frames = 0;
    std::uint32_t added_seconds = 0;
    std::string source_sha256;  // 64 lower-case hexadecimal digits
};

// {"source_frames":N,"added_seconds":a,"source_sha256":"…"}: no whitespace, no final newline.
std::string extension_plan_text(const ExtensionPlan& plan);
// The three keys with their types, or the JSON reader's text (a syntax error ends with
// "at line L column C").
Result<ExtensionPlan> parse_extension_plan(std::string_view text);

// 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits (either case) elsewhere.
bool is_extension_job_id(std::string_view id);

// App data + "video-extension" + `job_id`, or "EXTEND_ID", or the folder resolver's text.
Result<std::filesystem::path> extension_job_dir(const AppHandle& app, const std::string& job_id);

// "EXTEND_LIMIT" unless 3 ≤ added seconds ≤ 10, source frames ≥ 240 and source frames +
// 24 × added seconds ≤ 960 (no wrap-around for any value read from a plan).
Status check_extension_limits(const ExtensionPlan& plan);

// "EXTEND_FORMAT" unless the stream is 1280x720, exactly 24 fps (numerator = 24 × denominator,
// denominator not 0), at most 40.1 s long (0: unknown, passes) and shown as stored.
Status check_extension_format(const VideoFormat& format);

// "EXTEND_TIMING" when frame `k` (counted from 0) lies past frame 959 or more than 0.012 s
// from k / 24 s.
Status check_extension_frame_time(std::uint64_t k, double t);

// Every frame of the file counted with the timing check; the decoder's text when none decodes.
Result<std::uint64_t> count_extension_frames(const std::filesystem::path& path);
// The format check, then the count.
Result<std::uint64_t> inspect_extension_video(const std::filesystem::path& path);

// The work of the commands once the job folder is known.
Result<std::filesystem::path> prepare_video_extension_blocking(const std::filesystem::path& job_dir,
                                                               const std::string& source, std::uint32_t added_seconds);
using ExtensionClock = std::function<std::chrono::system_clock::time_point()>;
Result<std::filesystem::path> assemble_video_extension_blocking(
    const std::filesystem::path& job_dir, const std::string& provider_path,
    const ExtensionClock& now = [] { return std::chrono::system_clock::now(); });
Status discard_video_extension_dir(const std::filesystem::path& job_dir);

// Command bodies; returned paths are text with invalid UTF-8 replaced.
runtime::Task<Result<std::string>> prepare_video_extension(std::shared_ptr<AppHandle> app, std::string source,
                                                           std::string job_id, std::uint32_t added_seconds);
runtime::Task<Result<std::string>> assemble_video_extension(std::shared_ptr<AppHandle> app, std::string job_id,
                                                            std::string provider_path);
runtime::Task<Status> discard_video_extension(std::shared_ptr<AppHandle> app, std::string job_id);

}  // namespace korvane::media
