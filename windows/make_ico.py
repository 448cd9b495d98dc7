#!/usr/bin/python3
"""Makes the Windows programs' icon from the window icon, at build time.

    /usr/bin/python3 windows/make_ico.py ICON.bmp OUTPUT.ico

Explorer, the Start menu and the taskbar pick the image of the size they
draw from one .ico file: 16, 32, 48 and 256 pixels. Each is the window icon,
with its key colour made transparent as for the desktop's icons
(packaging/make_icons.py), scaled by a whole factor so the pixel art stays
sharp: the largest that fits, and centred on a transparent square where no
whole factor fills it (48 holds the icon at its own size). 16 halves it:
each pixel is the commonest colour of its 2x2 block, a tie going to the
darker, so the one-pixel outlines survive; it is transparent only where the
whole block is. The small sizes are 32-bit DIBs with their
1-bit mask, as every version of Windows reads them; 256 is a PNG, as Windows
stores its large icons. The same window icon always gives the same bytes.
"""
import collections
import io
import os
import struct
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
from make_icons import CLEAR, transparent_icon  # noqa: E402

SIZES = (16, 32, 48, 256)
# Images this large are stored as PNG, the rest as DIB.
PNG_FROM = 256


def block_colour(block):
    opaque = [colour for colour in block if colour[3]]
    if not opaque:
        return CLEAR
    counts = collections.Counter(opaque)
    return min(counts, key=lambda colour: (-counts[colour], luma(colour), colour))


def luma(colour):
    red, green, blue, _ = colour
    return 299 * red + 587 * green + 114 * blue


def scaled(icon, size):
    """The icon scaled by whole pixels into a transparent size x size square."""
    width = icon.size[0]
    if size >= width:
        factor = size // width
        picture = icon.resize((width * factor, width * factor), Image.NEAREST)
    else:
        if width % size:
            sys.exit("%d is not a whole fraction of the %d-pixel icon" % (size, width))
        step = width // size
        picture = Image.new("RGBA", (size, size))
        picture.putdata([block_colour([icon.getpixel((x * step + dx, y * step + dy))
                                       for dy in range(step) for dx in range(step)])
                         for y in range(size) for x in range(size)])
    square = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    offset = (size - picture.size[0]) // 2
    square.paste(picture, (offset, offset))
    return square


def dib(image):
    """A 32-bit BITMAPINFOHEADER image, bottom row first, with its AND mask after it."""
    size = image.size[0]
    rows = [[image.getpixel((x, y)) for x in range(size)] for y in reversed(range(size))]
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b"".join(struct.pack("BBBB", b, g, r, a) for row in rows for (r, g, b, a) in row)
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in rows:
        line = bytearray(mask_stride)
        for x, (_, _, _, alpha) in enumerate(row):
            if alpha == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + colours + bytes(mask)


def png(image):
    out = io.BytesIO()
    image.save(out, "PNG", optimize=True)
    return out.getvalue()


def ico(icon):
    images = [(size, png(scaled(icon, size)) if size >= PNG_FROM else dib(scaled(icon, size)))
              for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    for size, data in images:
        # A width or height of 256 is written as 0.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + b"".join(data for _, data in images)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    source, output = argv
    icon = transparent_icon(source)
    if icon.size[0] != icon.size[1]:
        sys.exit("%s is %dx%d: the icon must be square" % ((source,) + icon.size))
    data = ico(icon)
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
