"""Runs the program on damaged copies of each medium and counts how each run ended.

Each case damages one file of data/ in a way chosen from a fixed seed, with the
file's own checks repaired afterwards (the CRC of every PNG chunk, the checksum
of every Ogg page, the TrueType table checksums), so that the damage reaches
the decoders instead of stopping at the checks. The program then runs on SDL's
dummy video driver and the disk audio driver writing to /dev/null, is asked to
quit (SIGTERM) after a few seconds if it is still running, and the run counts
as one of:

  report   status 1 with the program's fatal report naming the medium's own call
  ran      still playing when asked to quit, and ended with status 0
  crash    killed by a signal, or stopped by a sanitizer in a sanitizer build
  hang     not ended 10 s after being asked to quit
  bad      anything else: another status, a report missing, malformed or naming
           another call

The damaged file of every crash, hang or bad run is kept, named after its case,
so that it can be tried again by hand.
"""

import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The media in the order the program loads them, and the calls whose report
# rightly names a damaged one: the loader, and for the music and the font the
# first use of what was loaded.
MEDIA = {
    "images/icon.bmp": {"IMG_Load"},
    "sounds/559.ogg": {"Mix_LoadMUS", "Mix_PlayMusic"},
    "fonts/day_tt/DAYROM__.ttf": {"TTF_OpenFont", "TTF_RenderUTF8_Shaded"},
    "images/varnu/Varnu071009-1.png": {"IMG_Load"},
    "images/varnu/Varnu071022-2.png": {"IMG_Load"},
    "images/varnu/Varnu071027-6.png": {"IMG_Load"},
    "sounds/kin.wav": {"Mix_LoadWAV"},
}

OUTCOMES = ("report", "ran", "crash", "hang", "bad")

REPORT = re.compile(r"(?:^|\n)somoteka: user error \((\w+)\nSDL message: ([^\n]*)\)\n\Z")

ENDING_SECONDS = 10


def own_report(status, stderr, name):
    """The fatal report as "call: message" when the run ended with status 1 and a
    report naming one of the medium's own calls, else None."""
    report = REPORT.search(stderr)
    if status == 1 and report and report.group(1) in MEDIA[name]:
        return "%s: %s" % (report.group(1), report.group(2))
    return None


# Values that sit at the edges of what a field may hold.
def edge_values(rng, original, width):
    top = (1 << (8 * width)) - 1
    values = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
              0x80000000, 0xFFFFFFFF, original + 1, original - 1, original * 2, original // 2,
              original * 256, rng.randrange(top + 1)]
    return rng.choice(values) & top


def set_field(data, rng, at, width, order="<"):
    """Sets the field of `width` bytes at `at` to an edge value; says what it did."""
    if at + width > len(data):
        return "nothing"
    code = {1: "B", 2: "H", 4: "I"}[width]
    original = struct.unpack_from(order + code, data, at)[0]
    value = original
    while value == original:
        value = edge_values(rng, original, width)
    struct.pack_into(order + code, data, at, value)
    return "field at %d: %d -> %d" % (at, original, value)


def damage_bytes(data, rng, start, stop):
    """Random damage to a few bytes between `start` and `stop`."""
    if stop <= start:
        return "nothing"
    kind = rng.randrange(4)
    count = rng.choice((1, 1, 2, 4, 8, 32))
    places = [rng.randrange(start, stop) for _ in range(count)]
    for at in places:
        if kind == 0:
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 1:
            data[at] = rng.randrange(256)
        else:
            data[at] = rng.choice((0x00, 0xFF, 0x7F, 0x80))
    return "%d byte(s) %s from %d" % (count, ("bit flipped", "random", "edge", "edge")[kind],
                                      min(places))


def generic_damage(data, rng):
    """Damage any file may take: cut short, or bytes changed anywhere."""
    if rng.random() < 0.15:
        cut = rng.randrange(len(data))
        del data[cut:]
        return "cut to %d bytes" % cut
    return damage_bytes(data, rng, 0, len(data))


# PNG: chunks of length, type, data and a CRC over type and data.
def png_chunks(data):
    chunks, at = [], 8
    while at + 12 <= len(data):
        length = struct.unpack_from(">I", data, at)[0]
        if at + 12 + length > len(data):
            break
        chunks.append([bytes(data[at + 4:at + 8]), bytearray(data[at + 8:at + 8 + length])])
        at += 12 + length
    return chunks


