"""Operations on glyph cells.

A glyph is a list of 16 integers, one per line, top line first; bit
(width - 1) is the leftmost pixel and 1 is ink. Half-width cells are 8
pixels wide, full-width cells 16.
"""

LINES = 16


def column(glyph, col, width=8):
    """The ink of one column as a tuple of 16 bits."""
    return tuple((line >> (width - 1 - col)) & 1 for line in glyph)


def blank_column(glyph, col, width=8):
    return not any(column(glyph, col, width))


def halve(glyph16):
    """16 columns to 8: an output column is ink when either source column is."""
    out = []
    for line in glyph16:
        half = 0
        for j in range(8):
            if (line >> (14 - 2 * j)) & 3:
                half |= 0x80 >> j
        out.append(half)
    return out


def left_half(glyph16):
    return [line >> 8 for line in glyph16]


def right_half(glyph16):
    return [line & 0xFF for line in glyph16]


def window(glyph16, start):
    """Eight columns of a full-width glyph starting at `start`; past the edge is blank."""
    return [((line << start) >> 8) & 0xFF for line in glyph16]


def crop_right(glyph16):
    """The eight columns that end at the glyph's rightmost ink (an opening bracket)."""
    width = 16
    while width > 0 and blank_column(glyph16, width - 1, 16):
        width -= 1
    return window(glyph16, max(width - 8, 0))


def crop_left(glyph16):
    """The eight columns from the glyph's leftmost ink (a closing bracket).

    A glyph narrower than eight columns keeps one blank column at its left,
    so that it does not touch the character before it.
    """
    lead = 0
    while lead < 16 and blank_column(glyph16, lead, 16):
        lead += 1
    width = 16
    while width > 0 and blank_column(glyph16, width - 1, 16):
        width -= 1
    start = lead
    if lead and width - lead < 8:
        start = lead - 1
    return window(glyph16, start)


def mirror(glyph):
    """Left to right; a glyph left with a blank right column moves one pixel right."""
    out = [int(f"{line:08b}"[::-1], 2) for line in glyph]
    if blank_column(out, 7):
        out = [line >> 1 for line in out]
    return out


def narrow(glyph):
    """Squeeze a glyph that uses all eight columns so it keeps a gap on the right.

    Remove a column that repeats its neighbour (a vertical stem two pixels
    wide), or move the glyph left when its two left columns are empty.
    """
    if blank_column(glyph, 7):
        return list(glyph)
    if blank_column(glyph, 0) and blank_column(glyph, 1):
        return [(line << 1) & 0xFF for line in glyph]
    for col in (4, 3):
        if column(glyph, col) == column(glyph, col + 1):
            keep = 0xFF << (8 - col) & 0xFF  # columns left of `col`
            return [(line & keep) | ((line << 1) & ~keep & 0xFE) for line in glyph]
    return list(glyph)


def voiced(glyph):
    """Add the voiced mark (two short strokes) in the top right corner."""
    out = list(glyph)
    for y in (0, 1):
        out[y] = (out[y] & 0xF8) | 0b101
    return out


def semi_voiced(glyph):
    """Add the semi-voiced mark (a small ring) in the top right corner."""
    ring = (0b010, 0b101, 0b101, 0b010)
    out = list(glyph)
    for y, bits in enumerate(ring):
        out[y] = (out[y] & 0xF8) | bits
    return out


def parse_art(lines, width):
    """Rows of '#' (ink) and '.' (paper) to a list of integers."""
    out = []
    for text in lines:
        if len(text) != width or set(text) - {"#", "."}:
            raise ValueError(f"bad glyph line {text!r}")
        out.append(int(text.replace("#", "1").replace(".", "0"), 2))
    return out


def art_blocks(text, width, height, top, pad=0):
    """Glyphs drawn side by side, `height` lines each, blocks one after another.

    Lines starting with '#' followed by a space are captions and skipped;
    every other non-empty line is one row of every glyph of its block,
    separated by single spaces. Each glyph is placed from line `top` of a
    16-line cell, with `pad` blank columns added on its right.
    """
    rows = [line.strip().strip('"') for line in text.splitlines()]
    rows = [r for r in rows if r and not r.startswith("# ")]
    if len(rows) % height:
        raise ValueError("glyph blocks of uneven height")
    glyphs = []
    for b in range(0, len(rows), height):
        block = [r.split(" ") for r in rows[b : b + height]]
        for g in range(len(block[0])):
            art = parse_art([line[g] for line in block], width)
            cell = [0] * LINES
            cell[top : top + height] = [line << pad for line in art]
            glyphs.append(cell)
    return glyphs
