# How scripts/windows.sh builds the Windows libraries from Debian's source packages; sourced by it.
# Its hash is part of the cache key: a change here rebuilds the libraries, a
# change to the program's build does not. It also goes into the zip of the LGPL
# libraries' sources, as the record of how they were built.

# The frame-rate manager comes from SDL2_gfx, whose Debian tarball the archive
# does not serve: only its upstream (orig) tarball is used. Fetched and
# unpacked by scripts/debian_sources.sh.
packages=(zlib libpng1.6 libogg libvorbis freetype libsdl1.2 sdl-mixer1.2 libsdl2-gfx)
# The sources shipped beside the zip: those of the LGPL libraries, which is SDL
# alone (SDL_mixer 1.2.12 is under the zlib licence).
lgpl_packages=(libsdl1.2)

build_libraries() {
  local work="$1" P="$1/prefix"
  local src="$work/src" dl="$work/sources"
  mkdir -p "$P/bin" "$P/lib/pkgconfig" "$P/include" "$work/licences"
  fetch_debian_sources "$work" || return 1

  export PKG_CONFIG_LIBDIR="$P/lib/pkgconfig" PKG_CONFIG_PATH=""
  local cc="$host-gcc-posix"

  # The same sources give the same DLLs wherever the cache is:
  # - ld orders a DLL's import table by the paths of the import libraries it
  #   read, and ours lie under the cache: mingw-w64's own are read through a
  #   folder beside them, so that all the paths differ by the same start;
  # - each DLL's headers are dated with its source package's changelog, as
  #   Debian dates what it builds (the build sets SOURCE_DATE_EPOCH for each);
  # - ld picks a DLL's preferred address from a hash of the path it writes
  #   the DLL to: zlib is linked under a relative name, and FreeType, whose
  #   build names its DLL by an absolute path, gets a fixed address instead.
  local system="$work/mingw-lib"
  mkdir -p "$system"
  ln -sf "/usr/$host/lib/"*.a "$system/"
  # Where wine is installed, libtool turns each library path into a Windows
  # one with `winepath`: that starts wine in the user's own prefix (~/.wine,
  # made for the purpose) and a wine server whose folder stays behind in
  # TMPDIR. The paths it would convert serve nothing here: it keeps them as
  # they are, and the build runs no Windows program.
  local configure=(--host="$host" --prefix="$P" --enable-shared --disable-static
    CC="$cc" CPPFLAGS="-I$P/include" LDFLAGS="-L$P/lib -L$system"
    lt_cv_to_host_file_cmd=func_convert_file_noop lt_cv_to_tool_file_cmd=func_convert_file_noop)

  log "zlib"
  (
    cd "$src/zlib"
    export SOURCE_DATE_EPOCH
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
    local objects=()
    for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
                inftrees trees uncompr zutil; do
      "$cc" -O2 -c "$file.c" -o "$file.o"
      objects+=("$file.o")
    done
    "$cc" -shared -o zlib1.dll "${objects[@]}" -L"$system" -Wl,--out-implib,"$P/lib/libz.dll.a"
    cp zlib1.dll "$P/bin/"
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
    (cd "$src/$name" && export SOURCE_DATE_EPOCH && SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp) \
       && ./configure "${configure[@]}" "$@" && make -j"$jobs" && make install) \
      >"$work/build-$name.log" 2>&1 || { tail -n 40 "$work/build-$name.log"; return 1; }
  }
  build_autotools libpng1.6
  build_autotools libogg
  build_autotools libvorbis --disable-docs --disable-examples --disable-oggtest
  build_autotools freetype --with-zlib=yes --with-png=no --with-bzip2=no --with-harfbuzz=no \
    --with-brotli=no LDFLAGS="-L$P/lib -L$system -Wl,--image-base=0x357830000"

  # Debian's patch keeps -lpthread out of sdl-config, and with it the Windows
  # entry point libraries: undo it. Without a console there is no one to read
  # stdout.txt, so SDL's redirection of the standard streams stays off.
  (cd "$src/libsdl1.2" && patch -R -p1 <debian/patches/dont_propagate_lpthread.diff) \
    >"$work/patch-libsdl1.2.log"
  build_autotools libsdl1.2 --disable-stdio-redirect
  log "sdl-mixer1.2"
  (
    cd "$src/sdl-mixer1.2"
    export SOURCE_DATE_EPOCH
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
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
  copy_library_licences "$work"
  local l="$work/licences"
  cp /usr/share/doc/mingw-w64-common/copyright "$l/mingw-w64-runtime.txt"

  # The exact sources of the LGPL libraries as built: Debian's source packages
  # and the scripts that say how they were built.
  mkdir -p "$work/lgpl-sources"
  for package in "${lgpl_packages[@]}"; do
    cp "$dl/${package}"_* "$work/lgpl-sources/"
  done
  cp "$root/scripts/windows_libraries.sh" "$root/scripts/debian_sources.sh" "$work/lgpl-sources/"
  printf '%s' "$versions" >"$work/versions.txt"
  rm -rf "$src" "$system"
}

