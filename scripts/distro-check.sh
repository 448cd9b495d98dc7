#!/usr/bin/env bash
# Installs the scene's .deb on fresh Debian 12 and 13 systems, with and without
# recommended packages, and plays it in each under Xvfb.
#
#   sudo bash scripts/distro-check.sh [SUITE...]     (default: bookworm trixie)
#
# Builds the package as the README's install section does, makes each release's
# system once with debootstrap from the Debian archive this machine's apt uses,
# under build/distro/SUITE (kept and reused by later runs, never installed
# into), and for each way of installing takes a fresh copy of it
# (build/distro/SUITE-recommends, build/distro/SUITE-no-recommends), installs the
# package there with apt, which resolves its relations from that release: once
# as apt does by default, with the recommended packages, and once with
# --no-install-recommends and x11-utils (the screen's size) alone. It then starts
# the installed `somoteka` command inside the system against a private 1920x1080
# Xvfb of this machine, whose socket is shared with it. The scene plays for a
# few seconds on SDL's dummy audio driver; Alt+F4, typed from outside, ends it.
# For each install it prints the window it got, what the launcher set, the SDL
# 1.2 library the program loaded, the exit status and the SDL packages
# installed, and it fails unless the window is the one that release should
# show: 960x720, but 320x240 on Debian 12 without its recommended
# libsdl1.2-compat. Slow (minutes, most of them debootstrap's the first
# time), so it is not part of the test command.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
[ "$(id -u)" -eq 0 ] || { echo "distro-check: debootstrap and chroot need root; run it with sudo" >&2; exit 2; }
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm trixie)
ensure_packages "${build_packages[@]}" "${distro_check_packages[@]}"
archive=$(debian_archive)

release="$root/build/release"
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF >/dev/null
cmake --build "$release" -j "$(nproc)" >/dev/null
(cd "$release" && rm -f somoteka_*.deb && cpack >/dev/null)
deb=$(ls "$release"/somoteka_*.deb)
echo "distro-check: package $(basename "$deb")"

# A private X server, reached from inside each system through its socket.
mkdir -p "$root/build/distro"
announced="$root/build/distro/display"
: >"$announced"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$announced" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do [ -s "$announced" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$announced")"
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

bind() { # bind SOURCE TARGET: mounts SOURCE at TARGET for as long as the check runs.
  mkdir -p "$2"
  mount --bind "$1" "$2"
  mounted+=("$2")
}

# expected_window SUITE MODE: the window that release should show on the
# 1920x1080 screen; nothing for a release this check knows nothing of.
expected_window() {
  case $1/$2 in
    bookworm/no-recommends) echo 320x240 ;;  # classic SDL 1.2.15 alone
    bookworm/recommends | trixie/*) echo 960x720 ;;  # on sdl12-compat, scaled by 3
  esac
}

failures=()
for suite in "${suites[@]}"; do
  pristine="$root/build/distro/$suite"
  if [ ! -e "$pristine/.made" ]; then
    echo "distro-check: making Debian $suite in $pristine"
    rm -rf "$pristine"
    debootstrap --variant=minbase "$suite" "$pristine" "$archive" >"$pristine.log" 2>&1 \
      || { echo "distro-check: debootstrap $suite failed, see $pristine.log" >&2; exit 1; }
    touch "$pristine/.made"
  fi
  for mode in recommends no-recommends; do
    run="Debian $suite, $mode"
    system="$root/build/distro/$suite-$mode"
    rm -rf "$system"
    cp -a "$pristine" "$system"
    bind /proc "$system/proc"
    bind /dev "$system/dev"
    bind /tmp/.X11-unix "$system/tmp/.X11-unix"
    cp "$deb" "$system/tmp/somoteka.deb"
    inside() { chroot "$system" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/games \
      HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
    inside apt-get update -qq
    if [ "$mode" = recommends ]; then
      install=(apt-get install -y /tmp/somoteka.deb)
    else
      # x11-utils lets the launcher read the screen's size, as on any desktop.
      install=(apt-get install -y --no-install-recommends /tmp/somoteka.deb x11-utils)
    fi
    if ! inside "${install[@]}" >"$system.install.log" 2>&1 || ! inside apt-get check -qq >>"$system.install.log" 2>&1; then
      cat "$system.install.log" >&2
      echo "distro-check: $run: installing failed" >&2
      exit 1
    fi

    echo "distro-check: $run ($(cat "$system/etc/debian_version")): $(grep -c '^Setting up ' "$system.install.log") packages set up by: ${install[*]}"
    # The windows of an earlier system have gone; only this one's can match.
    inside env DISPLAY="$DISPLAY" SDL_AUDIODRIVER=dummy somoteka >"$system.out" 2>&1 &
    program=$!
    window=$(timeout 30 xdotool search --sync --classname '^somoteka$' | head -n 1 || true)
    size=none
    caption=
    if [ -n "$window" ]; then
      # The window can show before its caption is set: wait for it, up to 30 s.
      for _ in $(seq 300); do
        caption=$(xprop -id "$window" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = //p')
        [ -z "$caption" ] || break
        sleep 0.1
      done
      eval "$(xdotool getwindowgeometry --shell "$window")"
      size="${WIDTH}x${HEIGHT}"
      echo "distro-check: $run: window $size on a 1920x1080 screen, captioned ${caption:-nothing}; playing for 5 s"
      # The program's own environment and libraries, found by the process id on its window.
      pid=$(xdotool getwindowpid "$window")
      echo "distro-check: $run: the launcher set: $(tr '\0' '\n' <"/proc/$pid/environ" | grep -E '^(SDL12COMPAT_|LD_LIBRARY_PATH=)' | tr '\n' ' ')"
      # Seen from here, its files' paths begin with the system's folder.
      loaded=$(awk '$6 ~ /\/libSDL-1\.2\.so/ { print $6; exit }' "/proc/$pid/maps")
      echo "distro-check: $run: SDL 1.2 loaded: ${loaded#"$system"}"
      sleep 5
      xdotool windowfocus --sync "$window"
      xdotool key --clearmodifiers alt+F4
    else
      echo "distro-check: $run: no window appeared within 30 s"
    fi
    status=0
    timeout 20 tail --pid="$program" -f /dev/null || kill "$program" 2>/dev/null || true
    wait "$program" || status=$?
    [ ! -s "$system.out" ] || sed 's/^/  | /' "$system.out"
    echo "distro-check: $run: somoteka ended with exit status $status"
    echo "distro-check: $run: SDL installed:"
    inside dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version} (source ${source:Package})\n' \
      'libsdl1.2*' 'libsdl2*' 'libsdl-*' 2>/dev/null | sed -n 's/^ii  */  /p' || true
    expected=$(expected_window "$suite" "$mode")
    if [ "$status" -ne 0 ]; then
      failures+=("$run: exit status $status")
    elif [ -n "$expected" ] && [ "$size" != "$expected" ]; then
      failures+=("$run: window $size, not $expected")
    elif [ "$caption" != '"ヌバリン　ソモテカ"' ]; then
      failures+=("$run: window captioned ${caption:-nothing}")
    fi
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}"; done
    mounted=()
  done
done

if [ ${#failures[@]} -gt 0 ]; then
  printf 'distro-check: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "distro-check: every system installed the package, played the scene in the window its release should show, captioned, and ended it with status 0"
