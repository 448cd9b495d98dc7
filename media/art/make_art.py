#!/usr/bin/python3
"""Builds the scene's pictures from the character grids in media/art/sprites.

    /usr/bin/python3 media/art/make_art.py [OUTPUT_ROOT]

writes, under OUTPUT_ROOT (the repo root by default):
    data/images/icon.bmp
    data/images/varnu/Varnu071009-1.png   ground
    data/images/varnu/Varnu071022-2.png   hero
    data/images/varnu/Varnu071027-6.png   enemy
    media/art/preview.png                 every used tile at 4x, for review

Source format (one file per sheet, '#' starts a comment line):

    sheet 256x658                 size of the whole picture
    part NAME WxH                 a grid: H rows of exactly W palette chars
    ....
    end
    tile NAME X,Y WxH             a cut region of the sheet, top-left X,Y
      PART X,Y                    parts painted in order, at X,Y in the tile;
      ...                         '.' pixels of a part leave what is below
    end

The PNG and BMP writers are our own so that the files hold exactly what the
program relies on: 8-bit palette pixels, a full 256-entry palette, the key as
a plain palette index and no transparency chunk.
"""
import os
import struct
import sys
import zlib

ART_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(os.path.dirname(ART_DIR))
SPRITE_DIR = os.path.join(ART_DIR, "sprites")
PALETTE_FILE = os.path.join(ART_DIR, "palette.txt")

SHEET_KEY = 255
ICON_KEY = 15
KEY_CHAR = "."
KEY_RGB = (255, 0, 255)

# (source, output relative to the output root, key index)
OUTPUTS = [
    ("ground.txt", "data/images/varnu/Varnu071009-1.png", SHEET_KEY),
    ("hero.txt", "data/images/varnu/Varnu071022-2.png", SHEET_KEY),
    ("enemy.txt", "data/images/varnu/Varnu071027-6.png", SHEET_KEY),
    ("icon.txt", "data/images/icon.bmp", ICON_KEY),
]
PREVIEW = "media/art/preview.png"

# Tiles shown in the preview, one list per row, in the order the scene uses them.
PREVIEW_ROWS = [
    [("ground.txt", "ground"), ("icon.txt", "icon")],
    [("hero.txt", n) for n in ("stand", "walk1", "walk2", "walk3", "walk4")],
    [("hero.txt", n) for n in ("fight1", "fight2", "fight3", "fight4", "dead")],
    [("enemy.txt", n) for n in ("idle", "attack1", "attack2", "attack3", "attack4")],
]


class ArtError(Exception):
    """A source file is malformed; the message names the file and line."""


def db32_to_index(n):
    # Index 15 is kept free for the icon's key, so DB32 colours from 15 on
    # sit one slot higher.
    return n if n < 15 else n + 1


def load_palette(path=PALETTE_FILE):
    """Returns (legend, rgb): legend maps a grid char to a DB32 number (None
    for the key), rgb is the 256-entry palette stored in every file."""
    legend = {}
    rgb = [(0, 0, 0)] * 256
    rgb[SHEET_KEY] = KEY_RGB
    rgb[ICON_KEY] = KEY_RGB
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = line.split()
            if len(fields) < 3 or len(fields[0]) != 1:
                raise ArtError(f"{path}:{lineno}: expected 'CHAR NUMBER HEX'")
            char, number, hexcol = fields[0], fields[1], fields[2]
            if char in legend:
                raise ArtError(f"{path}:{lineno}: char {char!r} defined twice")
            colour = tuple(int(hexcol[i:i + 2], 16) for i in (0, 2, 4))
            if number == "key":
                if char != KEY_CHAR:
                    raise ArtError(f"{path}:{lineno}: the key must be {KEY_CHAR!r}")
                legend[char] = None
                continue
            n = int(number)
            if not 0 <= n < 32:
                raise ArtError(f"{path}:{lineno}: DB32 number {n} out of range")
            legend[char] = n
            rgb[db32_to_index(n)] = colour
    if KEY_CHAR not in legend:
        raise ArtError(f"{path}: no key char {KEY_CHAR!r}")
    return legend, rgb


