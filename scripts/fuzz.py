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
import copy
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


# The Vorbis setup header, field by field. The music's own header is read
# into its parts (books, floors, residues, mappings, modes); one or two fields
# are set to an edge value; the header is written again around them, the
# lists that a changed count or size governs made longer (with copies of
# their last item, or unused entries) or shorter, so that the header stays
# whole and libvorbis reads past the change; and the music's header pages
# are made again, the pages after them renumbered, every checksum made good.
def ilog(value):
    return value.bit_length() if value > 0 else 0


def lattice_values(entries, dimensions):
    """The greatest r with r**dimensions <= entries (a lattice book's values)."""
    if dimensions == 0:
        return 0
    low, high = 0, entries
    while low < high:
        middle = (low + high + 1) // 2
        if middle ** dimensions <= entries:
            low = middle
        else:
            high = middle - 1
    return low


class BitReader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def read(self, bits):
        value = 0
        for i in range(bits):
            at = self.at + i
            value |= ((self.data[at // 8] >> (at % 8)) & 1) << i
        self.at += bits
        return value


class BitWriter:
    def __init__(self):
        self.data, self.at = bytearray(), 0

    def write(self, value, bits):
        for i in range(bits):
            if self.at % 8 == 0:
                self.data.append(0)
            self.data[-1] |= ((value >> i) & 1) << (self.at % 8)
            self.at += 1


def resized(items, size, filler):
    """`items` cut to `size`, or made up to it with copies of its last item (or `filler`)."""
    items = list(items[:size])
    while len(items) < size:
        items.append(copy.deepcopy(items[-1] if items else filler))
    return items


def read_setup(packet, channels):
    """The parts of a valid setup header (the packet from its type on)."""
    r = BitReader(packet, 7 * 8)
    setup = {"channels": channels, "books": [], "floors": [], "residues": [], "mappings": [], "modes": []}
    for _ in range(r.read(8) + 1):
        book = {"sync": r.read(24), "dimensions": r.read(16), "entries": r.read(24), "ordered": r.read(1)}
        if not book["ordered"]:
            book["sparse"] = r.read(1)
            book["lengths"] = [(r.read(5) + 1 if not book["sparse"] or r.read(1) else 0)
                               for _ in range(book["entries"])]
        else:
            book["first"], book["counts"], entry = r.read(5) + 1, [], 0
            while entry < book["entries"]:
                book["counts"].append(r.read(ilog(book["entries"] - entry)))
                entry += book["counts"][-1]
        book["lookup"] = r.read(4)
        if book["lookup"] in (1, 2):
            book["minimum"], book["step"] = r.read(32), r.read(32)
            book["value bits"], book["sequence"] = r.read(4) + 1, r.read(1)
            book["values"] = [r.read(book["value bits"]) for _ in range(book_values(book))]
        setup["books"].append(book)
    setup["times"] = [r.read(16) for _ in range(r.read(6) + 1)]
    for _ in range(r.read(6) + 1):
        floor = {"type": r.read(16)}
        if floor["type"] == 0:
            for bits, name in FLOOR0_FIELDS:
                floor[name] = r.read(bits)
            floor["books"] = [r.read(8) for _ in range(r.read(4) + 1)]
        else:
            floor["partition classes"] = [r.read(4) for _ in range(r.read(5))]
            floor["classes"] = []
            for _ in range(max(floor["partition classes"], default=-1) + 1):
                kind = {"dimensions": r.read(3) + 1, "subclasses": r.read(2), "book": 0}
                if kind["subclasses"]:
                    kind["book"] = r.read(8)
                kind["subbooks"] = [r.read(8) for _ in range(1 << kind["subclasses"])]
                floor["classes"].append(kind)
            floor["multiplier"], floor["range bits"] = r.read(2) + 1, r.read(4)
            floor["posts"] = [r.read(floor["range bits"]) for _ in range(floor_posts(floor))]
        setup["floors"].append(floor)
    for _ in range(r.read(6) + 1):
        residue = {"type": r.read(16), "begin": r.read(24), "end": r.read(24), "partition size": r.read(24) + 1}
        partitions = r.read(6) + 1
        residue["classification book"] = r.read(8)
        residue["cascades"] = []
        for _ in range(partitions):
            cascade = r.read(3)
            if r.read(1):
                cascade |= r.read(5) << 3
            residue["cascades"].append(cascade)
        residue["books"] = [r.read(8) for _ in range(residue_stages(residue))]
        setup["residues"].append(residue)
    for _ in range(r.read(6) + 1):
        mapping = {"type": r.read(16), "submaps": r.read(4) + 1 if r.read(1) else 1, "coupling": []}
        if r.read(1):
            for _ in range(r.read(8) + 1):
                mapping["coupling"].append((r.read(ilog(channels - 1)), r.read(ilog(channels - 1))))
        mapping["reserved"] = r.read(2)
        mapping["multiplex"] = [r.read(4) for _ in range(channels)] if mapping["submaps"] > 1 else []
        mapping["submap list"] = [(r.read(8), r.read(8), r.read(8)) for _ in range(mapping["submaps"])]
        setup["mappings"].append(mapping)
    setup["modes"] = [{"block flag": r.read(1), "window": r.read(16), "transform": r.read(16), "mapping": r.read(8)}
                      for _ in range(r.read(6) + 1)]
    setup["framing"] = r.read(1)
    return setup


FLOOR0_FIELDS = [(8, "order"), (16, "rate"), (16, "bark map"), (6, "amplitude bits"), (8, "amplitude offset")]


def book_values(book):
    if book["lookup"] == 1:
        return lattice_values(book["entries"], book["dimensions"])
    return book["entries"] * book["dimensions"] if book["lookup"] == 2 else 0


def floor_posts(floor):
    return sum(floor["classes"][c]["dimensions"] for c in floor["partition classes"])


def residue_stages(residue):
    return sum(bin(cascade).count("1") for cascade in residue["cascades"])


def write_setup(setup):
    """The setup header of `setup`, each list made to fit the counts and sizes that govern it."""
    w = BitWriter()
    for byte in b"\x05vorbis":
        w.write(byte, 8)
    w.write(len(setup["books"]) - 1, 8)
    for book in setup["books"]:
        w.write(book["sync"], 24)
        w.write(book["dimensions"], 16)
        w.write(book["entries"], 24)
        w.write(book["ordered"], 1)
        if not book["ordered"]:
            w.write(book["sparse"], 1)
            # Entries added to a sparse book are not in use; elsewhere they
            # take the last length.
            lengths = resized(book["lengths"], book["entries"], 1) if not book["sparse"] else (
                book["lengths"][:book["entries"]] + [0] * (book["entries"] - len(book["lengths"])))
            for length in lengths:
                if book["sparse"]:
                    w.write(1 if length else 0, 1)
                if length or not book["sparse"]:
                    w.write(max(length, 1) - 1, 5)
        else:
            w.write(book["first"] - 1, 5)
            entry = 0
            for count in book["counts"]:
                if entry >= book["entries"]:
                    break
                count = min(count, book["entries"] - entry)
                w.write(count, ilog(book["entries"] - entry))
                entry += count
            # What the counts leave over takes the next length.
            if entry < book["entries"]:
                w.write(book["entries"] - entry, ilog(book["entries"] - entry))
        w.write(book["lookup"], 4)
        if book["lookup"] in (1, 2):
            w.write(book.get("minimum", 0), 32)
            w.write(book.get("step", 0), 32)
            bits = book.get("value bits", 1)
            w.write(bits - 1, 4)
            w.write(book.get("sequence", 0), 1)
            for value in resized(book.get("values", []), book_values(book), 0):
                w.write(value, bits)
    w.write(len(setup["times"]) - 1, 6)
    for time in setup["times"]:
        w.write(time, 16)
    w.write(len(setup["floors"]) - 1, 6)
    for floor in setup["floors"]:
        w.write(floor["type"], 16)
        if floor["type"] == 0:
            for bits, name in FLOOR0_FIELDS:
                w.write(floor.get(name, 1), bits)
            books = floor.get("books", [0])
            w.write(len(books) - 1, 4)
            for book in books:
                w.write(book, 8)
            continue
        classes = floor.get("partition classes", [])
        w.write(len(classes), 5)
        for c in classes:
            w.write(c, 4)
        kinds = resized(floor.get("classes", []), max(classes, default=-1) + 1,
                        {"dimensions": 1, "subclasses": 0, "book": 0, "subbooks": [0]})
        for kind in kinds:
            w.write(kind["dimensions"] - 1, 3)
            w.write(kind["subclasses"], 2)
            if kind["subclasses"]:
                w.write(kind["book"], 8)
            for book in resized(kind["subbooks"], 1 << kind["subclasses"], 0):
                w.write(book, 8)
        w.write(floor.get("multiplier", 1) - 1, 2)
        w.write(floor.get("range bits", 8), 4)
        posts = resized(floor.get("posts", []), sum(kinds[c]["dimensions"] for c in classes), 0)
        for post in posts:
            w.write(post, floor.get("range bits", 8))
    w.write(len(setup["residues"]) - 1, 6)
    for residue in setup["residues"]:
        w.write(residue["type"], 16)
        w.write(residue["begin"], 24)
        w.write(residue["end"], 24)
        w.write(residue["partition size"] - 1, 24)
        w.write(len(residue["cascades"]) - 1, 6)
        w.write(residue["classification book"], 8)
        for cascade in residue["cascades"]:
            w.write(cascade & 7, 3)
            w.write(1 if cascade > 7 else 0, 1)
            if cascade > 7:
                w.write(cascade >> 3, 5)
        for book in resized(residue["books"], residue_stages(residue), 0):
            w.write(book, 8)
    channels = setup["channels"]
    w.write(len(setup["mappings"]) - 1, 6)
    for mapping in setup["mappings"]:
        w.write(mapping["type"], 16)
        w.write(1 if mapping["submaps"] > 1 else 0, 1)
        if mapping["submaps"] > 1:
            w.write(mapping["submaps"] - 1, 4)
        w.write(1 if mapping["coupling"] else 0, 1)
        if mapping["coupling"]:
            w.write(len(mapping["coupling"]) - 1, 8)
            for magnitude, angle in mapping["coupling"]:
                w.write(magnitude, ilog(channels - 1))
                w.write(angle, ilog(channels - 1))
        w.write(mapping["reserved"], 2)
        if mapping["submaps"] > 1:
            for submap in resized(mapping["multiplex"], channels, 0):
                w.write(submap, 4)
        for time, floor, residue in resized(mapping["submap list"], mapping["submaps"], (0, 0, 0)):
            w.write(time, 8)
            w.write(floor, 8)
            w.write(residue, 8)
    w.write(len(setup["modes"]) - 1, 6)
    for mode in setup["modes"]:
        w.write(mode["block flag"], 1)
        w.write(mode["window"], 16)
        w.write(mode["transform"], 16)
        w.write(mode["mapping"], 8)
    w.write(setup["framing"], 1)
    return bytes(w.data)


def setup_fields(setup):
    """Each field a damage may change: (group, kind, width in bits, get, set)."""
    fields = []

    def field(group, kind, bits, holder, key, offset=0):
        def get():
            return holder[key] - offset

        def put(value):
            holder[key] = value + offset
        fields.append((group, kind, bits, get, put))

    def count(group, kind, bits, items, offset=1, filler=0):
        def get():
            return len(items) - offset

        def put(value):
            items[:] = resized(items, value + offset, filler)
        fields.append((group, kind, bits, get, put))

    # A part whose type a change made another has the other type's fields.
    for book in setup["books"]:
        if book["lookup"] in (1, 2):
            for key, value in (("minimum", 0), ("step", 0), ("value bits", 1), ("sequence", 0), ("values", [])):
                book.setdefault(key, value)
    for floor in setup["floors"]:
        if floor["type"] == 0:
            for _, name in FLOOR0_FIELDS:
                floor.setdefault(name, 1)
            floor.setdefault("books", [0])
        else:
            for key, value in (("partition classes", []), ("classes", []), ("multiplier", 1), ("range bits", 8),
                               ("posts", [])):
                floor.setdefault(key, value)

    count("counts", "codebook count", 8, setup["books"])
    for book in setup["books"]:
        field("dimensions", "book dimensions", 16, book, "dimensions")
        field("entries", "book entries", 24, book, "entries")
        field("lookup types", "book lookup type", 4, book, "lookup")
        lengths = book.get("lengths") or []
        for i in range(len(lengths)):
            field("codeword lengths", "codeword length", 5, lengths, i)
        if book["ordered"]:
            field("codeword lengths", "first codeword length", 5, book, "first", 1)
            for i in range(len(book["counts"])):
                field("codeword lengths", "codeword count", 24, book["counts"], i)
        if book["lookup"] in (1, 2):
            field("lookup values", "value bits", 4, book, "value bits", 1)
            field("lookup values", "sequence flag", 1, book, "sequence")
            for i in range(len(book["values"])):
                field("lookup values", "lookup value", book["value bits"], book["values"], i)
    count("counts", "floor count", 6, setup["floors"])
    for floor in setup["floors"]:
        field("floors", "floor type", 16, floor, "type")
        if floor["type"] == 0:
            for bits, name in FLOOR0_FIELDS:
                field("floors", "floor " + name, bits, floor, name)
            continue
        count("floors", "floor partitions", 5, floor["partition classes"], 0)
        for i in range(len(floor["partition classes"])):
            field("floors", "floor partition class", 4, floor["partition classes"], i)
        for kind in floor["classes"]:
            field("floors", "floor class dimensions", 3, kind, "dimensions", 1)
            field("floors", "floor subclasses", 2, kind, "subclasses")
            field("floors", "floor class book", 8, kind, "book")
            for i in range(len(kind["subbooks"])):
                field("floors", "floor subclass book", 8, kind["subbooks"], i)
        field("floors", "floor multiplier", 2, floor, "multiplier", 1)
        field("floors", "floor range bits", 4, floor, "range bits")
        for i in range(len(floor["posts"])):
            field("floors", "floor post", floor["range bits"], floor["posts"], i)
    count("counts", "residue count", 6, setup["residues"])
    for residue in setup["residues"]:
        field("residues", "residue type", 16, residue, "type")
        field("residues", "residue begin", 24, residue, "begin")
        field("residues", "residue end", 24, residue, "end")
        field("residues", "residue partition size", 24, residue, "partition size", 1)
        count("residues", "residue classifications", 6, residue["cascades"])
        field("residues", "residue classification book", 8, residue, "classification book")
        for i in range(len(residue["cascades"])):
            field("residues", "residue cascade", 8, residue["cascades"], i)
        for i in range(len(residue["books"])):
            field("residues", "residue stage book", 8, residue["books"], i)
    count("counts", "mapping count", 6, setup["mappings"])
    for mapping in setup["mappings"]:
        field("mappings", "mapping type", 16, mapping, "type")
        field("mappings", "mapping submaps", 4, mapping, "submaps", 1)
        count("mappings", "mapping coupling steps", 8, mapping["coupling"], filler=(0, 1))
        for i in range(len(mapping["submap list"])):
            for j, name in enumerate(("time", "floor", "residue")):
                def put(value, i=i, j=j):
                    entry = list(mapping["submap list"][i])
                    entry[j] = value
                    mapping["submap list"][i] = tuple(entry)
                fields.append(("mappings", "mapping submap " + name, 8,
                               lambda i=i, j=j: mapping["submap list"][i][j], put))
    count("counts", "mode count", 6, setup["modes"])
    for mode in setup["modes"]:
        field("modes", "mode block flag", 1, mode, "block flag")
        field("modes", "mode window type", 16, mode, "window")
        field("modes", "mode transform type", 16, mode, "transform")
        field("modes", "mode mapping", 8, mode, "mapping")
    count("counts", "time count", 6, setup["times"])
    return fields


# Values that sit at the edges of what the decoder's setup takes.
SETUP_SPECIAL = {
    "book dimensions": [0, 1, 2, 3, 8, 9, 255, 256, 0xFFFF],
    "book entries": [0, 1, 1 << 15, (1 << 15) + 1, 1 << 18, 1 << 20],
    "book lookup type": [0, 1, 2, 3, 15],
    "residue type": [0, 1, 2, 3],
    "floor type": [0, 1, 2],
    "residue partition size": [1, 2, 128, 1024, 4096, 8192],
}

SETUP_GROUPS = ["dimensions", "entries", "lookup types", "codeword lengths", "lookup values", "floors",
                "residues", "mappings", "modes", "counts"]


def setup_value(rng, kind, original, bits):
    top = (1 << bits) - 1
    values = [0, 1, 2, top, 1 << (bits - 1), original + 1, original - 1, original * 2, original // 2,
              rng.randrange(top + 1)] + SETUP_SPECIAL.get(kind, []) * 3
    values = [v & top for v in values if (v & top) != original]
    return rng.choice(values) if values else original


def header_pages(data, setup_packet):
    """The music with its comment and setup headers on pages made again around
    `setup_packet`, the pages after them renumbered, their checksums made good."""
    pages = ogg_pages(data)
    places = ogg_packet_places(data, 1)
    comment = b"".join(bytes(data[at:at + length]) for at, length in places)
    start, header, body = pages[0]
    out = bytearray(data[start:start + header + body])
    serial = data[start + 14:start + 18]
    # The pages that held the two headers: those up to the one ending the setup.
    setup_end = ogg_packet_places(data, 2)[-1]
    following = [page for page in pages[1:] if page[0] > setup_end[0]]
    sequence = 1
    lacing, chunk, continued = [], bytearray(), False

    def flush(next_continued, ended):
        nonlocal sequence, lacing, chunk, continued
        granule = struct.pack("<q", 0 if ended else -1)
        page = bytearray(b"OggS\0" + bytes([1 if continued else 0]) + granule + serial +
                         struct.pack("<I", sequence) + b"\0\0\0\0" + bytes([len(lacing)]) + bytes(lacing) + chunk)
        struct.pack_into("<I", page, 22, ogg_crc(page))
        out.extend(page)
        sequence += 1
        lacing, chunk, continued = [], bytearray(), next_continued

    ended = False
    for packet in (comment, setup_packet):
        at = 0
        while True:
            value = min(255, len(packet) - at)
            lacing.append(value)
            chunk += packet[at:at + value]
            at += value
            ended = ended or value < 255
            if len(lacing) == 255:
                flush(value == 255, ended)
                ended = False
            if value < 255:
                break
    if lacing:
        flush(False, ended)
    # The pages after the headers keep their checksums unless renumbered.
    for start, header, body in following:
        page = bytearray(data[start:start + header + body])
        if struct.unpack_from("<I", page, 18)[0] != sequence:
            struct.pack_into("<I", page, 18, sequence)
            page[22:26] = b"\0\0\0\0"
            struct.pack_into("<I", page, 22, ogg_crc(page))
        sequence += 1
        out += page
    return out


def ogg_packet_places(data, number):
    """The (offset, length) pieces of the file that make up packet `number` (from 0)."""
    places, packet = [], 0
    for start, header, _ in ogg_pages(data):
        body = start + header
        for i in range(header - 27):
            value = data[start + 27 + i]
            if packet == number:
                places.append((body, value))
            body += value
            if value < 255:
                packet += 1
        if packet > number:
            break
    return places


def damage_vorbis_setup(data, rng):
    """One or two fields of the music's setup header set to an edge value."""
    pages = ogg_pages(data)
    channels = data[pages[0][0] + pages[0][1] + 11]
    places = ogg_packet_places(data, 2)
    setup = read_setup(b"".join(bytes(data[at:at + length]) for at, length in places), channels)
    done = []
    for _ in range(rng.choice((1, 1, 1, 2))):
        group = rng.choice(SETUP_GROUPS)
        fields = [f for f in setup_fields(setup) if f[0] == group]
        _, kind, bits, get, put = rng.choice(fields)
        original = get()
        value = setup_value(rng, kind, original, bits)
        put(value)
        done.append("%s %d -> %d" % (kind, original, value))
    data[:] = header_pages(data, write_setup(setup))
    return ", ".join(done) + ", headers paged again, checksums repaired"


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


MUSIC = "sounds/559.ogg"


def damaged(name, original, seed, case, setup_fields=False):
    """The damaged bytes of one case and what was done, the same for the same
    seed; with `setup_fields`, fields of the music's Vorbis setup header."""
    if setup_fields:
        rng = random.Random("%d:%s:setup fields:%d" % (seed, name, case))
        data = bytearray(original)
        what = damage_vorbis_setup(data, rng)
        return bytes(data), what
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
    parser.add_argument("--setup-fields", action="store_true",
                        help="damage only the music, one or two fields of its Vorbis setup header "
                             "(books, floors, residues, mappings, modes) at a time")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    unknown = [name for name in args.media if name not in MEDIA]
    if unknown:
        parser.error("not a medium: %s" % ", ".join(unknown))
    if args.setup_fields:
        args.media = [MUSIC]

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
        data, what = damaged(name, originals[name], args.seed, index, args.setup_fields)
        outcome, detail = runner.run(name, originals[name], data)
        with runner.lock:
            done[0] += 1
            if done[0] % 100 == 0:
                print("%d of %d runs, %.0f s" % (done[0], len(cases), time.monotonic() - started),
                      file=sys.stderr, flush=True)
        if outcome in ("crash", "hang", "bad"):
            os.makedirs(args.keep, exist_ok=True)
            kept = os.path.join(args.keep, "%s%s-seed%d-case%d%s" % (
                os.path.splitext(os.path.basename(name))[0], "-setup" if args.setup_fields else "",
                args.seed, index, os.path.splitext(name)[1]))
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
        label = name + ", setup header fields" if args.setup_fields else name
        print("| %s | %s |" % (label, " | ".join(str(c) for c in counts)))
    failures = [(case, result) for case, result in zip(cases, results)
                if result[1] in ("crash", "hang", "bad")]
    listed = zip(cases, results) if args.list else failures
    for (name, index), (what, outcome, detail) in listed:
        print("%s case %d: %s: %s%s" % (name, index, what, outcome,
                                        ": " + detail if detail else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
