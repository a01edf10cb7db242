// POSIX file descriptors for modules that stream files themselves (downloads, relocation):
// an owning descriptor that can be closed after an fsync, a write that writes everything, and
// the one way to open a path that came from the page or a folder listing for reading.
//
// Failures are the system's error text. Thread-safe: no shared state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

// What open_for_reading answers for a path that names neither a regular file nor a folder: a
// FIFO, a socket, a device.
inline constexpr int kNotRegularFile = -2;

// A regular file open for reading, or the reason there is none.
struct ReadableFile {
    UniqueFd fd;             // open, with blocking reads, when `error` is 0
    std::uint64_t size = 0;  // the file's size as it was opened
    int error = 0;           // the errno of the failed open or fstat, EISDIR for a folder, or kNotRegularFile

    bool ok() const { return fd.valid(); }
};

// Opens a path the page gave, or a folder listing named, for reading without ever waiting: a
// FIFO without a writer would hold a plain open() for good, so the open is non-blocking, and
// the descriptor itself is then checked to be a regular file (a link is followed; what is
// checked is what gets read). /dev/zero, sockets, FIFOs and folders are refused at once.
ReadableFile open_for_reading(const std::filesystem::path& path);

// "not a regular file" for kNotRegularFile, else base::os_error_text of the error.
std::string open_error_text(int error);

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
// words the system's error wherever it fails. The folder must exist. The temporary file is a
// partial file of os/partial_files.h: the process's end removes it.
Status replace_file(const std::filesystem::path& file, std::string_view bytes,
                    std::optional<mode_t> mode = std::nullopt, std::string (*describe)(int) = base::errno_text,
                    TempName temp_name = nullptr);

}  // namespace korvane::os
