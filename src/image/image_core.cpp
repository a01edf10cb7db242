#include "image/image_core.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <vips/vips.h>

#include "image/area_resize.h"
#include "os/text_file.h"

// Only the BMP reader of stb_image is compiled, with file-system access left out; the
// symbols stay private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace korvane::image {
namespace {

using Format = ImageFormat;

bool starts_with(std::span<const std::uint8_t> b, std::size_t at, std::string_view magic) {
    return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

std::optional<Format> sniff(std::span<const std::uint8_t> b) {
    if (starts_with(b, 0, "\x89PNG\r\n\x1a\n")) return Format::Png;
    if (starts_with(b, 0, "\xFF\xD8\xFF")) return Format::Jpeg;
    if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBP")) return Format::Webp;
    if (starts_with(b, 0, "GIF87a") || starts_with(b, 0, "GIF89a")) return Format::Gif;
    if (starts_with(b, 0, "BM")) return Format::Bmp;
    return std::nullopt;
}

Status check_allocation(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                        std::uint64_t sample_bytes) {
    // Each factor is below 2^32 and channels × bytes below 2^4, so the product of the first
    // two fits and the rest is checked by division.
    const std::uint64_t pixels = width * height;
    const std::uint64_t per_pixel = channels * sample_bytes;
    if (pixels != 0 && per_pixel > kDecodeAllocationLimit / pixels)
        return err(fmt::format("image of {}x{} with {} channels needs more than the {} byte allocation limit",
                               width, height, channels, kDecodeAllocationLimit));
    return {};
}

// ---- libvips ----

void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (vips_init("korvane") != 0) return;
        vips_block_untrusted_set(TRUE);
        // Loaders read straight from the caller's buffer; a cached operation keyed on that
        // address could hand back the pixels of an earlier buffer, so nothing is cached.
        vips_cache_set_max(0);
    });
}

