/*
 * Encodes video frames with libx264, and optional 16-bit PCM sound with the aac encoder, into one
 * file written by libavformat. Opening builds both encoders before it creates the file. Each frame
 * then arrives as RGBA or as a 4:2:0 picture, is placed in one reused frame buffer, sent to the
 * encoder, and its finished packets are moved straight into the muxer. Whether frames are numbered
 * or timed by the caller is fixed at opening, and the two kinds of write call cannot be mixed.
 * Finishing drains both encoders and writes the trailer; an encoder dropped before that succeeds
 * deletes its file.
 */
#include "media/video_encode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "media/ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace korvane::media {

namespace fs = std::filesystem;

// Mode 1 takes the caller's rate untouched. Otherwise the rate is 0.1 bit per pixel and frame:
// 1920x1080 at 30/1 gives 6,220,800 bits per second.
std::uint32_t encoder_bitrate(const EncoderSettings& s) {
    if (s.bitrate_mode == 1) return s.bitrate;
    double rate = static_cast<double>(s.width) * static_cast<double>(s.height) *
                  (static_cast<double>(s.fps_num) / std::max<std::uint32_t>(s.fps_den, 1)) * 0.1;
    // The clamp comes before the cast, because converting a double outside the target's range is
    // undefined. The floor applies afterwards: 320x180 at 15 fps works out at 86,400 and becomes
    // 100,000.
    rate = std::clamp(rate, 0.0, 4294967295.0);
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(rate), 100000);
}

// Owns everything FFmpeg allocates for one output file. The open functions fill it step by step,
// so its destructor must cope with a state where only some of the pointers are set.
struct VideoEncoder::Impl {
    fs::path path;
    // True means the destructor leaves whatever is at `path` alone: before the file has been
    // created, and after it was completed.
    bool finished = false;
    EncoderSettings settings;
    // Raised only once a frame's packets are written. It is also the next time stamp of an encoder
    // that numbers its frames, and the frame number in error texts.
    std::uint64_t frames = 0;
    std::int64_t last_pts = -1;  // of the last timed frame
    // Also the mode switch: 0 means the encoder times frames by their number, above 0 means each
    // frame needs a time.
    std::int64_t frame_ticks = 0;  // a nominal frame duration, in ticks of a frame timescale

    // Owns the two AVStream objects below; they are borrowed pointers that die with it.
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* video_stream = nullptr;
    // Stays null until the first RGBA frame arrives.
    SwsContext* sws = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;