def png_bytes(chunks):
    out = bytearray(b"\x89PNG\r\n\x1a\n")
    for kind, body in chunks:
        out += struct.pack(">I", len(body)) + kind + body
        out += struct.pack(">I", zlib.crc32(kind + bytes(body)) & 0xFFFFFFFF)
    return out


def damage_png(data, rng):
    chunks = png_chunks(data)
    kinds = [kind for kind, _ in chunks]
    choice = rng.randrange(6)
    if choice == 0:
        header = chunks[kinds.index(b"IHDR")][1]
        field = rng.choice([(0, 4), (4, 4), (8, 1), (9, 1), (10, 1), (11, 1), (12, 1)])
        what = "IHDR " + set_field(header, rng, *field, order=">")
    elif choice == 1 and b"PLTE" in kinds:
        palette = chunks[kinds.index(b"PLTE")][1]
        if rng.random() < 0.5:
            cut = rng.randrange(len(palette) + 1)
            del palette[cut:]
            what = "PLTE cut to %d bytes" % cut
        else:
            palette += bytes(rng.randrange(256) for _ in range(rng.choice((1, 3, 300))))
            what = "PLTE lengthened to %d bytes" % len(palette)
    elif choice in (2, 3):
        # The image data after inflating: filter bytes and pixels.
        first = kinds.index(b"IDAT")
        raw = bytearray(zlib.decompress(b"".join(bytes(b) for k, b in chunks if k == b"IDAT")))
        if rng.random() < 0.3:
            cut = rng.randrange(len(raw))
            del raw[cut:]
            what = "image data inflated and cut to %d bytes" % cut
        else:
            what = "image data inflated, " + damage_bytes(raw, rng, 0, len(raw))
        chunks = [c for c in chunks if c[0] != b"IDAT"]
        chunks.insert(first, [b"IDAT", bytearray(zlib.compress(bytes(raw)))])
    elif choice == 4:
        index = rng.choice([i for i, k in enumerate(kinds) if k == b"IDAT"])
        body = chunks[index][1]
        what = "IDAT stream " + damage_bytes(body, rng, 0, len(body))
    else:
        index = rng.randrange(len(chunks))
        body = chunks[index][1]
        what = chunks[index][0].decode("latin-1") + " " + damage_bytes(body, rng, 0, len(body))
    data[:] = png_bytes(chunks)
    return what + ", CRCs repaired"


# Ogg: pages, each with a CRC-32 (polynomial 0x04C11DB7, not reflected) over
# the page with its checksum field zeroed.
def ogg_crc_table():
    table = []
    for i in range(256):
        value = i << 24
        for _ in range(8):
            value = ((value << 1) ^ 0x04C11DB7) if value & 0x80000000 else value << 1
        table.append(value & 0xFFFFFFFF)
    return table


OGG_CRC = ogg_crc_table()


def ogg_crc(page):
    value = 0
    for byte in page:
        value = ((value << 8) & 0xFFFFFFFF) ^ OGG_CRC[((value >> 24) ^ byte) & 0xFF]
    return value


def ogg_pages(data):
    """(start, header length, body length) of each page that fits in the file."""
    pages, at = [], 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        header = 27 + segments
        if at + header > len(data):
            break
        body = sum(data[at + 27:at + header])
        pages.append((at, header, body))
        at += header + body
    return pages


def repair_ogg(data):
    for start, header, body in ogg_pages(data):
        end = min(len(data), start + header + body)
        data[start + 22:start + 26] = b"\0\0\0\0"
        struct.pack_into("<I", data, start + 22, ogg_crc(data[start:end]))


def damage_ogg(data, rng):
    pages = ogg_pages(data)
    # The first pages hold the Vorbis headers, whose parsing is the decoder's
    # largest part: they are damaged most often.
    index = rng.randrange(3) if rng.random() < 0.6 else rng.randrange(len(pages))
    start, header, body = pages[index]
    choice = rng.randrange(4)
    if choice == 0:
        field = rng.choice([(4, 1), (5, 1), (6, 4), (10, 4), (14, 4), (18, 4), (26, 1)])
        what = "page %d header %s" % (index, set_field(data, rng, start + field[0], field[1]))
    elif choice == 1:
        at = start + 27 + rng.randrange(header - 27)
        data[at] = rng.choice((0, 1, 255, rng.randrange(256)))
        what = "page %d segment table entry set to %d" % (index, data[at])
    else:
        what = "page %d body %s" % (index, damage_bytes(data, rng, start + header,
                                                        start + header + body))
    repair_ogg(data)
    return what + ", checksums repaired"


