#!/usr/bin/env bash
# Each artefact that ships, built a second time and compared byte for byte with
# the one the other tests built: the Debian package of the optimised tree, the
# Windows zips and installer, and the web zip. The second build works in a
# folder of its own, from a copy of the sources at another path, with another
# umask, time zone, locale and temporary folder; what differs is named and
# shown with diffoscope.
#
#   reproducible.sh WORK RELEASE_TREE WINDOWS_BUILD WEB_SITE
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work="$1" tree="$2" windows="$3" site="$4"
source "$root/scripts/release_steps.sh"
release_date "$root"
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

rm -rf "$work"
mkdir -p "$work/built"
# What the other tests built: the package of their optimised tree, made here.
release_package_tree "$tree" "$work/package" "$work/built"
cp "$windows"/somoteka-*-win64.zip "$windows"/somoteka-*-win64-setup.exe \
   "$windows"/somoteka-*-lgpl-sources.zip "$(dirname "$site")"/somoteka-*-web.zip "$work/built/"

release_source_copy "$root" "$work/elsewhere/somoteka"
started=$SECONDS
RELEASE_ELSEWHERE_TMP="$work/tmp" release_elsewhere \
  release_build "$work/elsewhere/somoteka" "$work/again" "$work/rebuilt"
echo "built again in $((SECONDS - started)) s"
release_compare "$work/built" "$work/rebuilt"