    std::optional<AudioStreamSettings> audio_settings;
    // Null when the file has no sound. When it is set, audio_settings holds a value, which the
    // sound functions rely on without checking.
    AVCodecContext* audio = nullptr;
    AVStream* audio_stream = nullptr;
    AVFrame* sound = nullptr;
    std::vector<std::int16_t> pending;  // interleaved samples not yet a whole AAC frame
    // Counts the samples still waiting in `pending` too: after a successful write it equals
    // audio_pts plus the sample frames in `pending`.
    std::int64_t next_sample = 0;       // input sample index where the written audio ends
    std::int64_t audio_pts = 0;         // samples handed to the AAC encoder

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        // The file is closed first, since Windows refuses to delete a file that is still open. The
        // error_code form keeps a failed removal from throwing out of a destructor.
        close();
        if (!finished) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }

    // Frees the encoders and closes the file (the trailer is written only by finish).
    void close() {
        // May run twice, as it does after a successful finish: each pointer is null afterwards,
        // and the free functions accept null.
        sws_freeContext(sws);
        sws = nullptr;
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&picture);
        av_frame_free(&sound);
        av_packet_free(&packet);
        if (out != nullptr) {
            // avformat_free_context does not close the I/O context, so that has to happen first.
            // After finish `pb` is already null and this is skipped.
            if (out->pb != nullptr && !(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
            avformat_free_context(out);
            out = nullptr;
        }
    }

    // Moves every packet the encoder has ready into the file.
    int pump(AVCodecContext* codec, AVStream* stream) {
        // EAGAIN means the encoder wants more input, EOF that it is fully drained. Both are the
        // normal end of the loop, so the same function serves single frames and the final flush.
        for (;;) {
            int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc < 0) return rc;
            // Timed frames lie apart by their own times; the muxer takes the last one's length
            // from its packet.
            if (codec == video && frame_ticks > 0 && packet->duration == 0) packet->duration = frame_ticks;
            // The packet is in the encoder's time base, but avformat_write_header may have given
            // the stream another one. The duration above is in encoder ticks as well, so it must
            // be set before this call.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, even on failure,
            // so the one packet can be received into again without an unref.
            rc = av_interleaved_write_frame(out, packet);
            if (rc < 0) return rc;
        }
    }

    // Encodes `count` interleaved sample frames from the front of `pending` as one AAC frame.
    int encode_sound(int count) {
        // The encoder may still hold a reference to the previous frame's buffer; this call then
        // gives the frame a buffer of its own instead of overwriting samples in use.
        int rc = av_frame_make_writable(sound);
        if (rc < 0) return rc;
        const int channels = static_cast<int>(audio_settings->channels);
        // Below the encoder's frame size only for the last frame of the stream. The buffer was
        // allocated for a full frame, so `count` must never exceed that size.
        sound->nb_samples = count;
        for (int c = 0; c < channels; ++c) {
            // The encoder takes one float plane per channel, so the interleaved input is split: in
            // stereo, sample 3 of channel 1 is pending[7]. Dividing by 32768 maps -32768 to -1.0
            // and keeps 32767 just below 1.0.
            auto* plane = reinterpret_cast<float*>(sound->extended_data[c]);
            for (int i = 0; i < count; ++i)
                plane[i] = static_cast<float>(pending[static_cast<std::size_t>(i * channels + c)]) / 32768.0f;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count) * channels);
        // Time stamps count encoded samples with no holes. Gaps in the input must therefore
        // already be in `pending` as silence, or later sound would move forward.
        sound->pts = audio_pts;
        audio_pts += count;
        rc = avcodec_send_frame(audio, sound);
        if (rc < 0) return rc;
        return pump(audio, audio_stream);
    }

    // Leaves less than one encoder frame in `pending`, to be completed by the next chunk or sent
    // short by finish.
    int encode_whole_sound_frames() {
        const auto frame_samples = static_cast<std::size_t>(audio->frame_size) * audio_settings->channels;
        while (pending.size() >= frame_samples) {
            int rc = encode_sound(audio->frame_size);
            if (rc < 0) return rc;
        }
        return 0;
    }
};

// These members are defined here because destroying the unique_ptr needs the complete Impl. A
// moved-from encoder has no Impl, so the accessors below must not be called on it. Move assignment
// destroys the previous Impl, which deletes its file if it was unfinished.
VideoEncoder::VideoEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoEncoder::VideoEncoder(VideoEncoder&&) noexcept = default;
VideoEncoder& VideoEncoder::operator=(VideoEncoder&&) noexcept = default;
VideoEncoder::~VideoEncoder() = default;

std::uint64_t VideoEncoder::frames_written() const { return impl_->frames; }
bool VideoEncoder::has_audio() const { return impl_->audio != nullptr; }
const fs::path& VideoEncoder::output_path() const { return impl_->path; }

