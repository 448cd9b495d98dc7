#!/usr/bin/env bash
# Unpacks Debian's sdl12-compat and SDL2 into FOLDER for the loader alone, leaving the system's SDL as it is.
#   bash sdl12_compat.sh FOLDER
# FOLDER/lib then holds libSDL-1.2.so.0 (SDL 1.2's API on SDL2, as Debian 13
# and most distributions ship it) and the libSDL2-2.0.so.0 it opens: put it
# first in LD_LIBRARY_PATH. Kept between runs; the packages are Debian 12's.
set -euo pipefail
folder=$1
[ ! -e "$folder/lib/libSDL-1.2.so.0" ] || exit 0
rm -rf "$folder"
mkdir -p "$folder/debs"
cd "$folder/debs"
download() { apt-get -o APT::Sandbox::User=root download -qq libsdl1.2-compat libsdl2-2.0-0; }
# A machine that has never read the archive's lists reads them first.
download || { apt-get -o DPkg::Lock::Timeout=600 update -qq && download; }
for deb in ./*.deb; do
  dpkg-deb -x "$deb" "$folder/root"
done
mkdir -p "$folder/lib"
for name in libSDL-1.2.so.0 libSDL2-2.0.so.0; do
  found=$(find "$folder/root" -name "$name" | grep -v '/usr/lib/[^/]*/libSDL-1.2' | head -n 1)
  [ -n "$found" ] || { echo "sdl12_compat: no $name in the unpacked packages" >&2; exit 1; }
  ln -s "$(realpath "$found")" "$folder/lib/$name"
done
# SDL2's own dependencies come from the system (the SDL_mixer there already
# pulls them in); name any that are missing rather than fail later.
missing=$(LD_LIBRARY_PATH="$folder/lib" ldd "$folder/lib/libSDL-1.2.so.0" "$folder/lib/libSDL2-2.0.so.0" | grep 'not found' || true)
if [ -n "$missing" ]; then
  echo "sdl12_compat: libraries SDL2 needs are missing:" >&2
  echo "$missing" >&2
  rm -rf "$folder/lib"
  exit 1
fi
echo "sdl12_compat: $(basename "$(realpath "$folder/lib/libSDL-1.2.so.0")") and $(basename "$(realpath "$folder/lib/libSDL2-2.0.so.0")") in $folder/lib"
