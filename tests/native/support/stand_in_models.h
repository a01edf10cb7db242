// Generates the stand-in ONNX models of tests/fixtures/make_models.py (the twelve catalogue
// file names, tiny graphs with exactly predictable outputs) into a folder, at test time, and
// the broken variants (one folder per case, under the real file names).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/build_paths.h"

namespace korvane::testing {

// Writes the models into `folder`; false when the generator failed (its output goes to stderr).
inline bool make_stand_in_models(const std::filesystem::path& folder, bool broken = false) {
    const std::string command = "/usr/bin/python3 '" + (source_dir() / "tests/fixtures/make_models.py").string() + "' " +
                                std::string(broken ? "--broken '" : "'") + folder.string() + "'";
    return std::system(command.c_str()) == 0;
}

// The broken variants: `folder`/<case>/<model file>.
inline bool make_broken_models(const std::filesystem::path& folder) { return make_stand_in_models(folder, true); }

}  // namespace korvane::testing
