/*
 * Makes the path absolute and hands it to GIO's trash call, turning a failure into an error text.
 */
#include "os/trash.h"

#include <filesystem>
#include <memory>

#include <gio/gio.h>

namespace korvane::os {

Status delete_to_trash(const std::string& path) {
    if (path.empty()) return err("Error trashing file: the path is empty");
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return err(ec.message());
    // The smart pointer drops the GFile reference on both return paths.
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(absolute.c_str()), g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return {};
    // Copied into the string before g_clear_error frees the original text.
    std::string message = error != nullptr ? error->message : "Error trashing file";
    g_clear_error(&error);
    return err(std::move(message));
}

}  // namespace korvane::os
