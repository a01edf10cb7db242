#include "media/video_conform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "base/system_error.h"
#include "base/text_util.h"
#include "media/audio_decode.h"
#include "media/video_encode.h"
#include "os/app_paths.h"

namespace korvane::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::video_conform";
constexpr const char* kCancelled = "cancelled";
constexpr std::uint32_t kAudioRate = 48000;
constexpr std::uint32_t kAudioChannels = 2;

std::atomic<bool> g_cancel{false};
std::atomic<std::uint64_t> g_name_counter{0};

std::uint32_t clamp_to_u32(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::uint32_t even_at_least_2(std::uint32_t v) { return std::max<std::uint32_t>(v, 2) & ~1u; }

double reported_seconds(double seconds) { return seconds > 0 ? seconds : 0.0; }

// A frame timescale of at least 10000 ticks, a multiple of the rate's numerator, so that every
// frame lasts a whole number of ticks.
std::uint32_t frame_timescale_for(std::uint32_t fps_num) {
    const std::uint32_t times = std::max<std::uint32_t>(1, (10000 + fps_num - 1) / fps_num);
    return fps_num * times;
}

// Video bitrate by target height: 2.5 Mb/s up to 720 lines, 5 up to 1080, 8 above.
std::uint32_t bitrate_for_height(std::uint32_t height) {
    if (height <= 720) return 2'500'000;
    if (height <= 1080) return 5'000'000;
    return 8'000'000;
}

// A source must be a regular file given by an absolute path: a FIFO or a device would block
// or never end on the main thread, and a relative path would depend on the working folder.
Status check_source(const std::string& source_path) {
    if (source_path.empty() || source_path.find('\0') != std::string::npos || source_path.front() != '/')
        return err(fmt::format("conform: not an absolute path: {}", source_path));
    struct stat st {};
    if (::stat(source_path.c_str(), &st) != 0)
        return err(fmt::format("conform: cannot read {}: {}", source_path, base::os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return err(fmt::format("conform: not a regular file: {}", source_path));
    return {};
}

Result<VideoFormat> probe_source(const std::string& source_path) {
    KORVANE_TRY(check_source(source_path));
    auto opened = open_video_source(source_path, SourceKind::UserPicked);
    if (!opened) return err(opened.take_error());
    return static_cast<VideoFormat>(*opened);  // the reader closes here
}

// The source's audio, decoded on a thread of its own while the video loop starts; the writer
// waits for it before it writes the first chunk.
class SourceAudio {
public:
    SourceAudio(const std::string& source_path, std::optional<double> limit)
        : thread_([this, source_path, limit] {
              try {
                  auto decoded = decode_audio_chunks_for_conform(source_path, kAudioRate, kAudioChannels, limit, chunks_);
                  if (!decoded) decoded_ = err(decoded.take_error());
              } catch (const std::exception& e) {
                  decoded_ = err(fmt::format("conform: decoding the audio: {}", e.what()));
              }
          }) {}
    SourceAudio(const SourceAudio&) = delete;
    SourceAudio& operator=(const SourceAudio&) = delete;
    ~SourceAudio() {
        if (thread_.joinable()) thread_.join();
    }

    // Waits for the decoding; its failure, if any.
    Status wait() {
        if (thread_.joinable()) thread_.join();
        return decoded_;
    }

    // Every chunk, once wait() has answered.
    const std::vector<ConformAudioChunk>& chunks() const { return chunks_; }

private:
    std::vector<ConformAudioChunk> chunks_;
    Status decoded_;
    std::thread thread_;  // last: it starts once the fields it writes exist
};

// The writing half of a job's frame loop, on a thread of its own, so that encoding one frame
// overlaps decoding and resizing the next. The decoding side fills one of a few picture slots
// and hands it over with its time; the writer takes the frames in that order and, for each,
// writes it, writes the audio chunks due by its time, counts it and reports progress, then
// gives the slot back. The first failure is kept, and later frames are dropped unwritten.
class FrameWriter {
public:
    // `frame_seconds` non-zero: the encoder takes a time with every frame, and frame k is shown
    // at the first frame's source time plus k frames, so that a picture that begins after its
    // sound keeps its place against it.
    FrameWriter(AppHandle& app, VideoEncoder& encoder, SourceAudio* audio, double seconds_total, double frame_seconds)
        : app_(app), encoder_(encoder), audio_(audio), seconds_total_(seconds_total), frame_seconds_(frame_seconds) {
        for (std::size_t i = 0; i < kSlots; ++i) free_.push_back(i);
        thread_ = std::thread([this] { run(); });
    }
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;
    ~FrameWriter() { stop(); }

    // A free slot for the next picture; waits while the writer holds every slot.
    Yuv420Buffer& slot() {
        std::unique_lock lock(mutex_);
        slot_freed_.wait(lock, [this] { return !free_.empty(); });
        filling_ = free_.back();
        free_.pop_back();
        return slots_[filling_];
    }

    // Hands over the slot that slot() gave, with the frame's time.
    void submit(double t) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({filling_, t});
        }
        frame_queued_.notify_one();
    }

    // Gives back the slot that slot() gave without a frame.
    void release() {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(filling_);
        }
        slot_freed_.notify_one();
    }

    bool failed() const { return failed_.load(); }

    // Waits until every frame handed over is written; then the first failure, if any.
    Status finish() {
        stop();
        if (failed_.load()) return err(error_);
        return {};
    }

    std::size_t chunk_index = 0;
    std::uint64_t frames = 0;
    double last_time = 0.0;

private:
    static constexpr std::size_t kSlots = 3;
    struct Queued {
        std::size_t slot;
        double t;
    };

    void stop() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        frame_queued_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    void run() {
        for (;;) {
            Queued next{};
            {
                std::unique_lock lock(mutex_);
                frame_queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                next = queue_.front();
                queue_.erase(queue_.begin());
            }
            if (!failed_.load()) {
                Status written = write(slots_[next.slot], next.t);
                if (!written) {
                    error_ = written.error();
                    failed_.store(true);
                }
            }
            {
                std::lock_guard lock(mutex_);
                free_.push_back(next.slot);
            }
            slot_freed_.notify_one();
        }
    }

    Status write(const Yuv420Buffer& picture, double t) {
        try {
            if (frame_seconds_ > 0) {
                if (frames == 0) first_time_ = t;
                KORVANE_TRY(write_timed_video_picture(encoder_, picture.view(),
                                                      first_time_ + static_cast<double>(frames) * frame_seconds_));
            } else {
                KORVANE_TRY(write_video_picture(encoder_, picture.view()));
            }
            if (audio_ != nullptr && frames == 0) KORVANE_TRY(audio_->wait());
            const std::vector<ConformAudioChunk>& chunks = audio_ != nullptr ? audio_->chunks() : kNoChunks;
            while (chunk_index < chunks.size() && chunks[chunk_index].time <= t) {
                const ConformAudioChunk& chunk = chunks[chunk_index];
                KORVANE_TRY(write_audio_chunk(encoder_, chunk.bytes, chunk.time));
                ++chunk_index;
            }
        } catch (const std::exception& e) {
            return err(fmt::format("conform: writing frame {}: {}", frames, e.what()));
        }
        ++frames;
        last_time = t;
        if (seconds_total_ > 0) {
            double fraction = std::min(1.0, std::max(0.0, t / seconds_total_));
            if (fraction - last_fraction_ >= 0.01) {
                last_fraction_ = fraction;
                emit_conform_progress(app_, {fraction, t, seconds_total_});
            }
        }
        return {};
    }

    AppHandle& app_;
    VideoEncoder& encoder_;
    inline static const std::vector<ConformAudioChunk> kNoChunks;
    SourceAudio* const audio_;
    const double seconds_total_;
    const double frame_seconds_;
    double first_time_ = 0.0;
    double last_fraction_ = -1.0;

    std::mutex mutex_;
    std::condition_variable frame_queued_;
    std::condition_variable slot_freed_;
    std::array<Yuv420Buffer, kSlots> slots_;
    std::vector<std::size_t> free_;
    std::vector<Queued> queue_;
    std::size_t filling_ = 0;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    std::string error_;  // written by the writer thread before failed_, read after the join
    std::thread thread_;
};

