// The media layer under the decoders and the encoder, on FFmpeg (libavformat, libavcodec,
// libswscale, libswresample):
//   - the availability status, found out once per process: "available" when the H.264
//     encoder libx264, the AAC encoder and the MP4 muxer are present and the encoders open;
//   - the status record of the command `video_encoding_status`;
//   - the safe way to open an input file: `file:` with an absolute path, only the `file`
//     protocol, only the container formats the caller's kind of source may have, so a
//     crafted playlist or reference file cannot make the demuxer fetch URLs or read other
//     files;
//   - FFmpeg's own log routed into the app log (errors and warnings only, target
//     `app_lib::mf`), never to stderr;
//   - error texts "description (0xXXXXXXXX)" from FFmpeg's error codes;
//   - picture converters (libswscale) that split a large picture across threads;
//   - the 4:2:0 picture the encoder takes and the decoder can give, and storage for one.
//
// Nothing here fails the program: an unavailable status only makes the media operations
// refuse. Thread-safe: every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"

struct AVFormatContext;
struct SwsContext;

namespace korvane::media {

// The one status byte of the media layer. The names are also the texts the decoders and the
// encoder put into their "unavailable" errors.
enum class MediaFoundationStatus : std::uint8_t {
    NotWindows = 0,               // no media layer at all
    MediaFeaturePackMissing = 1,  // a needed FFmpeg component is missing
    StartupFailed = 2,            // the components are there but do not start
    Available = 3,
};

// "NotWindows", "MediaFeaturePackMissing", "StartupFailed" or "Available".
const char* status_name(MediaFoundationStatus status);

// What the start-up checks, so tests can make either step fail.
struct StartupProbe {
    // The name of the first missing component, or nothing when all are present.
    std::function<std::optional<std::string>()> missing_component;
    // Opens the encoders once; the error text on failure.
    std::function<Status()> start;
};

// The probe on the linked FFmpeg: libx264, the native "aac" encoder and the "mp4" muxer.
StartupProbe ffmpeg_startup_probe();

// Runs the start-up with `probe`: a missing component gives MediaFeaturePackMissing, a failed
// start StartupFailed; each logs one warning with the target `app_lib::mf`. Installs the
// FFmpeg log routing first. Used once by media_foundation_status(); tests call it directly.
MediaFoundationStatus media_foundation_startup(const StartupProbe& probe);

// The process-wide status: the start-up with ffmpeg_startup_probe() runs on the first call
// only (concurrent first callers wait for it); later calls are one atomic read.
MediaFoundationStatus media_foundation_status();

// Replaces the probe the first media_foundation_status() call runs; no effect once the
// status is known. Never used by the program.
void set_startup_probe_for_testing(StartupProbe probe);

// Makes media_foundation_status() answer `status` (nothing: the real status again), so tests
// can see how the decoders and the encoder refuse. Never used by the program.
void set_status_for_testing(std::optional<MediaFoundationStatus> status);

// Loads a shared library by its bare name through the loader's normal search and leaves it
// loaded; true when it loads.
bool dll_is_loadable(const std::string& name);

// The result of `video_encoding_status`.
struct VideoEncodingStatus {
    bool supported = false;
    std::optional<std::string> unavailable_reason;  // "not_windows", "media_feature_pack_missing", "startup_failed"
};
Json to_json(const VideoEncodingStatus& status);  // {"supported", "unavailableReason"} in this order

VideoEncodingStatus encoding_status_for(MediaFoundationStatus status);

// Command body of `video_encoding_status` (synchronous, no arguments). Never fails.
Result<VideoEncodingStatus> video_encoding_status();

// FFmpeg's description of an error code followed by the code as 0x and eight upper-case
// hexadecimal digits in parentheses; the code alone when FFmpeg has no description.
std::string error_text(int averror);

// What a decoder's consumer answers for each frame or chunk: go on with the next one, or end
// the decoding as a success. An error ends it with that error.
enum class Flow { GoOn, Stop };

// Which container formats an input may have.
enum class SourceKind {
    ProviderFile,  // files from the generation service: the MOV/MP4 family only
    UserPicked,    // files the user chooses: also Matroska/WebM, AVI, MPEG-TS and MPEG-PS
};

// The demuxer names allowed for `kind`, comma-separated (FFmpeg's format_whitelist form).
const char* format_whitelist(SourceKind kind);

// An opened input: closes the demuxer when dropped. Move-only.
class Input {
public:
    Input() = default;
    explicit Input(AVFormatContext* ctx) : ctx_(ctx) {}
    Input(Input&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }
    Input& operator=(Input&& other) noexcept;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    AVFormatContext* get() const { return ctx_; }
    AVFormatContext* operator->() const { return ctx_; }

private:
    AVFormatContext* ctx_ = nullptr;
};

// Opens `path` as a local file of `kind` and reads its stream information. The path is opened
// with os::open_for_reading first, so a FIFO, device, socket or folder is refused at once
// ("not a regular file", or error_text of the system's error). The error is the bare
// error_text() (callers add their stage prefix).
Result<Input> open_input(const std::filesystem::path& path, SourceKind kind);

// The URL FFmpeg is given for a local path: "file:" followed by the absolute path, so a path
// that looks like a URL or a protocol name is never taken for one.
std::string file_url(const std::filesystem::path& path);

// The start of the presentation in seconds (the container's start time, 0 when unknown);
// decoders report times relative to it so audio and video share one time line.
double presentation_start(const AVFormatContext* ctx);

// A libswscale converter from `src_format` pictures of src_width × src_height to `dst_format`
// pictures of dst_width × dst_height (AVPixelFormat values) with `flags` (SWS_*). A picture of
// many pixels is converted in bands of rows on threads of the converter's own, which give the
// same samples as one pass; a small one stays on the calling thread. nullptr when libswscale
// refuses the formats or sizes. Freed with sws_freeContext.
SwsContext* make_sliced_scaler(int src_width, int src_height, int src_format, int dst_width, int dst_height,
                               int dst_format, int flags);

// One picture through a converter from make_sliced_scaler: planes and strides as sws_scale
// takes them, at the sizes and formats the converter was made for. 0 or a negative AVERROR.
int sliced_scale(SwsContext* sws, const std::uint8_t* const src[4], const int src_strides[4], std::uint8_t* const dst[4],
                 const int dst_strides[4]);

// A picture in the encoder's own format: 8-bit planes Y (width × height), Cb and Cr (half the
// width and half the height, rounded up), BT.709 coefficients, limited range. The planes are
// borrowed from whoever made the picture.
struct Yuv420Picture {
    std::array<const std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Storage for one Yuv420Picture, the planes packed one after the other without row padding.
class Yuv420Buffer {
public:
    // Makes room for a picture of that size; the storage is reused when the size stays.
    void resize(std::uint32_t width, std::uint32_t height);
    // A copy of `picture`, at its size.
    void copy_from(const Yuv420Picture& picture);

    std::uint8_t* plane(int index) { return bytes_.data() + offsets_[index]; }
    int stride(int index) const { return strides_[index]; }
    Yuv420Picture view() const;

private:
    std::vector<std::uint8_t> bytes_;
    std::array<std::size_t, 3> offsets_{};
    std::array<int, 3> strides_{};
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace korvane::media
