/*
 * Reads MP4 and QuickTime files as a tree of boxes, writes such trees back to bytes, and serves
 * single samples of a track. A scan of the top-level headers finds the movie box, parse_boxes
 * turns its content into Box nodes, and parse_track flattens each track's tables into vectors.
 * Mp4File keeps those vectors with the open file; step then walks them with a per-track cursor to
 * work out where a sample lies, and read_sample fetches its bytes. Sizes and counts from the file
 * are compared with the bytes at hand before tables are reserved or read. The cursors and the one
 * read buffer change on reads without a lock here, and sample access is cheapest in ascending
 * order.
 */
#include "media/mp4/box.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "os/result_file.h"

namespace korvane::media::mp4 {

// Takes the code from its highest byte down, so the text has file order. Bytes outside printable
// ASCII become escapes, which keeps error messages readable: 0xa9746f6f gives \xa9too.
std::string fourcc_text(FourCC code) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<unsigned char>((code >> shift) & 0xff);
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

// ---- ByteReader / ByteWriter

uint8_t ByteReader::u8() {
    // A read past the end gives 0, clears ok_ and leaves the position alone. None of the readers
    // sets ok_ back to true, so a parser can do several reads in a row and check ok() once before
    // it uses the values.
    if (!has(1)) { ok_ = false; return 0; }
    return data_[pos_++];
}

uint16_t ByteReader::u16() {
    if (!has(2)) { ok_ = false; return 0; }
    uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

uint32_t ByteReader::u24() {
    if (!has(3)) { ok_ = false; return 0; }
    uint32_t v = uint32_t(data_[pos_]) << 16 | uint32_t(data_[pos_ + 1]) << 8 | data_[pos_ + 2];
    pos_ += 3;
    return v;
}

uint32_t ByteReader::u32() {
    if (!has(4)) { ok_ = false; return 0; }
    uint32_t v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
                 uint32_t(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
    pos_ += 4;
    return v;
}

uint64_t ByteReader::u64() {
    // Two separate statements fix the order of the reads, high word first. With 4 to 7 bytes left
    // the high word is consumed before the failure is recorded, so only ok() tells whether the
    // value counts.
    uint64_t hi = u32();
    uint64_t lo = u32();
    return hi << 32 | lo;
}

void ByteReader::skip(uint64_t count) {
    if (!has(count)) { ok_ = false; return; }
    pos_ += count;
}

// The span points into the reader's own data and copies nothing, so it must not outlive the buffer
// under the reader. On failure it is empty, which looks the same as a request for 0 bytes; ok()
// tells them apart.
std::span<const uint8_t> ByteReader::bytes(uint64_t count) {
    if (!has(count)) { ok_ = false; return {}; }
    auto s = data_.subspan(pos_, count);
    pos_ += count;
    return s;
}

std::span<const uint8_t> ByteReader::rest() { return bytes(remaining()); }

void ByteWriter::u16(uint16_t v) {
    u8(uint8_t(v >> 8));
    u8(uint8_t(v));
}

void ByteWriter::u24(uint32_t v) {
    u8(uint8_t(v >> 16));
    u16(uint16_t(v));
}

void ByteWriter::u32(uint32_t v) {
    u16(uint16_t(v >> 16));
    u16(uint16_t(v));
}

void ByteWriter::u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    u32(uint32_t(v));
}

// Writes a size of 0 as a placeholder and returns the box's start, which end_box needs to fill it
// in. The start is an index and not a pointer because out_ may reallocate while the content is
// written. Boxes nest when the inner one is ended before the outer one.
size_t ByteWriter::begin_box(FourCC type) {
    size_t start = out_.size();
    u32(0);
    u32(type);
    return start;
}

size_t ByteWriter::begin_full_box(FourCC type, uint8_t version, uint32_t flags) {
    size_t start = begin_box(type);
    u8(version);
    u24(flags);
    return start;
}

// Must come after the whole content is written, since the size is the distance from start to the
// current end, header included: a box holding one u32 gets 8 + 4 = 12.
void ByteWriter::end_box(size_t start) {
    // Boxes built by end_box hold tables, never media data, so they stay far below 4 GiB.
    auto size = static_cast<uint32_t>(out_.size() - start);
    out_[start] = uint8_t(size >> 24);
    out_[start + 1] = uint8_t(size >> 16);
    out_[start + 2] = uint8_t(size >> 8);
    out_[start + 3] = uint8_t(size);
}

// ---- Box tree

Box* Box::child(FourCC t) {
    for (auto& c : children)
        if (c.type == t) return &c;
    return nullptr;
}

const Box* Box::child(FourCC t) const { return const_cast<Box*>(this)->child(t); }

// Descends one level per code and takes the first match at each level, without going back to try a
// later sibling. An empty path gives the box itself.
Box* Box::find(std::initializer_list<FourCC> path) {
    Box* at = this;
    for (FourCC t : path) {
        at = at->child(t);
        if (!at) return nullptr;
    }
    return at;
}

const Box* Box::find(std::initializer_list<FourCC> path) const { return const_cast<Box*>(this)->find(path); }

// Decides whether parse_content fills children or payload. stsd is left out although it holds
// boxes, because its entries have fixed fields before their children; parse_stsd relies on finding
// it as raw payload. Adding a type here empties the payload its reader may expect.
bool is_container_type(FourCC type) {
    switch (type) {
        case fourcc("moov"): case fourcc("trak"): case fourcc("mdia"): case fourcc("minf"):
        case fourcc("stbl"): case fourcc("dinf"): case fourcc("edts"): case fourcc("udta"):
        case fourcc("mvex"): case fourcc("moof"): case fourcc("traf"): case fourcc("mfra"):
        case fourcc("tref"): case fourcc("meta"): case fourcc("ilst"): case fourcc("sinf"):
        case fourcc("schi"):
            return true;
        default:
            return false;
    }
}

namespace {

// Bounds the recursion between parse_level and parse_content, so a file of boxes nested without
// end gives an error and does not exhaust the stack. Top level is depth 0, so depth 32 is the last
// one accepted.
constexpr int kMaxDepth = 32;

Result<std::vector<Box>> parse_level(std::span<const uint8_t> data, FourCC parent, int depth);

// Fills either payload, for a leaf, or prefix and children, for a container, and copies the bytes
// in both cases. The finished tree therefore does not depend on the input buffer.
Status parse_content(Box& box, std::span<const uint8_t> content, FourCC parent, int depth) {
    // Items of an item list are containers of mean, name and data, whatever their code.
    bool container = is_container_type(box.type) || parent == fourcc("ilst");
    if (!container) {
        box.payload.assign(content.begin(), content.end());
        return {};
    }
    box.container = true;
    size_t prefix = 0;
    if (box.type == fourcc("meta")) {
        // A full box in ISO files, a plain container in QuickTime ones: the latter starts
        // straight with a child box (its hdlr).
        bool plain = content.size() >= 8 && content[4] == 'h' && content[5] == 'd' &&
                     content[6] == 'l' && content[7] == 'r';
        prefix = plain ? 0 : 4;
        if (content.size() < prefix) return err("meta box is shorter than its header");
    }
    box.prefix.assign(content.begin(), content.begin() + static_cast<long>(prefix));
    auto children = parse_level(content.subspan(prefix), box.type, depth + 1);
    if (!children) return err(children.take_error());
    box.children = std::move(*children);
    return {};
}

// Splits data into consecutive boxes that must fill it exactly: 1 to 7 bytes left over fail as a
// truncated header. An error anywhere below discards the whole tree. Empty data gives an empty
// list.
Result<std::vector<Box>> parse_level(std::span<const uint8_t> data, FourCC parent, int depth) {
    if (depth > kMaxDepth) return err("boxes are nested too deeply");
    std::vector<Box> out;
    size_t pos = 0;
    while (pos < data.size()) {
        ByteReader r(data.subspan(pos));
        uint64_t size = r.u32();
        FourCC type = r.u32();
        uint64_t header = 8;
        if (!r.ok()) return err(fmt::format("truncated box header at byte {} inside '{}'", pos, fourcc_text(parent)));
        // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the
        // header 16 bytes. A size of 0 means the box runs to the end of the enclosing data.
        if (size == 1) {
            size = r.u64();
            header = 16;
            if (!r.ok()) return err(fmt::format("truncated 64-bit size of '{}'", fourcc_text(type)));
        } else if (size == 0) {
            size = data.size() - pos;
        }
        // The lower bound keeps size - header from wrapping and makes each turn of the loop
        // advance by at least 8 bytes, so it ends. Comparing with the bytes left, and not adding
        // size to pos, avoids overflow for huge 64-bit sizes.
        if (size < header || size > data.size() - pos)
            return err(fmt::format("box '{}' has size {} but {} bytes are left", fourcc_text(type), size,
                                   data.size() - pos));
        Box box;
        box.type = type;
        KORVANE_TRY(parse_content(box, data.subspan(pos + header, size - header), parent, depth));
        out.push_back(std::move(box));
        pos += size;
    }
    return out;
}

uint64_t content_size(const Box& box) {
    if (!box.container) return box.payload.size();
    uint64_t total = box.prefix.size();
    for (const auto& c : box.children) total += serialized_size(c);
    return total;
}

}  // namespace

// The parent code decides how the boxes are read when it is ilst, whose children all count as
// containers; otherwise it only appears in error texts.
Result<std::vector<Box>> parse_boxes(std::span<const uint8_t> data, FourCC parent) {
    return parse_level(data, parent, 0);
}

// The header grows from 8 to 16 bytes when the total would not fit 32 bits. Content of 4294967287
// bytes still gives 4294967295 with the short header; one byte more gives 4294967304 with the long
// one. The result is worked out from the tree, so it follows edits to payloads and children.
uint64_t serialized_size(const Box& box) {
    uint64_t content = content_size(box);
    return content + (content + 8 > std::numeric_limits<uint32_t>::max() ? 16 : 8);
}

// Appends to out. The test on the total picks the same header form as serialized_size, because a
// total above the 32-bit limit arises only with the long header. The form used in the source file
// is not kept: a small box read with a 64-bit size, or with size 0, is written with a plain 32-bit
// one and may change length.
void serialize(const Box& box, std::vector<uint8_t>& out) {
    ByteWriter w(out);
    uint64_t size = serialized_size(box);
    if (size > std::numeric_limits<uint32_t>::max()) {
        w.u32(1);
        w.u32(box.type);
        w.u64(size);
    } else {
        w.u32(static_cast<uint32_t>(size));
        w.u32(box.type);
    }
    if (!box.container) {
        w.bytes(box.payload);
        return;
    }
    w.bytes(box.prefix);
    for (const auto& c : box.children) serialize(c, out);
}

namespace {

// Visits the box itself and then its descendants in file order, so one call on the movie box
// reaches the tables of all tracks.
template <class F>
void for_each_box(Box& box, FourCC type, F&& f) {
    if (box.type == type) f(box);
    for (auto& c : box.children) for_each_box(c, type, f);
}

}  // namespace

// Adds delta to the chunk offsets at or beyond from, for when data in the file moves. With from
// 1000 and delta -200, an offset of 900 stays and 1000 becomes 800. Entries are patched in place
// and tables keep their width, so the movie box does not change size.
Status shift_chunk_offsets(Box& moov, uint64_t from, int64_t delta) {
    // Checked in full first so that a failure changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        std::string failure;
        auto walk = [&](Box& box, bool wide) {
            if (!failure.empty()) return;
            ByteReader r(box.payload);
            // The payload is 4 bytes of version and flags, a 32-bit count and then the entries,
            // which is why entry i starts at 8 + i * entry below. The count is checked against the
            // payload before the loop trusts it.
            r.skip(4);
            uint32_t count = r.u32();
            size_t entry = wide ? 8 : 4;
            if (!r.ok() || !r.has(uint64_t(count) * entry)) {
                failure = fmt::format("'{}' table is shorter than its entry count", fourcc_text(box.type));
                return;
            }
            for (uint32_t i = 0; i < count; ++i) {
                size_t at = 8 + i * entry;
                ByteReader e(std::span<const uint8_t>(box.payload).subspan(at, entry));
                uint64_t v = wide ? e.u64() : e.u32();
                if (v < from) continue;
                // The cast makes a negative delta wrap around, so the unsigned sum is still the
                // right result when v is large enough. The next test catches the other cases:
                // going below 0, passing 64 bits, and in a 32-bit table passing 4294967295, as
                // with 4294967000 moved by 500.
                uint64_t moved = v + static_cast<uint64_t>(delta);
                bool overflow = delta < 0 ? uint64_t(-delta) > v
                                          : moved < v || (!wide && moved > std::numeric_limits<uint32_t>::max());
                if (overflow) {
                    failure = fmt::format("chunk offset {} cannot be moved by {} bytes", v, delta);
                    return;
                }
                // The first pass only checks. The second repeats the same sums on the still
                // unchanged entries and writes them back big-endian.
                if (pass == 1) {
                    std::vector<uint8_t> bytes;
                    ByteWriter w(bytes);
                    if (wide) w.u64(moved); else w.u32(static_cast<uint32_t>(moved));
                    std::copy(bytes.begin(), bytes.end(), box.payload.begin() + static_cast<long>(at));
                }
            }
        };
        for_each_box(moov, fourcc("stco"), [&](Box& b) { walk(b, false); });
        for_each_box(moov, fourcc("co64"), [&](Box& b) { walk(b, true); });
        if (!failure.empty()) return err(failure);
    }
    return {};
}

// ---- BufferedFile

Result<BufferedFile> BufferedFile::open(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts. The object
    // owns the descriptor from here on and closes it in the destructor.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(base::os_error_text(errno));
    return BufferedFile(fd);
}

// The source is left with descriptor -1, which its destructor skips; otherwise the same descriptor
// would be closed twice. The buffer moves along with its offset, as the two only mean something
// together.
BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), buffer_offset_(other.buffer_offset_) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
    // Without this check a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        buffer_offset_ = other.buffer_offset_;
    }
    return *this;
}

