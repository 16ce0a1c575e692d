#!/usr/bin/env python3
"""Generate the code-conversion tables of util/codecnv_tables.cpp.

Run by hand (the build never runs it) on a glibc system with the CP932 and
ISO-2022-JP iconv modules:

    python3 tools/gen_codecnv.py

Sources:
- Shift-JIS: glibc's CP932 (Microsoft code page 932: NEC special characters,
  NEC-selected and IBM extensions, user-defined area F040h-F9FCh), plus the
  single bytes Windows also maps that glibc refuses: 80h -> U+0080,
  A0h -> U+F8F0, FDh-FFh -> U+F8F1-U+F8F3.
- JIS: glibc's ISO-2022-JP (JIS X 0208), changed where the PC-98 character set
  differs (see pc98_jis_deviations).

The reverse direction (Unicode to Shift-JIS, for host names shown to DOS)
goes to util/codecnv_reverse_tables.cpp: glibc's CP932 choice for every
BMP code point, plus U+00A5 -> 5Ch, U+00A2 -> 8191h and U+00AC -> 81CAh.

It also writes tests/util/codecnv_reference.h: checksums of the mappings
taken straight from iconv, so the tests can check every code without a copy
of the tables. The output is deterministic.
"""
import ctypes
import ctypes.util
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# --- iconv through libc ----------------------------------------------------
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p,
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
ICONV_FAIL = ctypes.c_size_t(-1).value


def open_converter(source):
    cd = libc.iconv_open(b"UTF-32LE", source)
    if cd is None or cd == ICONV_FAIL:
        sys.exit("gen_codecnv: iconv has no converter from %s" % source.decode())
    return cd


def convert(cd, data):
    """Whole-input conversion; None when iconv refuses any of it."""
    libc.iconv(cd, None, None, None, None)
    inbuf = ctypes.create_string_buffer(data, len(data))
    outbuf = ctypes.create_string_buffer(64)
    inp, inleft = ctypes.c_char_p(ctypes.addressof(inbuf)), ctypes.c_size_t(len(data))
    outp, outleft = ctypes.c_char_p(ctypes.addressof(outbuf)), ctypes.c_size_t(64)
    if libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft)) == ICONV_FAIL:
        return None
    if libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft)) == ICONV_FAIL:
        return None
    raw = outbuf.raw[:64 - outleft.value]
    return [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]


def single_code(cd, data):
    out = convert(cd, data)
    if out is None:
        return 0
    if len(out) != 1 or out[0] > 0xFFFF:
        sys.exit("gen_codecnv: unexpected mapping of %s: %s" % (data.hex(), out))
    return out[0]


# --- Shift-JIS -------------------------------------------------------------
LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))
SJIS_UNASSIGNED = 0x30FB
SJIS_SINGLE_EXTRA = {0x80: 0x0080, 0xA0: 0xF8F0, 0xFD: 0xF8F1, 0xFE: 0xF8F2, 0xFF: 0xF8F3}


def build_sjis():
    cd = open_converter(b"CP932")
    single = [0] * 256
    for b in range(256):
        if b in LEADS:
            continue
        single[b] = SJIS_SINGLE_EXTRA.get(b) or single_code(cd, bytes([b]))
        if single[b] == 0 and b != 0:
            sys.exit("gen_codecnv: CP932 leaves single byte %02X unmapped" % b)
    double = {}
    for lead in LEADS:
        for trail in range(256):
            double[(lead, trail)] = single_code(cd, bytes([lead, trail]))
    for (lead, trail), code in double.items():
        if code and trail not in TRAILS:
            sys.exit("gen_codecnv: CP932 maps %02X%02X outside the trail ranges" % (lead, trail))
    return single, double


# --- Unicode to Shift-JIS -----------------------------------------------
REVERSE_EXTRA = {0x00A5: 0x5C, 0x00A2: 0x8191, 0x00AC: 0x81CA}


def build_reverse():
    """BMP code point -> Shift-JIS code (0 = unmapped), ASCII left out."""
    cd = libc.iconv_open(b"CP932", b"UTF-32LE")
    if cd is None or cd == ICONV_FAIL:
        sys.exit("gen_codecnv: iconv has no converter to CP932")
    table = {}
    for code in range(0x80, 0x10000):
        if 0xD800 <= code <= 0xDFFF:
            continue
        data = code.to_bytes(4, "little")
        libc.iconv(cd, None, None, None, None)
        inbuf = ctypes.create_string_buffer(data, 4)
        outbuf = ctypes.create_string_buffer(8)
        inp, inleft = ctypes.c_char_p(ctypes.addressof(inbuf)), ctypes.c_size_t(4)
        outp, outleft = ctypes.c_char_p(ctypes.addressof(outbuf)), ctypes.c_size_t(8)
        if libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp),
                      ctypes.byref(outleft)) == ICONV_FAIL:
            continue
        raw = outbuf.raw[:8 - outleft.value]
        if len(raw) == 1:
            table[code] = raw[0]
        elif len(raw) == 2:
            table[code] = raw[0] << 8 | raw[1]
        else:
            sys.exit("gen_codecnv: unexpected CP932 output for U+%04X" % code)
    table.update(REVERSE_EXTRA)
    return table


