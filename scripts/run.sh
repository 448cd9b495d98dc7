#!/usr/bin/env bash
# Builds the scene (optimised) and runs it from the folder that holds its data/:
# in its window, or, with no display or no sound card, headless as a showcase.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}"

cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)"
cd "$root"

source "$root/scripts/headless.sh"
[ -z "${DISPLAY:-}" ] || ensure_packages x11-utils
reason=$(headless_reason)
if [ -z "$reason" ]; then
  echo "somoteka: playing the scene in its window: the display $DISPLAY answers and a sound card is listed."
  exec "$root/build/release/somoteka"
fi
echo "somoteka: playing the scene headless, since $reason: a private Xvfb shows it, SDL's disk audio driver records it, and screenshots and sound go to build/showcase/."
ensure_packages "${showcase_packages[@]}"
exec /usr/bin/python3 "$root/scripts/showcase.py" --program "$root/build/release/somoteka" \
  --out "$root/build/showcase"