BufferedFile::~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> BufferedFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return err(base::os_error_text(errno));
    return static_cast<uint64_t>(st.st_size);
}

// Reads exactly out.size() bytes or fails. pread may return fewer bytes than asked for, or be
// interrupted by a signal, so the loop goes on from what is done; 0 means the end of the file came
// too early.
Status BufferedFile::fill(uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(fmt::format("reading at byte {}: {}", offset + done, base::os_error_text(errno)));
        }
        if (n == 0) return err(fmt::format("unexpected end of file at byte {}", offset + done));
        done += static_cast<size_t>(n);
    }
    return {};
}

// Serves small reads from one buffer, so neighbouring headers and samples share a system call.
// Requests as large as the buffer go straight to the file and leave the buffer as it is.
Status BufferedFile::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (out.empty()) return {};  // empty samples exist; there is nothing to copy
    if (out.size() >= kBufferSize) return fill(offset, out);
    // The whole range must lie in the buffer; a partial overlap reloads it. The new window starts
    // at the requested offset itself, which favours reading forwards.
    if (offset < buffer_offset_ || offset + out.size() > buffer_offset_ + buffer_.size()) {
        buffer_.resize(kBufferSize);
        size_t got = 0;
        while (got < kBufferSize) {
            ssize_t n = ::pread(fd_, buffer_.data() + got, kBufferSize - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                // The old content is already partly overwritten here, so the buffer is emptied;
                // otherwise a later read could take mixed bytes for those at buffer_offset_.
                buffer_.clear();
                return err(fmt::format("reading at byte {}: {}", offset + got, base::os_error_text(errno)));
            }
            // Reaching the end of the file while filling is normal near its end. It is an error
            // only if the bytes obtained do not cover the request, which is checked after the
            // buffer has been cut to its real length.
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        buffer_.resize(got);
        buffer_offset_ = offset;
        if (got < out.size()) return err(fmt::format("unexpected end of file at byte {}", offset + got));
    }
    std::memcpy(out.data(), buffer_.data() + (offset - buffer_offset_), out.size());
    return {};
}