namespace {

// Read once when an encoder is opened, so a change affects only encoders opened later. 0 lets x264
// choose the number of threads.
std::atomic<int> encoder_threads{0};

Err failure(const char* stage, int code) { return err(fmt::format("{}: {}", stage, media::error_text(code))); }

// Needs e.out and a frame rate with non-zero parts, which open_video_encoder has checked. On
// failure the parts made so far stay in `e` and are freed with it.
Status open_video_stream(VideoEncoder::Impl& e) {
    const EncoderSettings& s = e.settings;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return failure("video encoding: output type", AVERROR_ENCODER_NOT_FOUND);
    e.video_stream = avformat_new_stream(e.out, nullptr);
    if (e.video_stream == nullptr) return failure("video encoding: adding stream", AVERROR(ENOMEM));
    e.video = avcodec_alloc_context3(codec);
    if (e.video == nullptr) return failure("video encoding: output type", AVERROR(ENOMEM));
    AVCodecContext* c = e.video;
    c->width = static_cast<int>(s.width);
    c->height = static_cast<int>(s.height);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    if (s.frame_timescale != 0) {
        // The timescale becomes the denominator of an AVRational, which holds signed ints.
        if (s.frame_timescale > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
            return err(std::string("video encoding needs a frame timescale below 2^31"));
        c->time_base = AVRational{1, static_cast<int>(s.frame_timescale)};
        // Timescale over frame rate, rounded to nearest by adding half the divisor: 90000 at
        // 30000/1001 gives 3003 ticks. The 64-bit product cannot overflow with these limits. At
        // least 1 is kept, because 0 would mean the other timing mode.
        auto ticks = (static_cast<std::uint64_t>(s.frame_timescale) * s.fps_den + s.fps_num / 2) / s.fps_num;
        e.frame_ticks = static_cast<std::int64_t>(std::max<std::uint64_t>(ticks, 1));
    } else {
        // One tick is one frame, so the frame number serves as the time stamp: at 30000/1001,
        // frame 30 lies at 1.001 seconds.
        c->time_base = AVRational{static_cast<int>(s.fps_den), static_cast<int>(s.fps_num)};
    }
    c->framerate = AVRational{static_cast<int>(s.fps_num), static_cast<int>(s.fps_den)};
    c->bit_rate = encoder_bitrate(s);
    // Without B-frames, packets leave the encoder in display order.
    c->max_b_frames = 0;
    c->thread_count = encoder_threads.load();
    // These tags only describe the samples. They must agree with the conversion in encode_rgba and
    // with the pictures given to encode_yuv, or players show shifted colours.
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // Formats such as MP4 keep the codec headers in the file header rather than in the stream. The
    // flag has to be set before the encoder is opened, and the headers it produces are then copied
    // to the stream by avcodec_parameters_from_context.
    if (e.out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return failure("video encoding: output type", rc);
    rc = avcodec_parameters_from_context(e.video_stream->codecpar, c);
    if (rc < 0) return failure("video encoding: adding stream", rc);
    e.video_stream->time_base = c->time_base;
    e.video_stream->avg_frame_rate = c->framerate;
    if (s.display_matrix) {
        // The MP4 muxer writes this into the track header's matrix.
        constexpr std::size_t kMatrixBytes = sizeof(std::int32_t) * 9;
        // The stream owns this block. It has to be attached before avformat_write_header runs.
        std::uint8_t* side = av_stream_new_side_data(e.video_stream, AV_PKT_DATA_DISPLAYMATRIX, kMatrixBytes);
        if (side == nullptr) return failure("video encoding: output type", AVERROR(ENOMEM));
        std::memcpy(side, s.display_matrix->data(), kMatrixBytes);
    }

    e.picture = av_frame_alloc();
    if (e.picture == nullptr) return failure("video encoding: input type", AVERROR(ENOMEM));
    e.picture->format = AV_PIX_FMT_YUV420P;
    e.picture->width = c->width;
    e.picture->height = c->height;
    e.picture->color_primaries = c->color_primaries;
    e.picture->color_trc = c->color_trc;
    e.picture->colorspace = c->colorspace;
    e.picture->color_range = c->color_range;
    // FFmpeg chooses the row alignment, so the rows may be longer than the width; writers to this
    // frame must use its linesize.
    rc = av_frame_get_buffer(e.picture, 0);
    if (rc < 0) return failure("video encoding: input type", rc);
    return {};
}

// Called only when audio_settings has a value, and after the video stream was added, so sound is
// the second stream.
Status open_audio_stream(VideoEncoder::Impl& e) {
    const AudioStreamSettings& a = *e.audio_settings;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return failure("audio encoding: output type", AVERROR_ENCODER_NOT_FOUND);
    if (a.sample_rate == 0 || a.channels == 0 || a.channels > 8)
        return failure("audio encoding: input type rejected", AVERROR(EINVAL));
    e.audio_stream = avformat_new_stream(e.out, nullptr);
    if (e.audio_stream == nullptr) return failure("audio encoding: adding stream", AVERROR(ENOMEM));
    e.audio = avcodec_alloc_context3(codec);
    if (e.audio == nullptr) return failure("audio encoding: output type", AVERROR(ENOMEM));
    AVCodecContext* c = e.audio;
    c->sample_rate = static_cast<int>(a.sample_rate);
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, static_cast<int>(a.channels));
    // The setting is in bytes, FFmpeg's field in bits: 24,000 bytes per second become 192,000 bits
    // per second.
    c->bit_rate = static_cast<std::int64_t>(a.aac_bytes_per_second) * 8;
    c->time_base = AVRational{1, c->sample_rate};
    if (e.out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return failure("audio encoding: output type", rc);
    rc = avcodec_parameters_from_context(e.audio_stream->codecpar, c);
    if (rc < 0) return failure("audio encoding: adding stream", rc);
    e.audio_stream->time_base = c->time_base;
    e.sound = av_frame_alloc();
    if (e.sound == nullptr) return failure("audio encoding: input type", AVERROR(ENOMEM));
    e.sound->format = c->sample_fmt;
    e.sound->sample_rate = c->sample_rate;
    // The frame size is known only once the encoder is open, and it sets how large a buffer is
    // allocated below.
    e.sound->nb_samples = c->frame_size;
    rc = av_channel_layout_copy(&e.sound->ch_layout, &c->ch_layout);
    if (rc >= 0) rc = av_frame_get_buffer(e.sound, 0);
    if (rc < 0) return failure("audio encoding: input type", rc);
    return {};
}

// Turns a time into a sample index. llround has no defined result outside the 64-bit range, so
// huge values are cut off first; half the range leaves the caller room to add to and subtract from
// the index.
std::int64_t saturated_samples(double seconds, std::uint32_t rate) {
    double v = seconds * rate;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max() / 2;
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min() / 2;
    return std::llround(v);
}

}  // namespace

void set_encoder_threads_for_testing(int threads) { encoder_threads = std::max(threads, 0); }

Result<VideoEncoder> open_video_encoder(const fs::path& path, const EncoderSettings& settings,
                                        const std::optional<AudioStreamSettings>& audio) {
    media::MediaFoundationStatus status = media::media_foundation_status();
    if (status != media::MediaFoundationStatus::Available)
        return err(fmt::format("video encoding unavailable: {}", media::status_name(status)));
    // In 4:2:0 each chroma plane has half the width and height, which an odd size cannot give
    // exactly.
    if (settings.width == 0 || settings.height == 0 || settings.width % 2 != 0 || settings.height % 2 != 0)
        return err(fmt::format("video encoding needs even, non-zero dimensions, got {}x{}", settings.width,
                               settings.height));
    if (settings.fps_num == 0 || settings.fps_den == 0)
        return err(std::string("video encoding needs a non-zero frame rate"));
    // FFmpeg keeps sizes and rates in signed ints.
    constexpr std::uint32_t kIntMax = std::numeric_limits<int>::max();
    if (settings.width > kIntMax || settings.height > kIntMax || settings.fps_num > kIntMax ||
        settings.fps_den > kIntMax)
        return failure("video encoding: output type", AVERROR(EINVAL));

    auto impl = std::make_unique<VideoEncoder::Impl>();
    impl->path = path;
    impl->settings = settings;
    impl->audio_settings = audio;
    // Nothing exists at the path until the file is opened below; an earlier failure must not
    // remove a file that was there before.
    impl->finished = true;

    std::string url = media::file_url(path);
    // No format is named, so libavformat picks the muxer from the file name's extension.
    int rc = avformat_alloc_output_context2(&impl->out, nullptr, nullptr, path.string().c_str());
    if (rc < 0 || impl->out == nullptr)
        return failure("video encoding: creating the writer", rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND);
    impl->packet = av_packet_alloc();
    if (impl->packet == nullptr) return failure("video encoding: creating the writer", AVERROR(ENOMEM));
    KORVANE_TRY(open_video_stream(*impl));
    if (audio) KORVANE_TRY(open_audio_stream(*impl));

    AVDictionary* io_options = nullptr;
    // Limits the open to FFmpeg's file protocol, so a path that resembles a URL cannot reach
    // another one.
    av_dict_set(&io_options, "protocol_whitelist", "file", 0);
    rc = avio_open2(&impl->out->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
    av_dict_free(&io_options);
    if (rc < 0) return failure("video encoding: creating the writer", rc);
    impl->finished = false;  // from here on the file is ours to remove on failure
    // From here the streams' time bases are final, which is why pump reads them for each packet.
    rc = avformat_write_header(impl->out, nullptr);
    if (rc < 0) return failure("video encoding: beginning", rc);
    return VideoEncoder(std::move(impl));
}

namespace {

// Encodes the picture buffer, once `fill` has written the frame into it.
template <class Fill>
Status encode_picture(VideoEncoder::Impl& e, std::int64_t pts, Fill&& fill) {
    // The encoder may still refer to the last picture's buffer; overwriting it in place could
    // change a frame not yet encoded.
    int rc = av_frame_make_writable(e.picture);
    if (rc < 0) return failure("video encoding: buffer", rc);
    KORVANE_TRY(fill());
    e.picture->pts = pts;
    // The packets are collected right after each frame, so the encoder has room for the next one.
    // The counter moves only when both steps succeed.
    rc = avcodec_send_frame(e.video, e.picture);
    if (rc >= 0) rc = e.pump(e.video, e.video_stream);
    if (rc < 0) return err(fmt::format("video encoding: writing frame {}: {}", e.frames, media::error_text(rc)));
    ++e.frames;
    return {};
}

// Expects tightly packed rows with no padding: 1920x1080 needs exactly 8,294,400 bytes. The size
// is checked before the scaler reads through a bare pointer.
Status encode_rgba(VideoEncoder::Impl& e, std::span<const std::uint8_t> rgba, std::int64_t pts) {
    const std::uint64_t expected =
        static_cast<std::uint64_t>(e.settings.width) * 4 * static_cast<std::uint64_t>(e.settings.height);
    if (rgba.size() != expected)
        return err(fmt::format("video encoding: frame is {} bytes, expected {}", rgba.size(), expected));
    if (e.sws == nullptr) {
        // Made for the first RGBA frame: an encoder fed 4:2:0 pictures never holds the scaler
        // and its threads.
        e.sws = media::make_sliced_scaler(static_cast<int>(e.settings.width), static_cast<int>(e.settings.height),
                                          AV_PIX_FMT_RGBA, static_cast<int>(e.settings.width),
                                          static_cast<int>(e.settings.height), AV_PIX_FMT_YUV420P, SWS_BICUBIC);
        if (e.sws == nullptr) return failure("video encoding: input type rejected", AVERROR(EINVAL));
        // Full-range RGB (1) goes to limited-range BT.709 (0), matching the stream's tags.
        // Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave brightness, contrast
        // and saturation unchanged.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(e.sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    return encode_picture(e, pts, [&]() -> Status {
        const std::uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {static_cast<int>(e.settings.width) * 4, 0, 0, 0};
        int rc = media::sliced_scale(e.sws, planes, strides, e.picture->data, e.picture->linesize);
        if (rc < 0) return failure("video encoding: locking frame", rc);
        return {};
    });
}

Status encode_yuv(VideoEncoder::Impl& e, const Yuv420Picture& picture, std::int64_t pts) {
    if (picture.width != e.settings.width || picture.height != e.settings.height)
        return err(fmt::format("video encoding: picture is {}x{}, expected {}x{}", picture.width, picture.height,
                               e.settings.width, e.settings.height));
    return encode_picture(e, pts, [&]() -> Status {
        // The encoder's sizes are even: the chroma planes are exactly half.
        for (int i = 0; i < 3; ++i) {
            // Plane 0 is luma at full size, planes 1 and 2 are chroma: 1280x720 has chroma planes
            // of 640x360. Source and target rows may differ in stride, so each plane is copied row
            // by row.
            const int shift = i == 0 ? 0 : 1;
            av_image_copy_plane(e.picture->data[i], e.picture->linesize[i], picture.planes[i], picture.strides[i],
                                static_cast<int>(picture.width) >> shift, static_cast<int>(picture.height) >> shift);
        }
        return {};
    });
}

// A frame of an encoder opened with a frame timescale, shown at `seconds`: rounded to the
// nearest tick, and one tick after the previous frame when it would not come after it.
template <class Encode>
Status encode_timed(VideoEncoder::Impl& e, double seconds, Encode&& encode) {
    if (e.frame_ticks == 0) return err(std::string("video encoding: this encoder times its frames itself"));
    if (!std::isfinite(seconds)) return failure("video encoding: writing frame", AVERROR(EINVAL));
    // The product is compared as a double before it is cast, since an oversized value has no
    // defined integer result. Times before 0 land on tick 0.
    double ticks = std::round(seconds * e.settings.frame_timescale);
    auto pts = ticks <= 0 ? std::int64_t{0}
                          : ticks >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() / 2 : static_cast<std::int64_t>(ticks);
    // Time stamps must rise strictly. At a timescale of 1000, frames at 0.0101 and 0.0104 both
    // round to tick 10, and the second gets 11. With last_pts starting at -1, the first frame may
    // use tick 0.
    pts = std::max(pts, e.last_pts + 1);
    if (Status s = encode(pts); !s) return s;
    // Set only after success, so a frame refused for its size uses up no tick.
    e.last_pts = pts;
    return {};
}

}  // namespace

Status write_video_frame(VideoEncoder& encoder, std::span<const std::uint8_t> rgba) {
    VideoEncoder::Impl& e = encoder.impl();
    if (e.frame_ticks > 0) return err(std::string("video encoding: this encoder takes a time with every frame"));
    return encode_rgba(e, rgba, static_cast<std::int64_t>(e.frames));
}

Status write_video_picture(VideoEncoder& encoder, const Yuv420Picture& picture) {
    VideoEncoder::Impl& e = encoder.impl();
    if (e.frame_ticks > 0) return err(std::string("video encoding: this encoder takes a time with every frame"));
    return encode_yuv(e, picture, static_cast<std::int64_t>(e.frames));
}

Status write_timed_video_frame(VideoEncoder& encoder, std::span<const std::uint8_t> rgba, double seconds) {
    VideoEncoder::Impl& e = encoder.impl();
    return encode_timed(e, seconds, [&](std::int64_t pts) { return encode_rgba(e, rgba, pts); });
}

Status write_timed_video_picture(VideoEncoder& encoder, const Yuv420Picture& picture, double seconds) {
    VideoEncoder::Impl& e = encoder.impl();
    return encode_timed(e, seconds, [&](std::int64_t pts) { return encode_yuv(e, picture, pts); });
}

// Places interleaved 16-bit samples on the timeline at `time`: a gap before the chunk becomes
// silence, and the part overlapping sound already taken is dropped. Without an audio stream the
// chunk is accepted and ignored.
Status write_audio_chunk(VideoEncoder& encoder, std::span<const std::uint8_t> pcm, double time) {
    VideoEncoder::Impl& e = encoder.impl();
    if (e.audio == nullptr || pcm.empty()) return {};
    if (!std::isfinite(time)) return failure("audio encoding: writing", AVERROR(EINVAL));
    const std::uint32_t channels = e.audio_settings->channels;
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * 2;
    // Whole sample frames only; trailing bytes that do not fill one are left out. Ten stereo bytes
    // hold two frames.
    const auto frames = static_cast<std::int64_t>(pcm.size() / frame_bytes);
    std::int64_t start = saturated_samples(time, e.audio_settings->sample_rate);
    // Rounding of the callers' times moves a chunk by a sample or two; that is no gap.
    constexpr std::int64_t kJitter = 2;
    std::int64_t skip = 0;
    // At 48,000 Hz with next_sample at 48,000, a chunk at 1.5 seconds starts at 72,000, so 24,000
    // silent frames go in first. A first chunk later than 0 is padded in the same way.
    if (start > e.next_sample + kJitter) {
        // Silence up to the chunk, encoded as it accumulates so a long gap needs no memory.
        std::int64_t gap = start - e.next_sample;
        while (gap > 0) {
            std::int64_t step = std::min<std::int64_t>(gap, e.audio->frame_size);
            e.pending.insert(e.pending.end(), static_cast<std::size_t>(step) * channels, 0);
            gap -= step;
            int rc = e.encode_whole_sound_frames();
            if (rc < 0) return failure("audio encoding: writing", rc);
        }
        e.next_sample = start;
    } else if (start < e.next_sample - kJitter) {
        // With the same numbers, a chunk at 0.99 seconds starts at 47,520 and loses its first 480
        // frames. The limit to `frames` covers a chunk lying wholly in the past, which then adds
        // nothing.
        skip = std::min(e.next_sample - start, frames);
    }
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.data());
    e.pending.insert(e.pending.end(), samples + skip * channels, samples + frames * channels);
    // Advances by the samples added, not by the caller's time, so tolerated differences of a
    // sample or two do not build up in the track.
    e.next_sample += frames - skip;
    int rc = e.encode_whole_sound_frames();
    if (rc < 0) return failure("audio encoding: writing", rc);
    return {};
}

// Takes ownership, so an early return destroys the encoder and with it the incomplete file. The
// steps run in a fixed order, each only if the one before succeeded: the trailer can be written
// only after both encoders have handed over their last packets.
Status finish_video_encoder(VideoEncoder&& encoder) {
    VideoEncoder owned(std::move(encoder));
    VideoEncoder::Impl& e = owned.impl();
    if (e.frames == 0) return err(std::string("video encoding: no frames were written"));
    int rc = 0;
    if (e.audio != nullptr) {
        int channels = static_cast<int>(e.audio_settings->channels);
        // Less than one encoder frame is left here, sent as a short last frame. It has to go
        // before the null frame, after which the encoder accepts no more input.
        if (!e.pending.empty()) rc = e.encode_sound(static_cast<int>(e.pending.size()) / channels);
        if (rc >= 0) rc = avcodec_send_frame(e.audio, nullptr);
        if (rc >= 0) rc = e.pump(e.audio, e.audio_stream);
    }
    // A null frame starts draining: pump then receives the packets still held back until the
    // encoder reports EOF.
    if (rc >= 0) rc = avcodec_send_frame(e.video, nullptr);
    if (rc >= 0) rc = e.pump(e.video, e.video_stream);
    if (rc >= 0) rc = av_write_trailer(e.out);
    // Closing flushes the last buffered bytes, so a write error can still surface here and counts
    // as a failure. It also nulls `pb`, so close() does not close it again.
    if (rc >= 0) rc = avio_closep(&e.out->pb);
    if (rc < 0) return failure("video encoding: finalising", rc);
    // Set last, once the file is complete on all counts; any earlier and a failed step would leave
    // a broken file behind.
    e.finished = true;
    e.close();
    return {};
}

// The local takes the encoder over and is destroyed at once, which closes the file and deletes it.
void abandon_video_encoder(VideoEncoder&& encoder) { VideoEncoder dropped(std::move(encoder)); }

}  // namespace korvane::media
