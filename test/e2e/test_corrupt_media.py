"""The real program on damaged media: each file emptied, cut short, flipped or swapped for another format."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from harness import DATA, MEDIA, PROGRAM, MediaFolder  # noqa: E402
# The calls that may rightly stop the run for each file, as the fuzzing script judges them.
from fuzz import MEDIA as RIGHT_CALLS  # noqa: E402


# A file of another format put under each name.
STAND_INS = {
    "images/icon.bmp": "fonts/day_tt/DAYROM__.ttf",
    "sounds/559.ogg": "images/varnu/Varnu071009-1.png",
    "fonts/day_tt/DAYROM__.ttf": "images/icon.bmp",
    "images/varnu/Varnu071009-1.png": "sounds/kin.wav",
    "images/varnu/Varnu071022-2.png": "images/icon.bmp",
    "images/varnu/Varnu071027-6.png": "sounds/559.ogg",
    "sounds/kin.wav": "images/varnu/Varnu071022-2.png",
}


def flipped(data, start, stop, step=1):
    """The bytes with every `step`th one from `start` to `stop` inverted."""
    damaged = bytearray(data)
    for at in range(start, min(stop, len(data)), step):
        damaged[at] ^= 0xFF
    return bytes(damaged)


def read_medium(name):
    with open(os.path.join(DATA, name), "rb") as medium:
        return medium.read()


# The header fields that size what each loader reads, allocates or converts:
# the BMP's width and height, the PNG's width and height (under the header's
# checksum), the first Ogg page's version to checksum, the font's table count
# and the first table records, the WAV's sample rate and byte rate.
HEADER_FIELDS = {".bmp": (18, 26), ".png": (16, 24), ".ogg": (4, 26), ".ttf": (4, 36),
                 ".wav": (24, 32)}

# Each damage as a function of the original bytes and the file's name.
DAMAGES = {
    "empty": lambda data, name: b"",
    "cut to its first 24 bytes": lambda data, name: data[:24],
    "cut in half": lambda data, name: data[:len(data) // 2],
    # The signature goes, so no loader knows the file for its own.
    "signature flipped": lambda data, name: flipped(data, 0, 4),
    "header flipped": lambda data, name: flipped(data, *HEADER_FIELDS[os.path.splitext(name)[1]]),
    "body flipped": lambda data, name: flipped(data, len(data) // 8, len(data), 61),
    "another format": lambda data, name: read_medium(STAND_INS[name]),
}

# A run that gets past start-up is left to draw up to this frame before the
# test asks it to end: a preloaded shim stops the program when it has shown
# the frame, however slow the machine. The hit sound is first played on frame
# 1208: a run with it damaged is left a second past it, for the mixer to play it.
RUNNING_FRAMES = 30
HIT_SOUND = "sounds/kin.wav"
PAST_FIRST_HIT_FRAMES = 1208 + 60
FLIP_STOP = os.environ["SOMOTEKA_FLIP_STOP"]
# Generous bounds for a busy machine: a run that has not reached its frame or
# ended by then has hung.
REACHING_SECONDS = 180
ENDING_SECONDS = 60

# What the libraries are known not to survive, by (file, damage): {"outcome":
# the outcome as seen, "why": what the library does}. The test expects that
# outcome, so that a change in a library shows up either way; none of it is
# the program's to mend. With Debian 12's SDL 1.2.15, SDL_image 1.2.12,
# SDL_mixer 1.2.12 and SDL_ttf 2.0.11 every damage here is survived.
KNOWN_LIBRARY_LIMITS = {}


def stopped(process):
    """Whether the process has stopped itself (the shim raises SIGSTOP)."""
    try:
        with open("/proc/%d/stat" % process.pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "T"
    except FileNotFoundError:
        return False


def run_until_end_or_frame(process, frame_reached_timeout):
    """Waits for the process to end by itself or stop at its frame; False when it ended,
    True when it stopped or never got there in time."""
    deadline = time.monotonic() + frame_reached_timeout
    while process.poll() is None:
        if stopped(process):
            return True
        if time.monotonic() > deadline:
            return True
        time.sleep(0.02)
    return False


def run_damaged(name, damage):
    """Runs the program on the media with one file damaged; returns how it went
    and what it wrote on standard error."""
    with MediaFolder() as folder:
        with open(os.path.join(folder.path, "data", name), "wb") as medium:
            medium.write(DAMAGES[damage](read_medium(name), name))
        long_run = name == HIT_SOUND
        env = dict(os.environ, SDL_VIDEODRIVER="dummy",
                   # Sound written to nowhere, as the dummy driver would drop it;
                   # with hardly a pause between buffers the whole music is
                   # decoded many times over in a short run, where the dummy
                   # driver would decode only its first seconds. A long run
                   # keeps the real pace, as only the hit matters there.
                   SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.devnull,
                   SDL_DISKAUDIODELAY="93" if long_run else "1",
                   LD_PRELOAD=FLIP_STOP,
                   SOMOTEKA_STOP_FRAMES=str(PAST_FIRST_HIT_FRAMES if long_run else RUNNING_FRAMES),
                   # A sanitizer build: huge allocations fail as they would
                   # without it, and its own reports get a status of their own.
                   # The shim is loaded ahead of its runtime, which it need not see.
                   ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:exitcode=99:"
                                "verify_asan_link_order=0",
                   UBSAN_OPTIONS="halt_on_error=1:exitcode=98")
        process = subprocess.Popen([PROGRAM], cwd=folder.path, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        if run_until_end_or_frame(process, REACHING_SECONDS):
            # SDL turns the signal into a quit request, which only the frame loop reads.
            process.send_signal(signal.SIGTERM)
            process.send_signal(signal.SIGCONT)
            try:
                process.wait(timeout=ENDING_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
                return "hang", ""
            stderr = process.communicate()[1]
            return ("ran" if process.returncode == 0 else "status %d after the quit request"
                    % process.returncode), stderr
        stderr = process.communicate()[1]
        if process.returncode < 0:
            return "crash (%s)" % signal.Signals(-process.returncode).name, stderr
        return "status %d" % process.returncode, stderr


# The program's fatal report, the last thing on standard error; the libraries
# may have said their own piece before it.
REPORT = re.compile(r"(?:^|\n)somoteka: user error \((\w+)\nSDL message: ([^\n]*)\)\n\Z")


def judge(name, outcome, stderr):
    """None when the run ended as it should, else what was wrong."""
    if outcome == "ran":
        return None
    if outcome != "status 1":
        return outcome
    report = REPORT.search(stderr)
    if report is None:
        return "status 1 without the fatal report: " + stderr
    if report.group(1) not in RIGHT_CALLS[name]:
        return "the report names %s" % report.group(1)
    return None


def summary(outcome, stderr):
    """One line for the table of outcomes: the call a report names and the libraries' own words."""
    report = REPORT.search(stderr)
    said = [line for line in stderr.splitlines()
            if line and not line.startswith(("WARNING: You are using the SDL disk writer",
                                             " Writing to file"))]
    if report:
        return "%s: %s (%s)" % (outcome, report.group(1), report.group(2))
    return outcome + (" | " + " | ".join(said[-3:]) if said else "")


class CorruptMedia(unittest.TestCase):
    """Every damaged file ends the run with the report naming its own call, or
    the scene runs anyway; never a crash, a hang or a wrong call named."""

    def test_each_damage_to_each_file(self):
        self.assertEqual(sorted(RIGHT_CALLS), sorted(MEDIA))
        # The long runs first, so that the short ones pass while they last.
        media = sorted(MEDIA, key=lambda name: name != HIT_SOUND)
        cases = [(name, damage) for name in media for damage in DAMAGES]
        with ThreadPoolExecutor(max_workers=2) as pool:
            outcomes = list(pool.map(lambda case: run_damaged(*case), cases))
        for (name, damage), (outcome, stderr) in zip(cases, outcomes):
            print("%-31s %-26s %s" % (name, damage, summary(outcome, stderr)), file=sys.stderr)
            with self.subTest(medium=name, damage=damage):
                known = KNOWN_LIBRARY_LIMITS.get((name, damage))
                if known is not None:
                    self.assertEqual(outcome, known["outcome"], known["why"])
                else:
                    self.assertIsNone(judge(name, outcome, stderr))


if __name__ == "__main__":
    unittest.main()
