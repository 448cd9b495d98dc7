"""How fast somoteka-frames writes the whole script as a video in each format, and how large each file is."""

import argparse
import os
import subprocess
import tempfile
import time

FPS = 60
FORMATS = [("mp4", "H.264 + AAC"), ("webm", "VP9 + Opus"), ("mkv", "FFV1 + FLAC")]


def encode(tool, root, path, scale, frames):
    """Wall seconds, CPU seconds (user + system, all threads) and the frames written."""
    started = time.monotonic()
    process = subprocess.Popen([tool, "--video", path, "--scale", str(scale)] + frames, cwd=root,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    error = process.stderr.read().decode()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("somoteka-frames failed on %s: %s" % (path, error))
    frames = int(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                 "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                                capture_output=True, text=True, check=True).stdout)
    return wall, usage.ru_utime + usage.ru_stime, frames


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="an optimised somoteka-frames")
    parser.add_argument("--root", required=True, help="the folder that holds data/")
    parser.add_argument("--scale", type=int, default=3)
    parser.add_argument("--frames", nargs="*", default=[],
                        help="the frames to write (default: the whole script)")
    args = parser.parse_args()
    print("%s as a video at scale %d (%dx%d), one format at a time:"
          % ("Frames " + " ".join(args.frames) if args.frames else "The whole script",
             args.scale, 320 * args.scale, 240 * args.scale))
    print("%-5s %-12s %8s %8s %11s %8s %13s %9s" % ("", "codecs", "video s", "wall s", "x real time",
                                                   "CPU s", "CPU s per s", "size MB"))
    with tempfile.TemporaryDirectory() as folder:
        for extension, codecs in FORMATS:
            path = os.path.join(folder, "scene." + extension)
            wall, cpu, frames = encode(args.tool, args.root, path, args.scale, args.frames)
            seconds = frames / FPS
            print("%-5s %-12s %8.2f %8.2f %11.2f %8.2f %13.2f %9.2f" % (
                "." + extension, codecs, seconds, wall, seconds / wall, cpu, cpu / seconds,
                os.path.getsize(path) / 1e6))
    print()


if __name__ == "__main__":
    main()
