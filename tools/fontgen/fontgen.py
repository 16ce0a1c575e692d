#!/usr/bin/env python3
"""Builds the engine's built-in PC-98 character generator font.

Reads the 16-dot JIS X 0208 kanji font and the 8x16 JIS X 0201 font of the
Shinonome family (public domain, Debian package xfonts-shinonome), lays
their glyphs out the way the PC-98 CG ROM holds them, adds the PC-98
specific glyphs drawn in glyphs.py and writes the 2048x2048 one-bit BMP that
the font loader reads (524,350 bytes), optionally zlib-compressed. The same
inputs always give the same bytes.

Image layout (top-down pixel coordinates, 0 bit = ink in the file):
  8x16 one-byte (ANK) code c             x = 8c,            y = 0-15
  16x16 JIS code (first F, second S)      x = 16 (F - 20h),  y = 16 (S & 7Fh)
"""

import argparse
import os
import sys
import zlib

sys.dont_write_bytecode = True  # keep the source tree clean when tests run this
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ank8  # noqa: E402
import cellops  # noqa: E402
import glyphs  # noqa: E402
from pcf import PcfError, PcfFont  # noqa: E402

SIDE = 2048
STRIDE = SIDE // 8
HEADER_SIZE = 14 + 40 + 8
IMAGE_SIZE = STRIDE * SIDE
FILE_SIZE = HEADER_SIZE + IMAGE_SIZE  # 524,350

KANJI_FONT = "shnmk16.pcf.gz"
ANK_FONT = "shnm8x16r.pcf.gz"
DEFAULT_FONT_DIR = "/usr/share/fonts/X11/misc"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_OUTPUT = os.path.join(REPO, "display", "data", "builtin_font.bmp.z")
DEFAULT_TABLES = os.path.join(REPO, "display", "font_tables.cpp")

# The CG ROM follows the 1978 edition of JIS C 6226, the source fonts the
# 1983 edition. Four kanji moved to row 84 in 1983 ...
JIS78_MOVED = {0x3646: 0x7421, 0x4B6A: 0x7422, 0x4D5A: 0x7423, 0x596A: 0x7424}
# ... and 22 pairs of kanji traded places.
JIS78_SWAPPED = (
    (0x3033, 0x724D), (0x3229, 0x7274), (0x3342, 0x695A), (0x3349, 0x5978),
    (0x3376, 0x635E), (0x3443, 0x5E75), (0x3452, 0x6B5D), (0x375B, 0x7074),
    (0x395C, 0x6268), (0x3C49, 0x6922), (0x3F59, 0x7057), (0x4128, 0x6C4D),
    (0x445B, 0x5464), (0x4557, 0x626A), (0x456E, 0x5B6D), (0x4573, 0x5E39),
    (0x4676, 0x6D6E), (0x4768, 0x6A24), (0x4930, 0x5B58), (0x4B79, 0x5056),
    (0x4C79, 0x692E), (0x4F36, 0x6446),
)  # fmt: skip

# Cells of the symbol rows that the 1978 set leaves empty (cell = S - 20h,
# inclusive ranges). Rows 28h-2Ch are PC-98 rows filled below, 2Eh-2Fh and
# 74h-78h and 7Dh-7Fh hold nothing.
EMPTY_CELLS = {
    0x22: ((15, 94),),
    0x23: ((1, 15), (26, 32), (59, 64), (91, 94)),
    0x24: ((84, 94),),
    0x25: ((87, 94),),
    0x26: ((25, 32), (57, 94)),
    0x27: ((34, 48), (82, 94)),
    0x2D: ((31, 31), (55, 62), (93, 94)),
    0x4F: ((52, 94),),
    0x7C: ((79, 80),),
}
EMPTY_ROWS = {0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2E, 0x2F, *range(0x74, 0x79), 0x7D, 0x7E, 0x7F}

# One-byte codes F1h-F7h are the small kanji 円年月日時分秒.
ANK_KANJI = (0x315F, 0x472F, 0x376E, 0x467C, 0x3B7E, 0x4A2C, 0x4943)

# Half-width brackets of row 2Bh: (source, cell); an opening bracket keeps
# the right side of the full-width glyph, a closing one the left side.
HALF_BRACKETS = (
    (0x214C, 0x74), (0x214D, 0x75), (0x2152, 0x76), (0x2153, 0x77), (0x2154, 0x78),
    (0x2155, 0x79), (0x2158, 0x7A), (0x2159, 0x7B), (0x215A, 0x7C), (0x215B, 0x7D),
)  # fmt: skip


def source_code(jis):
    """The 1983 code whose glyph the 1978 cell `jis` shows."""
    jis = JIS78_MOVED.get(jis, jis)
    for a, b in JIS78_SWAPPED:
        if jis == a:
            return b
        if jis == b:
            return a
    return jis


def cell_holds_source_glyph(first, second):
    if first in EMPTY_ROWS:
        return False
    cell = second - 0x20
    return not any(lo <= cell <= hi for lo, hi in EMPTY_CELLS.get(first, ()))


