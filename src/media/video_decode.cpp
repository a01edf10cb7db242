#include "media/video_decode.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace korvane::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoFrames = "video decoding: the file contains no decodable video frames";

// The deprecated full-range "J" formats as their plain twins; their range comes from the flag.
AVPixelFormat plain_format(AVPixelFormat format, bool& full_range) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: full_range = true; return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: full_range = true; return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: full_range = true; return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: full_range = true; return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: full_range = true; return AV_PIX_FMT_YUV411P;
        default: return format;
    }
}

int coefficients_for(AVColorSpace space, int height) {
    if (space == AVCOL_SPC_BT709) return SWS_CS_ITU709;
    if (space == AVCOL_SPC_UNSPECIFIED && height >= 720) return SWS_CS_ITU709;
    return SWS_CS_ITU601;
}

// What the frame loop hands over: RGBA rows at the stream's size, or the encoder's 4:2:0
// picture at a size of the caller's.
struct Target {
    bool picture = false;
    int width = 0;
    int height = 0;
    int stream_height = 0;  // picks the coefficients of untagged video

    std::size_t bytes() const {
        if (!picture) return static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
        return static_cast<std::size_t>(width) * height + 2 * static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
    }
};

// A YUV-to-YUV converter made with the ranges known from the start: libswscale picks a plain
// copy for pictures that keep their size and format, and a range given later would be ignored.
SwsContext* picture_scaler(const AVFrame* f, AVPixelFormat format, bool full_range, const Target& target) {
    SwsContext* sws = sws_alloc_context();
    if (sws == nullptr) return nullptr;
    if (av_opt_set_int(sws, "srcw", f->width, 0) < 0 || av_opt_set_int(sws, "srch", f->height, 0) < 0 ||
        av_opt_set_int(sws, "src_format", format, 0) < 0 || av_opt_set_int(sws, "dstw", target.width, 0) < 0 ||
        av_opt_set_int(sws, "dsth", target.height, 0) < 0 ||
        av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0) < 0 ||
        av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0) < 0 ||
        av_opt_set_int(sws, "src_range", full_range ? 1 : 0, 0) < 0 || av_opt_set_int(sws, "dst_range", 0, 0) < 0 ||
        sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

// The converter of one thread, made for the format of the frames it meets and made again
// when that changes. A frame of another size than the stream's first is scaled to the
// target, so the buffer is never overrun. Each converter works in one pass on its own thread:
// the loop runs several at once, a frame each.
class FrameConverter {
public:
    explicit FrameConverter(const Target& target) : target_(target) {}
    ~FrameConverter() { sws_freeContext(sws_); }
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // True when `f` already is the target picture (4:2:0, limited range, BT.709 coefficients,
    // the target's size): the conversion would be a plain copy, so its own planes are handed on.
    bool is_target_picture(const AVFrame* f) const {
        if (!target_.picture || f->width != target_.width || f->height != target_.height) return false;
        bool full_range = f->color_range == AVCOL_RANGE_JPEG;
        AVPixelFormat format = plain_format(static_cast<AVPixelFormat>(f->format), full_range);
        return format == AV_PIX_FMT_YUV420P && !full_range &&
               coefficients_for(f->colorspace, target_.stream_height) == SWS_CS_ITU709;
    }

