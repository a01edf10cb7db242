/*
 * Turns the first audio stream of a file into 16-bit PCM chunks with start times. Packets go from
 * the demuxer to the decoder, frames from there through the resampler, and the output to a
 * consumer that can stop the run. The probe, the chunk collector and the window filler are thin
 * callers that bring their own consumer. At the end of the file the decoder is flushed before the
 * resampler, because the decoder's last frames still have to pass through it.
 */
#include "media/audio_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace korvane::media {

namespace fs = std::filesystem;

namespace {

// The demuxer, decoder and resampler of one run.
struct AudioRun {
    media::Input input;
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* swr = nullptr;
    int stream_index = -1;

    // What the resampler was set up for; a frame in another input format rebuilds it.
    int in_format = -1;
    int in_rate = 0;
    AVChannelLayout in_layout{};

    AudioRun() = default;
    AudioRun(const AudioRun&) = delete;
    AudioRun& operator=(const AudioRun&) = delete;
    // The FFmpeg free functions accept null pointers, so a run given up at any stage of its setup
    // is cleaned up here.
    ~AudioRun() {
        swr_free(&swr);
        av_channel_layout_uninit(&in_layout);
        avcodec_free_context(&decoder);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // Returns 0 or a negative FFmpeg error code. The output side is the same at each rebuild:
    // interleaved 16-bit samples at the requested rate, in FFmpeg's default layout for the channel
    // count.
    int prepare_resampler(const AVFrame* f, std::uint32_t rate, std::uint32_t channels) {
        if (swr != nullptr && f->format == in_format && f->sample_rate == in_rate &&
            av_channel_layout_compare(&f->ch_layout, &in_layout) == 0)
            return 0;
        swr_free(&swr);
        av_channel_layout_uninit(&in_layout);
        AVChannelLayout out_layout{};
        av_channel_layout_default(&out_layout, static_cast<int>(channels));
        // FFmpeg 5.1 takes the input layout through a non-const pointer but only reads it.
        int rc = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, static_cast<int>(rate),
                                     const_cast<AVChannelLayout*>(&f->ch_layout),
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out_layout);
        if (rc >= 0) rc = swr_init(swr);
        if (rc < 0) return rc;
        in_format = f->format;
        in_rate = f->sample_rate;
        // A real copy is needed: the frame is unreferenced after use, and a custom channel layout
        // owns allocated memory.
        av_channel_layout_copy(&in_layout, &f->ch_layout);
        return 0;
    }
};

// Values beyond the 64-bit range must not reach llround, whose result there is unspecified.
// Infinities end at the matching limit and NaN becomes 0.
std::int64_t saturated_round(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547748e18) return std::numeric_limits<std::int64_t>::min();
    return std::llround(v);  // halves away from zero
}

}  // namespace

