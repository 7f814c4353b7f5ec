#!/usr/bin/env bash
# Installs the Debian packages and npm packages the build and the tests need.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config ninja-build
  nlohmann-json3-dev libsimdjson-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libsodium-dev libzip-dev libbrotli-dev brotli
  libx11-dev libxext-dev libxtst-dev
  xvfb xauth openbox metacity xdotool x11-utils wmctrl trayer dbus-x11
  imagemagick librsvg2-bin openssl zip unzip python3 acl
  chromium
  clang libclang-rt-dev
  # The Windows build: the cross compiler (posix threads), Wine to run its
  # tests, GoogleTest's sources to build it for Windows, Debian's mingw-w64
  # zlib, and what scripts/build-win-libs.sh needs to fetch and build the
  # other libraries from Debian's source packages.
  g++-mingw-w64-x86-64-posix wine wine64 googletest
  libz-mingw-w64-dev dpkg-dev autoconf automake libtool make
)
# Node.js and npm may come from another source than Debian's packages.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f package.json ] && { [ ! -d node_modules ] || [ package.json -nt node_modules ]; }; then
  npm install --no-audit --no-fund --loglevel=error
  touch node_modules
fi
