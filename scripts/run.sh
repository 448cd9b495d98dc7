#!/usr/bin/env bash
# Builds the scene (optimised) and runs it from the folder that holds its data/:
# in its window (silently when there is no sound card), or, with no display, headless as a showcase.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}"

cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)"
cd "$root"

source "$root/scripts/headless.sh"
[ -z "${DISPLAY:-}" ] || ensure_packages x11-utils
choose_run
echo "$run_says"
[ "$run_way" = headless ] || play_in_window "$root/build/release/somoteka"
ensure_packages "${showcase_packages[@]}"
exec /usr/bin/python3 "$root/scripts/showcase.py" --program "$root/build/release/somoteka" \
  --frames-tool "$root/build/release/somoteka-frames" --out "$root/build/showcase"
