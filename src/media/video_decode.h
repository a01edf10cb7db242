// Video frame decoding: opens the first video stream of a local file (through mf's safe
// input opening), reports its size, frame rate and duration, and runs a frame loop that hands
// every decoded frame to a consumer as tightly packed RGBA rows (width × 4 bytes, top to
// bottom, alpha 255) with its presentation time in seconds and its number; or, for a caller
// that encodes what it decodes, as the encoder's 4:2:0 picture at a size of its choosing.
//
// Colours: YUV is read with explicit coefficients: BT.709 when the stream is tagged BT.709,
// or untagged and at least 720 lines high; BT.601 otherwise. The stream's range (limited or
// full) is honoured.
//
// The loop converts frames on a few threads of its own while the calling thread goes on
// feeding the decoder; the consumer is called on the calling thread, one frame after the
// other in display order.
//
// Times are the source's own time stamps relative to the start of the presentation; after a
// seek they are still absolute. A seek resumes at the key frame at or before the start, so
// the first frames delivered may lie before it; consumers compare times.
//
// What can fail: every failure is one text with the prefix "video decoding" (or
// "video decoding unavailable: {status}" when the media layer is unavailable); nothing is
// logged here. Thread-safe: each call owns its demuxer and decoder; several may run at once
// on different threads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/ffmpeg.h"
#include "base/result.h"

namespace korvane::media {

// The 3×3 transformation a player applies to the stored frames before showing them (rotation,
// flips), as the container keeps it: 16.16 fixed point, the last column 2.30.
using DisplayMatrix = std::array<std::int32_t, 9>;

inline constexpr DisplayMatrix kIdentityDisplayMatrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

// Size, rate and length of a video stream. Width and height are the stored frame size, before
// the display matrix.
struct VideoFormat {
    double seconds = 0.0;    // duration of the presentation; 0 when unknown
    std::uint32_t width = 0;  // never 0
    std::uint32_t height = 0;
    std::uint32_t fps_num = 30;  // at least 1
    std::uint32_t fps_den = 1;   // at least 1
    // Where the first frame is shown on the presentation timeline: above 0 for a picture that
    // begins after its sound (an empty edit); never below 0.
    double start_seconds = 0.0;
    // Nothing when the stream is shown as stored.
    std::optional<DisplayMatrix> display_matrix;
};

// True when `format` has a display matrix that changes the picture (anything but identity).
bool is_transformed(const VideoFormat& format);

class VideoReader;  // the open demuxer and decoder

// The result of opening: the format and the reader, which closes the file when dropped.
struct VideoSourceInfo : VideoFormat {
    std::unique_ptr<VideoReader> reader;

    VideoSourceInfo();
    VideoSourceInfo(VideoSourceInfo&&) noexcept;
    VideoSourceInfo& operator=(VideoSourceInfo&&) noexcept;
    ~VideoSourceInfo();
};

// Opens `path`. Frame rate: the stream's average rate, else its real base rate, else 30/1
// (a rate that reads 0/0 is unknown, never 1/1).
Result<VideoSourceInfo> open_video_source(const std::filesystem::path& path,
                                          media::SourceKind kind = media::SourceKind::UserPicked);

// One decoded frame. `rgba` points into a buffer of the loop's own, reused once the consumer
// returns: a consumer that keeps a frame copies it.
struct DecodedFrame {
    const std::uint8_t* rgba = nullptr;
    std::size_t size = 0;  // width × 4 × height
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double t = 0.0;      // presentation time in seconds
    std::uint64_t n = 0;  // frames handed to the consumer before this one
};

using FrameConsumer = std::function<Result<media::Flow>(const DecodedFrame&)>;

// One decoded frame as the encoder's 4:2:0 picture. The planes belong to the loop and are
// reused once the consumer returns: a consumer that keeps a picture copies it.
struct DecodedPicture {
    Yuv420Picture picture;
    double t = 0.0;
    std::uint64_t n = 0;
};

using PictureConsumer = std::function<Result<media::Flow>(const DecodedPicture&)>;

// The frame loop: opens `path`, seeks when `start` > 0, and hands every frame to `consume`
// until the end, a stop, or an error (the consumer's error ends the loop with that text).
// A run that hands no frame fails with "video decoding: the file contains no decodable video
// frames". Success answers the stream's format.
Result<VideoFormat> decode_video_frames(const std::filesystem::path& path, double start,
                                        const FrameConsumer& consume,
                                        media::SourceKind kind = media::SourceKind::UserPicked);

// The same frame loop (from the start of the file) handing every frame as a picture of
// width × height (even and non-zero, as the encoder takes them): scaled from the stored size
// with the tent filter of libswscale's bilinear mode when that differs, converted to BT.709
// limited range from the source's own coefficients and range as above. Alpha is dropped. A
// frame already in that form (4:2:0, limited range, BT.709, that size) is handed over in the
// decoder's own planes, with no copy.
// Fails with "video decoding: pictures need even, non-zero sizes, got {w}x{h}" before
// opening anything for another size.
Result<VideoFormat> decode_video_pictures(const std::filesystem::path& path, std::uint32_t width,
                                          std::uint32_t height, const PictureConsumer& consume,
                                          media::SourceKind kind = media::SourceKind::UserPicked);

// The same from `start`, seeking as decode_video_frames does.
Result<VideoFormat> decode_video_pictures(const std::filesystem::path& path, double start, std::uint32_t width,
                                          std::uint32_t height, const PictureConsumer& consume,
                                          media::SourceKind kind = media::SourceKind::UserPicked);

struct FrameRate {
    std::uint32_t num = 30;
    std::uint32_t den = 1;
};

// The frame rate of a stream from what it reports: the average rate, else the real base
// rate, else 30/1. A rate with a part of 0 or less (0/0 above all) is unknown.
FrameRate choose_frame_rate(int average_num, int average_den, int real_num, int real_den);

// The shortest decimal text that reads back as `seconds`, without a decimal point for whole
// numbers (2, 1.5): the form of the seek error.
std::string seconds_text(double seconds);

}  // namespace korvane::media
