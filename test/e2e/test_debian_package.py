"""The Debian package CPack makes: its control fields, its files, its desktop entry, and the scene run from it."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DATA, MEDIA  # noqa: E402
from installed import ICON_SIZES, INSTALLED_FILES, desktop_entry, start_and_quit  # noqa: E402

TREE = os.environ["SOMOTEKA_RELEASE_TREE"]
CPACK = os.environ.get("CPACK_COMMAND", "cpack")
VERSION = os.environ["SOMOTEKA_VERSION"]


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def depends(field):
    """Package name -> version constraint ("" for none) of a Depends field."""
    names = {}
    for item in field.split(","):
        match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]+)(?:\s*\(([^)]*)\))?\s*", item)
        assert match, "not a plain dependency: %r" % item
        names[match.group(1)] = match.group(2) or ""
    return names


def owner(library):
    """The installed package a library file comes from, whichever side of the
    /usr merge the package lists its files on."""
    other = library[len("/usr"):] if library.startswith("/usr/") else "/usr" + library
    for path in (library, other):
        found = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError("no package holds " + library)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="somoteka-package-")
        subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(TREE, "CPackConfig.cmake"),
                        "-B", cls.work], check=True, stdout=subprocess.DEVNULL)
        [cls.deb] = glob.glob(os.path.join(cls.work, "*.deb"))
        cls.root = os.path.join(cls.work, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def field(self, name):
        return output("dpkg-deb", "-f", self.deb, name).rstrip("\n")

    def unpacked(self, name):
        return os.path.join(self.root, "usr", name)

    def test_control_fields(self):
        architecture = output("dpkg", "--print-architecture").strip()
        self.assertEqual(os.path.basename(self.deb),
                         "somoteka_%s-1_%s.deb" % (VERSION, architecture))
        cases = [
            ("Package", "somoteka"),
            ("Version", VERSION + "-1"),
            ("Architecture", architecture),
            ("Section", "games"),
            ("Priority", "optional"),
        ]
        for name, value in cases:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), value)
        # The launcher's xdpyinfo, which it reads the screen's size with.
        self.assertIn("x11-utils", re.split(r"[\s,|]+", self.field("Recommends")))
        self.assertRegex(self.field("Maintainer"), r"^[^<>@]+ <[^<>@\s]+@[^<>@\s]+\.[a-z]+>$")
        # A synopsis under 80 characters, then an extended description.
        summary, *extended = self.field("Description").split("\n")
        self.assertLess(len(summary), 80)
        self.assertGreater(len(extended), 2)
        self.assertTrue(all(line.startswith(" ") for line in extended), extended)

    def test_depends_on_the_packages_of_each_library_the_program_links(self):
        program = self.unpacked("libexec/somoteka/somoteka")
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", output("readelf", "-d", program))
        self.assertEqual(len([name for name in needed if name.startswith("libSDL")]), 5, needed)
        loaded = dict(re.findall(r"^\s*(\S+) => (/\S+)", output("ldd", program), re.MULTILINE))
        dependencies = depends(self.field("Depends"))
        for library in needed:
            with self.subTest(library=library):
                self.assertIn(owner(loaded[library]), dependencies)
        self.assertEqual([name for name in dependencies if name.endswith("-dev")], [])

    def test_file_list(self):
        files, folders = {}, set()
        for line in output("dpkg-deb", "-c", self.deb).splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", path)
            if mode.startswith("d"):
                folders.add((mode, path))
            else:
                files[path] = mode
        self.assertEqual(files, {"./usr/" + name: "-rwxr-xr-x" if mode == 0o755 else "-rw-r--r--"
                                 for name, mode in INSTALLED_FILES.items()})
        self.assertEqual({mode for mode, _ in folders}, {"drwxr-xr-x"})
        for name in MEDIA:
            with self.subTest(medium=name), open(os.path.join(DATA, name), "rb") as source, \
                    open(self.unpacked("share/somoteka/data/" + name), "rb") as packed:
                self.assertEqual(packed.read(), source.read())

    def test_desktop_entry_validates_and_names_the_launcher_and_icons_it_ships(self):
        path = self.unpacked("share/applications/somoteka.desktop")
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        entry = desktop_entry(path)
        self.assertEqual((entry["Type"], entry["Terminal"]), ("Application", "false"))
        self.assertTrue(os.access(self.unpacked("bin/" + entry["Exec"].split()[0]), os.X_OK))
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertTrue(os.path.isfile(self.unpacked(
                    "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, entry["Icon"]))))

    def test_the_unpacked_package_runs_the_scene(self):
        start_and_quit(self, [self.unpacked("bin/somoteka")])


if __name__ == "__main__":
    unittest.main()
