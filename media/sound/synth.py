"""A small 8-bit-console style synthesiser that renders the song onto a loop.

The music is drawn on a circle: the buffer is exactly one loop long, and
anything that sounds past the end (a release, an echo, a crash) is added back
at the start.  That way the last sample leads into the first exactly as any
sample leads into the next, and the loop has no click and no gap.

Waveforms are built from their harmonics (only those below the audible top
and a per-instrument 'brightness' roll-off), so the pulse and triangle keep
the chip colour without the aliasing fizz of naive square waves.
"""

import numpy as np

RATE = 44100
LFSR_PERIOD = 32767


def midi_freq(n):
    return 440.0 * 2.0 ** ((n - 69) / 12.0)


def add_wrapped(buf, start, x):
    """Adds x into the circular buffer buf starting at sample start."""
    n = len(buf)
    start %= n
    first = min(len(x), n - start)
    buf[start:start + first] += x[:first]
    rest = x[first:]
    while len(rest):
        take = min(len(rest), n)
        buf[:take] += rest[:take]
        rest = rest[take:]


def pan_gains(pan):
    # Constant power, scaled so that a centred sound keeps unit gain per side.
    angle = (pan + 1.0) * np.pi / 4.0
    return np.cos(angle) * np.sqrt(2.0), np.sin(angle) * np.sqrt(2.0)


def envelope(gate, s):
    """ADSR in samples: gate is the held length; the release follows it."""
    attack = max(1, int(s.get("attack", 0.004) * RATE))
    decay = max(1e-4, s.get("decay", 0.2))
    sustain = s.get("sustain", 0.7)
    release = max(2, int(s.get("release", 0.04) * RATE))
    t = np.arange(gate) / RATE
    held = sustain + (1.0 - sustain) * np.exp(-np.maximum(t - attack / RATE, 0.0) / decay)
    ramp = np.minimum(np.arange(gate) / attack, 1.0)
    held *= 0.5 - 0.5 * np.cos(np.pi * ramp)
    last = held[-1] if gate else 0.0
    tail = last * (0.5 + 0.5 * np.cos(np.pi * np.arange(1, release + 1) / release))
    return np.concatenate([held, tail])


def pulse_coeffs(duty):
    def coeffs(k):
        a = 2.0 / (k * np.pi) * np.sin(2 * np.pi * k * duty)
        b = 2.0 / (k * np.pi) * (1.0 - np.cos(2 * np.pi * k * duty))
        return a, b
    return coeffs


