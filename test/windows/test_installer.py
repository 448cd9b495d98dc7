"""The Windows installer under wine, and the programs' icon and version resources.

The installer runs silently in a private wine prefix whose user's home (where
wine puts the desktop) is a private folder too; each test installs and
uninstalls, comparing the prefix's files and the user's registry with what
they were before."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_windows as windows  # noqa: E402
from test_windows import (BUILD, ROOT, RUN_LIMIT, Wine, answered_failure,  # noqa: E402
                          build_answerer, check_plays_until_alt_f4, failure_report, user_zip,
                          windows_path)

import pefile  # noqa: E402
from PIL import Image  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\somoteka"
PRODUCT = "Somoteka"
PUBLISHER = "the somoteka developers"
ICON_SIZES = [16, 32, 48, 256]
ICON_KEY = 15
# What wine itself rewrites in the prefix and its own temporary folder; the
# Windows temporary folder is left out too, where NSIS's uninstaller runs
# from a copy of itself that Windows deletes at the next restart.
NOT_THE_INSTALLERS = ("system.reg", "user.reg", "userdef.reg", ".update-timestamp", "tmp")

wine = None
work = None
answerer = None
temp_folder = None
# The user's software settings before anything was installed.
first_registry = None


def setUpModule():
    global wine, work, answerer, temp_folder, first_registry
    work = tempfile.mkdtemp(prefix="somoteka-installer-test-")
    answerer = build_answerer(work)
    home = os.path.join(work, "home")
    os.mkdir(home)
    wine = Wine(HOME=home)
    temp_folder = os.path.relpath(unix_path(wine_variable("TEMP")), wine.prefix)
    first_registry = registry()


def tearDownModule():
    if wine is not None:
        wine.close()
    shutil.rmtree(work, ignore_errors=True)


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError("the Windows build names no version")


def copyright_line():
    with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as licence:
        return next(line.strip() for line in licence if line.startswith("Copyright "))


def setup_program():
    return os.path.join(BUILD, "somoteka-%s-win64-setup.exe" % project_version())


# --- Reading a program's resources ---------------------------------------------

def resources(pe, kind):
    """{(name, language): bytes} of the resources of type `kind`."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for name in entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found[(name.id, language.id)] = pe.get_data(data.OffsetToData, data.Size)
    return found


def icon_file(pe):
    """The program's icon, written back as the .ico file it was compiled from."""
    [group] = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]).values()
    images = {name: data for (name, _), data in resources(pe, pefile.RESOURCE_TYPE["RT_ICON"]).items()}
    _, kind, count = struct.unpack_from("<HHH", group)
    directory = struct.pack("<HHH", 0, kind, count)
    offset = 6 + 16 * count
    data = b""
    for index in range(count):
        fields = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        image = images[fields[-1]]
        directory += struct.pack("<BBBBHHII", *fields[:-2], len(image), offset + len(data))
        data += image
    return directory + data


def icon_images(ico_bytes):
    """{size: RGBA image} of an .ico file."""
    path = os.path.join(tempfile.mkdtemp(prefix="icon-", dir=work), "icon.ico")
    with open(path, "wb") as out:
        out.write(ico_bytes)
    found = {}
    with Image.open(path) as ico:
        for width, height in sorted(ico.info["sizes"]):
            ico.size = (width, height)
            ico.load()
            found[width] = ico.convert("RGBA")
    return found


