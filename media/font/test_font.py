"""Checks on the committed Day Roman font and on the grid converter.

Run from anywhere: /usr/bin/python3 -m unittest discover -s media/font
"""

import os
import subprocess
import sys
import tempfile
import unittest

from fontTools.ttLib import TTFont
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FONT = os.path.join(ROOT, "data", "fonts", "day_tt", "DAYROM__.ttf")
PPEM = 16
UNIT = 64  # font units per design pixel at 16 ppem

sys.path.insert(0, HERE)
import make_font  # noqa: E402

ASCII = "".join(chr(c) for c in range(0x20, 0x7F))
COUNTER_TEXTS = ["Count: 0123456789", "Count: -2147483648", "Count: 0"]


def render(text):
    """Draw text as the program does: white on black, 16 px, FreeType."""
    font = ImageFont.truetype(FONT, PPEM)
    left, top, right, bottom = font.getbbox(text)
    img = Image.new("L", (right + 4, bottom + 4), 0)
    ImageDraw.Draw(img).text((2, 2), text, font=font, fill=255)
    return img


def ink_box(text):
    return render(text).getbbox()


class CommittedFontTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.font = TTFont(FONT)

    def test_has_the_tables_freetype_needs(self):
        for tag in ["head", "hhea", "hmtx", "maxp", "cmap", "glyf", "loca",
                    "name", "OS/2", "post"]:
            with self.subTest(tag=tag):
                self.assertIn(tag, self.font)

    def test_maps_every_printable_ascii_character_to_a_drawn_glyph(self):
        cmap = self.font.getBestCmap()
        glyf = self.font["glyf"]
        for ch in ASCII:
            with self.subTest(ch=ch):
                self.assertIn(ord(ch), cmap)
                if ch != " ":
                    self.assertGreater(glyf[cmap[ord(ch)]].numberOfContours, 0)
        self.assertEqual(self.font.getGlyphOrder()[0], ".notdef")
        self.assertGreater(glyf[".notdef"].numberOfContours, 0)

    def test_names(self):
        name = self.font["name"]
        self.assertEqual(name.getDebugName(1), "Day Roman")
        self.assertEqual(name.getDebugName(2), "Regular")
        self.assertIn("somoteka", name.getDebugName(0))
        self.assertTrue(name.getDebugName(13))

    def test_every_coordinate_and_metric_is_a_whole_pixel(self):
        self.assertEqual(self.font["head"].unitsPerEm, PPEM * UNIT)
        glyf = self.font["glyf"]
        for gname in self.font.getGlyphOrder():
            coords, _, _ = glyf[gname].getCoordinates(glyf)
            adv, lsb = self.font["hmtx"][gname]
            for value in [adv, lsb] + [v for pt in coords for v in pt]:
                self.assertEqual(value % UNIT, 0, gname)
        hhea, os2 = self.font["hhea"], self.font["OS/2"]
        for value in [hhea.ascent, hhea.descent, os2.sTypoAscender,
                      os2.sTypoDescender, os2.usWinAscent, os2.usWinDescent,
                      os2.sCapHeight, os2.sxHeight]:
            self.assertEqual(value % UNIT, 0)

    def test_digits_share_one_advance_so_the_counter_does_not_jitter(self):
        hmtx = self.font["hmtx"]
        cmap = self.font.getBestCmap()
        advances = {hmtx[cmap[ord(d)]][0] for d in "0123456789"}
        self.assertEqual(len(advances), 1)

    def test_head_dates_are_pinned(self):
        head = self.font["head"]
        self.assertEqual(head.created, make_font.FIXED_TIMESTAMP)
        self.assertEqual(head.modified, make_font.FIXED_TIMESTAMP)


class FreeTypeRendering(unittest.TestCase):
    def test_counter_text_renders_in_exactly_two_levels(self):
        for text in COUNTER_TEXTS + [ASCII]:
            with self.subTest(text=text):
                levels = {v for v, n in enumerate(render(text).histogram())
                          if n}
                self.assertEqual(levels, {0, 255})

    def test_digit_strings_of_equal_length_render_equally_wide(self):
        font = ImageFont.truetype(FONT, PPEM)
        widths = {font.getlength("Count: " + digits)
                  for digits in ["0000", "1111", "7041", "8888", "2147"]}
        self.assertEqual(len(widths), 1)

    def test_proportions_at_16_pixels(self):
        # (text, ink height in pixels): caps 10, x-height 7, descenders 3
        cases = [("H", 10), ("0123456789", 10), ("x", 7), ("xp", 10),
                 ("Hp", 13), ("-", 1)]
        for text, height in cases:
            with self.subTest(text=text):
                left, top, right, bottom = ink_box(text)
                self.assertEqual(bottom - top, height)

    def test_digits_and_caps_share_a_baseline(self):
        self.assertEqual(ink_box("C")[3], ink_box("0123456789")[3])
        self.assertEqual(ink_box("C")[3], ink_box("ount:")[3])


