/*
 * Lengthens a 1280x720, 24 fps clip in two steps that meet only in a job folder. Preparing copies
 * the source in, cuts its last kExtensionTailFrames frames into tail.mp4 and records the frame
 * count, the added seconds and the hash in plan.json. Assembling rereads that plan, checks that
 * the copy still matches it, and joins the source without its tail to the provider's clip, which
 * covers the tail and the added seconds. Every video, whether given or rendered here, is decoded
 * in full to count its frames and check their times. The blocking functions do the work, and the
 * coroutines at the end check the job id first.
 */
#include "media/video_extend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/system_error.h"
#include "base/text_util.h"
#include "media/video_extend_render.h"
#include "os/file_hash.h"
#include "os/file_io.h"
#include "os/result_file.h"
#include "os/text_file.h"

namespace korvane::media {

namespace fs = std::filesystem;

namespace {

// These codes are the entire error text. Other failures carry a system, JSON or media message
// instead, so a caller can meet either kind.
constexpr const char* kId = "EXTEND_ID";
constexpr const char* kFormat = "EXTEND_FORMAT";
constexpr const char* kTiming = "EXTEND_TIMING";
constexpr const char* kLimit = "EXTEND_LIMIT";
constexpr const char* kSourceChanged = "EXTEND_SOURCE_CHANGED";
constexpr const char* kResultLength = "EXTEND_RESULT_LENGTH";

constexpr std::uint64_t kFramesPerSecond = 24;
// In seconds, compared with the duration known once the file is open, before any frame is decoded.
constexpr double kLongestDuration = 40.1;
// In seconds. One frame lasts about 0.0417 s, so a single dropped or doubled frame moves the
// following ones well past this tolerance.
constexpr double kTimingTolerance = 0.012;

std::string system_text(int code) { return base::os_error_text(code); }

// A hidden file in the job folder that a step writes before it takes its real name; removed
// unless kept. The name ends in ".mp4" because the encoder picks the container by extension.
class WorkFile {
public:
    // mkostemps fills in the X's inside `pattern` itself, so afterwards the string is the real
    // path. The 4 is the length of ".mp4", the part it must leave alone.
    static Result<WorkFile> create(const fs::path& folder, const std::string& stem) {
        std::string pattern = (folder / ("." + stem + "-XXXXXX.mp4")).string();
        int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
        if (fd < 0) return err(system_text(errno));
        return WorkFile(pattern, fd);
    }
    // The source's path is cleared explicitly because a moved-from path has no promised value. If
    // it kept the name, its destructor would delete the file the new object owns.
    WorkFile(WorkFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
        other.path_.clear();
    }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    WorkFile& operator=(WorkFile&&) = delete;
    ~WorkFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    const fs::path& path() const { return path_; }
    os::UniqueFd& fd() { return fd_; }

