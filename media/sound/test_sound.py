"""Checks the committed sounds in data/sounds and the generator that makes them.

Run from anywhere:  /usr/bin/python3 -m unittest discover -s media/sound
"""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SOUNDS = os.path.join(ROOT, "data", "sounds")
MUSIC = os.path.join(SOUNDS, "559.ogg")
HIT = os.path.join(SOUNDS, "kin.wav")
PYTHON = "/usr/bin/python3"
sys.path.insert(0, HERE)

import patterns  # noqa: E402
from audio_files import decode_ogg, read_wav  # noqa: E402


def dbfs(x):
    return 20 * np.log10(np.abs(x).max())


def band_rms(mono, rate, low, high):
    spectrum = np.abs(np.fft.rfft(mono)) ** 2
    f = np.fft.rfftfreq(len(mono), 1.0 / rate)
    return np.sqrt(spectrum[(f >= low) & (f < high)].sum())


class MusicTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.audio, cls.rate, cls.width = decode_ogg(MUSIC)
        cls.song = patterns.parse_song(os.path.join(HERE, "song", "song.txt"))

    def test_stream_is_stereo_vorbis_at_44100(self):
        info = subprocess.run(["ogginfo", MUSIC], capture_output=True, text=True, check=True).stdout
        self.assertIn("Vorbis headers parsed", info)
        self.assertIn("Channels: 2", info)
        self.assertIn("Rate: 44100", info)
        self.assertEqual((self.audio.shape[0], self.rate, self.width), (2, 44100, 2))

    def test_decoded_length_is_exactly_one_loop_of_the_song(self):
        loop_samples = round(self.song.total_steps * self.song.step_seconds * 44100)
        self.assertEqual(self.audio.shape[1], loop_samples)
        self.assertTrue(20.0 <= loop_samples / 44100 <= 40.0, loop_samples / 44100)

    def test_loop_join_is_no_bigger_than_a_typical_step(self):
        # Played looping, the last sample is followed by the first: that jump
        # must look like any other step of the music, not a click.
        typical = np.abs(np.diff(self.audio, axis=1)).mean(axis=1)
        jump = np.abs(self.audio[:, -1] - self.audio[:, 0])
        for ch in range(2):
            self.assertLessEqual(jump[ch], typical[ch], "channel %d" % ch)
        # Nor may the codec have faded either edge: the music is at full level
        # right up to the join.
        edge = int(0.05 * self.rate)
        middle = np.sqrt((self.audio ** 2).mean())
        for piece in (self.audio[:, :edge], self.audio[:, -edge:]):
            self.assertGreater(np.sqrt((piece ** 2).mean()), middle / 4)

    def test_peak_leaves_headroom_for_the_hit_sound(self):
        self.assertLessEqual(dbfs(self.audio), -3.0)

    def test_hit_sound_over_the_fight_never_clips(self):
        # The eight hits land 20.1 s to 23.8 s into the music; allow for the
        # mixer's latency by trying every offset across the fight.
        hit, _, _ = read_wav(HIT)
        hit = hit.mean(axis=0)
        start, end = int(19.7 * self.rate), int(24.0 * self.rate)
        worst = max(np.abs(self.audio[:, s:s + len(hit)] + hit).max()
                    for s in range(start, end, 29))
        self.assertLess(worst, 1.0)

    def test_every_second_is_playing_at_a_steady_level(self):
        mono = self.audio.mean(axis=0)
        seconds = len(mono) // self.rate
        levels = [20 * np.log10(np.sqrt((mono[s * self.rate:(s + 1) * self.rate] ** 2).mean()))
                  for s in range(seconds)]
        self.assertGreater(min(levels), -24.0, levels)
        self.assertLess(max(levels) - min(levels), 6.0, levels)

    def test_bass_melody_and_drums_all_carry_weight(self):
        # Bass lives below 250 Hz, the pulse melody and harmony between 400 Hz
        # and 2.5 kHz, only the noise drums above 7 kHz.
        mono = self.audio.mean(axis=0)
        total = band_rms(mono, self.rate, 20, 22050)
        # Shares measured with each voice left out in turn fall well below these.
        for name, low, high, share in (("bass", 40, 250, 0.6),
                                       ("melody", 400, 2500, 0.4),
                                       ("drums", 7000, 16000, 0.05)):
            self.assertGreater(band_rms(mono, self.rate, low, high) / total, share, name)

    def test_light_stereo_spread(self):
        left, right = self.audio
        correlation = np.corrcoef(left, right)[0, 1]
        self.assertTrue(0.6 < correlation < 0.99, correlation)


class HitSoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.audio, cls.rate, cls.width = read_wav(HIT)
        cls.mono = cls.audio.mean(axis=0)

    def test_format_and_length(self):
        self.assertIn(self.audio.shape[0], (1, 2))
        self.assertEqual((self.rate, self.width), (44100, 2))
        self.assertLessEqual(len(self.mono) / self.rate, 0.3)
        self.assertGreaterEqual(len(self.mono) / self.rate, 0.1)

    def test_starts_and_ends_at_silence(self):
        self.assertTrue(np.all(self.audio[:, 0] == 0) and np.all(self.audio[:, -1] == 0))
        peak = np.abs(self.mono).max()
        # A ramp of a few samples rather than a step at the first sample...
        self.assertLess(np.abs(self.mono[:3]).max(), peak / 2)
        # ...and rung down to near silence before the end.
        tail = self.mono[-int(0.02 * self.rate):]
        self.assertLess(np.abs(tail).max(), peak / 100)

    def test_peak_near_minus_six_dbfs(self):
        self.assertAlmostEqual(dbfs(self.mono), -6.0, delta=0.5)

    def test_sharp_attack_then_fast_decay(self):
        ms = self.rate // 1000
        loudest = np.argmax(np.abs(self.mono))
        self.assertLess(loudest, 10 * ms)
        early = np.sqrt((self.mono[:30 * ms] ** 2).mean())
        late = np.sqrt((self.mono[150 * ms:180 * ms] ** 2).mean())
        self.assertLess(late, early / 10)

    def test_bright_and_inharmonic(self):
        spectrum = np.abs(np.fft.rfft(self.mono, 1 << 16))
        f = np.fft.rfftfreq(1 << 16, 1.0 / self.rate)
        centroid = (spectrum ** 2 * f).sum() / (spectrum ** 2).sum()
        self.assertGreater(centroid, 2000.0)
        # The strongest peaks are not multiples of one fundamental, as they
        # would be for a pitched note: that is what makes it sound like metal.
        peaks = [i for i in range(1, len(spectrum) - 1)
                 if spectrum[i] >= spectrum[i - 1] and spectrum[i] >= spectrum[i + 1]
                 and f[i] > 500]
        peaks = sorted(peaks, key=lambda i: -spectrum[i])[:4]
        freqs = sorted(f[i] for i in peaks)
        ratios = [fr / freqs[0] for fr in freqs[1:]]
        off_harmonic = [r for r in ratios if abs(r - round(r)) > 0.08]
        self.assertTrue(off_harmonic, freqs)


class GeneratorTest(unittest.TestCase):
    def test_regenerating_gives_the_committed_sounds(self):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([PYTHON, os.path.join(HERE, "make_sound.py"), tmp],
                           cwd=ROOT, check=True)
            with open(os.path.join(tmp, "kin.wav"), "rb") as a, open(HIT, "rb") as b:
                self.assertEqual(a.read(), b.read())
            fresh, _, _ = decode_ogg(os.path.join(tmp, "559.ogg"))
            committed, _, _ = decode_ogg(MUSIC)
            self.assertEqual(fresh.shape, committed.shape)
            self.assertTrue(np.array_equal(fresh, committed))


