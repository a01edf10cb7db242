// Child processes of the program: a program started from an argument vector (never through a
// shell), in a process group of its own, with its standard streams on /dev/null and no other
// descriptor of this process inherited, and waited for within a time limit.
//
// What can fail: the program not being found, starting it, waiting for it, it exiting with a
// status other than 0, being killed or running past its limit (then its whole group is killed).
// Thread-safe: no shared state; the environment is read, never changed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvane::os {

// Runs `argv` (argv[0] looked up on PATH when it has no slash) without a shell, in a process
// group of its own, its input and output on /dev/null and no other descriptor of ours open;
// fails when it is not found, exits with a status other than 0, is killed or runs longer than
// `limit` (then its group is killed).
Status run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Where `name` is found on PATH as an executable file, or empty.
std::filesystem::path find_on_path(const std::string& name);

}  // namespace korvane::os
