#!/usr/bin/env bash
# Cross-builds the scene for 64-bit Windows: its libraries once into a cache, then the program, its zips
# and its installer.
#
# The libraries are Debian's own source packages, fetched through a source list
# private to this build (the machine's apt setup is not touched) and built with
# mingw-w64 into ${XDG_CACHE_HOME:-~/.cache}/somoteka-windows/<key>, where the
# key is made of their exact versions and the hash of their build recipe
# (scripts/windows_libraries.sh with scripts/debian_sources.sh): a second run
# only builds the program. SOMOTEKA_WINDOWS_CACHE moves the cache,
# SOMOTEKA_WINDOWS_BUILD the program's build folder (default build/windows).
#
#   bash scripts/windows.sh                 everything, the frame capture tool too
#   bash scripts/windows.sh --shipped-only  only what ships: the scene's program,
#                                           the zips and the installer
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=()
case "${1:-}" in
  "") ;;
  --shipped-only) targets=(--target somoteka lgpl_sources_zip) ;;
  *) echo "usage: bash scripts/windows.sh [--shipped-only]" >&2; exit 2 ;;
esac
source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}" "${windows_packages[@]}"

host=x86_64-w64-mingw32
cache_root=${SOMOTEKA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/somoteka-windows}
build=${SOMOTEKA_WINDOWS_BUILD:-$root/build/windows}
jobs=$(nproc)
source "$root/scripts/windows_libraries.sh"

log() { printf 'windows.sh: %s\n' "$*"; }

# --- Debian's sources, through a private source list -------------------------
source "$root/scripts/debian_sources.sh"
open_debian_sources
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
key=$( { printf '%s' "$versions"; cat "$root/scripts/windows_libraries.sh" "$root/scripts/debian_sources.sh" | sha256sum | cut -d' ' -f1; } \
  | sha256sum | cut -c1-16)
libs="$cache_root/libs-$key"
prefix="$libs/prefix"

# --- The libraries, once per key ---------------------------------------------
if [ ! -f "$libs/versions.txt" ]; then
  log "building the libraries into $libs (once)"
  work="$cache_root/.building-$key-$$"
  rm -rf "$work"
  mkdir -p "$work"
  started=$SECONDS
  # Built under its final name, since libtool and pkg-config files keep their prefix.
  rm -rf "$libs"
  ln -s "$(basename "$work")" "$libs"
  if ! build_libraries "$libs"; then
    rm -f "$libs"
    log "library build failed; logs in $work"
    exit 1
  fi
  rm -f "$libs"
  mv "$work" "$libs"
  log "libraries built in $((SECONDS - started)) s"
else
  log "libraries from the cache: $libs"
fi

flock -u 9

# --- The program and its zips ------------------------------------------------
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
mkdir -p "$build"
# pkg-config's answers stay in CMake's cache: libraries of another key need a fresh one.
if [ "$(cat "$build/libraries.txt" 2>/dev/null)" != "$libs" ]; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DSOMOTEKA_WINDOWS_LIBS="$libs" >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
echo "$libs" >"$build/libraries.txt"
nice cmake --build "$build" -j "$jobs" "${targets[@]}"
# The program's folder, then its zip and its installer, made with Debian's NSIS.
cmake --build "$build" --target installer >"$build/installer.log" 2>&1 \
  || { cat "$build/installer.log"; exit 1; }
log "built: $(ls "$build"/somoteka-*-win64.zip "$build"/somoteka-*-win64-setup.exe \
  "$build"/somoteka-*-lgpl-sources.zip | tr '\n' ' ')"
