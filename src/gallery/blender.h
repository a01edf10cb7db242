// Finding the user's Blender and proving that an executable is Blender 4 or newer: it is run
// with "--version" and the first output line that begins "Blender " decides.
//
// Discovery looks, in this order of gathering, in the usual Linux install places: the first
// 32 entries of /opt, /usr/local, ~/Applications, ~/.local/opt and ~ (each entry + "/blender",
// where an unpacked release archive keeps it), the snap and the two Steam installs, then every
// absolute PATH folder + "blender". The candidates are sorted by path components, the greatest
// first (so "blender-4.9" comes before "blender-4.10"); missing, non-executable and repeated
// files (the same device and inode, such as /bin and /usr/bin on a merged /usr) are skipped
// uncounted, and at most 8 candidates are run. Flatpak's launcher is left out: its name is not
// "blender" and its sandbox would not see the library's files.
//
// Errors are fixed English sentences. Nothing is logged. Thread-safe: no shared state; several
// checks may run Blender at the same time.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "runtime/async_runtime.h"

namespace korvane::gallery {

struct BlenderInfo {
    std::string path;     // the executable as it was checked, not canonicalised
    std::string version;  // the version token Blender printed, e.g. "4.2.1"
};

Json to_json(const BlenderInfo& info);

struct VersionCheckLimits {
    std::chrono::milliseconds timeout{10'000};  // the version check is killed at this age
    std::chrono::milliseconds poll{50};
};

// How much of Blender's output the version check keeps.
inline constexpr std::size_t kVersionOutputLimit = 65536;

// True when the stem (the name without its last extension) is "blender" in any ASCII case.
bool is_blender_executable(std::string_view file_stem);

// An absolute path to an existing regular file whose stem passes is_blender_executable.
bool is_blender_path(const std::string& path);

// The version token of the first line that starts with "Blender ", when its major number (the
// text before the first ".", an unsigned 32-bit decimal with one "+" allowed) is at least 4.
std::optional<std::string> parse_blender_version(std::string_view output);

// Runs `path` with "--version" and answers its BlenderInfo, or one of "Select Blender 4 or
// newer", "Cannot start Blender", "Blender version check timed out", "Blender version check
// failed", "Cannot read Blender version", "Blender 4 or newer is required". Standard output is
// drained while the check waits (its first 64 KiB are kept), so a talkative Blender never
// blocks on a full pipe; a time-out kills its whole process group.
Result<BlenderInfo> check_blender_version(const std::string& path, const VersionCheckLimits& limits = {});

// Where discovery looks.
struct DiscoveryPlaces {
    std::vector<std::filesystem::path> scan_folders;  // each entry + "/blender"
    std::vector<std::filesystem::path> fixed;         // candidates as they are
    std::vector<std::filesystem::path> path_folders;  // each folder + "/blender"
};

// The places of this environment (HOME and PATH; relative or empty entries are skipped).
DiscoveryPlaces discovery_places();

inline constexpr std::size_t kScanEntriesPerFolder = 32;
inline constexpr std::size_t kMaxVersionChecks = 8;

// The candidates in the order they are tried: gathered, sorted by components, de-duplicated
// and reversed.
std::vector<std::filesystem::path> blender_candidates(const DiscoveryPlaces& places);

// Tries the candidates; "Blender 4 or newer was not found" when none passes.
Result<BlenderInfo> discover_blender(const DiscoveryPlaces& places, const VersionCheckLimits& limits = {});

// With a path, its version check; without, discovery in this environment's places.
Result<BlenderInfo> find_blender_blocking(const std::optional<std::string>& path);

// The command: the blocking body on the blocking pool; a body that cannot finish answers
// "Blender discovery failed". `find` is the blocking body (tests replace it).
runtime::Task<Result<BlenderInfo>> find_blender(std::optional<std::string> path);
runtime::Task<Result<BlenderInfo>> find_blender_with(std::optional<std::string> path,
                                                     Result<BlenderInfo> (*find)(const std::optional<std::string>&));

}  // namespace korvane::gallery
