#!/usr/bin/env bash
# Cross-builds the Windows build's libraries with mingw-w64 from Debian's
# source packages: libcurl (TLS through Schannel, so Windows' own certificate
# store is used), libsodium, libzip (crypto through Windows' own), brotli and
# simdjson, all static, into one prefix outside the clone. zlib is Debian's
# own mingw-w64 build (package libz-mingw-w64-dev).
#
# The prefix is named after a digest of its recipe (this script, the cross
# toolchain file, the compiler, Debian's mingw zlib and CMake): while none of
# them changes, a finished prefix is reused and nothing is fetched or built.
# The sources are fetched with apt-get source through a source list and apt
# state of the cache's own, so the system's package lists stay as they are.
#
# Prints the prefix's path as its only line on standard output; progress goes
# to standard error. QM_WIN_LIBS_CACHE moves the cache (default
# ~/.cache/quillmark-win-libs), QM_BUILD_JOBS caps the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${QM_WIN_LIBS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-win-libs}"
jobs="${QM_BUILD_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
mingw_root="/usr/$host"
packages=(brotli simdjson libzip libsodium curl)

say() { printf '%s\n' "$*" >&2; }
fail() { say "build-win-libs: $*"; exit 1; }

for tool in "$host-gcc-posix" "$host-g++-posix" cmake ninja apt-get dpkg-source autoreconf make sha256sum flock; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (run scripts/install-deps.sh)"
done
[ -f "$mingw_root/lib/libz.a" ] && [ -f "$mingw_root/include/zlib.h" ] \
  || fail "Debian's mingw-w64 zlib is missing (package libz-mingw-w64-dev)"

recipe() {
  sha256sum "$0" "$toolchain" | cut -d' ' -f1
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

# apt with a source list and state of its own.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
cat >"$apt_dir/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
)
say "Windows libraries: fetching the source packages"
apt-get "${apt_opts[@]}" -qq update >"$logs/apt-update.log" 2>&1 \
  || { cat "$logs/apt-update.log" >&2; fail "apt-get update failed"; }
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
  cat "$logs/apt-source.log" >&2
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

run_logged() {
  local name="$1"
  shift
  if ! "$@" >>"$logs/$name.log" 2>&1; then
    tail -n 40 "$logs/$name.log" >&2
    fail "$name failed"
  fi
}

cmake_lib() {
  local name="$1" dir
  shift
  dir="$(source_dir "$name")"
  local t=$SECONDS
  say "Windows libraries: $name ($(basename "$dir"))"
  run_logged "$name" cmake -S "$dir" -B "$work/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_FIND_ROOT_PATH="$mingw_root;$stage" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DZLIB_LIBRARY="$mingw_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw_root/include" \
    "$@"
  run_logged "$name" cmake --build "$work/build-$name" -j "$jobs"
  run_logged "$name" cmake --install "$work/build-$name"
  say "  $name: $((SECONDS - t)) s"
}

cmake_lib brotli -DBROTLI_DISABLE_TESTS=ON
cmake_lib simdjson -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
cmake_lib libzip \
  -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
cmake_lib curl \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF \
  -DCURL_USE_BEARSSL=OFF -DCURL_USE_GNUTLS=OFF -DCURL_USE_NSS=OFF \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNICODE=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
  -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DCURL_LTO=OFF

# libsodium: Debian's source has no configure script; autoreconf makes one.
dir="$(source_dir libsodium)"
t=$SECONDS
say "Windows libraries: libsodium ($(basename "$dir"))"
run_logged libsodium bash -c "cd '$dir' && autoreconf -fi"
run_logged libsodium bash -c "cd '$dir' && ./configure --host=$host --prefix='$stage' \
  --disable-shared --enable-static --disable-ssp --disable-dependency-tracking \
  CC=$host-gcc-posix CFLAGS='-O2'"
run_logged libsodium make -C "$dir" -j "$jobs"
run_logged libsodium make -C "$dir" install
say "  libsodium: $((SECONDS - t)) s"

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
