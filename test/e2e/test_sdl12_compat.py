"""The optimised program on sdl12-compat, and the launcher's window scale, under a private Xvfb."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CAPTION, MEDIA, MediaFolder, XServer, ended  # noqa: E402
from sdl_screen import (SCALE_VARIABLES, differing, environment_of, flash_rounding, golden,  # noqa: E402
                        mapped_sdl, picture, start, stop, wait_until_stopped)

TREE = os.environ["SOMOTEKA_RELEASE_TREE"]
PROGRAM = os.path.join(TREE, "somoteka")
COMPAT_LIBS = os.environ["SOMOTEKA_SDL12_COMPAT"]
COMPAT_SDL12 = os.path.realpath(os.path.join(COMPAT_LIBS, "libSDL-1.2.so.0"))
COMPAT_SDL2 = os.path.realpath(os.path.join(COMPAT_LIBS, "libSDL2-2.0.so.0"))
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


def on_compat(**env):
    """The environment that makes the loader take SDL 1.2 from sdl12-compat."""
    return dict(LD_LIBRARY_PATH=COMPAT_LIBS, **env)


def starts_with(path, prefix):
    with open(path, "rb") as opened:
        return opened.read(len(prefix)) == prefix


class OnSdl12Compat(unittest.TestCase):
    def setUp(self):
        self.x = XServer()
        self.addCleanup(self.x.close)
        self.media = MediaFolder()
        self.addCleanup(self.media.__exit__)

    def test_sdl12_compat_is_loaded_and_the_window_plays_until_alt_f4(self):
        process = start(self.x, [PROGRAM], self.media.path, **on_compat())
        self.addCleanup(stop, process)
        window = self.x.top_window()
        self.assertEqual(mapped_sdl(process), {"libSDL-1.2": {COMPAT_SDL12}, "libSDL2-2.0": {COMPAT_SDL2}})
        self.assertIn("/sdl12-compat/", COMPAT_SDL12)
        self.assertEqual(self.x.caption(window), CAPTION)
        geometry = window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (320, 240))
        self.x.press(window, "alt+F4")
        self.assertTrue(ended(process), "the scene is still running")
        self.assertEqual((process.returncode, process.communicate()[1]), (0, ""))

    def test_frames_on_screen_equal_the_golden_frames(self):
        # SDL2 blends the flash's half-transparent square rounding its own way:
        # there, and only there, a channel may be one off.
        flash_frames = {1209, 1237}
        frames = [0, 129, 1025, 1209, 1237, 1440]
        process = start(self.x, [PROGRAM], self.media.path, stop_frames=frames, **on_compat())
        self.addCleanup(stop, process)
        window = self.x.top_window()
        for frame in frames:
            wait_until_stopped(process)
            with self.subTest(frame=frame):
                shown, expected = picture(self.x, window), golden(frame)
                if frame not in flash_frames:
                    self.assertIsNone(differing(shown, expected))
                else:
                    self.assertEqual(shown.shape, expected.shape)
                    _, width, height, largest = flash_rounding(shown, expected)
                    self.assertTrue(width <= 24 and height <= 24 and largest <= 1,
                                    differing(shown, expected))
            process.send_signal(signal.SIGCONT)

    def test_a_missing_medium_gives_the_report_classic_sdl_gives(self):
        for name in MEDIA:
            with self.subTest(missing=name), MediaFolder(without=[name]) as broken:
                results = []
                for env in ({}, on_compat()):
                    process = start(self.x, [PROGRAM], broken.path, **env)
                    try:
                        _, stderr = process.communicate(timeout=30)
                    finally:
                        stop(process)
                    results.append((process.returncode, stderr))
                classic, compat = results
                # The exact classic reports are the end-to-end tests' business.
                self.assertEqual(classic[0], 1)
                self.assertRegex(classic[1], r"^somoteka: user error \(\w+\nSDL message: .+\)\n$")
                self.assertEqual(compat, classic)


class WindowScale(unittest.TestCase):
    """The installed launcher picks sdl12-compat's window scale from the screen's size."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="somoteka-scale-")
        subprocess.run([CMAKE, "--install", TREE, "--prefix", cls.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        # The launcher is the installed script named after the scene, wherever the layout puts it.
        cls.launcher = next(path for path in (os.path.join(folder, "somoteka")
                                              for folder, _, files in os.walk(cls.prefix)
                                              if "somoteka" in files)
                            if starts_with(path, b"#!"))
        # Tools that cannot tell the screen's size, as on a desktop without
        # them; and an xrandr alone, reporting a screen of its own.
        cls.blind_tools = cls.tools("blind-tools", xdpyinfo="exit 1", xrandr="exit 1")
        cls.xrandr_only = cls.tools("xrandr-only", xdpyinfo="exit 1", xrandr=(
            "echo 'Screen 0: minimum 8 x 8, current 1366 x 768, maximum 32767 x 32767'"))

    @classmethod
    def tools(cls, name, **scripts):
        """A folder of stand-in tools, each a shell script of the given body."""
        folder = os.path.join(cls.prefix, name)
        os.mkdir(folder)
        for tool, body in scripts.items():
            path = os.path.join(folder, tool)
            with open(path, "w") as script:
                script.write("#!/bin/sh\n%s\n" % body)
            os.chmod(path, 0o755)
        return folder

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def test_the_window_is_the_picture_scaled_by_the_largest_whole_factor_that_fits(self):
        blind = dict(PATH=self.blind_tools + os.pathsep + os.environ["PATH"])
        xrandr_only = dict(PATH=self.xrandr_only + os.pathsep + os.environ["PATH"])
        # screen, SDL, what the user set, the scale the program is given, the window's scale
        cases = [
            ("640x480", "compat", {}, "1", 1),
            ("1366x768", "compat", {}, "2", 2),
            ("1920x1080", "compat", {}, "3", 3),
            ("1280x1024", "compat", {}, "2", 2),
            ("3840x2160", "compat", {}, "6", 6),
            ("1920x1080", "compat", dict(SDL12COMPAT_WINDOW_SCALING="2"), "2", 2),
            ("1920x1080", "compat", dict(SDL12COMPAT_WINDOW_SCALING="1"), "1", 1),
            ("1920x1080", "compat", blind, None, 1),
            ("1920x1080", "compat", xrandr_only, "2", 2),
            # LD_LIBRARY_PATH set, even to nothing, keeps the launcher from
            # choosing the system's sdl12-compat: the default, classic SDL.
            ("1920x1080", "classic", dict(LD_LIBRARY_PATH=""), "3", 1),
        ]
        frame = 129
        for size, sdl, user, given, scale in cases:
            with self.subTest(screen=size, sdl=sdl, user=user):
                x = XServer(size)
                try:
                    env = dict(user, **(on_compat() if sdl == "compat" else {}))
                    process = start(x, [self.launcher], tempfile.gettempdir(), stop_frames=[frame], **env)
                    try:
                        wait_until_stopped(process)
                        seen = environment_of(process)
                        self.assertEqual(
                            tuple(seen.get(name) for name in SCALE_VARIABLES),
                            (given, "nearest" if given else None))
                        window = x.top_window()
                        self.assertEqual(mapped_sdl(process)["libSDL-1.2"] == {COMPAT_SDL12}, sdl == "compat")
                        self.assertIsNone(differing(picture(x, window), golden(frame, scale)))
                    finally:
                        stop(process)
                finally:
                    x.close()

    def test_the_users_own_scale_method_is_kept(self):
        x = XServer("1920x1080")
        self.addCleanup(x.close)
        process = start(x, [self.launcher], tempfile.gettempdir(), stop_frames=[0],
                        **on_compat(SDL12COMPAT_SCALE_METHOD="linear"))
        self.addCleanup(stop, process)
        wait_until_stopped(process)
        seen = environment_of(process)
        self.assertEqual(tuple(seen.get(name) for name in SCALE_VARIABLES), ("3", "linear"))
        geometry = x.top_window().get_geometry()
        self.assertEqual((geometry.width, geometry.height), (960, 720))


if __name__ == "__main__":
    unittest.main()