// The order of the checks decides the answer: the requested format is tested only after an audio
// stream was found, so a file without audio gives an empty optional even for a zero rate. On
// success the requested format is returned, also when the consumer stopped the run early.
AudioDecodeResult decode_audio(const fs::path& path, std::uint32_t sample_rate, std::uint32_t channels,
                               const ChunkConsumer& consume, media::SourceKind kind) {
    media::MediaFoundationStatus status = media::media_foundation_status();
    if (status != media::MediaFoundationStatus::Available)
        return err(fmt::format("audio decoding unavailable: {}", media::status_name(status)));

    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec)
        return err(fmt::format("audio decoding: no such file: {}", path.string()));

    auto input = media::open_input(path, kind);
    if (!input) return err(fmt::format("audio decoding: not a readable file: {}", input.error()));

    AudioRun run;
    run.input = std::move(*input);
    AVFormatContext* ctx = run.input.get();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            run.stream_index = static_cast<int>(i);
            break;
        }
    }
    if (run.stream_index < 0) return std::optional<AudioFormat>{};

    auto cannot_decode = [](int code) {
        return err(fmt::format("audio decoding: cannot decode this audio to PCM: {}", media::error_text(code)));
    };
    // The rate is a divisor in the time computations below, so zero has to be turned away here.
    if (sample_rate == 0 || channels == 0 || channels > 64) return cannot_decode(AVERROR(EINVAL));
    AVStream* stream = ctx->streams[run.stream_index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return cannot_decode(AVERROR_DECODER_NOT_FOUND);
    run.decoder = avcodec_alloc_context3(codec);
    run.frame = av_frame_alloc();
    run.packet = av_packet_alloc();
    if (run.decoder == nullptr || run.frame == nullptr || run.packet == nullptr)
        return cannot_decode(AVERROR(ENOMEM));
    int rc = avcodec_parameters_to_context(run.decoder, stream->codecpar);
    if (rc >= 0) {
        // Tells the decoder the unit of the packets' time stamps, which it needs when it adjusts
        // them, for example for skipped start samples.
        run.decoder->pkt_timebase = stream->time_base;
        rc = avcodec_open2(run.decoder, codec, nullptr);
    }
    if (rc < 0) return cannot_decode(rc);
    // Lets the demuxer drop other streams early; the read loop still tests the index of each
    // packet it gets.
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (static_cast<int>(i) != run.stream_index) ctx->streams[i]->discard = AVDISCARD_ALL;

    const AudioFormat format{sample_rate, channels};
    const double start_offset = media::presentation_start(ctx);
    const double time_base = av_q2d(stream->time_base);
    // Two bytes for each 16-bit sample, so a stereo sample frame takes 4 bytes.
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * 2;
    std::vector<std::uint8_t> out;
    // Number of chunks handed over so far; the error texts name the failing chunk by it.
    std::uint64_t k = 0;
    double next_t = 0.0;  // where the next chunk starts when a frame has no time stamp
    bool stopped = false;

    // Resamples `f` (nothing: the resampler's remainder) and hands the result over.
    auto emit = [&](const AVFrame* f) -> Status {
        // An upper bound that includes samples buffered in the resampler. With a smaller buffer
        // swr_convert would hold back the rest.
        int capacity = swr_get_out_samples(run.swr, f != nullptr ? f->nb_samples : 0);
        if (capacity < 0) return err(fmt::format("audio decoding: chunk {} buffer: {}", k, media::error_text(capacity)));
        double t = next_t;
        if (f != nullptr && f->best_effort_timestamp != AV_NOPTS_VALUE) {
            // The resampler still holds `delay` output samples that belong before this frame.
            std::int64_t delay = swr_get_delay(run.swr, sample_rate);
            // The delay has to be read before swr_convert changes it. With a time base of 1/44100,
            // time stamp 88200, a start offset of 0.5 s and 480 held samples at 48,000 Hz, the
            // chunk starts at 2.0 − 0.5 − 0.01 = 1.49 s.
            t = static_cast<double>(f->best_effort_timestamp) * time_base - start_offset -
                static_cast<double>(delay) / sample_rate;
        }
        out.resize(static_cast<std::size_t>(capacity) * frame_bytes);
        std::uint8_t* planes[1] = {out.data()};
        int produced = f != nullptr ? swr_convert(run.swr, planes, capacity, const_cast<const uint8_t**>(f->extended_data),
                                                  f->nb_samples)
                                    : swr_convert(run.swr, planes, capacity, nullptr, 0);
        if (produced < 0) return err(fmt::format("audio decoding: chunk {} buffer: {}", k, media::error_text(produced)));
        // The resampler can swallow a short frame without giving output; the consumer then gets no
        // empty chunk and the chunk number stays.
        if (produced == 0) return {};
        // The end of this chunk is the fallback start of the next: 1,024 samples at 48,000 Hz move
        // it on by about 21.3 ms.
        next_t = t + static_cast<double>(produced) / sample_rate;
        stopped = consume(t, std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(produced) * frame_bytes)) ==
                  media::Flow::Stop;
        ++k;
        return {};
    };

    // Takes out the frames the decoder has ready. EAGAIN means that it wants another packet and
    // EOF that it is fully flushed; both are a normal end. Emptying it after each packet keeps the
    // next send from being refused with EAGAIN.
    auto drain = [&]() -> Status {
        while (!stopped) {
            int got = avcodec_receive_frame(run.decoder, run.frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return err(fmt::format("audio decoding: reading chunk {}: {}", k, media::error_text(got)));
            int prepared = run.prepare_resampler(run.frame, sample_rate, channels);
            if (prepared < 0) {
                av_frame_unref(run.frame);
                return cannot_decode(prepared);
            }
            Status emitted = emit(run.frame);
            av_frame_unref(run.frame);
            KORVANE_TRY(emitted);
        }
        return {};
    };

    while (!stopped) {
        rc = av_read_frame(ctx, run.packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return err(fmt::format("audio decoding: reading chunk {}: {}", k, media::error_text(rc)));
        if (run.packet->stream_index != run.stream_index) {
            av_packet_unref(run.packet);
            continue;
        }
        rc = avcodec_send_packet(run.decoder, run.packet);
        // The decoder keeps its own reference to the data, so the packet can be released before
        // the result is looked at.
        av_packet_unref(run.packet);
        if (rc < 0) return err(fmt::format("audio decoding: reading chunk {}: {}", k, media::error_text(rc)));
        KORVANE_TRY(drain());
    }
    if (!stopped) {
        // A null packet switches the decoder to flushing, which brings out the frames it held
        // back.
        rc = avcodec_send_packet(run.decoder, nullptr);
        if (rc < 0 && rc != AVERROR_EOF)
            return err(fmt::format("audio decoding: reading chunk {}: {}", k, media::error_text(rc)));
        KORVANE_TRY(drain());
        // The resampler is null when no frame was ever decoded, and then there is no remainder to
        // fetch.
        if (!stopped && run.swr != nullptr) KORVANE_TRY(emit(nullptr));
    }
    return std::optional<AudioFormat>(format);
}

AudioDecodeResult probe_audio_stream(const fs::path& path, std::uint32_t sample_rate, std::uint32_t channels) {
    return decode_audio(path, sample_rate, channels, [](double, std::span<const std::uint8_t>) { return media::Flow::Stop; });
}

media::Flow collect_conform_audio_chunk(std::optional<double> limit, std::vector<ConformAudioChunk>& list, double t,
                                     std::span<const std::uint8_t> pcm) {
    if (limit && t >= *limit) return media::Flow::Stop;
    // The bytes are copied because pcm points into a buffer that decode_audio reuses for the next
    // chunk.
    list.push_back(ConformAudioChunk{t, std::vector<std::uint8_t>(pcm.begin(), pcm.end())});
    return media::Flow::GoOn;
}

AudioDecodeResult decode_audio_chunks_for_conform(const fs::path& path, std::uint32_t sample_rate,
                                                  std::uint32_t channels, std::optional<double> limit,
                                                  std::vector<ConformAudioChunk>& list) {
    return decode_audio(path, sample_rate, channels, [&](double t, std::span<const std::uint8_t> pcm) {
        return collect_conform_audio_chunk(limit, list, t, pcm);
    });
}

// Cuts the chunk to the window, with lo and hi as frame indices within the chunk. For a window of
// 1,000 frames from 48,000, a chunk of 1,024 frames at 0.99 s has p = 47,520, lo = 480 and hi =
// 1,024, so 544 frames go to the window's start.
media::Flow place_extension_audio(ExtensionAudioWindow& window, double t, std::span<const std::uint8_t> pcm) {
    // The window is always 48,000 Hz stereo, whatever rate the loop was asked for.
    const __int128 p = saturated_round(t * 48000.0);
    const __int128 first = window.first_sample;
    const __int128 end = first + static_cast<__int128>(window.sample_count);
    const __int128 frames = static_cast<__int128>(pcm.size() / 4);
    const __int128 lo = std::max<__int128>(0, first - p);
    const __int128 hi = std::min<__int128>(frames, end - p);
    if (lo < hi) {
        auto at = static_cast<std::size_t>(p + lo - first) * 4;
        std::memcpy(window.pcm.data() + at, pcm.data() + static_cast<std::size_t>(lo) * 4,
                    static_cast<std::size_t>(hi - lo) * 4);
        window.samples_written += static_cast<std::uint64_t>(hi - lo);
    }
    // A chunk that lies wholly before the window also answers GoOn, since later ones may still
    // reach it.
    return p < end ? media::Flow::GoOn : media::Flow::Stop;
}

AudioDecodeResult decode_audio_for_extension(const fs::path& path, std::uint32_t sample_rate, std::uint32_t channels,
                                             ExtensionAudioWindow& window, media::SourceKind kind) {
    return decode_audio(
        path, sample_rate, channels,
        [&](double t, std::span<const std::uint8_t> pcm) { return place_extension_audio(window, t, pcm); }, kind);
}

}  // namespace korvane::media
