"""One headless showcase through the whole script: how the program ended, its screenshots and sound."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("SOMOTEKA_BIN", os.path.join(ROOT, "build", "somoteka"))
FRAMES_TOOL = os.environ.get("SOMOTEKA_FRAMES_BIN", os.path.join(ROOT, "build", "somoteka-frames"))
# The shim that logs each flip with the sound written by then and the time.
FLIP_STOP = os.environ.get("SOMOTEKA_FLIP_STOP")
PYTHON = "/usr/bin/python3"

sys.path.insert(0, os.path.join(ROOT, "test", "e2e"))
from harness import MediaFolder, XServer, ended, program_env  # noqa: E402

FPS = 60
RATE = 44100
# The mixer's buffer: the hit sound and the fade start only on its boundaries,
# so no time in the recording is finer than this.
BUFFER_SAMPLES = 4096
BUFFER_SECONDS = BUFFER_SAMPLES / RATE
# A recording holds S16 stereo: four bytes a sample.
SAMPLE_BYTES = 4
# How far the correlation's peak may sit from the hit's first sample.
PEAK_SLACK = 32
# The first frames of the eight hits, enemy's and hero's in turn, and of the fall.
HIT_FRAMES = [1208, 1236, 1272, 1300, 1336, 1364, 1400, 1428]
FADE_FRAME = 1440
FADE_SECONDS = 2.0


def read_wave(path):
    """The samples as floats in [-1, 1), one column per channel."""
    with wave.open(path) as sound:
        channels = sound.getnchannels()
        data = sound.readframes(sound.getnframes())
        assert sound.getframerate() == RATE and sound.getsampwidth() == 2
    return numpy.frombuffer(data, dtype="<i2").reshape(-1, channels).astype(float) / 32768


def decoded_music(folder):
    """The music as the mixer decodes it: libvorbisfile, through oggdec."""
    path = os.path.join(folder, "music.wav")
    subprocess.run(["oggdec", "--quiet", "-o", path, os.path.join(ROOT, "data", "sounds", "559.ogg")],
                   check=True)
    return read_wave(path)


def hit_likeness(mono, hit):
    """At each sample, how much the stretch of sound starting there looks like
    the hit sound: their normalised cross-correlation, 1 for the hit alone."""
    length = len(hit)
    size = 1 << int(numpy.ceil(numpy.log2(len(mono) + length)))
    correlation = numpy.fft.irfft(numpy.fft.rfft(mono, size) * numpy.conj(numpy.fft.rfft(hit, size)),
                                  size)[:len(mono) - length + 1]
    energy = numpy.concatenate([[0.0], numpy.cumsum(mono ** 2)])
    stretch = numpy.sqrt(numpy.maximum(energy[length:] - energy[:-length], 0))
    return correlation / (numpy.linalg.norm(hit) * numpy.maximum(stretch, 1e-9))


def strongest_peaks(values, count, spacing):
    """The positions of the `count` highest values at least `spacing` apart, in order."""
    peaks = []
    for index in numpy.argsort(values)[::-1]:
        if all(abs(index - peak) >= spacing for peak in peaks):
            peaks.append(int(index))
            if len(peaks) == count:
                break
    return sorted(peaks)


def level(mono, start, end):
    """RMS level in dBFS of the stretch from `start` to `end` seconds."""
    stretch = mono[int(start * RATE):int(end * RATE)]
    return 20 * numpy.log10(numpy.sqrt(numpy.mean(stretch ** 2)) + 1e-12)


class Showcase(unittest.TestCase):
    """One run of the showcase, as the run command starts it without a display or sound card."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="somoteka-showcase-")
        cls.out = os.path.join(cls.folder, "showcase")
        flip_log = os.path.join(cls.folder, "flips.txt")
        # The shim goes ahead of the sanitizer's runtime, which it need not see.
        env = dict(os.environ, LD_PRELOAD=FLIP_STOP, SOMOTEKA_FLIP_LOG=flip_log,
                   ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        cls.result = subprocess.run([PYTHON, os.path.join(ROOT, "scripts", "showcase.py"),
                                  "--program", PROGRAM, "--out", cls.out],
                                 capture_output=True, text=True, timeout=300, env=env)
        # Frame -> (bytes of sound written, monotonic seconds) when it was flipped.
        cls.flips = {}
        with open(flip_log) as log:
            for line in log:
                frame, written, seconds = line.split()
                cls.flips[int(frame)] = (int(written), float(seconds))
        with open(os.path.join(cls.out, "showcase.json"), encoding="utf-8") as listing:
            cls.manifest = json.load(listing)
        cls.sound = read_wave(cls.manifest["sound"]) if "sound" in cls.manifest else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def mono(self):
        self.assertIsNotNone(self.sound, "no sound was recorded")
        return self.sound.mean(axis=1)

    def hit_starts(self):
        """Where the eight hits start in the recording, in samples; checks that
        they and nothing else there sound like the hit."""
        if getattr(type(self), "starts", None) is None:
            type(self).starts = self.find_hits()
        return type(self).starts

    def find_hits(self):
        hit = read_wave(os.path.join(ROOT, "data", "sounds", "kin.wav")).mean(axis=1)
        likeness = hit_likeness(self.mono(), hit)
        # Hits lie at least 0.46 s apart, and their ring lasts 0.28 s.
        spacing = int(0.3 * RATE)
        starts = strongest_peaks(likeness, len(HIT_FRAMES), spacing)
        # Over music at its usual level the hit scores about 0.3; the music
        # alone, nowhere above 0.07.
        for start in starts:
            self.assertGreater(likeness[start], 0.2, "a weak hit at %.2f s" % (start / RATE))
        elsewhere = numpy.ones(len(likeness), dtype=bool)
        for start in starts:
            elsewhere[max(0, start - spacing):start + spacing] = False
        self.assertLess(likeness[elsewhere].max(), 0.12,
                        "a ninth hit-like sound at %.2f s"
                        % (numpy.argmax(numpy.where(elsewhere, likeness, -1)) / RATE))
        return starts

    def test_the_program_played_through_and_ended_on_alt_f4_with_status_zero(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout + self.result.stderr)
        self.assertIsNone(self.manifest["problem"])
        self.assertEqual(self.manifest["status"], 0)
        self.assertEqual(self.manifest["stderr"], "")
        self.assertEqual(self.manifest["stdout"], "")
        said = self.result.stdout
        self.assertTrue(said.endswith("The program ended with status 0 after Alt+F4.\n"), said)
        for path in [shot["file"] for shot in self.manifest["shots"]] + [
                self.manifest["contact_sheet"], self.manifest["sound"]]:
            self.assertTrue(os.path.isfile(path), path)
            self.assertIn(path, said)

    def on_screen_during(self, began, ended):
        """The frames that were on screen at some time from `began` to `ended`: the last
        one flipped before, and those flipped meanwhile."""
        shown = [frame for frame, (_, seconds) in self.flips.items() if seconds <= began]
        before = max(shown) if shown else 0
        during = [frame for frame, (_, seconds) in self.flips.items() if began < seconds <= ended]
        return sorted({before, *during})

    def test_each_screenshot_shows_a_frame_of_its_phase_as_the_capture_draws_it(self):
        shots = self.manifest["shots"]
        self.assertEqual([shot["name"] for shot in shots],
                         ["stand", "walk", "approach", "strike", "attack", "fall", "held"])
        candidates = {shot["name"]: self.on_screen_during(*shot["taken_at"]) for shot in shots}
        drawn = os.path.join(self.folder, "drawn")
        ranges = ["%d..%d" % (frames[0], frames[-1]) for frames in candidates.values()]
        subprocess.run([FRAMES_TOOL, "--out", drawn] + ranges, cwd=ROOT, check=True,
                       capture_output=True)
        for shot in shots:
            with self.subTest(shot=shot["name"]):
                with Image.open(shot["file"]) as picture:
                    self.assertEqual(picture.size, (320, 240))
                    seen = picture.convert("RGB").tobytes()
                matches = []
                for frame in candidates[shot["name"]]:
                    with Image.open(os.path.join(drawn, "frame-%05d.png" % frame)) as picture:
                        if picture.convert("RGB").tobytes() == seen:
                            matches.append(frame)
                # The picture is one of the frames on screen while it was taken, whole.
                self.assertEqual(len(matches), 1, "%s is none of frames %s"
                                 % (shot["file"], candidates[shot["name"]]))
                first, last = shot["phase"]
                self.assertTrue(first <= matches[0] <= last, "frame %d is not of %s's phase %d..%d"
                                % (matches[0], shot["name"], first, last))

    def test_the_contact_sheet_shows_every_screenshot(self):
        with Image.open(self.manifest["contact_sheet"]) as sheet:
            sheet = sheet.convert("RGB")
            columns = sheet.width // 320
            cell_height = sheet.height // -(-len(self.manifest["shots"]) // columns)
            for index, shot in enumerate(self.manifest["shots"]):
                left, top = (index % columns) * 320, (index // columns) * cell_height
                with Image.open(shot["file"]) as picture:
                    self.assertEqual(sheet.crop((left, top, left + 320, top + 240)).tobytes(),
                                     picture.convert("RGB").tobytes(), shot["name"])

    def test_the_music_plays_unaltered_from_the_start(self):
        sound = self.sound
        self.assertIsNotNone(sound, "no sound was recorded")
        first = int(numpy.flatnonzero(numpy.abs(sound).sum(axis=1))[0])
        # The mixer may fill one buffer before the music is started.
        self.assertLessEqual(first / RATE, 2 * BUFFER_SECONDS)
        until = self.hit_starts()[0]
        self.assertGreater((until - first) / RATE, 15, "the walk is long and has no hit")
        music = decoded_music(self.folder)
        music = numpy.tile(music, (-(-(until - first) // len(music)), 1))[:until - first]
        differs = numpy.flatnonzero(numpy.abs(sound[first:until] - music).max(axis=1))
        self.assertEqual(len(differs), 0, "the recording leaves the music at %.3f s"
                         % ((first + differs[0]) / RATE if len(differs) else 0))

    def first_mixed_after(self, frame):
        """The earliest and latest sample at which sound started while drawing `frame`
        can begin: the mixer starts it at the next buffer it fills, the one after
        what was written when the frame before was shown, or at the latest the one
        after what was written by the time this frame was shown and the buffer
        then being mixed."""
        return (self.flips[frame - 1][0] // SAMPLE_BYTES,
                self.flips[frame][0] // SAMPLE_BYTES + BUFFER_SAMPLES)

    def test_each_hit_sounds_from_the_first_buffer_mixed_after_its_frame(self):
        for number, (start, frame) in enumerate(zip(self.hit_starts(), HIT_FRAMES)):
            with self.subTest(hit=number + 1, frame=frame):
                earliest, latest = self.first_mixed_after(frame)
                self.assertTrue(earliest - PEAK_SLACK <= start <= latest + PEAK_SLACK,
                                "the hit of frame %d sounds at sample %d, not in %d..%d"
                                % (frame, start, earliest, latest))

    def test_after_the_fall_the_sound_fades_to_silence_and_stays_silent(self):
        mono = self.mono()
        earliest, latest = (sample / RATE for sample in self.first_mixed_after(FADE_FRAME))
        silent_from = (int(numpy.flatnonzero(mono)[-1]) + 1) / RATE
        self.assertGreater(silent_from - latest, FADE_SECONDS - 0.5, "the sound stops too soon")
        self.assertLess(silent_from - earliest, FADE_SECONDS + BUFFER_SECONDS + 0.1,
                        "the sound goes on too long")
        self.assertGreater(len(mono) / RATE - silent_from, 0.8, "too little silence recorded")
        before = level(mono, earliest - 1.5, earliest - 0.5)
        middle = level(mono, latest + 0.8, latest + 1.2)
        end = level(mono, silent_from - 0.4, silent_from)
        self.assertLess(middle, before - 3, "no fade under way a second in")
        self.assertLess(end, middle - 3, "the fade does not go on falling")
        self.assertLess(end, before - 12)


class RunCommandChoice(unittest.TestCase):
    """How the run command decides between its window, a silent window and the headless showcase."""

    def choice(self, display, cards, audio_driver):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "SDL_AUDIODRIVER")}
        if display is not None:
            env["DISPLAY"] = display
        if audio_driver is not None:
            env["SDL_AUDIODRIVER"] = audio_driver
        result = subprocess.run(
            ["bash", "-c", 'source scripts/headless.sh && choose_run "$1" && '
             'printf "%s\\n" "$run_way" "$run_audio_driver" "$run_says"', "choose_run", cards],
            cwd=ROOT, env=env, capture_output=True, text=True, timeout=60, check=True)
        return tuple(result.stdout.split("\n")[:3])

    def test_a_display_gives_the_window_with_or_without_sound_and_no_display_the_showcase(self):
        folder = tempfile.mkdtemp(prefix="somoteka-cards-")
        self.addCleanup(shutil.rmtree, folder)
        with_card = os.path.join(folder, "with-card")
        without_card = os.path.join(folder, "without-card")
        missing = os.path.join(folder, "missing")
        with open(with_card, "w") as cards:
            cards.write(" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                        "                      HDA Intel PCH at 0xf7f10000 irq 32\n")
        with open(without_card, "w") as cards:
            cards.write("--- no soundcards ---\n")
        x = XServer()
        self.addCleanup(x.close)
        # Far above the numbers X servers take for themselves.
        nowhere = ":65432"
        window = "somoteka: playing the scene in its window: the display %s answers and a sound card is listed." % x.name
        silent = "somoteka: playing the scene in its window on SDL's %s audio driver, since %s: the display %s answers."
        headless = ("somoteka: playing the scene headless, since %s: a private Xvfb shows it, SDL's disk audio "
                    "driver records it, and screenshots and sound go to build/showcase/.")
        # display, sound cards, SDL_AUDIODRIVER set by the user, the choice
        cases = [
            (x.name, with_card, None, ("window", "", window)),
            (x.name, without_card, None, ("silent-window", "dummy", silent % (
                "dummy", "%s lists no sound card" % without_card, x.name))),
            (x.name, missing, None, ("silent-window", "dummy", silent % (
                "dummy", "there is no %s, so no sound card" % missing, x.name))),
            (x.name, missing, "pulse", ("silent-window", "pulse", silent % (
                "pulse", "there is no %s, so no sound card" % missing, x.name))),
            (None, with_card, None, ("headless", "", headless % "DISPLAY is not set")),
            ("", with_card, None, ("headless", "", headless % "DISPLAY is not set")),
            (nowhere, with_card, None, ("headless", "", headless % ("no X server answers at DISPLAY=%s" % nowhere))),
            (None, without_card, None, ("headless", "", headless % "DISPLAY is not set")),
        ]
        for display, cards, driver, choice in cases:
            with self.subTest(display=display, cards=os.path.basename(cards), driver=driver):
                self.assertEqual(self.choice(display, cards, driver), choice)

    def test_a_display_without_a_sound_card_plays_the_scene_in_its_window_on_the_dummy_driver(self):
        x = XServer()
        self.addCleanup(x.close)
        media = MediaFolder()
        self.addCleanup(media.__exit__)
        missing = os.path.join(media.path, "no-cards")
        # The driver is the run command's to choose; the video driver is the test's.
        env = program_env(DISPLAY=x.name, SDL_VIDEODRIVER="x11")
        del env["SDL_AUDIODRIVER"]
        process = subprocess.Popen(
            ["bash", "-c", 'source "$1/scripts/headless.sh" && choose_run "$2" && echo "$run_says" && '
             'play_in_window "$3"', "run", ROOT, missing, PROGRAM],
            cwd=media.path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        window = x.top_window()
        with open("/proc/%d/environ" % process.pid, "rb") as environ:
            self.assertIn(b"SDL_AUDIODRIVER=dummy", environ.read().split(b"\0"))
        x.press(window, "alt+F4")
        self.assertTrue(ended(process), "the scene is still running")
        stdout, stderr = process.communicate()
        self.assertEqual((process.returncode, stdout, stderr), (0, (
            "somoteka: playing the scene in its window on SDL's dummy audio driver, since there is "
            "no %s, so no sound card: the display %s answers.\n" % (missing, x.name)), ""))


if __name__ == "__main__":
    unittest.main()
