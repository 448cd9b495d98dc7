"""Reading the sound files back as numbers: 16-bit WAV, and Ogg Vorbis through oggdec."""

import os
import subprocess
import tempfile
import wave

import numpy as np


def read_wav(path):
    """(channels x frames float array in [-1, 1), rate, sample width)."""
    with wave.open(path, "rb") as w:
        ch, rate, width = w.getnchannels(), w.getframerate(), w.getsampwidth()
        raw = w.readframes(w.getnframes())
    data = np.frombuffer(raw, dtype="<i2").astype(float) / 32768.0
    return data.reshape(-1, ch).T, rate, width


def decode_ogg(path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "decoded.wav")
        subprocess.run(["oggdec", "-Q", "-o", out, path], check=True)
        return read_wav(out)
