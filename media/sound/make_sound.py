#!/usr/bin/python3
"""Builds the scene's sounds from the text sources beside this file:

    data/sounds/559.ogg   the looping walk-and-duel music (Ogg Vorbis)
    data/sounds/kin.wav   the sword-on-armour hit

Run from the repository root:  /usr/bin/python3 media/sound/make_sound.py [OUTDIR]
OUTDIR defaults to data/sounds.  Every run gives the same WAV bytes and the
same decoded Ogg audio: no randomness, and oggenc gets a fixed serial number.
"""

import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import patterns  # noqa: E402
import synth  # noqa: E402

RATE = synth.RATE
SONG = os.path.join(HERE, "song", "song.txt")
# The mixer lays the hit sound (-6 dBFS) over the music; with the music this
# far below full scale the sum stays unclipped wherever in the fight a hit lands.
MUSIC_PEAK_DB = -5.0
HIT_PEAK_DB = -6.0
HIT_SECONDS = 0.28
OGG_SERIAL = 559


def to_pcm16(x):
    return np.round(np.clip(x, -1.0, 1.0) * 32767.0).astype("<i2")


def write_wav(path, samples, channels):
    """samples: int16 array, interleaved when stereo."""
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def render_music(song):
    mix, _ = synth.render_song(song)
    mix *= 10 ** (MUSIC_PEAK_DB / 20.0) / np.abs(mix).max()
    return mix


def encode_ogg(mix, path):
    pcm = to_pcm16(mix.T.reshape(-1))
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "music.raw")
        pcm.tofile(raw)
        subprocess.run(
            ["oggenc", "-Q", "-r", "-B", "16", "-C", "2", "-R", str(RATE),
             "--raw-endianness", "0", "-q", "5", "-s", str(OGG_SERIAL),
             "-t", "The Long Road", "-a", "somoteka",
             "-o", path, raw],
            check=True)


def render_hit():
    """A bright 'kin!': a handful of inharmonic plate-like partials, each
    dying faster the higher it is, over a few milliseconds of scrape noise."""
    n = int(HIT_SECONDS * RATE)
    t = np.arange(n) / RATE
    # Ratios of a free metal bar's modes, spread a little, on a high fundamental;
    # pairs slightly detuned so the ring shimmers.
    partials = [
        (1840.0, 1.00, 0.055), (1846.5, 0.55, 0.050),
        (2790.0, 0.70, 0.045), (4030.0, 0.60, 0.035),
        (5060.0, 0.40, 0.030), (5075.0, 0.25, 0.028),
        (6870.0, 0.30, 0.020), (8950.0, 0.18, 0.015),
        (940.0, 0.35, 0.025),
    ]
    x = np.zeros(n)
    for i, (f, amp, decay) in enumerate(partials):
        x += amp * np.sin(2 * np.pi * f * t + 0.7 * i) * np.exp(-t / decay)
    # The strike itself: a short burst of high, deterministic noise.
    noise = synth.lfsr_sequence()[(np.arange(n + 1) * 5) % synth.LFSR_PERIOD]
    scrape = (noise[1:] - noise[:-1]) * 0.5
    x += 0.9 * scrape * np.exp(-t / 0.0035)
    ramp = 12
    x[:ramp] *= 0.5 - 0.5 * np.cos(np.pi * np.arange(ramp) / ramp)
    fade = int(0.03 * RATE)
    x[-fade:] *= 0.5 + 0.5 * np.cos(np.pi * np.arange(1, fade + 1) / fade)
    x *= 10 ** (HIT_PEAK_DB / 20.0) / np.abs(x).max()
    return x


def main(argv):
    if len(argv) > 2:
        print("usage: make_sound.py [OUTDIR]", file=sys.stderr)
        return 2
    out = argv[1] if len(argv) == 2 else os.path.join("data", "sounds")
    # Read the sources before writing anything, so a typo leaves the old
    # files in place instead of a half-made set.
    try:
        song = patterns.parse_song(SONG)
    except patterns.PatternError as e:
        print("make_sound: %s" % e, file=sys.stderr)
        return 1
    music = render_music(song)
    hit = render_hit()
    os.makedirs(out, exist_ok=True)
    write_wav(os.path.join(out, "kin.wav"), to_pcm16(hit), 1)
    encode_ogg(music, os.path.join(out, "559.ogg"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
