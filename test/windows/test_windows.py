"""The Windows build under wine, in a private X server: the golden frames, the zip's program, its failure reports."""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "test", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "test", "frames"))
from harness import TitleWatch, XServer  # noqa: E402
from test_frames import GOLDEN, difference, file_name, golden_frames, pixels  # noqa: E402

BUILD = os.environ.get("SOMOTEKA_WINDOWS_BUILD", os.path.join(ROOT, "build", "windows"))
CAPTION = "ヌバリン　ソモテカ"
HOST = "x86_64-w64-mingw32"
# Every run is bounded: an unanswered message box would wait for ever.
RUN_LIMIT = 120


def cached_libraries():
    """The libraries' folder the Windows build was configured with."""
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("SOMOTEKA_WINDOWS_LIBS:"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError("the Windows build names no libraries")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_command():
    for name in ("wine", "wine-stable"):
        if shutil.which(name):
            return [name]
    return ["/usr/lib/wine/wine64"]


def imported_dlls(path):
    listing = subprocess.run([HOST + "-objdump", "-p", path], capture_output=True, text=True,
                             check=True).stdout
    return set(re.findall(r"DLL Name: (\S+)", listing))


class Wine:
    """A private wine prefix on a private 24-bit X server, quiet, torn down afterwards."""

    def __init__(self, **extra):
        self.x = XServer()
        # Wine makes folders of its own beside the prefix as well as in
        # TMPDIR, and a program of the prefix may still be ending when the
        # tests are done: both go in a folder of the prefix's own, which goes.
        self.parent = tempfile.mkdtemp(prefix="somoteka-wine-")
        self.prefix = os.path.join(self.parent, "prefix")
        scratch = os.path.join(self.prefix, "tmp")
        os.makedirs(scratch)
        # winemenubuilder would copy any shortcut a program makes into the
        # desktop's menus of the user running the tests.
        self.env = dict(os.environ, WINEPREFIX=self.prefix, TMPDIR=scratch, WINEARCH="win64",
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                        DISPLAY=self.x.name, WINELOADER="/usr/lib/wine/wine64")
        self.env.pop("WINEPATH", None)
        self.env.update(extra)
        try:
            subprocess.run(["timeout", str(RUN_LIMIT)] + wine_command() + ["wineboot", "--init"],
                           env=self.env, capture_output=True, check=True)
        except BaseException:
            self.close()
            raise

    def environment(self, **extra):
        env = dict(self.env)
        env.update(extra)
        return env

    def run(self, args, cwd, timeout=RUN_LIMIT, **extra):
        return subprocess.run(["timeout", str(timeout)] + wine_command() + args, cwd=cwd,
                              env=self.environment(**extra), capture_output=True, text=True)

    def start(self, args, cwd, timeout=RUN_LIMIT, **extra):
        return subprocess.Popen(["timeout", str(timeout)] + wine_command() + args, cwd=cwd,
                                env=self.environment(**extra), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def server(self, option, timeout=RUN_LIMIT):
        """Asks the prefix's wine server to end (-k) or waits for it to end (-w)."""
        command = "wineserver-stable" if shutil.which("wineserver-stable") else "wineserver"
        return subprocess.run(["timeout", str(timeout), command, option], env=self.env,
                              capture_output=True, text=True)

    def wait(self):
        """Waits until every program of the prefix has ended, and its server with them."""
        result = self.server("-w")
        if result.returncode != 0:
            raise AssertionError("wine's server did not end: " + result.stderr)

    def end_all(self):
        """Ends every program of the prefix, and then its server: `timeout`
        cannot reach a program whose wine loader has already handed it to the
        wine server. The server saves the registry into the prefix as it ends;
        it has ended when this returns."""
        self.server("-k", timeout=60)
        self.wait()

    def finish(self, process, timeout):
        """Waits for a started program; ends it and everything else under wine if it outlives `timeout`."""
        try:
            process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        if process.poll() is None:
            self.end_all()
            process.terminate()
            process.communicate()

    def close(self):
        try:
            self.end_all()
            # Nothing of the prefix runs any more: a folder that cannot be
            # removed now is a fault to see, not to pass over.
            shutil.rmtree(self.parent)
        finally:
            self.x.close()


wine = None
work = None
unpacked = None
answerer = None


def setUpModule():
    global wine, work, unpacked, answerer
    work = tempfile.mkdtemp(prefix="somoteka-windows-test-")
    answerer = build_answerer(work)
    unpacked = os.path.join(work, "unpacked")
    with zipfile.ZipFile(user_zip()) as archive:
        archive.extractall(unpacked)
    wine = Wine()


def tearDownModule():
    if wine is not None:
        wine.close()
    shutil.rmtree(work, ignore_errors=True)


def build_answerer(folder):
    """Builds the helper that reads and answers a message box into `folder`; its path."""
    path = os.path.join(folder, "answer_message_box.exe")
    subprocess.run([HOST + "-gcc-posix", "-O2", "-Wall", "-o", path,
                    os.path.join(ROOT, "test", "windows", "answer_message_box.c")], check=True)
    return path


def build_date():
    """The date the Windows build gave what it made, in seconds since 1970."""
    with open(os.path.join(BUILD, "source-date-epoch.txt"), encoding="utf-8") as text:
        return int(text.read())


def user_zip():
    [path] = glob.glob(os.path.join(BUILD, "somoteka-*-win64.zip"))
    return path


def program_folder():
    [folder] = glob.glob(os.path.join(unpacked, "somoteka-*-win64"))
    return folder


def fresh_copy(without=None):
    """The unpacked zip in a folder of its own, less one media file."""
    folder = tempfile.mkdtemp(prefix="run-", dir=work)
    shutil.copytree(program_folder(), folder, dirs_exist_ok=True)
    if without is not None:
        os.remove(os.path.join(folder, "data", without))
    return folder


class GoldenFramesUnderWine(unittest.TestCase):
    """somoteka-frames.exe draws with the stand-in loaders and Windows' SDL: every golden frame, pixel for pixel."""

    def test_every_golden_frame_is_drawn_identically(self):
        frames = golden_frames()
        out = os.path.join(work, "frames")
        libraries = os.path.join(cached_libraries(), "prefix", "bin")
        result = wine.run([os.path.join(BUILD, "somoteka-frames.exe"), "--out", windows_path(out)]
                          + [str(frame) for frame in frames], cwd=ROOT,
                          WINEPATH=windows_path(libraries))
        self.assertEqual(result.returncode, 0, result.stderr)
        differences = {}
        for frame in frames:
            found = difference(pixels(os.path.join(GOLDEN, file_name(frame))),
                               pixels(os.path.join(out, file_name(frame))))
            if found is not None:
                differences[frame] = found
        self.assertEqual(differences, {})


class TheZip(unittest.TestCase):
    """What a Windows user unpacks."""

    def test_holds_the_program_its_dlls_media_readme_and_licences(self):
        with zipfile.ZipFile(user_zip()) as archive:
            names = {name.split("/", 1)[1] for name in archive.namelist() if not name.endswith("/")}
        top = {name for name in names if "/" not in name}
        self.assertIn("somoteka.exe", top)
        self.assertIn("README.txt", top)
        media = {os.path.relpath(path, ROOT) for path in glob.glob(os.path.join(ROOT, "data", "**"),
                                                                    recursive=True)
                 if os.path.isfile(path)}
        self.assertEqual({name for name in names if name.startswith("data/")}, media)
        libraries = {os.path.basename(name) for name in names if name.startswith("licences/libraries/")}
        self.assertEqual(libraries, {"SDL.txt", "SDL_mixer.txt", "SDL2_gfx-framerate.txt",
                                     "freetype.txt", "libogg.txt", "libvorbis.txt", "libpng.txt",
                                     "zlib.txt", "mingw-w64-runtime.txt"})
        own = {os.path.relpath(path, ROOT) for pattern in ("LICENSE*", "LICENSES/**")
               for path in glob.glob(os.path.join(ROOT, pattern), recursive=True) if os.path.isfile(path)}
        self.assertEqual({name[len("licences/"):] for name in names
                          if name.startswith("licences/") and not name.startswith("licences/libraries/")},
                         own)

    def test_ships_exactly_the_dlls_the_program_loads(self):
        folder = program_folder()
        shipped = {name for name in os.listdir(folder) if name.lower().endswith(".dll")}
        built = {name for name in os.listdir(os.path.join(cached_libraries(), "prefix", "bin"))
                 if name.lower().endswith(".dll")}
        needed = set()
        pending = ["somoteka.exe"]
        while pending:
            name = pending.pop()
            for dll in imported_dlls(os.path.join(folder, name)):
                if dll in built and dll not in needed:
                    needed.add(dll)
                    pending.append(dll)
        self.assertEqual(shipped, needed)
        self.assertIn("SDL.dll", needed)
        # The C++ runtime is inside the program, not beside it.
        self.assertFalse({"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}
                         & imported_dlls(os.path.join(folder, "somoteka.exe")))

    def test_dated_with_the_last_commit(self):
        # Every entry of both zips, and the header of every program and DLL,
        # carries the build's one date: the last commit's, unless given.
        date = build_date()
        expected = os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
            ["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True,
            check=True).stdout.strip()
        self.assertEqual(date, int(expected))
        [sources] = glob.glob(os.path.join(BUILD, "somoteka-*-lgpl-sources.zip"))
        for path in (user_zip(), sources):
            with zipfile.ZipFile(path) as archive:
                for entry in archive.infolist():
                    with self.subTest(entry=entry.filename):
                        # A DOS time counts seconds in twos.
                        self.assertEqual(entry.date_time, time.gmtime(date - date % 2)[:6])
                        if entry.filename.lower().endswith((".exe", ".dll")):
                            header = archive.read(entry)
                            pe_offset = struct.unpack_from("<I", header, 0x3C)[0]
                            self.assertEqual(header[pe_offset:pe_offset + 4], b"PE\0\0")
                            self.assertEqual(struct.unpack_from("<I", header, pe_offset + 8)[0], date)

    def test_the_sources_zip_holds_the_lgpl_library_as_built(self):
        [path] = glob.glob(os.path.join(BUILD, "somoteka-*-lgpl-sources.zip"))
        with zipfile.ZipFile(path) as archive:
            names = {os.path.basename(name) for name in archive.namelist()}
        with open(os.path.join(cached_libraries(), "versions.txt"), encoding="utf-8") as listing:
            versions = dict(line.split() for line in listing if line.strip())
        version = versions["libsdl1.2"].split(":")[-1]
        self.assertIn("libsdl1.2_%s.dsc" % version, names)
        self.assertIn("libsdl1.2_%s.orig.tar.gz" % version.split("-")[0], names)
        self.assertIn("windows_libraries.sh", names)


def find_program_window(x, timeout=120):
    """The scene's top-level window: shown and titled with the caption."""
    return x.top_window(CAPTION.encode("utf-8"), timeout=timeout)


def press_until_ended(wine, window, keys, process, timeout=120):
    """Types `keys` into the window until the program ends: wine hands the window
    the focus in its own time, and a key typed before then is lost."""
    env = dict(os.environ, DISPLAY=wine.x.name)
    deadline = time.monotonic() + timeout
    while process.poll() is None and time.monotonic() < deadline:
        # The window may be gone by now: then the program is ending.
        try:
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], env=env,
                           capture_output=True, timeout=30)
            subprocess.run(["xdotool", "key", keys], env=env, capture_output=True, timeout=30)
            process.wait(timeout=2)
        except subprocess.TimeoutExpired:
            pass


def recorded_samples(path):
    with open(path, "rb") as recording:
        data = recording.read()
    return struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])


