/*
 * Wraps FFmpeg for the media code: it finds out whether encoding works, opens input files with
 * restricted protocols and demuxers, scales pictures on several threads and keeps 4:2:0 pictures
 * in one block of memory. The status comes from a start-up probe that runs on first request and is
 * then kept, unless a test override is set. Log routing is installed before the probe runs and
 * before an input is opened, so FFmpeg's messages reach the application's log. A scaler carries
 * its sizes and formats as options, which sliced_scale reads back to describe the caller's planes.
 */
#include "media/ffmpeg.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <mutex>

#include "base/log.h"
#include "os/file_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace korvane::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::mf";

// FFmpeg writes a line in pieces (prefix, message, newline); each thread collects its pieces
// until the newline so one record is one line.
void route_ffmpeg_log(void* avcl, int level, const char* format, va_list args) {
    // Lower levels are more severe. The filter is needed here because FFmpeg applies
    // av_log_set_level only in its default callback, not before calling a custom one.
    if (level > AV_LOG_WARNING) return;
    thread_local std::string pending;
    // Carries FFmpeg's start-of-line state from piece to piece, so the prefix is written once per
    // line. It is kept per thread, like the text it belongs to.
    thread_local int print_prefix = 1;
    char piece[1024];
    av_log_format_line2(avcl, level, format, args, piece, sizeof piece, &print_prefix);
    pending += piece;
    if (pending.empty() || pending.back() != '\n') return;
    while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
    if (!pending.empty()) {
        if (level <= AV_LOG_ERROR)
            KLOG_ERROR(kTarget, "ffmpeg: {}", pending);
        else
            KLOG_WARN(kTarget, "ffmpeg: {}", pending);
    }
    pending.clear();
}

void install_log_routing() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(route_ffmpeg_log);
    });
}

// Opening the encoder shows more than finding its name, because its own initialisation runs with
// real settings. The context is freed on success as well, since only the outcome counts.
Status try_open_encoder(const char* name, void (*configure)(AVCodecContext*)) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) return err(fmt::format("{}: {}", name, error_text(AVERROR_ENCODER_NOT_FOUND)));
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr) return err(fmt::format("{}: {}", name, error_text(AVERROR(ENOMEM))));
    configure(ctx);
    int rc = avcodec_open2(ctx, codec, nullptr);
    avcodec_free_context(&ctx);
    if (rc < 0) return err(fmt::format("{}: {}", name, error_text(rc)));
    return {};
}

// -1 means no override; other values are a MediaFoundationStatus stored as a number.
std::atomic<int> g_status_override{-1};

std::mutex g_probe_lock;
std::optional<StartupProbe> g_test_probe;

// Hands out a copy, so the probe's slow checks run without g_probe_lock held.
StartupProbe startup_probe() {
    std::lock_guard guard(g_probe_lock);
    return g_test_probe ? *g_test_probe : ffmpeg_startup_probe();
}

}  // namespace

const char* status_name(MediaFoundationStatus status) {
    switch (status) {
        case MediaFoundationStatus::NotWindows: return "NotWindows";
        case MediaFoundationStatus::MediaFeaturePackMissing: return "MediaFeaturePackMissing";
        case MediaFoundationStatus::StartupFailed: return "StartupFailed";
        case MediaFoundationStatus::Available: return "Available";
    }
    return "NotWindows";
}

// Only puts the checks together; nothing is tried until media_foundation_startup calls them. The
// first absent component is the one that gets named.
StartupProbe ffmpeg_startup_probe() {
    StartupProbe probe;
    probe.missing_component = []() -> std::optional<std::string> {
        if (avcodec_find_encoder_by_name("libx264") == nullptr) return "libx264";
        if (avcodec_find_encoder_by_name("aac") == nullptr) return "aac";
        if (av_guess_format("mp4", nullptr, nullptr) == nullptr) return "mp4";
        return std::nullopt;
    };
    probe.start = []() -> Status {
        // A tiny picture and a single thread keep the trial cheap; x264 cannot open without a
        // size, a pixel format and a time base.
        KORVANE_TRY(try_open_encoder("libx264", [](AVCodecContext* c) {
            c->width = 64;
            c->height = 64;
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            c->time_base = AVRational{1, 24};
            c->thread_count = 1;
        }));
        return try_open_encoder("aac", [](AVCodecContext* c) {
            c->sample_rate = 48000;
            c->sample_fmt = AV_SAMPLE_FMT_FLTP;
            av_channel_layout_default(&c->ch_layout, 2);
            c->bit_rate = 128000;
        });
    };
    return probe;
}

