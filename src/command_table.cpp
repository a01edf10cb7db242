#include "command_table.h"

#include <vector>

#include "cpu_status.h"
#include "diagnostics.h"
#include "dispatch.h"
#include "trash.h"
#include "webview.h"

namespace korvane::commands {

// One line per bound command, in the groups and order of kSignatures:
//     bind<"cpu_status", &cpu_status>(),
std::span<const Command> live_commands() {
    static const std::vector<Command> rows = {
        // Application shell.
        bind<"save_logs", &diagnostics::save_logs>(),
        bind<"webview_status", &webview::webview_status>(),
        bind<"cpu_status", &cpu_status>(),
        bind<"delete_to_trash", &delete_to_trash>(),

        // Local AI engine.

        // Media pipeline.

        // Gallery and 3D model library.

        // Server link.
    };
    return rows;
}

}  // namespace korvane::commands