class TheProgramFromTheZip(unittest.TestCase):
    """somoteka.exe as a user starts it from the unpacked zip."""

    def test_window_caption_sound_and_alt_f4(self):
        folder = fresh_copy()
        check_plays_until_alt_f4(self, wine, ["somoteka.exe"], folder, os.path.join(folder, "sound.raw"),
                                 SDL_DISKAUDIOFILE="sound.raw")


def check_plays_until_alt_f4(test, wine, args, cwd, recording, **extra):
    """Starts the scene with SDL's disk audio driver recording into `recording`
    (which `extra` names as the program sees it): its window, caption and
    sound, then Alt+F4 and exit status 0."""
    titles = TitleWatch(wine.x)
    test.addCleanup(titles.close)
    process = wine.start(args, cwd=cwd, SDL_AUDIODRIVER="disk", **extra)
    try:
        window = find_program_window(wine.x)
        geometry = window.get_geometry()
        test.assertEqual((geometry.width, geometry.height), (320, 240))
        # From the moment it shows, the window is titled with the caption and
        # nothing else: not SDL's placeholder, nor the caption in the code page.
        test.assertEqual(titles.shown_titles(window), [CAPTION.encode("utf-8")])
        # The music plays from the first frame: wait for a second of it.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (not os.path.exists(recording)
                                               or os.path.getsize(recording) < 44100 * 4):
            time.sleep(0.2)
        test.assertTrue(os.path.exists(recording), "no sound was recorded")
        test.assertTrue(any(recorded_samples(recording)), "the recorded sound is silence")
        test.assertIsNone(process.poll())
        press_until_ended(wine, window, "alt+F4", process)
    finally:
        wine.finish(process, timeout=60)
    test.assertEqual(process.returncode, 0)