def write_reverse(table):
    pages = sorted({code >> 8 for code in table})
    out = [
        "// Generated by tools/gen_codecnv.py from glibc iconv (UTF-32 to CP932)",
        "// with three extra mappings. Do not edit.",
        '#include "util/codecnv_tables.h"',
        "",
        "// clang-format off",
        "const std::uint8_t codecnv_unicode_page[256] = {",
    ]
    index = [0] * 256
    for i, page in enumerate(pages):
        index[page] = i + 1
    for i in range(0, 256, 16):
        out.append("    " + " ".join("%d," % v for v in index[i:i + 16]))
    out += ["};", "",
            "const std::uint16_t codecnv_unicode_sjis[CODECNV_UNICODE_PAGES][256] = {",
            "    {},"]
    for page in pages:
        out.append("    {// U+%02Xxx" % page)
        out.extend(rows_of([table.get(page << 8 | low, 0) for low in range(256)], indent="     "))
        out.append("    },")
    out.append("};")
    out.append("static_assert(%d + 1 == CODECNV_UNICODE_PAGES);" % len(pages))
    return "\n".join(out) + "\n"


# --- JIS -------------------------------------------------------------------
JIS_RANGE = range(0x21, 0x7F)
# Whole rows where the PC-98 set differs from JIS X 0208: row 8 (the JIS box
# pieces, absent), rows 11-12 (PC-98 line pieces), row 13 (NEC specials) and
# rows 89-92 (NEC-selected IBM extensions).
DEVIATING_ROWS = (0x28, 0x2B, 0x2C, 0x2D, 0x79, 0x7A, 0x7B, 0x7C)
DEVIATING_CELLS = {0x2131: 0x203E, 0x213D: 0x2014, 0x216F: 0x00A5}

# Rows 11 and 12: cells 24h-6Fh as runs of (first cell, last cell, code), the
# thin/thick variants of each junction that the PC-98 draws with its own
# glyphs collapse onto one box-drawing character.
LINE_PIECES = [
    (0x30, 0x32, 0x250C), (0x33, 0x33, 0x250F), (0x34, 0x36, 0x2510), (0x37, 0x37, 0x2513),
    (0x38, 0x3A, 0x2514), (0x3B, 0x3B, 0x2517), (0x3C, 0x3E, 0x2518), (0x3F, 0x3F, 0x251B),
    (0x40, 0x43, 0x251C), (0x44, 0x44, 0x2520), (0x45, 0x46, 0x251C), (0x47, 0x47, 0x2523),
    (0x48, 0x4B, 0x2524), (0x4C, 0x4C, 0x2528), (0x4D, 0x4E, 0x2524), (0x4F, 0x4F, 0x252B),
    (0x50, 0x53, 0x252C), (0x54, 0x54, 0x252F), (0x55, 0x56, 0x252C), (0x57, 0x57, 0x2533),
    (0x58, 0x5B, 0x2534), (0x5C, 0x5C, 0x2537), (0x5D, 0x5E, 0x2534), (0x5F, 0x5F, 0x253B),
    (0x60, 0x6E, 0x253C), (0x6F, 0x6F, 0x254B),
]


def jis_to_sjis(row, cell):
    lead = ((row + 1) >> 1) + 0x70
    if lead >= 0xA0:
        lead += 0x40
    if row & 1:
        trail = cell + 0x1F + (1 if cell + 0x1F >= 0x7F else 0)
    else:
        trail = cell + 0x7E
    return lead, trail