def _size(text, path, lineno):
    try:
        w, h = text.lower().split("x")
        w, h = int(w), int(h)
    except ValueError:
        raise ArtError(f"{path}:{lineno}: bad size {text!r}, expected WxH") from None
    if w <= 0 or h <= 0:
        raise ArtError(f"{path}:{lineno}: size {text!r} must be positive")
    return w, h


def _point(text, path, lineno):
    try:
        x, y = text.split(",")
        return int(x), int(y)
    except ValueError:
        raise ArtError(f"{path}:{lineno}: bad position {text!r}, expected X,Y") from None


class Sheet:
    def __init__(self, path):
        self.path = path
        self.size = None
        self.parts = {}      # name -> list of rows (lists of DB32 numbers / None)
        self.tiles = {}      # name -> (x, y, w, h, [(part, px, py, lineno)])
        self.tile_order = []


def parse_sheet(text, path, legend):
    """Parses one sheet source; raises ArtError naming path and line."""
    sheet = Sheet(path)
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        lineno = i + 1
        line = lines[i].strip()
        i += 1
        if not line or line.startswith("#"):
            continue
        fields = line.split()
        word = fields[0]
        if word == "sheet" and len(fields) == 2:
            sheet.size = _size(fields[1], path, lineno)
        elif word == "part" and len(fields) == 3:
            name = fields[1]
            if name in sheet.parts:
                raise ArtError(f"{path}:{lineno}: part {name!r} defined twice")
            w, h = _size(fields[2], path, lineno)
            rows = []
            while True:
                if i >= len(lines):
                    raise ArtError(f"{path}:{lineno}: part {name!r} has no 'end'")
                row = lines[i].rstrip("\r\n")
                rlineno = i + 1
                i += 1
                if row.strip() == "end":
                    break
                if len(rows) == h:
                    raise ArtError(f"{path}:{rlineno}: part {name!r} has more than "
                                   f"the declared {h} rows")
                if len(row) != w:
                    raise ArtError(f"{path}:{rlineno}: part {name!r} row is {len(row)} "
                                   f"chars wide, declared {w}")
                cells = []
                for col, ch in enumerate(row, 1):
                    if ch not in legend:
                        raise ArtError(f"{path}:{rlineno}:{col}: unknown char {ch!r} "
                                       f"in part {name!r}")
                    cells.append(legend[ch])
                rows.append(cells)
            if len(rows) != h:
                raise ArtError(f"{path}:{i}: part {name!r} has {len(rows)} rows, "
                               f"declared {h}")
            sheet.parts[name] = rows
        elif word == "tile" and len(fields) == 4:
            name = fields[1]
            if name in sheet.tiles:
                raise ArtError(f"{path}:{lineno}: tile {name!r} defined twice")
            tx, ty = _point(fields[2], path, lineno)
            tw, th = _size(fields[3], path, lineno)
            layers = []
            while True:
                if i >= len(lines):
                    raise ArtError(f"{path}:{lineno}: tile {name!r} has no 'end'")
                lline = lines[i].strip()
                llineno = i + 1
                i += 1
                if not lline or lline.startswith("#"):
                    continue
                if lline == "end":
                    break
                lf = lline.split()
                if len(lf) != 2:
                    raise ArtError(f"{path}:{llineno}: expected 'PART X,Y'")
                px, py = _point(lf[1], path, llineno)
                layers.append((lf[0], px, py, llineno))
            sheet.tiles[name] = (tx, ty, tw, th, layers)
            sheet.tile_order.append(name)
        else:
            raise ArtError(f"{path}:{lineno}: cannot read {line!r}")
    if sheet.size is None:
        raise ArtError(f"{path}: no 'sheet WxH' line")
    _check_layout(sheet)
    return sheet


