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
# Xvfb takes the first free display itself and writes its number to fd 3: sessions started
# side by side never share one display. The file is made here, since the background job opens
# it in its own time and the loop below may read it first.
: >"$root/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 3>"$root/display" &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT INT TERM

display=""
for _ in $(seq 1 200); do
  display=$(tr -dc 0-9 <"$root/display")
  [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] && break
  display=""
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$display" ] || { echo "with-session: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }

export DISPLAY=":$display"
export KORVANE_SESSION_ACTIVE=1
export XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
export XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# The keyring's password only guards this throw-away session's keyring.
export KORVANE_SESSION_KEYRING_PASSWORD="${KORVANE_SESSION_KEYRING_PASSWORD:-session-$$}"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

# A network of its own (loopback only) where the machine allows it: WebKitWebDriver chooses the
# port of the program's inspector by taking a free one and letting it go, and two sessions side
# by side have taken the same one. The display stays reachable through its socket file.
network=()
if [ -z "${KORVANE_SESSION_SHARED_NETWORK:-}" ] && unshare --net ip link set lo up 2>/dev/null; then
  network=(unshare --net sh -c 'ip link set lo up && exec "$@"' own-network)
fi

set +e
"${network[@]}" dbus-run-session -- bash -c '
  set -e
  if command -v gnome-keyring-daemon >/dev/null 2>&1; then
    eval "$(printf %s "$KORVANE_SESSION_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  fi
  if [ -z "${KORVANE_SESSION_NO_WM:-}" ] && command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    # Ready once it manages the screen (it then announces its desktops on the root window).
    for _ in $(seq 1 400); do
      xdotool get_num_desktops >/dev/null 2>&1 && break
      sleep 0.05
    done
  fi
  exec "$@"
' with-session "$@"
status=$?
set -e
[ "$status" -eq 0 ] || echo "with-session: the session's command ended with status $status" >&2
exit $status