def window_icon():
    """The window icon as the program keys it: (RGB or None for the key) by pixel."""
    with Image.open(os.path.join(ROOT, "data", "images", "icon.bmp")) as bmp:
        palette = bmp.getpalette()
        indices = list(bmp.getdata())
        width = bmp.size[0]
    return [[None if index == ICON_KEY else tuple(palette[3 * index:3 * index + 3])
             for index in indices[row * width:(row + 1) * width]] for row in range(len(indices) // width)]


def pixel(image, x, y):
    """An icon pixel as (RGB) or None where it is transparent."""
    red, green, blue, alpha = image.getpixel((x, y))
    if alpha not in (0, 255):
        raise AssertionError("a pixel of %d is half transparent" % image.size[0])
    return (red, green, blue) if alpha == 255 else None


def program(name):
    """The program as users get it: from the zip, or the build for the frames tool the zip leaves out."""
    shipped = zip_files()
    if name in shipped:
        return pefile.PE(data=shipped[name])
    return pefile.PE(os.path.join(BUILD, name))


class TheProgramsResources(unittest.TestCase):
    """somoteka.exe and somoteka-frames.exe carry the icon and the version Explorer shows."""

    programs = [("somoteka.exe", "self-running pixel-art scene"),
                ("somoteka-frames.exe", "frame capture tool")]

    def test_version_resource(self):
        version = project_version()
        major, minor = (int(number) for number in version.split("."))
        # Four numbers, as Explorer shows the fixed ones: 1.0 is 1.0.0.0.
        numbers = "%d.%d.0.0" % (major, minor)
        for name, describes in self.programs:
            with self.subTest(program=name):
                pe = program(name)
                # The program's own version resource alone: nothing it links brings another.
                self.assertEqual(list(resources(pe, pefile.RESOURCE_TYPE["RT_VERSION"])), [(1, 0x409)])
                self.assertEqual(len(pe.VS_VERSIONINFO), 1)
                strings = {}
                for info in pe.FileInfo[0]:
                    for table in getattr(info, "StringTable", []):
                        strings.update({key.decode(): value.decode()
                                        for key, value in table.entries.items()})
                self.assertEqual(strings["ProductName"], PRODUCT)
                self.assertIn(describes, strings["FileDescription"])
                self.assertEqual(strings["FileVersion"], numbers)
                self.assertEqual(strings["ProductVersion"], numbers)
                self.assertEqual(strings["LegalCopyright"], copyright_line())
                self.assertEqual(strings["CompanyName"], PUBLISHER)
                self.assertEqual(strings["OriginalFilename"], name)
                fixed = pe.VS_FIXEDFILEINFO[0]
                self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (major << 16 | minor, 0))
                self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (major << 16 | minor, 0))

    def test_the_installers_version_reads_as_the_programs(self):
        major, minor = (int(number) for number in project_version().split("."))
        pe = pefile.PE(setup_program())
        strings = {key.decode(): value.decode() for info in pe.FileInfo[0]
                   for table in getattr(info, "StringTable", []) for key, value in table.entries.items()}
        self.assertEqual((strings["FileVersion"], strings["ProductVersion"]),
                         ("%d.%d.0.0" % (major, minor),) * 2)

    def test_icon_is_the_one_the_generator_makes_from_the_window_icon(self):
        made = os.path.join(work, "made.ico")
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "windows", "make_ico.py"),
                        os.path.join(ROOT, "data", "images", "icon.bmp"), made], check=True)
        with open(made, "rb") as ico:
            expected = ico.read()
        for name, _ in self.programs:
            with self.subTest(program=name):
                self.assertEqual(icon_file(program(name)), expected)

    def test_the_16_pixel_icon_keeps_the_one_pixel_outlines(self):
        # Halving the icon loses every other row and column: each pixel takes
        # its 2x2 block's commonest colour, and a tie goes to the darker, which
        # is what keeps the outlines whole. The picture it must be was looked
        # at when it was made; test/golden/regenerate.sh makes it again after a
        # deliberate change of the window icon.
        with Image.open(os.path.join(ROOT, "test", "golden", "icon-16.png")) as golden:
            expected = golden.convert("RGBA")
        found = icon_images(icon_file(program("somoteka.exe")))[16]
        self.assertEqual([[pixel(found, x, y) for x in range(16)] for y in range(16)],
                         [[pixel(expected, x, y) for x in range(16)] for y in range(16)])

    def test_icon_sizes_are_the_window_icon_by_whole_pixels(self):
        images = icon_images(icon_file(program("somoteka.exe")))
        self.assertEqual(sorted(images), ICON_SIZES)
        source = window_icon()
        side = len(source)
        for size, image in images.items():
            with self.subTest(size=size):
                if size < side:
                    # Each pixel is one of its block's, clear only where the whole block is.
                    step = side // size
                    for y in range(size):
                        for x in range(size):
                            block = [source[y * step + dy][x * step + dx]
                                     for dy in range(step) for dx in range(step)]
                            found = pixel(image, x, y)
                            if found is None:
                                self.assertEqual(set(block), {None}, (x, y))
                            else:
                                self.assertIn(found, block, (x, y))
                else:
                    # The largest whole factor, centred; the margin clear.
                    factor = size // side
                    margin = (size - side * factor) // 2
                    for y in range(size):
                        for x in range(size):
                            inside = (margin <= x < size - margin and margin <= y < size - margin)
                            expected = (source[(y - margin) // factor][(x - margin) // factor]
                                        if inside else None)
                            self.assertEqual(pixel(image, x, y), expected, (x, y))


# --- The installer under wine ----------------------------------------------------

def wine_variable(name):
    result = wine.run(["cmd", "/c", "echo", "%" + name + "%"], cwd=work)
    return result.stdout.strip()


def unix_path(path):
    """A C: path of the prefix as a path of this machine."""
    drive, rest = path.split(":", 1)
    assert drive.upper() == "C", path
    return os.path.join(wine.prefix, "drive_c", *[part for part in rest.split("\\") if part])


def files_of(folder, skip=()):
    """Every file and folder under `folder`, as relative paths, symbolic links not followed."""
    found = set()
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.relpath(os.path.join(parent, name), folder)
            if not any(path == kept or path.startswith(kept + os.sep) for kept in skip):
                found.add(path)
    return found


def with_folders(paths):
    """The relative paths and every folder they are in."""
    found = set()
    for path in paths:
        while path and path not in found:
            found.add(path)
            path = os.path.dirname(path)
    return found


def registry():
    """The user's software settings, as `reg export` writes them, but wine's own:
    wine keeps its settings there, and those of its consoles beside them, as
    its programs run."""
    path = os.path.join(work, "user.reg")
    result = wine.run(["reg", "export", r"HKCU\Software", windows_path(path), "/y"], cwd=work)
    if result.returncode != 0:
        raise AssertionError("reg export failed: " + result.stdout + result.stderr)
    with open(path, encoding="utf-16") as exported:
        lines = exported.read().splitlines()
    kept = []
    wines = False
    for line in lines:
        if line.startswith("["):
            wines = line.lower().startswith(r"[hkey_current_user\software\wine")
        if not wines:
            kept.append(line)
    return kept


def key_values():
    """{name: value} of the installation's key in "Apps & features", or None without one."""
    result = wine.run(["reg", "query", UNINSTALL_KEY], cwd=work)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) >= 2 and fields[1].startswith("REG_"):
            value = fields[2] if len(fields) == 3 else ""
            values[fields[0]] = int(value, 16) if fields[1] == "REG_DWORD" else value
    return values