def _check_layout(sheet):
    sw, sh = sheet.size
    for name in sheet.tile_order:
        tx, ty, tw, th, layers = sheet.tiles[name]
        if tx < 0 or ty < 0 or tx + tw > sw or ty + th > sh:
            raise ArtError(f"{sheet.path}: tile {name!r} lies outside the {sw}x{sh} sheet")
        for part, px, py, lineno in layers:
            if part not in sheet.parts:
                raise ArtError(f"{sheet.path}:{lineno}: unknown part {part!r}")
            rows = sheet.parts[part]
            if px < 0 or py < 0 or px + len(rows[0]) > tw or py + len(rows) > th:
                raise ArtError(f"{sheet.path}:{lineno}: part {part!r} at {px},{py} "
                               f"does not fit in tile {name!r}")


def render_sheet(sheet, key):
    """Returns the sheet as rows of palette indices."""
    sw, sh = sheet.size
    pixels = [[key] * sw for _ in range(sh)]
    for name in sheet.tile_order:
        tx, ty, _, _, layers = sheet.tiles[name]
        for part, px, py, _ in layers:
            for y, row in enumerate(sheet.parts[part]):
                out = pixels[ty + py + y]
                for x, n in enumerate(row):
                    if n is not None:
                        out[tx + px + x] = db32_to_index(n)
    return pixels


def png_bytes(pixels, rgb):
    h, w = len(pixels), len(pixels[0])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(row) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in rgb))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp_bytes(pixels, rgb):
    h, w = len(pixels), len(pixels[0])
    stride = (w + 3) & ~3
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in rgb)
    data = b"".join(bytes(row) + b"\0" * (stride - w) for row in reversed(pixels))
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    return header + info + palette + data


def preview_pixels(sheets, rgb, scale=4):
    """Every used tile at `scale`x on grey, rows as PREVIEW_ROWS; returns RGB rows."""
    grey, frame, gap = (118, 118, 122), (96, 96, 100), 8
    cells = []
    for row in PREVIEW_ROWS:
        cells.append([(sheets[src], sheets[src].tiles[name]) for src, name in row])
    width = max(sum(t[2] * scale + gap for _, t in row) for row in cells) + gap
    height = sum(max(t[3] for _, t in row) * scale + gap for row in cells) + gap
    out = [[grey] * width for _ in range(height)]
    y0 = gap
    for row in cells:
        x0 = gap
        for sheet, (tx, ty, tw, th, _) in row:
            pixels = sheet.rendered
            for y in range(-1, th * scale + 1):
                for x in range(-1, tw * scale + 1):
                    if y in (-1, th * scale) or x in (-1, tw * scale):
                        out[y0 + y][x0 + x] = frame
                        continue
                    idx = pixels[ty + y // scale][tx + x // scale]
                    if idx != sheet.key:
                        out[y0 + y][x0 + x] = rgb[idx]
            x0 += tw * scale + gap
        y0 += max(t[3] for _, t in row) * scale + gap
    return out


def png_rgb_bytes(rows):
    h, w = len(rows), len(rows[0])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + b"".join(bytes(c) for c in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def load_sheet(source, legend):
    path = os.path.join(SPRITE_DIR, source)
    with open(path, encoding="utf-8") as f:
        return parse_sheet(f.read(), os.path.relpath(path, REPO_ROOT), legend)


def build(out_root):
    legend, rgb = load_palette()
    sheets = {}
    for source, target, key in OUTPUTS:
        sheet = load_sheet(source, legend)
        sheet.key = key
        sheet.rendered = render_sheet(sheet, key)
        sheets[source] = sheet
        data = (bmp_bytes if target.endswith(".bmp") else png_bytes)(sheet.rendered, rgb)
        _write(out_root, target, data)
    _write(out_root, PREVIEW, png_rgb_bytes(preview_pixels(sheets, rgb)))


def _write(out_root, rel, data):
    path = os.path.join(out_root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make_art.py [OUTPUT_ROOT]\n")
        return 2
    try:
        build(argv[1] if len(argv) == 2 else REPO_ROOT)
    except ArtError as e:
        sys.stderr.write(f"make_art: {e}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
