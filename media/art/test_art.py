"""Checks that the committed pictures are what the program loads and cuts.

Run from anywhere: /usr/bin/python3 -m unittest discover -s media/art
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ART_DIR = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(ART_DIR))
sys.path.insert(0, ART_DIR)
import make_art  # noqa: E402

GROUND = "data/images/varnu/Varnu071009-1.png"
HERO = "data/images/varnu/Varnu071022-2.png"
ENEMY = "data/images/varnu/Varnu071027-6.png"
ICON = "data/images/icon.bmp"
KEY = 255
ICON_KEY = 15

# Where the program cuts its 64x64 tiles: (file, x, y).
HERO_TILES = {
    "stand": (128, 80),
    "walk1": (0, 224), "walk2": (64, 224), "walk3": (128, 224), "walk4": (192, 224),
    "fight1": (0, 368), "fight2": (64, 368), "fight3": (128, 368), "fight4": (192, 368),
    "dead": (0, 594),
}
ENEMY_TILES = {
    "idle": (64, 80),
    "attack1": (256, 240), "attack2": (320, 240), "attack3": (384, 240), "attack4": (448, 240),
}
HERO_AT = (128, 72)     # tile corners on the 320x240 screen
ENEMY_AT = (160, 56)


def read_png(path):
    """Returns (width, height, chunk names, palette, rows) of an 8-bit palette PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, names, idat, palette = 8, [], b"", None
    while pos < len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        names.append(kind.decode())
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    rows = []
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        # Our writer uses filter 0 on every row; anything else would be
        # a different file than the one the generator makes.
        assert line[0] == 0, (path, y)
        rows.append(list(line[1:]))
    return {"width": width, "height": height, "depth": depth, "colour_type": ctype,
            "chunks": names, "palette": palette, "rows": rows}


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, _, _, _, offset = struct.unpack("<2sIHHI", data[:14])
    (hsize, width, height, planes, bits, compression,
     _, _, _, used, _) = struct.unpack("<IiiHHIIiiII", data[14:54])
    used = used or 256
    palette = [tuple(data[54 + 4 * i:54 + 4 * i + 3][::-1]) for i in range(used)]
    stride = (width + 3) & ~3
    rows = [list(data[offset + y * stride:offset + y * stride + width])
            for y in range(abs(height))]
    if height > 0:
        rows.reverse()
    return {"magic": magic, "width": width, "height": abs(height), "bits": bits,
            "compression": compression, "palette": palette, "rows": rows}


def load(rel):
    path = os.path.join(REPO, rel)
    return read_bmp(path) if rel.endswith(".bmp") else read_png(path)


def cut(img, x, y, w=64, h=64):
    return [row[x:x + w] for row in img["rows"][y:y + h]]


def opaque(tile, key=KEY):
    return {(x, y) for y, row in enumerate(tile) for x, v in enumerate(row) if v != key}


def in_diamond(x, y):
    # The ground diamond: rows 2, 6, .., 30, 30, .., 2 pixels wide.
    yy = y if y < 8 else 15 - y
    return 15 - 2 * yy <= x <= 16 + 2 * yy


class FileFormat(unittest.TestCase):
    def test_sheets_are_8bit_palette_pngs_of_the_right_size(self):
        for rel, min_w, min_h in [(GROUND, 64, 16), (HERO, 256, 658), (ENEMY, 512, 304)]:
            with self.subTest(rel):
                img = load(rel)
                self.assertEqual((img["depth"], img["colour_type"]), (8, 3))
                self.assertGreaterEqual(img["width"], min_w)
                self.assertGreaterEqual(img["height"], min_h)
                self.assertEqual(len(img["palette"]), 256, "key index 255 must exist")
                self.assertNotIn("tRNS", img["chunks"], "the colour key does that job")

    def test_icon_is_an_8bit_32x32_bmp(self):
        img = load(ICON)
        self.assertEqual(img["magic"], b"BM")
        self.assertEqual((img["width"], img["height"], img["bits"], img["compression"]),
                         (32, 32, 8, 0))
        self.assertEqual(len(img["palette"]), 256)

    def test_all_files_share_one_palette(self):
        palettes = {rel: load(rel)["palette"] for rel in (GROUND, HERO, ENEMY, ICON)}
        first = palettes[GROUND]
        for rel, pal in palettes.items():
            self.assertEqual(pal, first, rel)
        # 32 DB32 colours around index 15, which is kept for the icon's key.
        used = [first[i] for i in range(33) if i != ICON_KEY]
        self.assertEqual(len(set(used)), 32)
        self.assertNotIn(first[KEY], used)
        self.assertNotIn(first[ICON_KEY], used)