MediaFoundationStatus media_foundation_startup(const StartupProbe& probe) {
    install_log_routing();
    // Presence is tested before the trial start, so an absent encoder is reported as a missing
    // component and not as a failed start.
    if (auto missing = probe.missing_component()) {
        KLOG_WARN(kTarget, "mf: media components are not present \u2014 video encoding is unavailable (missing {})",
                  *missing);
        return MediaFoundationStatus::MediaFeaturePackMissing;
    }
    if (Status started = probe.start(); !started) {
        KLOG_WARN(kTarget, "mf: start-up failed: {}", started.error());
        return MediaFoundationStatus::StartupFailed;
    }
    return MediaFoundationStatus::Available;
}

MediaFoundationStatus media_foundation_status() {
    // The override is read on each call, so a test can set or clear it even after the real status
    // has been computed.
    int forced = g_status_override.load(std::memory_order_acquire);
    if (forced >= 0) return static_cast<MediaFoundationStatus>(forced);
    // A function-local static is initialised once; concurrent first callers wait for it.
    static const MediaFoundationStatus status = media_foundation_startup(startup_probe());
    return status;
}

// Takes effect only if it is set before the first status request without an override, because the
// computed status is kept from then on.
void set_startup_probe_for_testing(StartupProbe probe) {
    std::lock_guard guard(g_probe_lock);
    g_test_probe = std::move(probe);
}

void set_status_for_testing(std::optional<MediaFoundationStatus> status) {
    g_status_override.store(status ? static_cast<int>(*status) : -1, std::memory_order_release);
}

bool dll_is_loadable(const std::string& name) {
    return dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr;
}

Json to_json(const VideoEncodingStatus& status) {
    Json out = Json::object();
    out["supported"] = status.supported;
    // The key is written in both cases, with null when there is no reason.
    out["unavailableReason"] = status.unavailable_reason ? Json(*status.unavailable_reason) : Json(nullptr);
    return out;
}

VideoEncodingStatus encoding_status_for(MediaFoundationStatus status) {
    switch (status) {
        case MediaFoundationStatus::Available: return {true, std::nullopt};
        case MediaFoundationStatus::MediaFeaturePackMissing: return {false, "media_feature_pack_missing"};
        case MediaFoundationStatus::StartupFailed: return {false, "startup_failed"};
        case MediaFoundationStatus::NotWindows: break;
    }
    return {false, "not_windows"};
}

Result<VideoEncodingStatus> video_encoding_status() { return encoding_status_for(media_foundation_status()); }

// The code is shown as unsigned 32-bit hex: on Linux EINVAL arrives as -22 and ends in
// (0xFFFFFFEA). A code FFmpeg has no description for gives the hex number alone.
std::string error_text(int averror) {
    char description[AV_ERROR_MAX_STRING_SIZE * 2] = {0};
    auto code = static_cast<std::uint32_t>(averror);
    if (av_strerror(averror, description, sizeof description) < 0) return fmt::format("0x{:08X}", code);
    return fmt::format("{} (0x{:08X})", description, code);
}

const char* format_whitelist(SourceKind kind) {
    // Demuxer names as FFmpeg spells them: "mov" is the MOV/MP4/M4A/3GP demuxer, "matroska"
    // also reads WebM, "mpeg" is the MPEG program stream.
    return kind == SourceKind::ProviderFile ? "mov" : "mov,matroska,webm,avi,mpegts,mpeg";
}

// The context already held is closed first, then the other's is taken and its pointer cleared, so
// each context is closed by one owner. The self-assignment test keeps a context from being closed
// and then kept.
Input& Input::operator=(Input&& other) noexcept {
    if (this != &other) {
        avformat_close_input(&ctx_);
        ctx_ = other.ctx_;
        other.ctx_ = nullptr;
    }
    return *this;
}

