// The checkout and the build folder the suites were built from. They are compiled into this
// one file only: an absolute path among the definitions of every test source made each of
// their objects differ between two clones, and a fresh clone then compiled them all again
// instead of taking them from the compiler cache.
#pragma once

#include <filesystem>

namespace korvane::testing {

const std::filesystem::path& source_dir();
const std::filesystem::path& binary_dir();

}  // namespace korvane::testing
