// Big-endian byte readers and writers for ISO base media (MP4) structures, and four-character
// codes. The reader is bounds-checked: a read past the end fails for good instead of reading
// outside the bytes, so parse steps check once per record.
//
// Thread-safety: no shared state; a reader or writer is used from one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane::media::mp4 {

using FourCC = uint32_t;

constexpr FourCC fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The code as text; bytes outside printable ASCII are shown as \xNN.
std::string fourcc_text(FourCC code);

// Big-endian reader over bytes in memory. A read past the end returns 0 and makes the reader
// fail for good, so a parse step can read a whole record and check ok() once; counts that
// drive loops or allocations must be checked with has() first.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    bool has(uint64_t bytes) const { return ok_ && bytes <= data_.size() - pos_; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u24();
    uint32_t u32();
    uint64_t u64();
    void skip(uint64_t bytes);
    std::span<const uint8_t> bytes(uint64_t count);
    std::span<const uint8_t> rest();

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Big-endian writer appending to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bytes(std::span<const uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
    void zeros(size_t count) { out_.insert(out_.end(), count, 0); }
    // Starts a box whose size is patched by end_box; returns the box's start position.
    size_t begin_box(FourCC type);
    size_t begin_full_box(FourCC type, uint8_t version, uint32_t flags);
    void end_box(size_t start);
    // Overwrites four bytes already written at `at` (a count known only after its entries).
    void patch_u32(size_t at, uint32_t v);
    size_t size() const { return out_.size(); }

private:
    std::vector<uint8_t>& out_;
};

}  // namespace korvane::media::mp4
