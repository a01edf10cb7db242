// The tag of an MP4 file: the item list at moov → udta → meta (handler "mdir") → ilst that
// players read titles and other tags from, and the program's freeform ("----") item that holds
// the generation metadata of a saved video (mean "com.korvane", name "GenerationMetadata").
//
// Reading works on the file (only the movie box is read into memory); writing works on the
// whole file held in memory, so a video only reaches its name with its tag complete. Items
// other than the one written are carried over byte for byte. When the movie box grows or
// shrinks, the chunk offsets (stco and co64) of the media data behind it move with it.
//
// Errors are texts: the box reader's (for a file that is not an MP4 or whose box sizes do not
// fit), the file system's. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/mp4/box.h"
#include "base/result.h"

namespace korvane::media::mp4 {

// Well-known types of a data box that the program tells apart.
inline constexpr uint32_t kTagUtf8 = 1;

struct TagValue {
    uint32_t type = 0;  // the data box's well-known type (1 UTF-8, 2 UTF-16, 13 JPEG, 14 PNG, ...)
    std::vector<uint8_t> bytes;
};

// One item of the list: a four-character code, and for a freeform item its mean and name.
struct TagItem {
    FourCC code = 0;
    std::string mean;
    std::string name;
    std::vector<TagValue> values;
};

inline constexpr std::string_view kMetadataMean = "com.korvane";
inline constexpr std::string_view kMetadataName = "GenerationMetadata";

// Every item of the file's tag in file order; empty when the file has no udta, meta or ilst.
Result<std::vector<TagItem>> read_tag(const std::string& path);
// The same for a whole file in memory.
Result<std::vector<TagItem>> read_tag(std::span<const uint8_t> file);

// The text of the first freeform item with exactly this mean and name: its first UTF-8 value,
// or nothing when that item has none or no item matches. A UTF-8 value that is not well-formed
// UTF-8 is an error.
Result<std::optional<std::string>> freeform_text(const std::vector<TagItem>& items, std::string_view mean,
                                                 std::string_view name);

// Sets the freeform item (mean, name) of the MP4 file in `file` to the one UTF-8 value `text`,
// replacing every earlier value and any further item of the same identity, and adding udta,
// meta with its "mdir" handler and ilst where they are missing. On failure `file` is unchanged.
// Fails for a fragmented file whose movie box would change size (fragment offsets would
// no longer point at their fragments) and when a 32-bit chunk offset would overflow.
Status set_freeform_text(std::vector<uint8_t>& file, std::string_view mean, std::string_view name,
                         std::string_view text);

}  // namespace korvane::media::mp4
