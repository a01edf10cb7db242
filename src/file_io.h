// POSIX file descriptors for modules that stream files themselves (downloads, relocation):
// an owning descriptor that can be closed after an fsync, and a write that writes everything.
//
// Failures are the system's error text. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <string>

#include "result.h"

namespace korvane {

std::string errno_text(int code);

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Flushes the file to disk and closes it; nothing to do when not open.
    Status close_synced();

private:
    int fd_ = -1;
};

// Writes all `length` bytes, retrying short writes and interruptions.
Status write_all(int fd, const char* data, std::size_t length);

}  // namespace korvane
