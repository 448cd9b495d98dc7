"""Reads the song's text sources: a song file naming the tempo and voices, and
one pattern file per voice.

A voice file holds an instrument line, named patterns and an order:

    instrument pulse duty=0.25 volume=0.3
    pattern a: A4/3 E4/1 A4/2 B4/2 C5/4 ./4
    pattern b: C5+E5+A5/8 ~/8
    order: a a b a

Each token is WHAT/STEPS.  WHAT is a note name from C0 to C8 (C4 is middle C;
sharps with '#', flats with 'b'), several notes joined by '+' (played as a
fast chip-style arpeggio), '.' for a rest, '~' to hold the previous note
longer, or on a noise voice drum letters (joined by '+' to strike together).
Patterns fill whole bars.  Every mistake is reported as "file:line: what is
wrong", so a typo in a melody is found at once.
"""

import os
import re

NOTE_RE = re.compile(r"^([A-Ga-g])([#b]?)(\d)$")
SEMITONE = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
DRUMS = {"k": "kick", "s": "snare", "h": "hat", "o": "open hat", "c": "crash"}

# Each instrument accepts only these settings; anything else is a typo.
INSTRUMENT_SETTINGS = {
    "pulse": {"duty", "volume", "pan", "gate", "attack", "decay", "sustain",
              "release", "vibrato", "vibrato_rate", "vibrato_delay", "echo",
              "echo_steps", "brightness", "arp_rate"},
    "triangle": {"volume", "pan", "gate", "attack", "decay", "sustain",
                 "release", "vibrato", "vibrato_rate", "vibrato_delay",
                 "brightness"},
    "noise": {"volume", "pan", "hat_pan"},
}


class PatternError(ValueError):
    """A song source that cannot be played, with the file and line at fault."""


class Event:
    """One sounding (or silent) span of a voice, in steps from the loop start."""

    def __init__(self, start, steps, notes=None, drums=None):
        self.start = start
        self.steps = steps
        self.notes = notes or []   # MIDI numbers; more than one is an arpeggio
        self.drums = drums or []   # drum names struck together

    def __repr__(self):
        what = "+".join(self.drums) or "+".join(str(n) for n in self.notes) or "rest"
        return "Event(%s @%d for %d)" % (what, self.start, self.steps)


class Voice:
    def __init__(self, name, kind, settings, events):
        self.name = name
        self.kind = kind
        self.settings = settings
        self.events = events


class Song:
    def __init__(self, tempo, steps_per_beat, beats_per_bar, bars, voices):
        self.tempo = tempo
        self.steps_per_beat = steps_per_beat
        self.beats_per_bar = beats_per_bar
        self.bars = bars
        self.voices = voices

    @property
    def steps_per_bar(self):
        return self.steps_per_beat * self.beats_per_bar

    @property
    def total_steps(self):
        return self.bars * self.steps_per_bar

    @property
    def step_seconds(self):
        return 60.0 / self.tempo / self.steps_per_beat


def note_number(name):
    """MIDI number of a note name such as 'A4' (69) or 'F#3'; None if it is not one."""
    m = NOTE_RE.match(name)
    if not m:
        return None
    letter, accidental, octave = m.groups()
    n = (int(octave) + 1) * 12 + SEMITONE[letter.upper()]
    n += {"#": 1, "b": -1, "": 0}[accidental]
    if not 12 <= n <= 108:
        return None
    return n


def _comment_free(line):
    # '#' marks a comment only at the start of a line or after whitespace,
    # because it is also the sharp sign inside note names.
    out = re.split(r"(?:^|\s)#", line, maxsplit=1)[0]
    return out.strip()


def _parse_token(token, kind, where):
    if token.count("/") != 1:
        raise PatternError("%s: malformed token %r: expected WHAT/STEPS, e.g. A4/2"
                           % (where, token))
    what, steps_text = token.split("/")
    if not steps_text.isdigit() or int(steps_text) <= 0:
        raise PatternError("%s: token %r: the length must be a whole number of steps above 0"
                           % (where, token))
    steps = int(steps_text)
    if what == ".":
        return ("rest", None, steps)
    if what == "~":
        return ("hold", None, steps)
    if kind == "noise":
        hits = []
        for part in what.split("+"):
            if part not in DRUMS:
                raise PatternError("%s: unknown drum %r in %r (known: %s)"
                                   % (where, part, token, " ".join(sorted(DRUMS))))
            hits.append(DRUMS[part])
        return ("drum", hits, steps)
    notes = []
    for part in what.split("+"):
        n = note_number(part)
        if n is None:
            raise PatternError("%s: unknown note %r in %r" % (where, part, token))
        notes.append(n)
    return ("notes", notes, steps)


