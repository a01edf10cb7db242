/*
 * Works out which folder holds the models and gives tasks a path in it, copying in a packaged
 * model when the wanted one is absent. The folder is read from the location file on each request,
 * with the default folder as fallback, so a change takes effect without a restart. The move
 * record's writer and parser are a pair: byte escaping on one side is undone and checked on the
 * other. Path lookups share no cached state; only packaged copies share a lock and a counter.
 */
#include "local_ai/models.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "base/text_util.h"

namespace korvane::local_ai {

namespace {

constexpr const char* kTarget = "app_lib::models";

Result<std::filesystem::path> local_data_dir(const AppHandle& app) {
    auto dir = app.app_local_data_dir();
    if (!dir) {
        KLOG_ERROR(kTarget, "failed to resolve app local data dir: {}", dir.error());
        return err("internal_error");
    }
    return dir;
}

// An empty file gives an empty string, not nullopt: inserting nothing sets the fail bit on `text`,
// while only `in` is tested.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

// An error while checking, such as a folder that may not be searched, counts as absent instead of
// throwing.
bool exists_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Serialises packaged copies, so concurrent first uses of a missing model copy it once.
std::mutex g_copy_lock;
std::atomic<unsigned> g_copy_counter{0};

Status sync_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(std::error_code(errno, std::generic_category()).message());
    int rc = ::fsync(fd);
    // close() may overwrite errno, so the fsync error is kept before the descriptor is released.
    int saved = errno;
    ::close(fd);
    if (rc != 0) return err(std::error_code(saved, std::generic_category()).message());
    return {};
}

// Copies `source` to `target` through a temporary name in the target's folder, so a copy cut
// short never leaves a partial model under the model's own name.
Status copy_packaged(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::lock_guard guard(g_copy_lock);
    if (exists_at(target)) return {};  // another caller placed it meanwhile
    // The lock covers only this process, so the process id keeps two running programs off one
    // temporary file. For "a.bin", process 41 and a first copy, the name is ".a.bin.41-0.copying".
    const auto temp = target.parent_path() / fmt::format(".{}.{}-{}.copying", target.filename().string(),
                                                         ::getpid(), g_copy_counter.fetch_add(1));
    std::error_code ec;
    // Process ids are reused, so a leftover from a crashed run may already have this name; it is
    // overwritten.
    std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
    // The data is flushed before the rename, so that a power loss cannot leave the final name on a
    // file whose contents never reached the disk.
    Status synced = ec ? Status(err(ec.message())) : sync_file(temp);
    if (synced.ok()) {
        std::filesystem::rename(temp, target, ec);
        if (ec) synced = err(ec.message());
    }
    if (!synced.ok()) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    }
    return synced;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
        // stray continuation byte such as 0x80 matches no pattern and gets 0, which marks it
        // invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid && len > 1) {
            // Reject overlong forms, surrogates and values above U+10FFFF.
            char32_t cp = c & (0x7F >> len);
            // Each continuation byte adds six bits. For E2 82 AC the lead leaves 2, then 2 << 6 |
            // 0x02 is 0x82, and 0x82 << 6 | 0x2C is 0x20AC.
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            // Smallest code point that needs each length, indexed by length. C0 AF decodes to
            // 0x2F, below the 0x80 required for two bytes, so it is refused as overlong.
            constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so valid text right after a broken lead byte is kept. A
            // cut-off E2 82 therefore yields two replacement characters.
            ++i;
        }
    }
    return out;
}

// The pointer refers into the catalogue's own vector, so the caller must not free it.
const ModelCatalogueEntry* model_source(std::string_view file) {
    for (const auto& entry : catalogue())
        if (entry.file == file) return &entry;
    return nullptr;
}

std::optional<std::string> parse_models_location(std::string_view text) {
    int path_members = 0;
    Json::parser_callback_t count_paths = [&path_members](int depth, Json::parse_event_t event, Json& parsed) {
        // The reader would keep the last of two "path" members; a repeated one is refused.
        if (event == Json::parse_event_t::key && depth == 1 && parsed == "path") ++path_members;
        return true;
    };
    // The parser ends the text at a NUL byte, which would let trailing text through.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    Json doc = Json::parse(text, count_paths, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object() || path_members != 1) return std::nullopt;
    auto it = doc.find("path");
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    std::string path = it->get<std::string>();
    if (path.empty()) return std::nullopt;
    return path;
}

namespace {

// "%" is escaped too, otherwise a name that really contains "%41" would come back as "A". The
// bytes of "a%" followed by 0xFF become "a%25%FF", plain ASCII that JSON can hold.
std::string escape_bytes(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '%') out += fmt::format("%{:02X}", b);
        else out += c;
    }
    return out;
}

// A name a folder listing can give: one component, never "." or "..", no slash or NUL.
bool is_entry_name(std::string_view name) {
    // The length 2 is given explicitly because a view built from the bare literal would stop at
    // its NUL and search for the slash alone.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<std::string> unescaped_string(const Json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return base::percent_decode(it->get_ref<const std::string&>(), /*strict=*/true);
}

}  // namespace

