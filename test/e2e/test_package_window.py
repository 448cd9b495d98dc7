"""The Debian package's launcher on this Debian 12 system, whose default SDL 1.2 is the classic
1.2.15 and whose libsdl1.2-compat keeps sdl12-compat in a folder of its own: the window it
opens on a 1920×1080 screen, the SDL it runs on, and the frames in the scaled window."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CAPTION, XServer, ended  # noqa: E402
from installed import make_package  # noqa: E402
from sdl_screen import (differing, environment_of, flash_rounding, golden, mapped_sdl,  # noqa: E402
                        picture, start, stop, wait_until_stopped)

TREE = os.environ["SOMOTEKA_RELEASE_TREE"]
CPACK = os.environ.get("CPACK_COMMAND", "cpack")
TRIPLET = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], check=True,
                         capture_output=True, text=True).stdout.strip()
# Debian 12's two SDL 1.2 libraries: libsdl1.2debian's classic one, the default,
# and libsdl1.2-compat's sdl12-compat, in a folder the loader does not search.
CLASSIC = os.path.realpath("/usr/lib/%s/libSDL-1.2.so.0" % TRIPLET)
COMPAT_FOLDER = "/usr/lib/%s/sdl12-compat" % TRIPLET
COMPAT = os.path.realpath(os.path.join(COMPAT_FOLDER, "libSDL-1.2.so.0"))
SCREEN = "1920x1080"
# Frames of each phase, and the two whose hit flash is blended.
FRAMES = [0, 129, 1025, 1209, 1237, 1440]
FLASH_FRAMES = {1209, 1237}
# What the launcher may change in the environment besides the working folder.
IGNORED = {"PWD", "OLDPWD"}


def changes(process):
    """What the program's environment holds that the launcher was not given, or holds
    otherwise, by name; a variable taken away shows as None."""
    given, seen = process.given_env, environment_of(process)
    changed = {name: value for name, value in seen.items() if given.get(name) != value}
    changed.update({name: None for name in given if name not in seen})
    return {name: value for name, value in changed.items() if name not in IGNORED}


class PackageWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="somoteka-package-window-")
        make_package(TREE, cls.work, CPACK)
        cls.launcher = os.path.join(cls.work, "root", "usr", "games", "somoteka")
        # An empty folder to mount over sdl12-compat's, as if libsdl1.2-compat were removed.
        cls.empty = os.path.join(cls.work, "empty")
        os.mkdir(cls.empty)
        # Tools that cannot tell the screen's size, as on a desktop without x11-utils.
        cls.blind = os.path.join(cls.work, "blind")
        os.mkdir(cls.blind)
        for tool in ("xdpyinfo", "xrandr"):
            path = os.path.join(cls.blind, tool)
            with open(path, "w") as script:
                script.write("#!/bin/sh\nexit 1\n")
            os.chmod(path, 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def without_compat(self):
        """The launcher's command in a mount namespace of its own, where sdl12-compat's
        folder is empty (unshare maps the user to root there, to be allowed the mount)."""
        return ["unshare", "--mount", "--map-root-user", "sh", "-c",
                'mount --bind "$1" "$2" && shift 2 && exec "$@"', "hide", self.empty,
                COMPAT_FOLDER, self.launcher]

    def test_the_window_and_the_sdl_it_runs_on(self):
        self.assertNotEqual(CLASSIC, COMPAT)
        scaled = {"SDL12COMPAT_WINDOW_SCALING": "3", "SDL12COMPAT_SCALE_METHOD": "nearest"}
        blind = os.pathsep.join([self.blind, os.environ["PATH"]])
        # How the launcher is started, what the user has set, what the launcher
        # adds to the program's environment, the SDL 1.2 loaded, the window's
        # scale. Every start also has the user's SDL_VIDEODRIVER and
        # SDL_AUDIODRIVER, which the launcher must leave as they are.
        cases = [
            ("with sdl12-compat", None, {}, dict(scaled, LD_LIBRARY_PATH=COMPAT_FOLDER), COMPAT, 3),
            ("with sdl12-compat, the user's factor", None, dict(SDL12COMPAT_WINDOW_SCALING="2"),
             dict(SDL12COMPAT_SCALE_METHOD="nearest", LD_LIBRARY_PATH=COMPAT_FOLDER), COMPAT, 2),
            ("with sdl12-compat, the user's library path", None, dict(LD_LIBRARY_PATH=""),
             scaled, CLASSIC, 1),
            ("with sdl12-compat, an unreadable screen", None, dict(PATH=blind), {}, CLASSIC, 1),
            ("without sdl12-compat", self.without_compat(), {}, scaled, CLASSIC, 1),
            ("without sdl12-compat, the user's factor", self.without_compat(),
             dict(SDL12COMPAT_WINDOW_SCALING="2"), dict(SDL12COMPAT_SCALE_METHOD="nearest"), CLASSIC, 1),
        ]
        frame = 129
        for name, command, user, added, sdl, scale in cases:
            with self.subTest(name):
                x = XServer(SCREEN)
                try:
                    process = start(x, command or [self.launcher], tempfile.gettempdir(),
                                    stop_frames=[frame], **user)
                    try:
                        wait_until_stopped(process)
                        self.assertEqual(changes(process), added)
                        self.assertEqual(mapped_sdl(process)["libSDL-1.2"], {sdl})
                        window = x.top_window()
                        self.assertEqual(x.caption(window), CAPTION)
                        geometry = window.get_geometry()
                        self.assertEqual((geometry.width, geometry.height), (320 * scale, 240 * scale))
                        self.assertIsNone(differing(picture(x, window), golden(frame, scale)))
                        process.send_signal(signal.SIGCONT)
                        x.press(window, "alt+F4")
                        self.assertTrue(ended(process), "the scene is still running")
                        self.assertEqual((process.returncode, process.communicate()[1]), (0, ""))
                    finally:
                        stop(process)
                finally:
                    x.close()

    def test_frames_in_the_scaled_window_reduced_by_three_equal_the_golden_frames(self):
        x = XServer(SCREEN)
        self.addCleanup(x.close)
        process = start(x, [self.launcher], tempfile.gettempdir(), stop_frames=FRAMES)
        self.addCleanup(stop, process)
        window = x.top_window()
        for frame in FRAMES:
            wait_until_stopped(process)
            with self.subTest(frame=frame):
                shown = picture(x, window)
                self.assertEqual(shown.shape, (720, 960, 3))
                # Each pixel of the picture is a 3×3 square of one colour.
                reduced = shown[::3, ::3]
                self.assertIsNone(differing(shown, reduced.repeat(3, axis=0).repeat(3, axis=1)))
                expected = golden(frame)
                if frame not in FLASH_FRAMES:
                    self.assertIsNone(differing(reduced, expected))
                else:
                    # SDL2 blends the flash's half-transparent 24×24 square rounding
                    # its own way: there, and only there, a channel may be one off.
                    count, width, height, largest = flash_rounding(reduced, expected)
                    print("frame %d: %d pixels differ, within %d×%d, by at most %d"
                          % (frame, count, width, height, largest), file=sys.stderr)
                    self.assertTrue(width <= 24 and height <= 24 and largest <= 1,
                                    differing(reduced, expected))
            process.send_signal(signal.SIGCONT)


if __name__ == "__main__":
    unittest.main()
