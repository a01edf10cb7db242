/*
 * Carries out file operations for pages and answers each with JSON or an error text. handle()
 * reads and checks the arguments on the calling thread, copies them into an FsCall and posts it to
 * the blocking pool. There run() resolves the path against its base folder and calls the matching
 * operation, and the result is answered from that pool thread. The operations share no state and
 * return failures as values; an exception is turned into an error too, so the call still gets its
 * answer.
 */
#include "framework/plugins/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <system_error>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "runtime/async_runtime.h"
#include "base/base64.h"
#include "framework/capability.h"
#include "os/file_io.h"
#include "framework/plugin_args.h"
#include "framework/plugins/path.h"
#include "framework/plugin_answer.h"
#include "os/text_file.h"

namespace korvane::framework::plugins {

namespace fs = std::filesystem;


namespace {

std::string failure(std::string_view action, const fs::path& path, const std::string& reason) {
    return fmt::format("failed to {} at path: {} with error: {}", action, path.string(), reason);
}
std::string failure(std::string_view action, const fs::path& path, int error_number) {
    return failure(action, path, base::os_error_text(error_number));
}

}  // namespace

// The path is checked before any use. Without a base folder it must be absolute; with one, the
// folder name must be known even if the path does not need it.
Result<fs::path> resolve(const AppHandle& app, const std::string& path, const Json& base_dir) {
    KORVANE_TRY(framework::check_fs_path(path));
    if (path.empty()) return err("path must not be empty");
    const fs::path p(path);
    if (base_dir.is_null()) {
        if (!p.is_absolute()) return err("path must be absolute when no base directory is given: " + path);
        return p;
    }
    if (!base_dir.is_string()) return err("base directory must be a folder name");
    auto base = resolve_base_directory(app, base_dir.get<std::string>());
    if (!base) return base;
    // Joining drops the left side when the right is absolute: /data with a/b gives /data/a/b, but
    // /data with /tmp/x gives /tmp/x.
    return *base / p;
}

// Follows links, so a dangling link counts as missing; so does a path that cannot be examined, for
// example for lack of permission.
bool exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Status make_dir(const fs::path& path, bool recursive) {
    if (!recursive) {
        // Without recursive, a missing parent or an already existing path is an error; the
        // recursive form accepts a folder that is already there.
        if (::mkdir(path.c_str(), 0777) != 0) return err(failure("create directory", path, errno));
        return {};
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return err(failure("create directory", path, ec.value()));
    // Confirms that the path really ends up as a folder, so that an existing file of that name is
    // not taken for success.
    if (!fs::is_directory(path, ec)) return err(failure("create directory", path, ENOTDIR));
    return {};
}

Result<Json> read_dir(const fs::path& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return err(failure("read directory", path, ec.value()));
    std::vector<std::pair<std::string, fs::file_type>> found;
    // A failed increment turns the iterator into the end iterator, which stops the loop; the check
    // of ec after it tells a failure from a complete listing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // The type lookup has its own error code so it cannot disturb the loop's. An entry whose
        // type cannot be read is still listed, with all three flags false. Links are not followed
        // here.
        found.emplace_back(it->path().filename().string(), it->symlink_status(type_ec).type());
    }
    if (ec) return err(failure("read directory", path, ec.value()));
    // Directory order is unspecified, so the entries are sorted by name, byte by byte: "Z" comes
    // before "a".
    std::sort(found.begin(), found.end());
    Json entries = Json::array();
    for (const auto& [name, type] : found)
        entries.push_back({{"name", name},
                           {"isDirectory", type == fs::file_type::directory},
                           {"isFile", type == fs::file_type::regular},
                           {"isSymlink", type == fs::file_type::symlink}});
    return entries;
}

// Looks at the path twice when it is a link: isSymlink comes from the link itself, the other
// fields from its target.
Result<Json> stat(const fs::path& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) return err(failure("get metadata of", path, errno));
    struct stat st = link;
    // A link reports what it points to; a dangling one reports itself.
    if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &st) != 0) st = link;
    // Whole milliseconds, with the rest cut off: 12 s and 345678901 ns give 12000 + 345 = 12345.
    const std::int64_t mtime_ms =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1000000;
    return Json{{"isFile", S_ISREG(st.st_mode)},
                {"isDirectory", S_ISDIR(st.st_mode)},
                {"isSymlink", S_ISLNK(link.st_mode)},
                {"size", static_cast<std::uint64_t>(st.st_size)},
                {"mtime", mtime_ms}};
}

Result<std::string> read_file_base64(const fs::path& path) {
    os::ReadableFile file = os::open_for_reading(path);
    if (!file.ok()) return err(failure("read file", path, os::open_error_text(file.error)));
    // The limit applies to the raw bytes; the Base64 text is about a third longer, four characters
    // for every three bytes.
    auto bytes = os::read_descriptor(file.fd.get(), file.size, kMaxReadFileBytes);
    if (!bytes) return err(failure("read file", path, bytes.error()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return base::base64_encode(std::span(data, bytes->size()));
}

Status write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // Replacing a link would cut it: write to the file it names instead.
    fs::path target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // With a null buffer realpath allocates the result, which is why it is released with
        // free().
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // Overwrites st with the details of the final target, which the folder test and the mode below
    // rely on. Masking with 07777 strips the file type: 0100644 becomes 0644.
    const bool existing = ::stat(target.c_str(), &st) == 0;
    if (existing && S_ISDIR(st.st_mode)) return err(failure("write file", path, EISDIR));

    // A new file gets 0666 less the umask; a replaced one keeps its mode.
    const std::optional<mode_t> mode = existing ? std::optional<mode_t>(st.st_mode & 07777) : std::nullopt;
    // A view of the same bytes, not a copy; its length is explicit, so zero bytes in the data are
    // kept.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (Status written = os::replace_file(target, text, mode, base::os_error_text); !written)
        return err(failure("write file", path, written.error()));
    return {};
}

Status remove(const fs::path& path, bool recursive) {
    struct stat st {};
    // Examines the path without following it, so a link to a folder takes the unlink branch and
    // its target stays. A missing path is an error even with recursive, where remove_all alone
    // would report success.
    if (::lstat(path.c_str(), &st) != 0) return err(failure("remove", path, errno));
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return err(failure("remove", path, errno));
        return {};
    }
    if (!recursive) {
        // Succeeds only on an empty folder.
        if (::rmdir(path.c_str()) != 0) return err(failure("remove", path, errno));
        return {};
    }
    // remove_all deletes links themselves and never descends through them.
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return err(failure("remove", path, ec.value()));
    return {};
}

