// The models folder and the model catalogue. Every local AI task loads its model from one
// folder: by default "models" in the application's local data folder, or the folder named in
// "models-location.json" (which lies in the local data folder itself) after the user moved it.
// A model file that is missing is filled, when the program ships one, from its packaged copy
// under "resources/models/" beside the executable.
//
// The catalogue holds the twelve model files with their download sources and the SHA-256
// digest of the release. An entry without a known digest is not downloadable: no file is
// ever accepted unverified.
//
// Errors are the codes "internal_error" (local data folder unknown) and "storage_error"
// (models folder or packaged copy could not be written). Log lines use app_lib::models.
// Thread-safe: every call reads the location file again; packaged copies are serialised.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"

namespace korvane::local_ai {

// The download hosts, in the order they are listed for every entry.
inline constexpr std::string_view kProductHost = "https://models.korvane.com";
inline constexpr std::string_view kProductMirrorHost = "https://models-mirror.korvane.com";
inline constexpr std::string_view kModelHubHost = "https://huggingface.co";

inline constexpr std::string_view kLocationFileName = "models-location.json";
inline constexpr std::string_view kMoveRecordFileName = "models-move.json";
inline constexpr std::string_view kDefaultFolderName = "models";

struct ModelCatalogueEntry {
    std::string file;               // name in the models folder, the lookup key
    std::vector<std::string> urls;  // both product hosts, then the model hub for three entries
    std::string sha256;             // lower-case hex of the whole file; empty when not known
    bool downloadable() const { return sha256.size() == 64; }
};

// The twelve entries, in catalogue order. The program's table is compiled in
// (model_catalogue.cpp); the test build links its own catalogue source instead, which reads
// its entries from a file at start.
const std::vector<ModelCatalogueEntry>& catalogue();
// Readies the catalogue before anything asks for it; called once at start, on the main thread,
// with the command line. The compiled table needs nothing and never fails. An error means the
// program must not start.
Status prepare_catalogue(std::span<char* const> args);
// Exact, case-sensitive match on the whole file name; null for any other text.
const ModelCatalogueEntry* model_source(std::string_view file);

// "models-location.json"'s folder: the string member "path" of a JSON object, when present
// once and not empty. Anything else (not JSON, not an object, "path" missing, repeated or not a
// string, trailing text) gives nullopt, which means the default folder.
std::optional<std::string> parse_models_location(std::string_view text);

// A move of the models folder under way (model_relocate.h), recorded beside the location file
// before its first file is touched and removed once the new folder is in force.
struct ModelsMoveRecord {
    std::filesystem::path from;      // the folder the files leave, absolute
    std::string to;                  // the new folder, as the command received it
    std::vector<std::string> files;  // the names of the files it moves, in order
    bool operator==(const ModelsMoveRecord&) const = default;
};
// {"from":…,"to":…,"files":[…]}, with "%", the controls and every byte past ASCII of each text
// percent-encoded, so that a name that is not UTF-8 comes back as it was.
std::string models_move_record_text(const ModelsMoveRecord& record);
// The record of such a text, or nullopt for anything else: not that JSON object, a broken
// escape, a folder that is not absolute, a name that is not one component of a folder (a
// damaged record must not reach outside the two folders).
std::optional<ModelsMoveRecord> parse_models_move_record(std::string_view text);

Result<std::filesystem::path> models_location_path(const AppHandle& app);
Result<std::filesystem::path> default_models_directory(const AppHandle& app);
// The folder in force now, exactly as the location file names it (not checked or created).
Result<std::filesystem::path> models_directory(const AppHandle& app);
// The same for the local data folder `local`, before the application exists (at start-up).
std::filesystem::path models_directory_in(const std::filesystem::path& local);

// Where packaged model copies live: "resources/models/" beside the executable, when the
// executable can be found.
std::optional<std::filesystem::path> packaged_models_dir();

// The path a task opens for `file`. When nothing is there, the models folder is created and a
// packaged copy from `packaged` is put in place (through a temporary name and a rename).
// Success does not promise that the file exists.
Result<std::filesystem::path> model_path(const AppHandle& app, std::string_view file,
                                         const std::optional<std::filesystem::path>& packaged = packaged_models_dir());

// Bytes to text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A plain file name: not empty, not "." or "..", no slash, backslash or colon.
bool is_plain_file_name(std::string_view name);

// Command check_model_exists: whether anything exists at the model's path (a file or a folder,
// links followed). False for a name that is not plain, without touching the disk, and for every
// failure. May create the models folder and copy a packaged model first.
bool check_model_exists(const AppHandle& app, const std::string& filename,
                        const std::optional<std::filesystem::path>& packaged = packaged_models_dir());
// Command check_model_download_source: whether a download of the file can start at all, that is
// whether the catalogue lists it with a source and a verified digest. The program's compiled
// table has no verified release yet, so it answers false for every file and the interface can
// say so instead of offering a download that can only fail. Never fails; no disk access.
bool check_model_download_source(const std::string& filename);
// Command get_models_directory: the folder in force now, as text; "internal_error".
Result<std::string> get_models_directory(const AppHandle& app);
// Command get_default_models_directory: the default folder, as text; "internal_error".
Result<std::string> get_default_models_directory(const AppHandle& app);

}  // namespace korvane::local_ai