    // Gives the work file its real name, never replacing a file that has it.
    Status publish(const fs::path& target) {
        // If the move fails, path_ is still set and the destructor removes the work file. It is
        // cleared only once the file lives under its real name.
        KORVANE_TRY(os::move_without_replacing(path_, target));
        path_.clear();
        return {};
    }

private:
    WorkFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    fs::path path_;
    os::UniqueFd fd_;
};

// Copies the regular file `source` to `target` in `folder` through a work file. A FIFO is
// opened without waiting for a writer and then refused like any other file that is not
// regular.
Status copy_source(const std::string& source, const fs::path& folder, const fs::path& target) {
    // The system would end the path at its first NUL and open a different file from the one named.
    if (source.find('\0') != std::string::npos) return err(system_text(EINVAL));
    os::ReadableFile source_file = os::open_for_reading(source);
    if (!source_file.ok()) return err(system_text(source_file.error == os::kNotRegularFile ? EINVAL : source_file.error));
    const os::UniqueFd in = std::move(source_file.fd);

    auto work = WorkFile::create(folder, "source");
    if (!work) return err(work.take_error());
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        // A signal that arrives before any data was read is no failure, so the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(system_text(errno));
        if (n == 0) break;
        if (Status s = os::write_all(work->fd().get(), buffer.data(), static_cast<std::size_t>(n)); !s)
            return err(system_text(errno));
    }
    // The data is flushed before the file is named, so a write error that only shows up here still
    // keeps source.mp4 from appearing.
    if (::fsync(work->fd().get()) != 0) return err(system_text(errno));
    // Closed by hand because a destructor could not report the error. release() gives up the
    // descriptor first, so it is not closed a second time.
    if (::close(work->fd().release()) != 0) return err(system_text(errno));
    return work->publish(target);
}

// Renders `segments` into a work file, checks it holds `frames` frames (else `short_code`),
// and gives it the name `target`.
Status render_into(const fs::path& folder, const std::string& stem, const std::vector<ExtensionSegment>& segments,
                   std::uint64_t frames, const char* short_code, const fs::path& target) {
    auto work = WorkFile::create(folder, stem);
    if (!work) return err(work.take_error());
    ::close(work->fd().release());  // the encoder writes the file by its name
    // The finished file is read back through the same inspection as an input, so its format and
    // frame times are checked along with its count. On any failure here the work file is removed
    // and `target` never appears.
    KORVANE_TRY(render_extension_segments(work->path(), segments));
    auto counted = inspect_extension_video(work->path());
    if (!counted) return err(counted.take_error());
    if (*counted != frames) return err(short_code);
    return work->publish(target);
}

// The source loses its tail and gains the provider's clip, which starts with that tail, so the
// tail cancels out: 240 source frames and 5 added seconds give 240 + 24 × 5 = 360.
std::uint64_t result_frames(const ExtensionPlan& plan) {
    return plan.source_frames + kFramesPerSecond * plan.added_seconds;
}

// The length the provider's clip must have exactly: the tail it continues from, then 24 frames for
// each added second.
std::uint64_t provider_frames(const ExtensionPlan& plan) {
    return kExtensionTailFrames + kFramesPerSecond * plan.added_seconds;
}

std::string json_error_text(const Json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] " and so on: the library's own tag.
    if (auto tag = what.find("] "); what.starts_with("[json.exception.") && tag != std::string::npos)
        what = what.substr(tag + 2);
    // "parse error at line 1, column 5: <reason>" becomes "<reason> at line 1 column 5".
    unsigned line = 0, column = 0;
    // sscanf does not count %n in its result, so 2 alone does not prove that the text after the
    // column matched. `consumed` stays 0 unless the scan got that far.
    int consumed = 0;
    if (std::sscanf(what.c_str(), "parse error at line %u, column %u: %n", &line, &column, &consumed) == 2 &&
        consumed > 0)
        return fmt::format("{} at line {} column {}", what.substr(static_cast<std::size_t>(consumed)), line, column);
    return what;
}

// Two layers of failure become one: `joined` fails when the work could not be run, and otherwise
// holds the work's own result, which is passed on as it is.
template <class F>
auto run_on_pool(F work) -> runtime::Task<std::invoke_result_t<F&>> {
    auto joined = co_await runtime::run_blocking(std::move(work));
    if (!joined) co_return err(joined.take_error());
    co_return std::move(*joined);
}

}  // namespace

std::string extension_plan_text(const ExtensionPlan& plan) {
    Json j = Json::object();
    j["source_frames"] = plan.source_frames;
    j["added_seconds"] = plan.added_seconds;
    j["source_sha256"] = plan.source_sha256;
    return base::dump_json(j);
}

