"""Reader for the X11 Portable Compiled Format (PCF) bitmap fonts.

Only what a fixed-cell font needs: properties, glyph metrics, glyph bitmaps
and the code-to-glyph table. Glyphs come back as lists of row integers,
bit (width - 1) the leftmost pixel, already placed in the font's cell.
"""

import gzip
import struct

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_GLYPH_PAD_MASK = 3
PCF_BYTE_MASK = 1 << 2  # integers most significant byte first
PCF_BIT_MASK = 1 << 3  # bitmap bytes hold the leftmost pixel in bit 7
PCF_SCAN_UNIT_MASK = 3 << 4
PCF_COMPRESSED_METRICS = 0x100


class PcfError(Exception):
    pass


class _Table:
    def __init__(self, data, offset, size):
        self.data = data
        self.pos = offset
        self.end = offset + size
        (self.format,) = struct.unpack_from("<i", data, offset)
        self.pos += 4
        self.order = ">" if self.format & PCF_BYTE_MASK else "<"

    def read(self, fmt):
        fmt = self.order + fmt
        size = struct.calcsize(fmt)
        if self.pos + size > self.end:
            raise PcfError("table truncated")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values if len(values) > 1 else values[0]


class PcfFont:
    """A loaded PCF font; glyph(code) gives the rows of one cell."""

    def __init__(self, path):
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as f:
            data = f.read()
        if data[:4] != b"\x01fcp":
            raise PcfError(f"{path}: not a PCF font")
        (count,) = struct.unpack_from("<i", data, 4)
        tables = {}
        for i in range(count):
            kind, _fmt, size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
            tables[kind] = (offset, size)
        for kind in (PCF_PROPERTIES, PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS):
            if kind not in tables:
                raise PcfError(f"{path}: table {kind:#x} missing")
        self.path = path
        self.properties = self._read_properties(data, *tables[PCF_PROPERTIES])
        self.metrics = self._read_metrics(data, *tables[PCF_METRICS])
        self.bitmaps = self._read_bitmaps(data, *tables[PCF_BITMAPS])
        self.encoding = self._read_encodings(data, *tables[PCF_BDF_ENCODINGS])
        accel = tables.get(PCF_BDF_ACCELERATORS) or tables.get(PCF_ACCELERATORS)
        if accel is None:
            raise PcfError(f"{path}: no accelerator table")
        self.ascent, self.descent = self._read_accelerators(data, *accel)
        self.height = self.ascent + self.descent
        self.width = max(m[2] for m in self.metrics)  # the cell: widest advance

    @staticmethod
    def _read_properties(data, offset, size):
        t = _Table(data, offset, size)
        n = t.read("i")
        raw = [t.read("ibi") for _ in range(n)]
        t.pos += (4 - (n & 3)) & 3
        string_size = t.read("i")
        strings = data[t.pos : t.pos + string_size]

        def text(at):
            return strings[at : strings.index(b"\0", at)].decode("latin-1")

        return {text(name): (text(value) if is_text else value) for name, is_text, value in raw}

    @staticmethod
    def _read_accelerators(data, offset, size):
        t = _Table(data, offset, size)
        t.pos += 8  # eight one-byte flags
        return t.read("ii")

    @staticmethod
    def _read_metrics(data, offset, size):
        t = _Table(data, offset, size)
        if t.format & PCF_COMPRESSED_METRICS:
            n = t.read("h")
            return [tuple(v - 0x80 for v in t.read("5B")) for _ in range(n)]
        n = t.read("i")
        return [t.read("5hH")[:5] for _ in range(n)]

    @staticmethod
    def _read_bitmaps(data, offset, size):
        t = _Table(data, offset, size)
        if (t.format & PCF_SCAN_UNIT_MASK) != 0 or not (t.format & PCF_BIT_MASK):
            raise PcfError("only byte-wide, most-significant-bit-first bitmaps are handled")
        n = t.read("i")
        offsets = [t.read("i") for _ in range(n)]
        sizes = [t.read("i") for _ in range(4)]
        base = t.pos
        pad = 1 << (t.format & PCF_GLYPH_PAD_MASK)
        total = sizes[t.format & PCF_GLYPH_PAD_MASK]
        return pad, data[base : base + total], offsets

    @staticmethod
    def _read_encodings(data, offset, size):
        t = _Table(data, offset, size)
        min2, max2, min1, max1, _default = t.read("5h")
        table = {}
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                index = t.read("H")
                if index != 0xFFFF:
                    table[(b1 << 8) | b2] = index
        return table

    def glyph(self, code):
        """Rows of the cell (self.width x self.height), or None when absent."""
        index = self.encoding.get(code)
        if index is None:
            return None
        lsb, rsb, _advance, ascent, descent = self.metrics[index]
        pad, bits, offsets = self.bitmaps
        width = rsb - lsb
        stride = ((width + 7) // 8 + pad - 1) // pad * pad
        rows = [0] * self.height
        at = offsets[index]
        for r in range(ascent + descent):
            y = self.ascent - ascent + r
            line = int.from_bytes(bits[at + r * stride : at + r * stride + stride], "big")
            line >>= stride * 8 - width  # keep the glyph's own columns
            if 0 <= y < self.height:
                # Column c of the glyph lands on cell column lsb + c.
                shift = self.width - lsb - width
                rows[y] = (line << shift if shift >= 0 else line >> -shift) & ((1 << self.width) - 1)
        return rows
