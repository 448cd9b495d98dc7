# How scripts/web.sh builds the browser's libraries from Debian's source packages; sourced by it.
# Its hash is part of the cache key: a change here rebuilds the libraries, a
# change to the program's build (or to web/sdl/, the back ends SDL runs on in
# a page, which the program's build compiles) does not.
#
# Each library is compiled with emcc from an explicit list of its files into
# a static archive: their configure scripts would have to run emcc hundreds of
# times, and SDL 1.2's predate emscripten. SDL gets a configuration header of
# its own here: libc, no threads (the page has one), no joysticks, CD-ROM or
# shared objects, and its dummy video and audio drivers' slots, which web/sdl/
# fills. Nothing comes from emscripten's ports.

packages=(zlib libpng1.6 libogg libvorbis freetype libsdl1.2 sdl-mixer1.2 libsdl2-gfx)

# web_archive NAME FLAGS... -- FILES...: compiles FILES with emcc and FLAGS,
# two at a time per core, into $P/lib/libNAME.a.
web_archive() {
  local name="$1"
  shift
  local flags=()
  while [ "$1" != "--" ]; do
    flags+=("$1")
    shift
  done
  shift
  local objects="$work/objects/$name"
  mkdir -p "$objects"
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c \
    'emcc "$@" -c "$0" -o "'"$objects"'/$(echo "$0" | tr / _).o"' {} "${flags[@]}"
  rm -f "$P/lib/lib$name.a"
  emar rcs "$P/lib/lib$name.a" "$objects"/*.o
}

build_libraries() {
  work="$1"
  P="$1/prefix"
  local src="$work/src"
  mkdir -p "$P/lib" "$P/include/SDL" "$P/include/SDL-private" "$work/licences"
  fetch_debian_sources "$work" || return 1
  local opt=(-O2)

  log "zlib"
  (cd "$src/zlib" && web_archive z "${opt[@]}" -DZ_HAVE_UNISTD_H -- adler32.c compress.c crc32.c deflate.c gzclose.c \
    gzlib.c gzread.c gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c)
  cp "$src/zlib/zlib.h" "$src/zlib/zconf.h" "$P/include/"

  log "libpng1.6"
  cp "$src/libpng1.6/scripts/pnglibconf.h.prebuilt" "$src/libpng1.6/pnglibconf.h"
  (cd "$src/libpng1.6" && web_archive png "${opt[@]}" -I. -I"$P/include" -DPNG_ARM_NEON_OPT=0 -- \
    png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c \
    pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c)
  cp "$src/libpng1.6/png.h" "$src/libpng1.6/pngconf.h" "$src/libpng1.6/pnglibconf.h" "$P/include/"

  log "libogg"
  mkdir -p "$P/include/ogg"
  sed -e 's/@INCLUDE_INTTYPES_H@/0/' -e 's/@INCLUDE_STDINT_H@/1/' -e 's/@INCLUDE_SYS_TYPES_H@/0/' \
      -e 's/@SIZE16@/int16_t/' -e 's/@USIZE16@/uint16_t/' -e 's/@SIZE32@/int32_t/' \
      -e 's/@USIZE32@/uint32_t/' -e 's/@SIZE64@/int64_t/' -e 's/@USIZE64@/uint64_t/' \
      "$src/libogg/include/ogg/config_types.h.in" >"$P/include/ogg/config_types.h"
  cp "$src/libogg/include/ogg/ogg.h" "$src/libogg/include/ogg/os_types.h" "$P/include/ogg/"
  (cd "$src/libogg/src" && web_archive ogg "${opt[@]}" -I"$P/include" -- bitwise.c framing.c)

  log "libvorbis"
  # The flags libvorbis's own configure gives gcc, as Debian's build has them.
  mkdir -p "$P/include/vorbis"
  cp "$src/libvorbis/include/vorbis/codec.h" "$src/libvorbis/include/vorbis/vorbisfile.h" \
    "$P/include/vorbis/"
  (cd "$src/libvorbis/lib" && web_archive vorbis "${opt[@]}" -ffast-math -fsigned-char -I. \
    -I../include -I"$P/include" -- analysis.c bitrate.c block.c codebook.c envelope.c floor0.c \
    floor1.c info.c lookup.c lpc.c lsp.c mapping0.c mdct.c psy.c registry.c res0.c sharedbook.c \
    smallft.c synthesis.c window.c vorbisfile.c)

  log "freetype"
  # The modules a TrueType font needs, with FreeType's default options
  # otherwise; compressed (WOFF) tables through the zlib above.
  printf '%s\n' '/* The modules the scene'"'"'s TrueType font needs. */' \
    'FT_USE_MODULE( FT_Module_Class, autofit_module_class )' \
    'FT_USE_MODULE( FT_Driver_ClassRec, tt_driver_class )' \
    'FT_USE_MODULE( FT_Module_Class, psnames_module_class )' \
    'FT_USE_MODULE( FT_Module_Class, sfnt_module_class )' \
    'FT_USE_MODULE( FT_Renderer_Class, ft_smooth_renderer_class )' \
    >"$work/ftmodule.h"
  local ft="$src/freetype"
  (cd "$ft" && web_archive freetype "${opt[@]}" -DFT2_BUILD_LIBRARY -DFT_CONFIG_OPTION_SYSTEM_ZLIB \
    "-DFT_CONFIG_MODULES_H=\"$work/ftmodule.h\"" -I"$ft/include" -I"$P/include" -- \
    src/base/ftsystem.c src/base/ftinit.c src/base/ftdebug.c src/base/ftbase.c src/base/ftbbox.c \
    src/base/ftbitmap.c src/base/ftglyph.c src/base/ftmm.c src/autofit/autofit.c \
    src/truetype/truetype.c src/sfnt/sfnt.c src/smooth/smooth.c src/psnames/psnames.c \
    src/gzip/ftgzip.c)
  cp -r "$ft/include/." "$P/include/freetype2/"
  cp "$work/ftmodule.h" "$P/include/freetype2/freetype/config/ftmodule.h"

  log "libsdl1.2"
  local sdl="$src/libsdl1.2"
  cp "$sdl"/include/*.h "$P/include/SDL/"
  web_sdl_config >"$P/include/SDL/SDL_config.h"
  (cd "$sdl" && web_archive SDL "${opt[@]}" -I"$P/include/SDL" -- \
    src/*.c src/audio/SDL_audio.c src/audio/SDL_audiocvt.c src/audio/SDL_mixer.c \
    src/audio/SDL_wave.c src/cdrom/*.c src/cpuinfo/*.c src/events/*.c src/file/*.c \
    src/joystick/*.c src/stdlib/*.c src/thread/*.c src/timer/*.c src/video/SDL_RLEaccel.c \
    src/video/SDL_blit.c src/video/SDL_blit_0.c src/video/SDL_blit_1.c src/video/SDL_blit_A.c \
    src/video/SDL_blit_N.c src/video/SDL_bmp.c src/video/SDL_cursor.c src/video/SDL_gamma.c \
    src/video/SDL_pixels.c src/video/SDL_stretch.c src/video/SDL_surface.c src/video/SDL_video.c \
    src/video/SDL_yuv.c src/video/SDL_yuv_sw.c src/joystick/dummy/*.c src/cdrom/dummy/*.c \
    src/thread/generic/*.c src/loadso/dummy/*.c)
  # The back ends in web/sdl/ reach into SDL's driver structures.
  (cd "$sdl/src" && find . -name '*.h' -exec cp --parents {} "$P/include/SDL-private/" \;)

  log "sdl-mixer1.2"
  (cd "$src/sdl-mixer1.2" && web_archive SDL_mixer "${opt[@]}" -DWAV_MUSIC -DOGG_MUSIC \
    -I"$P/include/SDL" -I"$P/include" -- mixer.c music.c effects_internal.c effect_position.c \
    effect_stereoreverse.c load_aiff.c load_voc.c load_ogg.c wavestream.c music_ogg.c \
    dynamic_ogg.c)
  cp "$src/sdl-mixer1.2/SDL_mixer.h" "$P/include/SDL/"

  log "the frame-rate manager of SDL2_gfx"
  (cd "$src/libsdl2-gfx" && web_archive SDL2_framerate "${opt[@]}" -I"$P/include/SDL" -- \
    SDL2_framerate.c)
  cp "$src/libsdl2-gfx/SDL2_framerate.h" "$P/include/SDL/"
  printf '%s\n' '/* SDL_gfx 1.2'"'"'s header name for the same frame-rate manager. */' \
    '#include "SDL2_framerate.h"' >"$P/include/SDL/SDL_framerate.h"

  # The licences of what the page loads, named after the library.
  copy_library_licences "$work"
  printf '%s' "$versions" >"$work/versions.txt"
  rm -rf "$src" "$work/objects"
}