// Strict about the three fields and their types, while unknown fields are ignored. Whether the
// numbers are usable is left to check_extension_limits.
Result<ExtensionPlan> parse_extension_plan(std::string_view text) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::exception& e) {
        return err(json_error_text(e));
    }
    if (!j.is_object()) return err(fmt::format("invalid type: {}, expected struct ExtensionPlan", j.type_name()));
    // The pointer leads into `j`, so it is good only while `j` lives and is not changed.
    auto field = [&](const char* key) -> Result<const Json*> {
        auto it = j.find(key);
        if (it == j.end()) return err(fmt::format("missing field `{}`", key));
        return &*it;
    };
    ExtensionPlan plan;
    auto frames = field("source_frames");
    if (!frames) return err(frames.take_error());
    // The parser stores a plain non-negative integer as unsigned, so -3 and 3.0 are both refused
    // here.
    if (!(*frames)->is_number_unsigned())
        return err(fmt::format("invalid type: {} for `source_frames`, expected u64", (*frames)->dump()));
    plan.source_frames = (*frames)->get<std::uint64_t>();
    auto added = field("added_seconds");
    if (!added) return err(added.take_error());
    if (!(*added)->is_number_unsigned())
        return err(fmt::format("invalid type: {} for `added_seconds`, expected u32", (*added)->dump()));
    // Compared at 64 bits before narrowing, since 4294967296 would otherwise become 0.
    if ((*added)->get<std::uint64_t>() > 0xFFFFFFFFull)
        return err(fmt::format("invalid value: {} for `added_seconds`, expected u32", (*added)->dump()));
    plan.added_seconds = static_cast<std::uint32_t>((*added)->get<std::uint64_t>());
    auto hash = field("source_sha256");
    if (!hash) return err(hash.take_error());
    if (!(*hash)->is_string())
        return err(fmt::format("invalid type: {} for `source_sha256`, expected a string", (*hash)->dump()));
    plan.source_sha256 = (*hash)->get<std::string>();
    return plan;
}

bool is_extension_job_id(std::string_view id) { return base::is_canonical_uuid(id); }

Result<fs::path> extension_job_dir(const AppHandle& app, const std::string& job_id) {
    // The id becomes a folder name, so it is checked before any path is built. A canonical UUID
    // has no separators or dots that could lead out of the parent folder.
    if (!is_extension_job_id(job_id)) return err(kId);
    auto data = app.app_data_dir();
    if (!data) return err(data.take_error());
    return *data / "video-extension" / job_id;
}

Status check_extension_limits(const ExtensionPlan& plan) {
    // Checked in this order so that no sum can wrap: a is small before N is compared.
    if (plan.added_seconds < 3 || plan.added_seconds > 10) return err(kLimit);
    // Later code subtracts the tail from source_frames unsigned, which would wrap for a shorter
    // source. An equal count is allowed and leaves no frames ahead of the tail.
    if (plan.source_frames < kExtensionTailFrames) return err(kLimit);
    // The same as result_frames(plan) <= kExtensionLongestResult, but without adding to a count
    // that may come from an edited plan and be huge.
    if (plan.source_frames > kExtensionLongestResult - kFramesPerSecond * plan.added_seconds) return err(kLimit);
    return {};
}

Status check_extension_format(const VideoFormat& f) {
    if (f.width != 1280 || f.height != 720) return err(kFormat);
    // Compares the fractions by cross-multiplying, so 24/1 and 24000/1000 pass while 24000/1001
    // fails (24000 against 24024). The zero test is needed because 0/0 would satisfy the product,
    // and 64 bits keep 24 × fps_den from overflowing.
    if (f.fps_den == 0 || std::uint64_t{f.fps_num} != kFramesPerSecond * std::uint64_t{f.fps_den}) return err(kFormat);
    // A NaN duration compares false with any limit, so the comparison alone would let it through.
    if (!std::isfinite(f.seconds) || f.seconds > kLongestDuration) return err(kFormat);
    // A rotated or mirrored file would reach the provider, and come back, turned.
    if (is_transformed(f)) return err(kFormat);
    return {};
}

// Frame k must be shown at k / 24 s, measured from zero and not from the first frame: frame 48 has
// to lie between 1.988 and 2.012 s. The bound on k refuses a clip at its first frame beyond the
// longest result.
Status check_extension_frame_time(std::uint64_t k, double t) {
    if (k > kExtensionLongestResult - 1) return err(kTiming);
    if (std::fabs(t - static_cast<double>(k) / kFramesPerSecond) > kTimingTolerance) return err(kTiming);
    return {};
}

