#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/test"

# One run at a time on a build tree: a second would rebuild under the first and
# empty its temporary folder. The lock goes with this shell; what it starts
# does not inherit it (9>&-), so a program left running cannot keep it.
mkdir -p "$build"
exec 9>>"$build/.test-run.lock"
if ! flock -n 9; then
  echo "bash scripts/test.sh: another test run (process $(cat "$build/.test-run.pid" 2>/dev/null || echo "?")) is using $build;" \
    "wait for it to end, or run the tests from another clone." >&2
  exit 1
fi
echo $$ >"$build/.test-run.pid"

source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}" \
  "${windows_test_packages[@]}" "${web_packages[@]}" "${web_test_packages[@]}" 9>&-
ensure_packages --no-install-recommends "${release_packages[@]}" 9>&-

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSOMOTEKA_SANITIZE=ON >/dev/null 9>&-
cmake --build "$build" -j "$(nproc)" 9>&-
cd "$build"
ctest --output-on-failure "$@" 9>&-