std::string take_vips_error(const char* fallback) {
    char* text = vips_error_buffer_copy();
    std::string out = text && *text ? text : fallback;
    g_free(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

template <class Object>
struct GRef {
    Object* object = nullptr;
    GRef() = default;
    explicit GRef(Object* o) : object(o) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() {
        if (object) g_object_unref(object);
    }
};
using VipsRef = GRef<VipsImage>;

// Loading reads the header only; pixels are decoded when a region is prepared. Sequential
// access lets a loader decode rows as they are asked for, top to bottom, without keeping the
// whole image.
int vips_load(Format format, VipsSource* source, VipsImage** out, VipsAccess access, int jpeg_shrink = 1) {
    switch (format) {
        case Format::Png:
            return vips_pngload_source(source, out, "access", access, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        case Format::Jpeg:
            return vips_jpegload_source(source, out, "access", access, "shrink", jpeg_shrink, "fail_on",
                                        VIPS_FAIL_ON_TRUNCATED, nullptr);
        case Format::Webp:
            return vips_webpload_source(source, out, "access", access, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        case Format::Gif:
            return vips_gifload_source(source, out, "access", access, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        default:
            return -1;
    }
}

// The checks every decode makes on a loaded header before any pixel is read.
Status check_loaded(VipsImage* image) {
    const VipsBandFormat band_format = vips_image_get_format(image);
    if (band_format != VIPS_FORMAT_UCHAR && band_format != VIPS_FORMAT_USHORT)
        return err("unsupported sample format");
    return check_allocation(static_cast<std::uint64_t>(vips_image_get_width(image)),
                            static_cast<std::uint64_t>(vips_image_get_height(image)),
                            static_cast<std::uint64_t>(vips_image_get_bands(image)),
                            band_format == VIPS_FORMAT_USHORT ? 2 : 1);
}

// The image to read pixels from: a CMYK JPEG converted to RGB (its samples would otherwise
// be read as RGBA), every other image as it is. `holder` keeps a converted image alive.
Result<VipsImage*> readable(VipsImage* image, VipsRef& holder) {
    if (vips_image_get_interpretation(image) == VIPS_INTERPRETATION_CMYK) {
        if (vips_colourspace(image, &holder.object, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return err(take_vips_error("colour conversion failed"));
        image = holder.object;
    }
    const int bands = vips_image_get_bands(image);
    if (bands < 1 || bands > 4) return err(fmt::format("unsupported channel count {}", bands));
    return image;
}

// Calls `rows(y, count, first, stride)` for bands of at most `band` rows, top to bottom, each
// decoded on this thread through one region: writing the image out through libvips' thread
// pool can lose a loader error (a truncated file then comes back as a complete image); a
// region's prepare reports it every time.
template <class T, class Rows>
Status read_rows(VipsImage* image, int band, Rows rows) {
    const int width = vips_image_get_width(image), height = vips_image_get_height(image);
    GRef<VipsRegion> region(vips_region_new(image));
    if (!region.object) return err(take_vips_error("image decoding failed"));
    for (int y = 0; y < height; y += band) {
        VipsRect rect{0, y, width, std::min(band, height - y)};
        if (vips_region_prepare(region.object, &rect) != 0) return err(take_vips_error("image decoding failed"));
        rows(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(rect.height),
             reinterpret_cast<const T*>(VIPS_REGION_ADDR(region.object, 0, y)),
             static_cast<std::size_t>(VIPS_REGION_LSKIP(region.object)) / sizeof(T));
    }
    return {};
}

// The image's pixels, read in bands of `band` rows straight into a raster that every band
// then fills.
template <class T>
Result<DecodedImage> copy_out(VipsImage* image, int band) {
    auto raster = Raster<T>::unwritten(static_cast<std::uint32_t>(vips_image_get_width(image)),
                                       static_cast<std::uint32_t>(vips_image_get_height(image)),
                                       static_cast<std::uint32_t>(vips_image_get_bands(image)));
    const std::size_t row_samples = raster.row_samples();
    KORVANE_TRY(read_rows<T>(image, std::max(band, 1),
                             [&](std::uint32_t y, std::uint32_t count, const T* first, std::size_t stride) {
                                 for (std::uint32_t k = 0; k < count; ++k)
                                     std::memcpy(raster.row(y + k), first + k * stride, row_samples * sizeof(T));
                             }));
    return DecodedImage(std::move(raster));
}

// Bands of rows handed from the decoding thread to a helper that adds them to the average,
// two at a time: the helper averages one band while libvips decodes the next.
template <class T>
class BandHandOver {
public:
    explicit BandHandOver(std::size_t row_samples) : row_samples_(row_samples) {}

    // Copies the band out of libvips' region once the helper has taken the band before the last.
    void put(std::uint32_t count, const T* first, std::size_t stride) {
        Slot& slot = slots_[next_put_];
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !slot.full; });
        }
        slot.rows.resize(std::size_t{count} * row_samples_);
        for (std::uint32_t k = 0; k < count; ++k)
            std::memcpy(slot.rows.data() + k * row_samples_, first + k * stride, row_samples_ * sizeof(T));
        slot.count = count;
        {
            std::lock_guard lock(mutex_);
            slot.full = true;
        }
        changed_.notify_all();
        next_put_ ^= 1;
    }

    // No band follows: the helper ends once it has added what it was given.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    // The helper's loop: every band, in the order given, until closed.
    template <class Add>
    void drain(Add add) {
        for (std::size_t i = 0;; i ^= 1) {
            Slot& slot = slots_[i];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return slot.full || closed_; });
                if (!slot.full) return;
            }
            add(slot.rows.data(), slot.count, row_samples_);
            {
                std::lock_guard lock(mutex_);
                slot.full = false;
            }
            changed_.notify_all();
        }
    }

private:
    struct Slot {
        std::vector<T> rows;
        std::uint32_t count = 0;
        bool full = false;
    };
    const std::size_t row_samples_;
    std::array<Slot, 2> slots_;
    std::size_t next_put_ = 0;
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Below this many samples the average costs less than a thread to run it beside the decoding.
constexpr std::uint64_t kOverlappedAverageSamples = std::uint64_t{1} << 22;

template <class T>
Result<DecodedImage> stream_fitted(VipsImage* image, std::uint32_t width, std::uint32_t height) {
    const auto full_width = static_cast<std::uint32_t>(vips_image_get_width(image));
    const auto full_height = static_cast<std::uint32_t>(vips_image_get_height(image));
    const auto bands = static_cast<std::uint32_t>(vips_image_get_bands(image));
    AreaAccumulator<T> average(full_width, full_height, bands, width, height);
    constexpr int kBand = 64;
    const auto add_inline = [&](std::uint32_t, std::uint32_t count, const T* first, std::size_t stride) {
        average.add_rows(first, count, stride);
    };
    if (std::uint64_t{full_width} * full_height * bands < kOverlappedAverageSamples) {
        KORVANE_TRY(read_rows<T>(image, kBand, add_inline));
        return DecodedImage(std::move(average).finish());
    }
    // A large image: the average runs on a helper beside the decoding, which is sequential.
    BandHandOver<T> hand_over(std::size_t{full_width} * bands);
    std::thread helper;
    try {
        helper = std::thread([&] {
            hand_over.drain([&](const T* rows, std::uint32_t count, std::size_t stride) {
                average.add_rows(rows, count, stride);
            });
        });
    } catch (const std::system_error&) {
        KORVANE_TRY(read_rows<T>(image, kBand, add_inline));
        return DecodedImage(std::move(average).finish());
    }
    const Status read = read_rows<T>(image, kBand, [&](std::uint32_t, std::uint32_t count, const T* first, std::size_t stride) {
        hand_over.put(count, first, stride);
    });
    hand_over.close();
    helper.join();
    if (!read) return err(read.error());
    return DecodedImage(std::move(average).finish());
}

// ---- EXIF orientation

// The EXIF orientation a JPEG's header gave (1 to 8; 1 when it has none or another value).
// Only JPEG's is honoured: the web engine shows a JPEG upright by it, and a PNG or WebP as
// stored whatever its tag says, so the tools see what the page shows.
int jpeg_orientation(Format format, VipsImage* loaded) {
    if (format != Format::Jpeg || vips_image_get_typeof(loaded, VIPS_META_ORIENTATION) == 0) return 1;
    int orientation = 1;
    if (vips_image_get_int(loaded, VIPS_META_ORIENTATION, &orientation) != 0) return 1;
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The upright image of `stored`, whose first row and column lie where `orientation` says:
// stored flipped left to right (2), turned half round (3), flipped top to bottom (4), transposed
// (5), turned a quarter anticlockwise (6), transposed across the other diagonal (7), turned a
// quarter clockwise (8).
template <class T>
Raster<T> upright(const Raster<T>& stored, int orientation) {
    const std::uint32_t w = stored.width, h = stored.height, c = stored.channels;
    const bool swaps = orientation >= 5;
    auto out = Raster<T>::unwritten(swaps ? h : w, swaps ? w : h, c);
    // The stored pixel shown at (x, y).
    const auto source = [&](std::uint32_t x, std::uint32_t y) -> std::pair<std::uint32_t, std::uint32_t> {
        switch (orientation) {
            case 2: return {w - 1 - x, y};
            case 3: return {w - 1 - x, h - 1 - y};
            case 4: return {x, h - 1 - y};
            case 5: return {y, x};
            case 6: return {y, h - 1 - x};
            case 7: return {w - 1 - y, h - 1 - x};
            case 8: return {w - 1 - y, x};
            default: return {x, y};
        }
    };
    // In tiles, so that a quarter turn reads the stored rows a few cache lines at a time.
    constexpr std::uint32_t kTile = 64;
    for (std::uint32_t ty = 0; ty < out.height; ty += kTile)
        for (std::uint32_t tx = 0; tx < out.width; tx += kTile)
            for (std::uint32_t y = ty; y < std::min(out.height, ty + kTile); ++y)
                for (std::uint32_t x = tx; x < std::min(out.width, tx + kTile); ++x) {
                    const auto [sx, sy] = source(x, y);
                    std::memcpy(out.pixel(x, y), stored.pixel(sx, sy), c * sizeof(T));
                }
    return out;
}

Result<DecodedImage> upright(Result<DecodedImage> decoded, int orientation) {
    if (!decoded || orientation == 1) return decoded;
    return std::visit([&](const auto& stored) { return DecodedImage(upright(stored, orientation)); }, *decoded);
}

Result<DecodedImage> decode_with_vips(Format format, std::span<const std::uint8_t> bytes) {
    init_vips();
    GRef<VipsSource> source(vips_source_new_from_memory(bytes.data(), bytes.size()));
    // PNG and JPEG rows are decoded as they are read, top to bottom, into a small buffer of
    // bands; the other loaders decode the whole image into memory of their own first.
    const bool streams = format == Format::Png || format == Format::Jpeg;
    VipsRef loaded;
    if (!source.object ||
        vips_load(format, source.object, &loaded.object, streams ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM) != 0)
        return err(take_vips_error("image decoding failed"));
    KORVANE_TRY(check_loaded(loaded.object));
    VipsRef converted;
    auto image = readable(loaded.object, converted);
    if (!image) return err(image.take_error());
    const int band = streams ? 128 : vips_image_get_height(*image);
    const int orientation = jpeg_orientation(format, loaded.object);
    if (vips_image_get_format(*image) == VIPS_FORMAT_USHORT) return upright(copy_out<std::uint16_t>(*image, band), orientation);
    return upright(copy_out<std::uint8_t>(*image, band), orientation);
}

// libjpeg's reduced scale for a JPEG of width × height that is to fit within box × box.
int jpeg_shrink_for(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
    const double factor = std::max(double(width) / box, double(height) / box);
    if (factor >= 16) return 8;
    if (factor >= 8) return 4;
    if (factor >= 4) return 2;
    return 1;
}

Result<DecodedImage> decode_fitted_with_vips(GRef<VipsSource>& source, Format format, std::uint32_t box) {
    VipsRef loaded;
    if (!source.object || vips_load(format, source.object, &loaded.object, VIPS_ACCESS_SEQUENTIAL) != 0)
        return err(take_vips_error("image decoding failed"));
    KORVANE_TRY(check_loaded(loaded.object));
    const auto full_width = static_cast<std::uint32_t>(vips_image_get_width(loaded.object));
    const auto full_height = static_cast<std::uint32_t>(vips_image_get_height(loaded.object));
    const auto [width, height] = fit_within(full_width, full_height, box);

    VipsImage* image = loaded.object;
    VipsRef shrunk;
    if (const int shrink = format == Format::Jpeg ? jpeg_shrink_for(full_width, full_height, box) : 1; shrink > 1) {
        // The loader rewinds the source to read the file again at the reduced scale.
        if (vips_load(format, source.object, &shrunk.object, VIPS_ACCESS_SEQUENTIAL, shrink) != 0)
            return err(take_vips_error("image decoding failed"));
        image = shrunk.object;
    }
    VipsRef converted;
    auto pixels = readable(image, converted);
    if (!pixels) return err(pixels.take_error());
    // The box is square: the stored layout fitted, then turned upright, is the upright image fitted.
    const int orientation = jpeg_orientation(format, loaded.object);
    if (vips_image_get_format(*pixels) == VIPS_FORMAT_USHORT)
        return upright(stream_fitted<std::uint16_t>(*pixels, width, height), orientation);
    return upright(stream_fitted<std::uint8_t>(*pixels, width, height), orientation);
}

// libvips does not report a PNG cut short reliably (its loader's error can be lost and the
// missing rows come back blank), so the chunk layout is walked first: every chunk must lie
// wholly inside the data, up to the closing IEND chunk. `header(at, out)` reads the 8 bytes of
// length and type at `at`.
template <class ReadHeader>
Status check_png_chunks(std::uint64_t size, ReadHeader header) {
    std::uint64_t at = 8;
    std::uint8_t h[8];
    while (at + 8 <= size && header(at, h)) {
        const std::uint32_t length = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                     (std::uint32_t{h[2]} << 8) | h[3];
        if (length > 0x7FFFFFFF || size - at < 12 || length > size - at - 12)
            return err(fmt::format("truncated PNG file: the chunk at byte {} declares {} bytes, past the end of the data",
                                   at, length));
        if (std::memcmp(h + 4, "IEND", 4) == 0) return {};
        at += 12 + std::uint64_t{length};
    }
    return err("truncated PNG file: the data ends before its IEND chunk");
}

Status check_png_complete(int fd, std::uint64_t size) {
    return check_png_chunks(size, [fd](std::uint64_t at, std::uint8_t* out) {
        return ::pread(fd, out, 8, static_cast<off_t>(at)) == 8;
    });
}

// ---- BMP ----

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// stb_image fills whatever lies past the end of the data with zeros; for uncompressed
// bitmaps the pixel array's extent is known from the header, so a short file is refused.
Status check_bmp_complete(std::span<const std::uint8_t> b) {
    if (b.size() < 26) return err("truncated BMP file");
    const std::uint32_t pixel_offset = le32(b, 10);
    const std::uint32_t header_size = le32(b, 14);
    std::uint64_t width = 0, height = 0, bits = 0;
    if (header_size == 12) {
        width = le16(b, 18);
        height = le16(b, 20);
        bits = le16(b, 24);
    } else {
        if (b.size() < 34) return err("truncated BMP file");
        // stb_image refuses run-length (1, 2) and embedded JPEG or PNG data (4 and up), and reads
        // the field as a signed number: every other value, a negative one too, is decoded as
        // an uncompressed pixel array.
        const auto compression = static_cast<std::int32_t>(le32(b, 30));
        if (compression == 1 || compression == 2 || compression >= 4) return {};
        width = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, 18)))));
        height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, 22)))));
        bits = le16(b, 28);
    }
    const std::uint64_t stride = (width * bits + 31) / 32 * 4;
    if (height != 0 && stride > (UINT64_MAX - pixel_offset) / height) return err("BMP header out of range");
    if (pixel_offset + stride * height > b.size()) return err("truncated BMP file");
    return {};
}

Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return err("BMP file too large");
    const int size = static_cast<int>(bytes.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &comp))
        return err(fmt::format("BMP decoding failed: {}", stbi_failure_reason()));
    // stb_image takes a header of zero columns for an image; there is nothing to show.
    if (w <= 0 || h <= 0) return err("BMP decoding failed: the image has no pixels");
    KORVANE_TRY(check_allocation(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                                 static_cast<std::uint64_t>(comp), 1));
    KORVANE_TRY(check_bmp_complete(bytes));
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), size, &w, &h, &comp, 0);
    if (!pixels) return err(fmt::format("BMP decoding failed: {}", stbi_failure_reason()));
    Image8 raster(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(comp));
    std::memcpy(raster.samples.data(), pixels, raster.samples.size());
    stbi_image_free(pixels);
    return DecodedImage(std::move(raster));
}

