#!/usr/bin/env bash
# Builds the scene for web browsers: its libraries once into a cache, then the page, its files and a zip.
#
# The libraries are Debian's own source packages, fetched as the Windows build
# fetches them (scripts/debian_sources.sh) and compiled with Debian's emscripten
# into ${XDG_CACHE_HOME:-~/.cache}/somoteka-web/<key>, where the key is made of
# their exact versions and the hash of their build recipe
# (scripts/web_libraries.sh with scripts/debian_sources.sh): a second run only
# builds the program. The site
# goes into build/web/ (SOMOTEKA_WEB_SITE names another folder), the
# program's build tree beside it (build/web-cmake/), and the site's files into
# build/somoteka-1.0-web.zip, also beside it. SOMOTEKA_WEB_CACHE moves the cache.
#
#   bash scripts/web.sh            build the site and the zip
#   bash scripts/web.sh --serve    the same, then serve the site on 127.0.0.1
#                                  (--port N, default 8000) until interrupted
#   bash scripts/web.sh --figures  the same, then measure it in headless Chromium
#                                  (bench/web_figures.js; modules in build/web-node)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
serve=false
figures=false
port=8000
while [ $# -gt 0 ]; do
  case "$1" in
    --serve) serve=true ;;
    --figures) figures=true ;;
    --port) port="$2"; shift ;;
    *) echo "usage: bash scripts/web.sh [--serve [--port N] | --figures]" >&2; exit 2 ;;
  esac
  shift
done

source "$root/scripts/packages.sh"
ensure_packages "${web_packages[@]}"

cache_root=${SOMOTEKA_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/somoteka-web}
site=${SOMOTEKA_WEB_SITE:-$root/build/web}
jobs=$(nproc)
# emcc's JavaScript optimiser needs Debian's node modules, whichever node runs it.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
source "$root/scripts/web_libraries.sh"
source "$root/scripts/debian_sources.sh"

log() { printf 'web.sh: %s\n' "$*"; }

# --- Debian's sources, and the libraries once per key -------------------------
open_debian_sources
key=$( { printf '%s' "$versions"; cat "$root/scripts/web_libraries.sh" "$root/scripts/debian_sources.sh" | sha256sum | cut -d' ' -f1; } \
  | sha256sum | cut -c1-16)
libs="$cache_root/libs-$key"

if [ ! -f "$libs/versions.txt" ]; then
  log "building the libraries into $libs (once)"
  work="$cache_root/.building-$key-$$"
  # A build that failed or was cut short leaves its folder; this one replaces it.
  rm -rf "$cache_root"/.building-"$key"-* "$libs"
  mkdir -p "$work"
  started=$SECONDS
  set +e
  (set -e; build_libraries "$work") >"$cache_root/build-$key.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    tail -n 40 "$cache_root/build-$key.log"
    log "library build failed; logs in $work and $cache_root/build-$key.log"
    exit 1
  fi
  mv "$work" "$libs"
  log "libraries built in $((SECONDS - started)) s"
else
  log "libraries from the cache: $libs"
fi
flock -u 9

# --- The program, the site and the zip ----------------------------------------
build="$site-cmake"
mkdir -p "$build"
# Libraries of another key need a fresh configuration.
if [ "$(cat "$build/libraries.txt" 2>/dev/null)" != "$libs" ]; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_WEB_LIBS="$libs" \
  -DSOMOTEKA_WEB_SITE="$site" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
echo "$libs" >"$build/libraries.txt"
nice cmake --build "$build" -j "$jobs" --target web_zip
log "built: $site/ (index.html and its files) and $(ls "$(dirname "$site")"/somoteka-*-web.zip)"

if $figures; then
  ensure_packages "${web_test_packages[@]}"
  modules="$(dirname "$site")/web-node"
  bash "$root/test/web/install_modules.sh" "$modules"
  SOMOTEKA_WEB_SITE="$site" NODE_PATH="$modules/node_modules" node "$root/bench/web_figures.js"
fi

if $serve; then
  log "serving $site at http://127.0.0.1:$port/ (Ctrl+C ends it)"
  exec python3 -m http.server --bind 127.0.0.1 "$port" --directory "$site"
fi
