#!/usr/bin/env bash
# Cross-builds the scene for 64-bit Windows: its libraries once into a cache, then the program and its zips.
#
# The libraries are Debian's own source packages, fetched through a source list
# private to this build (the machine's apt setup is not touched) and built with
# mingw-w64 into ${XDG_CACHE_HOME:-~/.cache}/somoteka-windows/<key>, where the
# key is made of their exact versions and this script's hash: a second run
# only builds the program. SOMOTEKA_WINDOWS_CACHE moves the cache,
# SOMOTEKA_WINDOWS_BUILD the program's build folder (default build/windows).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}" "${windows_packages[@]}"

host=x86_64-w64-mingw32
cache_root=${SOMOTEKA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/somoteka-windows}
build=${SOMOTEKA_WINDOWS_BUILD:-$root/build/windows}
jobs=$(nproc)
# The frame-rate manager comes from SDL2_gfx, whose Debian tarball the archive
# does not serve: only its upstream (orig) tarball is used.
packages=(zlib libpng1.6 libogg libvorbis freetype libsdl1.2 sdl-mixer1.2 libsdl2-gfx)
# The sources shipped beside the zip: the LGPL libraries.
lgpl_packages=(libsdl1.2 sdl-mixer1.2)

log() { printf 'windows.sh: %s\n' "$*"; }

# --- Debian's sources, through a private source list -------------------------
apt_dir="$cache_root/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root -o Debug::NoLocking=1
)
# The index is small; without a network the last one still names what the cache holds.
if ! apt-get "${apt_options[@]}" update -qq >"$apt_dir/update.log" 2>&1; then
  ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1 || { cat "$apt_dir/update.log"; exit 1; }
  log "source index not refreshed (offline?); using the last one"
fi

versions=""
for package in "${packages[@]}"; do
  version=$(apt-cache "${apt_options[@]}" showsrc --only-source "$package" \
    | sed -n 's/^Version: //p' | sort -V | tail -n 1)
  [ -n "$version" ] || { log "no source package $package"; exit 1; }
  versions+="$package $version"$'\n'
done
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
key=$( { printf '%s' "$versions"; sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1; } \
  | sha256sum | cut -c1-16)
libs="$cache_root/libs-$key"
prefix="$libs/prefix"

