#!/usr/bin/python3
"""Build the Day Roman caption font from the pixel grids in glyphs.txt.

Run from the repository root:

    /usr/bin/python3 media/font/make_font.py [OUTPUT.ttf]

Without an argument it writes data/fonts/day_tt/DAYROM__.ttf. The output
depends only on glyphs.txt and this file, so running it twice gives the
same bytes.

The program draws the font at 16 pixels per em, so one design pixel is
UNITS_PER_PIXEL font units and every outline point, advance and metric is a
multiple of it: at that size FreeType's antialiased rasteriser then sees
nothing but whole pixels and the text comes out in two colours only.
"""

import os
import re
import sys

from fontTools.agl import UV2AGL
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables import ttProgram

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "glyphs.txt")
DEFAULT_OUTPUT = os.path.join("data", "fonts", "day_tt", "DAYROM__.ttf")

PIXELS_PER_EM = 16
UNITS_PER_PIXEL = 64
UNITS_PER_EM = PIXELS_PER_EM * UNITS_PER_PIXEL

GRID_ROWS = 15
ROWS_ABOVE_BASELINE = 12  # == ascender; the remaining 3 rows are descender
CAP_HEIGHT = 10
X_HEIGHT = 7

# head.created/modified would otherwise carry the build time and make every
# build differ; 2026-01-01 00:00:00 UTC in seconds since 1904-01-01.
FIXED_TIMESTAMP = 3850214400

VERSION = "1.000"
FAMILY = "Day Roman"
STYLE = "Regular"
PS_NAME = "DayRoman-Regular"
COPYRIGHT = "Copyright (c) 2026 the somoteka project."
LICENSE = ("Drawn for somoteka from its own pixel grids. You may use, copy, "
           "modify and redistribute this font, alone or with somoteka, "
           "without fee.")

HEADER = re.compile(r"^glyph\s+(?P<id>\S+)\s+advance\s+(?P<adv>\S+)(?:\s+.*)?$")


class GlyphSourceError(ValueError):
    """A glyph grid that cannot be turned into a glyph; names the glyph."""


def _describe(gid):
    if gid is None:
        return "before the first glyph"
    if gid == ".notdef":
        return "glyph .notdef"
    ch = chr(gid)
    return "glyph U+%04X %r" % (gid, ch)


def parse_glyphs(text):
    """Read glyph blocks; return {codepoint or '.notdef': (advance, rows)}.

    Rows are lists of strings, top row first. Raises GlyphSourceError naming
    the offending glyph for anything that is not a well-formed grid, so a
    slip in the drawing stops the build instead of shipping a broken glyph.
    """
    glyphs = {}
    current = None
    order = []

    def finish():
        if current is None:
            return
        gid, adv, rows, lineno = current
        where = _describe(gid)
        if len(rows) != GRID_ROWS:
            raise GlyphSourceError(
                "%s (line %d): grid has %d rows, expected %d"
                % (where, lineno, len(rows), GRID_ROWS))
        for i, row in enumerate(rows):
            bad = sorted(set(row) - set("#."))
            if bad:
                raise GlyphSourceError(
                    "%s (line %d): unknown character %r in grid row %d; "
                    "only '#' and '.' are allowed"
                    % (where, lineno, bad[0], i + 1))
            if len(row) != adv:
                raise GlyphSourceError(
                    "%s (line %d): grid row %d is %d wide but the advance "
                    "is %d" % (where, lineno, i + 1, len(row), adv))
        glyphs[gid] = (adv, rows)
        order.append(gid)

    for lineno, raw in enumerate(text.splitlines(), 1):
        line = raw.rstrip()
        if line.startswith("glyph"):
            finish()
            m = HEADER.match(line)
            if not m:
                raise GlyphSourceError(
                    "line %d: malformed glyph header %r; expected "
                    "'glyph U+XXXX advance N'" % (lineno, line))
            ident = m.group("id")
            if ident == ".notdef":
                gid = ".notdef"
            else:
                cm = re.fullmatch(r"U\+([0-9A-Fa-f]{4,6})", ident)
                if not cm:
                    raise GlyphSourceError(
                        "line %d: unknown glyph %r; use U+XXXX or .notdef"
                        % (lineno, ident))
                gid = int(cm.group(1), 16)
                if not 0x20 <= gid <= 0x10FFFF or 0xD800 <= gid <= 0xDFFF:
                    raise GlyphSourceError(
                        "line %d: U+%04X is not a character this font can "
                        "map" % (lineno, gid))
            if gid in glyphs or (current and current[0] == gid):
                raise GlyphSourceError("%s (line %d): drawn twice"
                                       % (_describe(gid), lineno))
            try:
                adv = int(m.group("adv"))
            except ValueError:
                adv = -1
            if adv < 1:
                raise GlyphSourceError(
                    "%s (line %d): advance %r is not a positive whole number"
                    % (_describe(gid), lineno, m.group("adv")))
            current = (gid, adv, [], lineno)
        elif line == "":
            finish()
            current = None
        elif current is None:
            if not line.startswith("#"):
                raise GlyphSourceError(
                    "line %d: %r is outside any glyph block" % (lineno, line))
        else:
            current[2].append(line)
    finish()

    if ".notdef" not in glyphs:
        raise GlyphSourceError("glyph .notdef is missing")
    missing = [cp for cp in range(0x20, 0x7F) if cp not in glyphs]
    if missing:
        raise GlyphSourceError(
            "no grid drawn for " + ", ".join(_describe(cp) for cp in missing))
    return {gid: glyphs[gid] for gid in order}