# TrueType: a table directory of (tag, checksum, offset, length) records.
def ttf_tables(data):
    count = struct.unpack_from(">H", data, 4)[0]
    tables = []
    for i in range(count):
        record = 12 + 16 * i
        if record + 16 > len(data):
            break
        tag, _, offset, length = struct.unpack_from(">4sIII", data, record)
        tables.append((record, tag.decode("latin-1"), offset, length))
    return tables


def repair_ttf(data):
    for record, _, offset, length in ttf_tables(data):
        table = bytes(data[offset:offset + length])
        table += b"\0" * (-len(table) % 4)
        total = sum(struct.unpack(">%dI" % (len(table) // 4), table)) & 0xFFFFFFFF
        struct.pack_into(">I", data, record + 4, total)


def damage_ttf(data, rng):
    tables = ttf_tables(data)
    record, tag, offset, length = rng.choice(tables)
    choice = rng.randrange(5)
    if choice == 0:
        what = "table count " + set_field(data, rng, 4, 2, order=">")
    elif choice == 1:
        what = "%s record %s" % (tag, set_field(data, rng, record + rng.choice((8, 12)), 4,
                                                 order=">"))
    elif choice == 2 and length >= 2:
        at = offset + 2 * rng.randrange(length // 2)
        what = "%s table %s" % (tag, set_field(data, rng, at, 2, order=">"))
    else:
        what = "%s table %s" % (tag, damage_bytes(data, rng, offset, min(len(data), offset + length)))
    repair_ttf(data)
    return what + ", checksums repaired"


# WAV: the RIFF header, the format chunk's fields and the data chunk's size.
WAV_FIELDS = [(4, 4), (16, 4), (20, 2), (22, 2), (24, 4), (28, 4), (32, 2), (34, 2), (40, 4)]


def damage_wav(data, rng):
    if rng.random() < 0.7:
        fields = rng.choice((1, 1, 1, 2))
        return ", ".join(set_field(data, rng, *rng.choice(WAV_FIELDS)) for _ in range(fields))
    return generic_damage(data, rng)


# BMP: the file header and the information header's fields, then the palette.
BMP_FIELDS = [(2, 4), (10, 4), (14, 4), (18, 4), (22, 4), (26, 2), (28, 2), (30, 4), (34, 4),
              (46, 4), (50, 4)]


def damage_bmp(data, rng):
    if rng.random() < 0.6:
        fields = rng.choice((1, 1, 1, 2))
        return ", ".join(set_field(data, rng, *rng.choice(BMP_FIELDS)) for _ in range(fields))
    return generic_damage(data, rng)


DAMAGERS = {".png": damage_png, ".ogg": damage_ogg, ".ttf": damage_ttf, ".wav": damage_wav,
            ".bmp": damage_bmp}


def damaged(name, original, seed, case):
    """The damaged bytes of one case and what was done, the same for the same seed."""
    rng = random.Random("%d:%s:%d" % (seed, name, case))
    data = bytearray(original)
    damager = DAMAGERS[os.path.splitext(name)[1]]
    what = damager(data, rng) if rng.random() < 0.85 else generic_damage(data, rng)
    return bytes(data), what


class Runner:
    """Runs the program in a working folder of its own per thread."""

    def __init__(self, program, seconds, keep):
        self.program = program
        self.seconds = seconds
        self.keep = keep
        self.local = threading.local()
        self.folders = []
        self.lock = threading.Lock()

    def folder(self):
        if not hasattr(self.local, "path"):
            self.local.path = tempfile.mkdtemp(prefix="somoteka-fuzz-")
            shutil.copytree(os.path.join(ROOT, "data"), os.path.join(self.local.path, "data"))
            with self.lock:
                self.folders.append(self.local.path)
        return self.local.path

    def close(self):
        for path in self.folders:
            shutil.rmtree(path, ignore_errors=True)

    def run(self, name, original, data):
        folder = self.folder()
        medium = os.path.join(folder, "data", name)
        with open(medium, "wb") as out:
            out.write(data)
        try:
            return self.run_program(folder, name)
        finally:
            with open(medium, "wb") as out:
                out.write(original)

    def run_program(self, folder, name):
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=os.devnull, SDL_DISKAUDIODELAY="1",
                   ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:exitcode=99",
                   UBSAN_OPTIONS="halt_on_error=1:exitcode=98")
        process = subprocess.Popen([self.program], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, errors="replace")
        try:
            stderr = process.communicate(timeout=self.seconds)[1]
        except subprocess.TimeoutExpired:
            # SDL makes the signal a quit request, which the frame loop reads.
            process.send_signal(signal.SIGTERM)
            try:
                stderr = process.communicate(timeout=ENDING_SECONDS)[1]
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
                return "hang", "not ended after SIGTERM"
            if process.returncode == 0:
                return "ran", ""
            # On a busy machine the request can come while the program is still
            # starting: it is only read by the frame loop, so a start-up that
            # fails ends as it would have without it.
            report = own_report(process.returncode, stderr, name)
            if report:
                return "report", report
            return "bad", "status %d after SIGTERM" % process.returncode
        if process.returncode < 0:
            return "crash", signal.Signals(-process.returncode).name
        # A sanitizer build reports the fault itself and ends with a status of its own.
        sanitizer = re.search(r"ERROR: (\w+Sanitizer: .*)|runtime error: .*", stderr)
        if sanitizer and process.returncode in (98, 99):
            return "crash", sanitizer.group(0)
        report = own_report(process.returncode, stderr, name)
        if report:
            return "report", report
        said = " | ".join(stderr.strip().splitlines()[-3:])
        return "bad", "status %d: %s" % (process.returncode, said)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the somoteka executable")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=20, help="cases per medium")
    parser.add_argument("--case", type=int, action="append",
                        help="run only this case of each medium (again for more), to repeat one")
    parser.add_argument("--jobs", type=int, default=2, help="runs at once")
    parser.add_argument("--seconds", type=float, default=2.0,
                        help="how long a run may play before it is asked to quit")
    parser.add_argument("--media", nargs="*", default=list(MEDIA),
                        help="the media to damage, as paths under data/")
    parser.add_argument("--keep", default=os.path.join(ROOT, "build", "fuzz"),
                        help="where the damaged file of a crash, hang or bad run is kept")
    parser.add_argument("--list", action="store_true",
                        help="also list every case with its damage and outcome")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    unknown = [name for name in args.media if name not in MEDIA]
    if unknown:
        parser.error("not a medium: %s" % ", ".join(unknown))

    started = time.monotonic()
    runner = Runner(program, args.seconds, args.keep)
    originals = {}
    for name in args.media:
        with open(os.path.join(ROOT, "data", name), "rb") as medium:
            originals[name] = medium.read()
    numbers = args.case if args.case else range(args.count)
    cases = [(name, case) for name in args.media for case in numbers]

    done = [0]

    def one(case):
        name, index = case
        data, what = damaged(name, originals[name], args.seed, index)
        outcome, detail = runner.run(name, originals[name], data)
        with runner.lock:
            done[0] += 1
            if done[0] % 100 == 0:
                print("%d of %d runs, %.0f s" % (done[0], len(cases), time.monotonic() - started),
                      file=sys.stderr, flush=True)
        if outcome in ("crash", "hang", "bad"):
            os.makedirs(args.keep, exist_ok=True)
            kept = os.path.join(args.keep, "%s-seed%d-case%d%s" % (
                os.path.splitext(os.path.basename(name))[0], args.seed, index,
                os.path.splitext(name)[1]))
            with open(kept, "wb") as out:
                out.write(data)
            detail += " (kept as %s)" % os.path.relpath(kept, ROOT)
        return what, outcome, detail

    try:
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(one, cases))
    finally:
        runner.close()
    elapsed = time.monotonic() - started

    print("seed %d, %d cases per medium, runs stopped after %g s, %d at once: %.0f s"
          % (args.seed, len(numbers), args.seconds, args.jobs, elapsed))
    print()
    print("| medium | " + " | ".join(OUTCOMES) + " |")
    print("|---|" + "---|" * len(OUTCOMES))
    for name in args.media:
        counts = [sum(1 for (n, _), (_, o, _) in zip(cases, results) if n == name and o == outcome)
                  for outcome in OUTCOMES]
        print("| %s | %s |" % (name, " | ".join(str(c) for c in counts)))
    failures = [(case, result) for case, result in zip(cases, results)
                if result[1] in ("crash", "hang", "bad")]
    listed = zip(cases, results) if args.list else failures
    for (name, index), (what, outcome, detail) in listed:
        print("%s case %d: %s: %s%s" % (name, index, what, outcome,
                                        ": " + detail if detail else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
