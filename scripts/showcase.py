"""The headless showcase: the real program in a private X server with its sound recorded to disk."""

import argparse
import json
import os
import subprocess
import sys
import time
import wave

from PIL import Image, ImageDraw
from Xlib import X

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The virtual X server and the real key presses the end-to-end tests drive the program with.
sys.path.insert(0, os.path.join(ROOT, "test", "e2e"))
from harness import XServer, ended  # noqa: E402

FPS = 60
# What the mixer is opened with and the disk driver writes: S16 stereo at 44100 Hz.
RATE = 44100
CHANNELS = 2
SAMPLE_BYTES = 2
# SDL's disk audio driver sleeps this many milliseconds after writing each
# buffer (150 unless told). A buffer holds 92.9 ms of sound, and writing one
# takes a fraction of a millisecond, so 93 keeps the recording in step with
# the picture: about 0.5% slow, where the default would be 38% slow.
DISK_AUDIO_DELAY_MS = 93

# The counter's text is white; the ground never reaches the top-left corner.
COUNT_AREA = (160, 16)
# Text is drawn with whole-pixel outlines: ink is plain white.
INK = 250

# (name, frame aimed at, first and last frame of its phase, what it shows).
# Each aim leaves room before it in its phase for a program running late.
SHOTS = [
    ("stand", 64, 0, 127, "ESTOP: the hero stands"),
    ("walk", 576, 128, 1023, "EMOVE: the hero walks, the road scrolls"),
    ("approach", 1120, 1024, 1183, "EMOVEWITHENEMY: the enemy glides in"),
    ("strike", 1209, 1184, 1215, "EFIGHT1: the hero's blow lands"),
    ("attack", 1237, 1216, 1247, "EFIGHT2: the enemy's blow lands"),
    ("fall", 1480, 1440, 1559, "EDEAD: the hero has fallen, the music fades"),
    ("held", 1640, 1560, 2**31 - 1, "EDEAD: silence, the picture holds"),
]
# The counter gains its fourth digit on this frame; the later shots are timed from it.
RESYNC_FRAME = 1000
# The fade lasts 2 s from frame 1440; a second of silence after it is recorded too.
LAST_FRAME = 1440 + 2 * FPS + FPS


def capture(display, window, width, height):
    """The top-left width×height pixels of the window as an RGB image; a
    24-bit X screen holds each pixel in 32 bits, blue first."""
    geometry = window.get_geometry()
    image = display.screen().root.get_image(geometry.x, geometry.y, width, height, X.ZPixmap,
                                            0xFFFFFFFF)
    return Image.frombytes("RGB", (width, height), image.data, "raw", "BGRX")


def count_text_right_edge(display, window):
    """The rightmost column of the counter's ink, or -1 before anything is drawn."""
    area = capture(display, window, *COUNT_AREA)
    width, height = area.size
    pixels = area.load()
    for x in range(width - 1, -1, -1):
        for y in range(height):
            if min(pixels[x, y]) >= INK:
                return x
    return -1


def wait_until(moment):
    delay = moment - time.monotonic()
    if delay > 0:
        time.sleep(delay)


def poll(condition, timeout, interval=0.005):
    """The time at which condition() first held; raises when it never did."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return time.monotonic()
        time.sleep(interval)
    raise RuntimeError("the program's counter did not change as expected")


def raw_to_wave(raw_path, wave_path):
    with open(raw_path, "rb") as raw:
        data = raw.read()
    with wave.open(wave_path, "wb") as out:
        out.setnchannels(CHANNELS)
        out.setsampwidth(SAMPLE_BYTES)
        out.setframerate(RATE)
        out.writeframes(data)
    return len(data) / (RATE * CHANNELS * SAMPLE_BYTES)


def contact_sheet(shots, path, columns=4):
    """The screenshots side by side at their own size, each labelled below."""
    label_height = 14
    rows = (len(shots) + columns - 1) // columns
    sheet = Image.new("RGB", (columns * 320, rows * (240 + label_height)), (40, 40, 40))
    draw = ImageDraw.Draw(sheet)
    for index, shot in enumerate(shots):
        left = (index % columns) * 320
        top = (index // columns) * (240 + label_height)
        with Image.open(shot["file"]) as picture:
            sheet.paste(picture, (left, top))
        draw.text((left + 4, top + 241), "%s  (%.1f s)" % (shot["shows"], shot["seconds"]),
                  fill=(230, 230, 230))
    sheet.save(path)


# SDL prints this on standard error whenever the disk audio driver opens.
DISK_WARNING = ("WARNING: You are using the SDL disk writer audio driver!\n",
                " Writing to file [")


def without_disk_warning(stderr):
    return "".join(line for line in stderr.splitlines(keepends=True)
                   if not line.startswith(DISK_WARNING))


def wait_for_window(x, process, timeout=20):
    """The program's window, or None when the program ends before showing one."""
    deadline = time.monotonic() + timeout
    while process.poll() is None:
        try:
            return x.top_window(timeout=0.2)
        except RuntimeError:
            if time.monotonic() > deadline:
                raise
    return None