    Status convert(const AVFrame* f, std::uint8_t* const planes[4], const int strides[4]) {
        bool full_range = f->color_range == AVCOL_RANGE_JPEG;
        AVPixelFormat format = plain_format(static_cast<AVPixelFormat>(f->format), full_range);
        ConvertKey key{f->width, f->height, format, f->colorspace, full_range};
        if (sws_ == nullptr || !(key == key_)) {
            sws_freeContext(sws_);
            sws_ = target_.picture ? picture_scaler(f, format, full_range, target_)
                                   : sws_getContext(f->width, f->height, format, target_.width, target_.height,
                                                    AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (sws_ == nullptr) return err(media::error_text(AVERROR(EINVAL)));
            const int* source = sws_getCoefficients(coefficients_for(f->colorspace, target_.stream_height));
            if (target_.picture) {
                // From the source's coefficients to BT.709; libswscale goes through RGB when
                // they differ.
                const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
                if (sws_setColorspaceDetails(sws_, source, full_range ? 1 : 0, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
                    sws_freeContext(sws_);
                    sws_ = nullptr;
                    return err(media::error_text(AVERROR(EINVAL)));
                }
            } else {
                sws_setColorspaceDetails(sws_, source, full_range ? 1 : 0, source, 1, 0, 1 << 16, 1 << 16);
            }
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
            fill_alpha_ = !target_.picture && desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
            key_ = key;
        }
        const int rows = sws_scale(sws_, f->data, f->linesize, 0, f->height, planes, strides);
        if (rows <= 0) return err(media::error_text(rows < 0 ? rows : AVERROR(EINVAL)));
        if (fill_alpha_) {
            const std::size_t size = target_.bytes();
            for (std::size_t i = 3; i < size; i += 4) planes[0][i] = 255;
        }
        return {};
    }

private:
    struct ConvertKey {
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
        bool full_range = false;
        bool operator==(const ConvertKey&) const = default;
    };
    const Target target_;
    SwsContext* sws_ = nullptr;
    ConvertKey key_;
    bool fill_alpha_ = false;
};

// A decoded frame on its way to the consumer, and the buffer it is converted into; a frame that
// already is the target picture is handed on in its own planes, and the buffer is made only for
// the first frame that needs converting.
struct Slot {
    AVFrame* frame = av_frame_alloc();  // referenced from the decoder until converted or handed on
    std::unique_ptr<std::uint8_t[]> bytes;  // left uninitialised: every conversion writes all of it
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    std::int64_t stamp = AV_NOPTS_VALUE;
    std::uint64_t number = 0;  // frames received before this one
    Status converted;
    bool done = false;

    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { av_frame_free(&frame); }

    // Points the planes at the frame itself, which stays referenced until the slot is freed.
    void borrow_frame() {
        for (int i = 0; i < 4; ++i) {
            planes[i] = frame->data[i];
            strides[i] = frame->linesize[i];
        }
    }

    // Points the planes at the slot's own buffer, made at the first call, and gives them.
    std::uint8_t* const* own_planes(const Target& target) {
        if (!bytes) {
            bytes = std::make_unique_for_overwrite<std::uint8_t[]>(target.bytes());
            own_[0] = bytes.get();
            if (!target.picture) {
                own_strides_[0] = target.width * 4;
            } else {
                const int chroma_width = (target.width + 1) / 2;
                const std::size_t luma = static_cast<std::size_t>(target.width) * target.height;
                const std::size_t chroma = static_cast<std::size_t>(chroma_width) * ((target.height + 1) / 2);
                own_[1] = own_[0] + luma;
                own_[2] = own_[1] + chroma;
                own_strides_[0] = target.width;
                own_strides_[1] = own_strides_[2] = chroma_width;
            }
        }
        for (int i = 0; i < 4; ++i) {
            planes[i] = own_[i];
            strides[i] = own_strides_[i];
        }
        return own_;
    }
    const int* own_strides() const { return own_strides_; }

private:
    std::uint8_t* own_[4] = {};
    int own_strides_[4] = {};
};

// Converts decoded frames on threads of its own, a whole frame per thread at a time, while the
// decoding thread goes on feeding the decoder (a frame split in bands would make it wait for
// the slowest band, on a machine whose cores the decoder's threads keep busy); hands them
// back in the order they came. Only the decoding thread calls the member functions.
class ConversionPipeline {
public:
    explicit ConversionPipeline(const Target& target) {
        // A frame's conversion costs about a fifth of its decoding, so two converters keep up
        // with a decoder on every core. A very large picture gets fewer slots, so that the
        // buffers stay within kBufferBudget.
        constexpr std::size_t kBufferBudget = std::size_t{128} << 20;
        const int converters = av_cpu_count() >= 4 ? 2 : 1;
        const auto by_budget = static_cast<int>(std::clamp<std::size_t>(kBufferBudget / target.bytes(), 2, 64));
        const int slots = std::min(converters + 2, by_budget);
        for (int i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>());
        for (int i = 0; i < slots; ++i) free_.push_back(i);
        for (int i = 0; i < std::min(converters, slots - 1); ++i)
            threads_.emplace_back([this, target] { convert_frames(target); });
    }
    ConversionPipeline(const ConversionPipeline&) = delete;
    ConversionPipeline& operator=(const ConversionPipeline&) = delete;
    ~ConversionPipeline() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        queued_.notify_all();
        for (auto& t : threads_) t.join();
    }

    // The slot the next decoded frame goes into; nullptr while every slot is taken.
    Slot* free_slot() {
        std::lock_guard lock(mutex_);
        return free_.empty() ? nullptr : slots_[free_.front()].get();
    }

    // Queues the free slot's frame, just received, for conversion.
    void submit(std::uint64_t number) {
        {
            std::lock_guard lock(mutex_);
            const int index = free_.front();
            free_.pop_front();
            Slot& slot = *slots_[index];
            slot.stamp = slot.frame->best_effort_timestamp;
            slot.number = number;
            slot.done = false;
            order_.push_back(index);
            pending_.push_back(index);
        }
        queued_.notify_one();
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return order_.empty();
    }

    // The oldest queued frame once it is converted: waits for it when `wait`, else nullptr
    // unless it is ready (or nothing is queued).
    Slot* oldest(bool wait) {
        std::unique_lock lock(mutex_);
        if (order_.empty()) return nullptr;
        Slot& slot = *slots_[order_.front()];
        if (!slot.done) {
            if (!wait) return nullptr;
            converted_.wait(lock, [&] { return slot.done; });
        }
        return &slot;
    }

    // Frees the slot oldest() gave, and the decoder's frame when it was handed on.
    void release_oldest() {
        std::lock_guard lock(mutex_);
        av_frame_unref(slots_[order_.front()]->frame);
        free_.push_back(order_.front());
        order_.pop_front();
    }

private:
    void convert_frames(const Target& target) {
        FrameConverter converter(target);
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [this] { return closing_ || !pending_.empty(); });
                if (closing_) return;
                slot = slots_[pending_.front()].get();
                pending_.pop_front();
            }
            Status converted;
            if (converter.is_target_picture(slot->frame)) {
                slot->borrow_frame();
            } else {
                std::uint8_t* const* planes = slot->own_planes(target);
                converted = converter.convert(slot->frame, planes, slot->own_strides());
                av_frame_unref(slot->frame);
            }
            {
                std::lock_guard lock(mutex_);
                slot->converted = std::move(converted);
                slot->done = true;
            }
            converted_.notify_one();
        }
    }

    std::vector<std::unique_ptr<Slot>> slots_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable converted_;
    std::deque<int> free_;
    std::deque<int> order_;    // queued slots in decoding order, converted or not
    std::deque<int> pending_;  // queued slots no converter has taken yet
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

