// A file opened read-only for the MP4 reader, read through one 8 KiB buffer.
//
// Thread-safety: one BufferedFile is used from one thread at a time (reading moves its buffer).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvane::media::mp4 {

// A file opened read-only, read through one 8 KiB buffer. Reads of a buffer's size or more go
// straight to the file.
class BufferedFile {
public:
    static constexpr size_t kBufferSize = 8192;

    // Opens with os::open_for_reading, so a FIFO, device, socket or folder is refused at once.
    // Failure: os::open_error_text of the refusal.
    static Result<BufferedFile> open(const std::string& path);
    BufferedFile(BufferedFile&& other) noexcept;
    BufferedFile& operator=(BufferedFile&& other) noexcept;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile();

    // Failure: the system error text of fstat(2).
    Result<uint64_t> size() const;
    // Fills `out` from `offset`; a file that ends first fails.
    Status read_at(uint64_t offset, std::span<uint8_t> out);

private:
    explicit BufferedFile(int fd) : fd_(fd) {}
    Status fill(uint64_t offset, std::span<uint8_t> out);

    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_offset_ = 0;
};

}  // namespace korvane::media::mp4
