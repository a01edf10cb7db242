/*
 * Serves the key-value store commands by turning a page's path into a file under the app data
 * folder and a numeric id, then running each later command on the in-memory map behind that id.
 * load fills the map from disk and registers it; commands that take an id fail until that has
 * happened. Changes stay in memory until save writes the whole map out. One mutex guards both
 * tables and the maps themselves and is held during file access too, so commands from several
 * threads take turns.
 */
#include "framework/plugins/store.h"

#include <chrono>
#include <system_error>

#include "os/file_io.h"
#include "framework/plugin_answer.h"
#include "framework/plugin_args.h"
#include "base/json.h"
#include "base/log.h"
#include "os/text_file.h"

namespace korvane::framework::plugins {

namespace {

constexpr const char* kTarget = "app_lib::store";

// The store's file inside the app data folder; absolute paths and paths climbing out of it
// are refused, so a page can only ever name files of the program's own folder.
Result<std::filesystem::path> resolve(const AppHandle& app, const std::string& path) {
    // A NUL is refused because system calls take C strings: the name they open would end at it,
    // while the checks below would see the longer text.
    if (path.empty() || path.find('\0') != std::string::npos) return err("invalid store path");
    const std::filesystem::path relative = std::filesystem::path(path).lexically_normal();
    // Tested after normalising, so "a/../b.json" passes as "b.json" and shares its id, while
    // "a/../../b.json" becomes "../b.json" and is refused. A normalised relative path can keep
    // ".." only at its front, so the first element is enough to look at. An absolute path has to
    // go because joining it to the base would discard the base.
    if (relative.is_absolute() || relative.empty() || *relative.begin() == ".." || !relative.has_filename())
        return err("store path must name a file inside the app data folder: " + path);
    auto base = app.app_data_dir();
    if (!base) return err(base.error());
    return *base / relative;
}

std::string unix_millis() {
    using namespace std::chrono;
    return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Json rid_json(std::uint64_t rid) { return Json(rid); }

}  // namespace

Result<Json> read_store_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        // ec is clear for a file that is simply absent and set when the check itself failed; only
        // the first case reads as an empty store.
        if (ec) return err(ec.message());
        return Json::object();
    }
    auto text = os::read(file);
    if (!text) return err(text.error());
    // A file nested past the bound is set aside like any other unreadable one: it would
    // overflow the stack wherever it was first copied or written.
    auto data = base::parse_json(*text);
    if (data && data->is_object()) return std::move(*data);

    std::filesystem::path aside = file;
    aside += ".corrupt-" + unix_millis();
    // The rename has to succeed before an empty map is returned, or the next save would write over
    // the unread content. On failure the caller gets the error instead of a store.
    std::filesystem::rename(file, aside, ec);
    if (ec) return err("the store file is not valid JSON and could not be moved aside: " + ec.message());
    KLOG_WARN(kTarget, "store file {} is not a JSON object; moved it to {} and started empty", file.filename().string(),
              aside.filename().string());
    return Json::object();
}

std::string store_file_text(const Json& data) {
    // An empty object skips the loop, which would leave a line break between its braces.
    // {"a":"1","b":{"c":2}} gives four lines, the nested object staying on the line of "b".
    if (!data.is_object() || data.empty()) return base::dump_json(data);
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : data.items()) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        // The key goes through the JSON writer as well, so quotes and control characters in it are
        // escaped.
        out += base::dump_json(Json(key));
        out += ": ";
        out += base::dump_json(value);
    }
    out += "\n}";
    return out;
}

Result<std::filesystem::path> keep_store_file_aside(const std::filesystem::path& file, const Json& data) {
    std::error_code ec;
    std::string bytes;
    if (std::filesystem::exists(file, ec)) {
        // Copied as raw text without parsing, so the copy keeps even what the interface could not
        // read.
        auto text = os::read(file);
        if (!text) return err(text.error());
        bytes = std::move(*text);
    } else {
        bytes = store_file_text(data);
    }
    std::filesystem::path aside = file;
    aside += ".corrupt-" + unix_millis();
    std::filesystem::create_directories(aside.parent_path(), ec);
    KORVANE_TRY(os::replace_file(aside, bytes, 0600));
    KLOG_WARN(kTarget, "store file {} holds a record the interface cannot read; kept a copy as {}",
              file.filename().string(), aside.filename().string());
    return aside;
}

Status write_store_file(const std::filesystem::path& file, const Json& data) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(ec.message());
    return os::replace_file(file, store_file_text(data), 0600);
}

Result<std::uint64_t> StorePlugin::find(const AppHandle& app, const std::string& path) {
    auto file = resolve(app, path);
    if (!file) return err(file.error());
    std::lock_guard guard(lock_);
    auto it = rids_.find(*file);
    // 0 means "not loaded" and cannot clash with an id, since next_rid_ starts at 1 and counts up.
    return it == rids_.end() ? 0 : it->second;
}