class VideoReader {
public:
    explicit VideoReader(media::Input in) : input(std::move(in)) {}
    ~VideoReader() {
        avcodec_free_context(&decoder);
        av_packet_free(&packet);
    }
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    media::Input input;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    int stream_index = -1;
    AVRational time_base{1, 1};
    double start_offset = 0.0;  // the presentation's start, subtracted from every time stamp
};

VideoSourceInfo::VideoSourceInfo() = default;
VideoSourceInfo::VideoSourceInfo(VideoSourceInfo&&) noexcept = default;
VideoSourceInfo& VideoSourceInfo::operator=(VideoSourceInfo&&) noexcept = default;
VideoSourceInfo::~VideoSourceInfo() = default;

FrameRate choose_frame_rate(int average_num, int average_den, int real_num, int real_den) {
    if (average_num > 0 && average_den > 0)
        return {static_cast<std::uint32_t>(average_num), static_cast<std::uint32_t>(average_den)};
    if (real_num > 0 && real_den > 0) return {static_cast<std::uint32_t>(real_num), static_cast<std::uint32_t>(real_den)};
    return {};
}

bool is_transformed(const VideoFormat& format) {
    return format.display_matrix && *format.display_matrix != kIdentityDisplayMatrix;
}

std::string seconds_text(double seconds) { return fmt::format("{}", seconds); }

