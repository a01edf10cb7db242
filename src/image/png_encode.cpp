#include "image/png_encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#include "base/parallel_rows.h"

namespace korvane::image {
namespace {

struct WriteState {
    std::vector<std::uint8_t>* out;
    char error[256];
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message ? message : "PNG encoding failed");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    try {
        state->out->insert(state->out->end(), data, data + size);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void on_flush(png_structp) {}

PngColorType color_for(std::uint32_t channels) {
    switch (channels) {
        case 1: return PngColorType::Grey;
        case 2: return PngColorType::GreyAlpha;
        case 4: return PngColorType::Rgba;
        default: return PngColorType::Rgb;
    }
}

// Everything between setjmp and a longjmp back is plain C data: no destructor is skipped.
bool write_png(const PngRows& rows, const PngOptions& options, const png_text* texts, int text_count,
               png_bytep* row_pointers, WriteState* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_error, on_warning);
    if (!png) {
        std::snprintf(state->error, sizeof state->error, "%s", "cannot create PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state->error, sizeof state->error, "%s", "cannot create PNG writer");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, on_write, on_flush);
    png_set_compression_level(png, options.compression_level);
    if (options.runs_only) png_set_compression_strategy(png, Z_RLE);
    if (options.filter == PngRowFilter::None) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (options.filter == PngRowFilter::Up) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, rows.width, rows.height, rows.bit_depth, static_cast<int>(rows.color),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (text_count > 0) png_set_text(png, info, texts, text_count);
    png_write_info(png, info);
    png_write_image(png, row_pointers);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// The largest chunk data PNG allows.
constexpr std::size_t kMaxChunk = 0x7FFFFFFF;

void emit_idat(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    do {
        const std::size_t part = std::min(size, kMaxChunk);
        put_be32(out, static_cast<std::uint32_t>(part));
        const std::size_t type_at = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        out.insert(out.end(), data, data + part);
        put_be32(out, static_cast<std::uint32_t>(
                          crc32(0, out.data() + type_at, static_cast<uInt>(part + 4))));
        data += part;
        size -= part;
    } while (size > 0);
}

// libpng cuts the zlib stream into IDAT chunks of its buffer size; the consecutive IDAT
// chunks are joined into one. Chunks are well formed: libpng has just written them.
std::vector<std::uint8_t> join_idat(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> out(png.begin(), png.begin() + 8);
    out.reserve(png.size());
    std::vector<std::uint8_t> idat;
    std::size_t at = 8;
    bool flushed = false;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be32(&png[at]);
        const bool is_idat = std::memcmp(&png[at + 4], "IDAT", 4) == 0;
        if (is_idat) {
            idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        } else {
            if (!idat.empty() && !flushed) {
                emit_idat(out, idat.data(), idat.size());
                flushed = true;
            }
            out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + length);
        }
        at += 12 + length;
    }
    return out;
}

// ---- The banded encoder -------------------------------------------------------------------

// Below this many bytes of pixels the threads cost more than they save.
constexpr std::size_t kBandedMinBytes = std::size_t{1} << 20;

std::uint32_t channels_of(PngColorType color) {
    switch (color) {
        case PngColorType::Grey: return 1;
        case PngColorType::GreyAlpha: return 2;
        case PngColorType::Rgb: return 3;
        case PngColorType::Rgba: return 4;
        case PngColorType::Palette: break;
    }
    return 0;
}

std::size_t row_bytes(const PngRows& rows) {
    return std::size_t{rows.width} * channels_of(rows.color) * static_cast<std::size_t>(rows.bit_depth / 8);
}

bool banded(const PngRows& rows, const PngOptions& options) {
    return options.parallel && options.texts.empty() && (rows.bit_depth == 8 || rows.bit_depth == 16) &&
           channels_of(rows.color) != 0 && rows.width > 0 && rows.height > 0 &&
           rows.width <= 0x7FFFFFFFu && rows.height <= 0x7FFFFFFFu && row_bytes(rows) * rows.height >= kBandedMinBytes;
}

// The magnitude of a filtered byte read as signed.
inline std::uint32_t magnitude(int v) {
    const auto b = static_cast<std::uint8_t>(v);
    return std::min<std::uint32_t>(b, 256u - b);
}

inline int paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One filter type applied to byte x with its neighbours a (left), b (above), c (above left).
inline std::uint8_t filtered_byte(int type, int x, int a, int b, int c) {
    switch (type) {
        case 1: return static_cast<std::uint8_t>(x - a);
        case 2: return static_cast<std::uint8_t>(x - b);
        case 3: return static_cast<std::uint8_t>(x - ((a + b) >> 1));
        case 4: return static_cast<std::uint8_t>(x - paeth_predictor(a, b, c));
        default: return static_cast<std::uint8_t>(x);
    }
}

// Filters one row into `out`: the filter type byte, then the row. `prev` is the row above (all
// zeros for the first). Adaptively, like libpng, the filter whose bytes, read as signed, have the
// smallest sum of magnitudes is kept; ties go to the lower type. One pass sums all five, a second
// writes the chosen one.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp, PngRowFilter filter,
                std::uint8_t* out) {
    if (filter == PngRowFilter::Up) {
        out[0] = 2;
        // 16 bytes a step as one vector subtraction: the compiler leaves the plain loop scalar,
        // as `out` might overlap the rows.
        using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            Bytes16 a, b;
            std::memcpy(&a, cur + i, 16);
            std::memcpy(&b, prev + i, 16);
            const Bytes16 d = a - b;
            std::memcpy(out + 1 + i, &d, 16);
        }
        for (; i < n; ++i) out[1 + i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
        return;
    }
    int best = 0;
    const std::size_t head = std::min(bpp, n);  // bytes with no pixel to their left: a = c = 0
    if (filter == PngRowFilter::Adaptive) {
        std::uint64_t sums[5] = {};
        for (std::size_t i = 0; i < head; ++i) {
            const int x = cur[i], b = prev[i];
            sums[0] += magnitude(x);
            sums[1] += magnitude(x);
            sums[2] += magnitude(x - b);
            sums[3] += magnitude(x - (b >> 1));
            sums[4] += magnitude(x - paeth_predictor(0, b, 0));
        }
        std::uint32_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
        for (std::size_t i = head; i < n; ++i) {
            const int x = cur[i], a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
            none += magnitude(x);
            sub += magnitude(x - a);
            up += magnitude(x - b);
            average += magnitude(x - ((a + b) >> 1));
            paeth += magnitude(x - paeth_predictor(a, b, c));
            if ((i & 0xFFFF) == 0) {  // flush before the 32-bit sums could overflow
                sums[0] += none, sums[1] += sub, sums[2] += up, sums[3] += average, sums[4] += paeth;
                none = sub = up = average = paeth = 0;
            }
        }
        sums[0] += none, sums[1] += sub, sums[2] += up, sums[3] += average, sums[4] += paeth;
        for (int f = 1; f < 5; ++f)
            if (sums[f] < sums[best]) best = f;
    }
    out[0] = static_cast<std::uint8_t>(best);
    if (best == 0) {
        std::memcpy(out + 1, cur, n);
        return;
    }
    for (std::size_t i = 0; i < head; ++i) out[1 + i] = filtered_byte(best, cur[i], 0, prev[i], 0);
    for (std::size_t i = head; i < n; ++i)
        out[1 + i] = filtered_byte(best, cur[i], cur[i - bpp], prev[i], prev[i - bpp]);
}

// Bytes that are written before they are read: no zero-filling pass.
using Buffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

struct Band {
    std::uint32_t first = 0, end = 0;  // rows
    Buffer deflated;
    uLong adler = 0;  // of the filtered rows
    uLong crc = 0;    // of the deflated bytes
    std::size_t raw = 0;
    std::string error;
};

// Rows are filtered this many bytes at a time, into a buffer that is still in the cache when
// deflate reads it.
constexpr std::size_t kFilterChunkBytes = std::size_t{1} << 17;

// How a band's piece of the stream ends: more follows, the band ends on a byte boundary (an
// empty stored block) for the next band's data to follow, or the stream ends.
enum class BandEnd { More, Boundary, Stream };

// One band's raw deflate stream, appended to `out` (grown as needed). At level 1 through ISA-L,
// several times faster than zlib's fastest level for about the same size; at the other levels
// through zlib. Either takes at most 2^32 − 1 bytes a call, so input is fed in parts.
class BandDeflater {
public:
    BandDeflater(const PngOptions& options, Buffer& out) : out_(out), fast_(options.compression_level == 1) {
        if (fast_) {
            isal_deflate_init(&isal_);
            level_buffer_.resize(ISAL_DEF_LVL1_DEFAULT);
            isal_.level = 1;
            isal_.level_buf = level_buffer_.data();
            isal_.level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
            started_ = true;
        } else {
            const int strategy = options.runs_only                          ? Z_RLE
                                 : options.filter == PngRowFilter::Adaptive ? Z_FILTERED
                                                                            : Z_DEFAULT_STRATEGY;
            started_ = deflateInit2(&zlib_, options.compression_level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
        }
    }
    ~BandDeflater() {
        if (!fast_ && started_) deflateEnd(&zlib_);
    }
    BandDeflater(const BandDeflater&) = delete;
    BandDeflater& operator=(const BandDeflater&) = delete;

    bool started() const { return started_; }
    std::size_t size() const { return size_; }

    // False when the library fails.
    bool add(const std::uint8_t* data, std::size_t size, BandEnd end) {
        for (;;) {
            const std::size_t part = std::min<std::size_t>(size, 1u << 30);
            const BandEnd mode = part == size ? end : BandEnd::More;
            if (!(fast_ ? add_isal(data, part, mode) : add_zlib(data, part, mode))) return false;
            if (part == size) return true;
            data += part;
            size -= part;
        }
    }

private:
    // Room for the next output, at most 2^30 bytes.
    std::size_t room() {
        if (size_ == out_.size()) out_.resize(std::max<std::size_t>(out_.size() * 2, 4096));
        return std::min<std::size_t>(out_.size() - size_, 1u << 30);
    }

    bool add_zlib(const std::uint8_t* data, std::size_t size, BandEnd end) {
        const int flush = end == BandEnd::More ? Z_NO_FLUSH : end == BandEnd::Boundary ? Z_SYNC_FLUSH : Z_FINISH;
        zlib_.next_in = const_cast<Bytef*>(data);
        zlib_.avail_in = static_cast<uInt>(size);
        for (;;) {
            const std::size_t space = room();
            zlib_.next_out = out_.data() + size_;
            zlib_.avail_out = static_cast<uInt>(space);
            const int rc = deflate(&zlib_, flush);
            size_ += space - zlib_.avail_out;
            if (rc == Z_STREAM_ERROR) return false;
            if (rc == Z_STREAM_END) return true;
            // Output left over from a flush asks for another call with room for it.
            if (zlib_.avail_in == 0 && (flush == Z_NO_FLUSH || zlib_.avail_out > 0)) return true;
        }
    }

    bool add_isal(const std::uint8_t* data, std::size_t size, BandEnd end) {
        isal_.next_in = const_cast<std::uint8_t*>(data);
        isal_.avail_in = static_cast<std::uint32_t>(size);
        isal_.flush = end == BandEnd::Boundary ? SYNC_FLUSH : NO_FLUSH;
        isal_.end_of_stream = end == BandEnd::Stream ? 1 : 0;
        for (;;) {
            const std::size_t space = room();
            isal_.next_out = out_.data() + size_;
            isal_.avail_out = static_cast<std::uint32_t>(space);
            const std::uint32_t in_before = isal_.avail_in;
            const int rc = isal_deflate(&isal_);
            size_ += space - isal_.avail_out;
            if (rc != COMP_OK) return false;
            // A call that took nothing and wrote nothing would be repeated for ever.
            if (isal_.avail_in == in_before && isal_.avail_out == space && isal_.internal_state.state != ZSTATE_END)
                return false;
            if (end == BandEnd::Stream ? isal_.internal_state.state == ZSTATE_END
                                       : isal_.avail_in == 0 && isal_.avail_out > 0)
                return true;
        }
    }

    Buffer& out_;
    std::size_t size_ = 0;
    const bool fast_;
    bool started_ = false;
    z_stream zlib_{};
    isal_zstream isal_{};
    Buffer level_buffer_;
};

// Filters the band's rows and deflates them as raw deflate data: the last band ends the
// stream, the others end on a byte boundary so the next band's data follows.
void deflate_band(const PngRows& rows, const PngOptions& options, bool last, Band& band) {
    const std::size_t n = row_bytes(rows);
    const std::size_t bpp = std::max<std::size_t>(1, channels_of(rows.color) * static_cast<std::size_t>(rows.bit_depth) / 8);
    const std::uint32_t band_rows = band.end - band.first;
    const auto chunk_rows = static_cast<std::uint32_t>(std::clamp<std::size_t>(kFilterChunkBytes / (n + 1), 1, band_rows));
    Buffer filtered((n + 1) * chunk_rows);
    const std::vector<std::uint8_t> zero_row(band.first == 0 ? n : 0);
    band.raw = (n + 1) * band_rows;
    band.adler = 1;  // the Adler-32 of nothing
    // Room for a little more than the raw rows: stored blocks are the most any band takes.
    band.deflated.resize(band.raw + band.raw / 64 + 1024);
    BandDeflater deflater(options, band.deflated);
    if (!deflater.started()) {
        band.error = "PNG encoding: cannot start the compressor";
        return;
    }
    for (std::uint32_t y = band.first; y < band.end;) {
        const std::uint32_t count = std::min(chunk_rows, band.end - y);
        for (std::uint32_t k = 0; k < count; ++k, ++y)
            filter_row(rows.data + y * rows.stride, y > 0 ? rows.data + (y - 1) * rows.stride : zero_row.data(), n, bpp,
                       options.filter, filtered.data() + std::size_t{k} * (n + 1));
        const std::size_t size = (n + 1) * count;
        band.adler = isal_adler32(static_cast<std::uint32_t>(band.adler), filtered.data(), size);
        const BandEnd end = y < band.end ? BandEnd::More : last ? BandEnd::Stream : BandEnd::Boundary;
        if (!deflater.add(filtered.data(), size, end)) {
            band.error = "PNG encoding: the compressor failed";
            break;
        }
    }
    band.deflated.resize(deflater.size());
    band.crc = crc32_z(0, band.deflated.data(), band.deflated.size());
}

void emit_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    put_be32(out, static_cast<std::uint32_t>(size));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(size + 4))));
}

