/*
 * Reads the item list of an MP4 tag into TagItem values, and rewrites one freeform item of a file
 * held in memory. Both read_tag overloads end in items_of and differ only in where the bytes come
 * from; freeform_text then searches the list they return. set_freeform_text edits the box tree
 * instead: item_list finds or builds the path to ilst, replace_item puts the new item in, and the
 * serialized movie box is spliced between the unchanged bytes before and after it. Chunk offsets
 * can be shifted only once the edit has fixed the new size, and must be shifted before the box is
 * serialized.
 */
#include "media/mp4/metadata.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text_util.h"

namespace korvane::media::mp4 {
namespace {

constexpr FourCC kFreeform = fourcc("----");

// The payload must hold at least 4 bytes, or the subtraction wraps; both callers check this first.
// The view points into the box and lives no longer than its payload.
std::string_view text_after_header(const Box& box) {
    const auto& p = box.payload;
    return {reinterpret_cast<const char*>(p.data()) + 4, p.size() - 4};
}

// Reads one item; mean, name and data boxes are leaves with a 4-byte version and flags header.
Result<TagItem> read_item(const Box& item) {
    TagItem out;
    out.code = item.type;
    for (const Box& part : item.children) {
        if (part.container) continue;
        const bool text_box = part.type == fourcc("mean") || part.type == fourcc("name");
        if (text_box || part.type == fourcc("data")) {
            // A data box has 8 bytes before its value: version, a 24-bit type and a 4-byte locale.
            // A box of exactly the header's length passes and gives an empty text or value.
            const size_t header = text_box ? 4 : 8;
            if (part.payload.size() < header)
                return err(fmt::format("'{}' box of item '{}' is shorter than its header", fourcc_text(part.type),
                                       fourcc_text(item.type)));
        }
        if (part.type == fourcc("mean")) {
            out.mean = text_after_header(part);
        } else if (part.type == fourcc("name")) {
            out.name = text_after_header(part);
        } else if (part.type == fourcc("data")) {
            ByteReader r(part.payload);
            r.u8();  // version
            TagValue value;
            value.type = r.u24();
            r.skip(4);  // locale
            auto rest = r.rest();
            value.bytes.assign(rest.begin(), rest.end());
            out.values.push_back(std::move(value));
        }
    }
    return out;
}

// Unlike read_item this never fails: a part too short for its header is passed over. A missing
// mean or name stays an empty optional, which compares unequal even to an empty text.
bool has_identity(const Box& item, std::string_view mean, std::string_view name) {
    if (item.type != kFreeform) return false;
    std::optional<std::string_view> m, n;
    for (const Box& part : item.children) {
        if (part.container || part.payload.size() < 4) continue;
        if (part.type == fourcc("mean") && !m) m = text_after_header(part);
        if (part.type == fourcc("name") && !n) n = text_after_header(part);
    }
    return m == mean && n == name;
}

// A missing udta, meta or ilst gives an empty list, but one malformed item fails the whole read.
Result<std::vector<TagItem>> items_of(const Box& moov) {
    std::vector<TagItem> items;
    const Box* ilst = moov.find({fourcc("udta"), fourcc("meta"), fourcc("ilst")});
    if (!ilst) return items;
    for (const Box& item : ilst->children) {
        auto read = read_item(item);
        if (!read) return err(read.take_error());
        items.push_back(std::move(*read));
    }
    return items;
}

Box leaf(FourCC type, std::vector<uint8_t> payload) {
    Box box;
    box.type = type;
    box.payload = std::move(payload);
    return box;
}

Box container(FourCC type, std::vector<Box> children) {
    Box box;
    box.type = type;
    box.container = true;
    box.children = std::move(children);
    return box;
}

// The text has no terminator, since its length follows from the box size: "abc" gives 7 bytes.
std::vector<uint8_t> versioned_text(std::string_view text) {
    std::vector<uint8_t> out(4, 0);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Writes the layout read_item expects. The type is a big-endian 24-bit number after the version
// byte, so kTagUtf8 sits in the fourth byte, and four locale bytes of 0 follow.
Box freeform_item(std::string_view mean, std::string_view name, std::string_view text) {
    std::vector<uint8_t> data = {0, 0, 0, static_cast<uint8_t>(kTagUtf8), 0, 0, 0, 0};
    data.insert(data.end(), text.begin(), text.end());
    return container(kFreeform, {leaf(fourcc("mean"), versioned_text(mean)), leaf(fourcc("name"), versioned_text(name)),
                                 leaf(fourcc("data"), std::move(data))});
}

// The metadata handler as tagging tools write it: version and flags, pre-defined 0, "mdir",
// the reserved fields (the first conventionally "appl"), an empty name.
Box metadata_handler() {
    std::vector<uint8_t> payload(8, 0);
    for (char c : std::string_view("mdirappl")) payload.push_back(static_cast<uint8_t>(c));
    // Nine zeros are the two remaining 4-byte reserved fields and the terminator of the empty
    // name, for 25 bytes in all.
    payload.insert(payload.end(), 9, 0);
    return leaf(fourcc("hdlr"), std::move(payload));
}

// The reference points into parent.children, so adding another child to the same parent may leave
// it dangling.
Box& ensure_child(Box& parent, FourCC type, auto make) {
    if (Box* found = parent.child(type)) return *found;
    parent.children.push_back(make());
    return parent.children.back();
}

Box& item_list(Box& moov) {
    Box& udta = ensure_child(moov, fourcc("udta"), [] { return container(fourcc("udta"), {}); });
    Box& meta = ensure_child(udta, fourcc("meta"), [] {
        Box box = container(fourcc("meta"), {metadata_handler()});
        // Version and flags of meta stand ahead of its child boxes, so they go in prefix and not
        // among the children.
        box.prefix.assign(4, 0);
        return box;
    });
    // Must come before the ilst reference is taken, because inserting at the front moves the other
    // children.
    if (!meta.child(fourcc("hdlr"))) meta.children.insert(meta.children.begin(), metadata_handler());
    return ensure_child(meta, fourcc("ilst"), [] { return container(fourcc("ilst"), {}); });
}

// Overwrites the first match in place, so the list keeps its order: items A, X, B, X become A, new
// X, B.
void replace_item(Box& ilst, std::string_view mean, std::string_view name, std::string_view text) {
    auto& items = ilst.children;
    auto first = std::find_if(items.begin(), items.end(), [&](const Box& b) { return has_identity(b, mean, name); });
    if (first == items.end()) {
        items.push_back(freeform_item(mean, name, text));
        return;
    }
    *first = freeform_item(mean, name, text);
    // The search starts behind first because the item just written has the same identity and would
    // be removed too.
    items.erase(std::remove_if(first + 1, items.end(), [&](const Box& b) { return has_identity(b, mean, name); }),
                items.end());
}

}  // namespace

Result<std::vector<TagItem>> read_tag(const std::string& path) {
    auto file = BufferedFile::open(path);
    if (!file) return err(file.take_error());
    auto size = file->size();
    if (!size) return err(size.take_error());
    auto top = read_top_level(*file, *size);
    if (!top) return err(top.take_error());
    auto moov = read_movie_box(*file, *top);
    if (!moov) return err(moov.take_error());
    return items_of(*moov);
}

Result<std::vector<TagItem>> read_tag(std::span<const uint8_t> file) {
    auto top = read_top_level(file);
    if (!top) return err(top.take_error());
    auto moov = read_movie_box(file, *top);
    if (!moov) return err(moov.take_error());
    return items_of(*moov);
}

Result<std::optional<std::string>> freeform_text(const std::vector<TagItem>& items, std::string_view mean,
                                                 std::string_view name) {
    for (const TagItem& item : items) {
        if (item.code != kFreeform || item.mean != mean || item.name != name) continue;
        for (const TagValue& value : item.values) {
            if (value.type != kTagUtf8) continue;
            std::string text(value.bytes.begin(), value.bytes.end());
            if (!base::is_valid_utf8(text)) return err(fmt::format("the '{}' item is not valid UTF-8", name));
            return std::optional<std::string>(std::move(text));
        }
        return std::optional<std::string>();
    }
    return std::optional<std::string>();
}

// All edits go to the parsed moov and to a separate output buffer. The caller's bytes are replaced
// only at the end, so an early return leaves them alone.
Status set_freeform_text(std::vector<uint8_t>& file, std::string_view mean, std::string_view name,
                         std::string_view text) {
    auto top = read_top_level(file);
    if (!top) return err(top.take_error());
    auto moov = read_movie_box(file, *top);
    if (!moov) return err(moov.take_error());
    auto at = std::find_if(top->begin(), top->end(), [](const TopBox& b) { return b.type == fourcc("moov"); });
    // The end of the movie box in the old file: only data from here on changes its place.
    const uint64_t old_end = at->offset + at->size;

    replace_item(item_list(*moov), mean, name, text);
    const uint64_t new_size = serialized_size(*moov);
    // Signed, since a shorter text can shrink the box: going from 1000 to 1040 bytes gives 40, the
    // way back gives -40.
    const auto delta = static_cast<int64_t>(new_size) - static_cast<int64_t>(at->size);
    if (delta != 0) {
        // Fragment headers and the fragment index address their data by absolute file offsets,
        // which stco and co64 do not cover.
        for (auto b = at + 1; b != top->end(); ++b)
            if (b->type == fourcc("moof") || b->type == fourcc("mfra"))
                return err("a fragmented MP4 file cannot take a tag that changes the size of its movie box");
        // Offsets keep their width, with overflow reported as an error, so new_size still holds
        // after this call.
        KORVANE_TRY(shift_chunk_offsets(*moov, old_end, delta));
    }

    std::vector<uint8_t> out;
    out.reserve(file.size() - at->size + new_size);
    out.insert(out.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at->offset));
    serialize(*moov, out);
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(old_end), file.end());
    file = std::move(out);
    return {};
}

}  // namespace korvane::media::mp4