// ---- Top level

namespace {

// Reads the top-level box headers through `read_head`(offset, bytes), which fills the span from
// the file or fails; shared by the file and the in-memory readers.
template <class ReadHead>
Result<std::vector<TopBox>> scan_top_level(uint64_t file_size, ReadHead&& read_head) {
    std::vector<TopBox> out;
    uint64_t pos = 0;
    while (pos < file_size) {
        if (file_size - pos < 8) return err(fmt::format("{} stray bytes at the end of the file", file_size - pos));
        std::array<uint8_t, 16> head{};
        // Takes the possible 64-bit size along in the same read. Fewer than 16 bytes can only be
        // left for a short last box; then 8 are read, and a size field of 1 is refused since its
        // long form cannot fit.
        size_t want = file_size - pos >= 16 ? 16 : 8;
        KORVANE_TRY(read_head(pos, std::span(head.data(), want)));
        ByteReader r(std::span<const uint8_t>(head.data(), want));
        TopBox box;
        box.offset = pos;
        box.size = r.u32();
        box.type = r.u32();
        box.header_size = 8;
        if (box.size == 1) {
            if (want < 16) return err(fmt::format("truncated 64-bit size of '{}'", fourcc_text(box.type)));
            box.size = r.u64();
            box.header_size = 16;
        } else if (box.size == 0) {
            box.size = file_size - pos;
        }
        if (out.empty() && box.type != fourcc("ftyp") && box.type != fourcc("styp"))
            return err(fmt::format("the file starts with '{}', not with a file type box", fourcc_text(box.type)));
        if (box.size < box.header_size)
            return err(fmt::format("box '{}' at byte {} has an impossible size {}", fourcc_text(box.type), pos, box.size));
        if (box.size > file_size - pos)
            return err(fmt::format("box '{}' at byte {} runs {} bytes past the end of the file",
                                   fourcc_text(box.type), pos, box.size - (file_size - pos)));
        out.push_back(box);
        pos += box.size;
    }
    if (out.empty()) return err("the file is empty");
    return out;
}

// The one movie box among the top-level boxes, with its content size checked.
Result<TopBox> the_movie_box(const std::vector<TopBox>& boxes) {
    const TopBox* moov = nullptr;
    for (const auto& b : boxes) {
        if (b.type != fourcc("moov")) continue;
        if (moov) return err("the file has more than one movie box");
        moov = &b;
    }
    if (!moov) return err("the file has no movie box");
    uint64_t content = moov->size - moov->header_size;
    if (content > kMaxMovieBox) return err(fmt::format("the movie box is too large ({} bytes)", content));
    return *moov;
}

// The content comes without the box's own header, so the moov node is built by hand around the
// parsed children.
Result<Box> parse_movie_content(std::span<const uint8_t> content) {
    Box box;
    box.type = fourcc("moov");
    box.container = true;
    auto children = parse_boxes(content, box.type);
    if (!children) return err(children.take_error());
    box.children = std::move(*children);
    return box;
}

}  // namespace