# --- The libraries, once per key ---------------------------------------------
build_libraries() {
  local work="$1" P="$1/prefix"
  local src="$work/src" dl="$work/sources"
  mkdir -p "$src" "$dl" "$P/bin" "$P/lib/pkgconfig" "$P/include" "$work/licences"
  log "fetching Debian's sources"
  for package in "${packages[@]}"; do
    local version=${versions#*"$package "}
    version=${version%%$'\n'*}
    # libsdl2-gfx's Debian tarball answers 404; everything else must arrive whole.
    (cd "$dl" && apt-get "${apt_options[@]}" source --download-only -qq "$package=$version" \
      >"$work/fetch-$package.log" 2>&1) || [ "$package" = libsdl2-gfx ] \
      || { cat "$work/fetch-$package.log"; return 1; }
  done
  ls "$dl"/libsdl2-gfx_*.orig.tar.* >/dev/null
  for dsc in "$dl"/*.dsc; do
    case "$dsc" in *libsdl2-gfx*) continue ;; esac
    local name
    name=$(basename "$dsc" .dsc)
    dpkg-source --no-check -x "$dsc" "$src/${name%%_*}" >"$work/unpack-${name%%_*}.log" 2>&1
  done
  mkdir -p "$src/libsdl2-gfx"
  tar -xf "$dl"/libsdl2-gfx_*.orig.tar.* -C "$src/libsdl2-gfx" --strip-components=1

  export PKG_CONFIG_LIBDIR="$P/lib/pkgconfig" PKG_CONFIG_PATH=""
  local cc="$host-gcc-posix"
  local configure=(--host="$host" --prefix="$P" --enable-shared --disable-static
    CC="$cc" CPPFLAGS="-I$P/include" LDFLAGS="-L$P/lib")

  log "zlib"
  (
    cd "$src/zlib"
    local objects=()
    for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
                inftrees trees uncompr zutil; do
      "$cc" -O2 -c "$file.c" -o "$file.o"
      objects+=("$file.o")
    done
    "$cc" -shared -o "$P/bin/zlib1.dll" "${objects[@]}" -Wl,--out-implib,"$P/lib/libz.dll.a"
    cp zlib.h zconf.h "$P/include/"
    sed -e "s|@prefix@|$P|" -e 's|@exec_prefix@|${prefix}|' -e 's|@libdir@|${exec_prefix}/lib|' \
        -e 's|@sharedlibdir@|${libdir}|' -e 's|@includedir@|${prefix}/include|' \
        -e "s|@VERSION@|$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' zlib.h)|" \
        zlib.pc.in >"$P/lib/pkgconfig/zlib.pc"
  ) >"$work/build-zlib.log" 2>&1

  build_autotools() {
    local name="$1"
    shift
    log "$name"
    (cd "$src/$name" && ./configure "${configure[@]}" "$@" && make -j"$jobs" && make install) \
      >"$work/build-$name.log" 2>&1 || { tail -n 40 "$work/build-$name.log"; return 1; }
  }
  build_autotools libpng1.6
  build_autotools libogg
  build_autotools libvorbis --disable-docs --disable-examples --disable-oggtest
  build_autotools freetype --with-zlib=yes --with-png=no --with-bzip2=no --with-harfbuzz=no \
    --with-brotli=no

  # Debian's patch keeps -lpthread out of sdl-config, and with it the Windows
  # entry point libraries: undo it. Without a console there is no one to read
  # stdout.txt, so SDL's redirection of the standard streams stays off.
  (cd "$src/libsdl1.2" && patch -R -p1 <debian/patches/dont_propagate_lpthread.diff) \
    >"$work/patch-libsdl1.2.log"
  build_autotools libsdl1.2 --disable-stdio-redirect
  log "sdl-mixer1.2"
  (
    cd "$src/sdl-mixer1.2"
    ./configure "${configure[@]}" --with-sdl-prefix="$P" --disable-music-mod --disable-music-midi \
      --disable-music-mp3 --disable-music-flac --disable-music-cmd --enable-music-ogg \
      --disable-music-ogg-shared --enable-music-wave --disable-sdltest --disable-smpegtest
    # The demo programs do not link for Windows; only the library is needed.
    make -j"$jobs" build/libSDL_mixer.la
    make install-hdrs install-lib
  ) >"$work/build-sdl-mixer1.2.log" 2>&1 || { tail -n 40 "$work/build-sdl-mixer1.2.log"; return 1; }

  log "the frame-rate manager of SDL2_gfx"
  (
    cd "$src/libsdl2-gfx"
    "$cc" -O2 -c SDL2_framerate.c -I"$P/include/SDL" -o SDL2_framerate.o
    "$host-ar" rcs "$P/lib/libSDL2_framerate.a" SDL2_framerate.o
    cp SDL2_framerate.h "$P/include/SDL/"
    printf '%s\n' '/* SDL_gfx 1.2'"'"'s header name for the same frame-rate manager. */' \
      '#include "SDL2_framerate.h"' >"$P/include/SDL/SDL_framerate.h"
  ) >"$work/build-framerate.log" 2>&1

  # The licences of what ships, named after the library.
  local l="$work/licences"
  cp "$src/zlib/debian/copyright" "$l/zlib.txt"
  cp "$src/libpng1.6/LICENSE" "$l/libpng.txt"
  cp "$src/libogg/COPYING" "$l/libogg.txt"
  cp "$src/libvorbis/COPYING" "$l/libvorbis.txt"
  cat "$src/freetype/docs/FTL.TXT" >"$l/freetype.txt"
  cp "$src/libsdl1.2/COPYING" "$l/SDL.txt"
  cp "$src/sdl-mixer1.2/COPYING" "$l/SDL_mixer.txt"
  cp "$src/libsdl2-gfx/COPYING" "$l/SDL2_gfx-framerate.txt"
  cp /usr/share/doc/mingw-w64-common/copyright "$l/mingw-w64-runtime.txt"

  # The exact sources of the LGPL libraries as built: Debian's source packages
  # and this script, which says how they were built.
  mkdir -p "$work/lgpl-sources"
  for package in "${lgpl_packages[@]}"; do
    cp "$dl/${package}"_* "$work/lgpl-sources/"
  done
  cp "${BASH_SOURCE[0]}" "$work/lgpl-sources/build-windows-libraries.sh"
  printf '%s' "$versions" >"$work/versions.txt"
  rm -rf "$src"
}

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

# --- The program and its zips ------------------------------------------------
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DSOMOTEKA_WINDOWS_LIBS="$libs" >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
nice cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G ZIP >/dev/null)
log "built: $(ls "$build"/somoteka-*-win64.zip "$build"/somoteka-*-lgpl-sources.zip | tr '\n' ' ')"