class Image:
    """The 2048x2048 picture, top line first, 1 = ink until written out."""

    def __init__(self):
        self.pixels = bytearray(IMAGE_SIZE)

    def ank(self, code):
        return [self.pixels[y * STRIDE + code] for y in range(16)]

    def set_ank(self, code, glyph):
        for y, line in enumerate(glyph):
            self.pixels[y * STRIDE + code] = line

    def kanji(self, jis):
        at = 16 * (jis & 0x7F) * STRIDE + 2 * ((jis >> 8) - 0x20)
        return [(self.pixels[at + y * STRIDE] << 8) | self.pixels[at + y * STRIDE + 1] for y in range(16)]

    def set_kanji(self, jis, glyph16):
        at = 16 * (jis & 0x7F) * STRIDE + 2 * ((jis >> 8) - 0x20)
        for y, line in enumerate(glyph16):
            self.pixels[at + y * STRIDE] = line >> 8
            self.pixels[at + y * STRIDE + 1] = line & 0xFF

    def set_half(self, jis, glyph8):
        """Left half of a 16x16 cell; the right half is left as it is."""
        at = 16 * (jis & 0x7F) * STRIDE + 2 * ((jis >> 8) - 0x20)
        for y, line in enumerate(glyph8):
            self.pixels[at + y * STRIDE] = line

    def bmp(self):
        header = bytearray()
        header += b"BM" + FILE_SIZE.to_bytes(4, "little") + bytes(4) + HEADER_SIZE.to_bytes(4, "little")
        for value, size in ((40, 4), (SIDE, 4), (SIDE, 4), (1, 2), (1, 2), (0, 4), (IMAGE_SIZE, 4),
                            (0, 4), (0, 4), (2, 4), (2, 4)):  # fmt: skip
            header += value.to_bytes(size, "little")
        header += bytes((0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0))  # 0 black ink, 1 white paper
        out = bytearray(header)
        for y in reversed(range(SIDE)):  # bottom line first
            out += bytes(b ^ 0xFF for b in self.pixels[y * STRIDE : (y + 1) * STRIDE])
        assert len(out) == FILE_SIZE
        return bytes(out)


def build(font_dir):
    kanji_font = PcfFont(os.path.join(font_dir, KANJI_FONT))
    ank_font = PcfFont(os.path.join(font_dir, ANK_FONT))
    for font, size, charset in ((kanji_font, 16, "JISX0208"), (ank_font, 8, "JISX0201")):
        if (font.width, font.height) != (size, 16):
            raise SystemExit(f"{font.path}: expected {size}x16 cells, found {font.width}x{font.height}")
        if not str(font.properties.get("CHARSET_REGISTRY", "")).startswith(charset):
            raise SystemExit(f"{font.path}: expected a {charset} font")
    image = Image()

    # One-byte set: letters and katakana from the font, graphics by hand.
    for code in [*range(0x20, 0x7F), *range(0xA1, 0xE0)]:
        image.set_ank(code, ank_font.glyph(code))
    for code, glyph in glyphs.ank_graphics().items():
        image.set_ank(code, glyph)

    # Kanji and full-width symbols in the 1978 code assignment.
    for first in range(0x21, 0x80):
        for second in range(0x21, 0x7F):
            if cell_holds_source_glyph(first, second):
                glyph = kanji_font.glyph(source_code((first << 8) | second))
                if glyph is not None:
                    image.set_kanji((first << 8) | second, glyph)

    # PC-98 rows: half-width hiragana, full-width box drawing.
    for i, glyph in enumerate(glyphs.half_width_hiragana()):
        image.set_half(0x2B21 + i, glyph)
    box = glyphs.box_drawing()
    for jis, i in glyphs.BOX_IN_JIS_ROW8.items():
        if kanji_font.glyph(jis) != box[i]:
            raise SystemExit(f"box piece U+{0x2500 + i:04X} does not join the font's JIS {jis:04X}")
    for i, glyph in enumerate(box):
        image.set_kanji(0x2C24 + i, glyph)

    for i, jis in enumerate(ANK_KANJI):
        image.set_ank(0xF1 + i, cellops.halve(image.kanji(jis)))

    # Row 29h: the one-byte letters at half width, kept clear of the next cell.
    for code in range(0x21, 0x7F):
        glyph = image.ank(code)
        if 0x41 <= code <= 0x59 or 0x61 <= code <= 0x79:
            glyph = cellops.narrow(glyph)
        image.set_half(0x2900 | code, glyph)

    # Row 2Ah: half-width katakana, the rarer small and old forms, and the
    # voiced and semi-voiced syllables the one-byte set lacks.
    for i in range(63):
        image.set_half(0x2A21 + i, image.ank(0xA1 + i))
    for cell, jis in zip(range(0x60, 0x65), (0x2570, 0x2571, 0x256E, 0x2575, 0x2576)):  # ヰヱヮヵヶ
        image.set_half(0x2A00 | cell, cellops.halve(image.kanji(jis)))
    image.set_half(0x2A65, cellops.voiced(image.ank(0xB3)))  # ヴ
    for i in range(15):  # ガ to ド
        image.set_half(0x2A66 + i, cellops.voiced(image.ank(0xB6 + i)))
    for i in range(5):  # バ パ to ボ ポ
        image.set_half(0x2A75 + 2 * i, cellops.voiced(image.ank(0xCA + i)))
        image.set_half(0x2A76 + 2 * i, cellops.semi_voiced(image.ank(0xCA + i)))

    # Row 2Bh after the hiragana: half-width brackets and a dash.
    for jis, cell in HALF_BRACKETS:
        crop = cellops.crop_right if cell % 2 == 0 else cellops.crop_left
        image.set_half(0x2B00 | cell, crop(image.kanji(jis)))
    image.set_half(0x2B7E, image.ank(0x2D))

    image.set_ank(0xFC, cellops.mirror(image.ank(0x2F)))  # backslash: 5Ch is the yen sign
    return image


