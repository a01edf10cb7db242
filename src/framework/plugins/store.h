// The key-value store plugin ("plugin:store|…"): JSON files of keys and values in the app data
// folder. Each resolved file has one in-memory map and one resource id, shared by every window,
// so a value set from one window is read by the other before any save.
//
// Commands: load {path, options} → rid; get_store {path} → rid or null; get {rid, key} →
// [value, exists]; set {rid, key, value}; has, delete {rid, key} → bool; clear, reset, reload,
// save {rid}; keys, values, entries, length {rid}; keep_aside {rid} → the path of a copy.
//
// What can fail: a path outside the app data folder, an unknown rid, a file that cannot be read
// or written (the system's error text). A file that is not a JSON object is moved aside as
// "<name>.corrupt-<unix ms>" with a WARN, and the store starts empty; nothing is overwritten
// unseen. `keep_aside` copies the file as it stands to "<name>.corrupt-<unix ms>" beside it
// before the interface replaces a record it cannot read (a copy, as the file's other records
// are still in use). `save` replaces the file atomically (temporary file in the same folder,
// fsync, rename), so a crash leaves either the old or the new file.
// Thread-safe: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "framework/plugin.h"

namespace korvane::framework::plugins {

class StorePlugin final : public framework::Plugin {
public:
    std::string_view name() const override { return "store"; }
    bool handle(std::string_view command, framework::Invoke&& invoke) override;

private:
    struct Store {
        std::filesystem::path file;
        Json data = Json::object();
        Json defaults = Json::object();
    };

    Result<std::uint64_t> load(const AppHandle& app, const std::string& path, const Json& options);
    Result<std::uint64_t> find(const AppHandle& app, const std::string& path);
    Store* store(std::uint64_t rid);

    std::mutex lock_;
    std::map<std::filesystem::path, std::uint64_t> rids_;
    std::map<std::uint64_t, Store> stores_;
    std::uint64_t next_rid_ = 1;
};

// Reads a store file: an empty map when it does not exist; a file that is not a JSON object is
// renamed aside and reads as empty.
Result<Json> read_store_file(const std::filesystem::path& file);
// The text of a store file: one key per line, indented by two spaces, each value in compact
// form. The interface's values are strings, so its files read as a fully indented dump would;
// a nested value costs no indentation, which would grow with the square of its depth.
std::string store_file_text(const Json& data);
// Copies `file` (or, when it is not on disk, `data` in its text) to "<file>.corrupt-<unix ms>"
// and answers the copy's path.
Result<std::filesystem::path> keep_store_file_aside(const std::filesystem::path& file, const Json& data);
// Writes `data` to `file` atomically, creating its folder.
Status write_store_file(const std::filesystem::path& file, const Json& data);

}  // namespace korvane::framework::plugins
