#include "gallery/thumbnails.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/system_error.h"
#include "base/text_util.h"
#include "image/png_encode.h"
#include "os/file_io.h"

namespace korvane::gallery {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnavailable = "Gallery image unavailable";

// A temporary name taken by another build is retried with a new clock reading; the clock
// moves on between readings, so this bound is only met when something else is wrong.
constexpr int kTemporaryNameAttempts = 100;

bool names_regular_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The format the file name's extension names (ASCII letters folded), if it is one of ours.
std::optional<image::ImageFormat> format_of(const fs::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string extension = base::ascii_lower(std::string_view(name).substr(dot + 1));
    if (extension == "png") return image::ImageFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return image::ImageFormat::Jpeg;
    if (extension == "gif") return image::ImageFormat::Gif;
    if (extension == "bmp") return image::ImageFormat::Bmp;
    if (extension == "webp") return image::ImageFormat::Webp;
    return std::nullopt;
}

unsigned __int128 mtime_nanoseconds(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
           static_cast<unsigned>(st.st_mtim.tv_nsec);
}

Result<unsigned __int128> nanoseconds_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < 0) return err("the system clock is set before 1970-01-01 00:00:00 UTC");
    return static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned>(now.tv_nsec);
}

// Adaptive filters with deflate looking for runs only: a thumbnail is mostly a photograph's
// pixels, which the default encoding's full search makes no smaller, in about five times the time.
template <class T>
Result<std::vector<std::uint8_t>> encode(const image::Raster<T>& raster) {
    image::PngOptions options;
    options.runs_only = true;
    return image::encode_png(raster, options);
}

}  // namespace

std::string thumbnail_key(std::string_view canonical_path, std::uint64_t size, unsigned __int128 mtime_ns) {
    std::string message(canonical_path);
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>(size >> (8 * i)));
    for (int i = 0; i < 16; ++i) message.push_back(static_cast<char>(mtime_ns >> (8 * i)));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return base::hex_lower({digest.data(), length});
}

std::string thumbnail_decode_error(std::string_view error) {
    return fmt::format("Cannot decode Gallery image: {}", error);
}

Status write_thumbnail_png(const fs::path& cache_folder, const image::DecodedImage& thumbnail,
                           const fs::path& cache_path) {
    auto png = std::visit([](const auto& raster) { return encode(raster); }, thumbnail);
    if (!png) return err(png.take_error());

    os::UniqueFd file;
    fs::path temporary;
    for (int attempt = 0; !file.valid(); ++attempt) {
        auto now = nanoseconds_now();
        if (!now) return err(now.take_error());
        temporary = cache_folder / fmt::format(".thumbnail-{}-{}.part", ::getpid(), *now);
        file = os::UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!file.valid() && (errno != EEXIST || attempt + 1 == kTemporaryNameAttempts))
            return err(base::os_error_text(errno));
    }
    Status written = os::write_all(file.get(), reinterpret_cast<const char*>(png->data()), png->size());
    if (written) written = file.close_synced();
    if (written && ::rename(temporary.c_str(), cache_path.c_str()) != 0) {
        const int rename_error = errno;
        if (names_regular_file(cache_path)) {
            ::unlink(temporary.c_str());
            return {};
        }
        written = err(base::os_error_text(rename_error));
    }
    // After a rename the name is free again and may already be another build's.
    if (!written) ::unlink(temporary.c_str());
    return written;
}

Result<std::string> create_gallery_thumbnail_blocking(const AppHandle& app, const std::string& path) {
    // An absolute path of a regular file; a NUL would make the system read another path.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || !names_regular_file(path))
        return err(kUnavailable);
    // A format we make thumbnails of, by the extension alone.
    const std::optional<image::ImageFormat> format = format_of(path);
    if (!format) return err("Unsupported Gallery thumbnail format");

    // The version of the file: its canonical path, size and modification time.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return err(base::os_error_text(errno));
    const fs::path canonical(resolved);
    std::free(resolved);
    struct stat st{};
    if (::stat(canonical.c_str(), &st) != 0) return err(base::os_error_text(errno));
    const std::string key = thumbnail_key(base::utf8_lossy(canonical.native()), static_cast<std::uint64_t>(st.st_size),
                                          mtime_nanoseconds(st));

    // The cache folder, and the thumbnail already in it.
    auto cache_root = app.app_cache_dir();
    if (!cache_root) return err("Thumbnail cache unavailable");
    const fs::path cache_folder = *cache_root / "gallery-thumbnails";
    std::error_code ec;
    fs::create_directories(cache_folder, ec);
    if (ec) return err(base::os_error_text(ec.value()));
    const fs::path cache_path = cache_folder / (key + ".png");
    if (names_regular_file(cache_path)) return cache_path.string();

    // Decoding, by the extension's format, and scaling into the box. A FIFO put in the
    // file's place since the first check is refused, not waited on.
    os::ReadableFile image_file = os::open_for_reading(canonical);
    if (image_file.error == os::kNotRegularFile || image_file.error == EISDIR) return err(kUnavailable);
    if (!image_file.ok()) return err(thumbnail_decode_error(base::os_error_text(image_file.error)));
    auto thumbnail = image::decode_fitted(image_file.fd.get(), *format, kThumbnailBox);
    if (!thumbnail) return err(thumbnail_decode_error(thumbnail.error()));

    KORVANE_TRY(write_thumbnail_png(cache_folder, *thumbnail, cache_path));
    return cache_path.string();
}

runtime::Task<Result<std::string>> create_gallery_thumbnail(std::shared_ptr<AppHandle> app, std::string path) {
    auto work = [app = std::move(app), path = std::move(path)] { return create_gallery_thumbnail_blocking(*app, path); };
    auto joined = co_await runtime::run_blocking(std::move(work));
    if (!joined) co_return err("Gallery thumbnail worker failed");
    co_return std::move(*joined);
}

}  // namespace korvane::gallery