Result<VideoSourceInfo> open_video_source(const fs::path& path, media::SourceKind kind) {
    media::MediaFoundationStatus status = media::media_foundation_status();
    if (status != media::MediaFoundationStatus::Available)
        return err(fmt::format("video decoding unavailable: {}", media::status_name(status)));

    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec)
        return err(fmt::format("video decoding: no such file: {}", path.string()));

    auto input = media::open_input(path, kind);
    if (!input) return err(fmt::format("video decoding: not a readable video: {}", input.error()));

    auto reader = std::make_unique<VideoReader>(std::move(*input));
    AVFormatContext* ctx = reader->input.get();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            reader->stream_index = static_cast<int>(i);
            break;
        }
    }
    auto cannot_decode = [](int code) {
        return err(fmt::format("video decoding: cannot decode this video to RGB: {}", media::error_text(code)));
    };
    if (reader->stream_index < 0) return cannot_decode(AVERROR_STREAM_NOT_FOUND);
    AVStream* stream = ctx->streams[reader->stream_index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return cannot_decode(AVERROR_DECODER_NOT_FOUND);
    reader->decoder = avcodec_alloc_context3(codec);
    reader->packet = av_packet_alloc();
    if (reader->decoder == nullptr || reader->packet == nullptr)
        return cannot_decode(AVERROR(ENOMEM));
    int rc = avcodec_parameters_to_context(reader->decoder, stream->codecpar);
    if (rc >= 0) {
        reader->decoder->thread_count = 0;  // as many as the machine has
        reader->decoder->pkt_timebase = stream->time_base;
        rc = avcodec_open2(reader->decoder, codec, nullptr);
    }
    if (rc < 0) return cannot_decode(rc);
    // Only the chosen stream is demuxed into packets.
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (static_cast<int>(i) != reader->stream_index) ctx->streams[i]->discard = AVDISCARD_ALL;

    VideoSourceInfo info;
    if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
        return err(std::string("video decoding: the stream reports a zero frame size"));
    info.width = static_cast<std::uint32_t>(stream->codecpar->width);
    info.height = static_cast<std::uint32_t>(stream->codecpar->height);

    FrameRate rate = choose_frame_rate(stream->avg_frame_rate.num, stream->avg_frame_rate.den,
                                       stream->r_frame_rate.num, stream->r_frame_rate.den);
    info.fps_num = rate.num;
    info.fps_den = rate.den;

    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
        info.seconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info.seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);

    std::size_t matrix_size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
    if (matrix != nullptr && matrix_size >= sizeof(DisplayMatrix)) {
        DisplayMatrix m;
        std::memcpy(m.data(), matrix, sizeof m);
        info.display_matrix = m;
    }

    reader->time_base = stream->time_base;
    reader->start_offset = media::presentation_start(ctx);
    if (stream->start_time != AV_NOPTS_VALUE)
        info.start_seconds = std::max(0.0, static_cast<double>(stream->start_time) * av_q2d(stream->time_base) -
                                               reader->start_offset);
    info.reader = std::move(reader);
    return info;
}

