/*
 * Turns Base64 results into files in a gallery folder and reads the text embedded in them back
 * out. Both saves follow one path: check the folder, decode, embed the metadata in memory, let
 * os::save_result_file write the bytes and pick the name, then answer folder plus name. They part
 * on a failed embedding: the image save stops there, while the video save still writes the file
 * and warns. The plain save commands read the system clock and pass it to the _at versions, which
 * do the work.
 */
#include "gallery/gallery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/log.h"
#include "base/system_error.h"
#include "base/text_util.h"
#include "media/mp4/metadata.h"
#include "image/png_metadata.h"
#include "os/file_io.h"
#include "os/result_file.h"
#include "os/text_file.h"

namespace korvane::gallery {
namespace {

constexpr const char* kTarget = "app_lib::gallery";

// The C library stops at the first NUL, so such a path would name another file.
Status refuse_nul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return err("the path contains a NUL character");
    return {};
}

// A relative folder would be taken against whatever the working directory happens to be: a
// gallery folder is always an absolute path.
Status check_folder(std::string_view folder) {
    KORVANE_TRY(refuse_nul(folder));
    if (folder.empty() || folder.front() != '/') return err("the gallery folder must be an absolute path");
    return {};
}

// Digits come out lowest first, so each one goes in front: 120 grows as "0", "20", "120". The test
// stands at the end of the loop so that zero gives "0" and not an empty string.
std::string decimal(unsigned __int128 v) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return out;
}

// Takes four bits at a time, lowest first: 255 gives "ff" and 0 gives "0". There are no leading
// zeros, so the length varies with the value.
std::string hex(unsigned __int128 v) {
    std::string out;
    do {
        out.insert(out.begin(), "0123456789abcdef"[static_cast<int>(v & 15)]);
        v >>= 4;
    } while (v != 0);
    return out;
}

Status write_fully(int fd, std::span<const std::uint8_t> bytes) {
    const int failed = base::write_all(fd, bytes.data(), bytes.size());
    // kWroteNothing is a marker and not a system error number, so it must be caught before the
    // general case turns the value into system text.
    if (failed == base::kWroteNothing) return err("failed to write whole buffer");
    if (failed != 0) return err(base::os_error_text(failed));
    return {};
}

// Writes, flushes to disk and closes; the first failure wins, the descriptor is closed anyway.
Status write_flush_close(int fd, std::span<const std::uint8_t> bytes) {
    Status status = write_fully(fd, bytes);
    // Flushed only when the whole buffer went out. The error text is taken at once, because the
    // close below may overwrite errno.
    if (status && ::fsync(fd) != 0) status = err(base::os_error_text(errno));
    // The close stands first in the condition so that it also runs after a failed write; with the
    // operands swapped the descriptor would leak.
    if (::close(fd) != 0 && status) status = err(base::os_error_text(errno));
    return status;
}

Result<unsigned __int128> nanoseconds_since_epoch() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A negative count would become a huge number in the unsigned cast below.
    if (now.tv_sec < 0) return err("the system clock is set before 1970-01-01 00:00:00 UTC");
    // The cast comes before the multiplication, so the product is formed in 128 bits. 2 s and 5 ns
    // give 2000000005.
    return static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned>(now.tv_nsec);
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string joined(const std::string& folder, const std::string& name) {
    // The path operator adds a slash only where one is missing: "/g" and "/g/" both give
    // "/g/a.png" for "a.png".
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace

Status probe_gallery_folder(const std::string& folder) {
    KORVANE_TRY(check_folder(folder));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(base::os_error_text(ec.value()));
    auto ns = nanoseconds_since_epoch();
    if (!ns) return err(ns.take_error());
    // The process id and the time keep the probes of two processes, or of two calls, from sharing
    // a file; O_TRUNC below would empty an existing one.
    const std::string probe = joined(folder, fmt::format(".korvane-write-test-{}-{}", ::getpid(), decimal(*ns)));

    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return err(base::os_error_text(errno));
    static constexpr std::uint8_t kContent[] = {'o', 'k'};
    Status status = write_flush_close(fd, kContent);
    // The delete is part of the proof: if only this step fails, the folder is still reported as
    // unusable. An earlier write error is kept.
    if (::unlink(probe.c_str()) != 0 && status) status = err(base::os_error_text(errno));
    if (!status) ::unlink(probe.c_str());
    return status;
}

std::string atomic_temp_name(const std::string& target_name, unsigned __int128 random) {
    const std::size_t dot = target_name.rfind('.');
    // With 255 as the random number, "clip.mp4" gives "clip.ff.part", "a.tar.gz" gives
    // "a.tar.ff.part" and ".hidden" gives ".hidden.ff.part".
    const std::string base = dot == std::string::npos || dot == 0 ? target_name : target_name.substr(0, dot);
    return fmt::format("{}.{}.part", base, hex(random));
}

Status write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    KORVANE_TRY(refuse_nul(target.native()));
    // Only a view of the caller's bytes, with no copy made here.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return os::replace_file(target, text, std::nullopt, base::os_error_text, atomic_temp_name);
}

