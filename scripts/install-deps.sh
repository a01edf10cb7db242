#!/usr/bin/env bash
# Installs everything the build, the program and the test suites need on Debian 12.
# Idempotent: packages already present are skipped, so a second run costs a few seconds.
# Works as root or through sudo.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

APT_PACKAGES=(
  # toolchain and build
  build-essential cmake pkg-config git ca-certificates ccache
  # the fuzz targets: libFuzzer and the sanitizer runtimes come with clang
  clang-14 libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev
  # window, webview, main loop (software GL and media playback for WebKit)
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libgl1-mesa-dri
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  # the page's audio recorder: MP4 (AAC) recording comes with the "bad" plugins
  gstreamer1.0-plugins-bad
  # core libraries
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libbrotli-dev
  libasio-dev libwebp-dev libpng-dev zlib1g-dev libisal-dev libvips-dev libvips-tools libstb-dev libsecret-1-dev libglib2.0-dev
  # media
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libtag1-dev
  # X11 capture and hotkey
  libx11-dev libxrandr-dev libxcomposite-dev libxres-dev libxext-dev libxfixes-dev libxtst-dev
  # test sessions and end-to-end
  xvfb xauth dbus dbus-x11 openbox xdotool xclip gnome-keyring libsecret-tools webkit2gtk-driver iproute2
  # a private sound server whose pipe source is the microphone of the voice suites
  pulseaudio pulseaudio-utils
  # fixture generators
  python3 python3-numpy python3-onnx
)
# Node.js 20 with npm (the nodesource build ships npm inside the nodejs package)
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

# One query for all packages (one read of dpkg's database, not one per package).
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "install-deps: system packages present"
fi

# Interface packages, pinned by the lockfile. The ONNX Runtime package is installed with
# --ignore-scripts: its install script would download a binary; the shared library it ships
# inside the package is all the build needs.
install_npm() {
  local dir=$1
  [ -f "$dir/package.json" ] || return 0
  local stamp="$dir/node_modules/.install-stamp"
  if [ -f "$stamp" ] && [ "$stamp" -nt "$dir/package-lock.json" ] && [ "$stamp" -nt "$dir/package.json" ]; then
    echo "install-deps: $dir/node_modules up to date"
    return 0
  fi
  echo "install-deps: npm ci in $dir"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  touch "$stamp"
}

install_npm "$here/third_party/onnxruntime"
install_npm "$here/web"
install_npm "$here/tests/e2e"
