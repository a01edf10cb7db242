// The operating system's words for an errno value, and the one loop that writes a whole buffer
// to a descriptor.
//
// What can fail: write_all reports the failed write. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <string>

namespace korvane::base {

// "No such file or directory".
std::string errno_text(int code);

// "No such file or directory (os error 2)": the form of the errors users see for files.
std::string os_error_text(int code);

// write_all's answer when the system wrote nothing and reported no error.
inline constexpr int kWroteNothing = -1;

// Writes all `size` bytes, writing again after a signal or a short write. Returns 0, the errno
// of the write that failed, or kWroteNothing.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace korvane::base
