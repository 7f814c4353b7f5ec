#!/usr/bin/env bash
# Installs the Debian packages and npm packages that are missing.
#   install-deps.sh run    what building and running the companion needs
#   install-deps.sh test   that, and what the tests need beyond it (the page
#                          tests' Chromium, the desktop tests' window managers,
#                          Clang for the fuzz targets, mingw-w64 and Wine for
#                          the Windows build)
# Safe to run again: it only installs what is missing, and says what it
# installs and how much it downloads.
set -euo pipefail
cd "$(dirname "$0")/.."
profile="${1:-test}"

run_packages=(
  build-essential cmake pkg-config ninja-build
  nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libsodium-dev libzip-dev
  libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxext-dev
  # The build tree is the tests' own, so that nothing is compiled twice: its
  # configuration needs GoogleTest's, Google Benchmark's and XTest's headers
  # (a few MB).
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev
)
test_packages=(
  imagemagick librsvg2-bin
  xvfb xauth openbox metacity xfwm4 xdotool x11-utils wmctrl trayer dbus-x11
  openssl zip unzip python3 acl
  chromium
  clang libclang-rt-dev
  # The Windows build: the cross compiler (posix threads), Wine to run its
  # tests, GoogleTest's sources to build it for Windows, Debian's mingw-w64
  # zlib, and what scripts/build-win-libs.sh needs to fetch and build the
  # other libraries from Debian's source packages.
  g++-mingw-w64-x86-64-posix wine wine64 googletest
  libz-mingw-w64-dev dpkg-dev autoconf automake libtool make
)

case "$profile" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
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
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing Debian packages: ${missing[*]}"
  echo "reading the package lists (apt-get update)…"
  $sudo_cmd apt-get update -qq
  # apt's own lines say how many packages it installs with what they need, how
  # much it downloads and how much room they take; then a line for every 50
  # packages downloaded, unpacked and set up, so a first run, which takes several
  # minutes here, says where it is.
  echo "downloading and installing them with what they need…"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends \
    "${missing[@]}" | awk '
      /^[0-9]+ upgraded, [0-9]+ newly installed/ { print; total = $1 + $3; fflush(); next }
      /^(Need to get|After this operation)/ { print; fflush(); next }
      /^Get:/ { if (++got % 50 == 0) { print "  downloaded " got " of " total " packages"; fflush() } next }
      /^Unpacking / { if (++unpacked % 50 == 0) { print "  unpacked " unpacked " of " total " packages"; fflush() } next }
      /^Setting up / { if (++set % 50 == 0) { print "  set up " set " of " total " packages"; fflush() } next }
      END { if (set) print "  set up " set " packages" }' || true
  for p in "${missing[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "could not install $p" >&2
      exit 1
    fi
  done
fi

# npm: the page font for the program; the page tests' browser driver and the
# accessibility checker as well for the tests (the driver uses Debian's Chromium
# and downloads no browser).
if [ -f package.json ]; then
  stamp="node_modules/.quillmark-$profile"
  if [ ! -f "$stamp" ] || [ package.json -nt "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
    echo "installing npm packages ($profile) into node_modules/…"
    if [ "$profile" = run ]; then
      npm install --omit=dev --no-audit --no-fund --loglevel=error
    else
      npm install --no-audit --no-fund --loglevel=error
      touch node_modules/.quillmark-run
    fi
    touch "$stamp"
  fi
fi