Result<std::vector<std::uint8_t>> encode_banded(const PngRows& rows, const PngOptions& options) {
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>({threads, 16, rows.height}));
    std::vector<Band> bands(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        bands[i].first = static_cast<std::uint32_t>(std::uint64_t{rows.height} * i / count);
        bands[i].end = static_cast<std::uint32_t>(std::uint64_t{rows.height} * (i + 1) / count);
    }
    base::parallel_rows(count, row_bytes(rows) * rows.height / count * 16, [&](std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t i = begin; i < end; ++i) deflate_band(rows, options, i + 1 == count, bands[i]);
    });

    // The zlib stream: its header (the level class in FLEVEL), the bands, the Adler-32 of all.
    const int level = options.compression_level;
    const std::uint8_t cmf = 0x78;
    std::uint8_t flg = static_cast<std::uint8_t>((level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3) << 6);
    flg = static_cast<std::uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
    std::size_t total = 6;
    for (const Band& b : bands) {
        if (!b.error.empty()) return err(b.error);
        total += b.deflated.size();
    }
    // Appends the zlib stream: the header, the bands (each freed once copied), the Adler-32.
    // The CRC of what it appends follows from `crc` (of the bytes before it) and the bands' own.
    auto append_stream = [&](std::vector<std::uint8_t>& to, uLong crc) {
        const std::uint8_t header[2] = {cmf, flg};
        to.insert(to.end(), header, header + 2);
        crc = crc32(crc, header, 2);
        uLong adler = adler32(0, nullptr, 0);
        for (Band& b : bands) {
            to.insert(to.end(), b.deflated.begin(), b.deflated.end());
            crc = crc32_combine(crc, b.crc, static_cast<z_off_t>(b.deflated.size()));
            adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw));
            Buffer().swap(b.deflated);
        }
        put_be32(to, static_cast<std::uint32_t>(adler));
        return crc32(crc, to.data() + to.size() - 4, 4);
    };

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.reserve(total + 64);
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, rows.width);
    put_be32(ihdr, rows.height);
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(rows.bit_depth), static_cast<std::uint8_t>(rows.color), 0, 0, 0});
    emit_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    if (total <= kMaxChunk) {
        // One IDAT chunk, as emit_idat writes it, with the stream built in place.
        put_be32(out, static_cast<std::uint32_t>(total));
        const std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
        out.insert(out.end(), type, type + 4);
        put_be32(out, static_cast<std::uint32_t>(append_stream(out, crc32(0, type, 4))));
    } else {
        std::vector<std::uint8_t> zlib;
        zlib.reserve(total);
        append_stream(zlib, 0);
        emit_idat(out, zlib.data(), zlib.size());
    }
    emit_chunk(out, "IEND", nullptr, 0);
    return out;
}

