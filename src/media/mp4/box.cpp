#include "media/mp4/box.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace korvane::media::mp4 {

// ---- Box tree

Box* Box::child(FourCC t) {
    for (auto& c : children)
        if (c.type == t) return &c;
    return nullptr;
}

const Box* Box::child(FourCC t) const { return const_cast<Box*>(this)->child(t); }

Box* Box::find(std::initializer_list<FourCC> path) {
    Box* at = this;
    for (FourCC t : path) {
        at = at->child(t);
        if (!at) return nullptr;
    }
    return at;
}

const Box* Box::find(std::initializer_list<FourCC> path) const { return const_cast<Box*>(this)->find(path); }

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

constexpr int kMaxDepth = 32;

Result<std::vector<Box>> parse_level(std::span<const uint8_t> data, FourCC parent, int depth);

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
        if (size == 1) {
            size = r.u64();
            header = 16;
            if (!r.ok()) return err(fmt::format("truncated 64-bit size of '{}'", fourcc_text(type)));
        } else if (size == 0) {
            size = data.size() - pos;
        }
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

Result<std::vector<Box>> parse_boxes(std::span<const uint8_t> data, FourCC parent) {
    return parse_level(data, parent, 0);
}

uint64_t serialized_size(const Box& box) {
    uint64_t content = content_size(box);
    return content + (content + 8 > std::numeric_limits<uint32_t>::max() ? 16 : 8);
}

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

template <class F>
void for_each_box(Box& box, FourCC type, F&& f) {
    if (box.type == type) f(box);
    for (auto& c : box.children) for_each_box(c, type, f);
}

}  // namespace

Status shift_chunk_offsets(Box& moov, uint64_t from, int64_t delta) {
    // Checked in full first so that a failure changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        std::string failure;
        auto walk = [&](Box& box, bool wide) {
            if (!failure.empty()) return;
            ByteReader r(box.payload);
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
                uint64_t moved = v + static_cast<uint64_t>(delta);
                bool overflow = delta < 0 ? uint64_t(-delta) > v
                                          : moved < v || (!wide && moved > std::numeric_limits<uint32_t>::max());
                if (overflow) {
                    failure = fmt::format("chunk offset {} cannot be moved by {} bytes", v, delta);
                    return;
                }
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

}  // namespace korvane::media::mp4
