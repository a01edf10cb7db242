// The 3D model library folder: where it lies by default, how a configured location is
// resolved, how a folder is made ready and proven writable, that it never overlaps the
// Gallery folder, and how a whole library is counted and moved to another folder.
//
// The library is one level of GLB files (".glb" in any letter case) in its root plus the two
// companion folders "thumbnails" and "metadata", one level of files each. The interface
// writes the entries itself; this module owns the rules of the folder and the migration.
//
// Paths are compared by a key: the text without trailing "/", compared component by
// component and case-sensitively (Linux names are), so "/" overlaps every folder. Canonical
// paths are realpath's. A migration copies every file (through a hidden ".{name}.{pid}.part"
// beside the target, flushed, verified, renamed) before it deletes a single source, so a
// failed migration loses nothing and running it again finishes the move. A destination that
// reaches the current files by another path (a bind mount, a symbolic or hard link) is
// recognised by device and inode: such a root answers as the same folder, and a source that
// is its own target is counted but never deleted. The copies that a migration killed midway
// left are cleared at the next start and by the next migration into that folder.
//
// Errors are fixed English sentences; the texts that end in ": " are followed by the system
// error text ("... (os error N)"). Nothing is logged.
//
// Thread-safe. Inspection and migration are serialised behind one process-wide lock, so two
// of them never copy to the same temporary names at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "os/temp_files.h"
#include "runtime/async_runtime.h"

namespace korvane::gallery {

inline constexpr std::string_view kModelLibraryFolderName = "models-3d";

struct ModelLibraryPath {
    std::string path;  // the prepared library folder, canonical
};

struct ModelLibrarySummary {
    std::string path;          // the prepared destination, canonical
    std::uint64_t files = 0;   // library files counted (or moved)
    std::uint64_t bytes = 0;   // their total size
};

Json to_json(const ModelLibraryPath& record);
Json to_json(const ModelLibrarySummary& record);

// The wall clock as nanoseconds since 1970-01-01 UTC; an error text for a clock before it.
Result<unsigned __int128> unix_time_ns();
// A 128-bit number in decimal, without leading zeros.
std::string decimal_text(unsigned __int128 value);

// ---- The rules of the folder

// The app's local data folder + "models-3d": computed, never created. "Model library
// unavailable" when the app has no such folder.
Result<std::filesystem::path> default_model_library_dir(const AppHandle& app);

// Absent or blank (Unicode white space) gives the default; otherwise the trimmed text, which
// must be an absolute path ("Select an absolute model library folder") and need not exist.
Result<std::filesystem::path> resolve_model_library_root(const AppHandle& app,
                                                         const std::optional<std::string>& configured);

// Creates the root, canonicalises it, checks it against the Gallery folder (`gallery` is the
// raw argument: relative or empty is not checked), creates "thumbnails" and "metadata" and
// proves it writable with the probe ".korvane-model-write-test-{pid}-{ns}". Answers the
// canonical root.
Result<std::filesystem::path> prepare_model_library(const std::filesystem::path& root,
                                                    const std::optional<std::string>& gallery);

// The library's regular files in the order the folder listings give them: "*.glb" of the
// root and every file of "thumbnails" and "metadata". Links, FIFOs, sockets, devices and
// other sub-folders are left out; a root that does not exist lists nothing.
Result<std::vector<std::filesystem::path>> list_library_files(const std::filesystem::path& root);

// Whether the two files hold the same bytes. An unreadable `a` is an error; a missing `b` is
// simply not identical.
Result<bool> files_identical(const std::filesystem::path& a, const std::filesystem::path& b);

struct CopiedFile {
    std::uint64_t bytes = 0;  // the size that counts for the summary
    bool is_source = false;   // the target is the source itself, reached by another path
};

// Copies one library file to `target`, or accepts an identical file already there; a
// different one there is "A different file already exists at {target}".
Result<CopiedFile> copy_library_file(const std::filesystem::path& source, const std::filesystem::path& target);

// The comparison key: the text without trailing "/" and without empty components.
std::string library_path_key(const std::filesystem::path& path);
bool same_library_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// An absolute path that may not exist yet in its canonical form: its longest existing
// ancestor canonicalised, the rest appended. Failure: the system error text.
Result<std::filesystem::path> canonical_or_ancestor(const std::filesystem::path& path);

// Removes the hidden copies ".{name}.{pid}.part" that migrations of processes that have ended
// left in the library at `root` (its root, "thumbnails" and "metadata"): a migration killed
// mid-copy leaves one as large as the file. Runs under the migration lock, so no copy of this
// process is being written meanwhile. A migration does the same in its destination first.
os::Cleared remove_stale_library_copies(const std::filesystem::path& root);

// ---- The bodies of the commands

Result<ModelLibraryPath> validate_model_library(const AppHandle& app, const std::optional<std::string>& configured,
                                                const std::optional<std::string>& gallery_folder);
Result<std::string> get_default_model_library_directory(const AppHandle& app);

Result<ModelLibrarySummary> inspect_model_library_migration_blocking(const AppHandle& app,
                                                                     const std::optional<std::string>& current,
                                                                     const std::optional<std::string>& destination,
                                                                     const std::optional<std::string>& gallery_folder);
Result<ModelLibrarySummary> migrate_model_library_blocking(const AppHandle& app,
                                                           const std::optional<std::string>& current,
                                                           const std::optional<std::string>& destination,
                                                           const std::optional<std::string>& gallery_folder);

// The two asynchronous commands: the blocking body on the blocking pool. A body that cannot
// finish (it throws) answers "Model library inspection worker failed" or "Model library
// migration worker failed".
runtime::Task<Result<ModelLibrarySummary>> inspect_model_library_migration(
    std::shared_ptr<AppHandle> app, std::optional<std::string> current, std::optional<std::string> destination,
    std::optional<std::string> gallery_folder);
runtime::Task<Result<ModelLibrarySummary>> migrate_model_library(std::shared_ptr<AppHandle> app,
                                                                      std::optional<std::string> current,
                                                                      std::optional<std::string> destination,
                                                                      std::optional<std::string> gallery_folder);

}  // namespace korvane::gallery