Result<std::vector<TopBox>> read_top_level(BufferedFile& file, uint64_t file_size) {
    return scan_top_level(file_size, [&](uint64_t at, std::span<uint8_t> out) { return file.read_at(at, out); });
}

Result<std::vector<TopBox>> read_top_level(std::span<const uint8_t> file) {
    return scan_top_level(file.size(), [&](uint64_t at, std::span<uint8_t> out) -> Status {
        std::memcpy(out.data(), file.data() + at, out.size());
        return {};
    });
}

// The list must come from read_top_level on the same file, since its offsets are used as they are.
// The temporary bytes can go after parsing because the tree holds copies.
Result<Box> read_movie_box(BufferedFile& file, const std::vector<TopBox>& boxes) {
    auto moov = the_movie_box(boxes);
    if (!moov) return err(moov.take_error());
    std::vector<uint8_t> bytes(moov->size - moov->header_size);
    KORVANE_TRY(file.read_at(moov->offset + moov->header_size, bytes));
    return parse_movie_content(bytes);
}

Result<Box> read_movie_box(std::span<const uint8_t> file, const std::vector<TopBox>& boxes) {
    auto moov = the_movie_box(boxes);
    if (!moov) return err(moov.take_error());
    return parse_movie_content(file.subspan(moov->offset + moov->header_size, moov->size - moov->header_size));
}

// ---- Tracks

namespace {

// Builds errors of the form 'stts' is truncated, so what continues the sentence after the box
// name.
Err bad(FourCC box, std::string_view what) { return err(fmt::format("'{}' {}", fourcc_text(box), what)); }

// Reads an expandable descriptor length (1 to 4 bytes of 7 bits).
uint32_t descriptor_length(ByteReader& r) {
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b = r.u8();
        // Each byte adds 7 bits, and its top bit says that another follows: 0x81 0x10 gives 1 *
        // 128 + 16 = 144. Padded forms such as 0x80 0x80 0x80 0x22 give 34.
        len = len << 7 | (b & 0x7f);
        if (!(b & 0x80)) break;
    }
    return len;
}

// Reads big-endian bit fields, highest bit of each byte first; pos_ counts bits, not bytes.
// Running out of data gives nothing, and the bits taken up to then stay consumed.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> d) : d_(d) {}
    std::optional<uint32_t> bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= d_.size() * 8) return std::nullopt;
            v = v << 1 | ((d_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
            ++pos_;
        }
        return v;
    }

private:
    std::span<const uint8_t> d_;
    size_t pos_ = 0;
};

// Unwraps three nested descriptors with the tags 0x03, 0x04 and 0x05. Each gets its own reader cut
// to its stated length, so an inner length cannot reach beyond the outer descriptor. A wrong tag
// or a length that does not fit gives nothing.
std::optional<EsdsInfo> parse_esds(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    r.skip(4);  // version and flags
    if (r.u8() != 0x03) return std::nullopt;
    uint32_t es_len = descriptor_length(r);
    if (!r.has(es_len)) return std::nullopt;
    ByteReader es(r.bytes(es_len));
    es.skip(2);  // ES_ID
    uint8_t flags = es.u8();
    // These flag bits announce optional fields that stand before the next descriptor: two bytes, a
    // string with a leading length byte, and two bytes. They must be skipped in this order, or the
    // next tag is read from the wrong place.
    if (flags & 0x80) es.skip(2);
    if (flags & 0x40) es.skip(es.u8());
    if (flags & 0x20) es.skip(2);
    if (es.u8() != 0x04) return std::nullopt;
    uint32_t dc_len = descriptor_length(es);
    if (!es.has(dc_len)) return std::nullopt;
    ByteReader dc(es.bytes(dc_len));
    EsdsInfo info;
    info.object_type_indication = dc.u8();
    dc.skip(4);  // stream type and buffer size
    info.max_bitrate = dc.u32();
    info.avg_bitrate = dc.u32();
    if (!dc.ok()) return std::nullopt;
    // The third descriptor may be absent, which leaves decoder_config empty. Its raw bytes are
    // kept even when parse_audio_specific_config cannot read them, as that result is not checked.
    if (dc.remaining() > 0 && dc.u8() == 0x05) {
        uint32_t dsi_len = descriptor_length(dc);
        if (!dc.has(dsi_len)) return std::nullopt;
        auto dsi = dc.bytes(dsi_len);
        info.decoder_config.assign(dsi.begin(), dsi.end());
        parse_audio_specific_config(info.decoder_config, info);
    }
    return info;
}

