// The path plugin ("plugin:path|…"): the application's and the user's folders by the names
// the interface sends, and the path arithmetic the interface does not do itself.
//
// Commands: resolve_directory {directory, path?} → the folder, with `path` joined under it;
// join {paths} → the parts joined with "/" and normalised; dirname {path} → the path without
// its last part. The other granted path commands are not used by the interface and answer
// that they are not supported.
//
// Folders (Linux): AppData and AppLocalData the app data folder, AppCache the cache folder,
// AppLog the log folder, Temp the private 0700 temporary folder of this process, Picture,
// Video, Document and Download the XDG user folders (else ~/Pictures, ~/Videos, ~/Documents,
// ~/Downloads), Home the home folder.
//
// What can fail: an unknown folder name ("unknown base directory: …"), a folder the system
// cannot name, a path with NUL, dirname of a path without a parent.
// Thread-safe: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "framework/plugin.h"

namespace korvane::framework::plugins {

// The folder named `directory` ("AppData", "Temp", "Picture", …).
Result<std::filesystem::path> resolve_base_directory(const AppHandle& app, std::string_view directory);

// `paths` joined with "/", empty parts skipped, "." and ".." resolved lexically, no trailing
// "/" (except for the root); "." when nothing remains.
std::string join_paths(const std::vector<std::string>& paths);

// The parent of `path` ("/g/a.png" → "/g", "a.png" → ""); trailing "/" are ignored.
Result<std::string> path_dirname(std::string_view path);

class PathPlugin final : public framework::Plugin {
public:
    std::string_view name() const override { return "path"; }
    bool handle(std::string_view command, framework::Invoke&& invoke) override;
};

}  // namespace korvane::framework::plugins
