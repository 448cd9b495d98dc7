#!/usr/bin/env bash
# Builds the scene (optimised) and runs it from the folder that holds its data/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}"

cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)"
cd "$root"
exec "$root/build/release/somoteka"
