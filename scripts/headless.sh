# How the run command plays the scene on this machine. Sourced by the run script.
#
# The rule: there is a display when DISPLAY is set and an X server there answers
# xdpyinfo; there is sound when the kernel lists a sound card in
# /proc/asound/cards. With a display the scene plays in its window, silently
# on SDL's dummy audio driver when there is no sound card (the program itself
# would stop at start-up without one). Without a display (a server, a
# container, CI) it plays headless, as a showcase on a private Xvfb.

# display_problem: says why the scene cannot open its window here, or nothing when it can.
display_problem() {
  if [ -z "${DISPLAY:-}" ]; then
    echo "DISPLAY is not set"
  elif ! timeout 10 xdpyinfo >/dev/null 2>&1; then
    echo "no X server answers at DISPLAY=$DISPLAY"
  fi
}

# sound_problem [CARDS_FILE]: says why the scene has no sound card here, or
# nothing when it has one. CARDS_FILE stands in for /proc/asound/cards.
sound_problem() {
  local cards=${1:-/proc/asound/cards}
  # A card's first line reads " 0 [PCH            ]: HDA-Intel - ...".
  if [ ! -e "$cards" ]; then
    echo "there is no $cards, so no sound card"
  elif ! grep -qE '^ *[0-9]+ \[' "$cards"; then
    echo "$cards lists no sound card"
  fi
}

# choose_run [CARDS_FILE]: sets run_way to window, silent-window or headless,
# run_audio_driver to the SDL audio driver a silent window plays on, and
# run_says to the run command's first line, which says how and why.
choose_run() {
  local no_display no_sound
  no_display=$(display_problem)
  no_sound=$(sound_problem "$@")
  run_audio_driver=
  if [ -n "$no_display" ]; then
    run_way=headless
    run_says="somoteka: playing the scene headless, since $no_display: a private Xvfb shows it, SDL's disk audio driver records it, and screenshots, sound and a video go to build/showcase/."
  elif [ -n "$no_sound" ]; then
    run_way=silent-window
    # An audio driver the user chose (say, a sound server without a local card) is kept.
    run_audio_driver=${SDL_AUDIODRIVER:-dummy}
    run_says="somoteka: playing the scene in its window on SDL's $run_audio_driver audio driver, since $no_sound: the display $DISPLAY answers."
  else
    run_way=window
    run_says="somoteka: playing the scene in its window: the display $DISPLAY answers and a sound card is listed."
  fi
}

# play_in_window PROGRAM: after choose_run chose a window, replaces the shell
# with PROGRAM, on the audio driver chosen for a silent window.
play_in_window() {
  if [ -n "$run_audio_driver" ]; then
    SDL_AUDIODRIVER=$run_audio_driver exec "$1"
  fi
  exec "$1"
}
