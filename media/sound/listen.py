#!/usr/bin/python3
"""Looks at the sounds without ears: prints level per second, the loop join
and each voice's share, and draws spectrograms as PNGs.

    /usr/bin/python3 media/sound/listen.py [SOUNDDIR] [PNGDIR]
"""

import os
import sys
import tempfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import patterns  # noqa: E402
import synth  # noqa: E402
from audio_files import decode_ogg, read_wav  # noqa: E402


def db(x):
    return 20 * np.log10(max(x, 1e-9))


def a_weighted_rms(x, rate):
    """Loudness as the ear weighs it: bass counts for less than raw RMS says."""
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    f2 = f ** 2
    ra = (12194.0 ** 2 * f2 ** 2) / ((f2 + 20.6 ** 2) * np.sqrt((f2 + 107.7 ** 2) * (f2 + 737.9 ** 2))
                                    * (f2 + 12194.0 ** 2))
    ra /= ra[np.argmin(np.abs(f - 1000.0))]
    spectrum = np.abs(np.fft.rfft(x)) * ra
    return np.sqrt((spectrum ** 2).sum() * 2) / len(x)


def spectrogram_png(mono, rate, path, seconds_per_px, height=256, top_hz=12000):
    hop = int(rate * seconds_per_px)
    win = 2048
    window = np.hanning(win)
    cols = []
    for start in range(0, len(mono) - win, hop):
        spectrum = np.abs(np.fft.rfft(mono[start:start + win] * window))
        cols.append(spectrum)
    s = np.array(cols).T
    freqs = np.fft.rfftfreq(win, 1.0 / rate)
    # Log frequency axis from 40 Hz up, so bass and melody are both readable.
    rows = np.geomspace(40, top_hz, height)[::-1]
    idx = np.searchsorted(freqs, rows)
    img = 20 * np.log10(s[idx] + 1e-6)
    img = np.clip((img - img.max() + 60) / 60, 0, 1)
    # Dark blue through orange to white: quiet detail stays visible.
    rgb = np.stack([np.clip(img * 2.0, 0, 1), np.clip(img * 2.0 - 0.6, 0, 1),
                    np.clip(0.4 - img, 0, 1) + np.clip(img * 3.0 - 2.0, 0, 1)], axis=-1)
    Image.fromarray((rgb * 255).astype(np.uint8)).save(path)


def main(argv):
    sounds = argv[1] if len(argv) > 1 else os.path.join("data", "sounds")
    pngs = argv[2] if len(argv) > 2 else tempfile.gettempdir()
    music, rate, _ = decode_ogg(os.path.join(sounds, "559.ogg"))
    print("music: %d samples (%.3f s), peak %.2f dBFS"
          % (music.shape[1], music.shape[1] / rate, db(np.abs(music).max())))
    for sec in range(int(music.shape[1] / rate)):
        chunk = music[:, sec * rate:(sec + 1) * rate]
        print("  %2d s  peak %6.1f  rms L %6.1f R %6.1f dBFS"
              % (sec, db(np.abs(chunk).max()), db(np.sqrt((chunk[0] ** 2).mean())),
                 db(np.sqrt((chunk[1] ** 2).mean()))))
    steps = np.abs(np.diff(music, axis=1))
    for c in range(2):
        print("  join ch%d: last %.5f first %.5f jump %.5f; mean step %.5f, median %.5f"
              % (c, music[c, -1], music[c, 0], abs(music[c, -1] - music[c, 0]),
                 steps[c].mean(), np.median(steps[c])))
    print("  L/R correlation %.3f" % np.corrcoef(music[0], music[1])[0, 1])
    song = patterns.parse_song(os.path.join(HERE, "song", "song.txt"))
    mix, stems = synth.render_song(song)
    total = np.sqrt((mix ** 2).mean())
    total_a = a_weighted_rms(mix.mean(axis=0), rate)
    for name, stem in stems.items():
        print("  voice %-8s rms %6.1f dB, A-weighted %6.1f dB, relative to the mix"
              % (name, db(np.sqrt((stem ** 2).mean()) / total),
                 db(a_weighted_rms(stem.mean(axis=0), rate) / total_a)))
    spectrogram_png(music.mean(axis=0), rate, os.path.join(pngs, "music.png"), 0.05)
    spectrogram_png(music.mean(axis=0)[:int(6.4 * rate)], rate,
                    os.path.join(pngs, "music_first4bars.png"), 0.0125)
    hit, hrate, _ = read_wav(os.path.join(sounds, "kin.wav"))
    h = hit.mean(axis=0)
    print("hit: %d samples (%.3f s), peak %.2f dBFS, first %d last %d"
          % (len(h), len(h) / hrate, db(np.abs(h).max()),
             int(round(h[0] * 32768)), int(round(h[-1] * 32768))))
    spectrum = np.abs(np.fft.rfft(h)) ** 2
    f = np.fft.rfftfreq(len(h), 1.0 / hrate)
    print("  spectral centroid %.0f Hz" % ((spectrum * f).sum() / spectrum.sum()))
    for ms in range(0, int(len(h) / hrate * 1000), 40):
        c = h[int(ms / 1000 * hrate):int((ms + 40) / 1000 * hrate)]
        print("  %3d ms  rms %6.1f dBFS" % (ms, db(np.sqrt((c ** 2).mean()))))
    padded = np.concatenate([np.zeros(2048), h, np.zeros(4096)])
    spectrogram_png(padded, hrate, os.path.join(pngs, "kin.png"), 0.002, top_hz=20000)
    print("spectrograms in", pngs)


if __name__ == "__main__":
    main(sys.argv)