Result<std::uint64_t> StorePlugin::load(const AppHandle& app, const std::string& path, const Json& options) {
    auto file = resolve(app, path);
    if (!file) return err(file.error());
    // Held from the lookup to the insertion, so two windows loading one file at once cannot both
    // miss it and create two maps. A later load gets the existing id and its options are ignored,
    // defaults included.
    std::lock_guard guard(lock_);
    if (auto it = rids_.find(*file); it != rids_.end()) return it->second;

    Store store;
    store.file = *file;
    if (options.is_object()) {
        auto defaults = options.find("defaults");
        if (defaults != options.end() && defaults->is_object()) store.defaults = *defaults;
    }
    auto data = read_store_file(*file);
    if (!data) return err(data.error());
    // File values are laid over the defaults: {"theme":"dark","lang":"en"} with a file of
    // {"theme":"light"} gives {"theme":"light","lang":"en"}.
    store.data = store.defaults;
    for (auto& [key, value] : data->items()) store.data[key] = value;

    // Reached only after a successful read, so a failed load registers nothing and can be tried
    // again.
    const std::uint64_t rid = next_rid_++;
    rids_.emplace(*file, rid);
    stores_.emplace(rid, std::move(store));
    return rid;
}

// The caller must hold lock_ for as long as it uses the pointer. Loading other files does not
// invalidate it, as a std::map does not move its elements on insertion.
StorePlugin::Store* StorePlugin::store(std::uint64_t rid) {
    auto it = stores_.find(rid);
    return it == stores_.end() ? nullptr : &it->second;
}

bool StorePlugin::handle(std::string_view command, framework::Invoke&& invoke) {
    framework::PluginArgs args(command, invoke);
    auto& responder = *invoke.responder;
    auto answer = [&](Result<Json> result) { framework::answer_json(responder, std::move(result)); };

    if (command == "load" || command == "get_store") {
        auto path = args.text("path");
        Json options = args.value("options");
        if (args.failed()) return true;
        if (!invoke.app) {
            answer(err("the application is not available"));
            return true;
        }
        if (command == "load") {
            auto rid = load(*invoke.app, *path, options);
            answer(rid ? Result<Json>(rid_json(*rid)) : Result<Json>(err(rid.error())));
        } else {
            auto rid = find(*invoke.app, *path);
            answer(!rid ? Result<Json>(err(rid.error())) : *rid ? Result<Json>(rid_json(*rid)) : Result<Json>(Json()));
        }
        return true;
    }

    static constexpr std::string_view kRidCommands[] = {"get",    "set",     "has",    "delete", "clear",
                                                        "reset",  "keys",    "values", "entries", "length",
                                                        "reload", "save",    "keep_aside"};
    // A new command needs its name in this list and a branch below; a listed name without a branch
    // would fall through to the last one and save.
    if (std::find(std::begin(kRidCommands), std::end(kRidCommands), command) == std::end(kRidCommands)) return false;

    auto rid = args.id("rid");
    const bool keyed = command == "get" || command == "set" || command == "has" || command == "delete";
    // Only the four keyed commands fill key, so only their branches may dereference it.
    auto key = keyed ? args.text("key") : std::optional<std::string>();
    Json value = command == "set" ? args.value("value") : Json();
    if (args.failed()) return true;

    std::unique_lock guard(lock_);
    Store* s = store(*rid);
    if (!s) {
        guard.unlock();
        answer(err("resource id " + std::to_string(*rid) + " is invalid"));
        return true;
    }
    Json& data = s->data;
    Result<Json> result = Json();
    if (command == "get") {
        auto it = data.find(*key);
        // The flag tells a stored null, [null, true], from a missing key, [null, false].
        result = it == data.end() ? Json::array({nullptr, false}) : Json::array({*it, true});
    } else if (command == "set") {
        data[*key] = std::move(value);
    } else if (command == "has") {
        result = Json(data.contains(*key));
    } else if (command == "delete") {
        result = Json(data.erase(*key) > 0);
    } else if (command == "clear") {
        data = Json::object();
    } else if (command == "reset") {
        data = s->defaults;
    } else if (command == "keys" || command == "values" || command == "entries") {
        Json list = Json::array();
        for (auto& [k, v] : data.items())
            list.push_back(command == "keys" ? Json(k) : command == "values" ? v : Json::array({k, v}));
        result = std::move(list);
    } else if (command == "length") {
        result = Json(data.size());
    } else if (command == "reload") {
        // Unsaved changes are dropped and the file's content stands alone, without the defaults
        // that load puts beneath it. If the read fails, the map stays as it was.
        auto fresh = read_store_file(s->file);
        if (fresh) data = std::move(*fresh);
        else result = err(fresh.error());
    } else if (command == "keep_aside") {
        auto kept = keep_store_file_aside(s->file, data);
        result = kept ? Result<Json>(Json(kept->string())) : Result<Json>(err(kept.error()));
    } else {  // save
        Status saved = write_store_file(s->file, data);
        if (!saved) result = err(saved.error());
    }
    // Released before answering, so the responder does not run under the lock. result holds its
    // own values, so another thread may change the map meanwhile.
    guard.unlock();
    answer(std::move(result));
    return true;
}

}  // namespace korvane::framework::plugins
