/*
 * Works out per-user folder paths from environment variables, with the home folder as the
 * fallback, and creates one temporary folder per process. A shared helper prefers the XDG variable
 * and otherwise appends a relative default to the home folder, so an unknown home is an error only
 * when that default is needed. Paths are worked out afresh at each call; only the temporary folder
 * is remembered, under a mutex, until it is removed.
 */
#include "os/app_paths.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

namespace korvane::os {
namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

Result<fs::path> xdg_base(const char* variable, const char* fallback_under_home) {
    // With XDG_CACHE_HOME=/var/c the base is /var/c; with it unset and HOME=/home/u it is
    // /home/u/.cache.
    if (auto p = absolute_env(variable)) return *p;
    auto home = home_dir();
    if (!home) return err(home.take_error());
    return *home / fallback_under_home;
}

}  // namespace

Result<fs::path> home_dir() {
    if (auto p = absolute_env("HOME")) return *p;
    // The user database is asked only when HOME is unusable, and its folder must be absolute too.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/')
        return fs::path(pw->pw_dir);
    return err("no home folder for this user");
}

Result<fs::path> app_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / kIdentifier;
}

Result<fs::path> app_local_data_dir() { return app_data_dir(); }

Result<fs::path> app_cache_dir() {
    auto base = xdg_base("XDG_CACHE_HOME", ".cache");
    if (!base) return base;
    return *base / kIdentifier;
}

Result<fs::path> log_dir() {
    if (auto appdata = absolute_env("APPDATA")) return *appdata / kIdentifier / "logs";
    auto base = xdg_base("XDG_STATE_HOME", ".local/state");
    if (!base) return base;
    return *base / kIdentifier / "logs";
}

Result<fs::path> pictures_dir() {
    // The string belongs to GLib, so it is copied into a path and not freed.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); dir != nullptr && *dir == '/')
        return fs::path(dir);
    auto home = home_dir();
    if (!home) return home;
    return *home / "Pictures";
}

namespace {

// Held during creation as well, so two threads asking first at the same moment get the same
// folder.
std::mutex g_temp_lock;
std::optional<fs::path> g_temp_made;

}  // namespace

Result<fs::path> private_temp_dir() {
    std::lock_guard guard(g_temp_lock);
    // The remembered folder may have been deleted from outside; then a new one is made and takes
    // its place.
    if (g_temp_made && fs::is_directory(*g_temp_made)) return *g_temp_made;
    // The pid in the name tells a later run whether this one still runs.
    std::string pattern = (fs::temp_directory_path() / ("korvane-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp creates the folder with mode 0700 under an unpredictable name.
    if (mkdtemp(pattern.data()) == nullptr) return err("could not create a private temporary folder");
    // mkdtemp has overwritten the XXXXXX in place, so the pattern now holds the real name.
    g_temp_made = fs::path(pattern);
    return *g_temp_made;
}

void remove_private_temp_dir() {
    std::lock_guard guard(g_temp_lock);
    if (!g_temp_made) return;
    std::error_code ec;
    // With an error code a failed removal does not throw, and the path is forgotten either way.
    fs::remove_all(*g_temp_made, ec);
    g_temp_made.reset();
}

}  // namespace korvane::os
