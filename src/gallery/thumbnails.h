// Gallery thumbnails: an image file of the gallery turned into a PNG that fits within
// 384 × 384, kept in the cache folder "gallery-thumbnails" under the application's cache
// folder so that a file is decoded and scaled once per version.
//
// The cache file is named by the key of the file's version (thumbnail_key) plus ".png". A
// cache file that exists is answered without being decoded or checked; the cache is never
// pruned. A new thumbnail is written to a temporary file of its own in the cache folder,
// created exclusively, flushed and then renamed onto its name, so a cache file is never seen
// half-written and two builds of one thumbnail never write into one file.
//
// The image is opened once, without blocking, and read only when it is a regular file. Its
// format is the one its extension names, not the one its content has. Errors are fixed English
// sentences, "Cannot decode Gallery image: " with the decoder's text, or the operating
// system's text ("... (os error N)").
//
// Thread-safe: calls share only the cache folder and may run at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "image/image_core.h"
#include "runtime/async_runtime.h"

namespace korvane::gallery {

// A thumbnail is the image scaled to fit within kThumbnailBox × kThumbnailBox (small images
// enlarged), each pixel the area average of the image's samples (image::decode_fitted).
inline constexpr std::uint32_t kThumbnailBox = 384;

// 64 lower-case hexadecimal digits: the SHA-256 of the canonical path's text, the size as an
// unsigned 64-bit and the modification time in nanoseconds since the Unix epoch as an unsigned
// 128-bit number, both little-endian.
std::string thumbnail_key(std::string_view canonical_path, std::uint64_t size, unsigned __int128 mtime_ns);

// "Cannot decode Gallery image: {error}".
std::string thumbnail_decode_error(std::string_view error);

// Encodes `thumbnail` as PNG (rows filtered adaptively, deflate looking for runs only: a
// photograph's file as small as the default settings make it, flat graphics' a little larger, in
// a fraction of their time) into a new ".thumbnail-{pid}-{ns}.part" file in `cache_folder`,
// flushes it and renames it onto `cache_path`. A rename that fails while
// `cache_path` names a regular file counts as success: another call installed the thumbnail.
// On failure the temporary file is removed.
Status write_thumbnail_png(const std::filesystem::path& cache_folder, const image::DecodedImage& thumbnail,
                           const std::filesystem::path& cache_path);

// The cache file's path for the image at `path` (absolute), made first when missing. Blocks
// for as long as decoding and scaling take.
Result<std::string> create_gallery_thumbnail_blocking(const AppHandle& app, const std::string& path);

// ---- Command

// create_gallery_thumbnail_blocking on the blocking pool. A build that throws answers
// "Gallery thumbnail worker failed".
runtime::Task<Result<std::string>> create_gallery_thumbnail(std::shared_ptr<AppHandle> app, std::string path);

}  // namespace korvane::gallery
