// The model catalogue of the test build (korvane-test-catalogue), linked in place of the
// program's compiled table: the entries are read at start from the JSON file named by the
// argument "--model-catalogue=<file>", a list of {"file", "urls", "sha256"} whose sources lie
// on this machine's loopback address. Without a readable, valid file the build refuses to
// start, so a test never runs against a catalogue it did not mean.

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "local_ai/models.h"

namespace korvane::local_ai {

namespace {

constexpr std::string_view kOption = "--model-catalogue=";
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";

std::vector<ModelCatalogueEntry>& loaded() {
    static std::vector<ModelCatalogueEntry> entries;
    return entries;
}

// The download compares digests as lower-case hex text.
bool is_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

Result<std::vector<ModelCatalogueEntry>> parse_catalogue(const std::string& text) {
    Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) return err("not a JSON list of entries");
    std::vector<ModelCatalogueEntry> entries;
    for (const auto& item : json) {
        if (!item.is_object() || !item.contains("file") || !item["file"].is_string() || !item.contains("urls") ||
            !item["urls"].is_array() || !item.contains("sha256") || !item["sha256"].is_string())
            return err("an entry lacks its text \"file\", its list \"urls\" or its text \"sha256\"");
        ModelCatalogueEntry entry;
        entry.file = item["file"].get<std::string>();
        if (!is_plain_file_name(entry.file)) return err("\"" + entry.file + "\" is not a plain file name");
        for (const auto& entered : entries)
            if (entered.file == entry.file) return err("\"" + entry.file + "\" is listed twice");
        if (item["urls"].empty() || item["urls"].size() > 3) return err(entry.file + ": one to three urls");
        for (const auto& url : item["urls"]) {
            if (!url.is_string() || url.get<std::string>().rfind(kLoopbackPrefix, 0) != 0)
                return err(entry.file + ": every url must begin with " + std::string(kLoopbackPrefix));
            entry.urls.push_back(url.get<std::string>());
        }
        entry.sha256 = item["sha256"].get<std::string>();
        if (!is_hex_digest(entry.sha256)) return err(entry.file + ": sha256 must be 64 lower-case hexadecimal digits");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

Status prepare_catalogue(std::span<char* const> args) {
    std::string file;
    for (const char* arg : args)
        if (arg && std::string_view(arg).rfind(kOption, 0) == 0) file = std::string(arg).substr(kOption.size());
    if (file.empty()) return err("the test build needs --model-catalogue=<file>");
    std::ifstream in(file, std::ios::binary);
    if (!in) return err("cannot read the model catalogue " + file);
    std::ostringstream text;
    text << in.rdbuf();
    auto entries = parse_catalogue(text.str());
    if (!entries) return err("model catalogue " + file + ": " + entries.error());
    loaded() = std::move(*entries);
    KLOG_INFO("app_lib::models", "test build: {} catalogue entries from {}", loaded().size(), file);
    return {};
}

const std::vector<ModelCatalogueEntry>& catalogue() { return loaded(); }

}  // namespace korvane::local_ai
