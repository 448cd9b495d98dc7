"""The real program, run as a user runs it: start-up failures, the window, the keys that end it."""

import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from fuzz import repair_ogg  # noqa: E402
from harness import DATA, MEDIA, PROGRAM, MediaFolder, XServer, ended, program_env, run_to_end  # noqa: E402


def report(name, message):
    return "somoteka: user error (%s\nSDL message: %s)\n" % (name, message)


def aiff_file(rate):
    """A tenth of a second of 16-bit mono silence as an AIFF file, a format
    the mixer also reads."""
    frames = 4410
    exponent = rate.bit_length() - 1
    comm = struct.pack(">hIhHQ", 1, frames, 16, 16383 + exponent, rate << (63 - exponent))
    ssnd = bytes(8 + 2 * frames)
    body = (b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm
            + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd)
    return b"FORM" + struct.pack(">I", len(body)) + body


class StartUpFailures(unittest.TestCase):
    """Each fatal start-up error: the exact report and exit status 1."""

    def test_each_missing_medium_stops_the_run_at_its_own_call(self):
        cases = [
            ("images/icon.bmp", "IMG_Load", "Couldn't open data/images/icon.bmp"),
            ("sounds/559.ogg", "Mix_LoadMUS", "Couldn't open 'data/sounds/559.ogg'"),
            ("fonts/day_tt/DAYROM__.ttf", "TTF_OpenFont", "Couldn't open data/fonts/day_tt/DAYROM__.ttf"),
            ("images/varnu/Varnu071009-1.png", "IMG_Load", "Couldn't open data/images/varnu/Varnu071009-1.png"),
            ("images/varnu/Varnu071022-2.png", "IMG_Load", "Couldn't open data/images/varnu/Varnu071022-2.png"),
            ("images/varnu/Varnu071027-6.png", "IMG_Load", "Couldn't open data/images/varnu/Varnu071027-6.png"),
            ("sounds/kin.wav", "Mix_LoadWAV", "Couldn't open data/sounds/kin.wav"),
        ]
        self.assertEqual(sorted(c[0] for c in cases), sorted(MEDIA))
        for missing, name, message in cases:
            with self.subTest(missing=missing), MediaFolder(without=[missing]) as folder:
                result = run_to_end(folder.path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, report(name, message))
                self.assertEqual(result.stdout, "")

    def test_the_report_names_the_program_by_the_path_it_was_started_with(self):
        with MediaFolder(without=["images/icon.bmp"]) as folder:
            alias = os.path.join(folder.path, "another-name")
            os.symlink(os.path.abspath(PROGRAM), alias)
            result = subprocess.run(["./another-name"], cwd=folder.path, capture_output=True, text=True,
                                    env=program_env(SDL_VIDEODRIVER="dummy"), timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, report("IMG_Load", "Couldn't open data/images/icon.bmp")
                         .replace("somoteka:", "another-name:", 1))

    def test_the_first_missing_sheet_in_loading_order_is_the_one_reported(self):
        # The sheets load in the order A, B, C: of any two missing, the earlier.
        a, b, c = ("images/varnu/Varnu071009-1.png", "images/varnu/Varnu071022-2.png",
                   "images/varnu/Varnu071027-6.png")
        for missing, first in (((a, b), a), ((a, c), a), ((b, c), b)):
            with self.subTest(missing=missing), MediaFolder(without=missing) as folder:
                result = run_to_end(folder.path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, report("IMG_Load", "Couldn't open data/" + first))

    def test_a_hit_sound_whose_format_would_crash_the_mixer_is_refused_by_name(self):
        # Each of these made SDL's converter crash inside Mix_LoadWAV_RW.
        def field(offset, width, value):
            return lambda wav: wav[:offset] + value.to_bytes(width, "little") + wav[offset + width:]
        cases = [
            (field(24, 4, 45158400), "sample rate 45158400 Hz, not 1000 to 1000000"),
            (field(24, 4, 1), "sample rate 1 Hz, not 1000 to 1000000"),
            (field(22, 2, 4), "4 channels, not 1 or 2"),
            (lambda wav: aiff_file(45158400), "not a RIFF WAVE file"),
        ]
        for damage, problem in cases:
            with self.subTest(problem=problem), MediaFolder() as folder:
                path = os.path.join(folder.path, "data", "sounds", "kin.wav")
                with open(path, "rb") as sound:
                    wav = sound.read()
                with open(path, "wb") as sound:
                    sound.write(damage(wav))
                result = run_to_end(folder.path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 report("Mix_LoadWAV", "data/sounds/kin.wav: " + problem))
                self.assertEqual(result.stdout, "")

    def test_music_whose_format_would_crash_the_mixer_is_refused_by_name(self):
        # The fuzzing script's crash: one byte of the rate in the identification
        # header, with the page checksum made good, crashed the audio thread.
        cases = [
            (43, 0x7F, "Vorbis stream: sample rate 2130750532 Hz, not 1000 to 1000000"),
            (39, 6, "Vorbis stream: 6 channels, not 1 or 2"),
        ]
        for offset, value, problem in cases:
            with self.subTest(problem=problem), MediaFolder() as folder:
                path = os.path.join(folder.path, "data", "sounds", "559.ogg")
                with open(path, "rb") as music:
                    ogg = bytearray(music.read())
                ogg[offset] = value
                repair_ogg(ogg)
                with open(path, "wb") as music:
                    music.write(ogg)
                result = run_to_end(folder.path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 report("Mix_LoadMUS", "data/sounds/559.ogg: " + problem))

    def test_no_audio_device_stops_the_run_at_the_mixer(self):
        cases = [
            # No driver at all: SDL leaves no message of its own.
            ({"SDL_AUDIODRIVER": "none-such"}, "No SDL error"),
            ({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": "/nonexistent/audio.raw"},
             "Couldn't open /nonexistent/audio.raw"),
        ]
        for env, message in cases:
            with self.subTest(env=env), MediaFolder() as folder:
                result = run_to_end(folder.path, **env)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, report("Mix_OpenAudio", message))

    def test_no_display_stops_the_run_at_sdl_init(self):
        with MediaFolder() as folder:
            result = run_to_end(folder.path, SDL_VIDEODRIVER="none-such")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, report("SDL_Init", "No available video device"))