// The decoding half of a job's frame loop: the checks that end the loop, then the picture,
// already at the target size, into a slot of the writer.
struct ConformLoop {
    FrameWriter& writer;
    std::optional<double> limit;

    bool cancelled = false;

    Result<Flow> step(const DecodedPicture& picture) {
        if (g_cancel.load()) {
            cancelled = true;
            return Flow::Stop;
        }
        if (limit && picture.t >= *limit) return Flow::Stop;
        // The writer's failure is the loop's; the job reports it once the writer has stopped.
        if (writer.failed()) return Flow::Stop;
        writer.slot().copy_from(picture.picture);
        writer.submit(picture.t);
        return Flow::GoOn;
    }
};

}  // namespace

Json to_json(const ConformPlan& p) {
    Json j = Json::object();
    j["source_width"] = p.source_width;
    j["source_height"] = p.source_height;
    j["source_seconds"] = p.source_seconds;
    j["target_width"] = p.target_width;
    j["target_height"] = p.target_height;
    j["target_seconds"] = p.target_seconds;
    j["already_conforms"] = p.already_conforms;
    j["needs_scaling"] = p.needs_scaling;
    j["needs_trimming"] = p.needs_trimming;
    j["needs_transcoding"] = p.needs_transcoding;
    return j;
}