class Converter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(make_font.SOURCE, encoding="utf-8") as f:
            cls.source = f.read()

    def replace_block(self, cp, new_block):
        """The real source with the block for U+cp swapped for new_block."""
        lines = self.source.splitlines()
        start = next(i for i, l in enumerate(lines)
                     if l.startswith("glyph U+%04X " % cp))
        end = start + 1 + make_font.GRID_ROWS
        return "\n".join(lines[:start] + new_block.splitlines()
                         + lines[end:]) + "\n"

    def test_the_committed_source_parses(self):
        glyphs = make_font.parse_glyphs(self.source)
        self.assertEqual(len(glyphs), 1 + len(ASCII))

    def test_refuses_bad_glyph_sources_naming_the_glyph(self):
        blank = "......\n" * make_font.GRID_ROWS
        cases = [
            # (what is wrong, replacement block for 'A', words in the error)
            ("stray character", "glyph U+0041 advance 6\n"
             + blank.replace("......", "..x...", 1), ["U+0041", "'x'"]),
            ("ragged row", "glyph U+0041 advance 6\n"
             + blank.replace("......", ".......", 1), ["U+0041", "wide"]),
            ("advance mismatch", "glyph U+0041 advance 7\n" + blank,
             ["U+0041", "advance is 7"]),
            ("too few rows", "glyph U+0041 advance 6\n"
             + "......\n" * 14, ["U+0041", "14 rows"]),
            ("too many rows", "glyph U+0041 advance 6\n"
             + "......\n" * 16, ["U+0041", "16 rows"]),
            ("bad codepoint", "glyph U+00G1 advance 6\n" + blank,
             ["U+00G1"]),
            ("no advance", "glyph U+0041 width 6\n" + blank,
             ["glyph U+0041 width 6"]),
            ("zero advance", "glyph U+0041 advance 0\n" + blank,
             ["U+0041", "advance"]),
            ("drawn twice", "glyph U+0042 advance 6\n" + blank,
             ["U+0042", "twice"]),
        ]
        for what, block, words in cases:
            with self.subTest(what=what):
                with self.assertRaises(make_font.GlyphSourceError) as cm:
                    make_font.parse_glyphs(self.replace_block(0x41, block))
                for word in words:
                    self.assertIn(word, str(cm.exception))

    def test_refuses_a_source_missing_an_ascii_glyph(self):
        text = self.replace_block(0x7E, "")
        with self.assertRaises(make_font.GlyphSourceError) as cm:
            make_font.parse_glyphs(text)
        self.assertIn("U+007E", str(cm.exception))

    def test_traced_outline_is_the_union_of_the_pixels(self):
        # A ring with a diagonal neighbour: one outer contour, one hole, and
        # a separate square that only touches the ring at a corner.
        rows = ["." * 5] * 2 + ["###..", "#.#..", "###..", "...#."] \
            + ["." * 5] * 9
        contours = make_font.trace_contours(rows)

        def area(c):  # shoelace; negative means clockwise with y up
            return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1)
                       in zip(c, c[1:] + c[:1])) / 2

        areas = sorted(area(c) for c in contours)
        self.assertEqual(areas, [-9, -1, 1])
        for c in contours:
            self.assertEqual(len(c), 4)


class Reproducible(unittest.TestCase):
    def test_generator_rebuilds_the_committed_file_byte_for_byte(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "again.ttf")
            subprocess.run([sys.executable,
                            os.path.join(HERE, "make_font.py"), out],
                           cwd=ROOT, check=True)
            with open(out, "rb") as a, open(FONT, "rb") as b:
                self.assertTrue(a.read() == b.read(),
                                "run media/font/make_font.py and commit")


if __name__ == "__main__":
    unittest.main()