class ClosedStandardStreams(unittest.TestCase):
    """Started with standard descriptors closed, the program gives each of them
    /dev/null before anything it opens can take their numbers."""

    CLOSED = ([0], [1], [2], [0, 1, 2])

    @staticmethod
    def start(closed, cwd, **env):
        def close_them():
            for fd in closed:
                os.close(fd)
        return subprocess.Popen([PROGRAM], cwd=cwd, env=program_env(**env), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=close_them)

    def test_closed_descriptors_hold_dev_null_while_the_window_is_open(self):
        x = XServer()
        self.addCleanup(x.close)
        for closed in self.CLOSED:
            with self.subTest(closed=closed), MediaFolder() as folder:
                process = self.start(closed, folder.path, DISPLAY=x.name)
                try:
                    window = x.top_window()
                    held = [os.readlink("/proc/%d/fd/%d" % (process.pid, fd)) for fd in range(3)]
                    x.close_window(window)
                    stderr = process.communicate(timeout=10)[1]
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.communicate()
                for fd in range(3):
                    if fd in closed:
                        self.assertEqual(held[fd], "/dev/null", "descriptor %d" % fd)
                    else:
                        self.assertTrue(held[fd].startswith("pipe:"), held[fd])
                self.assertEqual(process.returncode, 0)
                self.assertEqual(stderr, "")

    def test_a_failure_still_ends_with_its_report_and_status_one(self):
        for closed in self.CLOSED:
            with self.subTest(closed=closed), MediaFolder(without=["images/icon.bmp"]) as folder:
                process = self.start(closed, folder.path, SDL_VIDEODRIVER="dummy")
                stderr = process.communicate(timeout=30)[1]
                self.assertEqual(process.returncode, 1)
                self.assertEqual(stderr, "" if 2 in closed else
                                 report("IMG_Load", "Couldn't open data/images/icon.bmp"))