def reduce_to_8x8(glyph16):
    """8x16 to 8x8: each output line holds the ink of a pair of source lines,
    so that one-pixel strokes on either line survive."""
    return [glyph16[2 * i] | glyph16[2 * i + 1] for i in range(8)]


def ank8_glyph(image, code):
    """The 8x8 glyph of a one-byte code: drawn by hand for the letters, digits,
    signs and katakana, where halving smears the strokes; reduced from the
    8x16 glyph for the graphics, whose blocks and lines survive halving."""
    drawn = ank8.glyph_bytes(code)
    return drawn if drawn is not None else reduce_to_8x8(image.ank(code))


def _c_rows(glyph_list, indent="    "):
    return "\n".join(indent + "{" + ", ".join(f"0x{b:02X}" for b in g) + "}," for g in glyph_list)


def tables_source(image):
    """The display's built-in glyph tables as C++ source."""
    ank8_table = [ank8_glyph(image, c) for c in range(256)]
    low = [image.ank(c) for c in range(0x00, 0x20)]
    high = [[image.ank(c) for c in range(first, first + 32)] for first in (0x80, 0xE0)]
    rows = [[[line >> 8 for line in image.kanji((row << 8) | cell)] for cell in range(0x21, 0x7F)]
            for row in (0x29, 0x2A, 0x2B)]  # fmt: skip
    box = []
    for i in range(76):
        glyph = image.kanji(0x2C24 + i)
        box.append([b for line in glyph for b in (line >> 8, line & 0xFF)])
    out = [
        "// Generated by tools/fontgen/fontgen.py --tables from the same sources as the",
        "// built-in BMP font; do not edit by hand.",
        '#include "display/font.h"',
        "",
        "// 8x8 one-byte glyphs: 20h-7Eh and A1h-DFh drawn by hand, the rest reduced",
        "// from the 8x16 glyphs.",
        "const uint8_t font_builtin_ank8[256][8] = {",
        _c_rows(ank8_table),
        "};",
        "",
        "// 8x16 codes 00h-1Fh.",
        "const uint8_t font_builtin_ank_low[32][16] = {",
        _c_rows(low),
        "};",
        "",
        "// 8x16 codes 80h-9Fh, then E0h-FFh.",
        "const uint8_t font_builtin_ank_high[2][32][16] = {",
        *(f"    {{\n{_c_rows(part, '        ')}\n    }}," for part in high),
        "};",
        "",
        "// Left halves of JIS rows 29h, 2Ah and 2Bh, cells 21h-7Eh.",
        "const uint8_t font_builtin_rows[3][94][16] = {",
        *(f"    {{\n{_c_rows(part, '        ')}\n    }}," for part in rows),
        "};",
        "",
        "// JIS 2C24h-2C6Fh, box drawing: line i is bytes 2i (left half) and 2i+1 (right half).",
        "const uint8_t font_builtin_box[76][32] = {",
        _c_rows(box),
        "};",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fonts", default=DEFAULT_FONT_DIR, help="folder of the Shinonome PCF fonts")
    parser.add_argument("--bmp", help="write the BMP here")
    parser.add_argument("--zlib", help="write the zlib-compressed BMP here")
    parser.add_argument("--tables", help="write the display's built-in glyph tables (C++) here")
    args = parser.parse_args()
    if not args.bmp and not args.zlib and not args.tables:
        args.zlib = DEFAULT_OUTPUT
        args.tables = DEFAULT_TABLES
    try:
        image = build(args.fonts)
    except (OSError, PcfError) as e:
        raise SystemExit(f"fontgen: {e}")
    bmp = image.bmp()
    if args.tables:
        with open(args.tables, "w", encoding="ascii") as f:
            f.write(tables_source(image))
    if args.bmp:
        with open(args.bmp, "wb") as f:
            f.write(bmp)
    if args.zlib:
        packed = zlib.compress(bmp, 9)
        with open(args.zlib, "wb") as f:
            f.write(packed)
        print(f"{args.zlib}: {len(packed)} bytes ({len(bmp)} inflated)")


if __name__ == "__main__":
    main()
