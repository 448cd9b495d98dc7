# The steps of a release, shared by scripts/release.sh and the test that
# rebuilds what the other tests built; sourced by them.
#
# Each build step takes the source folder, a work folder of its own and the
# folder the artefacts are copied into. Every step builds with the date in
# SOURCE_DATE_EPOCH, which release_date sets.

# The artefacts a release holds, as their names match.
release_artefacts=("somoteka_*.deb" "somoteka-*-win64.zip" "somoteka-*-win64-setup.exe"
                   "somoteka-*-lgpl-sources.zip" "somoteka-*-web.zip")

# release_date ROOT: exports SOURCE_DATE_EPOCH when it is not set, as CMake
# would take it (cmake/reproducible.cmake): the time of the last commit of the
# checkout at ROOT, or without Git history the time of its CMakeLists.txt. The
# builds work from copies that have no history, so the date is fixed here.
release_date() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$1" log -1 --format=%ct 2>/dev/null) \
      || SOURCE_DATE_EPOCH=$(stat -c %Y "$1/CMakeLists.txt")
  fi
  export SOURCE_DATE_EPOCH
}

# release_deb SOURCE WORK OUT: the Debian package, made with CPack from an
# optimised tree without the tests, as the package tests make theirs.
release_deb() {
  local source="$1" work="$2" out="$3"
  mkdir -p "$work" "$out"
  cmake -S "$source" -B "$work/tree" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; return 1; }
  nice cmake --build "$work/tree" -j "$(nproc)" --target somoteka somoteka_desktop_files >"$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log"; return 1; }
  release_package_tree "$work/tree" "$work/package" "$out"
}

# release_package_tree TREE WORK OUT: the .deb of a built tree, into OUT.
release_package_tree() {
  local tree="$1" work="$2" out="$3"
  rm -rf "$work"
  mkdir -p "$work" "$out"
  cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; return 1; }
  cp "$work"/somoteka_*.deb "$out/"
}

# release_windows SOURCE WORK OUT: the Windows zip, its installer and the zip
# of the LGPL sources, with scripts/windows.sh.
release_windows() {
  local source="$1" work="$2" out="$3"
  mkdir -p "$work" "$out"
  SOMOTEKA_WINDOWS_BUILD="$work" bash "$source/scripts/windows.sh" --shipped-only >"$work.log" 2>&1 \
    || { tail -n 40 "$work.log"; return 1; }
  cp "$work"/somoteka-*-win64.zip "$work"/somoteka-*-win64-setup.exe "$work"/somoteka-*-lgpl-sources.zip "$out/"
}

# release_web SOURCE WORK OUT: the web zip, with scripts/web.sh.
release_web() {
  local source="$1" work="$2" out="$3"
  mkdir -p "$work" "$out"
  SOMOTEKA_WEB_SITE="$work/site" bash "$source/scripts/web.sh" >"$work.log" 2>&1 \
    || { tail -n 40 "$work.log"; return 1; }
  cp "$work"/somoteka-*-web.zip "$out/"
}

# release_build SOURCE WORK OUT: every artefact, from the sources in SOURCE,
# each built in a folder of WORK and copied into OUT. The three builds run side
# by side, each with its log in WORK; a failure names the build and shows the
# end of its log.
release_build() {
  local source="$1" work="$2" out="$3" kind failed=0
  local -A started=()
  mkdir -p "$work" "$out"
  for kind in deb windows web; do
    (
      began=$SECONDS
      "release_$kind" "$source" "$work/$kind" "$out"
      echo "release: the $kind build took $((SECONDS - began)) s"
    ) >"$work/$kind-step.log" 2>&1 &
    started[$kind]=$!
  done
  for kind in deb windows web; do
    if wait "${started[$kind]}"; then
      tail -n 1 "$work/$kind-step.log"
    else
      echo "release: the $kind build failed:"
      cat "$work/$kind-step.log"
      failed=1
    fi
  done
  return $failed
}

# release_source_copy ROOT DEST: the checkout's files, committed or not (Git's
# ignored files and its own aside; without Git, all but the build folders),
# copied to DEST, for a build from another path.
release_source_copy() {
  local root="$1" dest="$2"
  rm -rf "$dest"
  mkdir -p "$dest"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard \
       | xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh \
       | tar --null -T - -cf -) | tar -xf - -C "$dest"
  else
    (cd "$root" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$dest"
  fi
}

