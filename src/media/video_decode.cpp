#include "media/video_decode.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

}  // namespace

class VideoReader {
public:
    explicit VideoReader(media::Input in) : input(std::move(in)) {}
    ~VideoReader() {
        sws_freeContext(sws);
        avcodec_free_context(&decoder);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Converts one decoded frame into `rgba` (width × 4 × height bytes). A frame of another
    // size than the stream's first is scaled to the first size, so the buffer is never overrun.
    Status convert(const AVFrame* f, std::uint8_t* rgba, int width, int height) {
        bool full_range = f->color_range == AVCOL_RANGE_JPEG;
        AVPixelFormat format = plain_format(static_cast<AVPixelFormat>(f->format), full_range);
        ConvertKey key{f->width, f->height, format, f->colorspace, full_range};
        if (sws == nullptr || !(key == key_)) {
            sws_freeContext(sws);
            sws = media::make_sliced_scaler(f->width, f->height, format, width, height, AV_PIX_FMT_RGBA, SWS_BICUBIC);
            if (sws == nullptr) return err(media::error_text(AVERROR(EINVAL)));
            const int* table = sws_getCoefficients(coefficients_for(f->colorspace, height));
            sws_setColorspaceDetails(sws, table, full_range ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
            has_alpha_ = desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
            key_ = key;
        }
        std::uint8_t* planes[4] = {rgba, nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        int rc = media::sliced_scale(sws, f->data, f->linesize, planes, strides);
        if (rc < 0) return err(media::error_text(rc));
        if (has_alpha_) {
            const std::size_t size = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
            for (std::size_t i = 3; i < size; i += 4) rgba[i] = 255;
        }
        return {};
    }

    media::Input input;
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    int stream_index = -1;
    AVRational time_base{1, 1};
    double start_offset = 0.0;  // the presentation's start, subtracted from every time stamp

private:
    struct ConvertKey {
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
        bool full_range = false;
        bool operator==(const ConvertKey&) const = default;
    };
    ConvertKey key_;
    bool has_alpha_ = false;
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
    reader->frame = av_frame_alloc();
    reader->packet = av_packet_alloc();
    if (reader->decoder == nullptr || reader->frame == nullptr || reader->packet == nullptr)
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
    info.reader = std::move(reader);
    return info;
}

Result<VideoFormat> decode_video_frames(const fs::path& path, double start, const FrameConsumer& consume,
                                        media::SourceKind kind) {
    auto opened = open_video_source(path, kind);
    if (!opened) return err(opened.take_error());
    VideoSourceInfo& info = *opened;
    VideoReader& r = *info.reader;
    VideoFormat format = info;
    AVFormatContext* ctx = r.input.get();

    if (start > 0) {
        // Nothing lies at or after a start beyond the known end.
        if (info.seconds > 0 && start >= info.seconds) return err(std::string(kNoFrames));
        double target = (start + r.start_offset) * AV_TIME_BASE;
        auto ts = target >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(target);
        // The key frame at or before the start.
        int rc = avformat_seek_file(ctx, -1, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
        if (rc < 0)
            return err(fmt::format("video decoding: seeking to {}s: {}", seconds_text(start), media::error_text(rc)));
    }

    const int width = static_cast<int>(info.width);
    const int height = static_cast<int>(info.height);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height), 0);
    const double frame_seconds = static_cast<double>(info.fps_den) / info.fps_num;
    std::uint64_t n = 0;
    double last_t = -frame_seconds;

    // Converts and hands over every frame the decoder has ready.
    auto drain = [&]() -> Result<media::Flow> {
        for (;;) {
            int rc = avcodec_receive_frame(r.decoder, r.frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return media::Flow::GoOn;
            if (rc < 0) return err(fmt::format("video decoding: reading frame {}: {}", n, media::error_text(rc)));
            Status converted = r.convert(r.frame, rgba.data(), width, height);
            std::int64_t stamp = r.frame->best_effort_timestamp;
            av_frame_unref(r.frame);
            if (!converted) return err(fmt::format("video decoding: frame {} buffer: {}", n, converted.error()));
            double t = stamp == AV_NOPTS_VALUE ? last_t + frame_seconds
                                               : static_cast<double>(stamp) * av_q2d(r.time_base) - r.start_offset;
            last_t = t;
            DecodedFrame frame{rgba.data(), rgba.size(), info.width, info.height, t, n};
            auto verdict = consume(frame);
            ++n;
            if (!verdict || *verdict == media::Flow::Stop) return verdict;
        }
    };

    for (;;) {
        int rc = av_read_frame(ctx, r.packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return err(fmt::format("video decoding: reading frame {}: {}", n, media::error_text(rc)));
        if (r.packet->stream_index != r.stream_index) {
            av_packet_unref(r.packet);
            continue;
        }
        rc = avcodec_send_packet(r.decoder, r.packet);
        av_packet_unref(r.packet);
        if (rc < 0) return err(fmt::format("video decoding: reading frame {}: {}", n, media::error_text(rc)));
        auto verdict = drain();
        if (!verdict) return err(verdict.take_error());
        if (*verdict == media::Flow::Stop) return format;
    }
    int rc = avcodec_send_packet(r.decoder, nullptr);
    if (rc < 0 && rc != AVERROR_EOF)
        return err(fmt::format("video decoding: reading frame {}: {}", n, media::error_text(rc)));
    auto verdict = drain();
    if (!verdict) return err(verdict.take_error());
    if (n == 0) return err(std::string(kNoFrames));
    return format;
}

}  // namespace korvane::media
