#!/usr/bin/env bash
# End-to-end tests: the real program driven through WebKitWebDriver.
#   tests/e2e/run.sh BUILD_DIR [FILE.test.mjs ...]   (every file, or the ones named)
# Files run side by side, each in a private session of its own (see run-files.mjs); E2E_JOBS
# sets how many at once.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [FILE.test.mjs ...]}" && pwd)
shift
export KORVANE_BINARY="$build/korvane"
[ -x "$KORVANE_BINARY" ] || { echo "run.sh: $KORVANE_BINARY is missing; build first" >&2; exit 1; }
# WebKit's bubblewrap sandbox cannot start as root.
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export LIBGL_ALWAYS_SOFTWARE=1
exec node "$here/run-files.mjs" "$build" "$@"