std::optional<AvcInfo> parse_avcc(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    AvcInfo info;
    r.skip(4);  // version, profile, compatibility, level
    // Only the low bits of these bytes carry values: 0xff gives a length size of 3 + 1 = 4, and
    // 0xe1 gives one parameter set in the next byte.
    info.nal_length_size = uint8_t((r.u8() & 0x03) + 1);
    uint8_t sps_count = r.u8() & 0x1f;
    for (int i = 0; i < sps_count && r.ok(); ++i) {
        auto n = r.u16();
        auto b = r.bytes(n);
        info.sps.emplace_back(b.begin(), b.end());
    }
    uint8_t pps_count = r.u8();
    for (int i = 0; i < pps_count && r.ok(); ++i) {
        auto n = r.u16();
        auto b = r.bytes(n);
        info.pps.emplace_back(b.begin(), b.end());
    }
    // The loops stop at the first failed read but may have stored an empty set by then; this check
    // drops the whole record. Bytes after the last set are ignored.
    if (!r.ok()) return std::nullopt;
    return info;
}

// Sample entry layouts: 8 bytes of reserved and data reference index, then per kind.
constexpr size_t kVisualEntryFields = 8 + 70;
constexpr size_t kAudioEntryFields = 8 + 20;

// Keeps each entry as a full copy with its header, whatever its type, and adds decoded details for
// avc1 and mp4a only. Details that cannot be parsed leave avc or esds empty without an error; only
// a broken entry size fails the table.
Result<std::vector<SampleEntry>> parse_stsd(const Box& stsd) {
    ByteReader r(stsd.payload);
    r.skip(4);
    uint32_t count = r.u32();
    // An entry has at least its 8-byte header, so a count that passes this is bounded by the
    // payload.
    if (!r.ok() || !r.has(uint64_t(count) * 8)) return bad(stsd.type, "is shorter than its entry count");
    std::vector<SampleEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        size_t start = r.position();
        uint32_t size = r.u32();
        FourCC type = r.u32();
        // Sizes 0 and 1 have no special meaning here and are refused as below 8, which also keeps
        // size - 8 from wrapping.
        if (!r.ok() || size < 8 || !r.has(size - 8)) return bad(stsd.type, "holds an entry of impossible size");
        auto content = r.bytes(size - 8);
        SampleEntry e;
        e.type = type;
        auto whole = std::span<const uint8_t>(stsd.payload).subspan(start, size);
        e.box.assign(whole.begin(), whole.end());
        if (type == fourcc("avc1") && content.size() >= kVisualEntryFields) {
            ByteReader v(content);
            // Width and height stand 24 bytes into the content. They are stored only if the avcC
            // record parses, because they live in the same AvcInfo.
            v.skip(8 + 16);
            uint16_t width = v.u16();
            uint16_t height = v.u16();
            auto children = parse_boxes(content.subspan(kVisualEntryFields), type);
            if (children) {
                for (const auto& c : *children) {
                    if (c.type != fourcc("avcC")) continue;
                    e.avc = parse_avcc(c.payload);
                    if (e.avc) e.avc->width = width, e.avc->height = height;
                    break;
                }
            }
        } else if (type == fourcc("mp4a") && content.size() >= kAudioEntryFields) {
            ByteReader a(content);
            a.skip(8);
            uint16_t version = a.u16();
            // QuickTime sound descriptions of version 1 and 2 carry more fields before the children.
            size_t fields = kAudioEntryFields + (version == 1 ? 16 : version == 2 ? 36 : 0);
            if (content.size() >= fields) {
                auto children = parse_boxes(content.subspan(fields), type);
                if (children) {
                    for (const auto& c : *children) {
                        if (c.type != fourcc("esds")) continue;
                        e.esds = parse_esds(c.payload);
                        break;
                    }
                }
            }
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The value packs three letters of 5 bits, with 1 for a: 0x15c7 holds 5, 14 and 7, which is eng.
// Values outside 1 to 26 become question marks, so 0 gives three of them and the text always has
// three characters.
std::string decode_language(uint16_t packed) {
    std::string lang;
    for (int shift = 10; shift >= 0; shift -= 5) {
        int c = (packed >> shift) & 0x1f;
        lang.push_back(c >= 1 && c <= 26 ? char('a' + c - 1) : '?');
    }
    return lang;
}

// Composition offsets are read as signed in either version: writers put negative offsets in
// version 0 tables too.
Status parse_runs(const Box& box, bool signed_values, std::vector<RunEntry>& out) {
    ByteReader r(box.payload);
    r.skip(4);
    uint32_t count = r.u32();
    if (!r.ok() || !r.has(uint64_t(count) * 8)) return bad(box.type, "is shorter than its entry count");
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        RunEntry e;
        e.count = r.u32();
        uint32_t v = r.u32();
        e.value = signed_values ? int64_t(int32_t(v)) : int64_t(v);
        out.push_back(e);
    }
    return {};
}

// Loads the tables but does not compare them with each other: whether durations, chunks and sizes
// cover all samples shows only when step gets there. Only ctts and stss may be missing.
Status parse_tables(const Box& stbl, SampleTables& t) {
    const Box* stts = stbl.child(fourcc("stts"));
    if (!stts) return err("sample table has no 'stts'");
    KORVANE_TRY(parse_runs(*stts, false, t.time_to_sample));
    if (const Box* ctts = stbl.child(fourcc("ctts"))) KORVANE_TRY(parse_runs(*ctts, true, t.composition_offsets));

    if (const Box* stss = stbl.child(fourcc("stss"))) {
        ByteReader r(stss->payload);
        r.skip(4);
        uint32_t count = r.u32();
        if (!r.ok() || !r.has(uint64_t(count) * 4)) return bad(stss->type, "is shorter than its entry count");
        // Tells a missing table from an empty one: without stss every sample counts as a sync
        // sample, with an empty stss none does. The order is checked below because step moves
        // through the numbers only forwards.
        t.has_sync_table = true;
        t.sync_samples.reserve(count);
        for (uint32_t i = 0; i < count; ++i) t.sync_samples.push_back(r.u32());
        if (!std::is_sorted(t.sync_samples.begin(), t.sync_samples.end()))
            return err("'stss' sample numbers are not in ascending order");
    }

    if (const Box* stsz = stbl.child(fourcc("stsz"))) {
        ByteReader r(stsz->payload);
        r.skip(4);
        t.constant_size = r.u32();
        t.sample_count = r.u32();
        if (!r.ok()) return bad(stsz->type, "is truncated");
        // A constant size other than 0 applies to all samples; no table is read then, sizes stays
        // empty and sample_count is not bounded by the payload.
        if (t.constant_size == 0) {
            if (!r.has(uint64_t(t.sample_count) * 4)) return bad(stsz->type, "is shorter than its sample count");
            t.sizes.reserve(t.sample_count);
            for (uint32_t i = 0; i < t.sample_count; ++i) t.sizes.push_back(r.u32());
        }
    } else if (const Box* stz2 = stbl.child(fourcc("stz2"))) {
        ByteReader r(stz2->payload);
        r.skip(7);
        uint8_t field = r.u8();
        t.sample_count = r.u32();
        if (!r.ok() || (field != 4 && field != 8 && field != 16)) return bad(stz2->type, "has an invalid field size");
        // Rounds up to whole bytes: three samples of 4 bits need (12 + 7) / 8 = 2 bytes.
        if (!r.has((uint64_t(t.sample_count) * field + 7) / 8)) return bad(stz2->type, "is shorter than its sample count");
        t.sizes.reserve(t.sample_count);
        for (uint32_t i = 0; i < t.sample_count; ++i) {
            if (field == 16) {
                t.sizes.push_back(r.u16());
            } else if (field == 8) {
                t.sizes.push_back(r.u8());
            } else {
                // Two samples share a byte, the high half first. The inner step of i accounts for
                // the second one; with an odd count the last low half is padding and is not
                // stored.
                uint8_t b = r.u8();
                t.sizes.push_back(b >> 4);
                if (++i < t.sample_count) t.sizes.push_back(b & 0x0f);
            }
        }
    } else {
        return err("sample table has no 'stsz'");
    }

    const Box* stsc = stbl.child(fourcc("stsc"));
    if (!stsc) return err("sample table has no 'stsc'");
    {
        ByteReader r(stsc->payload);
        r.skip(4);
        uint32_t count = r.u32();
        if (!r.ok() || !r.has(uint64_t(count) * 12)) return bad(stsc->type, "is shorter than its entry count");
        t.sample_to_chunk.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            // Braces guarantee that the three reads run from left to right; as arguments of an
            // ordinary call their order would be open.
            SampleToChunk e{r.u32(), r.u32(), r.u32()};
            uint32_t previous = t.sample_to_chunk.empty() ? 0 : t.sample_to_chunk.back().first_chunk;
            // Comparing with 0 for the first entry also rules out chunk number 0. Strict order
            // lets step find the entry for a chunk by moving forwards.
            if (e.first_chunk <= previous) return err("'stsc' first chunks are not ascending from 1");
            t.sample_to_chunk.push_back(e);
        }
    }

    const Box* stco = stbl.child(fourcc("stco"));
    const Box* co64 = stbl.child(fourcc("co64"));
    if (!stco && !co64) return err("sample table has no chunk offsets");
    {
        // The 32-bit table wins if both are present. Offsets are widened to 64 bits, so later code
        // need not know which one was used.
        const Box& b = stco ? *stco : *co64;
        size_t entry = stco ? 4 : 8;
        ByteReader r(b.payload);
        r.skip(4);
        uint32_t count = r.u32();
        if (!r.ok() || !r.has(uint64_t(count) * entry)) return bad(b.type, "is shorter than its entry count");
        t.chunk_offsets.reserve(count);
        for (uint32_t i = 0; i < count; ++i) t.chunk_offsets.push_back(stco ? r.u32() : r.u64());
    }
    return {};
}