namespace {

// The frame loop behind both outputs: opens `path`, seeks when `start` > 0, and hands every
// frame, converted to `target` (its size 0 when the stream's own), to `hand_over` in display
// order with its time and number.
template <class HandOver>
Result<VideoFormat> run_frame_loop(const fs::path& path, double start, media::SourceKind kind, Target target,
                                   HandOver&& hand_over) {
    auto opened = open_video_source(path, kind);
    if (!opened) return err(opened.take_error());
    VideoSourceInfo& info = *opened;
    VideoReader& r = *info.reader;
    VideoFormat format = info;
    AVFormatContext* ctx = r.input.get();

    if (start > 0) {
        // Nothing lies at or after a start beyond the known end.
        if (info.seconds > 0 && start >= info.seconds) return err(std::string(kNoFrames));
        // The seek goes by decode times, which run ahead of the times frames are shown by up to
        // the stream's reorder delay (B-frames; a file without an edit list shows its first
        // frame that late): aiming that much earlier lands on the key frame shown at or before
        // the start, not on one shown after frames of the range.
        const AVStream* stream = ctx->streams[r.stream_index];
        const int delay = stream->codecpar->video_delay;
        const double margin = delay > 0 ? (delay + 1) * static_cast<double>(info.fps_den) / info.fps_num : 0.0;
        double ts_target = (std::max(start - margin, 0.0) + r.start_offset) * AV_TIME_BASE;
        auto ts = ts_target >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ts_target);
        // The key frame at or before that.
        int rc = avformat_seek_file(ctx, -1, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
        if (rc < 0)
            return err(fmt::format("video decoding: seeking to {}s: {}", seconds_text(start), media::error_text(rc)));
    }

    if (target.width == 0) {
        target.width = static_cast<int>(info.width);
        target.height = static_cast<int>(info.height);
    }
    target.stream_height = static_cast<int>(info.height);
    ConversionPipeline pipeline(target);
    const double frame_seconds = static_cast<double>(info.fps_den) / info.fps_num;
    std::uint64_t received = 0;  // frames taken from the decoder
    std::uint64_t handed = 0;    // frames handed over
    double last_t = -frame_seconds;

    // Hands over the converted frames from the oldest on; with `wait`, waits for the oldest.
    auto hand_over_ready = [&](bool wait) -> Result<media::Flow> {
        for (Slot* slot; (slot = pipeline.oldest(wait)) != nullptr; wait = false) {
            if (!slot->converted) {
                std::string text = fmt::format("video decoding: frame {} buffer: {}", slot->number, slot->converted.error());
                pipeline.release_oldest();
                return err(std::move(text));
            }
            double t = slot->stamp == AV_NOPTS_VALUE ? last_t + frame_seconds
                                                     : static_cast<double>(slot->stamp) * av_q2d(r.time_base) - r.start_offset;
            last_t = t;
            auto verdict = hand_over(*slot, target, t, handed);
            ++handed;
            pipeline.release_oldest();
            if (!verdict || *verdict == media::Flow::Stop) return verdict;
        }
        return media::Flow::GoOn;
    };

    // A failure of the decoding side, reported once the frames decoded before it are handed over.
    std::string failure;
    auto fail = [&](int rc) { failure = fmt::format("video decoding: reading frame {}: {}", received, media::error_text(rc)); };

    // Queues every frame the decoder has ready for conversion; a stop ends it early.
    auto receive = [&]() -> Result<media::Flow> {
        for (;;) {
            Slot* slot = pipeline.free_slot();
            if (slot == nullptr) {
                auto verdict = hand_over_ready(true);
                if (!verdict || *verdict == media::Flow::Stop) return verdict;
                continue;
            }
            int rc = avcodec_receive_frame(r.decoder, slot->frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return media::Flow::GoOn;
            if (rc < 0) {
                fail(rc);
                return media::Flow::Stop;
            }
            pipeline.submit(received++);
            auto verdict = hand_over_ready(false);
            if (!verdict || *verdict == media::Flow::Stop) return verdict;
        }
    };

    for (;;) {
        int rc = av_read_frame(ctx, r.packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            fail(rc);
            break;
        }
        if (r.packet->stream_index != r.stream_index) {
            av_packet_unref(r.packet);
            continue;
        }
        rc = avcodec_send_packet(r.decoder, r.packet);
        av_packet_unref(r.packet);
        if (rc < 0) {
            fail(rc);
            break;
        }
        auto verdict = receive();
        if (!verdict) return err(verdict.take_error());
        if (*verdict == media::Flow::Stop) {
            if (failure.empty()) return format;
            break;
        }
    }
    if (failure.empty()) {
        int rc = avcodec_send_packet(r.decoder, nullptr);
        if (rc < 0 && rc != AVERROR_EOF) {
            fail(rc);
        } else {
            auto verdict = receive();
            if (!verdict) return err(verdict.take_error());
            if (*verdict == media::Flow::Stop && failure.empty()) return format;
        }
    }
    while (!pipeline.empty()) {
        auto verdict = hand_over_ready(true);
        if (!verdict) return err(verdict.take_error());
        if (*verdict == media::Flow::Stop) return format;
    }
    if (!failure.empty()) return err(std::move(failure));
    if (handed == 0) return err(std::string(kNoFrames));
    return format;
}

}  // namespace

Result<VideoFormat> decode_video_frames(const fs::path& path, double start, const FrameConsumer& consume,
                                        media::SourceKind kind) {
    return run_frame_loop(path, start, kind, Target{},
                          [&](const Slot& slot, const Target& target, double t, std::uint64_t n) {
                              DecodedFrame frame{slot.planes[0], target.bytes(), static_cast<std::uint32_t>(target.width),
                                                 static_cast<std::uint32_t>(target.height), t, n};
                              return consume(frame);
                          });
}

Result<VideoFormat> decode_video_pictures(const fs::path& path, std::uint32_t width, std::uint32_t height,
                                          const PictureConsumer& consume, media::SourceKind kind) {
    return decode_video_pictures(path, 0.0, width, height, consume, kind);
}

Result<VideoFormat> decode_video_pictures(const fs::path& path, double start, std::uint32_t width,
                                          std::uint32_t height, const PictureConsumer& consume,
                                          media::SourceKind kind) {
    constexpr std::uint32_t kIntMax = std::numeric_limits<int>::max();
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 || width > kIntMax || height > kIntMax)
        return err(fmt::format("video decoding: pictures need even, non-zero sizes, got {}x{}", width, height));
    Target target;
    target.picture = true;
    target.width = static_cast<int>(width);
    target.height = static_cast<int>(height);
    return run_frame_loop(path, start, kind, target, [&](const Slot& slot, const Target&, double t, std::uint64_t n) {
        DecodedPicture picture;
        for (int i = 0; i < 3; ++i) {
            picture.picture.planes[i] = slot.planes[i];
            picture.picture.strides[i] = slot.strides[i];
        }
        picture.picture.width = width;
        picture.picture.height = height;
        picture.t = t;
        picture.n = n;
        return consume(picture);
    });
}

}  // namespace korvane::media