std::string normalize_video_extension(std::string_view extension) {
    // One character outside the set rejects the whole text: "WebM" becomes "webm", but ".mp4"
    // falls back to "mp4" because of its dot. This keeps slashes and further dots out of the file
    // name built in save_generation_video_at.
    const bool plain = !extension.empty() && std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!plain) return "mp4";
    return base::ascii_lower(extension);
}

Status write_video_metadata(std::vector<std::uint8_t>& mp4, std::string_view text) {
    // read_video_metadata looks the item up by the same two constants; a change on one side only
    // would make the text unfindable.
    return media::mp4::set_freeform_text(mp4, media::mp4::kMetadataMean, media::mp4::kMetadataName, text);
}

Status validate_gallery_folder(const std::string& folder) { return probe_gallery_folder(folder); }

Result<std::string> save_generation_image_at(const std::string& folder, const std::string& png_base64,
                                             const std::string& metadata_json,
                                             std::chrono::system_clock::time_point now) {
    KORVANE_TRY(check_folder(folder));
    // Tested before the decoding, so an overlong text costs no work on the image. Exactly
    // kMaxImageMetadataBytes is still accepted.
    if (metadata_json.size() > kMaxImageMetadataBytes)
        return err(fmt::format("the metadata text is larger than {} bytes", kMaxImageMetadataBytes));
    auto source = base::base64_decode(png_base64);
    if (!source) return err(source.take_error());
    auto png = image::encode_png_with_metadata(*source, metadata_json);
    if (!png) return err(png.take_error());
    // The answer holds the name really used, which can differ from the bare stamp, so the path
    // below is built from it.
    auto name = os::save_result_file(folder, os::result_stamp(now), ".png", *png);
    if (!name) return err(name.take_error());
    return joined(folder, *name);
}

Result<std::string> save_generation_video_at(const std::string& folder, const std::string& video_base64,
                                             const std::string& metadata_json, const std::string& extension,
                                             std::chrono::system_clock::time_point now) {
    KORVANE_TRY(check_folder(folder));
    auto video = base::base64_decode(video_base64);
    if (!video) return err(video.take_error());
    const std::string ext = normalize_video_extension(extension);
    // Starts out as success, so a container other than MP4 skips the embedding without causing the
    // warning below.
    Status embedded;
    if (ext == "mp4") embedded = write_video_metadata(*video, metadata_json);
    auto name = os::save_result_file(folder, os::result_stamp(now), "." + ext, *video);
    if (!name) return err(name.take_error());
    // Reported only after the save, because the line names the saved file and a failed save has
    // already returned its own error.
    if (!embedded) {
        const std::string line = fmt::format("gallery: saved {} without metadata: {}", *name, embedded.error());
        std::fprintf(stderr, "%s\n", line.c_str());
        KLOG_WARN(kTarget, "{}", line);
    }
    return joined(folder, *name);
}

Result<std::string> save_generation_image(const std::string& folder, const std::string& png_base64,
                                          const std::string& metadata_json) {
    return save_generation_image_at(folder, png_base64, metadata_json, std::chrono::system_clock::now());
}

Result<std::string> save_generation_video(const std::string& folder, const std::string& video_base64,
                                          const std::string& metadata_json, const std::string& extension) {
    return save_generation_video_at(folder, video_base64, metadata_json, extension,
                                    std::chrono::system_clock::now());
}

Result<std::optional<std::string>> read_image_metadata(const std::string& path) {
    KORVANE_TRY(refuse_nul(path));
    // Fails for a missing or oversized file, whereas a readable PNG without the text is a success
    // holding no value.
    auto bytes = os::read_regular_file(path, os::kResultByteLimit);
    if (!bytes) return err(bytes.take_error());
    return image::png_metadata_text(as_bytes(*bytes));
}

Result<std::optional<std::string>> read_video_metadata(const std::string& path) {
    KORVANE_TRY(refuse_nul(path));
    // Only the tag's items are fetched here; the wanted text is then picked from them by its mean
    // and name.
    auto items = media::mp4::read_tag(path);
    if (!items) return err(items.take_error());
    return media::mp4::freeform_text(*items, media::mp4::kMetadataMean, media::mp4::kMetadataName);
}

}  // namespace korvane::gallery
