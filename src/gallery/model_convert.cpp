/*
 * Converts one library model to FBX by running Blender as a child process with an embedded Python
 * script. convert_model supplies the real blocking body to convert_model_with, which checks the
 * arguments on the calling side and then sends the body to the blocking pool. There the version,
 * the model file and a fresh export folder are dealt with before Blender starts, and a polling
 * loop waits for its end or the time-out. Success needs both a zero exit status and a written
 * target file.
 */
#include "gallery/model_convert.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include "base/text_util.h"
#include "os/child_process.h"
#include "gallery/model_library.h"

namespace korvane::gallery {

namespace fs = std::filesystem;

namespace {

// A raise in this script is how it reports failure: conversion_argv passes "--python-exit-code 1",
// so an exception becomes exit status 1, which convert_model_blocking answers as a failed
// conversion. The script takes the first three values after the first "--", so their order must
// match conversion_argv.
constexpr std::string_view kScript = R"PY(import os
import sys

import bpy

# The values after "--": the model to read, the file to write and the export format.
source, target, kind = sys.argv[sys.argv.index("--") + 1:][:3]

if bpy.app.version < (4, 0, 0):
    raise RuntimeError("Blender 4 or newer is required")

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=source)

textures = os.path.join(os.path.dirname(target), "textures")
os.makedirs(textures, exist_ok=True)

# The embedded images become real files that the exporter can reference or embed. Each is
# named by its index in the scene, so an image without pixels leaves a gap in the numbers.
# Reading the size loads a packed image's pixels; an image without any stays at 0 x 0.
for index, image in enumerate(bpy.data.images):
    if image.type != "IMAGE" or 0 in tuple(image.size) or not image.has_data:
        continue
    image.filepath_raw = os.path.join(textures, "texture_%03d.png" % index)
    image.file_format = "PNG"
    image.save()
    if image.packed_file is not None:
        image.unpack(method="REMOVE")

if kind != "fbx":
    raise RuntimeError("Unsupported export format")

bpy.ops.export_scene.fbx(
    filepath=target,
    path_mode="COPY",
    embed_textures=True,
    add_leaf_bones=False,
    bake_anim=False,
    object_types={"MESH", "ARMATURE", "EMPTY"},
)

if not os.path.isfile(target) or os.path.getsize(target) == 0:
    raise RuntimeError("Exporter did not produce a model")
)PY";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Judges the text alone; whether anything exists there is left to the caller.
bool is_absolute_text(std::string_view text) { return !text.empty() && text.front() == '/' && !has_nul(text); }

bool is_folder(const std::string& path) {
    struct stat st{};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_valid_model_id(std::string_view id) {
    // The length 4 is given because the set ends in a NUL; without it the view would stop before
    // that character and NUL would not be searched for.
    if (id.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) return false;
    // With separators refused above, the id names an entry directly in the library folder. The
    // suffix is matched by case, so "chair.glb" passes and "chair.GLB" does not; ".glb" alone
    // fails on its leading dot.
    return id.ends_with(".glb") && !id.starts_with(".");
}

}  // namespace

std::string_view conversion_script() { return kScript; }

std::vector<std::string> conversion_argv(const std::string& blender, const std::string& model,
                                         const std::string& target, const std::string& format) {
    // Blender handles its arguments in order, so the exit code must be set before the script runs.
    // It stops reading options at "--", which leaves the last three values to the script.
    return {blender,       "--background", "--factory-startup",          "--disable-autoexec",
            "--python-exit-code", "1",     "--python-expr", std::string(kScript),
            "--",          model,          target,          format};
}

Result<fs::path> check_conversion_arguments(const AppHandle& app, const std::string& library_id,
                                            const std::optional<std::string>& library_root,
                                            const std::string& blender, const std::string& destination,
                                            const std::string& format) {
    // Checked first: past this point the format is a known plain word, which
    // convert_model_blocking puts into folder and file names.
    if (format != "fbx") return err("Unsupported format");
    if (!is_valid_model_id(library_id)) return err("Invalid model id");

    fs::path root;
    // A missing root and one of blanks only both end up empty here and select the default library.
    // The view points into library_root and owns nothing.
    const std::string_view trimmed = library_root ? base::trim(*library_root) : std::string_view();
    if (!trimmed.empty()) {
        if (!is_absolute_text(trimmed)) return err("Invalid model library");
        root = std::string(trimmed);
    } else {
        auto fallback = default_model_library_dir(app);
        if (!fallback) return err("Library unavailable");
        root = std::move(*fallback);
    }
    // Only the path is formed; convert_model_blocking checks that the file is there.
    fs::path model = root / library_id;

    if (!is_blender_path(blender)) return err("Select the Blender executable");
    // The text is tested before the disk is asked, so a relative path or one with a NUL never
    // reaches stat.
    if (!is_absolute_text(destination) || !is_folder(destination)) return err("Invalid destination folder");
    return model;
}

