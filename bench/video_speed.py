"""How fast somoteka-frames writes the whole script as a video in each format, how large and how sharp each file is."""

import argparse
import math
import os
import statistics
import subprocess
import tempfile
import time

FPS = 60
FORMATS = [("mp4", "H.264 + AAC"), ("webm", "VP9 + Opus"), ("mkv", "FFV1 + FLAC")]


def encode(tool, root, path, scale, frames, threads):
    """Wall seconds, CPU seconds (user + system, all threads) and the frames written."""
    args = [tool, "--video", path, "--scale", str(scale)]
    if threads:
        args += ["--threads", str(threads)]
    started = time.monotonic()
    process = subprocess.Popen(args + frames, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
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


def frame_psnr(video, reference, folder):
    """The RGB PSNR of each frame of `video` against the same frame of `reference`, by FFmpeg's psnr filter.

    Frames are paired by their place in the stream, not by their times:
    Matroska keeps times in whole milliseconds, so frame 280 of the lossless
    file is stamped 4.667 s where the .mp4 has 4.6667 s, and pairing by time
    would lay it beside frame 279. Returns (mean squared error, PSNR) for each."""
    stats = os.path.join(folder, "psnr.log")
    graph = ("[0:v]settb=1/60,setpts=N,format=rgb24[a];[1:v]settb=1/60,setpts=N,format=rgb24[b];"
             "[a][b]psnr=shortest=1:stats_file=" + stats)
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", video, "-i", reference, "-lavfi", graph,
                    "-f", "null", "-"], check=True)
    frames = []
    with open(stats) as lines:
        for line in lines:
            fields = dict(field.split(":", 1) for field in line.split())
            frames.append((float(fields["mse_avg"]), float(fields["psnr_avg"])))
    os.remove(stats)
    return frames


def spread(values, form):
    """The median and, over more than one run, the range."""
    median = form % statistics.median(values)
    if len(values) == 1:
        return median
    return "%s (%s–%s)" % (median, form % min(values), form % max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="an optimised somoteka-frames")
    parser.add_argument("--root", required=True, help="the folder that holds data/")
    parser.add_argument("--scale", type=int, default=3)
    parser.add_argument("--runs", type=int, default=5, help="runs of each format, in turns")
    parser.add_argument("--threads", type=int, default=0, help="the tool's --threads (default: its own)")
    parser.add_argument("--frames", nargs="*", default=[],
                        help="the frames to write (default: the whole script)")
    args = parser.parse_args()
    print("%s as a video at scale %d (%dx%d), %d run%s of each format in turns:"
          % ("Frames " + " ".join(args.frames) if args.frames else "The whole script",
             args.scale, 320 * args.scale, 240 * args.scale, args.runs, "" if args.runs == 1 else "s"))
    with tempfile.TemporaryDirectory() as folder:
        runs = {extension: [] for extension, _ in FORMATS}
        for run in range(args.runs):
            for extension, _ in FORMATS:
                # The first run's files are kept, to measure their pictures.
                path = os.path.join(folder, "%s.%s" % ("kept" if run == 0 else "scene", extension))
                wall, cpu, frames = encode(args.tool, args.root, path, args.scale, args.frames, args.threads)
                runs[extension].append((wall, cpu, frames, os.path.getsize(path)))
                if run > 0:
                    os.remove(path)
        reference = os.path.join(folder, "kept.mkv")
        print("%-5s %-12s %8s %20s %20s %20s %10s %9s %17s" % (
            "", "codecs", "video s", "x real time", "CPU s", "CPU s per s", "size MB", "PSNR dB", "worst frame dB"))
        for extension, codecs in FORMATS:
            done = runs[extension]
            seconds = done[0][2] / FPS
            if any(frames != done[0][2] for _, _, frames, _ in done):
                raise SystemExit("the runs of .%s wrote different numbers of frames" % extension)
            sizes = sorted({size for *_, size in done})
            if extension == "mkv":
                sharpness = "%9s %17s" % ("lossless", "")
            else:
                frames = frame_psnr(os.path.join(folder, "kept." + extension), reference, folder)
                if len(frames) != done[0][2]:
                    raise SystemExit(".%s: %d frames measured of %d" % (extension, len(frames), done[0][2]))
                mean_error = sum(error for error, _ in frames) / len(frames)
                worst = min(range(len(frames)), key=lambda n: frames[n][1])
                average = 10 * math.log10(255 ** 2 / mean_error) if mean_error > 0 else math.inf
                sharpness = "%9.2f %17s" % (average,
                                            "%.2f (frame %d)" % (frames[worst][1], worst))
            print("%-5s %-12s %8.2f %20s %20s %20s %10s %s" % (
                "." + extension, codecs, seconds,
                spread([seconds / wall for wall, *_ in done], "%.2f"),
                spread([cpu for _, cpu, *_ in done], "%.2f"),
                spread([cpu / seconds for _, cpu, *_ in done], "%.3f"),
                "/".join("%.2f" % (size / 1e6) for size in sizes), sharpness))
    print("PSNR: of R, G and B together against the lossless .mkv, frame by frame; the average is that of")
    print("the mean squared error over all frames. Sizes differ between runs only if the encoder's are not")
    print("the same bytes each time.")
    print()


if __name__ == "__main__":
    main()