Result<std::uint64_t> count_extension_frames(const fs::path& path) {
    std::uint64_t k = 0;
    auto run = decode_video_frames(
        path, 0,
        [&k](const DecodedFrame& frame) -> Result<Flow> {
            // `k` is the index of the current frame and grows only after its time has passed the
            // check, so at the end it equals the number of frames.
            KORVANE_TRY(check_extension_frame_time(k, frame.t));
            ++k;
            return Flow::GoOn;
        },
        SourceKind::ProviderFile);
    if (!run) return err(run.take_error());
    return k;
}

Result<std::uint64_t> inspect_extension_video(const fs::path& path) {
    {
        // The format is checked first because it needs no decoding. The block closes this source
        // before the count opens the file again.
        auto opened = open_video_source(path, SourceKind::ProviderFile);
        if (!opened) return err(opened.take_error());
        KORVANE_TRY(check_extension_format(*opened));
    }
    return count_extension_frames(path);
}

Result<fs::path> prepare_video_extension_blocking(const fs::path& job_dir, const std::string& source,
                                                  std::uint32_t added_seconds) {
    if (!job_dir.has_parent_path()) return err(kId);
    std::error_code ec;
    fs::create_directories(job_dir.parent_path(), ec);
    if (ec) return err(system_text(ec.value()));
    // Fails if the folder exists, so each job id can be prepared once. After a later failure the
    // folder stays, and the same id works again only once it has been discarded.
    if (::mkdir(job_dir.c_str(), 0777) != 0) return err(system_text(errno));

    const fs::path source_copy = job_dir / "source.mp4";
    // Everything after this reads the copy, so changes to the caller's file no longer matter.
    KORVANE_TRY(copy_source(source, job_dir, source_copy));
    auto frames = inspect_extension_video(source_copy);
    if (!frames) return err(frames.take_error());
    auto hash = os::sha256_file_hex(source_copy, 65536);
    if (!hash) return err(hash.take_error());
    const ExtensionPlan plan{*frames, added_seconds, *hash};
    // added_seconds is first checked here, together with the counted frames, and before the
    // subtraction below relies on them.
    KORVANE_TRY(check_extension_limits(plan));

    const fs::path tail = job_dir / "tail.mp4";
    KORVANE_TRY(render_into(job_dir, "tail", {{source_copy, plan.source_frames - kExtensionTailFrames, kExtensionTailFrames}},
                            kExtensionTailFrames, kTiming, tail));
    // Written last, so a folder with a plan also has its source copy and tail. Assembling starts
    // by reading the plan and therefore fails on a job whose preparation broke off.
    KORVANE_TRY(os::replace_file(job_dir / "plan.json", extension_plan_text(plan), std::nullopt, base::os_error_text));
    return tail;
}

Result<fs::path> assemble_video_extension_blocking(const fs::path& job_dir, const std::string& provider_path,
                                                   const ExtensionClock& now) {
    auto text = os::read(job_dir / "plan.json");
    if (!text) return err(text.take_error());
    auto plan = parse_extension_plan(*text);
    if (!plan) return err(plan.take_error());
    // Checked again because the plan comes from disk and its numbers drive the frame arithmetic
    // below.
    KORVANE_TRY(check_extension_limits(*plan));

    const fs::path source_copy = job_dir / "source.mp4";
    auto hash = os::sha256_file_hex(source_copy, 65536);
    if (!hash) return err(hash.take_error());
    if (*hash != plan->source_sha256) return err(kSourceChanged);
    auto source_frames = inspect_extension_video(source_copy);
    if (!source_frames) return err(source_frames.take_error());
    // The hash shows that the copy is unchanged. This also catches a plan whose frame count does
    // not belong to that copy.
    if (*source_frames != plan->source_frames) return err(kSourceChanged);
    auto provided = inspect_extension_video(provider_path);
    if (!provided) return err(provided.take_error());
    if (*provided != provider_frames(*plan)) return err(kResultLength);

    const auto since_epoch = now().time_since_epoch();
    // An earlier time would give a negative number and put a second minus sign in the file name.
    if (since_epoch.count() < 0) return err("the system clock is set before 1970-01-01 00:00:00 UTC");
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // The time lets one job be assembled repeatedly with each result kept. If two runs got the
    // same name, publishing the second would fail instead of replacing the first.
    const fs::path output = job_dir / fmt::format("assembled-{}.mp4", ns);

    std::vector<ExtensionSegment> segments;
    // A source exactly as long as the tail contributes nothing of its own, so no empty segment is
    // passed on.
    if (plan->source_frames != kExtensionTailFrames)
        segments.push_back({source_copy, 0, plan->source_frames - kExtensionTailFrames});
    // The provider's clip is used from its first frame because it takes over where the source was
    // cut, standing in for the source's own tail.
    segments.push_back({provider_path, 0, provider_frames(*plan)});
    KORVANE_TRY(render_into(job_dir, fmt::format("assembled-{}", ns), segments, result_frames(*plan), kResultLength,
                            output));
    return output;
}

