/*
 * Converts between big-endian bytes and integers. Reads check the remaining length before touching
 * data, and a failure clears ok_, which makes every later check fail too. Writes append to the
 * caller's vector; a box is opened with a placeholder size that is filled in once its contents are
 * written.
 */
#include "media/mp4/bytes.h"

#include <fmt/format.h>

namespace korvane::media::mp4 {

// Goes from the highest byte down, so 0xa96e616d gives "\xa9nam".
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

uint8_t ByteReader::u8() {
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
    // The casts come before the shifts because a byte promotes to signed int, where a value of
    // 0x80 or more shifted by 24 would not fit.
    uint32_t v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
                 uint32_t(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
    pos_ += 4;
    return v;
}

uint64_t ByteReader::u64() {
    // Separate statements fix the order of the two reads; inside one expression the compiler could
    // evaluate either first.
    uint64_t hi = u32();
    uint64_t lo = u32();
    return hi << 32 | lo;
}

void ByteReader::skip(uint64_t count) {
    if (!has(count)) { ok_ = false; return; }
    pos_ += count;
}

// The result is a view into the reader's input, not a copy, so it is valid only as long as those
// bytes are.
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

// The top eight bits of `v` are dropped.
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

size_t ByteWriter::begin_box(FourCC type) {
    // A position, unlike a pointer, stays valid when the vector reallocates as the box grows.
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

// Needs at + 4 <= size(), as nothing is checked or appended here.
void ByteWriter::patch_u32(size_t at, uint32_t v) {
    out_[at] = uint8_t(v >> 24);
    out_[at + 1] = uint8_t(v >> 16);
    out_[at + 2] = uint8_t(v >> 8);
    out_[at + 3] = uint8_t(v);
}

// The size counts from the box's first byte, header included: a box begun at 100 and ended at 120
// stores 20. Inner boxes are ended before the one around them.
void ByteWriter::end_box(size_t start) {
    // Boxes built by end_box hold tables, never media data, so they stay far below 4 GiB.
    patch_u32(start, static_cast<uint32_t>(out_.size() - start));
}

}  // namespace korvane::media::mp4