Input::~Input() { avformat_close_input(&ctx_); }

// The explicit "file:" keeps FFmpeg from taking a colon in a path for a protocol name. If the
// absolute path cannot be formed, the given one is used.
std::string file_url(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return "file:" + (ec ? path : absolute).lexically_normal().string();
}

Result<Input> open_input(const fs::path& path, SourceKind kind) {
    install_log_routing();
    AVDictionary* options = nullptr;
    // The whitelists also bind what FFmpeg opens on behalf of the container, so a file's contents
    // cannot lead it to a network protocol or another demuxer.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", format_whitelist(kind), 0);
    // External data references of MOV files stay unread (FFmpeg's default, stated so it
    // cannot change under us).
    av_dict_set(&options, "enable_drefs", "0", 0);
    // FFmpeg's own open() would wait for good on a FIFO: the file is opened and checked here,
    // and FFmpeg reopens that very file through its descriptor.
    os::ReadableFile file = os::open_for_reading(path);
    if (!file.ok()) {
        av_dict_free(&options);
        // This value gets its own text; the other errors are errno values that AVERROR can turn
        // into FFmpeg codes.
        if (file.error == os::kNotRegularFile) return err(os::open_error_text(file.error));
        return err(error_text(AVERROR(file.error)));
    }
    AVFormatContext* ctx = nullptr;
    // The path names a descriptor of this process, so `file` has to stay open until
    // avformat_open_input has returned.
    std::string url = file_url(fmt::format("/proc/self/fd/{}", file.fd.get()));
    int rc = avformat_open_input(&ctx, url.c_str(), nullptr, &options);
    // FFmpeg leaves unused options in the dictionary, so it is freed whether or not the open
    // worked.
    av_dict_free(&options);
    if (rc < 0) return err(error_text(rc));
    // A failed open has already freed the context, so ownership starts only here; from now on an
    // early return closes it.
    Input input(ctx);
    rc = avformat_find_stream_info(ctx, nullptr);
    if (rc < 0) return err(error_text(rc));
    return input;
}

namespace {

// A converter's band thread gets this many pixels at least.
constexpr std::int64_t kPixelsPerBand = std::int64_t{1} << 17;

// The planes of a borrowed frame stay the caller's.
void keep_planes(void*, std::uint8_t*) {}

// A frame over planes the caller owns, counted by a buffer that frees nothing, as
// sws_scale_frame takes its frames.
struct BorrowedFrame {
    AVFrame* frame = av_frame_alloc();

    BorrowedFrame(const std::uint8_t* const data[4], const int strides[4], int width, int height, int format) {
        if (frame == nullptr) return;
        // The buffer marks the planes as present. Without it sws_scale_frame would allocate new
        // planes for an output frame, and the result would not land in the caller's memory.
        frame->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(data[0]), 0, keep_planes, nullptr, 0);
        if (frame->buf[0] == nullptr) {
            // A null frame is how the constructor reports failure; sliced_scale tests for it
            // before scaling.
            av_frame_free(&frame);
            return;
        }
        for (int i = 0; i < 4; ++i) {
            frame->data[i] = const_cast<std::uint8_t*>(data[i]);
            frame->linesize[i] = strides[i];
        }
        frame->width = width;
        frame->height = height;
        frame->format = format;
    }
    BorrowedFrame(const BorrowedFrame&) = delete;
    BorrowedFrame& operator=(const BorrowedFrame&) = delete;
    ~BorrowedFrame() { av_frame_free(&frame); }
};

int option(SwsContext* sws, const char* name) {
    std::int64_t value = 0;
    av_opt_get_int(sws, name, 0, &value);
    return static_cast<int>(value);
}

}  // namespace