def trace_contours(rows):
    """Outline the union of the inked pixels as closed polygons.

    Returns lists of (x, y) points in pixels, y up from the baseline. Outer
    contours run clockwise and holes anticlockwise, as TrueType expects, and
    collinear points are dropped so each straight edge is one segment.
    """
    height = len(rows)
    ink = {(r, c) for r, row in enumerate(rows)
           for c, cell in enumerate(row) if cell == "#"}

    def y_of(r):  # top edge of grid row r
        return ROWS_ABOVE_BASELINE - r

    # Directed boundary edges with the ink on the right-hand side.
    edges = {}
    for r, c in sorted(ink):
        top, bottom = y_of(r), y_of(r) - 1
        left, right = c, c + 1
        if (r, c - 1) not in ink:
            edges.setdefault((left, bottom), []).append((left, top))
        if (r - 1, c) not in ink:
            edges.setdefault((left, top), []).append((right, top))
        if (r, c + 1) not in ink:
            edges.setdefault((right, top), []).append((right, bottom))
        if (r + 1, c) not in ink:
            edges.setdefault((right, bottom), []).append((left, bottom))

    def turn_rank(prev, cur, nxt):
        # Where two pixels touch only at a corner, prefer the right turn so
        # each stays its own contour instead of a figure-eight.
        dx1, dy1 = cur[0] - prev[0], cur[1] - prev[1]
        dx2, dy2 = nxt[0] - cur[0], nxt[1] - cur[1]
        cross = dx1 * dy2 - dy1 * dx2
        return 0 if cross < 0 else (1 if cross == 0 else 2)

    contours = []
    while edges:
        start = min(edges)
        path = [start]
        cur = edges[start].pop()
        if not edges[start]:
            del edges[start]
        prev = start
        while cur != start:
            path.append(cur)
            options = edges[cur]
            options.sort(key=lambda n: turn_rank(prev, cur, n))
            nxt = options.pop(0)
            if not options:
                del edges[cur]
            prev, cur = cur, nxt
        # Drop points in the middle of straight runs.
        n = len(path)
        simple = [p for i, p in enumerate(path)
                  if turn_rank(path[i - 1], p, path[(i + 1) % n]) != 1]
        contours.append(simple)
    assert height == GRID_ROWS
    return contours


def glyph_name(gid):
    if gid == ".notdef":
        return ".notdef"
    return UV2AGL.get(gid, "uni%04X" % gid)