def machine_state():
    """The prefix's files but wine's own and the temporary folder's, the home's, and the user's registry."""
    return (files_of(wine.prefix, skip=NOT_THE_INSTALLERS + (temp_folder,)),
            {name for name in files_of(wine.env["HOME"]) if not name.startswith(".")},
            registry())


def install(*options, program=None):
    result = wine.run([program or setup_program(), "/S"] + list(options), cwd=work)
    if result.returncode != 0:
        raise AssertionError("the installer failed: " + result.stdout + result.stderr)
    wine.wait()


def uninstall():
    """Runs the uninstall command "Apps & features" has, silently."""
    values = key_values()
    if values is None:
        raise AssertionError("no installation to remove")
    command = values["QuietUninstallString"]
    program, options = command[1:].split('"', 1)
    result = wine.run([program] + options.split(), cwd=work)
    if result.returncode != 0:
        raise AssertionError("the uninstaller failed: " + result.stdout + result.stderr)
    # The uninstaller runs on from a copy of itself.
    wine.wait()


def remove_any_installation():
    """After a test that failed half way: no installation is left to the next one."""
    if key_values() is not None:
        wine.end_all()
        uninstall()


def read_shortcut(path):
    """{target, arguments, working folder, icon, icon index} of a .lnk file."""
    with open(path, "rb") as lnk:
        data = lnk.read()
    header_size, = struct.unpack_from("<I", data, 0)
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    offset = header_size
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        info = offset
        size, _, _, _, base, _, suffix = struct.unpack_from("<IIIIIII", data, info)

        def string_at(at):
            return data[at:data.index(b"\0", at)].decode("latin-1")
        target = string_at(info + base) + string_at(info + suffix)
        offset += size
    strings = {}
    unicode = flags & 0x80
    for flag, name in ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"),
                       (0x20, "arguments"), (0x40, "icon")):
        if flags & flag:
            count, = struct.unpack_from("<H", data, offset)
            offset += 2
            length = count * 2 if unicode else count
            # Wine counts an empty string's terminating null.
            strings[name] = data[offset:offset + length].decode(
                "utf-16-le" if unicode else "latin-1").rstrip("\0")
            offset += length
    return {"target": target, "arguments": strings.get("arguments", ""),
            "working folder": strings.get("working folder"), "icon": strings.get("icon"),
            "icon index": icon_index}


def zip_files():
    """{path: bytes} of the zip's program folder."""
    with zipfile.ZipFile(user_zip()) as archive:
        return {name.split("/", 1)[1]: archive.read(name) for name in archive.namelist()
                if not name.endswith("/")}


