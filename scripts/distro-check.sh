#!/usr/bin/env bash
# Installs the scene's .deb on fresh Debian 12 and 13 systems and plays it in each under Xvfb.
#
#   sudo bash scripts/distro-check.sh [SUITE...]     (default: bookworm trixie)
#
# Builds the package as the README's install section does, makes each system
# with debootstrap from the Debian archive this machine's apt uses, under
# build/distro/SUITE (kept and reused by later runs), installs the package
# there with apt, which resolves its dependencies from that release, and starts
# the installed `somoteka` command inside the system against a private Xvfb of
# this machine, whose socket is shared with it. The scene plays for a few seconds on SDL's dummy
# audio driver; Alt+F4, typed from outside, ends it. For each system it prints
# the window it got, the scale the launcher chose, the exit status and the
# versions of SDL it ran on. Slow (minutes, most of them debootstrap's the
# first time), so it is not part of the test command.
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

statuses=()
for suite in "${suites[@]}"; do
  system="$root/build/distro/$suite"
  if [ ! -e "$system/.made" ]; then
    echo "distro-check: making Debian $suite in $system"
    rm -rf "$system"
    debootstrap --variant=minbase "$suite" "$system" "$archive" >"$system.log" 2>&1 \
      || { echo "distro-check: debootstrap $suite failed, see $system.log" >&2; exit 1; }
    touch "$system/.made"
  fi
  bind /proc "$system/proc"
  bind /dev "$system/dev"
  bind /tmp/.X11-unix "$system/tmp/.X11-unix"
  cp "$deb" "$system/tmp/somoteka.deb"
  inside() { chroot "$system" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/games \
    HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
  # Reinstalled every run, so the system holds this build's package.
  inside apt-get remove -y -qq somoteka >/dev/null 2>&1 || true
  inside apt-get update -qq
  # x11-utils, which the package recommends, lets the launcher read the screen's size.
  inside apt-get install -y -qq --no-install-recommends /tmp/somoteka.deb x11-utils >"$system.install.log" 2>&1 \
    || { cat "$system.install.log" >&2; echo "distro-check: installing on $suite failed" >&2; exit 1; }

  echo "distro-check: Debian $suite ($(cat "$system/etc/debian_version")): playing the installed $(inside sh -c 'command -v somoteka')"
  # The windows of an earlier system have gone; only this one's can match.
  inside env DISPLAY="$DISPLAY" SDL_AUDIODRIVER=dummy somoteka >"$system.out" 2>&1 &
  program=$!
  window=$(timeout 30 xdotool search --sync --classname '^somoteka$' | head -n 1 || true)
  if [ -n "$window" ]; then
    eval "$(xdotool getwindowgeometry --shell "$window")"
    echo "distro-check: window ${WIDTH}x${HEIGHT} on a 1920x1080 screen, $(xprop -id "$window" _NET_WM_NAME); playing for 5 s"
    # The program's own environment, found by the process id on its window.
    echo "distro-check: the launcher set: $(tr '\0' '\n' <"/proc/$(xdotool getwindowpid "$window")/environ" | grep '^SDL12COMPAT_' | tr '\n' ' ')"
    sleep 5
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers alt+F4
  else
    echo "distro-check: no window appeared within 30 s"
  fi
  status=0
  timeout 20 tail --pid="$program" -f /dev/null || kill "$program" 2>/dev/null || true
  wait "$program" || status=$?
  [ ! -s "$system.out" ] || sed 's/^/  | /' "$system.out"
  echo "distro-check: Debian $suite: somoteka ended with exit status $status"
  echo "distro-check: Debian $suite: SDL it ran on:"
  inside dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version} (source ${source:Package})\n' \
    'libsdl1.2*' 'libsdl2*' 'libsdl-*' 2>/dev/null | sed -n 's/^ii  */  /p' || true
  statuses+=("$status")
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}"; done
  mounted=()
done

for status in "${statuses[@]}"; do [ "$status" -eq 0 ] || exit 1; done
echo "distro-check: every system played the scene and ended it with status 0"