template <class T>
std::uint8_t to8(T v) {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return v;
    else
        return static_cast<std::uint8_t>((std::uint32_t{v} + 128) / 257);
}

template <class T>
Image8 rgb8_of(const Raster<T>& src) {
    Image8 out(src.width, src.height, 3);
    const std::size_t pixels = std::size_t{src.width} * src.height;
    const T* in = src.samples.data();
    std::uint8_t* o = out.samples.data();
    const std::uint32_t c = src.channels;
    for (std::size_t i = 0; i < pixels; ++i, in += c, o += 3) {
        if (c >= 3) {
            o[0] = to8(in[0]);
            o[1] = to8(in[1]);
            o[2] = to8(in[2]);
        } else {
            o[0] = o[1] = o[2] = to8(in[0]);
        }
    }
    return out;
}

}  // namespace

Status check_png_complete(std::span<const std::uint8_t> png) {
    return check_png_chunks(png.size(), [&](std::uint64_t at, std::uint8_t* out) {
        std::memcpy(out, png.data() + at, 8);
        return true;
    });
}

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes) {
    const std::optional<Format> format = sniff(bytes);
    if (!format) return err("The image format could not be determined");
    if (format == Format::Bmp) return decode_bmp(bytes);
    if (format == Format::Png) KORVANE_TRY(check_png_complete(bytes));
    return decode_with_vips(*format, bytes);
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
    if (width == 0 || height == 0) return {1, 1};
    const double ratio = std::min(double(box) / width, double(box) / height);
    const auto side = [ratio](std::uint32_t n) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(double(n) * ratio)));
    };
    return {side(width), side(height)};
}