def _parse_settings(words, kind, where):
    settings = {}
    for word in words:
        if "=" not in word:
            raise PatternError("%s: instrument setting %r must be NAME=NUMBER" % (where, word))
        key, value = word.split("=", 1)
        if key not in INSTRUMENT_SETTINGS[kind]:
            raise PatternError("%s: %s instrument has no setting %r" % (where, kind, key))
        try:
            settings[key] = float(value)
        except ValueError:
            raise PatternError("%s: setting %s=%r is not a number" % (where, key, value))
    return settings


def _source_rows(path):
    """The rows of a pattern source that say something, each with its "file:line"."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for lineno, raw in enumerate(lines, 1):
        line = _comment_free(raw)
        if line:
            yield "%s:%d" % (path, lineno), line


def parse_voice(path, name, steps_per_bar, total_steps):
    kind = None
    settings = None
    patterns = {}
    order = None
    order_where = None
    for where, line in _source_rows(path):
        head, _, rest = line.partition(" ")
        if head == "instrument":
            words = rest.split()
            if kind is not None:
                raise PatternError("%s: a voice has only one instrument line" % where)
            if not words or words[0] not in INSTRUMENT_SETTINGS:
                raise PatternError("%s: instrument must be one of %s"
                                   % (where, ", ".join(sorted(INSTRUMENT_SETTINGS))))
            kind = words[0]
            settings = _parse_settings(words[1:], kind, where)
        elif head == "pattern":
            if kind is None:
                raise PatternError("%s: the instrument line must come before the patterns" % where)
            label, colon, body = rest.partition(":")
            label = label.strip()
            if not colon or not re.match(r"^\w+$", label):
                raise PatternError("%s: malformed pattern row: expected 'pattern NAME: tokens'"
                                   % where)
            if label in patterns:
                raise PatternError("%s: pattern %r is defined twice" % (where, label))
            tokens = [_parse_token(t, kind, where) for t in body.split()]
            length = sum(t[2] for t in tokens)
            if length == 0 or length % steps_per_bar:
                raise PatternError("%s: pattern %r lasts %d steps; a pattern fills whole bars of %d steps"
                                   % (where, label, length, steps_per_bar))
            patterns[label] = (tokens, where)
        elif head in ("order:", "order"):
            if order is not None:
                raise PatternError("%s: a voice has only one order line" % where)
            body = rest if head == "order:" else rest.lstrip(":")
            order = body.split()
            order_where = where
            for label in order:
                if label not in patterns:
                    raise PatternError("%s: order names unknown pattern %r" % (where, label))
        else:
            raise PatternError("%s: unknown row %r: expected instrument, pattern or order"
                               % (where, head))
    if kind is None:
        raise PatternError("%s: no instrument line" % path)
    if order is None:
        raise PatternError("%s: no order line" % path)

    events = []
    pos = 0
    for label in order:
        tokens, where = patterns[label]
        for what, value, steps in tokens:
            if what == "hold":
                if not events or (not events[-1].notes and not events[-1].drums):
                    raise PatternError("%s: '~' holds a note, but no note comes before it" % where)
                events[-1].steps += steps
            elif what == "rest":
                events.append(Event(pos, steps))
            elif what == "drum":
                events.append(Event(pos, steps, drums=value))
            else:
                events.append(Event(pos, steps, notes=value))
            pos += steps
    if pos != total_steps:
        raise PatternError("%s: the order lasts %d steps but the song lasts %d"
                           % (order_where, pos, total_steps))
    return Voice(name, kind, settings, [e for e in events if e.notes or e.drums])


SONG_NUMBERS = ("tempo", "steps_per_beat", "beats_per_bar", "bars")


def parse_song(path):
    folder = os.path.dirname(path)
    numbers = {}
    voice_rows = []
    for where, line in _source_rows(path):
        words = line.split()
        if words[0] in SONG_NUMBERS:
            if len(words) != 2 or not words[1].isdigit() or int(words[1]) <= 0:
                raise PatternError("%s: malformed row: expected '%s NUMBER'" % (where, words[0]))
            numbers[words[0]] = int(words[1])
        elif words[0] == "voice":
            if len(words) != 3:
                raise PatternError("%s: malformed row: expected 'voice NAME FILE'" % where)
            voice_rows.append((words[1], words[2], where))
        else:
            raise PatternError("%s: unknown row %r" % (where, words[0]))
    missing = [k for k in SONG_NUMBERS if k not in numbers]
    if missing:
        raise PatternError("%s: missing %s" % (path, ", ".join(missing)))
    if not voice_rows:
        raise PatternError("%s: no voices" % path)
    steps_per_bar = numbers["steps_per_beat"] * numbers["beats_per_bar"]
    total = steps_per_bar * numbers["bars"]
    voices = []
    for name, filename, where in voice_rows:
        voice_path = os.path.join(folder, filename)
        if not os.path.isfile(voice_path):
            raise PatternError("%s: voice file %r not found" % (where, filename))
        voices.append(parse_voice(voice_path, name, steps_per_bar, total))
    return Song(numbers["tempo"], numbers["steps_per_beat"], numbers["beats_per_bar"],
                numbers["bars"], voices)