Status rename(const fs::path& from, const fs::path& to) {
    // An existing file at the new path is replaced, as POSIX rename does; a move to another file
    // system fails, since nothing is copied.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return err(fmt::format("failed to rename old path: {} to new path: {} with error: {}", from.string(),
                               to.string(), base::os_error_text(errno)));
    return {};
}


namespace {

// The names that handle() lets through to run(). A new one needs its own branch there, because
// run() treats whatever is left at its end as remove.
constexpr std::array<std::string_view, 8> kCommands = {"exists", "mkdir",  "read_dir", "read_file",
                                                       "remove", "rename", "stat",     "write_file"};

// Arguments of one call, held as owned strings because the work runs on another thread after
// handle() has returned and its views may be gone.
struct FsCall {
    std::string command;
    std::string path, new_path;  // rename: path is the old path
    std::string data;            // write_file: Base64
    Json options;
};

// A missing key and options that are not an object both read as null, which resolve() takes as "no
// base folder".
Json option(const Json& options, const char* key) {
    if (!options.is_object()) return Json();
    auto it = options.find(key);
    return it == options.end() ? Json() : *it;
}

Result<Json> run(const FsCall& call, const AppHandle& app) {
    // Only a JSON true counts; 1 or "true" leaves the operation non-recursive.
    const bool recursive = option(call.options, "recursive") == Json(true);
    if (call.command == "rename") {
        auto from = framework::plugins::resolve(app, call.path, option(call.options, "oldPathBaseDir"));
        if (!from) return err(from.error());
        auto to = framework::plugins::resolve(app, call.new_path, option(call.options, "newPathBaseDir"));
        if (!to) return err(to.error());
        KORVANE_TRY(framework::plugins::rename(*from, *to));
        return Json();
    }
    auto path = framework::plugins::resolve(app, call.path, option(call.options, "baseDir"));
    if (!path) return err(path.error());
    // The qualified names switch off argument-dependent lookup, which for path arguments would
    // also find functions such as std::filesystem::exists.
    if (call.command == "exists") return Json(framework::plugins::exists(*path));
    if (call.command == "read_dir") return framework::plugins::read_dir(*path);
    if (call.command == "stat") return framework::plugins::stat(*path);
    if (call.command == "read_file") {
        auto text = framework::plugins::read_file_base64(*path);
        if (!text) return err(text.error());
        return Json(std::move(*text));
    }
    if (call.command == "write_file") {
        // Decoded in full before the write starts, so bad data leaves the file untouched.
        auto bytes = base::base64_decode(call.data);
        if (!bytes) return err("file data is not Base64: " + bytes.error());
        KORVANE_TRY(framework::plugins::write_file(*path, *bytes));
        return Json();
    }
    KORVANE_TRY(call.command == "mkdir" ? framework::plugins::make_dir(*path, recursive) : framework::plugins::remove(*path, recursive));
    return Json();
}

}  // namespace

bool FsPlugin::handle(std::string_view command, framework::Invoke&& invoke) {
    if (command == "open" || command == "write") {
        answer_not_supported(*invoke.responder, name(), command);
        return true;
    }
    if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;

    framework::PluginArgs args(command, invoke);
    FsCall call;
    call.command = command;
    if (command == "rename") {
        // If the first read fails, the second returns nothing and sends no second error, so both
        // can be read before checking.
        auto from = args.text("oldPath");
        auto to = args.text("newPath");
        if (from && to) call.path = std::move(*from), call.new_path = std::move(*to);
    } else if (auto path = args.text("path")) {
        call.path = std::move(*path);
    }
    if (command == "write_file")
        if (auto data = args.text("data")) call.data = std::move(*data);
    call.options = args.value("options");
    // One check covers all the reads above, because a failure stays recorded; the error has
    // already been answered.
    if (args.failed()) return true;
    // Tested before posting, since the pool thread dereferences the application handle.
    if (!invoke.app) {
        answer_json(*invoke.responder, err("the application is not available"));
        return true;
    }

    // File work can take long (large files, slow disks): keep it off the main loop.
    asio::post(runtime::blocking_pool(), [call = std::move(call), invoke = std::move(invoke)]() mutable {
        Result<Json> result = Json();
        // An exception must not leave the pool's task: it becomes an error result, and the single
        // answer below is still sent.
        try {
            result = run(call, *invoke.app);
        } catch (...) {
            result = err(runtime::record_panic(std::current_exception()));
        }
        answer_json(*invoke.responder, std::move(result));
    });
    return true;
}

}  // namespace korvane::framework::plugins
