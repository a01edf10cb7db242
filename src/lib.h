// Process start-up: the one function that main() runs.
#pragma once

namespace korvane {

// Performs every start-up step in order and runs the event loop. Returns the process's
// exit code.
int run(int argc, char** argv);

}  // namespace korvane
