#!/usr/bin/env bash
# Cross-builds the Windows build's libraries with mingw-w64 from Debian's
# source packages: libcurl (TLS through Schannel, so Windows' own certificate
# store is used), libsodium, libzip (crypto through Windows' own), brotli and
# simdjson, all static, into one prefix outside the clone. zlib is Debian's
# own mingw-w64 build (package libz-mingw-w64-dev).
#
# The prefix is named after a digest of its recipe (this script, the source
# list script, the committed configure answers in scripts/win-libs/, the cross
# toolchain file, the compiler, Debian's mingw zlib and CMake): while none of
# them changes, a finished prefix is reused and nothing is fetched or built.
# The sources are fetched with apt-get source through a deb-src list made from
# the system's own apt sources and an apt state of the cache's own, so the
# system's files and package lists stay as they are. The five libraries build
# side by side.
#
# Prints the prefix's path as its only line on standard output; progress goes
# to standard error. QM_WIN_LIBS_CACHE moves the cache (default
# ~/.cache/quillmark-win-libs), QM_BUILD_JOBS caps each library's parallel
# jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${QM_WIN_LIBS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-win-libs}"
jobs="${QM_BUILD_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cache_answers="$root/scripts/win-libs"
mingw_root="/usr/$host"
packages=(brotli simdjson libzip libsodium curl)

say() { printf '%s\n' "$*" >&2; }
fail() { say "build-win-libs: $*"; exit 1; }

for tool in "$host-gcc-posix" "$host-g++-posix" "$host-ar" cmake ninja apt-get dpkg-source autoreconf make sha256sum flock; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (run scripts/install-deps.sh)"
done
[ -f "$mingw_root/lib/libz.a" ] && [ -f "$mingw_root/include/zlib.h" ] \
  || fail "Debian's mingw-w64 zlib is missing (package libz-mingw-w64-dev)"