def build_jis(sjis_double):
    cd = open_converter(b"ISO-2022-JP")
    iso = {}
    for row in JIS_RANGE:
        for cell in JIS_RANGE:
            iso[(row, cell)] = single_code(cd, b"\x1b$B" + bytes([row, cell]) + b"\x1b(B")
    table = dict(iso)
    for row in DEVIATING_ROWS:
        for cell in JIS_RANGE:
            table[(row, cell)] = 0
    for code, value in DEVIATING_CELLS.items():
        table[(code >> 8, code & 0xFF)] = value
    for row in (0x2B, 0x2C):
        for i, cell in enumerate(range(0x24, 0x30)):
            table[(row, cell)] = 0x2500 + i % 4
        for first, last, code in LINE_PIECES:
            for cell in range(first, last + 1):
                table[(row, cell)] = code
    table[(0x2B, 0x22)] = 0x301D
    table[(0x2B, 0x23)] = 0x301F
    # The NEC rows are the characters code page 932 has at the same place.
    for row in (0x2D, 0x79, 0x7A, 0x7B, 0x7C):
        for cell in JIS_RANGE:
            table[(row, cell)] = sjis_double[jis_to_sjis(row, cell)]
    table[(0x7C, 0x7C)] = 0x00A6
    return iso, table


# --- reference checksums ---------------------------------------------------
def fnv1a64(data, h=0xCBF29CE484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def sjis_pair_output(single, double, a, b):
    """UTF-8 the converter gives for the two source bytes a, b."""
    if a in LEADS:
        return chr(double[(a, b)] or SJIS_UNASSIGNED).encode("utf-8")
    out = chr(single[a]).encode("utf-8")
    if b not in LEADS:  # a lead byte as the last source byte is dropped
        out += chr(single[b]).encode("utf-8")
    return out


# --- output ----------------------------------------------------------------
def rows_of(values, per_line=12, indent="    "):
    for i in range(0, len(values), per_line):
        yield indent + " ".join("0x%04X," % v for v in values[i:i + per_line])


def write_tables(single, double, jis):
    out = [
        "// Generated by tools/gen_codecnv.py from glibc iconv (CP932, ISO-2022-JP)",
        "// with the PC-98 character set's differences applied. Do not edit.",
        '#include "util/codecnv_tables.h"',
        "",
        "// clang-format off",
        "const std::uint16_t codecnv_sjis_single[256] = {",
        *rows_of(single),
        "};",
        "",
        "const std::uint16_t codecnv_sjis_double[CODECNV_SJIS_LEADS][CODECNV_SJIS_TRAILS] = {",
    ]
    for lead in LEADS:
        out.append("    {// %02Xxx" % lead)
        out.extend(rows_of([double[(lead, t)] for t in TRAILS], indent="     "))
        out.append("    },")
    out += ["};", "", "const std::uint16_t codecnv_jis_table[CODECNV_JIS_CELLS][CODECNV_JIS_CELLS] = {"]
    for row in JIS_RANGE:
        out.append("    {// %02Xxx" % row)
        out.extend(rows_of([jis[(row, c)] for c in JIS_RANGE], indent="     "))
        out.append("    },")
    out.append("};")
    return "\n".join(out) + "\n"


def write_reference(single, double, iso):
    stream = b"".join(sjis_pair_output(single, double, a, b) for a in range(256) for b in range(256))
    kept = b"".join(iso[(r, c)].to_bytes(2, "little") for r in JIS_RANGE if r not in DEVIATING_ROWS
                    for c in JIS_RANGE if (r << 8 | c) not in DEVIATING_CELLS)
    return "\n".join([
        "#pragma once",
        "// Generated by tools/gen_codecnv.py straight from glibc iconv. Do not edit.",
        "#include <cstdint>",
        "",
        "// clang-format off",
        "// FNV-1a 64 over the UTF-8 of every two-byte Shift-JIS source 00 00 .. FF FF",
        "// (first byte major), each converted on its own with source length 2.",
        "constexpr std::uint64_t kSjisPairsUtf8Bytes = %d;" % len(stream),
        "constexpr std::uint64_t kSjisPairsUtf8Fnv = 0x%016XULL;" % fnv1a64(stream),
        "",
        "// FNV-1a 64 over the ISO-2022-JP code of every JIS X 0208 row and cell",
        "// (row major, 16-bit little-endian, 0 when unmapped), leaving out rows 8,",
        "// 11, 12, 13, 89-92 and the cells 2131h, 213Dh and 216Fh.",
        "constexpr std::uint64_t kJisIso2022Cells = %d;" % (len(kept) // 2),
        "constexpr std::uint64_t kJisIso2022Fnv = 0x%016XULL;" % fnv1a64(kept),
        "",
    ])


def main():
    single, double = build_sjis()
    iso, jis = build_jis(double)
    files = {
        "util/codecnv_tables.cpp": write_tables(single, double, jis),
        "tests/util/codecnv_reference.h": write_reference(single, double, iso),
        "util/codecnv_reverse_tables.cpp": write_reverse(build_reverse()),
    }
    for name, text in files.items():
        with open(os.path.join(ROOT, name), "w", newline="\n") as f:
            f.write(text)
        print("wrote", name)


if __name__ == "__main__":
    main()
