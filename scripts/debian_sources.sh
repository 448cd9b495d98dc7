# Debian's source packages for the builds that compile the libraries themselves
# (scripts/windows.sh, scripts/web.sh); sourced by them.
#
# They come through a source list private to the build, kept under its cache
# (the machine's apt setup is not touched). The caller names its `packages`
# (Debian source package names), sets `cache_root` and defines `log`.

# open_debian_sources: takes the cache's lock on descriptor 9 (another build,
# another checkout or a test run, may be filling the same cache: it is read
# and filled by one build at a time; the caller lets go with `flock -u 9`),
# refreshes the private source index, and sets `apt_options` (apt's options
# for that index) and `versions` ("package version" lines, newest of each).
open_debian_sources() {
  local apt_dir="$cache_root/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  exec 9>"$cache_root/lock"
  flock 9
  local archive
  archive=$(debian_archive)
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive bookworm main" \
    >"$apt_dir/sources.list"
  apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o APT::Sandbox::User=root
  )
  # The index is small; without a network the last one still names what the cache holds.
  if ! apt-get "${apt_options[@]}" update -qq >"$apt_dir/update.log" 2>&1; then
    ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1 || { cat "$apt_dir/update.log"; exit 1; }
    log "source index not refreshed (offline?); using the last one"
  fi

  versions=""
  local package version
  for package in "${packages[@]}"; do
    version=$(apt-cache "${apt_options[@]}" showsrc --only-source "$package" \
      | sed -n 's/^Version: //p' | sort -V | tail -n 1)
    [ -n "$version" ] || { log "no source package $package"; exit 1; }
    versions+="$package $version"$'\n'
  done
}

# fetch_debian_sources WORK: downloads each of `packages` at its version in
# `versions` into WORK/sources and unpacks it into WORK/src/<package>, with
# its logs in WORK.
fetch_debian_sources() {
  local work="$1"
  local src="$work/src" dl="$work/sources"
  mkdir -p "$src" "$dl"
  log "fetching Debian's sources"
  local package version
  for package in "${packages[@]}"; do
    version=${versions#*"$package "}
    version=${version%%$'\n'*}
    # libsdl2-gfx's Debian tarball answers 404; everything else must arrive whole.
    (cd "$dl" && apt-get "${apt_options[@]}" source --download-only -qq "$package=$version" \
      >"$work/fetch-$package.log" 2>&1) || [ "$package" = libsdl2-gfx ] \
      || { cat "$work/fetch-$package.log"; return 1; }
  done
  # The frame-rate manager comes from SDL2_gfx: only its upstream (orig) tarball is used.
  ls "$dl"/libsdl2-gfx_*.orig.tar.* >/dev/null
  local dsc name
  for dsc in "$dl"/*.dsc; do
    case "$dsc" in *libsdl2-gfx*) continue ;; esac
    name=$(basename "$dsc" .dsc)
    dpkg-source --no-check -x "$dsc" "$src/${name%%_*}" >"$work/unpack-${name%%_*}.log" 2>&1
  done
  mkdir -p "$src/libsdl2-gfx"
  tar -xf "$dl"/libsdl2-gfx_*.orig.tar.* -C "$src/libsdl2-gfx" --strip-components=1
}

# copy_library_licences WORK: the licences of the libraries both builds make,
# from their sources in WORK/src, into WORK/licences, named after the library.
copy_library_licences() {
  local src="$1/src" l="$1/licences"
  mkdir -p "$l"
  cp "$src/zlib/debian/copyright" "$l/zlib.txt"
  cp "$src/libpng1.6/LICENSE" "$l/libpng.txt"
  cp "$src/libogg/COPYING" "$l/libogg.txt"
  cp "$src/libvorbis/COPYING" "$l/libvorbis.txt"
  cat "$src/freetype/docs/FTL.TXT" >"$l/freetype.txt"
  cp "$src/libsdl1.2/COPYING" "$l/SDL.txt"
  cp "$src/sdl-mixer1.2/COPYING" "$l/SDL_mixer.txt"
  { cat "$src/libsdl2-gfx/COPYING"; echo; sed -n '1,/\*\//p' "$src/libsdl2-gfx/SDL2_framerate.c"; } \
    >"$l/SDL2_gfx-framerate.txt"
}
