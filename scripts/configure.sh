#!/usr/bin/env bash
# Configures a build folder with CMake only when it has not been configured with these same
# arguments: a repeated make then goes straight to the build tool, which re-runs CMake by
# itself when a CMakeLists.txt or a folder it globs has changed.
#   scripts/configure.sh BUILD_DIR [CMAKE_ARGUMENT...]
set -euo pipefail
dir=$1
shift
stamp="$dir/.configured-with"
wanted=$(printf '%q ' "$@")
if [ -f "$dir/CMakeCache.txt" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi
rm -f "$stamp"
cmake -S . -B "$dir" "$@" >/dev/null
printf '%s' "$wanted" >"$stamp"