class Ground(unittest.TestCase):
    def setUp(self):
        self.tile = cut(load(GROUND), 32, 0, 32, 16)

    def test_key_exactly_outside_the_diamond(self):
        for y, row in enumerate(self.tile):
            for x, v in enumerate(row):
                self.assertEqual(v == KEY, not in_diamond(x, y), (x, y))

    def test_neighbours_join_without_holes(self):
        # Tiles at (16,8) and (-16,8) steps around a centre tile must cover
        # the centre tile's whole box.
        canvas = {}
        for i in (-1, 0, 1):
            for j in (-1, 0, 1):
                ox, oy = 16 * i - 16 * j, 8 * i + 8 * j
                for y, row in enumerate(self.tile):
                    for x, v in enumerate(row):
                        if v != KEY:
                            canvas[(ox + x, oy + y)] = v
        holes = [(x, y) for y in range(16) for x in range(32) if (x, y) not in canvas]
        self.assertEqual(holes, [])

    def test_has_texture_to_show_scrolling(self):
        colours = {v for row in self.tile for v in row if v != KEY}
        self.assertGreaterEqual(len(colours), 5)


def strip_pixels(tile):
    """Screen pixels covered by the road when the scroll is 0."""
    covered = set()
    for across in (-1, 0, 1):
        for along in range(-12, 12):
            sx = 144 - 16 * (along - across)
            sy = 112 + 8 * (along + across)
            for y, row in enumerate(tile):
                for x, v in enumerate(row):
                    if v != KEY:
                        covered.add((sx + x, sy + y))
    return covered


class Sprites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        hero, enemy = load(HERO), load(ENEMY)
        cls.hero = {n: cut(hero, x, y) for n, (x, y) in HERO_TILES.items()}
        cls.enemy = {n: cut(enemy, x, y) for n, (x, y) in ENEMY_TILES.items()}
        cls.road = strip_pixels(cut(load(GROUND), 32, 0, 32, 16))

    def all_tiles(self):
        for name, tile in self.hero.items():
            yield "hero " + name, tile
        for name, tile in self.enemy.items():
            yield "enemy " + name, tile

    def test_each_tile_holds_a_figure_on_a_see_through_background(self):
        for name, tile in self.all_tiles():
            with self.subTest(name):
                self.assertGreater(len(opaque(tile)), 250)
                border = [tile[0], tile[-1], [r[0] for r in tile], [r[-1] for r in tile]]
                self.assertTrue(all(v == KEY for edge in border for v in edge))

    def test_body_fills_the_hit_flash_square(self):
        for name, tile in self.all_tiles():
            if name == "hero dead":
                continue        # never flashed: the hero is dead by then
            with self.subTest(name):
                inside = [p for p in opaque(tile) if 20 <= p[0] < 44 and 20 <= p[1] < 44]
                self.assertGreater(len(inside), 24 * 24 * 0.3)

    def test_hero_feet_stand_on_the_road(self):
        for name, tile in self.hero.items():
            with self.subTest(name):
                pts = opaque(tile)
                bottom = max(y for _, y in pts)
                feet = [(HERO_AT[0] + x, HERO_AT[1] + y) for x, y in pts if y == bottom]
                self.assertTrue(all(p in self.road for p in feet), feet)

    def test_enemy_floats_over_the_road(self):
        for name, tile in self.enemy.items():
            with self.subTest(name):
                pts = [(ENEMY_AT[0] + x, ENEMY_AT[1] + y) for x, y in opaque(tile)]
                bottom = max(y for _, y in pts)
                self.assertTrue(all(p in self.road for p in pts if p[1] == bottom))

    def test_strikes_reach_the_other_actor(self):
        def screen(tile, at):
            return {(at[0] + x, at[1] + y) for x, y in opaque(tile)}

        def box(pts):
            xs, ys = [p[0] for p in pts], [p[1] for p in pts]
            return min(xs), min(ys), max(xs), max(ys)

        cases = [
            # attacker frame, its corner, target frame, target corner
            (self.hero["fight2"], HERO_AT, self.enemy["idle"], ENEMY_AT),
            (self.enemy["attack2"], ENEMY_AT, self.hero["stand"], HERO_AT),
        ]
        for attacker, at, target, tat in cases:
            x0, y0, x1, y1 = box(screen(target, tat))
            hits = [p for p in screen(attacker, at) if x0 <= p[0] <= x1 and y0 <= p[1] <= y1]
            self.assertGreater(len(hits), 10)
        # and each one strikes further toward the other than at rest
        self.assertGreater(max(x for x, _ in opaque(self.hero["fight2"])),
                           max(x for x, _ in opaque(self.hero["stand"])) + 10)
        self.assertLess(min(x for x, _ in opaque(self.enemy["attack2"])),
                        min(x for x, _ in opaque(self.enemy["idle"])) - 8)

    def test_cycle_frames_differ(self):
        cycles = [[self.hero["walk%d" % i] for i in range(1, 5)],
                  [self.hero["fight%d" % i] for i in range(1, 5)],
                  [self.enemy["attack%d" % i] for i in range(1, 5)]]
        for frames in cycles:
            for a, b in zip(frames, frames[1:] + frames[:1]):
                changed = sum(p != q for ra, rb in zip(a, b) for p, q in zip(ra, rb))
                self.assertGreater(changed, 40)

    def test_dead_hero_lies_flat(self):
        pts = opaque(self.hero["dead"])
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        self.assertGreater(max(xs) - min(xs), 2 * (max(ys) - min(ys)))


