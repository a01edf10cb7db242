// The reader of a job's earlier audio receipt, for the source file a new save carries over. A
// receipt lies in a folder others may write to, and the gallery later deletes what it names.
//
// Contract checked: the only name answered is this job's source name with an accepted
// extension, exactly as the receipt's "sourceFile" holds it: never a path, never another job's
// file, never the receipt or the result.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "gallery/audio_bundle.h"

using namespace korvane::gallery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string job_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string_view receipt = korvane::fuzz::as_text(data, size);
    const auto source = receipt_source_file(receipt, job_id);
    if (!source) return 0;
    const std::string prefix = "korvane-" + job_id + ".source.";
    FUZZ_REQUIRE(source->starts_with(prefix));
    FUZZ_REQUIRE(is_audio_source_extension(std::string_view(*source).substr(prefix.size())));
    FUZZ_REQUIRE(source->find('/') == std::string::npos && source->find('\0') == std::string::npos);
    return 0;
}
