// The program's model catalogue: the twelve model files with their download sources and
// release digests, compiled in. It lives apart from models.cpp because the test build of the
// program links a catalogue of its own in its place (one read from a file that names loopback
// sources); the program itself takes its catalogue from nowhere else.

#include <fmt/format.h>

#include "local_ai/models.h"

namespace korvane::local_ai {

namespace {

// The catalogue as data: file name, path on the model hub ("" when the hub does not serve it)
// and the release digest ("" while this build has no verified release of the file).
struct CatalogueRow {
    std::string_view file;
    std::string_view hub_path;
    std::string_view sha256;
};
constexpr CatalogueRow kCatalogue[] = {
    {"upscaler-standard.bin", "", ""},
    {"upscaler-standard-alt.bin", "", ""},
    {"upscaler-cleanup.bin", "", ""},
    {"upscaler-cleanup-alt.bin", "", ""},
    {"upscaler-restore.bin", "", ""},
    {"upscaler-sharpen.bin", "", ""},
    {"background-remover-fast.bin", "/onnx-community/BiRefNet_lite-ONNX/resolve/main/onnx/model_fp16.onnx", ""},
    {"background-remover-quality.bin", "/onnx-community/BiRefNet-ONNX/resolve/main/onnx/model_fp16.onnx", ""},
    {"depth-estimator-fast.bin", "/onnx-community/depth-anything-v2-small/resolve/main/onnx/model_fp16.onnx", ""},
    {"depth-estimator-quality.bin", "", ""},
    {"object-detect-fast.bin", "", ""},
    {"object-detect-quality.bin", "", ""},
};

ModelCatalogueEntry make_entry(const CatalogueRow& row) {
    std::string_view stem = row.file.substr(0, row.file.rfind('.'));
    std::string product_path = fmt::format("/ai/models/{}.onnx", stem);
    ModelCatalogueEntry entry;
    entry.file = row.file;
    entry.urls = {std::string(kProductHost) + product_path, std::string(kProductMirrorHost) + product_path};
    if (!row.hub_path.empty()) entry.urls.push_back(std::string(kModelHubHost) + std::string(row.hub_path));
    entry.sha256 = row.sha256;
    return entry;
}

}  // namespace

// The compiled table needs nothing at start, whatever the command line holds.
Status prepare_catalogue(std::span<char* const>) { return {}; }

const std::vector<ModelCatalogueEntry>& catalogue() {
    static const std::vector<ModelCatalogueEntry> entries = [] {
        std::vector<ModelCatalogueEntry> out;
        for (const auto& row : kCatalogue) out.push_back(make_entry(row));
        return out;
    }();
    return entries;
}

}  // namespace korvane::local_ai