class TheInstaller(unittest.TestCase):
    """A silent install, what it leaves, the program it installs, and its uninstaller."""

    @classmethod
    def setUpClass(cls):
        cls.folder = wine_variable("LOCALAPPDATA") + r"\Programs\somoteka"
        cls.start_menu = wine_variable("APPDATA") + r"\Microsoft\Windows\Start Menu\Programs"
        cls.desktop = wine_variable("USERPROFILE") + r"\Desktop"

    def tearDown(self):
        remove_any_installation()

    def expected_shortcut(self, folder):
        return {"target": folder + r"\somoteka.exe", "arguments": "", "working folder": folder,
                "icon": folder + r"\somoteka.exe", "icon index": 0}

    def test_a_silent_install_leaves_the_program_its_shortcut_and_its_key(self):
        before_files, before_home, before_registry = machine_state()
        install()
        files, home, registry_after = machine_state()
        self.assertEqual(home, before_home)

        # Exactly the zip's files and the uninstaller in the program's folder (and
        # the folders above it that were not there), and the Start menu's shortcut.
        shipped = zip_files()
        folder = os.path.relpath(unix_path(self.folder), wine.prefix)
        inside = with_folders(set(shipped) | {"uninstall.exe"})
        above = {folder, os.path.dirname(folder)} - before_files
        shortcut = os.path.relpath(unix_path(self.start_menu + r"\Somoteka.lnk"), wine.prefix)
        self.assertEqual(files - before_files,
                         {os.path.join(folder, path) for path in inside} | above | {shortcut})
        self.assertEqual(before_files - files, set())
        self.assertFalse(os.path.exists(unix_path(self.desktop + r"\Somoteka.lnk")))
        for path, data in shipped.items():
            with open(os.path.join(wine.prefix, folder, path), "rb") as copy:
                self.assertEqual(copy.read(), data, path)

        self.assertEqual(read_shortcut(unix_path(self.start_menu + r"\Somoteka.lnk")),
                         self.expected_shortcut(self.folder))

        values = key_values()
        size = sum(os.path.getsize(os.path.join(wine.prefix, folder, path))
                   for path in inside if os.path.isfile(os.path.join(wine.prefix, folder, path)))
        self.assertIn(values.pop("EstimatedSize"), (size // 1024, (size + 1023) // 1024))
        self.assertEqual(values.pop("CreatedParentFolders"), len(above) - 1)
        self.assertEqual(values, {
            "DisplayName": PRODUCT,
            "DisplayVersion": project_version(),
            "Publisher": PUBLISHER,
            "DisplayIcon": self.folder + r"\somoteka.exe",
            "InstallLocation": self.folder,
            "UninstallString": '"%s\\uninstall.exe"' % self.folder,
            "QuietUninstallString": '"%s\\uninstall.exe" /S' % self.folder,
            "NoModify": 1,
            "NoRepair": 1,
        })
        # Nothing else in the registry changed: the key is new, and so is the
        # list of programs it is in if there was none.
        key = "[%s]" % UNINSTALL_KEY.replace("HKCU", "HKEY_CURRENT_USER")
        added = set(registry_after) - set(before_registry)
        self.assertEqual({line for line in added if line.startswith("[")},
                         {key, key.rsplit("\\", 1)[0] + "]"} - set(before_registry))
        self.assertEqual(set(before_registry) - set(registry_after), set())

        # Removed, it takes both away again: this user had no list of programs
        # to uninstall before, and has none after.
        uninstall()
        self.assertNotIn(key.rsplit("\\", 1)[0] + "]", before_registry)
        self.assertEqual(registry(), before_registry)

    def test_a_silent_uninstall_leaves_nothing_behind(self):
        cases = [
            ("the default folder", [], self.folder),
            ("with the desktop shortcut", ["/DESKTOP"], self.folder),
            # Two folders the install makes above the program's own.
            ("a folder of the user's choice", [r"/D=C:\Games\Scenes\Somoteka"],
             r"C:\Games\Scenes\Somoteka"),
        ]
        for name, options, folder in cases:
            with self.subTest(name):
                try:
                    self.check_install_and_uninstall(options, folder)
                finally:
                    remove_any_installation()

    def check_install_and_uninstall(self, options, folder):
        before = machine_state()
        install(*options)
        self.assertTrue(os.path.isfile(unix_path(folder + r"\somoteka.exe")))
        self.assertEqual(key_values()["InstallLocation"], folder)
        desktop = unix_path(self.desktop + r"\Somoteka.lnk")
        self.assertEqual(os.path.exists(desktop), "/DESKTOP" in options)
        if "/DESKTOP" in options:
            self.assertEqual(read_shortcut(desktop), self.expected_shortcut(folder))
        uninstall()
        self.assertIsNone(key_values())
        after = machine_state()
        self.assertEqual(after[0] ^ before[0], set())
        self.assertEqual(after[1] ^ before[1], set())
        self.assertEqual(after[2], before[2])
        # and the registry is the new user's again, whatever ran before.
        self.assertEqual(after[2], first_registry)

    def test_the_program_started_as_its_shortcut_starts_it_plays_and_ends_on_alt_f4(self):
        install()
        shortcut = read_shortcut(unix_path(self.start_menu + r"\Somoteka.lnk"))
        recording = os.path.join(work, "sound.raw")
        if os.path.exists(recording):
            os.remove(recording)
        # Started in the shortcut's working folder, which is what finds data\.
        check_plays_until_alt_f4(self, wine, [shortcut["target"]] + shortcut["arguments"].split(),
                                 unix_path(shortcut["working folder"]), recording,
                                 SDL_DISKAUDIOFILE=windows_path(recording))

    def test_a_missing_medium_in_the_installed_folder_is_reported(self):
        install()
        missing, name, message = windows.FailureReports.cases[0]
        os.remove(unix_path(self.folder + "\\data\\" + missing.replace("/", "\\")))
        shortcut = read_shortcut(unix_path(self.start_menu + r"\Somoteka.lnk"))
        answer, program, text = answered_failure(
            wine, answerer, [shortcut["target"]], cwd=unix_path(shortcut["working folder"]),
            SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=windows_path(os.path.join(work, "sound.raw")))
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        self.assertEqual(answer.stdout.strip(), "buttons=1")
        self.assertEqual(text, failure_report(name, message))
        self.assertEqual(program.returncode, 1)

    def test_installing_over_the_same_or_an_older_version_replaces_it(self):
        before = machine_state()
        install()
        once = machine_state()
        uninstall()
        cases = [("the same version", setup_program(), []),
                 ("an older version with a desktop shortcut", older_installer(), ["/DESKTOP"])]
        for name, first, options in cases:
            with self.subTest(name):
                try:
                    install(*options, program=first)
                    install()
                    self.assertEqual(machine_state(), once)
                    uninstall()
                    self.assertEqual(machine_state(), before)
                finally:
                    remove_any_installation()


def older_installer():
    """The installer made as an older version would have been: its own version
    number, and a file and a folder that the present one no longer has."""
    older = os.path.join(work, "older")
    os.makedirs(older, exist_ok=True)
    path = os.path.join(older, "somoteka-0.9-win64-setup.exe")
    if os.path.exists(path):
        return path
    notes = os.path.join(older, "notes.txt")
    with open(notes, "w", encoding="utf-8") as text:
        text.write("Notes of an older version.\n")
    staged = os.path.join(BUILD, "installer")
    with open(os.path.join(staged, "install_files.nsh"), encoding="utf-8") as listing:
        files = listing.read()
    with open(os.path.join(staged, "remove_files.nsh"), encoding="utf-8") as listing:
        removes = listing.read()
    with open(os.path.join(older, "install_files.nsh"), "w", encoding="utf-8") as listing:
        listing.write(files + 'SetOutPath "$INSTDIR\\notes"\nFile "%s"\n' % notes)
    with open(os.path.join(older, "remove_files.nsh"), "w", encoding="utf-8") as listing:
        listing.write('Delete "$INSTDIR\\notes\\notes.txt"\nRMDir "$INSTDIR\\notes"\n' + removes)
    defines = {
        "VERSION": "0.9", "VERSION_NUMBERS": "0.9.0.0", "PRODUCT": PRODUCT, "PUBLISHER": PUBLISHER,
        "COPYRIGHT": copyright_line(), "ICON": os.path.join(BUILD, "windows", "somoteka.ico"),
        "LICENCE": os.path.join(ROOT, "LICENSE"), "OUTFILE": path,
        "INSTALL_FILES": os.path.join(older, "install_files.nsh"),
        "REMOVE_FILES": os.path.join(older, "remove_files.nsh"),
    }
    subprocess.run(["makensis", "-V2", "-NOCD"] + ["-D%s=%s" % item for item in defines.items()]
                   + [os.path.join(ROOT, "windows", "installer.nsi")], check=True,
                   capture_output=True)
    return path


if __name__ == "__main__":
    unittest.main()