class ProgramInWindow(unittest.TestCase):
    """The program started in its own window on a private 24-bit X server."""

    def setUp(self):
        self.x = XServer()
        self.addCleanup(self.x.close)
        self.folder = MediaFolder()
        self.addCleanup(self.folder.__exit__)
        self.process = self.x.start_program(self.folder.path)
        self.addCleanup(self.stop_program)
        self.window = self.x.top_window()

    def stop_program(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


class Window(ProgramInWindow):
    """The window and the keys that end the run."""

    def assert_runs_on(self):
        # Frames drawn after the keys were typed: the program has read them.
        self.x.count_moves_on(self.window)
        self.assertIsNone(self.process.poll(), "the program ended")

    def assert_ends_with_status_zero(self):
        self.assertTrue(ended(self.process), "the program is still running")
        self.assertEqual(self.process.returncode, 0)
        self.assertEqual(self.process.stderr.read(), "")

    def test_window_is_320_by_240_with_the_utf8_caption_and_an_icon(self):
        geometry = self.window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (320, 240))
        self.assertEqual(self.x.caption(self.window), "ヌバリン　ソモテカ".encode("utf-8"))
        hints = self.window.get_wm_hints()
        self.assertTrue(hints is not None and hints.flags & (1 << 2), "no icon pixmap hint")
        self.assert_runs_on()

    def test_the_icon_is_see_through_where_it_holds_the_key_index(self):
        from PIL import Image
        icon = Image.open(os.path.join(DATA, "images", "icon.bmp"))
        self.assertEqual(icon.mode, "P")
        width, height = icon.size
        painted = {(x, y) for y in range(height) for x in range(width) if icon.getpixel((x, y)) != 15}
        # Both kinds of pixel are there, so a mask of either kind alone fails.
        self.assertTrue(0 < len(painted) < width * height)
        shown, size = self.x.icon_mask(self.window)
        self.assertEqual(size, icon.size)
        self.assertEqual(shown, painted)

    def test_where_nothing_is_drawn_the_window_is_black(self):
        # The lower right quarter lies beyond the ground, the hero and the
        # count, and the enemy only comes in after 17 s. A new window is black
        # too: look once frames are being drawn.
        self.x.count_moves_on(self.window, times=1)
        shot = self.x.screenshot(self.window)
        self.assertIsNone(self.process.poll(), "the program ended")
        corner = {shot[y][x] for y in range(160, 240) for x in range(200, 320)}
        self.assertEqual(corner, {(0, 0, 0)})

    def test_left_alt_f4_ends_the_run_with_status_zero(self):
        self.assert_runs_on()
        self.x.press(self.window, "alt+F4")
        self.assert_ends_with_status_zero()

    def test_right_alt_f4_ends_the_run_with_status_zero(self):
        self.assert_runs_on()
        self.x.press(self.window, "Alt_R+F4")
        self.assert_ends_with_status_zero()

    def test_closing_the_window_ends_the_run_with_status_zero(self):
        self.assert_runs_on()
        self.x.close_window(self.window)
        self.assert_ends_with_status_zero()

    def test_other_keys_and_modifier_sets_do_not_end_the_run(self):
        for keys in (["F4"], ["ctrl+F4"], ["shift+alt+F4"], ["Alt_L+Alt_R+F4"], ["alt+F3"],
                     ["Escape"], ["Num_Lock", "alt+F4", "Num_Lock"],
                     ["Caps_Lock", "alt+F4", "Caps_Lock"]):
            with self.subTest(keys=keys):
                self.x.press(self.window, *keys)
                self.assert_runs_on()
        self.x.press(self.window, "alt+F4")
        self.assert_ends_with_status_zero()


