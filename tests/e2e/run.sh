#!/usr/bin/env bash
# End-to-end tests: the real program driven through WebKitWebDriver.
#   tests/e2e/run.sh BUILD_DIR   (inside scripts/with-session.sh, which gives the display)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
export KORVANE_BINARY="$build/korvane"
[ -x "$KORVANE_BINARY" ] || { echo "run.sh: $KORVANE_BINARY is missing; build first" >&2; exit 1; }
# WebKit's bubblewrap sandbox cannot start as root.
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export LIBGL_ALWAYS_SOFTWARE=1
cd "$here"
# A file that runs out of time leaves its program and driver behind, holding the runner's
# output open: --test-force-exit ends the run anyway. The limit holds for each case and for each
# file as a whole; the longest file (the 3D view's) takes about a minute at rest and twice that
# on a busy machine.
exec node --test --test-force-exit --test-concurrency=1 --test-timeout=300000 ./*.test.mjs