def build_font(glyphs):
    names = [glyph_name(gid) for gid in glyphs]
    cmap = {gid: glyph_name(gid) for gid in glyphs if gid != ".notdef"}
    u = UNITS_PER_PIXEL

    fb = FontBuilder(UNITS_PER_EM, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)

    outlines, metrics = {}, {}
    for gid, (adv, rows) in glyphs.items():
        pen = TTGlyphPen(None)
        contours = trace_contours(rows)
        for contour in contours:
            pen.moveTo((contour[0][0] * u, contour[0][1] * u))
            for x, y in contour[1:]:
                pen.lineTo((x * u, y * u))
            pen.closePath()
        name = glyph_name(gid)
        outlines[name] = pen.glyph()
        lsb = min((x for c in contours for x, _ in c), default=0) * u
        metrics[name] = (adv * u, lsb)
    fb.setupGlyf(outlines)
    fb.setupHorizontalMetrics(metrics)

    ascent = ROWS_ABOVE_BASELINE * u
    descent = -(GRID_ROWS - ROWS_ABOVE_BASELINE) * u
    fb.setupHorizontalHeader(ascent=ascent, descent=descent, lineGap=0)
    fb.setupNameTable({
        "copyright": COPYRIGHT,
        "familyName": FAMILY,
        "styleName": STYLE,
        "uniqueFontIdentifier": "%s;%s;somoteka" % (PS_NAME, VERSION),
        "fullName": "%s %s" % (FAMILY, STYLE),
        "version": "Version %s" % VERSION,
        "psName": PS_NAME,
        "designer": "somoteka",
        "description": "Pixel caption face for somoteka, drawn on a grid "
                       "of 16 pixels per em.",
        "licenseDescription": LICENSE,
    })
    fb.setupOS2(
        version=4,
        achVendID="SMTK",
        usWeightClass=500,
        fsType=0,
        fsSelection=0x40 | 0x80,  # REGULAR, USE_TYPO_METRICS
        sTypoAscender=ascent,
        sTypoDescender=descent,
        sTypoLineGap=0,
        usWinAscent=ascent,
        usWinDescent=-descent,
        sxHeight=X_HEIGHT * u,
        sCapHeight=CAP_HEIGHT * u,
        usDefaultChar=0,
        usBreakChar=0x20,
        usMaxContext=0,
        ulCodePageRange1=1,  # Latin 1
        ulCodePageRange2=0,
        ySubscriptXSize=8 * u, ySubscriptYSize=8 * u, ySubscriptYOffset=2 * u,
        ySuperscriptXSize=8 * u, ySuperscriptYSize=8 * u,
        ySuperscriptYOffset=5 * u,
        yStrikeoutSize=u, yStrikeoutPosition=4 * u,
    )
    fb.setupPost(underlinePosition=-2 * u, underlineThickness=u)

    # Without any TrueType program FreeType hands the glyphs to its
    # autohinter, which is free to nudge edges; a prep table (here just
    # switching on dropout control) keeps the interpreter in charge, and
    # with no glyph instructions the interpreter leaves our grid alone.
    prep = newTable("prep")
    prep.program = ttProgram.Program()
    prep.program.fromAssembly(
        ["PUSHW[ ]", "511", "SCANCTRL[ ]", "PUSHB[ ]", "4", "SCANTYPE[ ]"])
    fb.font["prep"] = prep

    fb.updateHead(
        created=FIXED_TIMESTAMP,
        modified=FIXED_TIMESTAMP,
        fontRevision=float(VERSION),
        # y=0 baseline, x=0 left sidebearing point, integer ppem scaling
        flags=0b1011,
        lowestRecPPEM=PIXELS_PER_EM,
    )
    fb.font.recalcTimestamp = False
    return fb.font


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make_font.py [OUTPUT.ttf]\n")
        return 2
    out = argv[1] if len(argv) == 2 else DEFAULT_OUTPUT
    with open(SOURCE, encoding="utf-8") as f:
        try:
            glyphs = parse_glyphs(f.read())
        except GlyphSourceError as e:
            sys.stderr.write("%s: %s\n" % (SOURCE, e))
            return 1
    font = build_font(glyphs)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    font.save(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