template <class T>
Result<std::vector<std::uint8_t>> encode_raster(const Raster<T>& image, const PngOptions& options) {
    if (image.channels < 1 || image.channels > 4) return err("PNG encoding: unsupported channel count");
    PngRows rows;
    rows.width = image.width;
    rows.height = image.height;
    rows.color = color_for(image.channels);
    rows.bit_depth = sizeof(T) * 8;
    rows.stride = image.row_samples() * sizeof(T);
    if constexpr (sizeof(T) == 1) {
        rows.data = image.samples.data();
        return encode_png_rows(rows, options);
    } else {
        std::vector<std::uint8_t> big_endian(image.samples.size() * 2);
        for (std::size_t i = 0; i < image.samples.size(); ++i) {
            big_endian[2 * i] = static_cast<std::uint8_t>(image.samples[i] >> 8);
            big_endian[2 * i + 1] = static_cast<std::uint8_t>(image.samples[i]);
        }
        rows.data = big_endian.data();
        return encode_png_rows(rows, options);
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rows(const PngRows& rows, const PngOptions& options) {
    if (rows.height > 0 && !rows.data) return err("PNG encoding: no pixel data");
    if (banded(rows, options)) return encode_banded(rows, options);
    std::vector<std::uint8_t> raw;
    WriteState state{&raw, {}};
    std::vector<png_bytep> row_pointers(rows.height);
    for (std::uint32_t y = 0; y < rows.height; ++y)
        row_pointers[y] = const_cast<png_bytep>(rows.data + y * rows.stride);
    std::vector<png_text> texts(options.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::memset(&texts[i], 0, sizeof(png_text));
        texts[i].compression = PNG_ITXT_COMPRESSION_NONE;
        texts[i].key = const_cast<char*>(options.texts[i].keyword.c_str());
        texts[i].text = const_cast<char*>(options.texts[i].text.c_str());
        texts[i].itxt_length = options.texts[i].text.size();
        texts[i].lang = const_cast<char*>("");
        texts[i].lang_key = const_cast<char*>("");
    }
    if (!write_png(rows, options, texts.data(), static_cast<int>(texts.size()), row_pointers.data(), &state))
        return err(state.error);
    return join_idat(raw);
}

Result<std::vector<std::uint8_t>> encode_png(const Image8& image, const PngOptions& options) {
    return encode_raster(image, options);
}

Result<std::vector<std::uint8_t>> encode_png(const Image16& image, const PngOptions& options) {
    return encode_raster(image, options);
}

}  // namespace korvane::image
