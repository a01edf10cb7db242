// Registers the `korvane` URL scheme with the desktop: a desktop entry
// "com.korvane.desktop.desktop" in $XDG_DATA_HOME/applications (default
// ~/.local/share/applications) that starts this executable with the link ("Exec=<path> %u",
// "MimeType=x-scheme-handler/korvane;"), written atomically, then made the scheme's default
// handler with `xdg-mime` when that program is on PATH.
//
// What can fail: no data folder, an executable path that a desktop entry cannot carry
// (control characters), writing the entry, xdg-mime failing, being killed or running longer
// than its time limit. Thread-safe: no shared state; the environment is read, never changed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

// Runs `argv` (argv[0] looked up on PATH when it has no slash) without a shell, its input and
// output on /dev/null; fails when it is not found, exits with a status other than 0, is killed
// or runs longer than `limit` (then it is killed).
Status run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Where `name` is found on PATH as an executable file, or empty.
std::filesystem::path find_on_path(const std::string& name);

// Writes the entry for `executable` into `applications` and, when xdg-mime is on PATH, makes
// it the default handler of the scheme.
Status register_url_scheme(const std::filesystem::path& executable, const std::filesystem::path& applications,
                           std::chrono::milliseconds limit = kXdgMimeLimit);

// The same for the running executable and the user's applications folder.
Status register_url_scheme();

}  // namespace korvane::os
