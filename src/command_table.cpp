#include "command_table.h"

#include <vector>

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
