"""Whole-process figures of somoteka and of the floor program, measured side by side in real windows.

Each program runs in its own Xvfb (kept from resetting when its last client
leaves, as a desktop's X server is) at the same time as the other, on SDL's
dummy audio driver, with the flip clock preloaded: the time, the process's CPU
time and the main thread's after every SDL_Flip, and the main thread's at the
last event poll and at the start of pacing. Both are measured over the
same stretch of frames (by default 1440, the scene's script up to the fade of
its music, in which the floor's music plays too), then asked to quit with
SIGTERM, which SDL turns into a quit request. Neither program is changed or
given options.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

NS_PER_MS = 1_000_000
NS_PER_S = 1_000_000_000
FRAME_RATE = 60
STAGGER_S = 0.5

# The same private X server the end-to-end tests use (kept from resetting when
# its last client leaves).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test", "e2e"))
from harness import XServer as Xvfb  # noqa: E402


class Run:
    """One program started in its own X server, with the flip clock loaded."""

    def __init__(self, label, program, root, shim, log_dir):
        self.label = label
        self.x = Xvfb()
        self.log = os.path.join(log_dir, label + ".flips")
        self.errors = open(os.path.join(log_dir, label + ".stderr"), "w+")
        env = dict(os.environ, DISPLAY=self.x.name, SDL_AUDIODRIVER="dummy",
                   LD_PRELOAD=shim, SOMOTEKA_FLIP_LOG=self.log)
        env.pop("SDL_VIDEODRIVER", None)
        self.started_ns = time.monotonic_ns()
        self.process = subprocess.Popen([program], cwd=root, env=env,
                                        stdout=subprocess.DEVNULL, stderr=self.errors)
        self.status = None
        self.rusage = None

    def stop(self):
        """Asks the program to quit, and collects its exit status and resource use."""
        self.process.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + 10
        while True:
            pid, status, rusage = os.wait4(self.process.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() > deadline:
                self.process.kill()
                pid, status, rusage = os.wait4(self.process.pid, 0)
                break
            time.sleep(0.02)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        self.status = self.process.returncode
        self.rusage = rusage
        self.errors.seek(0)
        self.stderr = self.errors.read()
        self.errors.close()
        self.x.close()

    def flips(self):
        with open(self.log) as log:
            return [tuple(int(v) for v in line.split()) for line in log]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def figures(run, frames):
    """The figures of one run over its first `frames` flips."""
    flips = run.flips()
    if len(flips) < 2:
        raise RuntimeError("%s showed %d frames (exit status %s): %s"
                           % (run.label, len(flips), run.status, run.stderr.strip()))
    stretch = flips[:frames]
    wall = [f[0] for f in stretch]
    cpu = [f[1] for f in stretch]
    thread_cpu = [f[2] for f in stretch]
    # The main thread's work between two flips: from the end of one flip to
    # the end of the next event poll, on to the start of pacing, then to the
    # end of the flip.
    pairs = list(zip(stretch, stretch[1:]))
    event_us = statistics.fmean(b[4] - a[2] for a, b in pairs) / 1000
    drawing_us = statistics.fmean(b[3] - b[4] for a, b in pairs) / 1000
    flip_us = statistics.fmean(b[2] - b[3] for a, b in pairs) / 1000
    elapsed_ns = wall[-1] - wall[0]
    intervals_ms = [(b - a) / NS_PER_MS for a, b in zip(wall, wall[1:])]
    slot_ms = 1000 / FRAME_RATE
    return {
        "frames measured": len(stretch),
        "CPU s per minute of scene": (cpu[-1] - cpu[0]) / elapsed_ns * 60,
        "main thread CPU us per frame": (thread_cpu[-1] - thread_cpu[0]) / (len(stretch) - 1) / 1000,
        "  taking the event": event_us,
        "  drawing": drawing_us,
        "  pacing and flip": flip_us,
        "CPU ms until the first frame": cpu[0] / NS_PER_MS,
        "CPU s in all (rusage)": run.rusage.ru_utime + run.rusage.ru_stime,
        "peak resident KiB": run.rusage.ru_maxrss,
        "first frame shown, ms after start": (wall[0] - run.started_ns) / NS_PER_MS,
        "frames per second": (len(wall) - 1) / (elapsed_ns / NS_PER_S),
        # SDL_gfx restarts its schedule after a late frame instead of catching
        # up, so whatever a stall costs is lost for good.
        "ms behind a 60 Hz schedule": elapsed_ns / NS_PER_MS - (len(wall) - 1) * slot_ms,
        "interval mean ms": statistics.fmean(intervals_ms),
        "interval stdev ms": statistics.pstdev(intervals_ms),
        "interval min ms": min(intervals_ms),
        "interval p99 ms": percentile(intervals_ms, 0.99),
        "interval max ms": max(intervals_ms),
        "intervals over 1.5 slots": sum(1 for i in intervals_ms if i > 1.5 * slot_ms),
    }


FORMATS = {
    "frames measured": "{:.0f}",
    "CPU s per minute of scene": "{:.3f}",
    "main thread CPU us per frame": "{:.1f}",
    "  taking the event": "{:.1f}",
    "  drawing": "{:.1f}",
    "  pacing and flip": "{:.1f}",
    "CPU ms until the first frame": "{:.1f}",
    "CPU s in all (rusage)": "{:.3f}",
    "peak resident KiB": "{:.0f}",
    "first frame shown, ms after start": "{:.1f}",
    "frames per second": "{:.4f}",
    "ms behind a 60 Hz schedule": "{:.1f}",
    "interval mean ms": "{:.3f}",
    "interval stdev ms": "{:.3f}",
    "interval min ms": "{:.3f}",
    "interval p99 ms": "{:.3f}",
    "interval max ms": "{:.3f}",
    "intervals over 1.5 slots": "{:.0f}",
}


# Counts and offsets, whose ratio means nothing.
NO_RATIO = {"frames measured", "ms behind a 60 Hz schedule", "intervals over 1.5 slots"}


def table(program, floor):
    rows = [("figure", "somoteka", "floor", "ratio")]
    for name, fmt in FORMATS.items():
        a, b = program[name], floor[name]
        ratio = "%.3f" % (a / b) if b and name not in NO_RATIO else "-"
        rows.append((name, fmt.format(a), fmt.format(b), ratio))
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    lines = []
    for i, r in enumerate(rows):
        lines.append("  ".join([r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]))
        if i == 0:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines)


def run_round(args, log_dir, round_number):
    """Both programs, the second started once the first is past its start-up,
    so that neither's start-up competes with the other's; which goes first
    alternates from round to round."""
    order = [("somoteka", args.program), ("floor", args.floor)]
    if round_number % 2 == 0:
        order.reverse()
    runs = {}
    for n, (label, program) in enumerate(order):
        if n > 0:
            time.sleep(STAGGER_S)
        runs[label] = Run(label, program, args.root, args.shim, log_dir)
    # Each runs its stretch, plus room for start-up and for the last flips.
    for label, _ in order:
        run = runs[label]
        left = run.started_ns / NS_PER_S + args.frames / FRAME_RATE + 1.5 - time.monotonic()
        time.sleep(max(0.0, left))
        run.stop()
    return figures(runs["somoteka"], args.frames), figures(runs["floor"], args.frames)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--root", required=True, help="the folder holding data/")
    parser.add_argument("--frames", type=int, default=1440)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()

    results = []
    with tempfile.TemporaryDirectory(prefix="somoteka-perf-") as log_dir:
        for round_number in range(1, args.rounds + 1):
            program, floor = run_round(args, log_dir, round_number)
            results.append((program, floor))
            print("Round %d of %d, %d frames each:" % (round_number, args.rounds, args.frames))
            print(table(program, floor))
            print()
            sys.stdout.flush()
    if args.rounds > 1:
        median = lambda side: {k: statistics.median(r[side][k] for r in results) for k in FORMATS}
        print("Median of %d rounds:" % args.rounds)
        print(table(median(0), median(1)))
        key = "CPU s per minute of scene"
        ratios = sorted(p[key] / f[key] for p, f in results)
        print("\nCPU ratio, round by round: " + ", ".join("%.3f" % r for r in ratios))
if __name__ == "__main__":
    main()
