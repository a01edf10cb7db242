// The MP4 tag reader and the freeform item writer, on a file of any bytes.
//
// Contract checked: reading the tag from memory and from the file agree; writing the program's
// metadata item either fails leaving the file's bytes as they were, or gives a file whose tag
// answers the text written and keeps every other item as it was, whose bytes outside the movie
// box are the old ones, and whose samples read as they did, where the movie box moved them.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "media/mp4/metadata.h"
#include "media/mp4/tracks.h"

using namespace korvane::media::mp4;
using korvane::fuzz::MemoryFile;

namespace {

bool same_item(const TagItem& a, const TagItem& b) {
    if (a.code != b.code || a.mean != b.mean || a.name != b.name || a.values.size() != b.values.size()) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        if (a.values[i].type != b.values[i].type || a.values[i].bytes != b.values[i].bytes) return false;
    return true;
}

bool is_ours(const TagItem& item) {
    return item.code == fourcc("----") && item.mean == kMetadataMean && item.name == kMetadataName;
}

std::vector<TagItem> others(const std::vector<TagItem>& items) {
    std::vector<TagItem> out;
    for (const TagItem& item : items)
        if (!is_ours(item)) out.push_back(item);
    return out;
}

const TopBox& movie_box(const std::vector<TopBox>& boxes) {
    const auto moov = std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.type == fourcc("moov"); });
    FUZZ_REQUIRE(moov != boxes.end());
    return *moov;
}

// The top-level boxes are the old ones, the movie box's size aside, and the bytes before and
// behind the movie box are the old bytes.
void check_outside_movie(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after) {
    auto old_boxes = read_top_level(before), new_boxes = read_top_level(after);
    FUZZ_REQUIRE(old_boxes && new_boxes && old_boxes->size() == new_boxes->size());
    for (std::size_t i = 0; i < old_boxes->size(); ++i) {
        const TopBox &a = (*old_boxes)[i], &b = (*new_boxes)[i];
        FUZZ_REQUIRE(a.type == b.type);
        if (a.type != fourcc("moov")) FUZZ_REQUIRE(a.size == b.size);
    }
    const TopBox &old_moov = movie_box(*old_boxes), &new_moov = movie_box(*new_boxes);
    FUZZ_REQUIRE(old_moov.offset == new_moov.offset);
    FUZZ_REQUIRE(std::equal(before.begin(), before.begin() + old_moov.offset, after.begin()));
    const auto old_tail = before.subspan(old_moov.offset + old_moov.size);
    const auto new_tail = after.subspan(new_moov.offset + new_moov.size);
    FUZZ_REQUIRE(std::equal(old_tail.begin(), old_tail.end(), new_tail.begin(), new_tail.end()));
}

std::optional<Mp4File> parse_movie(const MemoryFile& memory, std::size_t size) {
    auto opened = BufferedFile::open(memory.path());
    FUZZ_REQUIRE(opened);
    auto movie = Mp4File::parse(std::move(*opened), size);
    if (!movie) return std::nullopt;
    return std::move(*movie);
}

// A track's first samples read as before: where all its chunks lie behind the movie box, moved
// with it; where all lie before it, in place, for as long as its samples end before it.
void check_samples_kept(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after) {
    constexpr std::uint32_t kSamplesRead = 8;
    const MemoryFile old_file(before), new_file(after);
    auto old_movie = parse_movie(old_file, before.size());
    if (!old_movie) return;
    auto new_movie = parse_movie(new_file, after.size());
    FUZZ_REQUIRE(new_movie);
    const TopBox moov = movie_box(*read_top_level(before));
    const std::uint64_t moov_end = moov.offset + moov.size;
    const auto moved = static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
    for (const auto& [id, track] : old_movie->tracks()) {
        const auto& chunks = track.tables.chunk_offsets;
        const bool behind = std::all_of(chunks.begin(), chunks.end(), [&](std::uint64_t at) { return at >= moov_end; });
        const bool ahead = std::all_of(chunks.begin(), chunks.end(), [&](std::uint64_t at) { return at < moov.offset; });
        if (!behind && !ahead) continue;
        const std::uint32_t count = std::min(track.tables.sample_count, kSamplesRead);
        for (std::uint32_t index = 1; index <= count; ++index) {
            auto old_sample = old_movie->sample_info(id, index);
            if (!old_sample) break;
            const SampleInfo& a = **old_sample;
            if (!behind && a.offset + a.size > moov.offset) break;
            auto new_sample = new_movie->sample_info(id, index);
            FUZZ_REQUIRE(new_sample && new_sample->has_value());
            const SampleInfo& b = **new_sample;
            FUZZ_REQUIRE(b.size == a.size && b.offset == a.offset + static_cast<std::uint64_t>(behind ? moved : 0));
            FUZZ_REQUIRE(std::equal(before.begin() + a.offset, before.begin() + a.offset + a.size, after.begin() + b.offset));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    auto tag = read_tag(file);

    MemoryFile memory(file);
    auto from_file = read_tag(memory.path());
    FUZZ_REQUIRE(tag.ok() == from_file.ok());
    if (tag) {
        FUZZ_REQUIRE(tag->size() == from_file->size());
        for (std::size_t i = 0; i < tag->size(); ++i) FUZZ_REQUIRE(same_item((*tag)[i], (*from_file)[i]));
        (void)freeform_text(*tag, kMetadataMean, kMetadataName);
    }

    const std::string text = "{\"prompt\":\"fuzz\"}";
    std::vector<std::uint8_t> edited(file.begin(), file.end());
    if (!set_freeform_text(edited, kMetadataMean, kMetadataName, text)) {
        FUZZ_REQUIRE(std::equal(edited.begin(), edited.end(), file.begin(), file.end()));
        return 0;
    }
    check_outside_movie(file, edited);
    check_samples_kept(file, edited);
    // The writer carries other items over byte for byte, a damaged one included, so only a
    // tag that read before must read after.
    if (!tag) return 0;
    auto written = read_tag(edited);
    FUZZ_REQUIRE(written);
    auto value = freeform_text(*written, kMetadataMean, kMetadataName);
    FUZZ_REQUIRE(value && *value == text);
    const auto before = others(*tag), after = others(*written);
    FUZZ_REQUIRE(before.size() == after.size());
    for (std::size_t i = 0; i < before.size(); ++i) FUZZ_REQUIRE(same_item(before[i], after[i]));
    return 0;
}
