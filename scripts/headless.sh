# Whether this machine can show and play the scene itself. Sourced by the run script.
#
# The rule: there is a display when DISPLAY is set and an X server there answers
# xdpyinfo; there is sound when the kernel lists a sound card in
# /proc/asound/cards. A server, a container or CI usually has neither, and the
# program, needing both, would stop at start-up without them.

# headless_reason [CARDS_FILE]: says why the scene cannot play in a window with
# sound here, or nothing when it can. CARDS_FILE stands in for /proc/asound/cards.
headless_reason() {
  local cards=${1:-/proc/asound/cards}
  local reasons=()
  if [ -z "${DISPLAY:-}" ]; then
    reasons+=("DISPLAY is not set")
  elif ! timeout 10 xdpyinfo >/dev/null 2>&1; then
    reasons+=("no X server answers at DISPLAY=$DISPLAY")
  fi
  # A card's first line reads " 0 [PCH            ]: HDA-Intel - ...".
  if [ ! -e "$cards" ]; then
    reasons+=("there is no $cards, so no sound card")
  elif ! grep -qE '^ *[0-9]+ \[' "$cards"; then
    reasons+=("$cards lists no sound card")
  fi
  if [ ${#reasons[@]} -eq 2 ]; then
    echo "${reasons[0]} and ${reasons[1]}"
  elif [ ${#reasons[@]} -eq 1 ]; then
    echo "${reasons[0]}"
  fi
}
