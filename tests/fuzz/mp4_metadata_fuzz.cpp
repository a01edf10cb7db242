// The MP4 tag reader and the freeform item writer, on a file of any bytes.
//
// Contract checked: reading the tag from memory and from the file agree; writing the program's
// metadata item either fails leaving the file's bytes as they were, or gives a file whose tag
// answers the text written and keeps every other item as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "media/mp4/metadata.h"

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