def answered_failure(wine, answerer, args, cwd, **extra):
    """Runs somoteka.exe until its message box, which `answerer` reads and closes:
    the answerer's result, the ended program and the box's text."""
    with tempfile.TemporaryDirectory(prefix="somoteka-answer-") as folder:
        text_file = os.path.join(folder, "message.txt")
        program = wine.start(args, cwd=cwd, **extra)
        try:
            answer = wine.run([answerer, "somoteka.exe", windows_path(text_file), "60"], cwd=cwd)
        finally:
            wine.finish(program, timeout=60)
        text = None
        if os.path.exists(text_file):
            with open(text_file, encoding="utf-8") as read:
                text = read.read()
    return answer, program, text


def failure_report(name, message):
    return "user error (%s\nSDL message: %s)" % (name, message)


class FailureReports(unittest.TestCase):
    """A missing medium: the message box titled with the program's file name, its exact report, status 1."""

    cases = [
        ("images/varnu/Varnu071022-2.png", "IMG_Load",
         "Couldn't open data/images/varnu/Varnu071022-2.png"),
        ("fonts/day_tt/DAYROM__.ttf", "TTF_OpenFont", "Couldn't open data/fonts/day_tt/DAYROM__.ttf"),
        ("sounds/kin.wav", "Mix_LoadWAV", "Couldn't open data/sounds/kin.wav"),
    ]

    def test_each_missing_medium_is_reported_in_a_message_box(self):
        for missing, name, message in self.cases:
            with self.subTest(missing=missing):
                folder = fresh_copy(without=missing)
                answer, program, text = answered_failure(wine, answerer, ["somoteka.exe"], cwd=folder,
                                                         SDL_AUDIODRIVER="disk",
                                                         SDL_DISKAUDIOFILE="sound.raw")
                self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
                self.assertEqual(answer.stdout.strip(), "buttons=1")
                self.assertEqual(text, failure_report(name, message))
                self.assertEqual(program.returncode, 1)


if __name__ == "__main__":
    unittest.main()