Result<DecodedImage> decode_fitted(int fd, ImageFormat format, std::uint32_t box) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return err(base::os_error_text(errno));
    // No loader is given an empty file: libvips aborts on one read from a descriptor.
    if (st.st_size == 0) return err("the image file is empty");
    if (format == Format::Png || format == Format::Jpeg) {
        // Content of another format is left to the loader named, which says what it found.
        std::uint8_t signature[8] = {};
        if (format == Format::Png && ::pread(fd, signature, 8, 0) == 8 && starts_with(signature, 0, "\x89PNG\r\n\x1a\n"))
            KORVANE_TRY(check_png_complete(fd, static_cast<std::uint64_t>(st.st_size)));
        init_vips();
        GRef<VipsSource> source(vips_source_new_from_descriptor(fd));
        return decode_fitted_with_vips(source, format, box);
    }
    // The other loaders need the whole file at once. It is read here rather than mapped, so
    // that a file cut short while it is read gives an error, not a bus error.
    auto bytes = os::read_descriptor(fd, static_cast<std::uint64_t>(st.st_size));
    if (!bytes) return err(bytes.take_error());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (format == Format::Bmp) {
        auto bmp = decode_bmp(data);
        if (!bmp) return err(bmp.take_error());
        const auto [width, height] = fit_within(image_width(*bmp), image_height(*bmp), box);
        return area_resize(*bmp, width, height);
    }
    init_vips();
    GRef<VipsSource> source(vips_source_new_from_memory(data.data(), data.size()));
    return decode_fitted_with_vips(source, format, box);
}