// Returns null on failure; otherwise the caller owns the context and frees it with
// sws_freeContext.
SwsContext* make_sliced_scaler(int src_width, int src_height, int src_format, int dst_width, int dst_height,
                               int dst_format, int flags) {
    // The larger picture decides, computed in 64 bits. 1920×1080 has 2,073,600 pixels, and divided
    // by 131,072 that allows 15 threads, or fewer on a machine with fewer processors; 640×360 gets
    // 1.
    const std::int64_t pixels = std::max(std::int64_t{src_width} * src_height, std::int64_t{dst_width} * dst_height);
    const auto threads = static_cast<int>(std::clamp<std::int64_t>(pixels / kPixelsPerBand, 1, av_cpu_count()));
    SwsContext* sws = sws_alloc_context();
    if (sws == nullptr) return nullptr;
    // The thread count can only be asked for through an option, and options have to be set before
    // sws_init_context.
    if (av_opt_set_int(sws, "srcw", src_width, 0) < 0 || av_opt_set_int(sws, "srch", src_height, 0) < 0 ||
        av_opt_set_int(sws, "src_format", src_format, 0) < 0 || av_opt_set_int(sws, "dstw", dst_width, 0) < 0 ||
        av_opt_set_int(sws, "dsth", dst_height, 0) < 0 || av_opt_set_int(sws, "dst_format", dst_format, 0) < 0 ||
        av_opt_set_int(sws, "sws_flags", flags, 0) < 0 || av_opt_set_int(sws, "threads", threads, 0) < 0 ||
        sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

// The planes must match the sizes and formats the scaler was made with, since nothing here can
// check them. Returns 0 or a negative FFmpeg error code.
int sliced_scale(SwsContext* sws, const std::uint8_t* const src[4], const int src_strides[4], std::uint8_t* const dst[4],
                 const int dst_strides[4]) {
    BorrowedFrame in(src, src_strides, option(sws, "srcw"), option(sws, "srch"), option(sws, "src_format"));
    BorrowedFrame out(dst, dst_strides, option(sws, "dstw"), option(sws, "dsth"), option(sws, "dst_format"));
    if (in.frame == nullptr || out.frame == nullptr) return AVERROR(ENOMEM);
    const int rc = sws_scale_frame(sws, out.frame, in.frame);
    return rc < 0 ? rc : 0;
}

// Odd sizes round the chroma planes up. 5×3 needs 15 luma bytes and 3×2 = 6 for each chroma plane,
// so 27 in all with offsets 0, 15 and 21.
void Yuv420Buffer::resize(std::uint32_t width, std::uint32_t height) {
    // An unchanged size keeps the memory, so pointers from an earlier view() stay valid; a new
    // size may move it.
    if (width == width_ && height == height_ && !bytes_.empty()) return;
    const std::size_t luma = std::size_t{width} * height;
    const std::size_t chroma = std::size_t{(width + 1) / 2} * ((height + 1) / 2);
    bytes_.resize(luma + 2 * chroma);
    offsets_ = {0, luma, luma + chroma};
    strides_ = {static_cast<int>(width), static_cast<int>((width + 1) / 2), static_cast<int>((width + 1) / 2)};
    width_ = width;
    height_ = height;
}

void Yuv420Buffer::copy_from(const Yuv420Picture& picture) {
    resize(picture.width, picture.height);
    for (int i = 0; i < 3; ++i) {
        const int rows = static_cast<int>(i == 0 ? height_ : (height_ + 1) / 2);
        // The source may have padded rows while this buffer has none, so the copy goes row by row
        // and the own stride doubles as the row's byte count.
        av_image_copy_plane(plane(i), strides_[i], picture.planes[i], picture.strides[i], strides_[i], rows);
    }
}

// The picture only borrows the planes: it must not be used after the buffer is resized or
// destroyed.
Yuv420Picture Yuv420Buffer::view() const {
    Yuv420Picture picture;
    for (int i = 0; i < 3; ++i) {
        picture.planes[i] = bytes_.data() + offsets_[i];
        picture.strides[i] = strides_[i];
    }
    picture.width = width_;
    picture.height = height_;
    return picture;
}

// FFmpeg gives the start in microseconds, so 1,400,000 becomes 1.4 s. An unknown start counts as 0
// and leaves time stamps unshifted.
double presentation_start(const AVFormatContext* ctx) {
    if (ctx == nullptr || ctx->start_time == AV_NOPTS_VALUE) return 0.0;
    return static_cast<double>(ctx->start_time) / AV_TIME_BASE;
}

}  // namespace korvane::media
