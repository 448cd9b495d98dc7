#!/usr/bin/env bash
# Measures the scene in an optimised release build and prints its figures.
#
#   bash scripts/perf.sh [frame] [instructions] [memory] [process] [video]
#
# frame: CPU time per frame, the tasks against their library calls alone.
# instructions: the same in instructions, counted by callgrind.
# memory: resident memory over 100,000 frames.
# process: the real program and the floor program side by side in real windows
#   under Xvfb: CPU, peak memory, first frame, frame rate and frame intervals,
#   over SOMOTEKA_PERF_ROUNDS rounds (default 3) of 1440 frames.
# profile: where the CPU of both goes, by thread and by library, from perf
#   samples (needs linux-perf; not in the default set).
# video: somoteka-frames writing the whole script as .mp4, .webm and .mkv at
#   scale 3, five runs of each in turns: speed against real time and CPU
#   (median and range), file sizes, and the shared formats' PSNR frame by
#   frame against the lossless .mkv (needs ffmpeg; not in the default set,
#   about five minutes on an idle machine).
# With no argument, the first four, in that order (about five minutes).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages "${build_packages[@]}" "${perf_packages[@]}"

build="$root/build/perf"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF -DSOMOTEKA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

python=/usr/bin/python3
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(frame instructions memory process)

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
for part in "${parts[@]}"; do
  case "$part" in
    frame)
      "$python" "$root/bench/frame_report.py" "$build/bench/somoteka_frame_bench" timing ;;
    instructions)
      "$python" "$root/bench/frame_report.py" "$build/bench/somoteka_frame_bench" instructions ;;
    memory)
      echo "Resident memory and heap in use over consecutive frames from 0:"
      "$build/bench/somoteka_memory_soak" 100000
      echo ;;
    process)
      "$python" "$root/bench/whole_process.py" --program "$build/somoteka" \
        --floor "$build/bench/somoteka_floor" --shim "$build/bench/libsomoteka_flip_clock.so" \
        --root "$root" --rounds "${SOMOTEKA_PERF_ROUNDS:-3}" ;;
    video)
      ensure_packages ffmpeg
      "$python" "$root/bench/video_speed.py" --tool "$build/somoteka-frames" --root "$root" ;;
    profile)
      ensure_packages linux-perf
      "$python" "$root/bench/profile_process.py" --program "$build/somoteka" \
        --floor "$build/bench/somoteka_floor" --root "$root" ;;
    *)
      echo "unknown part: $part (frame, instructions, memory, process, profile or video)" >&2
      exit 2 ;;
  esac
done
