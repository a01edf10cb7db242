/*
 * Finds leftovers by name and removes those whose owner process is gone or that are old enough.
 * Each sweep goes over one folder in the same order: match the name, check type and owner with
 * lstat, decide whether the entry is stale, then remove it and add it to the counts. The name
 * tests are pure string checks; two of them also hand back the process id that the sweeps look up.
 * The caller passes in the current time, so ages do not depend on a clock read here.
 */
#include "os/temp_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace korvane::os {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempPrefix = "korvane-";
constexpr std::size_t kRandomChars = 6;  // what mkdtemp and mkostemps fill in

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool all_of(std::string_view text, bool (*pred)(char)) {
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. EPERM means it
// exists but belongs to another user.
bool process_exists(long pid) {
    // kill() treats 0 and negative numbers as groups of processes, and a number too large for
    // pid_t would be cut down to some other process's id.
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
}

// Adds up the regular files below dir, leaving out symbolic links, whose targets lie elsewhere or
// are counted already. An iteration error ends the walk with the sum so far, so the result may be
// too low.
std::uintmax_t tree_bytes(const fs::path& dir) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
            const auto size = it->file_size(size_ec);
            if (!size_ec) total += size;
        }
    }
    return total;
}

}  // namespace

bool is_private_temp_name(std::string_view name, std::optional<long>& pid) {
    pid.reset();
    if (!name.starts_with(kTempPrefix)) return false;
    name.remove_prefix(kTempPrefix.size());
    // "korvane-Ab3dE9" ends here: true, with pid left empty.
    if (name.size() == kRandomChars) return all_of(name, is_alnum);
    // For "korvane-4211-Ab3dE9" the rest is 11 characters with the dash at 4, and 11 - 4 - 1
    // leaves the 6 random ones.
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != kRandomChars) return false;
    if (!all_of(name.substr(dash + 1), is_alnum)) return false;
    long value = 0;
    const auto digits = name.substr(0, dash);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so the end check refuses "42x"; a number too large
    // for long comes back as an error.
    if (ec != std::errc() || end != digits.data() + digits.size() || value <= 0) return false;
    pid = value;
    return true;
}

bool is_partial_file_name(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return false;
    // ".<stem>.XXXXXX.part"
    constexpr std::string_view kPart = ".part";
    // The shortest match has 14 characters: the dot, one of the stem, a dot, 6 random ones and
    // ".part".
    if (name.ends_with(kPart) && name.size() > 1 + 1 + kRandomChars + kPart.size()) {
        const std::string_view head = name.substr(0, name.size() - kPart.size());
        const std::string_view random = head.substr(head.size() - kRandomChars);
        if (head[head.size() - kRandomChars - 1] == '.' && all_of(random, is_alnum)) return true;
    }
    // ".<name>.tmp-<16 hex digits>"
    constexpr std::string_view kTmp = ".tmp-";
    constexpr std::size_t kHexDigits = 16;
    // At least 23 characters: the dot, one of the name and the 21 of ".tmp-" with its digits.
    // Upper case hex does not match.
    if (name.size() > 1 + kTmp.size() + kHexDigits) {
        const std::string_view tail = name.substr(name.size() - kHexDigits - kTmp.size());
        if (tail.starts_with(kTmp) && all_of(tail.substr(kTmp.size()), is_hex)) return true;
    }
    return false;
}

bool is_pid_partial_file_name(std::string_view name, long& pid) {
    constexpr std::string_view kPart = ".part";
    if (!name.starts_with('.') || !name.ends_with(kPart)) return false;
    const std::string_view head = name.substr(1, name.size() - 1 - kPart.size());
    // The last dot counts, as the name may hold dots itself: ".model.bin.4211.part" gives
    // "model.bin" and 4211. A dot at 0 would mean an empty name.
    const std::size_t dot = head.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) return false;
    const std::string_view digits = head.substr(dot + 1);
    long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value <= 0) return false;
    pid = value;
    return true;
}

Cleared remove_stale_private_temp_dirs(const fs::path& temp_root, std::chrono::system_clock::time_point now,
                                       std::chrono::hours unnamed_age) {
    Cleared cleared;
    std::error_code ec;
    for (fs::directory_iterator it(temp_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::optional<long> pid;
        if (!is_private_temp_name(name, pid)) continue;
        struct stat st {};
        // A matching name is not enough in a shared temporary folder. lstat looks at the entry
        // itself, so a symbolic link fails the folder test, and owner and exact mode must also
        // fit.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 07777) != 0700)
            continue;
        // With a pid only the process counts, whatever the folder's age, and this process's own
        // folder stays. Without one only the age counts.
        if (pid ? (*pid == ::getpid() || process_exists(*pid)) : now - modified(st) < unnamed_age) continue;
        // Measured before the removal, since afterwards there is nothing left to measure.
        const std::uintmax_t bytes = tree_bytes(it->path());
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        // A folder removed only in part is not counted.
        if (removed) continue;
        ++cleared.entries;
        cleared.bytes += bytes;
    }
    return cleared;
}

Cleared remove_stale_partial_files(const fs::path& folder, std::chrono::system_clock::time_point now,
                                   std::chrono::hours age) {
    Cleared cleared;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_partial_file_name(name)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // Age runs from the last modification, so a file still being written to stays. At the
        // default of 24 hours a file aged exactly 24 hours goes.
        if (now - modified(st) < age) continue;
        if (::unlink(it->path().c_str()) != 0) continue;
        ++cleared.entries;
        cleared.bytes += static_cast<std::uintmax_t>(st.st_size);
    }
    return cleared;
}

Cleared remove_partial_files_of_ended_processes(const fs::path& folder, std::chrono::system_clock::time_point now,
                                                std::chrono::hours age) {
    Cleared cleared;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        long pid = 0;
        if (!is_pid_partial_file_name(it->path().filename().string(), pid)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // Kept only while another living process has this pid and the file is young. A 30-hour-old
        // file goes at the default age even if its pid is in use.
        if (pid != ::getpid() && process_exists(pid) && now - modified(st) < age) continue;
        if (::unlink(it->path().c_str()) != 0) continue;
        ++cleared.entries;
        cleared.bytes += static_cast<std::uintmax_t>(st.st_size);
    }
    return cleared;
}

}  // namespace korvane::os
