/*
 * Answers the page's path commands, turning folder names into real folders and doing purely
 * textual work on path strings. PathPlugin::handle checks the arguments, passes them to one of
 * three free functions and sends back the result or its error as JSON. Neither the plugin nor the
 * functions keep state between calls, so commands need no order.
 */
#include "framework/plugins/path.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "os/app_paths.h"
#include "framework/capability.h"
#include "framework/plugin_args.h"
#include "framework/plugin_answer.h"

namespace korvane::framework::plugins {

namespace fs = std::filesystem;

namespace {

// An XDG user folder, or the conventional folder under home when the user has none set.
Result<fs::path> user_dir(GUserDirectory which, const char* fallback) {
    // GLib gives null for a folder that is not configured. A value that is not absolute is passed
    // over as well, since it would depend on the working directory. The fallback is only named
    // here, not created or checked.
    if (const char* dir = g_get_user_special_dir(which); dir != nullptr && *dir == '/') return fs::path(dir);
    auto home = os::home_dir();
    if (!home) return home;
    return *home / fallback;
}

// handle looks here after the real commands; a name in neither place makes it return false with
// nothing answered.
constexpr std::array<std::string_view, 5> kUnused = {"basename", "extname", "is_absolute", "normalize", "resolve"};

}  // namespace

Result<fs::path> resolve_base_directory(const AppHandle& app, std::string_view directory) {
    // Names must match exactly, so "appdata" falls through to the error.
    if (directory == "AppData") return app.app_data_dir();
    if (directory == "AppLocalData") return app.app_local_data_dir();
    if (directory == "AppCache") return app.app_cache_dir();
    if (directory == "AppLog") return os::log_dir();
    if (directory == "Temp") return os::private_temp_dir();
    if (directory == "Picture") return os::pictures_dir();
    if (directory == "Video") return user_dir(G_USER_DIRECTORY_VIDEOS, "Videos");
    if (directory == "Document") return user_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
    if (directory == "Download") return user_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
    if (directory == "Home") return os::home_dir();
    return err("unknown base directory: " + std::string(directory));
}

std::string join_paths(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& part : paths) {
        if (part.empty()) continue;
        // Parts are joined as text, so one that starts with "/" does not replace the earlier ones
        // as fs::path's operator/ would make it: {"/g", "", "/b/../c"} becomes "/g//b/../c" and
        // then "/g/c".
        if (!joined.empty() && joined.back() != '/') joined += '/';
        joined += part;
    }
    if (joined.empty()) return ".";
    // The normal form can end in "/", as "a/b/.." gives "a/", hence the loop below, which leaves
    // the root alone.
    std::string normal = fs::path(joined).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal.empty() ? "." : normal;
}

Result<std::string> path_dirname(std::string_view path) {
    // Trimming comes first because the parent of "/g/a/" would otherwise be "/g/a" instead of
    // "/g". A run of slashes shrinks to "/", which is refused like the empty text.
    std::string trimmed(path);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const fs::path p(trimmed);
    if (trimmed.empty() || trimmed == "/" || !p.has_filename()) return err("Couldn't get the parent directory");
    return p.parent_path().string();
}

bool PathPlugin::handle(std::string_view command, framework::Invoke&& invoke) {
    framework::PluginArgs args(command, invoke);
    auto& responder = *invoke.responder;

    if (command == "resolve_directory") {
        auto directory = args.text("directory");
        auto path = args.optional_text("path");
        if (args.failed()) return true;
        if (!invoke.app) {
            answer_json(responder, err("the application is not available"));
            return true;
        }
        if (path) {
            if (Status valid = framework::check_fs_path(*path); !valid) {
                answer_json(responder, err(valid.error()));
                return true;
            }
        }
        auto folder = resolve_base_directory(*invoke.app, *directory);
        // An empty `path` counts as none, because appending an empty path would add a trailing
        // "/".
        if (!folder) answer_json(responder, err(folder.error()));
        else answer_json(responder, Json((path && !path->empty() ? *folder / *path : *folder).string()));
        return true;
    }
    if (command == "join") {
        const Json list = args.value("paths");
        if (args.failed()) return true;
        std::vector<std::string> parts;
        // Types are checked before any get<std::string>(), which throws on other types. An empty
        // array passes and is answered with ".".
        const bool strings = list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& p) {
            return p.is_string();
        });
        if (!strings) {
            reject_argument(responder, command, "paths", "expected an array of strings");
            return true;
        }
        for (const auto& p : list) parts.push_back(p.get<std::string>());
        answer_json(responder, Json(join_paths(parts)));
        return true;
    }
    if (command == "dirname") {
        auto path = args.text("path");
        if (args.failed()) return true;
        auto parent = path_dirname(*path);
        answer_json(responder, parent ? Result<Json>(Json(*parent)) : Result<Json>(err(parent.error())));
        return true;
    }
    if (std::find(kUnused.begin(), kUnused.end(), command) != kUnused.end()) {
        answer_not_supported(responder, name(), command);
        return true;
    }
    return false;
}

}  // namespace korvane::framework::plugins