Status parse_edits(const Box& elst, std::vector<EditEntry>& out) {
    ByteReader r(elst.payload);
    uint8_t version = r.u8();
    r.skip(3);
    uint32_t count = r.u32();
    // An entry is 8 + 8 + 2 + 2 = 20 bytes in version 1 and 4 + 4 + 2 + 2 = 12 otherwise.
    if (!r.ok() || !r.has(uint64_t(count) * (version == 1 ? 20 : 12))) return bad(elst.type, "is shorter than its entry count");
    for (uint32_t i = 0; i < count; ++i) {
        EditEntry e;
        if (version == 1) {
            e.segment_duration = r.u64();
            e.media_time = static_cast<int64_t>(r.u64());
        } else {
            e.segment_duration = r.u32();
            // The signed cast comes before widening, so 0xffffffff becomes -1, the mark of an
            // empty edit, just as in version 1.
            e.media_time = int32_t(r.u32());
        }
        e.rate_integer = static_cast<int16_t>(r.u16());
        e.rate_fraction = static_cast<int16_t>(r.u16());
        out.push_back(e);
    }
    return {};
}

}  // namespace

// Reads the first fields of an AAC configuration: the bytes 0x12 0x10 give object type 2,
// frequency index 4 and channel configuration 2. info is written only when all three were read, so
// after false it is unchanged.
bool parse_audio_specific_config(std::span<const uint8_t> asc, EsdsInfo& info) {
    BitReader b(asc);
    auto aot = b.bits(5);
    if (aot && *aot == 31) {
        auto ext = b.bits(6);
        // 31 is an escape: the type is 32 plus the next 6 bits, so 10 there means 42.
        aot = ext ? std::optional<uint32_t>(32 + *ext) : std::nullopt;
    }
    auto freq = b.bits(4);
    // Index 15 means that the frequency itself follows in 24 bits. It is skipped only to reach the
    // channels and is not stored. If the data ends inside it, the channel read fails too.
    if (freq && *freq == 15) b.bits(24);
    auto channels = b.bits(4);
    if (!aot || !freq || !channels) return false;
    info.audio_object_type = static_cast<uint8_t>(*aot);
    info.sampling_frequency_index = static_cast<uint8_t>(*freq);
    info.channel_configuration = static_cast<uint8_t>(*channels);
    return true;
}

