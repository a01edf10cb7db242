// The generation metadata item in MP4 files made by ffmpeg: written by us, read back by our
// reader and by TagLib, with the media still decoding frame for frame as before.
#include "media/mp4/metadata.h"

#include <map>

#include <gtest/gtest.h>
#include <taglib/mp4file.h>

#include "gallery/gallery.h"
#include "support/files.h"
#include "support/media_fixtures.h"
#include "support/mp4_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::media::mp4 {
namespace {

using namespace media::mp4;
using Bytes = std::vector<uint8_t>;
using testing::read_all;
using testing::run_shell;
using testing::shell_quote;

// TagLib names a freeform item by four dashes, its mean and its name, joined with colons. The
// tests look our item up under this key, so it must agree with the mean and name that the writer
// puts in the file.
const std::string kFreeformKey = "----:com.korvane:GenerationMetadata";

Bytes load(const std::string& path) {
    const std::string s = read_all(path);
    return Bytes(s.begin(), s.end());
}

void store(const std::string& path, const Bytes& bytes) {
    testing::write_all(path, std::string(bytes.begin(), bytes.end()));
}

// Top-level boxes read independently of the module under test: type and [offset, end).
std::vector<std::tuple<std::string, size_t, size_t>> top_boxes(const Bytes& file) {
    // The end of one box is the start of the next, so the walk needs nothing but the size fields.
    // It stops when fewer than the eight bytes of a header are left.
    std::vector<std::tuple<std::string, size_t, size_t>> out;
    size_t at = 0;
    while (at + 8 <= file.size()) {
        // The size is big-endian: bytes 00 00 01 00 give 256. Each shifted byte is widened first,
        // because a byte of 0x80 or more shifted by 24 would not fit a signed int.
        uint64_t size = (uint64_t(file[at]) << 24) | (uint64_t(file[at + 1]) << 16) | (uint64_t(file[at + 2]) << 8) |
                        file[at + 3];
        // A size of 1 means that the real size is the 64-bit number after the type. The first
        // round drops the 1 before the eight bytes are shifted in.
        if (size == 1)
            for (int i = 0; i < 8; ++i) size = (i == 0 ? 0 : size << 8) | file[at + 8 + i];
        // A size of 0 means that the box runs to the end of the file. Replacing it also keeps the
        // loop moving, since adding 0 would read the same box again.
        if (size == 0) size = file.size() - at;
        out.emplace_back(std::string(reinterpret_cast<const char*>(&file[at + 4]), 4), at, at + size);
        at += size;
    }
    return out;
}

Bytes mdat_payload(const Bytes& file) {
    // Takes the first mdat and skips its eight bytes of size and type. A file without one gives an
    // empty vector.
    for (const auto& [type, begin, end] : top_boxes(file))
        if (type == "mdat") return Bytes(file.begin() + long(begin + 8), file.begin() + long(end));
    return {};
}

// File order is kept, so comparing two of these lists shows a box that was moved as well as one
// added or dropped.
std::vector<std::string> top_types(const Bytes& file) {
    std::vector<std::string> types;
    for (const auto& box : top_boxes(file)) types.push_back(std::get<0>(box));
    return types;
}

// When valid is false, items is empty because nothing was read.
struct TagLibView {
    bool valid = false;
    std::map<std::string, std::vector<std::string>> items;  // key → values as UTF-8
};

TagLibView taglib_view(const std::string& path) {
    TagLibView view;
    TagLib::MP4::File file(path.c_str());
    // The tag pointer is tested here because the loop below dereferences it.
    view.valid = file.isValid() && file.tag();
    if (!view.valid) return view;
    for (const auto& [key, item] : file.tag()->itemMap()) {
        // Indexing creates the entry even if the item yields no strings, so a key with an empty
        // list still counts as present.
        auto& values = view.items[key.to8Bit(true)];
        for (const auto& s : item.toStringList()) values.push_back(s.to8Bit(true));
    }
    return view;
}

// The frame checksums of every stream of two files, from one ffmpeg run.
std::pair<std::string, std::string> framemd5_pair(const std::string& a, const std::string& b) {
    testing::TempDir dir;
    const std::string out_a = (dir / "a.md5").string(), out_b = (dir / "b.md5").string();
    // The -xerror flag makes a decoding error end the run with a failure code instead of being
    // passed over, and 2>&1 brings ffmpeg's message into the output that the check prints.
    auto r = run_shell("ffmpeg -hide_banner -v error -xerror -i " + shell_quote(a) + " -i " + shell_quote(b) +
                         " -map 0 -f framemd5 " + shell_quote(out_a) + " -map 1 -f framemd5 " + shell_quote(out_b) +
                         " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return {read_all(out_a), read_all(out_b)};
}

// The bare clip without any udta (ffmpeg always writes an item list, if empty). Its movie box
// is the last box, so cutting udta out moves no chunk offset.
Bytes clip_without_udta() {
    Bytes file = load(testing::mp4_fixture("bare_bitexact"));
    auto top = read_top_level(file);
    EXPECT_TRUE(top.ok()) << top.error();
    auto moov = read_movie_box(file, *top);
    EXPECT_TRUE(moov.ok()) << moov.error();
    // The file is cut at this box below, so a box after it would be lost.
    EXPECT_EQ(top->back().type, fourcc("moov"));
    auto& kids = moov->children;
    // Only direct children of the movie box are removed; a udta inside a track would stay.
    kids.erase(std::remove_if(kids.begin(), kids.end(), [](const Box& b) { return b.type == fourcc("udta"); }),
               kids.end());
    // The old movie box is cut off and the edited one is written in its place. The media data
    // before it keeps its position, so the chunk offsets stay right.
    file.resize(top->back().offset);
    serialize(*moov, file);
    return file;
}

TEST(Mp4Metadata, WrittenItemIsReadBackAndTheMediaIsUntouched) {
    // Non-ASCII bytes check that the text passes through as UTF-8, and the 40,000 spaces make the
    // movie box grow far enough that a chunk offset left unadjusted would point at the wrong data.
    const std::string text = "{\"schemaVersion\":\"1.0\",\"prompt\":\"\xd8\xaa\xd8\xb5\xd9\x88\xdb\x8c\xd8\xb1\"," +
                             std::string(40000, ' ') + "\"end\":true}";
    struct Case {
        const char* clip;
        // Some key literals below are split after \xa9 because the next letter, A or c, is a hex
        // digit and would be taken into the escape.
        std::vector<std::pair<std::string, std::string>> kept;  // TagLib key, value
    };
    // No udta with the movie box last; tags with the movie box first (so the media data moves);
    // ffmpeg's own encoder tag with the movie box last.
    const Case cases[] = {
        {"no udta", {}},
        {"tagged_faststart", {{"\xc2\xa9nam", "Sunrise"}, {"\xc2\xa9""ART", "Someone"}, {"\xc2\xa9""cmt", "keep"}}},
        {"gop29", {{"\xc2\xa9too", ""}}},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        const std::string source = (dir / (std::string(c.clip) + ".source.mp4")).string();
        // This case has no fixture of its own name; its clip is made by cutting udta out of the
        // bare one.
        const bool stripped = std::string(c.clip) == "no udta";
        const Bytes original = stripped ? clip_without_udta() : load(testing::mp4_fixture(c.clip));
        ASSERT_FALSE(original.empty());
        store(source, original);
        // The writer changes the buffer it is given, so it works on a copy and the original stays
        // for the comparisons.
        Bytes tagged = original;
        ASSERT_TRUE(gallery::write_video_metadata(tagged, text).ok());
        const std::string out = (dir / (std::string(c.clip) + ".mp4")).string();
        store(out, tagged);

        auto ours = gallery::read_video_metadata(out);
        ASSERT_TRUE(ours.ok()) << ours.error();
        EXPECT_EQ(*ours, text);

        const TagLibView before = taglib_view(source);
        const TagLibView theirs = taglib_view(out);
        ASSERT_TRUE(theirs.valid);
        // Asserted rather than expected, because at() below throws on a key that is not there.
        ASSERT_EQ(theirs.items.count(kFreeformKey), 1u);
        EXPECT_EQ(theirs.items.at(kFreeformKey), std::vector<std::string>{text});
        for (const auto& [key, value] : c.kept) {
            ASSERT_EQ(theirs.items.count(key), 1u) << key;
            // An entry with no expected text is compared only with what TagLib reads from the
            // source.
            if (!value.empty()) {
                EXPECT_EQ(theirs.items.at(key), std::vector<std::string>{value});
            }
            EXPECT_EQ(theirs.items.at(key), before.items.at(key));
        }
        // Exactly one more item than before: none lost, and nothing added besides ours.
        EXPECT_EQ(theirs.items.size(), before.items.size() + 1);

        EXPECT_EQ(top_types(tagged), top_types(original));
        // Equal payload bytes do not show that the chunk offsets still lead to them when the movie
        // box comes first; the frame checksums below do.
        EXPECT_EQ(mdat_payload(tagged), mdat_payload(original));
        const auto [want, got] = framemd5_pair(source, out);
        // Two empty listings would compare equal, so the source's must have content.
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want);
    }
}

TEST(Mp4Metadata, RewritingLeavesOneItemWithTheNewerText) {
    const std::string source = testing::mp4_fixture("tagged_faststart");
    Bytes file = load(source);
    // A long text followed by a short one makes the second write shrink the item as well as
    // replace it.
    ASSERT_TRUE(gallery::write_video_metadata(file, std::string(5000, 'a')).ok());
    ASSERT_TRUE(gallery::write_video_metadata(file, "newer").ok());
    auto items = read_tag(file);
    ASSERT_TRUE(items.ok()) << items.error();
    int ours = 0;
    // All items are counted, since a lookup that stops at the first match would hide a second
    // copy.
    for (const auto& item : *items) ours += item.mean == kMetadataMean && item.name == kMetadataName;
    EXPECT_EQ(ours, 1);
    EXPECT_EQ(freeform_text(*items, kMetadataMean, kMetadataName).value(), "newer");

    testing::TempDir dir;
    const std::string out = (dir / "twice.mp4").string();
    store(out, file);
    const TagLibView theirs = taglib_view(out);
    EXPECT_EQ(theirs.items.at(kFreeformKey), std::vector<std::string>{"newer"});
    EXPECT_EQ(theirs.items.at("\xc2\xa9nam"), std::vector<std::string>{"Sunrise"});
    const auto [want, got] = framemd5_pair(source, out);
    EXPECT_EQ(got, want);
}

// An ilst item box made by hand.
Bytes item_box(const std::string& mean, const std::string& name, const std::vector<std::pair<uint32_t, Bytes>>& values) {
    // Each box is begun, filled and ended in turn, with the item ended last so that its size takes
    // in mean, name and every value.
    Bytes out;
    ByteWriter w(out);
    size_t item = w.begin_box(fourcc("----"));
    size_t m = w.begin_full_box(fourcc("mean"), 0, 0);
    w.bytes(Bytes(mean.begin(), mean.end()));
    w.end_box(m);
    size_t n = w.begin_full_box(fourcc("name"), 0, 0);
    w.bytes(Bytes(name.begin(), name.end()));
    w.end_box(n);
    for (const auto& [type, bytes] : values) {
        size_t d = w.begin_box(fourcc("data"));
        // The type code tells the reader how the value is encoded: the cases use 1 for UTF-8 and 2
        // for UTF-16. A zero locale follows, so the value "{}" makes a data box of 8 + 4 + 4 + 2 =
        // 18 bytes.
        w.u32(type);
        w.u32(0);
        w.bytes(bytes);
        w.end_box(d);
    }
    w.end_box(item);
    return out;
}

Bytes utf8(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes utf16be(const std::string& ascii) {
    Bytes out;
    // The high byte is always 0, which is right for ASCII only: "wide" becomes 00 77 00 69 00 64
    // 00 65.
    for (char c : ascii) out.insert(out.end(), {0, uint8_t(c)});
    return out;
}

// The bare clip with an item list holding exactly `items` (its movie box stays last).
std::string clip_with_items(const testing::TempDir& dir, const std::string& name, const std::vector<Bytes>& items) {
    Bytes file = clip_without_udta();
    // Writing any text first makes the writer build the udta, meta and ilst boxes, whose list is
    // then replaced with the hand-made items.
    auto written = gallery::write_video_metadata(file, "placeholder");
    EXPECT_TRUE(written.ok()) << written.error();
    // The boxes are read again after the write, because the file's layout has changed since the
    // clip was made.
    auto top = read_top_level(file);
    auto moov = read_movie_box(file, *top);
    Box* ilst = moov->find({fourcc("udta"), fourcc("meta"), fourcc("ilst")});
    Bytes content;
    for (const auto& item : items) content.insert(content.end(), item.begin(), item.end());
    auto parsed = parse_boxes(content, fourcc("ilst"));
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    // With no items the content is empty and the list is left without children, which is the
    // "empty item list" case.
    ilst->children = std::move(*parsed);
    file.resize(top->back().offset);
    serialize(*moov, file);
    const std::string path = (dir / (name + ".mp4")).string();
    store(path, file);
    return path;
}

TEST(Mp4Metadata, ReaderTakesTheFirstMatchingItemAndItsFirstUtf8Value) {
    const std::string mean(kMetadataMean), name(kMetadataName);
    struct Case {
        const char* name;
        std::vector<Bytes> items;
        // No value means that the read succeeds and finds no text; it does not stand for an error.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the item among others",
         {item_box("com.apple.iTunes", "iTunSMPB", {{1, utf8("x")}}), item_box(mean, name, {{1, utf8("{}")}})}, "{}"},
        {"two matching items", {item_box(mean, name, {{1, utf8("first")}}), item_box(mean, name, {{1, utf8("second")}})},
         "first"},
        {"UTF-16 before UTF-8", {item_box(mean, name, {{2, utf16be("wide")}, {1, utf8("narrow")}})}, "narrow"},
        {"only a UTF-16 value", {item_box(mean, name, {{2, utf16be("wide")}})}, std::nullopt},
        {"no UTF-8 value in the first match, one in a later",
         {item_box(mean, name, {{2, utf16be("wide")}}), item_box(mean, name, {{1, utf8("later")}})}, std::nullopt},
        {"name in another case", {item_box(mean, "generationmetadata", {{1, utf8("x")}})}, std::nullopt},
        {"another mean", {item_box("com.korvane.other", name, {{1, utf8("x")}})}, std::nullopt},
        {"empty item list", {}, std::nullopt},
    };
    testing::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files are numbered because the case names hold spaces and serve only for the trace.
        const std::string path = clip_with_items(dir, "case" + std::to_string(n++), c.items);
        auto text = gallery::read_video_metadata(path);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, c.expected);
    }

    // A file without udta at all has an empty tag.
    auto bare = read_tag(clip_without_udta());
    ASSERT_TRUE(bare.ok()) << bare.error();
    EXPECT_TRUE(bare->empty());
}