def take_shots(x, window, out):
    """Shoots the window once in each phase; returns what was shot."""
    # Frame 0 is on screen when the counter first shows.
    first = poll(lambda: count_text_right_edge(x.display, window) >= 0, timeout=20)
    shots = []
    start = first
    three_digits = None
    for name, frame, phase_first, phase_last, shows in SHOTS:
        if frame > RESYNC_FRAME and three_digits is None:
            # The program falls behind its clock whenever it is late for a
            # frame: set the clock again by the frame whose counter gains a digit.
            wait_until(start + (RESYNC_FRAME - 30) / FPS)
            three_digits = count_text_right_edge(x.display, window)
            start = poll(lambda: count_text_right_edge(x.display, window) > three_digits + 4,
                         timeout=10) - RESYNC_FRAME / FPS
        wait_until(start + frame / FPS)
        path = os.path.join(out, "%d-%s.png" % (len(shots) + 1, name))
        began = time.monotonic()
        picture = capture(x.display, window, 320, 240)
        taken = [began, time.monotonic()]
        picture.save(path)
        shots.append({"file": path, "name": name, "aimed_at": frame,
                      "phase": [phase_first, phase_last], "shows": shows,
                      "seconds": round(began - first, 2), "taken_at": taken})
    wait_until(start + LAST_FRAME / FPS)
    return shots


def run_showcase(program, out):
    """Runs the whole script once; returns the manifest of what it left in `out`."""
    os.makedirs(out, exist_ok=True)
    # Only what an earlier showcase left: the folder may hold other files.
    earlier = ["%d-%s.png" % (number, shot[0]) for number, shot in enumerate(SHOTS, 1)]
    for name in earlier + ["contact-sheet.png", "sound.raw", "sound.wav", "showcase.json"]:
        if os.path.exists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    raw_path = os.path.join(out, "sound.raw")
    manifest = {"shots": [], "problem": None}
    x = XServer()
    try:
        env = dict(os.environ, DISPLAY=x.name, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=raw_path, SDL_DISKAUDIODELAY=str(DISK_AUDIO_DELAY_MS))
        # A sanitizer build would otherwise report the resources the program
        # leaves to the process's end.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        process = subprocess.Popen([program], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            window = wait_for_window(x, process)
            if window is None:
                manifest["problem"] = "the program ended before its window appeared"
            else:
                manifest["shots"] = take_shots(x, window, out)
                x.press(window, "alt+F4")
                if not ended(process, timeout=10):
                    manifest["problem"] = "the program did not end on Alt+F4"
        except RuntimeError as error:
            manifest["problem"] = str(error)
        finally:
            if process.poll() is None:
                process.kill()
            stdout, stderr = process.communicate()
    finally:
        x.close()
    manifest.update(status=process.returncode, stdout=stdout, stderr=without_disk_warning(stderr))
    if manifest["shots"]:
        manifest["contact_sheet"] = os.path.join(out, "contact-sheet.png")
        contact_sheet(manifest["shots"], manifest["contact_sheet"])
    if os.path.exists(raw_path):
        manifest["sound"] = os.path.join(out, "sound.wav")
        manifest["sound_seconds"] = round(raw_to_wave(raw_path, manifest["sound"]), 2)
        os.remove(raw_path)
    with open(os.path.join(out, "showcase.json"), "w", encoding="utf-8") as listing:
        json.dump(manifest, listing, indent=1, ensure_ascii=False)
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the somoteka executable")
    parser.add_argument("--out", required=True, help="the folder for screenshots and sound")
    args = parser.parse_args()
    print("Playing the whole script, about 28 s...", flush=True)
    manifest = run_showcase(os.path.abspath(args.program), os.path.abspath(args.out))
    if manifest["shots"]:
        print("Screenshots, one in each phase of the script:")
        for shot in manifest["shots"]:
            print("  %s  %s" % (shot["file"], shot["shows"]))
        print("Contact sheet of them:    %s" % manifest["contact_sheet"])
    if "sound" in manifest:
        print("Recorded sound:           %s (%.1f s, 44100 Hz, 16-bit stereo)"
              % (manifest["sound"], manifest["sound_seconds"]))
    print("What was shot and when:   %s" % os.path.join(os.path.abspath(args.out), "showcase.json"))
    for stream in ("stdout", "stderr"):
        if manifest[stream]:
            print("The program wrote on %s:\n%s" % (stream, manifest[stream].rstrip("\n")))
    if manifest["problem"]:
        print("Stopped early: %s." % manifest["problem"])
    status = manifest["status"]
    how = "after Alt+F4" if not manifest["problem"] else "by itself" if status >= 0 else "when stopped"
    print("The program ended with status %d %s." % (status, how))
    return 0 if status == 0 and not manifest["problem"] else 1


if __name__ == "__main__":
    sys.exit(main())