// Collects the header fields, edits, sample entries and tables of one track. tkhd comes first
// because the id it holds names the track in later errors. Missing edits are fine; a missing
// header, handler or sample table refuses the track.
Result<Track> parse_track(const Box& trak) {
    Track t;
    const Box* tkhd = trak.child(fourcc("tkhd"));
    if (!tkhd) return err("track has no 'tkhd'");
    {
        ByteReader r(tkhd->payload);
        uint8_t version = r.u8();
        r.skip(3);
        // Version 1 stores times and durations in 64 bits, so the two time stamps take 16 bytes
        // and not 8. The same switch is needed in mdhd and mvhd; a wrong width would shift all
        // later fields.
        r.skip(version == 1 ? 16 : 8);
        t.id = r.u32();
        r.skip(4);
        r.skip(version == 1 ? 8 : 4);
        r.skip(8 + 2 + 2 + 2 + 2);  // reserved, layer, alternate group, volume, reserved
        for (auto& m : t.matrix) m = static_cast<int32_t>(r.u32());
        t.display_width = r.u32();
        t.display_height = r.u32();
        if (!r.ok()) return bad(tkhd->type, "is truncated");
    }
    if (const Box* elst = trak.find({fourcc("edts"), fourcc("elst")})) KORVANE_TRY(parse_edits(*elst, t.edits));
    const Box* mdia = trak.child(fourcc("mdia"));
    if (!mdia) return err(fmt::format("track {} has no 'mdia'", t.id));
    const Box* mdhd = mdia->child(fourcc("mdhd"));
    if (!mdhd) return err(fmt::format("track {} has no 'mdhd'", t.id));
    {
        ByteReader r(mdhd->payload);
        uint8_t version = r.u8();
        r.skip(3);
        r.skip(version == 1 ? 16 : 8);
        t.timescale = r.u32();
        t.media_duration = version == 1 ? r.u64() : r.u32();
        t.language = decode_language(r.u16());
        if (!r.ok()) return bad(mdhd->type, "is truncated");
        // Media times are divided by this value to get seconds, so 0 is refused here and users of
        // the track need not test for it.
        if (t.timescale == 0) return err(fmt::format("track {} has a media timescale of 0", t.id));
    }
    const Box* hdlr = mdia->child(fourcc("hdlr"));
    if (!hdlr) return err(fmt::format("track {} has no 'hdlr'", t.id));
    {
        ByteReader r(hdlr->payload);
        r.skip(8);
        t.handler = r.u32();
        if (!r.ok()) return bad(hdlr->type, "is truncated");
    }
    const Box* stbl = mdia->find({fourcc("minf"), fourcc("stbl")});
    if (!stbl) return err(fmt::format("track {} has no sample table", t.id));
    const Box* stsd = stbl->child(fourcc("stsd"));
    if (!stsd) return err(fmt::format("track {} has no 'stsd'", t.id));
    auto entries = parse_stsd(*stsd);
    if (!entries) return err(fmt::format("track {}: {}", t.id, entries.error()));
    t.entries = std::move(*entries);
    if (Status s = parse_tables(*stbl, t.tables); !s) return err(fmt::format("track {}: {}", t.id, s.error()));
    return t;
}

// Takes over the file and builds everything except the samples, which stay on disk. A failure
// gives no Mp4File, and the file closes with the discarded object.
Result<Mp4File> Mp4File::parse(BufferedFile file, uint64_t file_size) {
    Mp4File mp4(std::move(file));
    mp4.file_size_ = file_size;
    auto top = read_top_level(mp4.file_, file_size);
    if (!top) return err(top.take_error());
    const TopBox& ftyp = top->front();
    // The scan also lets a file start with styp; a complete movie needs ftyp. front() is valid
    // because the scan refuses an empty file.
    if (ftyp.type != fourcc("ftyp")) return err("the file has no file type box");
    {
        uint64_t len = ftyp.size - ftyp.header_size;
        // Needs the major brand and minor version, 8 bytes, then whole 4-byte brands. The upper
        // bound keeps the allocation below small.
        if (len < 8 || len > 4096 || len % 4 != 0) return err(fmt::format("file type box of {} bytes", len));
        std::vector<uint8_t> bytes(len);
        KORVANE_TRY(mp4.file_.read_at(ftyp.offset + ftyp.header_size, bytes));
        ByteReader r(bytes);
        mp4.ftyp_.major_brand = r.u32();
        mp4.ftyp_.minor_version = r.u32();
        while (r.remaining() >= 4) mp4.ftyp_.compatible_brands.push_back(r.u32());
    }
    auto moov = read_movie_box(mp4.file_, *top);
    if (!moov) return err(moov.take_error());
    const Box* mvhd = moov->child(fourcc("mvhd"));
    if (!mvhd) return err("the movie box has no 'mvhd'");
    {
        ByteReader r(mvhd->payload);
        uint8_t version = r.u8();
        r.skip(3);
        r.skip(version == 1 ? 16 : 8);
        mp4.movie_timescale_ = r.u32();
        if (!r.ok()) return bad(mvhd->type, "is truncated");
        if (mp4.movie_timescale_ == 0) return err("the movie timescale is 0");
    }
    for (const auto& c : moov->children) {
        if (c.type != fourcc("trak")) continue;
        auto track = parse_track(c);
        if (!track) return err(track.take_error());
        // Copied out first because the move empties the track, and the order in which call
        // arguments are evaluated is not fixed. Equal ids are refused since lookups by id could
        // reach only one of them.
        uint32_t id = track->id;
        if (!mp4.tracks_.emplace(id, std::move(*track)).second) return err(fmt::format("two tracks have the id {}", id));
    }
    return mp4;
}

const Track* Mp4File::track(uint32_t id) const {
    auto it = tracks_.find(id);
    return it == tracks_.end() ? nullptr : &it->second;
}

Result<uint32_t> Mp4File::sample_count(uint32_t track_id) const {
    const Track* t = track(track_id);
    if (!t) return err(fmt::format("there is no track {}", track_id));
    return t->tables.sample_count;
}

