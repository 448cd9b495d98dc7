# The Debian packages the scene needs, and a helper that installs the missing ones.
# Sourced by the run, test and figures scripts.

build_packages=(
  cmake g++ make pkg-config
  libsdl1.2-dev libsdl-image1.2-dev libsdl-mixer1.2-dev libsdl-ttf2.0-dev libsdl-gfx1.2-dev
  libpng-dev zlib1g-dev
  # somoteka-frames' videos: FFmpeg's libraries, and libvorbisfile, which
  # decodes the music for them as the mixer does
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libvorbis-dev
  python3-pil   # makes the desktop icons from the window icon
  dpkg-dev file # CPack's Debian package: dpkg-shlibdeps, and file to find the programs it reads
)

# The tests add GoogleTest, Google Benchmark and valgrind's headers (the
# measuring tools are built and tried with the tests), a virtual X server and
# the X tools that drive the real window, what the media checks read files
# with (ffmpeg and ffprobe read the videos back), the desktop entry checker, the Debian package's checkers (lintian, and
# python3-debian to read its copyright file) and the dialog a start from the
# menu shows a failure in (x11-utils has the other one, xmessage).
test_packages=(
  libgtest-dev libbenchmark-dev valgrind
  xvfb x11-utils python3-xlib
  python3-numpy python3-fonttools vorbis-tools ffmpeg
  desktop-file-utils
  lintian python3-debian zenity
  libsdl1.2-compat  # Debian 12's sdl12-compat, beside the classic SDL: the package's launcher runs on it
  libfreetype-dev   # the Windows build's text renderer, built here for its tests
  libvorbis-dev     # the music check's tests compare it with the decoder itself
)

# The Windows build: the cross compilers (the posix thread model, for the C++
# runtime's threads), and what fetches and unpacks Debian's source packages.
# Its tests run the result under wine in a virtual X server, drive it with
# xdotool and read the programs' resources with pefile.
windows_packages=(
  cmake make pkg-config patch dpkg-dev xz-utils bzip2
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  nsis python3-pil   # the installer, and the programs' icon made from the window icon
)
windows_test_packages=(wine wine64 xvfb x11-utils xdotool python3-xlib python3-pil python3-pefile)

# The web build: Debian's emscripten (its node modules come with it), what
# fetches and unpacks Debian's source packages, and Python to serve the site.
# Its tests drive Debian's chromium with puppeteer-core from npm (test/web/,
# with its lockfile); npm comes from Debian only where no npm is installed.
web_packages=(cmake make emscripten dpkg-dev xz-utils bzip2 python3)
web_test_packages=(chromium vorbis-tools)

# Releases and the test that rebuilds them: diffoscope shows what differs
# between two builds of an artefact, with what it looks inside ours with
# (zipinfo and zipnote, xz, bsdtar, binutils' objdump for the Windows
# programs, js-beautify for the web script), installed without the hundreds
# of tools it recommends for other formats.
release_packages=(diffoscope-minimal unzip zip xz-utils libarchive-tools binutils jsbeautifier)

# The headless run: a virtual X server, the X tools that find and drive the
# window, and the imaging module for the screenshots and their contact sheet.
# (Its video is written by somoteka-frames, built with the program.)
showcase_packages=(xvfb x11-utils python3-xlib python3-pil)

# The figures script adds Google Benchmark, valgrind, a virtual X server, its
# query tool and Python's X client, and the Python that runs the measurements.
perf_packages=(
  libbenchmark-dev valgrind xvfb x11-utils python3 python3-xlib
)

# The check on fresh Debian systems: debootstrap makes them, and a virtual X
# server with its query tool and xdotool play the scene there and end it.
distro_check_packages=(debootstrap xvfb x11-utils xdotool)

# ensure_packages [--no-install-recommends] NAME...: installs those of the
# named packages that are missing; the option leaves out what they only recommend.
ensure_packages() {
  local missing=() options=()
  local package
  if [ "${1:-}" = --no-install-recommends ]; then
    options=(--no-install-recommends)
    shift
  fi
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  apt_get update -qq && apt_get install -y -qq "${options[@]}" "${missing[@]}"
}

# apt_get ARGUMENT...: apt-get as root, waiting while another apt run holds
# one of apt's locks rather than failing. A fresh desktop often runs its own
# update at boot, and DPkg::Lock::Timeout covers only dpkg's lock, not the
# package lists' that `apt-get update` takes nor the downloads'. It waits up to
# SOMOTEKA_APT_WAIT seconds (default 1800), saying once what it waits for.
apt_get() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  local deadline=$((SECONDS + ${SOMOTEKA_APT_WAIT:-1800})) errors status held waiting=""
  errors=$(mktemp) || return 1
  while :; do
    status=0
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$errors" || status=$?
    held=$(sed -n -e 's/^E: \(Could not get lock .*\)/\1/p' \
                  -e 's/^E: \(Unable to acquire the dpkg frontend lock.*\)/\1/p' "$errors" | head -n 1)
    if [ "$status" -eq 0 ] || [ -z "$held" ] || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      [ "$status" -eq 0 ] || [ -z "$held" ] ||
        echo "Gave up waiting for apt's lock after ${SOMOTEKA_APT_WAIT:-1800} s." >&2
      return "$status"
    fi
    if [ "$held" != "$waiting" ]; then
      echo "Waiting for another apt run to end (apt-get ${1:-}: $held)"
      waiting=$held
    fi
    sleep 3
  done
}

# debian_archive: the Debian archive this machine's apt installs from (its
# first .../debian source), for the scripts that fetch beyond the installed
# release: the Windows build's source packages, the distro check's systems.
debian_archive() {
  local uri
  uri=$( { sed -n 's/^URIs://p' /etc/apt/sources.list.d/*.sources 2>/dev/null
           sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null
         } | tr ' ' '\n' | grep -E '/debian/?$' | head -n 1)
  [ -n "$uri" ] || { echo "no Debian archive among apt's sources" >&2; return 1; }
  echo "${uri%/}"
}