def triangle_coeffs(k):
    if k % 2 == 0:
        return 0.0, 0.0
    return 0.0, 8.0 / (np.pi ** 2) * (-1.0) ** ((k - 1) // 2) / (k * k)


def additive(freq, coeffs, brightness):
    """Sums harmonics of a (possibly gliding) frequency track."""
    phase = 2 * np.pi * np.concatenate([[0.0], np.cumsum(freq[:-1])]) / RATE
    top = float(freq.max())
    base = float(freq.mean())
    count = max(1, min(int(15000.0 / top), int(np.ceil(4.0 * brightness / base))))
    out = np.zeros(len(freq))
    for k in range(1, count + 1):
        a, b = coeffs(k)
        if a == 0.0 and b == 0.0:
            continue
        weight = 1.0 / np.sqrt(1.0 + (k * base / brightness) ** 4)
        kp = k * phase
        if a:
            out += weight * a * np.cos(kp)
        if b:
            out += weight * b * np.sin(kp)
    return out


def frequency_track(notes, length, s):
    """Per-sample frequency: a fast arpeggio for chords, vibrato on held notes."""
    freqs = np.array([midi_freq(n) for n in notes])
    if len(freqs) == 1:
        freq = np.full(length, freqs[0])
    else:
        per = RATE / s.get("arp_rate", 30.0)
        which = (np.arange(length) / per).astype(int) % len(freqs)
        freq = freqs[which]
    depth = s.get("vibrato", 0.0)
    if depth:
        t = np.arange(length) / RATE
        delay = s.get("vibrato_delay", 0.2)
        fade = np.clip((t - delay) / 0.2, 0.0, 1.0)
        wobble = np.sin(2 * np.pi * s.get("vibrato_rate", 5.5) * np.maximum(t - delay, 0.0))
        freq = freq * 2.0 ** (depth / 12.0 * fade * wobble)
    return freq


def render_tonal(voice, step_samples, total):
    s = voice.settings
    if voice.kind == "pulse":
        coeffs = pulse_coeffs(s.get("duty", 0.5))
    else:
        coeffs = triangle_coeffs
    brightness = s.get("brightness", 6000.0)
    gate_frac = s.get("gate", 0.9)
    mono = np.zeros(total)
    for ev in voice.events:
        gate = max(1, int(round(ev.steps * step_samples * gate_frac)))
        env = envelope(gate, s)
        freq = frequency_track(ev.notes, len(env), s)
        add_wrapped(mono, ev.start * step_samples, additive(freq, coeffs, brightness) * env)
    mono *= s.get("volume", 0.3)
    left_gain, right_gain = pan_gains(s.get("pan", 0.0))
    out = np.vstack([mono * left_gain, mono * right_gain])
    echo = s.get("echo", 0.0)
    if echo:
        # A dotted echo thrown to the other side widens the lead; the second
        # repeat comes back on the dry side.  np.roll keeps it on the circle.
        delay = int(s.get("echo_steps", 3) * step_samples)
        first = np.roll(mono, delay) * echo
        second = np.roll(mono, 2 * delay) * echo * echo
        out[0] += first * right_gain + second * left_gain
        out[1] += first * left_gain + second * right_gain
    return out


def lfsr_sequence():
    """The console's 15-bit noise register, as a +/-1 sequence."""
    reg = 1
    bits = np.empty(LFSR_PERIOD)
    for i in range(LFSR_PERIOD):
        bit = reg & 1
        feedback = bit ^ ((reg >> 1) & 1)
        reg = (reg >> 1) | (feedback << 14)
        bits[i] = 1.0 if bit else -1.0
    return bits


def edge_shape(x, attack):
    """A raised-cosine onset and a short fade at the end, so a hit starts and
    stops at exactly zero."""
    a = min(attack, len(x))
    x[:a] *= 0.5 - 0.5 * np.cos(np.pi * np.arange(a) / a)
    f = min(64, len(x))
    x[-f:] *= 0.5 + 0.5 * np.cos(np.pi * np.arange(1, f + 1) / f)
    return x


class DrumKit:
    def __init__(self):
        self.lfsr = lfsr_sequence()
        self.count = 0

    def noise(self, length, clock):
        # Each hit reads the register from a different place, as on the
        # console where it runs freely, so repeated hits are not identical.
        self.count += 1
        offset = (self.count * 7919) % LFSR_PERIOD
        idx = (offset + (np.arange(length) * clock / RATE).astype(np.int64)) % LFSR_PERIOD
        return self.lfsr[idx]

    def hit(self, name):
        if name == "kick":
            n = int(0.26 * RATE)
            t = np.arange(n) / RATE
            freq = 48.0 + 125.0 * np.exp(-t / 0.03)
            phase = 2 * np.pi * np.cumsum(freq) / RATE
            body = np.sin(phase) * np.exp(-t / 0.11)
            click = self.noise(n, 30000.0) * np.exp(-t / 0.004) * 0.25
            x, attack = 1.0 * body + click, 40
        elif name == "snare":
            n = int(0.3 * RATE)
            t = np.arange(n) / RATE
            rattle = self.noise(n, 18000.0) * np.exp(-t / 0.075)
            tone = np.sin(2 * np.pi * 190.0 * t) * np.exp(-t / 0.045)
            x, attack = 0.45 * rattle + 0.45 * tone, 30
        elif name in ("hat", "open hat"):
            decay, n = (0.016, int(0.09 * RATE)) if name == "hat" else (0.11, int(0.45 * RATE))
            t = np.arange(n) / RATE
            white = self.noise(n + 1, RATE)
            hiss = (white[1:] - white[:-1]) * 0.5
            x, attack = hiss * np.exp(-t / decay) * (0.22 if name == "hat" else 0.2), 20
        elif name == "crash":
            n = int(1.7 * RATE)
            t = np.arange(n) / RATE
            white = self.noise(n + 1, 40000.0)
            hiss = (white[1:] - white[:-1]) * 0.5
            x, attack = hiss * np.exp(-t / 0.45) * 0.22, 30
        else:
            raise ValueError("no drum called %r" % name)
        return edge_shape(x, attack)


def render_drums(voice, step_samples, total):
    s = voice.settings
    kit = DrumKit()
    centre = np.zeros(total)
    side = np.zeros(total)
    for ev in voice.events:
        for name in ev.drums:
            target = side if name in ("hat", "open hat", "crash") else centre
            add_wrapped(target, ev.start * step_samples, kit.hit(name))
    volume = s.get("volume", 0.5)
    cl, cr = pan_gains(s.get("pan", 0.0))
    sl, sr = pan_gains(s.get("hat_pan", 0.2))
    return np.vstack([centre * cl + side * sl, centre * cr + side * sr]) * volume


def circular_filter(x, low_cut, high_cut):
    """Zero-phase band limit applied around the loop, so the filter has no
    start or end to ring at."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / RATE)
    ratio = f / low_cut
    gain = ratio ** 2 / np.sqrt(1.0 + ratio ** 4)
    gain /= np.sqrt(1.0 + (f / high_cut) ** 4)
    return np.fft.irfft(spectrum * gain, n=len(x))


def render_song(song):
    step_seconds = song.step_seconds
    step_samples = int(round(step_seconds * RATE))
    if abs(step_samples - step_seconds * RATE) > 1e-6:
        raise ValueError("tempo %d does not give a whole number of samples per step" % song.tempo)
    total = step_samples * song.total_steps
    stems = {}
    for voice in song.voices:
        if voice.kind == "noise":
            stems[voice.name] = render_drums(voice, step_samples, total)
        else:
            stems[voice.name] = render_tonal(voice, step_samples, total)
    mix = sum(stems.values())
    mix = np.vstack([circular_filter(ch, 25.0, 13000.0) for ch in mix])
    return mix, stems
