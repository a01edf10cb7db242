/*
 * Turns the two path macros set at build time into function-local statics, each built on first
 * call and returned by reference.
 */
#include "support/build_paths.h"

namespace korvane::testing {

const std::filesystem::path& source_dir() {
    static const std::filesystem::path dir = KORVANE_SOURCE_DIR;
    return dir;
}

const std::filesystem::path& binary_dir() {
    static const std::filesystem::path dir = KORVANE_BINARY_DIR;
    return dir;
}

}  // namespace korvane::testing
