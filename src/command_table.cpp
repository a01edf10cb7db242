#include "command_table.h"

#include <vector>

#include "capture.h"
#include "cpu_status.h"
#include "diagnostics.h"
#include "dispatch.h"
#include "models.h"
#include "trash.h"
#include "webview.h"

namespace korvane::commands {

namespace {

// Wrappers: glue between a row and a body whose parameters differ from the row's arguments.

bool check_model_exists(const AppHandle& app, const std::string& filename) {
    return models::check_model_exists(app, filename);
}

// The capture module also has backend-taking forms of these names.
Result<std::string> capture_window(std::uint32_t window_id) { return capture::capture_window(window_id); }
Result<std::string> capture_region_global(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return capture::capture_region_global(x, y, width, height);
}
Result<std::vector<capture::CaptureWindowInfo>> list_capture_windows() { return capture::list_capture_windows(); }
Result<std::vector<capture::MonitorInfo>> list_monitors() { return capture::list_monitors(); }
Result<capture::DesktopBounds> get_virtual_desktop_bounds() { return capture::get_virtual_desktop_bounds(); }

}  // namespace

// One line per bound command, in the groups and order of kSignatures:
//     bind<"cpu_status", &cpu_status>(),
std::span<const Command> live_commands() {
    static const std::vector<Command> rows = {
        // Application shell.
        bind<"save_logs", &diagnostics::save_logs>(),
        bind<"log_client_info", &diagnostics::log_client_info>(),
        bind<"log_client_error", &diagnostics::log_client_error>(),
        bind<"webview_status", &webview::webview_status>(),
        bind<"cpu_status", &cpu_status>(),
        bind<"capture_window", &capture_window>(),
        bind<"capture_region_global", &capture_region_global>(),
        bind<"list_capture_windows", &list_capture_windows>(),
        bind<"list_monitors", &list_monitors>(),
        bind<"get_virtual_desktop_bounds", &get_virtual_desktop_bounds>(),
        bind<"delete_to_trash", &delete_to_trash>(),

        // Local AI engine.
        bind<"check_model_exists", &check_model_exists>(),
        bind<"get_models_directory", &models::get_models_directory>(),
        bind<"get_default_models_directory", &models::get_default_models_directory>(),

        // Media pipeline.

        // Gallery and 3D model library.

        // Server link.
    };
    return rows;
}

}  // namespace korvane::commands
