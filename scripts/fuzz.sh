#!/usr/bin/env bash
# Builds the optimised program as the run command does and runs it on damaged
# copies of each medium; arguments go to scripts/fuzz.py (--seed, --count, ...).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}"

cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target somoteka
exec /usr/bin/python3 "$root/scripts/fuzz.py" --program "$root/build/release/somoteka" "$@"