Result<std::string> convert_model_blocking(const std::string& blender, const fs::path& model,
                                           const std::string& destination, const std::string& format,
                                           const ConversionLimits& limits) {
    // Runs before the export folder is made, so a refused Blender leaves no empty folder behind.
    auto version = check_blender_version(blender, limits.version);
    if (!version) return err(version.take_error());

    struct stat st{};
    // Blender would wait on a FIFO until its time-out: only a regular file is handed to it.
    if (::stat(model.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err("Model unavailable");
    // Exactly kMaxConvertedModelBytes is still accepted.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxConvertedModelBytes) return err("Model too large");

    auto now = unix_time_ns();
    if (!now) return err("Clock error");
    // For example "korvane-fbx-1700000000000000000"; the time keeps repeated exports into one
    // destination apart.
    const fs::path folder = fs::path(destination) / ("korvane-" + format + "-" + decimal_text(*now));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err("Cannot create export folder");
    const fs::path target = folder / ("model." + format);

    auto started = os::Child::start(conversion_argv(blender, model.string(), target.string(), format));
    if (!started) return err("Cannot start Blender");
    os::Child& child = *started;
    // The steady clock is used so that setting the system time cannot shorten or stretch the
    // time-out. The version check is not counted in it.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto polled = child.try_wait();
        if (!polled) {
            child.terminate();
            return err("Cannot monitor Blender");
        }
        // Two layers: the outer one says whether the poll worked, the inner one is empty while
        // Blender still runs.
        if (*polled) {
            const int status = **polled;
            struct stat written{};
            // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED comes first; a
            // Blender killed by a signal counts as failed. Exit status 0 without a regular target
            // file is a failure too.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::stat(target.c_str(), &written) == 0 &&
                S_ISREG(written.st_mode))
                return target.string();
            return err("Blender conversion failed");
        }
        // Tested after the poll, so a Blender that has already ended is judged by its result even
        // when the limit has passed. The kill can come about one poll interval late.
        if (std::chrono::steady_clock::now() - start > limits.timeout) {
            child.terminate();
            return err("Conversion timed out");
        }
        std::this_thread::sleep_for(limits.poll);
    }
}

runtime::Task<Result<std::string>> convert_model_with(std::shared_ptr<AppHandle> app, std::string library_id,
                                                      std::optional<std::string> library_root, std::string blender,
                                                      std::string destination, std::string format,
                                                      ConvertBody convert) {
    // Runs before the first suspension on the pool, so a bad argument is answered without using a
    // worker.
    auto model = check_conversion_arguments(*app, library_id, library_root, blender, destination, format);
    if (!model) co_return err(model.take_error());
    // Captures copies, so the worker does not depend on the coroutine's own variables.
    auto work = [convert, blender, model = std::move(*model), destination, format] {
        return convert(blender, model, destination, format);
    };
    auto joined = co_await runtime::run_blocking(std::move(work));
    // The outer result tells whether the worker finished; the conversion's own error sits in the
    // inner one and is passed on unchanged.
    if (!joined) co_return err("Conversion worker failed");
    co_return std::move(joined).value();
}

runtime::Task<Result<std::string>> convert_model(std::shared_ptr<AppHandle> app, std::string library_id,
                                                      std::optional<std::string> library_root, std::string blender,
                                                      std::string destination, std::string format) {
    // Default arguments are not part of a function pointer's type, so this wrapper is needed to
    // call convert_model_blocking with its default limits through the four-parameter ConvertBody.
    constexpr ConvertBody convert = [](const std::string& b, const fs::path& m, const std::string& d,
                                       const std::string& f) { return convert_model_blocking(b, m, d, f); };
    co_return co_await convert_model_with(std::move(app), std::move(library_id), std::move(library_root),
                                          std::move(blender), std::move(destination), std::move(format), convert);
}

}  // namespace korvane::gallery
