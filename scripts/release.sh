#!/usr/bin/env bash
# Builds every artefact that ships, from scratch, into build/release-artefacts/
# with SHA256SUMS beside them: the Debian package, the Windows zip, its
# installer and the zip of the LGPL sources, and the web zip.
#
#   bash scripts/release.sh           build them
#   bash scripts/release.sh --check   build them, then build them all again
#                                     from a copy of the sources in another
#                                     folder, with another umask, time zone,
#                                     locale and temporary folder, and compare
#                                     the two sets byte for byte: each artefact
#                                     that differs is named and shown with
#                                     diffoscope, and the check fails
#   bash scripts/release.sh --check --fresh-libraries
#                                     the same, the second set with the Windows
#                                     and web libraries built again too, into
#                                     caches of its own (some minutes more)
#
# Every artefact takes its times from SOURCE_DATE_EPOCH, the time of the last
# commit unless it is set. The work goes into build/release-work/ (and
# build/release-check/ for the second set), the logs beside each build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=false
fresh_libraries=false
for argument in "$@"; do
  case "$argument" in
    --check) check=true ;;
    --fresh-libraries) fresh_libraries=true ;;
    *) echo "usage: bash scripts/release.sh [--check [--fresh-libraries]]" >&2; exit 2 ;;
  esac
done
if $fresh_libraries && ! $check; then
  echo "bash scripts/release.sh: --fresh-libraries goes with --check" >&2
  exit 2
fi

source "$root/scripts/packages.sh"
source "$root/scripts/release_steps.sh"
ensure_packages "${build_packages[@]}" "${windows_packages[@]}" "${web_packages[@]}" git
! $check || ensure_packages --no-install-recommends "${release_packages[@]}"

# One run at a time on a clone: a second would build under the first.
mkdir -p "$root/build"
exec 8>>"$root/build/.release.lock"
flock -n 8 || { echo "bash scripts/release.sh: another release build is using $root/build" >&2; exit 1; }

log() { printf 'release.sh: %s\n' "$*"; }
release_date "$root"
log "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"

# build_all SOURCE WORK OUT: every artefact from the sources in SOURCE, with their sums.
build_all() {
  local source="$1" work="$2" out="$3" started=$SECONDS
  rm -rf "$work" "$out"
  log "building the Debian package, the Windows zips and installer, and the web zip in $work"
  release_build "$source" "$work" "$out" 8>&-
  release_sums "$out"
  release_environment "$work" "$out"
  log "built in $((SECONDS - started)) s into $out:"
  cat "$out/SHA256SUMS"
}

artefacts="$root/build/release-artefacts"
build_all "$root" "$root/build/release-work" "$artefacts"

if $check; then
  other="$root/build/release-check"
  rm -rf "$other"
  log "building again from a copy of the sources in $other/elsewhere/somoteka"
  release_source_copy "$root" "$other/elsewhere/somoteka"
  export RELEASE_ELSEWHERE_TMP="$other/tmp"
  if $fresh_libraries; then
    log "with the Windows and web libraries built again into $other/caches"
    export SOMOTEKA_WINDOWS_CACHE="$other/caches/windows" SOMOTEKA_WEB_CACHE="$other/caches/web"
  fi
  release_elsewhere build_all "$other/elsewhere/somoteka" "$other/work" "$other/artefacts"
  if release_compare "$artefacts" "$other/artefacts"; then
    log "check passed: both builds gave the same bytes"
  else
    log "check FAILED: the artefacts named above differ"
    exit 1
  fi
fi
