#include "command_table.h"

#include <vector>

#include "dispatch.h"

namespace korvane::commands {

// One line per bound command, in the groups and order of kSignatures:
//     bind<"cpu_status", &cpu_status>(),
std::span<const Command> live_commands() {
    static const std::vector<Command> rows = {
        // Application shell.

        // Local AI engine.

        // Media pipeline.

        // Gallery and 3D model library.

        // Server link.
    };
    return rows;
}

}  // namespace korvane::commands