def tile_pixels(sheet, left, top):
    """The colours of a 64×64 tile's painted pixels, by their place in the tile."""
    palette = sheet.getpalette()
    pixels = {}
    for y in range(64):
        for x in range(64):
            index = sheet.getpixel((left + x, top + y))
            if index != 255:
                pixels[(x, y)] = tuple(palette[3 * index:3 * index + 3])
    return pixels


def colours_only_in(sheet, *others):
    """The colours one sheet paints that no other sheet does."""
    def painted(image):
        palette = image.getpalette()
        return {tuple(palette[3 * i:3 * i + 3]) for i in set(image.getdata()) if i != 255}
    own = painted(sheet)
    for other in others:
        own -= painted(other)
    return own


class Scene(ProgramInWindow):
    """What the real window shows over the whole script."""

    @classmethod
    def setUpClass(cls):
        from PIL import Image
        sheets = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "images", "varnu")
        cls.ground = Image.open(os.path.join(sheets, "Varnu071009-1.png"))
        cls.hero = Image.open(os.path.join(sheets, "Varnu071022-2.png"))
        cls.enemy = Image.open(os.path.join(sheets, "Varnu071027-6.png"))

    def shows(self, shot, tile, corner, covered=()):
        """Whether the screenshot shows every painted pixel of `tile` with its
        corner at `corner`, but for pixels in `covered` (drawn over later)."""
        return all(shot[corner[1] + y][corner[0] + x] == colour
                   for (x, y), colour in tile.items() if (x, y) not in covered)

    def wait_for(self, seen, seconds):
        """Screenshots until one satisfies `seen`; that one, or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            shot = self.x.screenshot(self.window)
            if seen(shot):
                return shot
            time.sleep(0.05)
        return None

    def test_the_script_from_the_standing_hero_to_the_still_end(self):
        standing = tile_pixels(self.hero, 128, 80)
        dead = tile_pixels(self.hero, 0, 594)
        enemy_idle = tile_pixels(self.enemy, 64, 80)
        # Black and white are the count's colours too.
        enemy_colours = colours_only_in(self.enemy, self.hero, self.ground)
        enemy_colours -= {(0, 0, 0), (255, 255, 255)}
        self.assertTrue(enemy_colours)

        # The opening: the hero stands in the middle, no enemy yet, the count in the corner.
        opening = self.wait_for(lambda shot: self.shows(shot, standing, (128, 72)), 60)
        self.assertIsNotNone(opening, "the standing hero never showed")
        self.assertFalse(any(p in enemy_colours for row in opening for p in row))
        self.assertEqual(opening[0][0], (0, 0, 0), "the count's black box")
        self.assertIn((255, 255, 255), [p for row in opening[:16] for p in row[:100]])

        # The end: the dead hero over the enemy at its place, from frame 1440 on.
        hero_covers = {(x + 128 - 160, y + 72 - 56) for (x, y) in dead}
        end = self.wait_for(lambda shot: self.shows(shot, dead, (128, 72))
                            and self.shows(shot, enemy_idle, (160, 56), hero_covers), 120)
        self.assertIsNotNone(end, "the dead hero and the waiting enemy never showed")

        # And then the picture holds still but for the count.
        later = self.wait_for(lambda shot: shot != end, 30)
        self.assertIsNotNone(later, "the count did not move on")
        changed = {(x, y) for y in range(240) for x in range(320) if later[y][x] != end[y][x]}
        self.assertTrue(changed, "the count did not move on")
        self.assertLess(max(y for _, y in changed), 20)
        self.assertLess(max(x for x, _ in changed), 160)
        self.assertIsNone(self.process.poll())


if __name__ == "__main__":
    unittest.main()