# release_elsewhere COMMAND...: runs COMMAND with another umask, time zone and
# locale than this shell's, and a temporary folder of its own (under the
# folder in RELEASE_ELSEWHERE_TMP). Says which.
release_elsewhere() {
  local mask zone language
  if [ "$(umask)" = 0077 ]; then mask=0022; else mask=0077; fi
  if [ "$(date +%z)" = +1400 ]; then zone="<-12>+12"; else zone="<+14>-14"; fi
  if [ "${LC_ALL:-${LANG:-C}}" = C ]; then language=C.UTF-8; else language=C; fi
  mkdir -p "$RELEASE_ELSEWHERE_TMP"
  echo "release: building with umask $mask, TZ=$zone, LANG=$language, TMPDIR=$RELEASE_ELSEWHERE_TMP"
  (umask "$mask" && TZ="$zone" LANG="$language" LC_ALL="$language" TMPDIR="$RELEASE_ELSEWHERE_TMP" "$@")
}

# release_compare FIRST SECOND: compares the artefacts of two folders byte for
# byte; each that differs is named and shown with diffoscope. Fails when one
# differs or is missing from either folder.
release_compare() {
  local first="$1" second="$2" pattern path name failed=0
  for pattern in "${release_artefacts[@]}"; do
    if ! compgen -G "$first/$pattern" >/dev/null; then
      echo "release: no $pattern in $first"
      failed=1
    fi
    for path in "$first"/$pattern "$second"/$pattern; do
      [ -e "$path" ] || continue
      name=$(basename "$path")
      if [ ! -e "$first/$name" ] || [ ! -e "$second/$name" ]; then
        echo "release: $name is in only one of $first and $second"
        failed=1
      elif [ "$path" = "$first/$name" ]; then
        if cmp -s "$first/$name" "$second/$name"; then
          echo "release: $name: identical ($(sha256sum <"$first/$name" | cut -c1-64))"
        else
          echo "release: $name DIFFERS between $first and $second:"
          diffoscope --no-progress "$first/$name" "$second/$name" || true
          failed=1
        fi
      fi
    done
  done
  return $failed
}

# release_sums FOLDER: writes FOLDER/SHA256SUMS, a line for each artefact, by name.
release_sums() {
  local pattern names=()
  for pattern in "${release_artefacts[@]}"; do
    names+=($(cd "$1" && compgen -G "$pattern"))
  done
  (cd "$1" && printf '%s\n' "${names[@]}" | LC_ALL=C sort | xargs -d '\n' sha256sum -- >SHA256SUMS)
}

# What the bytes of a release depend on besides the sources: the Debian
# release, the versions of the tools that build it and of the libraries the
# Debian package is linked against, and the Debian source packages the
# Windows and web libraries were built from.
release_tools=(
  cmake make g++ gcc-12 binutils libc6-dev libstdc++-12-dev dpkg-dev file python3 python3-pil zlib1g
  libsdl1.2-dev libsdl1.2debian libsdl-image1.2-dev libsdl-mixer1.2-dev libsdl-ttf2.0-dev
  libsdl-gfx1.2-dev
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev mingw-w64-common nsis
  emscripten binaryen clang-14 lld-14 llvm-14 node-acorn nodejs
)

# release_environment WORK OUT: writes OUT/build-environment.txt, the record of
# the environment the artefacts in OUT were built in from the builds in WORK.
release_environment() {
  local work="$1" out="$2" kind libraries
  {
    echo "SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH"
    echo "Debian $(cat /etc/debian_version) $(dpkg --print-architecture)"
    echo
    echo "Tools and libraries (Debian packages):"
    dpkg-query -W -f '  ${Package} ${Version}\n' "${release_tools[@]}" 2>/dev/null | LC_ALL=C sort
    for kind in windows web; do
      libraries=$(cat "$work/$kind/libraries.txt" "$work/$kind/site-cmake/libraries.txt" 2>/dev/null || true)
      echo
      echo "The $kind libraries' Debian source packages ($(basename "$libraries")):"
      sed 's/^/  /' "$libraries/versions.txt"
    done
  } >"$out/build-environment.txt"
}