class Icon(unittest.TestCase):
    def test_key_around_an_emblem(self):
        rows = load(ICON)["rows"]
        corners = [rows[0][0], rows[0][-1], rows[-1][-1]]
        self.assertEqual(corners, [ICON_KEY] * 3)
        self.assertNotIn(KEY, {v for row in rows for v in row})
        drawn = sum(v != ICON_KEY for row in rows for v in row)
        self.assertGreater(drawn, 32 * 32 // 3)


class Converter(unittest.TestCase):
    def setUp(self):
        self.legend, _ = make_art.load_palette()

    def test_refuses_bad_grids_naming_file_and_line(self):
        cases = [
            ("unknown char", "sheet 4x4\npart p 2x2\nKK\nK%\nend\n", "bad.txt:4", "'%'"),
            ("row too wide", "sheet 4x4\npart p 2x2\nKK\nKKK\nend\n", "bad.txt:4", "3 chars"),
            ("too few rows", "sheet 4x4\npart p 2x3\nKK\nKK\nend\n", "bad.txt:5", "2 rows"),
            ("too many rows", "sheet 4x4\npart p 2x1\nKK\nKK\nend\n", "bad.txt:4", "1 rows"),
            ("part off tile", "sheet 4x4\npart p 2x2\nKK\nKK\nend\n"
                              "tile t 0,0 4x4\n  p 3,0\nend\n", "bad.txt:7", "does not fit"),
            ("unknown part", "sheet 4x4\ntile t 0,0 4x4\n  q 0,0\nend\n", "bad.txt:3", "'q'"),
        ]
        for label, text, where, what in cases:
            with self.subTest(label):
                with self.assertRaises(make_art.ArtError) as err:
                    make_art.parse_sheet(text, "bad.txt", self.legend)
                self.assertIn(where, str(err.exception))
                self.assertIn(what, str(err.exception))

    def test_layers_paint_over_each_other_except_where_see_through(self):
        text = ("sheet 3x1\npart under 3x1\nKKK\nend\npart over 3x1\n.W.\nend\n"
                "tile t 0,0 3x1\n  under 0,0\n  over 0,0\nend\n")
        sheet = make_art.parse_sheet(text, "t.txt", self.legend)
        k, w = make_art.db32_to_index(1), make_art.db32_to_index(21)
        self.assertEqual(make_art.render_sheet(sheet, KEY), [[k, w, k]])

    def test_generator_reproduces_the_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(ART_DIR, "make_art.py"), out],
                           check=True)
            for rel in (GROUND, HERO, ENEMY, ICON, "media/art/preview.png"):
                with self.subTest(rel):
                    with open(os.path.join(out, rel), "rb") as f:
                        made = f.read()
                    with open(os.path.join(REPO, rel), "rb") as f:
                        self.assertEqual(made, f.read())


if __name__ == "__main__":
    unittest.main()