std::string models_move_record_text(const ModelsMoveRecord& record) {
    Json files = Json::array();
    for (const auto& name : record.files) files.push_back(escape_bytes(name));
    Json doc;
    doc["from"] = escape_bytes(record.from.native());
    doc["to"] = escape_bytes(record.to);
    doc["files"] = std::move(files);
    return base::dump_json(doc);
}

std::optional<ModelsMoveRecord> parse_models_move_record(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto doc = base::parse_json(text);
    // Exactly three members, together with the three lookups below, rules out unknown extra ones.
    if (!doc || !doc->is_object() || doc->size() != 3) return std::nullopt;
    auto from = unescaped_string(*doc, "from");
    auto to = unescaped_string(*doc, "to");
    auto files = doc->find("files");
    if (!from || !to || files == doc->end() || !files->is_array()) return std::nullopt;
    ModelsMoveRecord record{std::filesystem::path(*from), std::move(*to), {}};
    if (!record.from.is_absolute() || !std::filesystem::path(record.to).is_absolute()) return std::nullopt;
    // The check at the top sees only raw NUL bytes; an escaped "%00" turns into one during
    // decoding and is caught here. `to` has been moved from, hence record.to.
    if (from->find('\0') != std::string::npos || record.to.find('\0') != std::string::npos) return std::nullopt;
    // One bad name rejects the whole record, so a move is never resumed from a partial list. An
    // empty list is accepted.
    for (const auto& item : *files) {
        if (!item.is_string()) return std::nullopt;
        auto name = base::percent_decode(item.get_ref<const std::string&>(), /*strict=*/true);
        if (!name || !is_entry_name(*name)) return std::nullopt;
        record.files.push_back(std::move(*name));
    }
    return record;
}

Result<std::filesystem::path> models_location_path(const AppHandle& app) {
    auto dir = local_data_dir(app);
    if (!dir) return err(dir.take_error());
    return *dir / kLocationFileName;
}

Result<std::filesystem::path> default_models_directory(const AppHandle& app) {
    auto dir = local_data_dir(app);
    if (!dir) return err(dir.take_error());
    return *dir / kDefaultFolderName;
}

Result<std::filesystem::path> models_directory(const AppHandle& app) {
    auto local = local_data_dir(app);
    if (!local) return err(local.take_error());
    return models_directory_in(*local);
}

std::filesystem::path models_directory_in(const std::filesystem::path& local) {
    // A file that is absent, unreadable or malformed falls through to the default folder without
    // an error.
    if (auto text = read_file(local / kLocationFileName))
        if (auto path = parse_models_location(*text)) return std::filesystem::path(*path);
    return local / kDefaultFolderName;
}

std::optional<std::filesystem::path> packaged_models_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path() / "resources" / "models";
}

Result<std::filesystem::path> model_path(const AppHandle& app, std::string_view file,
                                         const std::optional<std::filesystem::path>& packaged) {
    auto dir = models_directory(app);
    if (!dir) return err(dir.take_error());
    std::filesystem::path path = *dir / file;
    // Whatever already lies at the path wins, so a packaged copy never replaces it.
    if (exists_at(path)) return path;

    std::error_code ec;
    // The folder is made even when there is nothing to copy, so on success the caller gets a path
    // whose parent exists.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        KLOG_WARN(kTarget, "failed to create model directory: {}", ec.message());
        return err("storage_error");
    }
    if (!packaged) return path;
    std::filesystem::path source = *packaged / file;
    if (!exists_at(source)) return path;
    if (Status copied = copy_packaged(source, path); !copied.ok()) {
        KLOG_WARN(kTarget, "failed to copy bundled model: {}", copied.error());
        return err("storage_error");
    }
    return path;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Backslash and colon are legal in Linux file names but refused as well, so "C:x" fails.
    return name.find_first_of("/\\:") == std::string_view::npos;
}

bool check_model_exists(const AppHandle& app, const std::string& filename,
                        const std::optional<std::filesystem::path>& packaged) {
    // Tested before the path is built: joining "../x" would climb out of the models folder, and an
    // absolute name would replace it entirely.
    if (!is_plain_file_name(filename)) return false;
    auto path = model_path(app, filename, packaged);
    // model_path also succeeds when there was no packaged copy to place, so existence has to be
    // asked again.
    return path.ok() && exists_at(*path);
}

bool check_model_download_source(const std::string& filename) {
    const ModelCatalogueEntry* entry = model_source(filename);
    // An entry with sources but an empty digest still answers false, as its digest length is 0 and
    // not 64.
    return entry != nullptr && !entry->urls.empty() && entry->downloadable();
}

Result<std::string> get_models_directory(const AppHandle& app) {
    auto dir = models_directory(app);
    if (!dir) return err(dir.take_error());
    // This text is for display: a folder name that is not UTF-8 changes here and would no longer
    // open the same folder.
    return utf8_lossy(dir->native());
}

Result<std::string> get_default_models_directory(const AppHandle& app) {
    auto dir = default_models_directory(app);
    if (!dir) return err(dir.take_error());
    return utf8_lossy(dir->native());
}

}  // namespace korvane::local_ai
