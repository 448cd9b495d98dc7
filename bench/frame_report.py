"""How much of a frame is the program's own code: tables from the frame benchmark.

  frame_report.py BENCH timing [--repetitions N] [--min-time S]
      CPU time per frame, the median of N runs of each benchmark (Google
      Benchmark, this thread's CPU time): the tasks and their library calls
      timed in turns, then each benchmark alone, hot and with the caches
      evicted.
  frame_report.py BENCH instructions [--count N]
      Instructions per frame counted by callgrind: the same on every run.

Own code is the frame less its library calls: the tasks, less the SDL and
SDL_ttf calls they make with the same arguments. Beyond the floor is the
library calls less FloorCalls: what the scene's drawing calls cost over the
floor program's clear.
"""

import argparse
import glob
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

KINDS = ["opening", "walking", "approach", "flash", "dead"]


def print_table(rows):
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("  ".join([str(r[0]).ljust(widths[0])] + [str(c).rjust(w) for c, w in zip(r[1:], widths[1:])]))
        if n == 0:
            print("  ".join("-" * w for w in widths))


def share_rows(values, unit, fmt):
    """Rows of the own-code table from per-frame values keyed by benchmark name."""
    rows = [("frame kind", "frame " + unit, "library calls " + unit, "own " + unit, "own %",
             "beyond floor " + unit)]
    floor = values["FloorCalls"]
    worst = 0.0
    for kind in KINDS:
        frame = values["Frame/" + kind]
        library = values["LibraryCalls/" + kind]
        own = frame - library
        worst = max(worst, 100 * own / frame)
        rows.append((kind, fmt.format(frame), fmt.format(library), fmt.format(own),
                     "%.2f" % (100 * own / frame), fmt.format(library - floor)))
    rows.append(("floor (clear only)", fmt.format(floor), "", "", "", ""))
    return rows, worst


def timing(bench, repetitions, min_time):
    command = [bench, "--benchmark_format=json", "--benchmark_repetitions=%d" % repetitions,
               "--benchmark_min_time=%s" % min_time]
    result = subprocess.run(command, check=True, capture_output=True, text=True)
    runs = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs.setdefault(b["run_name"], []).append(b)
    median = lambda name, key: statistics.median(r[key] for r in runs[name])

    print("CPU time per frame, the tasks and their library calls taken in turns, median of %d runs:"
          % repetitions)
    rows = [("frame kind", "frame us", "library calls us", "own us", "own %")]
    worst = 0.0
    for kind in KINDS:
        name = "Paired/" + kind
        frame, library = median(name, "frame_us"), median(name, "library_us")
        share = median(name, "own_pct")
        worst = max(worst, share)
        rows.append((kind, "%.2f" % frame, "%.2f" % library, "%.2f" % (frame - library), "%.2f" % share))
    print_table(rows)
    print("largest own-code share: %.2f %%\n" % worst)

    print("CPU time per frame, each benchmark on its own, median of %d runs (us):" % repetitions)
    rows = [("benchmark", "hot", "caches evicted")]
    for name in ["Frame/" + k for k in KINDS] + ["LibraryCalls/" + k for k in KINDS] + ["FloorCalls"]:
        rows.append((name, "%.2f" % median(name, "cpu_time"), "%.2f" % median(name + "/cold", "cpu_time")))
    print_table(rows)
    print()


# The library functions the drawing tasks call, whose inclusive cost is the
# library's part of a frame in the call tree.
LIBRARY_ENTRY_POINTS = ["SDL_FillRect", "SDL_UpperBlit", "TTF_RenderUTF8_Shaded", "SDL_FreeSurface"]


# "  26,419,100 (52.72%)  ???:SDL_UpperBlit [/usr/lib/...]"
ANNOTATED_LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S+)")


def library_inclusive(dump):
    """The instructions spent inside the library entry points, from a callgrind dump."""
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", dump],
                               check=True, capture_output=True, text=True).stdout
    total = 0
    for line in annotated.splitlines():
        match = ANNOTATED_LINE.match(line)
        if match and any(match.group(2).endswith(":" + f) for f in LIBRARY_ENTRY_POINTS):
            total += int(match.group(1).replace(",", ""))
    return total


def instructions(bench, count):
    with tempfile.TemporaryDirectory(prefix="somoteka-callgrind-") as folder:
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                        "--callgrind-out-file=" + os.path.join(folder, "callgrind.out"),
                        bench, "--instructions=%d" % count],
                       check=True, capture_output=True, text=True)
        per_frame = {}
        in_library = {}
        for path in glob.glob(os.path.join(folder, "callgrind.out*")):
            name = total = None
            with open(path) as dump:
                for line in dump:
                    if line.startswith("desc: Trigger: Client Request: "):
                        name = line.split(": ", 2)[2].split(":", 1)[1].strip()
                    elif line.startswith("summary:") or line.startswith("totals:"):
                        total = int(line.split()[1])
            if name is not None and total is not None:
                per_frame[name] = total / count
                if name.startswith("Frame/"):
                    in_library[name] = library_inclusive(path) / count
    print("Instructions per frame, callgrind, %d frames of each:" % count)
    rows, worst = share_rows(per_frame, "Ir", "{:.0f}")
    print_table(rows)
    print("largest own-code share: %.2f %%\n" % worst)

    print("The same frames split by the call tree: everything outside the calls into")
    print("SDL and SDL_ttf (%s) is own code," % ", ".join(LIBRARY_ENTRY_POINTS))
    print("including whatever it calls in the C and C++ libraries:")
    rows = [("frame kind", "frame Ir", "in library calls Ir", "own Ir", "own %")]
    worst = 0.0
    for kind in KINDS:
        frame = per_frame["Frame/" + kind]
        library = in_library["Frame/" + kind]
        worst = max(worst, 100 * (frame - library) / frame)
        rows.append((kind, "%.0f" % frame, "%.0f" % library, "%.0f" % (frame - library),
                     "%.2f" % (100 * (frame - library) / frame)))
    print_table(rows)
    print("largest own-code share: %.2f %%\n" % worst)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench")
    parser.add_argument("what", choices=["timing", "instructions"])
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", default="0.5")
    parser.add_argument("--count", type=int, default=200)
    args = parser.parse_args()
    if args.what == "timing":
        timing(args.bench, args.repetitions, args.min_time)
    else:
        instructions(args.bench, args.count)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
