"""The scene installed with `cmake --install` into a prefix of no account, run through its launcher."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DATA, MEDIA, program_env  # noqa: E402
from installed import ICON_SIZES, INSTALLED_FILES, desktop_entry, start_and_quit  # noqa: E402

TREE = os.environ["SOMOTEKA_RELEASE_TREE"]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
ICON_KEY_INDEX = 15  # the palette index the program keys out of its window icon


def report(name, message):
    return "somoteka: user error (%s\nSDL message: %s)\n" % (name, message)


class Installed(unittest.TestCase):
    def setUp(self):
        # A space in the prefix catches a launcher that forgets its quotes.
        self.prefix = os.path.join(tempfile.mkdtemp(prefix="somoteka-install-"), "a prefix")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.prefix))
        subprocess.run([CMAKE, "--install", TREE, "--prefix", self.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        self.launcher = os.path.join(self.prefix, "bin", "somoteka")

    def installed(self, name):
        return os.path.join(self.prefix, name)

    def test_every_file_is_in_its_place_with_its_mode(self):
        found = {}
        for folder, _, files in os.walk(self.prefix):
            for name in files:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.prefix)] = os.stat(path).st_mode & 0o777
        self.assertEqual(found, INSTALLED_FILES)
        for name in MEDIA:
            with self.subTest(medium=name), open(os.path.join(DATA, name), "rb") as source, \
                    open(self.installed("share/somoteka/data/" + name), "rb") as copy:
                self.assertEqual(copy.read(), source.read())

    def test_icons_are_the_window_icon_with_its_key_see_through_scaled_by_whole_pixels(self):
        with Image.open(os.path.join(DATA, "images/icon.bmp")) as bmp:
            indices, palette, (width, height) = bmp.load(), bmp.getpalette(), bmp.size
        for size in ICON_SIZES:
            with self.subTest(size=size), \
                    Image.open(self.installed("share/icons/hicolor/%dx%d/apps/somoteka.png"
                                              % (size, size))) as png:
                self.assertEqual((png.format, png.mode, png.size), ("PNG", "RGBA", (size, size)))
                pixels, factor = png.load(), size // width
                wrong = []
                for y in range(size):
                    for x in range(size):
                        index = indices[x // factor, y // factor]
                        alpha = pixels[x, y][3]
                        if index == ICON_KEY_INDEX:
                            ok = alpha == 0
                        else:
                            ok = pixels[x, y] == tuple(palette[3 * index:3 * index + 3]) + (255,)
                        if not ok:
                            wrong.append((x, y))
                self.assertEqual(wrong[:5], [], "%d pixels differ" % len(wrong))

    def test_the_launcher_starts_the_scene_from_anywhere(self):
        link_folder = tempfile.mkdtemp(prefix="somoteka-links-")
        self.addCleanup(shutil.rmtree, link_folder)
        link = os.path.join(link_folder, "somoteka")
        os.symlink(self.launcher, link)
        exec_line = desktop_entry(self.installed("share/applications/somoteka.desktop"))["Exec"]
        path = os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"]
        # The desktop entry's start keeps the launcher waiting for the program's end.
        cases = [
            ("by its path", [self.launcher], False, {}),
            ("as the desktop entry says, through PATH", shlex.split(exec_line), True, {"PATH": path}),
            ("through a symbolic link", [link], False, {}),
        ]
        for way, command, launcher_waits, env in cases:
            with self.subTest(way=way):
                start_and_quit(self, command, launcher_waits, **env)

    def test_the_launcher_passes_on_the_failure_of_a_broken_install(self):
        cases = [
            ("images/icon.bmp", report("IMG_Load", "Couldn't open data/images/icon.bmp")),
            ("sounds/kin.wav", report("Mix_LoadWAV", "Couldn't open data/sounds/kin.wav")),
        ]
        for missing, stderr in cases:
            with self.subTest(missing=missing):
                medium = self.installed("share/somoteka/data/" + missing)
                kept = medium + ".kept"
                os.rename(medium, kept)
                try:
                    result = subprocess.run([self.launcher], cwd=tempfile.gettempdir(),
                                            env=program_env(SDL_VIDEODRIVER="dummy"),
                                            capture_output=True, text=True, timeout=30)
                finally:
                    os.rename(kept, medium)
                self.assertEqual((result.returncode, result.stderr), (1, stderr))


if __name__ == "__main__":
    unittest.main()