Json to_json(const ConformedVideo& v) {
    Json j = Json::object();
    j["path"] = v.path;
    j["width"] = v.width;
    j["height"] = v.height;
    j["seconds"] = v.seconds;
    j["frames"] = v.frames;
    return j;
}

Json to_json(const ConformProgress& p) {
    Json j = Json::object();
    j["fraction"] = p.fraction;
    j["seconds_done"] = p.seconds_done;
    j["seconds_total"] = p.seconds_total;
    return j;
}

FrameSize conform_target_size(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> max_height) {
    std::uint32_t w = width;
    std::uint32_t h = height;
    if (max_height && *max_height != 0 && height > *max_height) {
        const double s = static_cast<double>(*max_height) / height;
        w = clamp_to_u32(std::round(width * s));
        h = clamp_to_u32(std::round(s * height));
    }
    return {even_at_least_2(w), even_at_least_2(h)};
}

bool conform_needs_transcoding(const fs::path& source) {
    const std::string extension = source.extension().string();
    if (extension.size() < 2 || !base::is_valid_utf8(extension)) return true;
    return base::ascii_lower(std::string_view(extension).substr(1)) != "mp4";
}

ConformPlan make_conform_plan(const VideoFormat& format, const fs::path& source, const ConformOptions& options) {
    ConformPlan plan;
    plan.source_width = format.width;
    plan.source_height = format.height;
    plan.source_seconds = reported_seconds(format.seconds);
    const FrameSize target = conform_target_size(format.width, format.height, options.max_height);
    plan.target_width = target.width;
    plan.target_height = target.height;
    const bool limited = options.max_seconds && *options.max_seconds > 0 && *options.max_seconds < plan.source_seconds;
    plan.target_seconds = limited ? *options.max_seconds : plan.source_seconds;
    plan.needs_scaling = target != FrameSize{even_at_least_2(format.width), even_at_least_2(format.height)};
    plan.needs_trimming = plan.source_seconds > plan.target_seconds;
    plan.needs_transcoding = conform_needs_transcoding(source);
    plan.already_conforms = !plan.needs_scaling && !plan.needs_trimming && !plan.needs_transcoding;
    return plan;
}

fs::path conform_output_path(const fs::path& folder) {
    return folder / fmt::format("conform-{}-{}.mp4", ::getpid(), g_name_counter.fetch_add(1));
}

