#!/usr/bin/python3
"""Draw media/font/specimen.png from the committed Day Roman font.

Run from the repository root after make_font.py:

    /usr/bin/python3 media/font/make_specimen.py [OUTPUT.png]

The sample is set at 16 px exactly as the program sets its counter (white
on black, FreeType antialiasing) and then shown again blown up 4x with
nearest-neighbour scaling, so every pixel of the real rendering is visible.
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FONT = os.path.join(ROOT, "data", "fonts", "day_tt", "DAYROM__.ttf")
DEFAULT_OUTPUT = os.path.join(HERE, "specimen.png")

LINES = [
    "Count: 0123456789",
    "Count: -2147483648",
    "",
    " !\"#$%&'()*+,-./0123456789:;<=>?",
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_",
    "`abcdefghijklmnopqrstuvwxyz{|}~",
    "",
    "The hero walks on; the foe glides in.",
    "Eight rounds of blows, then silence.",
]
SCALE = 4
MARGIN = 4


def set_lines(font, lines):
    line_height = 16
    width = max(int(font.getlength(l)) for l in lines) + 2 * MARGIN
    height = line_height * len(lines) + 2 * MARGIN
    img = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(img)
    for i, line in enumerate(lines):
        draw.text((MARGIN, MARGIN + i * line_height), line, font=font,
                  fill=255)
    return img


def main(argv):
    out = argv[1] if len(argv) > 1 else DEFAULT_OUTPUT
    font = ImageFont.truetype(FONT, 16)
    small = set_lines(font, LINES)
    big = small.resize((small.width * SCALE, small.height * SCALE),
                       Image.NEAREST)
    sheet = Image.new("L", (big.width, small.height + big.height + 8), 40)
    sheet.paste(small, (0, 0))
    sheet.paste(big, (0, small.height + 8))
    sheet.save(out, optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