# SDL's configuration for a page: emscripten's libc, and the slots web/sdl/ fills.
web_sdl_config() {
  cat <<'EOF'
/* SDL 1.2 configured for a web page (scripts/web_libraries.sh). */
#ifndef _SDL_config_h
#define _SDL_config_h

#include "SDL_platform.h"

#define SIZEOF_VOIDP 4
#define HAVE_LIBC 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_STDIO_H 1
#define STDC_HEADERS 1
#define HAVE_STDLIB_H 1
#define HAVE_STDARG_H 1
#define HAVE_MALLOC_H 1
#define HAVE_MEMORY_H 1
#define HAVE_STRING_H 1
#define HAVE_STRINGS_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDINT_H 1
#define HAVE_CTYPE_H 1
#define HAVE_MATH_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_MALLOC 1
#define HAVE_CALLOC 1
#define HAVE_REALLOC 1
#define HAVE_FREE 1
#define HAVE_ALLOCA 1
#define HAVE_GETENV 1
#define HAVE_PUTENV 1
#define HAVE_UNSETENV 1
#define HAVE_QSORT 1
#define HAVE_ABS 1
#define HAVE_BCOPY 1
#define HAVE_MEMSET 1
#define HAVE_MEMCPY 1
#define HAVE_MEMMOVE 1
#define HAVE_MEMCMP 1
#define HAVE_STRLEN 1
#define HAVE_STRDUP 1
#define HAVE_STRCHR 1
#define HAVE_STRRCHR 1
#define HAVE_STRSTR 1
#define HAVE_STRTOL 1
#define HAVE_STRTOUL 1
#define HAVE_STRTOLL 1
#define HAVE_STRTOULL 1
#define HAVE_STRTOD 1
#define HAVE_ATOI 1
#define HAVE_ATOF 1
#define HAVE_STRCMP 1
#define HAVE_STRNCMP 1
#define HAVE_STRCASECMP 1
#define HAVE_STRNCASECMP 1
#define HAVE_SSCANF 1
#define HAVE_SNPRINTF 1
#define HAVE_VSNPRINTF 1

/* The page's single thread; its canvas, Web Audio and clock in the dummy
   drivers' slots (web/sdl/); no joysticks (the dummy driver finds
   none), no CD-ROM, no shared objects. */
#define SDL_THREADS_DISABLED 1
#define SDL_AUDIO_DRIVER_DUMMY 1
#define SDL_VIDEO_DRIVER_DUMMY 1
#define SDL_JOYSTICK_DUMMY 1
#define SDL_CDROM_DISABLED 1
#define SDL_LOADSO_DISABLED 1

#endif /* _SDL_config_h */
EOF
}
