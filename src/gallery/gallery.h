// The gallery folder and the results saved into it: proving the folder writable, saving a
// generated image (a PNG carrying its generation metadata) or video (an MP4 carrying it in its
// tag; other containers as they are), and reading the metadata back.
//
// A result is named by its stamp (local time to the millisecond) plus its extension. It is
// written under a hidden ".part" name in the folder, flushed and only then moved to its name,
// which is never taken from an existing file: a save in the same millisecond as another one
// gets the name stamp-1, stamp-2, ... instead. The metadata of a video is embedded before the
// video reaches its name, so a saved video is never half-tagged.
//
// Errors are fixed English sentences or the operating system's text ("... (os error N)").
// Paths that contain a NUL character, and gallery folders that are not absolute, are refused
// before anything touches the file system.
//
// Thread-safe: no shared state; the commands run one at a time inside the command handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvane::gallery {

// The longest metadata text an image is saved with. The interface's records are a few
// kilobytes (a prompt is at most 7,680 bytes); a PNG reader takes chunks of up to 64 MiB, so a
// longer text would be saved as a record that can never be read back.
inline constexpr std::size_t kMaxImageMetadataBytes = std::size_t{4} << 20;

// Creates the folder with its parents and proves that a file can be created, written, flushed
// and deleted in it, through the probe file ".korvane-write-test-{pid}-{ns}" holding "ok".
Status probe_gallery_folder(const std::string& folder);

// Writes `bytes` to a temporary file beside `target` (see atomic_temp_name), flushes it and
// renames it over the target (os::replace_file), so readers see the old file or the whole new
// one. On failure the temporary file is deleted and the target keeps its previous content.
Status write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The temporary name for `target_name`: its last extension replaced by the random number in
// lower-case hexadecimal and ".part"; a name without a dot, or whose only dot is its first
// character, keeps its whole name before ".{hex}.part".
std::string atomic_temp_name(const std::string& target_name, unsigned __int128 random);

// The extension a video is saved with: `extension` in ASCII lower case when it is non-empty
// and only ASCII letters and digits, else "mp4".
std::string normalize_video_extension(std::string_view extension);

// Embeds the metadata text into an MP4 file held in memory, as the item (mean "com.korvane",
// name "GenerationMetadata") of its tag. On failure the bytes are unchanged.
Status write_video_metadata(std::vector<std::uint8_t>& mp4, std::string_view text);

// ---- Commands

// Null on success, or the probe's error text.
Status validate_gallery_folder(const std::string& folder);

// Decodes the strict Base64 PNG, re-encodes it with the metadata chunk and saves it as
// "{stamp}.png". Answers the full path. Nothing is written when the metadata text is longer
// than kMaxImageMetadataBytes or decoding or re-encoding fails.
Result<std::string> save_generation_image(const std::string& folder, const std::string& png_base64,
                                          const std::string& metadata_json);

// Decodes the strict Base64 video and saves it as "{stamp}.{ext}" (ext normalised). For "mp4"
// the metadata is embedded first; a video it cannot be embedded into is saved as it came, with
// the line "gallery: saved {name} without metadata: {error}" on standard error and in the log.
Result<std::string> save_generation_video(const std::string& folder, const std::string& video_base64,
                                          const std::string& metadata_json, const std::string& extension);

// The metadata text of a PNG, or null when it carries none. The path is opened without waiting
// and must name a regular file of at most os::kResultByteLimit bytes.
Result<std::optional<std::string>> read_image_metadata(const std::string& path);

// The metadata text of an MP4, or null when it carries none or the item has no UTF-8 value.
// The path is opened as the image's is; the file is read box by box, never whole.
Result<std::optional<std::string>> read_video_metadata(const std::string& path);

// The two saves with the clock reading they stamp the name with.
Result<std::string> save_generation_image_at(const std::string& folder, const std::string& png_base64,
                                             const std::string& metadata_json,
                                             std::chrono::system_clock::time_point now);
Result<std::string> save_generation_video_at(const std::string& folder, const std::string& video_base64,
                                             const std::string& metadata_json, const std::string& extension,
                                             std::chrono::system_clock::time_point now);

}  // namespace korvane::gallery
