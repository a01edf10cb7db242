// The application's folders on Linux, named after the identifier "com.korvane.desktop":
//   app data and local data  $XDG_DATA_HOME/com.korvane.desktop   (default ~/.local/share/...)
//   cache                    $XDG_CACHE_HOME/com.korvane.desktop  (default ~/.cache/...)
//   log folder               $APPDATA/com.korvane.desktop/logs when APPDATA is set and absolute,
//                            else $XDG_STATE_HOME/com.korvane.desktop/logs (default ~/.local/state/...)
//   pictures                 the XDG pictures folder
//   private temporary folder one folder of mode 0700 per process, made on first use, removed at exit
// XDG variables that are unset, empty or relative are ignored, as the XDG base directory
// rules say. Nothing here creates a folder except private_temp_dir().
//
// Thread-safe.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace korvane::os {

inline constexpr const char* kIdentifier = "com.korvane.desktop";

Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> app_local_data_dir();
Result<std::filesystem::path> app_cache_dir();
Result<std::filesystem::path> log_dir();
Result<std::filesystem::path> pictures_dir();

// A folder of mode 0700 owned by this process, created on first use, for temporary media
// files: "korvane-<pid>-XXXXXX" in the system temporary folder, never a predictable name.
Result<std::filesystem::path> private_temp_dir();
// Removes that folder with everything in it, when this process made one (at exit); a later
// call of private_temp_dir makes a new one.
void remove_private_temp_dir();

}  // namespace korvane::os