std::uint32_t image_width(const DecodedImage& image) {
    return std::visit([](const auto& r) { return r.width; }, image);
}

std::uint32_t image_height(const DecodedImage& image) {
    return std::visit([](const auto& r) { return r.height; }, image);
}

Image8 to_rgb8(const DecodedImage& image) {
    return std::visit([](const auto& r) { return rgb8_of(r); }, image);
}

std::uint16_t float_to_half(float v) {
    std::uint32_t x;
    std::memcpy(&x, &v, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000;
    x &= 0x7FFFFFFF;
    if (x >= 0x7F800000) return static_cast<std::uint16_t>(sign | (x > 0x7F800000 ? 0x7E00 : 0x7C00));
    if (x >= 0x477FF000) return static_cast<std::uint16_t>(sign | 0x7C00);  // rounds past 65504
    if (x < 0x38800000) {
        // Below the smallest normal half: the result is m × 2^-24 with m rounded to even.
        if (x < 0x33000000) return static_cast<std::uint16_t>(sign);  // under half of 2^-24
        const std::uint32_t exp = x >> 23;
        const std::uint32_t mant = (x & 0x7FFFFF) | 0x800000;
        const std::uint32_t shift = 126 - exp;  // 14 .. 24 bits dropped
        std::uint32_t m = mant >> shift;
        const std::uint32_t rest = mant & ((1u << shift) - 1);
        const std::uint32_t half = 1u << (shift - 1);
        if (rest > half || (rest == half && (m & 1))) ++m;
        return static_cast<std::uint16_t>(sign | m);
    }
    // Normal: rebias the exponent and round the 13 dropped mantissa bits to even; a carry
    // into the exponent is the correct next value.
    std::uint32_t h = ((x - 0x38000000) >> 13);
    const std::uint32_t rest = x & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) ++h;
    return static_cast<std::uint16_t>(sign | h);
}

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
    const std::uint32_t exp = (h >> 10) & 0x1F;
    std::uint32_t mant = h & 0x3FFu;
    std::uint32_t x;
    if (exp == 0x1F) {
        x = sign | 0x7F800000 | (mant << 13);
    } else if (exp != 0) {
        x = sign | ((exp + 112) << 23) | (mant << 13);
    } else if (mant == 0) {
        x = sign;
    } else {
        // Subnormal half: normalise into a float.
        std::uint32_t e = 113;
        while (!(mant & 0x400)) {
            mant <<= 1;
            --e;
        }
        x = sign | (e << 23) | ((mant & 0x3FF) << 13);
    }
    float v;
    std::memcpy(&v, &x, 4);
    return v;
}

}  // namespace korvane::image
