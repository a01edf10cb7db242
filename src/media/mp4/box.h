// ISO base media (MP4) boxes: a bounds-checked box tree that can be parsed, edited and
// serialised again, and the top-level boxes of a file, read from the file or from memory.
//
// Everything read from a file is outside input: every size and offset is checked against the
// bytes that hold it and against the file's size before it is used, and the error texts say
// which box was wrong. Errors are the texts of Result; no call throws.
//
// Thread-safety: the types here hold no shared state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "base/result.h"
#include "media/mp4/buffered_file.h"
#include "media/mp4/bytes.h"

namespace korvane::media::mp4 {

// One box of a tree held in memory. A container holds child boxes (after `prefix`, the fixed
// fields some containers carry before their children, such as the version and flags of a
// full-box meta); a leaf holds its payload bytes after the header.
struct Box {
    FourCC type = 0;
    bool container = false;
    std::vector<uint8_t> prefix;
    std::vector<uint8_t> payload;
    std::vector<Box> children;

    Box* child(FourCC t);
    const Box* child(FourCC t) const;
    // Follows a path of child types, e.g. {"trak"}, {"mdia"}, ... ; null when a step is missing.
    Box* find(std::initializer_list<FourCC> path);
    const Box* find(std::initializer_list<FourCC> path) const;
};

// Whether boxes of this type are parsed as containers. Items inside an ilst are containers too;
// that is decided by the parent, see parse_boxes.
bool is_container_type(FourCC type);

// Parses the boxes that fill `data` completely. `parent` is the type of the enclosing box (0 at
// the top), which decides how children of ilst and meta are read. Fails on a size that does
// not fit, on trailing bytes that are not a box, and deeper than 32 levels.
Result<std::vector<Box>> parse_boxes(std::span<const uint8_t> data, FourCC parent = 0);

// Total serialised size of a box with its header (64-bit sizes are used where needed).
uint64_t serialized_size(const Box& box);
void serialize(const Box& box, std::vector<uint8_t>& out);

// Adds `delta` to every chunk offset (stco and co64 entries) in the movie box that is at or
// after `from`: what moving the media data by delta bytes needs. Fails without changing
// anything when a 32-bit stco entry would leave its range.
Status shift_chunk_offsets(Box& moov, uint64_t from, int64_t delta);

// A top-level box of a file, by position.
struct TopBox {
    FourCC type = 0;
    uint64_t offset = 0;       // of the header
    uint64_t size = 0;         // header included
    uint32_t header_size = 0;  // 8, or 16 with a 64-bit size
};

// Reads the top-level box headers of a file of `file_size` bytes. Every box must lie inside
// the file; a box of size 0 runs to the end of the file.
Result<std::vector<TopBox>> read_top_level(BufferedFile& file, uint64_t file_size);
// The same for a whole file held in memory.
Result<std::vector<TopBox>> read_top_level(std::span<const uint8_t> file);

// The movie box of a file as a tree; fails when there is not exactly one, or it is larger than
// kMaxMovieBox.
constexpr uint64_t kMaxMovieBox = 256ull << 20;
Result<Box> read_movie_box(BufferedFile& file, const std::vector<TopBox>& boxes);
// The same for a whole file held in memory, with `boxes` read from it by read_top_level.
Result<Box> read_movie_box(std::span<const uint8_t> file, const std::vector<TopBox>& boxes);

}  // namespace korvane::media::mp4
