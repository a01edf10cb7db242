// POSIX file descriptors for modules that stream files themselves (downloads, relocation):
// an owning descriptor that can be closed after an fsync, and a write that writes everything.
//
// Failures are the system's error text. Thread-safe: no shared state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/system_error.h"

namespace korvane::os {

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

// Flushes a folder's entries (a rename or a new name in it) to disk.
Status sync_folder(const std::filesystem::path& folder);

// The name of the temporary file beside a target named `target_name`, made from a random
// number; without one, replace_file names it ".<name>.tmp-<16 hex digits>".
using TempName = std::string (*)(const std::string& target_name, unsigned __int128 random);

// Replaces `file` with `bytes` so that readers see the old file or the new one, never a part:
// a new file beside it under a random name nobody else can have opened (`temp_name`'s, else
// the one above), flushed, renamed over `file`, then the folder flushed so that the rename
// itself is on disk. The new file gets `mode` exactly, or without one 0666 less the umask, as
// any new file. On failure the temporary file is gone and `file` is untouched; `describe`
// words the system's error wherever it fails. The folder must exist.
Status replace_file(const std::filesystem::path& file, std::string_view bytes,
                    std::optional<mode_t> mode = std::nullopt, std::string (*describe)(int) = base::errno_text,
                    TempName temp_name = nullptr);

}  // namespace korvane::os
