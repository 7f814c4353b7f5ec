#!/usr/bin/env bash
# Fetches the WebView2 SDK package (Microsoft.Web.WebView2) at its pinned
# version with `dotnet restore` into a cache outside the clone, checks the
# package file against the SHA-512 pinned here, and prints the package's
# folder (holding build/native/include and build/native/x64/WebView2Loader.dll)
# as its only line on standard output. Nothing of the SDK is kept in the
# repository; the package source is the one dotnet's own configuration names.
#
# QM_WEBVIEW2_CACHE moves the cache (default ~/.cache/quillmark-webview2).
# Exits 3, with one line on standard error, when dotnet is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
version=1.0.4314.35
# Base64 SHA-512 of microsoft.web.webview2.$version.nupkg.
sha512='cOaiVqP3BmQHMnxGpZzANM22tUXgycrisyJHjIGNzIaMsm8iXj7Kx+ceYg+RbYwJtzT009qfcFTocvVLY+ekMw=='
cache="${QM_WEBVIEW2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-webview2}"

say() { printf '%s\n' "$*" >&2; }
fail() { say "fetch-webview2: $*"; exit 1; }

if ! command -v dotnet >/dev/null 2>&1; then
  say "fetch-webview2: the .NET SDK (dotnet) is missing, so the WebView2 SDK cannot be fetched"
  exit 3
fi

package="$cache/packages/microsoft.web.webview2/$version"
nupkg="$package/microsoft.web.webview2.$version.nupkg"
checked() {
  [ -f "$nupkg" ] || return 1
  local got
  got="$(openssl dgst -sha512 -binary "$nupkg" | base64 -w0)"
  [ "$got" = "$sha512" ]
}
usable() {
  [ -f "$package/build/native/include/WebView2.h" ] \
    && [ -f "$package/build/native/x64/WebView2Loader.dll" ]
}

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if ! { checked && usable; }; then
  rm -rf "$package"
  work="$(mktemp -d "$cache/restore-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  cp "$root/tools/webview2/webview2-sdk.csproj" "$work/"
  say "WebView2 SDK: fetching Microsoft.Web.WebView2 $version"
  if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
       dotnet restore "$work/webview2-sdk.csproj" -p:WebView2Version="$version" \
       --packages "$cache/packages" >"$work/restore.log" 2>&1; then
    cat "$work/restore.log" >&2
    fail "dotnet restore failed"
  fi
  if ! checked; then
    rm -rf "$package"
    fail "the package's SHA-512 is not the pinned one; it was removed"
  fi
  usable || fail "the package lacks build/native/include/WebView2.h or the x64 WebView2Loader.dll"
fi
printf '%s\n' "$package"
