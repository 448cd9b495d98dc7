"""The Debian package CPack makes: its control fields, its files laid out as a Debian game, its
copyright file, lintian's verdict, its desktop entry, and the scene run from it."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debian.copyright import Copyright, globs_to_re  # noqa: E402
from harness import DATA, MEDIA, ROOT  # noqa: E402
from installed import ICON_SIZES, desktop_entry, make_package, start_and_quit  # noqa: E402

TREE = os.environ["SOMOTEKA_RELEASE_TREE"]
CPACK = os.environ.get("CPACK_COMMAND", "cpack")
VERSION = os.environ["SOMOTEKA_VERSION"]


# Every file of the package under usr/: its mode, the file of the source tree it
# is made from, and the licence that file is under.
PACKAGED_FILES = {
    "games/somoteka": (0o755, "packaging/launcher.in", "Expat"),
    "lib/games/somoteka/somoteka": (0o755, "app/main.cpp", "Expat"),
    "share/applications/somoteka.desktop": (0o644, "packaging/somoteka.desktop", "Expat"),
    "share/man/man6/somoteka.6.gz": (0o644, "packaging/somoteka.6.in", "Expat"),
    "share/doc/somoteka/copyright": (0o644, "packaging/copyright.in", "Expat"),
    "share/doc/somoteka/changelog.Debian.gz": (0o644, "packaging/changelog.Debian.in", "Expat"),
    "share/lintian/overrides/somoteka": (0o644, "packaging/lintian-overrides", "Expat"),
    **{"share/games/somoteka/data/" + name: (0o644, "data/" + name,
                                            "OFL-1.1" if name.startswith("fonts/") else "CC-BY-4.0")
       for name in MEDIA},
    **{"share/icons/hicolor/%dx%d/apps/somoteka.png" % (size, size):
       (0o644, "data/images/icon.bmp", "CC-BY-4.0") for size in ICON_SIZES},
}

# Each licence's full text in the source tree, and the words it begins with
# after the file's own copyright notice.
LICENCE_TEXTS = [
    ("Expat", "LICENSE", "Permission is hereby granted"),
    ("CC-BY-4.0", "LICENSES/CC-BY-4.0.txt", "Attribution 4.0 International"),
    ("OFL-1.1", "LICENSES/OFL-1.1.txt", "-----"),
]


def source_files():
    """Every file of the source tree, as a path relative to its root, less builds and Git's own."""
    for folder, folders, files in os.walk(ROOT):
        if folder == ROOT:
            folders[:] = [name for name in folders if name != ".git" and not name.startswith("build")]
        folders[:] = [name for name in folders if name != "__pycache__"]
        for name in files:
            yield os.path.relpath(os.path.join(folder, name), ROOT)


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
        cls.deb = make_package(TREE, cls.work, CPACK)
        cls.root = os.path.join(cls.work, "root")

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
            ("Recommends", "zenity | kdialog | x11-utils, x11-utils, "
                           "libsdl1.2debian (>= 1.2.60) | libsdl1.2-compat"),
        ]
        for name, value in cases:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), value)
        # Each file the launcher may use is in one of the recommended packages:
        # the dialog tools, xdpyinfo, which it reads the screen's size with, and
        # Debian 12's sdl12-compat in its folder beside the classic SDL.
        recommended = [re.sub(r"\(.*\)", "", name).strip()
                       for name in re.split(r"[,|]", self.field("Recommends"))]
        triplet = output("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
        for path in (shutil.which("zenity"), shutil.which("xmessage"), shutil.which("xdpyinfo"),
                     "/usr/lib/%s/sdl12-compat/libSDL-1.2.so.0" % triplet):
            with self.subTest(file=path):
                self.assertIn(owner(path), recommended)
        self.assertRegex(self.field("Maintainer"), r"^[^<>@]+ <[^<>@\s]+@[^<>@\s]+\.[a-z]+>$")
        # A synopsis under 80 characters, then an extended description.
        summary, *extended = self.field("Description").split("\n")
        self.assertLess(len(summary), 80)
        self.assertGreater(len(extended), 2)
        self.assertTrue(all(line.startswith(" ") for line in extended), extended)

    def test_depends_on_the_packages_of_each_library_the_program_links(self):
        program = self.unpacked("lib/games/somoteka/somoteka")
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
                                 for name, (mode, _, _) in PACKAGED_FILES.items()})
        self.assertEqual({mode for mode, _ in folders}, {"drwxr-xr-x"})
        for name in MEDIA:
            with self.subTest(medium=name), open(os.path.join(DATA, name), "rb") as source, \
                    open(self.unpacked("share/games/somoteka/data/" + name), "rb") as packed:
                self.assertEqual(packed.read(), source.read())

    def test_copyright_file_is_machine_readable_and_gives_each_file_its_licence(self):
        with open(self.unpacked("share/doc/somoteka/copyright"), encoding="utf-8") as text:
            copyright = Copyright(text, strict=True)
        self.assertEqual(copyright.header.format,
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        stanzas = list(copyright.all_files_paragraphs())
        self.assertEqual(sorted(stanza.license.synopsis for stanza in stanzas),
                         sorted(name for name, _, _ in LICENCE_TEXTS))
        for packaged, (_, source, licence) in PACKAGED_FILES.items():
            with self.subTest(file=packaged):
                self.assertTrue(os.path.isfile(os.path.join(ROOT, source)), source)
                self.assertEqual(copyright.find_files_paragraph(source).license.synopsis, licence)
        # No pattern is left over from files that are gone.
        sources = list(source_files())
        for stanza in stanzas:
            for pattern in stanza.files:
                with self.subTest(pattern=pattern):
                    matches = globs_to_re([pattern]).match
                    self.assertTrue(any(matches(path) for path in sources))
        # Each licence's paragraph holds its full text, as the source tree has it.
        texts = {paragraph.license.synopsis: paragraph.license.text
                 for paragraph in copyright.all_license_paragraphs()}
        self.assertEqual(set(texts), {name for name, _, _ in LICENCE_TEXTS})
        for name, path, first_words in LICENCE_TEXTS:
            with self.subTest(licence=name), open(os.path.join(ROOT, path), encoding="utf-8") as full:
                lines = [line.rstrip() for line in full.read().rstrip("\n").split("\n")]
            start = next(i for i, line in enumerate(lines) if line.startswith(first_words))
            self.assertLess(start, 12)
            self.assertEqual([line.rstrip() for line in texts[name].split("\n")], lines[start:])

    def test_lintian_finds_no_error_or_warning(self):
        # lintian leaves working folders behind in TMPDIR: give it one to drop.
        with tempfile.TemporaryDirectory() as scratch:
            result = subprocess.run(["lintian", "--show-overrides", self.deb],
                                    env=dict(os.environ, TMPDIR=scratch), capture_output=True,
                                    text=True)
        tags = [line.split()[:3] for line in result.stdout.splitlines() if line[:2] != "N:"]
        self.assertEqual([tag for tag in tags if tag[0] in ("E:", "W:")], [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # What is overridden is exactly what the package's overrides file lists.
        with open(self.unpacked("share/lintian/overrides/somoteka")) as overrides:
            listed = [line.split()[1] for line in overrides if line.strip() and line[0] != "#"]
        self.assertEqual(sorted(tag for kind, _, tag in tags if kind == "O:"), sorted(listed))

    def test_desktop_entry_validates_and_names_the_launcher_and_icons_it_ships(self):
        path = self.unpacked("share/applications/somoteka.desktop")
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        entry = desktop_entry(path)
        self.assertEqual((entry["Type"], entry["Terminal"]), ("Application", "false"))
        self.assertTrue(os.access(self.unpacked("games/" + entry["Exec"].split()[0]), os.X_OK))
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertTrue(os.path.isfile(self.unpacked(
                    "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, entry["Icon"]))))

    def test_the_unpacked_package_runs_the_scene(self):
        start_and_quit(self, [self.unpacked("games/somoteka")])


if __name__ == "__main__":
    unittest.main()