Status discard_video_extension_dir(const fs::path& job_dir) {
    struct stat st {};
    // lstat looks at the name itself and not at a link's target. A folder that is not there counts
    // as discarded, so a repeated call succeeds.
    if (::lstat(job_dir.c_str(), &st) != 0) return {};
    // A job folder is never a link: one to a sibling job would pass the comparison below.
    if (S_ISLNK(st.st_mode)) return err(kId);
    if (!job_dir.has_parent_path()) return err(kId);
    std::error_code ec;
    const fs::path parent = fs::canonical(job_dir.parent_path(), ec);
    if (ec) return err(system_text(ec.value()));
    const fs::path folder = fs::canonical(job_dir, ec);
    if (ec) return err(system_text(ec.value()));
    // With links and ".." resolved, the folder must still sit directly in its parent. A path
    // ending in ".." resolves to somewhere above it and is refused before anything is deleted.
    if (folder.parent_path() != parent) return err(kId);
    // remove_all removes links inside the folder, never what they point at.
    fs::remove_all(folder, ec);
    if (ec) return err(system_text(ec.value()));
    return {};
}

// Parameters are taken by value because the coroutine may outlive the caller's variables while it
// waits. A bad job id fails before any work reaches the pool.
runtime::Task<Result<std::string>> prepare_video_extension(std::shared_ptr<AppHandle> app, std::string source,
                                                           std::string job_id, std::uint32_t added_seconds) {
    auto job_dir = extension_job_dir(*app, job_id);
    if (!job_dir) co_return err(job_dir.take_error());
    auto work = [dir = *job_dir, source = std::move(source), added_seconds]() -> Result<std::string> {
        auto tail = prepare_video_extension_blocking(dir, source, added_seconds);
        if (!tail) return err(tail.take_error());
        // The path is returned as UTF-8 text, so bytes that are not valid UTF-8 do not survive and
        // the text may then differ from the name on disk.
        return base::utf8_lossy(tail->string());
    };
    co_return co_await run_on_pool(std::move(work));
}

runtime::Task<Result<std::string>> assemble_video_extension(std::shared_ptr<AppHandle> app, std::string job_id,
                                                            std::string provider_path) {
    auto job_dir = extension_job_dir(*app, job_id);
    if (!job_dir) co_return err(job_dir.take_error());
    auto work = [dir = *job_dir, provider = std::move(provider_path)]() -> Result<std::string> {
        // No clock is passed, so the output is named by the default one; the blocking function
        // accepts another.
        auto output = assemble_video_extension_blocking(dir, provider);
        if (!output) return err(output.take_error());
        return base::utf8_lossy(output->string());
    };
    co_return co_await run_on_pool(std::move(work));
}

// The id check limits removal to a folder named by a UUID under "video-extension". The removal
// runs in the coroutine itself, not through run_on_pool.
runtime::Task<Status> discard_video_extension(std::shared_ptr<AppHandle> app, std::string job_id) {
    auto job_dir = extension_job_dir(*app, job_id);
    if (!job_dir) co_return err(job_dir.take_error());
    co_return discard_video_extension_dir(*job_dir);
}

}  // namespace korvane::media
