#!/usr/bin/python3
"""Writes the Debian copyright file: the paragraphs of copyright.in, then one
License paragraph for each licence, holding its full text from the
repository's licence files.

    /usr/bin/python3 packaging/make_copyright.py SOURCE_DIR OUTPUT

The texts are kept once, in LICENSE and LICENSES/, and the package's copy
cannot drift from them.
"""
import os
import sys

# Short name, file, and the line its licence text begins with (the lines
# before it are the file's own copyright notice, which the paragraphs of
# copyright.in already give).
LICENCES = [
    ("Expat", "LICENSE", "Permission is hereby granted"),
    ("CC-BY-4.0", "LICENSES/CC-BY-4.0.txt", "Attribution 4.0 International"),
    ("OFL-1.1", "LICENSES/OFL-1.1.txt", "-----"),
]


def licence_paragraph(name, path, first_line):
    with open(path, encoding="utf-8") as text:
        lines = text.read().rstrip("\n").split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(first_line))
    # A field's continuation lines start with a space; an empty line is written as " .".
    body = [" " + line if line.strip() else " ." for line in lines[start:]]
    return "License: %s\n%s\n" % (name, "\n".join(body))


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    source, output = argv
    with open(os.path.join(source, "packaging", "copyright.in"), encoding="utf-8") as head:
        paragraphs = [head.read().rstrip("\n") + "\n"]
    paragraphs += [licence_paragraph(name, os.path.join(source, path), first)
                   for name, path, first in LICENCES]
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(paragraphs))


if __name__ == "__main__":
    main(sys.argv[1:])
