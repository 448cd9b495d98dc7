"""Where the CPU of somoteka and of the floor goes: perf samples of both, by thread and by library.

Each program runs in its own Xvfb, as for the whole-process figures, under
`perf record -e cpu-clock` (a software clock, since a virtual machine may
offer no hardware counters) for the same stretch, one after the other. The
tables give each one's samples by thread and by shared object, and the
difference, which is where the scene's extra CPU goes. Samples taken right
after a system call or a call through the PLT can land in the caller's
object, so a few per cent of "own code" here is really the library's.
"""

import argparse
import os
import signal
import subprocess
import tempfile
import time

from whole_process import FRAME_RATE, Xvfb


def record(program, root, seconds, frequency, out):
    x = Xvfb()
    try:
        env = dict(os.environ, DISPLAY=x.name, SDL_AUDIODRIVER="dummy")
        env.pop("SDL_VIDEODRIVER", None)
        perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(frequency),
                                 "-o", out, "--", program], cwd=root, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        perf.send_signal(signal.SIGINT)
        perf.wait(timeout=30)
    finally:
        x.close()


def samples_by(data, key):
    """Sample counts from `perf report` sorted by `key` ("pid" gives threads)."""
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "-n", "--sort", key],
                            check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in report.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[0].endswith("%") and not line.startswith("#"):
            counts[" ".join(fields[2:])] = counts.get(" ".join(fields[2:]), 0) + int(fields[1])
    return counts


def thread_names(counts):
    """Threads named by their role: the first is the main thread; of the rest,
    the busier is SDL's timer thread, the other the audio thread."""
    tids = sorted(counts, key=lambda name: int(name.split(":")[0]))
    named = {"main": counts[tids[0]]}
    rest = sorted(tids[1:], key=lambda t: -counts[t])
    for role, tid in zip(["timer (SDL's 1 ms tick)", "audio (mixer, music decoding)"], rest):
        named[role] = counts[tid]
    for tid in rest[2:]:
        named["thread " + tid] = counts[tid]
    return named


def print_table(title, program, floor, ms_per_sample):
    print(title)
    rows = [("", "somoteka ms", "floor ms", "difference ms")]
    for name in sorted(set(program) | set(floor), key=lambda n: -(program.get(n, 0) + floor.get(n, 0))):
        p, f = program.get(name, 0) * ms_per_sample, floor.get(name, 0) * ms_per_sample
        if p + f >= 5 * ms_per_sample:
            rows.append((name, "%.1f" % p, "%.1f" % f, "%+.1f" % (p - f)))
    rows.append(("all", "%.1f" % (sum(program.values()) * ms_per_sample),
                 "%.1f" % (sum(floor.values()) * ms_per_sample),
                 "%+.1f" % ((sum(program.values()) - sum(floor.values())) * ms_per_sample)))
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    for n, r in enumerate(rows):
        print("  ".join([r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]))
        if n == 0:
            print("  ".join("-" * w for w in widths))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--root", required=True, help="the folder holding data/")
    parser.add_argument("--frames", type=int, default=1440)
    parser.add_argument("--frequency", type=int, default=10000)
    args = parser.parse_args()
    seconds = args.frames / FRAME_RATE + 0.5
    ms_per_sample = 1000 / args.frequency
    with tempfile.TemporaryDirectory(prefix="somoteka-profile-") as folder:
        data = {}
        for label, program in (("somoteka", args.program), ("floor", args.floor)):
            data[label] = os.path.join(folder, label + ".data")
            record(program, args.root, seconds, args.frequency, data[label])
        print("CPU by perf samples over %.1f s of each program, start-up included "
              "(one sample: %.2f ms):\n" % (seconds, ms_per_sample))
        print_table("By thread:", thread_names(samples_by(data["somoteka"], "pid")),
                    thread_names(samples_by(data["floor"], "pid")), ms_per_sample)
        print_table("By shared object:", samples_by(data["somoteka"], "dso"),
                    samples_by(data["floor"], "dso"), ms_per_sample)


if __name__ == "__main__":
    main()
