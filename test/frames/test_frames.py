"""somoteka-frames run as a user runs it: the golden frames, the animated preview, its errors."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.environ.get("SOMOTEKA_FRAMES_BIN", os.path.join(ROOT, "build", "somoteka-frames"))
GOLDEN = os.path.join(ROOT, "test", "golden")

sys.path.insert(0, os.path.join(ROOT, "test", "e2e"))
from harness import MediaFolder  # noqa: E402


def golden_frames():
    """The frame numbers listed in test/golden/frames.txt."""
    with open(os.path.join(GOLDEN, "frames.txt"), encoding="utf-8") as listing:
        lines = [line.split("#")[0].split() for line in listing]
    return [int(fields[0]) for fields in lines if fields]


def file_name(frame):
    return "frame-%05d.png" % frame


def pixels(path):
    with Image.open(path) as image:
        return numpy.asarray(image.convert("RGB"))


def run_tool(args, cwd=ROOT):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
    return subprocess.run([TOOL] + args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=120)


def difference(expected, actual):
    """None when the pictures are equal, else a description of where they differ."""
    if expected.shape != actual.shape:
        return "size %s, expected %s" % (actual.shape[1::-1], expected.shape[1::-1])
    differs = (expected != actual).any(axis=2)
    if not differs.any():
        return None
    ys, xs = numpy.nonzero(differs)
    return "%d pixels differ, within x %d..%d, y %d..%d" % (
        len(xs), xs.min(), xs.max(), ys.min(), ys.max())


class GoldenFrames(unittest.TestCase):
    """The committed media drawn by the program's own tasks, pixel for pixel."""

    def test_every_listed_frame_matches_its_golden_picture(self):
        frames = golden_frames()
        # The folder also holds the goldens of other pictures (the icons).
        self.assertEqual(sorted(name for name in os.listdir(GOLDEN)
                                if name.startswith("frame-") and name.endswith(".png")),
                         sorted(file_name(frame) for frame in frames),
                         "a golden picture for each listed frame and no other")
        with tempfile.TemporaryDirectory() as out:
            result = run_tool(["--out", out, "--"] + [str(frame) for frame in frames])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.stdout.split(), [os.path.join(out, file_name(f)) for f in frames])
            for frame in frames:
                with self.subTest(frame=frame):
                    drawn = pixels(os.path.join(out, file_name(frame)))
                    self.assertEqual(drawn.shape, (240, 320, 3))
                    self.assertIsNone(difference(pixels(os.path.join(GOLDEN, file_name(frame))), drawn),
                                      "regenerate with test/golden/regenerate.sh if the change "
                                      "of art is meant")

    def test_drawing_does_not_depend_on_what_was_drawn_before(self):
        # Hits and the fade drawn again and again, in and out of order.
        frames = [1440, 1208, 1208, 1236, 1440, 1440] + [1208] * 10 + [0, 1440]
        with tempfile.TemporaryDirectory() as apart, tempfile.TemporaryDirectory() as mixed:
            for frame in sorted(set(frames)):
                self.assertEqual(run_tool(["--out", apart, str(frame)]).returncode, 0)
            result = run_tool(["--out", mixed] + [str(frame) for frame in frames])
            self.assertEqual(result.returncode, 0, result.stderr)
            for frame in set(frames):
                self.assertIsNone(difference(pixels(os.path.join(apart, file_name(frame))),
                                             pixels(os.path.join(mixed, file_name(frame)))))


