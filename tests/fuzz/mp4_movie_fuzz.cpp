// The MP4 box reader and the movie's tracks, edit lists and sample tables, on a file of any bytes.
//
// Contract checked: the top-level boxes lie inside the file, one after another; the box tree
// read from the movie box serialises to as many bytes as it says and reads back to the same
// tree; a parsed movie's samples are described inside the file and read as exactly their
// size; a refusal is an error text, never a crash or a read outside the input.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "media/mp4/box.h"
#include "media/mp4/tracks.h"

using namespace korvane::media::mp4;
using korvane::fuzz::MemoryFile;

namespace {

// Walking every sample of a table that claims billions of them proves nothing more than the
// first few thousand do.
constexpr std::uint32_t kSamplesWalked = 2048;
constexpr std::uint32_t kSamplesRead = 8;

bool same_tree(const Box& a, const Box& b) {
    if (a.type != b.type || a.container != b.container || a.prefix != b.prefix || a.payload != b.payload ||
        a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!same_tree(a.children[i], b.children[i])) return false;
    return true;
}

void check_top_level(std::span<const std::uint8_t> file, const std::vector<TopBox>& boxes) {
    std::uint64_t next = 0;
    for (const TopBox& box : boxes) {
        FUZZ_REQUIRE(box.offset == next);
        FUZZ_REQUIRE(box.header_size == 8 || box.header_size == 16);
        FUZZ_REQUIRE(box.size >= box.header_size);
        FUZZ_REQUIRE(box.size <= file.size() - box.offset);
        next = box.offset + box.size;
    }
}

void check_round_trip(const Box& moov) {
    std::vector<std::uint8_t> bytes;
    serialize(moov, bytes);
    FUZZ_REQUIRE(bytes.size() == serialized_size(moov));
    // The movie's children are read at the top depth with the movie as their parent.
    bytes.clear();
    for (const Box& child : moov.children) serialize(child, bytes);
    auto again = parse_boxes(bytes, fourcc("moov"));
    FUZZ_REQUIRE(again && again->size() == moov.children.size());
    for (std::size_t i = 0; i < again->size(); ++i) FUZZ_REQUIRE(same_tree(moov.children[i], (*again)[i]));
}

void check_samples(Mp4File& movie) {
    for (const auto& [id, track] : movie.tracks()) {
        auto count = movie.sample_count(id);
        FUZZ_REQUIRE(count && *count == track.tables.sample_count);
        const std::uint32_t walked = std::min(*count, kSamplesWalked);
        for (std::uint32_t index = 1; index <= walked; ++index) {
            auto info = movie.sample_info(id, index);
            if (!info) break;  // a table that runs out refuses this sample and every later one
            FUZZ_REQUIRE(info->has_value());
            FUZZ_REQUIRE((*info)->offset <= movie.file_size() && (*info)->size <= movie.file_size() - (*info)->offset);
            if (index <= kSamplesRead) {
                auto sample = movie.read_sample(id, index);
                FUZZ_REQUIRE(sample && sample->has_value());
                FUZZ_REQUIRE((*sample)->bytes.size() == (*info)->size);
            }
        }
        auto past = movie.sample_info(id, *count + 1ull > UINT32_MAX ? 0 : *count + 1);
        FUZZ_REQUIRE(past && !past->has_value());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);

    auto boxes = read_top_level(file);
    if (boxes) {
        check_top_level(file, *boxes);
        if (auto moov = read_movie_box(file, *boxes)) check_round_trip(*moov);
    }

    // The same bytes through the file reader, as videos are opened.
    MemoryFile memory(file);
    auto opened = BufferedFile::open(memory.path());
    FUZZ_REQUIRE(opened);
    auto file_boxes = read_top_level(*opened, size);
    FUZZ_REQUIRE(file_boxes.ok() == boxes.ok());
    if (auto movie = Mp4File::parse(std::move(*opened), size)) {
        FUZZ_REQUIRE(boxes.ok());
        check_samples(*movie);
    }
    return 0;
}