class PatternParserTest(unittest.TestCase):
    SONG = "tempo 150\nsteps_per_beat 4\nbeats_per_bar 4\nbars 1\nvoice v v.txt\n"

    def parse(self, voice_text, song_text=None):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "song.txt"), "w") as f:
                f.write(song_text or self.SONG)
            with open(os.path.join(tmp, "v.txt"), "w") as f:
                f.write(voice_text)
            return patterns.parse_song(os.path.join(tmp, "song.txt"))

    def test_reads_notes_chords_holds_and_drums(self):
        song = self.parse("instrument pulse duty=0.25\n"
                          "pattern a: A4/3 C#5+E5/1 ~/2 ./2 Bb3/8  # comment\n"
                          "order: a\n")
        events = [(e.start, e.steps, e.notes) for e in song.voices[0].events]
        self.assertEqual(events, [(0, 3, [69]), (3, 3, [73, 76]), (8, 8, [58])])
        drums = self.parse("instrument noise\npattern d: k+c/4 s/4 h/8\norder: d\n")
        self.assertEqual([e.drums for e in drums.voices[0].events],
                         [["kick", "crash"], ["snare"], ["hat"]])

    def test_refuses_bad_sources_naming_file_and_line(self):
        head = "instrument pulse\n"
        cases = [
            ("unknown note", head + "pattern a: H4/16\norder: a\n", 2, "unknown note"),
            ("note out of range", head + "pattern a: C9/16\norder: a\n", 2, "unknown note"),
            ("no length", head + "pattern a: A4 B4/12\norder: a\n", 2, "malformed token"),
            ("zero length", head + "pattern a: A4/0 B4/16\norder: a\n", 2, "whole number"),
            ("short bar", head + "pattern a: A4/4 B4/8\norder: a\n", 2, "lasts 12 steps"),
            ("no colon", head + "pattern a A4/16\norder: a\n", 2, "malformed pattern row"),
            ("unknown row", head + "patern a: A4/16\norder: a\n", 2, "unknown row"),
            ("unknown pattern", head + "pattern a: A4/16\n\norder: b\n", 4, "unknown pattern"),
            ("too long", head + "pattern a: A4/16\norder: a a\n", 3, "order lasts 32"),
            ("drum on pulse", head + "pattern a: k/16\norder: a\n", 2, "unknown note"),
            ("bad drum", "instrument noise\npattern a: x/16\norder: a\n", 2, "unknown drum"),
            ("bad setting", "instrument pulse dutty=0.5\npattern a: A4/16\norder: a\n", 1,
             "no setting"),
            ("hold at start", head + "pattern a: ~/4 A4/12\norder: a\n", 2, "'~' holds"),
        ]
        for label, text, line, words in cases:
            with self.subTest(label):
                with self.assertRaises(patterns.PatternError) as caught:
                    self.parse(text)
                message = str(caught.exception)
                self.assertIn("v.txt:%d:" % line, message)
                self.assertIn(words, message)

    def test_refuses_a_malformed_song_row(self):
        with self.assertRaises(patterns.PatternError) as caught:
            self.parse("instrument pulse\npattern a: A4/16\norder: a\n",
                       self.SONG.replace("tempo 150", "tempo fast"))
        self.assertIn("song.txt:1:", str(caught.exception))

    def test_generator_reports_a_bad_source_and_writes_nothing(self):
        # The build script relies on a non-zero exit naming the place of the
        # mistake, rather than a traceback or a half-written set of files.
        import make_sound
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "song.txt")
            with open(bad, "w") as f:
                f.write("tempo 150\nbars x\n")
            out = os.path.join(tmp, "out")
            errors = io.StringIO()
            with mock.patch.object(make_sound, "SONG", bad), \
                    contextlib.redirect_stderr(errors):
                code = make_sound.main(["make_sound.py", out])
            self.assertEqual(code, 1)
            self.assertIn("song.txt:2:", errors.getvalue())
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
