"""The release program on a private X server: started with chosen SDL and scale variables,
stopped at chosen frames by the flip shim, its window read and compared with the golden frames."""

import os
import subprocess
import time

import numpy
from PIL import Image
from Xlib import X

from harness import ROOT, program_env

GOLDEN = os.path.join(ROOT, "test", "golden")
SCALE_VARIABLES = ("SDL12COMPAT_WINDOW_SCALING", "SDL12COMPAT_SCALE_METHOD")


def start(x, command, cwd, stop_frames=(), **env):
    """Starts a command on the X server; the scale variables are only those given, and a
    variable given as None is left out. With `stop_frames`, the shim named by
    SOMOTEKA_FLIP_STOP stops the program after flipping each of them. The process
    keeps the environment it was given as `given_env`."""
    for name in SCALE_VARIABLES:
        env.setdefault(name, None)
    env = program_env(DISPLAY=x.name, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", **env)
    env = {name: value for name, value in env.items() if value is not None}
    if stop_frames:
        env.update(LD_PRELOAD=os.environ["SOMOTEKA_FLIP_STOP"],
                   SOMOTEKA_STOP_FRAMES=" ".join(map(str, stop_frames)))
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    process.given_env = env
    return process


def stop(process):
    if process.poll() is None:
        process.kill()
    process.communicate()


def wait_until_stopped(process, timeout=90):
    """Waits for the flip shim to have stopped the process."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError("the program ended with %d before its frame" % process.returncode)
        with open("/proc/%d/stat" % process.pid) as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == "T":
                return
        time.sleep(0.02)
    raise AssertionError("the program did not reach its frame")


def environment_of(process):
    with open("/proc/%d/environ" % process.pid, "rb") as environ:
        pairs = [entry.split(b"=", 1) for entry in environ.read().split(b"\0") if b"=" in entry]
    return {name.decode(): value.decode() for name, value in pairs}


def mapped_sdl(process):
    """The files of SDL 1.2 and SDL2 the process has mapped, by library."""
    found = {"libSDL-1.2": set(), "libSDL2-2.0": set()}
    with open("/proc/%d/maps" % process.pid) as maps:
        for line in maps:
            path = line.split()[-1]
            for library in found:
                if os.path.basename(path).startswith(library + ".so"):
                    found[library].add(path)
    return found


def picture(x, window):
    """The window's picture as a height × width × 3 array of RGB."""
    geometry = window.get_geometry()
    image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    pixels = numpy.frombuffer(image.data, numpy.uint8).reshape(geometry.height, geometry.width, 4)
    return pixels[:, :, 2::-1]


def golden(frame, scale=1):
    with Image.open(os.path.join(GOLDEN, "frame-%05d.png" % frame)) as png:
        pixels = numpy.asarray(png.convert("RGB"))
    return pixels.repeat(scale, axis=0).repeat(scale, axis=1)


def differing(shown, expected):
    """None when the pictures are equal, else where and by how much they differ."""
    if shown.shape != expected.shape:
        return "a %s picture, not %s" % (shown.shape[:2], expected.shape[:2])
    wrong = numpy.argwhere((shown != expected).any(axis=2))
    if not len(wrong):
        return None
    (top, left), (bottom, right) = wrong.min(axis=0), wrong.max(axis=0)
    largest = numpy.abs(shown.astype(int) - expected.astype(int)).max()
    return "%d pixels differ, within x %d..%d, y %d..%d, by at most %d" % (
        len(wrong), left, right, top, bottom, largest)


def flash_rounding(shown, expected):
    """For a frame with a hit flash: (pixels that differ, their bounding box's width and
    height, the largest difference of a channel); (0, 0, 0, 0) when none does."""
    wrong = numpy.argwhere((shown != expected).any(axis=2))
    if not len(wrong):
        return (0, 0, 0, 0)
    height, width = wrong.max(axis=0) - wrong.min(axis=0) + 1
    largest = numpy.abs(shown.astype(int) - expected.astype(int)).max()
    return (len(wrong), int(width), int(height), int(largest))