// Describes sample c.next and moves the cursor to the one after it. Cost is spread over the walk,
// as no table is searched from its start. On an error the cursor may have moved halfway, so the
// caller must throw it away. c.next must not exceed sample_count.
Result<SampleInfo> Mp4File::step(const Track& track, Cursor& c) const {
    const SampleTables& t = track.tables;
    uint32_t n = c.next;
    SampleInfo info;

    while (c.stts < t.time_to_sample.size() && c.stts_used >= t.time_to_sample[c.stts].count) ++c.stts, c.stts_used = 0;
    // The loop before this also passes runs with count 0. With runs of 3 samples at 1000 and 2 at
    // 500, sample 4 finds three used, enters the second run and gets decode time 3000 and duration
    // 500.
    if (c.stts >= t.time_to_sample.size()) return err(fmt::format("sample {} of track {} has no duration", n, track.id));
    info.decode_time = c.decode_time;
    info.duration = static_cast<uint32_t>(t.time_to_sample[c.stts].value);

    if (!t.composition_offsets.empty()) {
        while (c.ctts < t.composition_offsets.size() && c.ctts_used >= t.composition_offsets[c.ctts].count)
            ++c.ctts, c.ctts_used = 0;
        // A composition table that is present has to cover the sample; without one the offset
        // keeps its default.
        if (c.ctts >= t.composition_offsets.size())
            return err(fmt::format("sample {} of track {} has no composition offset", n, track.id));
        info.rendering_offset = static_cast<int32_t>(t.composition_offsets[c.ctts].value);
    }

    if (!t.has_sync_table) {
        info.sync = true;
    } else {
        while (c.stss < t.sync_samples.size() && t.sync_samples[c.stss] < n) ++c.stss;
        info.sync = c.stss < t.sync_samples.size() && t.sync_samples[c.stss] == n;
    }

    // Sample numbers start at 1 and vector indices at 0.
    info.size = t.constant_size != 0 ? t.constant_size : t.sizes[n - 1];

    // Move to the chunk that holds this sample; chunks of zero samples are skipped.
    auto per_chunk = [&](uint32_t chunk) -> uint32_t {
        while (c.stsc + 1 < t.sample_to_chunk.size() && t.sample_to_chunk[c.stsc + 1].first_chunk <= chunk) ++c.stsc;
        // An entry holds until the first chunk of the next: with 4 samples from chunk 1 and 2 from
        // chunk 3, chunks 1 and 2 hold samples 1 to 8 and sample 9 opens chunk 3. Chunks before
        // the first entry count as empty.
        if (t.sample_to_chunk.empty() || t.sample_to_chunk[c.stsc].first_chunk > chunk) return 0;
        return t.sample_to_chunk[c.stsc].samples_per_chunk;
    };
    // Chunk 0 means that no chunk has been entered yet, as chunks count from 1. The bound inside
    // the loop ends the search even if all remaining chunks are empty.
    if (c.chunk == 0 || c.in_chunk >= per_chunk(c.chunk)) {
        do {
            ++c.chunk;
            if (c.chunk > t.chunk_offsets.size())
                return err(fmt::format("sample {} of track {} lies beyond the chunk offset table", n, track.id));
        } while (per_chunk(c.chunk) == 0);
        c.in_chunk = 0;
        c.chunk_pos = 0;
    }
    uint64_t base = t.chunk_offsets[c.chunk - 1];
    info.offset = base + c.chunk_pos;
    // The first test catches a sum that wrapped around. The size is compared with what is left
    // after the offset, which cannot overflow; an empty sample right at the end of the file
    // passes.
    if (info.offset < base || info.offset > file_size_ || info.size > file_size_ - info.offset)
        return err(fmt::format("sample {} of track {} lies outside the file", n, track.id));

    // Samples of a chunk lie back to back, so chunk_pos grows by each size. These updates come
    // last, after the values for this sample were taken.
    c.decode_time += info.duration;
    ++c.stts_used;
    ++c.ctts_used;
    ++c.in_chunk;
    c.chunk_pos += info.size;
    ++c.next;
    return info;
}

// An index of 0 or beyond the last sample gives an empty success, so callers can read until
// nothing comes; an unknown track is an error.
Result<std::optional<SampleInfo>> Mp4File::sample_info(uint32_t track_id, uint32_t index) {
    const Track* t = track(track_id);
    if (!t) return err(fmt::format("there is no track {}", track_id));
    if (index == 0 || index > t->tables.sample_count) return std::optional<SampleInfo>{};
    Cursor& c = cursors_[track_id];
    // The sample stepped over last is answered from the cursor, so asking for its info and then
    // reading it walks the tables once.
    if (c.last && c.next - 1 == index) return c.last;
    // The cursor cannot go back. Asking for sample 5 after sample 10 starts afresh and takes five
    // steps, while sample 11 would take one.
    if (c.next > index) c = Cursor{};
    while (true) {
        auto info = step(*t, c);
        if (!info) {
            // Resetting drops the half-moved state, so the next request starts from the first
            // sample and meets the same error again instead of giving wrong positions.
            c = Cursor{};
            return err(info.take_error());
        }
        c.last = *info;
        if (c.next - 1 == index) return c.last;
    }
}

// Has the same three outcomes as sample_info, plus read errors. The bytes are as stored in the
// file and owned by the returned sample.
Result<std::optional<Sample>> Mp4File::read_sample(uint32_t track_id, uint32_t index) {
    auto info = sample_info(track_id, index);
    if (!info) return err(info.take_error());
    if (!*info) return std::optional<Sample>{};
    const SampleInfo& i = **info;
    Sample s;
    s.decode_time = i.decode_time;
    s.duration = i.duration;
    s.rendering_offset = i.rendering_offset;
    s.sync = i.sync;
    // step has checked that the sample lies within the file size, so this allocation never exceeds
    // it. A size of 0 gives an empty vector, for which read_at returns at once.
    s.bytes.resize(i.size);
    if (Status st = file_.read_at(i.offset, s.bytes); !st)
        return err(fmt::format("reading sample {} of track {}: {}", index, track_id, st.error()));
    return std::optional<Sample>(std::move(s));
}

}  // namespace korvane::media::mp4