void emit_conform_progress(AppHandle& app, const ConformProgress& progress) {
    try {
        app.emit(kConformProgressEvent, to_json(progress));
    } catch (...) {
        // A window that cannot be reached does not stop the job.
    }
}

Result<ConformPlan> plan_video_conform(const std::string& source_path, std::optional<std::uint32_t> max_height,
                                       std::optional<double> max_seconds) {
    auto format = probe_source(source_path);
    if (!format) return err(base::sanitize_error_code(format.take_error(), "processing_failed"));
    return make_conform_plan(*format, source_path, {max_height, max_seconds});
}

namespace {

// The job on a source probed as `format`.
Result<ConformedVideo> conform_probed_source(const std::string& source_path, const VideoFormat& source,
                                             const fs::path& output_path, const ConformOptions& options,
                                             double seconds_total, AppHandle& app) {
    const FrameSize target = conform_target_size(source.width, source.height, options.max_height);
    std::optional<double> limit;
    if (options.max_seconds && *options.max_seconds > 0) limit = *options.max_seconds;

    const fs::path folder = output_path.has_parent_path() ? output_path.parent_path() : fs::path(".");
    const fs::path work_path = conform_output_path(folder);

    EncoderSettings settings;
    settings.bitrate_mode = 1;
    settings.bitrate = bitrate_for_height(target.height);
    settings.width = target.width;
    settings.height = target.height;
    settings.fps_num = source.fps_num;
    settings.fps_den = source.fps_den;
    if (is_transformed(source)) settings.display_matrix = *source.display_matrix;

    std::optional<AudioStreamSettings> audio;
    if (auto probed = probe_audio_stream(source_path, kAudioRate, kAudioChannels); probed && *probed)
        audio = AudioStreamSettings{kAudioRate, kAudioChannels, 16000};
    // A picture that begins after its sound is shown as late in the output; without sound there
    // is nothing to keep it in step with.
    const double frame_seconds = static_cast<double>(source.fps_den) / source.fps_num;
    const bool delayed = audio && source.start_seconds > frame_seconds / 2;
    if (delayed) settings.frame_timescale = frame_timescale_for(source.fps_num);

    auto opened = open_video_encoder(work_path, settings, audio);
    if (!opened) return err(opened.take_error());
    VideoEncoder encoder = std::move(*opened);

    // Every failure from here on drops the encoder unfinished, which removes the work file.
    std::optional<SourceAudio> source_audio;
    if (audio) source_audio.emplace(source_path, limit);

    FrameWriter writer(app, encoder, source_audio ? &*source_audio : nullptr, seconds_total,
                       delayed ? frame_seconds : 0.0);
    ConformLoop loop{writer, limit};
    // The decoder resizes the YUV planes and hands them over in the encoder's format: no RGBA
    // picture is made on the way.
    auto run = decode_video_pictures(
        source_path, target.width, target.height, [&loop](const DecodedPicture& picture) { return loop.step(picture); },
        SourceKind::UserPicked);
    // A failed write concerns a frame before any the loop saw after it, so it comes first.
    KORVANE_TRY(writer.finish());
    if (!run) return err(run.take_error());
    if (loop.cancelled) return err(kCancelled);
    if (writer.frames == 0) return err("conform: no frames were decoded from this file");

    if (source_audio) {
        KORVANE_TRY(source_audio->wait());
        const std::vector<ConformAudioChunk>& chunks = source_audio->chunks();
        for (std::size_t i = writer.chunk_index; i < chunks.size(); ++i)
            KORVANE_TRY(write_audio_chunk(encoder, chunks[i].bytes, chunks[i].time));
    }
    KORVANE_TRY(finish_video_encoder(std::move(encoder)));

    std::error_code ec;
    fs::rename(work_path, output_path, ec);
    if (ec) {
        // Nothing refers to the finished work file any more.
        std::error_code ignored;
        fs::remove(work_path, ignored);
        return err(fmt::format("conform: writing the result: {}", base::os_error_text(ec.value())));
    }

    emit_conform_progress(app, {1.0, writer.last_time, seconds_total});
    return ConformedVideo{base::utf8_lossy(output_path.string()), target.width, target.height, writer.last_time,
                          writer.frames};
}

}  // namespace

