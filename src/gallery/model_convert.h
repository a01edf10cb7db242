// Converting a GLB entry of the 3D model library to FBX with the user's Blender 4 or newer:
// Blender runs in the background with a Python script of ours, passed whole as
// "--python-expr", that imports the model, writes its embedded images as PNG files under
// "textures" and exports the FBX. The paths reach the script only as arguments after "--",
// never inside its text, so no file name can change what it runs.
//
// Every conversion gets a new export folder "{destination}/korvane-fbx-{ns}" (the wall clock
// in nanoseconds), holding "model.fbx" and "textures/texture_NNN.png" (NNN the image's index
// in the scene, so skipped images leave gaps). Export folders are never removed, also not
// after a failure.
//
// Errors are fixed English sentences. Nothing is logged. Thread-safe: no shared state;
// concurrent conversions run separate Blender processes into separate folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "gallery/blender.h"
#include "runtime/async_runtime.h"

namespace korvane::gallery {

// Models above this size are not handed to Blender.
inline constexpr std::uint64_t kMaxConvertedModelBytes = 134'217'728;

struct ConversionLimits {
    VersionCheckLimits version;
    std::chrono::milliseconds timeout{300'000};  // Blender is killed when it runs longer
    std::chrono::milliseconds poll{100};
};

// The Python script Blender runs. It reads the source, the target and the format from the
// arguments after "--".
std::string_view conversion_script();

// Blender's command line for one conversion.
std::vector<std::string> conversion_argv(const std::string& blender, const std::string& model,
                                         const std::string& target, const std::string& format);

// The checks of the command's arguments, in order; answers the model's path in the library.
// Errors: "Unsupported format", "Invalid model id", "Invalid model library", "Library
// unavailable", "Select the Blender executable", "Invalid destination folder".
Result<std::filesystem::path> check_conversion_arguments(const AppHandle& app, const std::string& library_id,
                                                         const std::optional<std::string>& library_root,
                                                         const std::string& blender, const std::string& destination,
                                                         const std::string& format);

// Checks Blender's version again, then runs the conversion; answers the written model's path.
Result<std::string> convert_model_blocking(const std::string& blender, const std::filesystem::path& model,
                                           const std::string& destination, const std::string& format,
                                           const ConversionLimits& limits = {});

// The command: the checks, then the conversion on the blocking pool; a conversion that cannot
// finish answers "Conversion worker failed". `convert` is the blocking body (tests replace it).
using ConvertBody = Result<std::string> (*)(const std::string& blender, const std::filesystem::path& model,
                                            const std::string& destination, const std::string& format);
runtime::Task<Result<std::string>> convert_model(std::shared_ptr<AppHandle> app, std::string library_id,
                                                      std::optional<std::string> library_root, std::string blender,
                                                      std::string destination, std::string format);
runtime::Task<Result<std::string>> convert_model_with(std::shared_ptr<AppHandle> app, std::string library_id,
                                                      std::optional<std::string> library_root, std::string blender,
                                                      std::string destination, std::string format,
                                                      ConvertBody convert);

}  // namespace korvane::gallery
