// Registers the `korvane` URL scheme with the desktop: a desktop entry
// "com.korvane.desktop.desktop" in $XDG_DATA_HOME/applications (default
// ~/.local/share/applications) that starts this executable with the link ("Exec=<path> %u",
// "MimeType=x-scheme-handler/korvane;"), written atomically, then made the scheme's default
// handler with `xdg-mime` when that program is on PATH.
//
// What can fail: no data folder, an executable path that a desktop entry cannot carry
// (control characters), writing the entry, xdg-mime failing, being killed or running longer
// than its time limit (see child_process.h). Thread-safe: no shared state; the environment is read, never changed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace korvane::os {

inline constexpr const char* kUrlScheme = "korvane";
inline constexpr const char* kDesktopFileName = "com.korvane.desktop.desktop";
inline constexpr const char* kSchemeMimeType = "x-scheme-handler/korvane";
inline constexpr std::chrono::milliseconds kXdgMimeLimit{10'000};

// The desktop entry's text for `executable` (an absolute path).
Result<std::string> desktop_entry(const std::filesystem::path& executable);

// $XDG_DATA_HOME/applications, or ~/.local/share/applications.
Result<std::filesystem::path> applications_dir();

// Writes the entry for `executable` into `applications` and, when xdg-mime is on PATH, makes
// it the default handler of the scheme.
Status register_url_scheme(const std::filesystem::path& executable, const std::filesystem::path& applications,
                           std::chrono::milliseconds limit = kXdgMimeLimit);

// The same for the running executable and the user's applications folder.
Status register_url_scheme();

}  // namespace korvane::os
