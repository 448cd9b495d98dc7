#!/usr/bin/python3
"""Makes the desktop's icons from the window icon, at build time.

    /usr/bin/python3 packaging/make_icons.py ICON.bmp OUTPUT_DIR SIZE...

writes OUTPUT_DIR/SIZExSIZE/apps/somoteka.png for each SIZE, laid out as in
the hicolor icon theme. The window icon is an 8-bit palette BMP whose key
index the program treats as see-through; a desktop wants real transparency
instead, so the key becomes alpha 0 and every other pixel is opaque. Larger
sizes are whole multiples of the icon's own, scaled by repeating pixels so
the pixel art stays sharp.
"""
import os
import sys

from PIL import Image

# The palette index the program keys out of its window icon (iconColourKey).
KEY_INDEX = 15
CLEAR = (0, 0, 0, 0)


def transparent_icon(path):
    with Image.open(path) as image:
        if image.mode != "P":
            sys.exit("%s: expected a palette image, found mode %s" % (path, image.mode))
        palette = image.getpalette()
        pixels = [CLEAR if index == KEY_INDEX else tuple(palette[3 * index:3 * index + 3]) + (255,)
                  for index in image.getdata()]
        icon = Image.new("RGBA", image.size)
    icon.putdata(pixels)
    return icon


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    source, output_dir, sizes = argv[0], argv[1], [int(size) for size in argv[2:]]
    icon = transparent_icon(source)
    width, height = icon.size
    for size in sizes:
        if width != height or size % width:
            sys.exit("%s is %dx%d: %d is not a whole multiple of it" % (source, width, height, size))
        path = os.path.join(output_dir, "%dx%d" % (size, size), "apps", "somoteka.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        icon.resize((size, size), Image.NEAREST).save(path, optimize=True)


if __name__ == "__main__":
    main(sys.argv[1:])
