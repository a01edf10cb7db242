/*
 * Validates and decodes one audio result, then writes it beside its receipt under names built from
 * the job id. save_generation_audio parses the metadata into a record and adds each sibling file's
 * name to it as that file is written, so the dumped record describes the finished bundle.
 * bundle_name builds the names for writing and also the prefix receipt_source_file checks, so a
 * source name stored by one save is recognised by the next. The earlier receipt has to be read
 * before the new one replaces it, because both have the same path.
 */
#include "gallery/audio_bundle.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text_util.h"
#include "gallery/gallery.h"
#include "os/text_file.h"

namespace korvane::gallery {
namespace {

namespace fs = std::filesystem;

// The receipt keeps its keys sorted: the default JSON object model is a sorted map.
using Record = nlohmann::json;

// Only "json" is a result but not a source. A result saved as "json" gets a name ending in ".json"
// right after the job id, which stays distinct from the receipt's ".audio.json".
constexpr std::array<std::string_view, 7> kResultExtensions = {"mp3", "wav", "ogg", "m4a", "flac", "webm", "json"};
constexpr std::array<std::string_view, 6> kSourceExtensions = {"flac", "webm", "mp3", "wav", "ogg", "m4a"};

// N is deduced, so both lists share this search. "MP3" and ".mp3" both fail to match "mp3".
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The span borrows the text's storage, so the string must outlive the write it is passed to.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Walks the value without recursion, since the point is to refuse what recursion cannot take.
bool nested_deeper_than(const Record& value, std::size_t limit) {
    // The outermost value counts as depth 1, so {"a": [1]} reaches depth 2 and the number inside
    // adds nothing. With a limit of 128, 128 nested containers pass and 129 do not.
    std::vector<std::pair<const Record*, std::size_t>> pending = {{&value, 1}};
    while (!pending.empty()) {
        // The pair is copied out because pop_back destroys the element a reference would point to.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth > limit) return true;
        for (const Record& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

// The suffix brings its own leading dot, as in ".txt" or ".source.flac".
std::string bundle_name(const std::string& job_id, std::string_view suffix) {
    return "korvane-" + job_id + std::string(suffix);
}

// The earlier receipt of the job, when there is one to read: a receipt that is missing, no
// regular file (a FIFO would stall the command handler) or larger than kMaxReceiptReadBytes
// counts as none.
std::optional<std::string> carried_source_file(const fs::path& receipt, const std::string& job_id) {
    auto text = os::read_regular_file(receipt, kMaxReceiptReadBytes);
    if (!text) return std::nullopt;
    return receipt_source_file(*text, job_id);
}

}  // namespace

bool is_audio_result_extension(std::string_view extension) { return listed(kResultExtensions, extension); }
bool is_audio_source_extension(std::string_view extension) { return listed(kSourceExtensions, extension); }

std::optional<std::string> receipt_source_file(std::string_view receipt_text, const std::string& job_id) {
    // With exceptions turned off, malformed text yields a discarded value, which the object test
    // below turns away too.
    const Record old = Record::parse(receipt_text, nullptr, false);
    if (!old.is_object()) return std::nullopt;
    const auto found = old.find("sourceFile");
    if (found == old.end() || !found->is_string()) return std::nullopt;
    const auto& name = found->get_ref<const std::string&>();
    const std::string prefix = bundle_name(job_id, ".source.");
    // The prefix test comes first, since substr would throw on a name shorter than the prefix. The
    // remainder must equal a listed extension: "flac" passes, while "x/../y.flac" does not, so no
    // path separator can follow the prefix.
    if (!name.starts_with(prefix) || !is_audio_source_extension(std::string_view(name).substr(prefix.size())))
        return std::nullopt;
    return name;
}

Result<std::string> save_generation_audio(const std::string& folder, const std::string& job_id,
                                          const std::string& audio_base64, const std::string& extension,
                                          const std::string& metadata_json,
                                          const std::optional<std::string>& source_base64,
                                          const std::optional<std::string>& source_extension) {
    // Both values become part of file names, so they are checked before any path is built.
    if (!base::is_canonical_uuid(job_id) || !is_audio_result_extension(extension)) return err("Invalid audio result");
    auto audio = base::base64_decode(audio_base64);
    if (!audio) return err("Invalid audio encoding");
    // The audio limit applies to the decoded bytes, not to the longer base64 text.
    if (audio->empty() || audio->size() > kMaxAudioBytes || metadata_json.size() > kMaxAudioMetadataBytes)
        return err("Invalid audio size");
    Record record = Record::parse(metadata_json, nullptr, false);
    if (!record.is_object() || nested_deeper_than(record, kMaxAudioMetadataDepth)) return err("Invalid audio metadata");

    KORVANE_TRY(probe_gallery_folder(folder));
    const fs::path dir(folder);
    const std::string result_name = bundle_name(job_id, "." + extension);
    // Replaces any "file" value the caller's metadata already held.
    record["file"] = result_name;
    const fs::path receipt = dir / bundle_name(job_id, ".audio.json");

    // A source extension passed without source data is ignored.
    if (source_base64) {
        if (!source_extension || !is_audio_source_extension(*source_extension)) return err("Invalid source format");
        auto source = base::base64_decode(*source_base64);
        if (!source) return err("Invalid source encoding");
        if (source->empty() || source->size() > kMaxSourceBytes) return err("Invalid source size");
        const std::string source_name = bundle_name(job_id, ".source." + *source_extension);
        KORVANE_TRY(write_file_atomically(dir / source_name, *source));
        record["sourceFile"] = source_name;
    } else if (auto carried = carried_source_file(receipt, job_id)) {
        record["sourceFile"] = std::move(*carried);
    }

    // Only a "json" result whose task is "transcription" is parsed; any other result is stored
    // without a look at its content.
    const auto task = record.find("task");
    if (extension == "json" && task != record.end() && task->is_string() && *task == "transcription") {
        // A supplied source is already on disk here, so a rejected transcript leaves that file
        // replaced but the result and the receipt untouched.
        const Record transcript = Record::parse(audio->begin(), audio->end(), nullptr, false);
        if (transcript.is_discarded()) return err("Invalid transcript JSON");
        // On a value that is not an object, such as [1], find answers end(), so it is reported as
        // missing text. An empty string is accepted.
        const auto text = transcript.find("text");
        if (text == transcript.end() || !text->is_string()) return err("Transcript text missing");
        const std::string text_name = bundle_name(job_id, ".txt");
        KORVANE_TRY(write_file_atomically(dir / text_name, bytes_of(text->get_ref<const std::string&>())));
        record["textFile"] = text_name;
    }

    KORVANE_TRY(write_file_atomically(dir / result_name, *audio));
    std::string serialised;
    try {
        // dump reports failure by throwing, which is turned into an error result here. The new
        // result file is in place by then, while the earlier receipt still stands.
        serialised = record.dump();
    } catch (const nlohmann::json::exception& e) {
        return err(e.what());
    }
    KORVANE_TRY(write_file_atomically(receipt, bytes_of(serialised)));
    return receipt.string();
}

}  // namespace korvane::gallery