TEST(Mp4Metadata, WhatIsNotAnMp4IsAnError) {
    testing::TempDir dir;
    const std::string random = (dir / "random.mp4").string();
    // Read as a box header, these bytes give a size of 0x5a5a5a5a, about 1.5 billion, in a file of
    // 4096 bytes.
    testing::write_all(random, std::string(4096, '\x5a'));
    Bytes cut = load(testing::mp4_fixture("gop29"));
    // The movie box is last in this clip, so the cut falls at its end and leaves it shorter than
    // its size field says.
    cut.resize(cut.size() - 100);
    const std::string truncated = (dir / "cut.mp4").string();
    store(truncated, cut);

    for (const std::string& path : {testing::mp4_fixture("webm"), random, truncated, (dir / "missing.mp4").string()}) {
        SCOPED_TRACE(path);
        auto text = gallery::read_video_metadata(path);
        EXPECT_FALSE(text.ok());
        Bytes bytes = load(path);
        // A refused write must leave the caller's buffer byte for byte as it was, so that a
        // failure cannot spoil the video.
        const Bytes before = bytes;
        EXPECT_FALSE(gallery::write_video_metadata(bytes, "{}").ok());
        EXPECT_EQ(bytes, before);
    }
    EXPECT_EQ(gallery::read_video_metadata((dir / "missing.mp4").string()).error(),
              "No such file or directory (os error 2)");
}

TEST(Mp4Metadata, FragmentedFileIsLeftAsItIs) {
    // Fragment headers address their samples by file offsets that stco and co64 do not cover.
    Bytes file = load(testing::mp4_fixture("fragmented"));
    const auto types = top_types(file);
    // Without a moof in the fixture, the refusal below would not be tested on a fragmented file at
    // all.
    ASSERT_NE(std::find(types.begin(), types.end(), "moof"), types.end());
    const Bytes before = file;
    auto status = gallery::write_video_metadata(file, "{}");
    ASSERT_FALSE(status.ok());
    // The message must name the cause, so that a failure for some other reason does not pass.
    EXPECT_NE(status.error().find("fragmented"), std::string::npos) << status.error();
    EXPECT_EQ(file, before);
}

}  // namespace
}  // namespace korvane::media::mp4