Result<ConformedVideo> run_conform_job(const std::string& source_path, const fs::path& output_path,
                                       const ConformOptions& options, double seconds_total, AppHandle& app) {
    g_cancel.exchange(false);
    auto format = probe_source(source_path);
    if (!format) return err(format.take_error());
    return conform_probed_source(source_path, *format, output_path, options, seconds_total, app);
}

Result<ConformedVideo> conform_video_blocking(const std::string& source_path, const ConformOptions& options,
                                              AppHandle& app) {
    auto folder = os::private_temp_dir();
    if (!folder) return err(fmt::format("conform: no temporary folder: {}", folder.error()));
    const fs::path output = conform_output_path(*folder);
    // One probe gives the length the progress is measured against and the job's format.
    auto format = probe_source(source_path);
    g_cancel.exchange(false);
    if (!format) return err(format.take_error());
    return conform_probed_source(source_path, *format, output, options, reported_seconds(format->seconds), app);
}

runtime::Task<Result<ConformedVideo>> conform_video(std::shared_ptr<AppHandle> app, std::string source_path,
                                                    std::optional<std::uint32_t> max_height,
                                                    std::optional<double> max_seconds) {
    auto work = [app, source = std::move(source_path), options = ConformOptions{max_height, max_seconds}]()
        -> Result<ConformedVideo> {
        try {
            return conform_video_blocking(source, options, *app);
        } catch (const std::exception& e) {
            KLOG_ERROR(kTarget, "conform task failed to run: {}", e.what());
        } catch (...) {
            KLOG_ERROR(kTarget, "conform task failed to run: unknown exception");
        }
        return err("processing_failed");
    };
    auto joined = co_await runtime::run_blocking(std::move(work));
    if (!joined) {
        KLOG_ERROR(kTarget, "conform task failed to run: {}", joined.error());
        co_return err("processing_failed");
    }
    Result<ConformedVideo> outcome = std::move(*joined);
    if (outcome) co_return outcome;
    std::string text = outcome.take_error();
    if (text == kCancelled) co_return err(std::move(text));
    co_return err(base::sanitize_error_code(std::move(text), "processing_failed"));
}

void cancel_video_conform() { g_cancel.exchange(true); }

Status discard_conformed_video(const std::string& path) {
    auto refuse = [] {
        KLOG_WARN(kTarget, "refusing to discard a path that is not a conform output");
        return err("processing_failed");
    };
    const fs::path given(path);
    if (path.find('\0') != std::string::npos || !given.is_absolute()) return refuse();
    for (const fs::path& part : given)
        if (part == "." || part == "..") return refuse();
    const std::string name = given.filename().string();
    if (!base::is_valid_utf8(name) || name.size() < 8 || !name.starts_with("conform-") || !name.ends_with(".mp4"))
        return refuse();
    // The folder the name sits in must be this process's own temporary folder, with links
    // resolved, so neither a ".." nor a linked subfolder can point the deletion elsewhere.
    auto private_dir = os::private_temp_dir();
    if (!private_dir) return refuse();
    std::error_code ec;
    const fs::path parent = fs::canonical(given.parent_path(), ec);
    if (ec) return refuse();
    const fs::path own = fs::canonical(*private_dir, ec);
    if (ec || parent != own) return refuse();
    // unlink removes a link named like an output, never what it points at.
    if (::unlink((parent / name).c_str()) != 0 && errno != ENOENT) {
        KLOG_WARN(kTarget, "could not discard a conformed upload: {}", base::os_error_text(errno));
        return err("processing_failed");
    }
    return {};
}

}  // namespace korvane::media
