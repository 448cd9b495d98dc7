#!/usr/bin/env bash
# Redraws the golden frames, the fight preview in docs/ and the Windows 16-pixel icon, after a deliberate change of the art or the drawing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}"

cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target somoteka-frames
rm -f "$root"/test/golden/frame-*.png
cd "$root"
# The first field of every line that is not a comment.
mapfile -t frames < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' test/golden/frames.txt | awk '{print $1}')
"$root/build/release/somoteka-frames" --out test/golden -- "${frames[@]}"
"$root/build/release/somoteka-frames" --preview docs/fight.png 1184..1499
# The Windows programs' 16-pixel icon, which halves the window icon.
/usr/bin/python3 -c 'import sys; sys.path.insert(0, "windows"); import make_ico
make_ico.scaled(make_ico.transparent_icon("data/images/icon.bmp"), 16).save(sys.argv[1], optimize=True)' \
  test/golden/icon-16.png