recipe() {
  sha256sum "$root/scripts/build-win-libs.sh" "$root/scripts/deb-src-list.sh" "$toolchain" \
    "$cache_answers"/* | cut -d' ' -f1
  "$host-gcc-posix" --version | head -n1
  dpkg-query -W -f='${Package} ${Version}\n' libz-mingw-w64-dev
  cmake --version | head -n1
}
key="$(recipe | sha256sum | cut -c1-16)"
prefix="$cache/prefix-$key"

mkdir -p "$cache"
# One build at a time per cache: a second run waits and then finds the prefix.
exec 9>"$cache/lock"
flock 9
if [ -f "$prefix/recipe.txt" ]; then
  say "Windows libraries: reusing $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

started=$SECONDS
work="$(mktemp -d "$cache/work-XXXXXX")"
stage="$work/prefix"
logs="$work/logs"
mkdir -p "$stage" "$logs"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# apt with a source list and state of its own: the deb-src entries made from
# the system's own apt sources (scripts/deb-src-list.sh).
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
bash "$root/scripts/deb-src-list.sh" "$apt_dir"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
)
say "Windows libraries: fetching the source packages"
# A source of the system's that has no source packages (a vendor's binary
# repository) makes apt-get update fail; the others' lists are still there.
apt-get "${apt_opts[@]}" -qq update >"$logs/apt-update.log" 2>&1 \
  || say "  apt-get update reported errors; going on with the sources it could read"
src="$work/src"
mkdir -p "$src"
# The newest version first; when a mirror lacks its files, the next one listed.
fetch_source() {
  local name="$1" version
  for version in $(apt-cache "${apt_opts[@]}" madison "$name" 2>/dev/null \
                   | awk -F'|' '$3 ~ /Sources/ { gsub(/ /, "", $2); print $2 }' | sort -u -r -V); do
    if (cd "$src" && apt-get "${apt_opts[@]}" -qq --only-source source "$name=$version") >>"$logs/apt-source.log" 2>&1; then
      return 0
    fi
    say "  $name $version could not be fetched; trying an older one"
    rm -rf "$src/$name"[-_]*
  done
  cat "$logs/apt-update.log" "$logs/apt-source.log" >&2
  fail "apt-get source $name failed"
}
for p in "${packages[@]}"; do
  fetch_source "$p"
done

source_dir() {
  local dir
  dir="$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$1-[0-9]*" | head -n1)"
  [ -n "$dir" ] || fail "no source folder for $1"
  printf '%s\n' "$dir"
}

# Each library builds in a subshell of its own, side by side with the others
# (none needs another: libzip and curl need only Debian's zlib), its output in
# its own log.
cmake_lib() {
  local name="$1" dir
  shift
  dir="$(source_dir "$name")"
  cmake -S "$dir" -B "$work/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_FIND_ROOT_PATH="$mingw_root;$stage" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DZLIB_LIBRARY="$mingw_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw_root/include" \
    "$@"
  cmake --build "$work/build-$name" -j "$jobs"
  cmake --install "$work/build-$name"
}

build_brotli() { cmake_lib brotli -DBROTLI_DISABLE_TESTS=ON; }
build_simdjson() { cmake_lib simdjson -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON; }
build_libzip() {
  cmake_lib libzip \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

# curl through its own makefile for mingw (lib/Makefile.mk), which takes its
# settings from lib/config-win32.h and runs no configure checks: Schannel
# with SSPI, zlib, IPv6, Unicode file names, HTTP(S) only (no LDAP, SSH,
# HTTP/2, IDN, PSL, brotli or zstd), the static library only. CFLAGS and
# CPPFLAGS come through the environment: given on make's command line they
# would replace the makefile's own.
build_curl() {
  local dir
  dir="$(source_dir curl)"
  mkdir -p "$dir/lib/$host" "$stage/lib" "$stage/include/curl"
  CFLAGS="-O2" CPPFLAGS="-DHTTP_ONLY -DCURL_STATICLIB" \
    make -C "$dir/lib" -f Makefile.mk -j "$jobs" libcurl.a \
    TRIPLET="$host" CC="$host-gcc-posix" AR="$host-ar" \
    CFG=-schannel-sspi-zlib-ipv6-unicode ZLIB_PATH="$mingw_root"
  cp "$dir/lib/libcurl.a" "$stage/lib/"
  cp "$dir"/include/curl/*.h "$stage/include/curl/"
}

# libsodium: Debian's source has no configure script; autoreconf makes one,
# and configure takes its answers from the committed cache (a copy: configure
# writes to it).
build_libsodium() {
  local dir
  dir="$(source_dir libsodium)"
  cp "$cache_answers/libsodium-config.cache" "$work/libsodium-config.cache"
  (cd "$dir" && autoreconf -fi)
  (cd "$dir" && ./configure --host="$host" --prefix="$stage" \
    --cache-file="$work/libsodium-config.cache" \
    --disable-shared --enable-static --disable-ssp --disable-dependency-tracking \
    CC="$host-gcc-posix" CFLAGS='-O2')
  make -C "$dir" -j "$jobs"
  make -C "$dir" install
}

declare -A pids=()
for p in "${packages[@]}"; do
  say "Windows libraries: $p ($(basename "$(source_dir "$p")")) started"
  # errexit holds inside the subshell: its first failing step ends it.
  ( t=$SECONDS
    "build_$p" >"$logs/$p.log" 2>&1
    say "  $p: $((SECONDS - t)) s" ) &
  pids[$p]=$!
done
failed=()
for p in "${packages[@]}"; do
  wait "${pids[$p]}" || failed+=("$p")
done
for p in "${failed[@]}"; do
  say "--- $p (last lines of its log)"
  tail -n 40 "$logs/$p.log" >&2
done
[ ${#failed[@]} -eq 0 ] || fail "failed: ${failed[*]}"

for lib in libcurl.a libsodium.a libzip.a libsimdjson.a libbrotlidec-static.a libbrotlienc-static.a libbrotlicommon-static.a; do
  [ -f "$stage/lib/$lib" ] || fail "$lib was not built"
done

{
  echo "# Windows libraries built by scripts/build-win-libs.sh in $((SECONDS - started)) s"
  recipe
  for p in "${packages[@]}"; do
    basename "$(source_dir "$p")"
  done
} >"$stage/recipe.txt"
rm -rf "$prefix"
mv "$stage" "$prefix"
say "Windows libraries: built in $((SECONDS - started)) s into $prefix"
printf '%s\n' "$prefix"