class Preview(unittest.TestCase):
    """The animated preview: every frame as drawn alone, at 60 frames per second, looping."""

    def test_the_preview_plays_the_frames_drawn_one_by_one(self):
        first, last = 1204, 1240
        with tempfile.TemporaryDirectory() as out:
            preview = os.path.join(out, "preview.png")
            result = run_tool(["--preview", preview, "%d..%d" % (first, last)])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, preview + "\n")
            self.assertEqual(run_tool(["--out", out, "%d..%d" % (first, last)]).returncode, 0)
            with Image.open(preview) as animation:
                self.assertEqual(animation.format, "PNG")
                self.assertTrue(animation.is_animated)
                self.assertEqual(animation.n_frames, last - first + 1)
                self.assertEqual(animation.info.get("loop"), 0)
                for index, frame in enumerate(range(first, last + 1)):
                    animation.seek(index)
                    with self.subTest(frame=frame):
                        self.assertAlmostEqual(animation.info["duration"], 1000 / 60, places=3)
                        shown = numpy.asarray(animation.convert("RGB"))
                        self.assertIsNone(difference(pixels(os.path.join(out, file_name(frame))), shown))


def report(name, message):
    return "somoteka-frames: user error (%s\nSDL message: %s)\n" % (name, message)


class Errors(unittest.TestCase):
    """What the tool tells a user who asks for something it cannot do."""

    def test_bad_arguments_are_refused_with_the_usage(self):
        cases = [
            ([], "no frames given"),
            (["12x"], "not a frame number or FIRST..LAST range between -2147483648 and "
                      "2147483647: '12x'"),
            (["9..8"], "the range '9..8' runs backwards"),
            (["--frames", "1"], "unknown option '--frames'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run_tool(args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("somoteka-frames: %s\nUsage: " % message),
                                result.stderr)
                self.assertEqual(result.stdout, "")

    def test_help_goes_to_standard_output(self):
        result = run_tool(["--help"])
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("Usage: somoteka-frames"))
        self.assertEqual(result.stderr, "")

    def test_a_missing_picture_or_font_is_reported_as_the_program_reports_it(self):
        cases = [
            ("fonts/day_tt/DAYROM__.ttf", "TTF_OpenFont",
             "Couldn't open data/fonts/day_tt/DAYROM__.ttf"),
            ("images/varnu/Varnu071009-1.png", "IMG_Load",
             "Couldn't open data/images/varnu/Varnu071009-1.png"),
            ("images/varnu/Varnu071022-2.png", "IMG_Load",
             "Couldn't open data/images/varnu/Varnu071022-2.png"),
            ("images/varnu/Varnu071027-6.png", "IMG_Load",
             "Couldn't open data/images/varnu/Varnu071027-6.png"),
        ]
        for missing, name, message in cases:
            with self.subTest(missing=missing), MediaFolder(without=[missing]) as folder:
                result = run_tool(["--out", "shots", "0"], cwd=folder.path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, report(name, message))
                self.assertFalse(os.path.exists(os.path.join(folder.path, "shots", file_name(0))))

    def test_the_sounds_and_the_icon_are_not_needed(self):
        without = ["sounds/559.ogg", "sounds/kin.wav", "images/icon.bmp"]
        with MediaFolder(without=without) as folder:
            result = run_tool(["--out", "shots", "1208", "1440"], cwd=folder.path)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIsNone(difference(pixels(os.path.join(GOLDEN, file_name(1440))),
                                         pixels(os.path.join(folder.path, "shots", file_name(1440)))))

    def test_an_unwritable_destination_is_named(self):
        with tempfile.TemporaryDirectory() as out:
            # A file where a folder should be.
            blocker = os.path.join(out, "file")
            open(blocker, "w").close()
            shots, preview = os.path.join(blocker, "shots"), os.path.join(blocker, "p.png")
            cases = [
                (["--out", shots, "0"],
                 r"somoteka-frames: cannot make the folder %s: .+\n" % re.escape(shots)),
                (["--preview", preview, "0..3"],
                 r"somoteka-frames: cannot write %s: .+\n" % re.escape(preview)),
            ]
            for args, pattern in cases:
                with self.subTest(args=args):
                    result = run_tool(args)
                    self.assertEqual(result.returncode, 1)
                    self.assertRegex(result.stderr, "^" + pattern + "$")


if __name__ == "__main__":
    unittest.main()
