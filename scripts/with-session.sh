#!/usr/bin/env bash
# Runs a command inside a private desktop session: an Xvfb display with the openbox window
# manager, a D-Bus session bus, an unlocked throw-away keyring (Secret Service) and XDG
# folders of its own, so tests never touch the user's real data or display.
#   scripts/with-session.sh COMMAND [ARGS...]
# Set KORVANE_SESSION_NO_WM=1 to leave the window manager out.
set -euo pipefail

if [ -n "${KORVANE_SESSION_ACTIVE:-}" ]; then exec "$@"; fi
[ "$#" -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

root=$(mktemp -d /tmp/korvane-session.XXXXXX)
chmod 700 "$root"
display=""
for n in $(seq 90 250); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "with-session: no free X display" >&2; exit 1; }

Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT INT TERM

for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "with-session: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }

export DISPLAY=":$display"
export KORVANE_SESSION_ACTIVE=1
export XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
export XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# The keyring's password only guards this throw-away session's keyring.
export KORVANE_SESSION_KEYRING_PASSWORD="${KORVANE_SESSION_KEYRING_PASSWORD:-session-$$}"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

set +e
dbus-run-session -- bash -c '
  set -e
  if command -v gnome-keyring-daemon >/dev/null 2>&1; then
    eval "$(printf %s "$KORVANE_SESSION_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  fi
  if [ -z "${KORVANE_SESSION_NO_WM:-}" ] && command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    sleep 0.3
  fi
  exec "$@"
' with-session "$@"
status=$?
set -e
exit $status
