// Clearing away what runs of the program leave behind: private temporary folders of runs that
// have ended, and hidden partial files that a run killed while saving left beside its results.
//
// Only this user's own entries are touched (owner checked with lstat, symbolic links never
// followed), and only names this program makes: "korvane-<pid>-XXXXXX" temporary folders of
// mode 0700 (and the older "korvane-XXXXXX" without the pid), ".<name>.XXXXXX.part" from saving
// a result, ".<name>.tmp-<16 hex digits>" from replacing a file and ".<name>.<pid>.part" from
// copying a file of the 3D model library.
//
// What can fail: a folder that cannot be listed or an entry that cannot be removed; such an
// entry is skipped and the rest is still cleared. Thread-safe: no shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace korvane::os {

struct Cleared {
    std::size_t entries = 0;    // folders or files removed
    std::uintmax_t bytes = 0;   // the size of the files among them
};

// True for the name of a private temporary folder; `pid` is set for names that carry one.
bool is_private_temp_name(std::string_view name, std::optional<long>& pid);
// True for the name of a hidden partial file this program writes while saving.
bool is_partial_file_name(std::string_view name);

// True for ".<name>.<pid>.part", the copy a 3D library migration writes beside its target;
// `pid` is then the writer's process id.
bool is_pid_partial_file_name(std::string_view name, long& pid);

// Removes from `temp_root` the private temporary folders of runs whose process no longer
// exists. A folder without a pid in its name (made by an older version) is removed once it
// is older than `unnamed_age`: its run cannot be asked, but one instance runs at a time.
Cleared remove_stale_private_temp_dirs(const std::filesystem::path& temp_root,
                                       std::chrono::system_clock::time_point now,
                                       std::chrono::hours unnamed_age = std::chrono::hours(24));

// Removes from `folder` (not its subfolders) the hidden partial files older than `age`.
Cleared remove_stale_partial_files(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                                   std::chrono::hours age = std::chrono::hours(24));

// Removes from `folder` (not its subfolders) the ".<name>.<pid>.part" files of processes that
// have ended, and those older than `age` whatever their pid (it may have been reused). This
// process's own count as ended: the caller makes sure it writes none there meanwhile.
Cleared remove_partial_files_of_ended_processes(const std::filesystem::path& folder,
                                                std::chrono::system_clock::time_point now,
                                                std::chrono::hours age = std::chrono::hours(24));

}  // namespace korvane::os
