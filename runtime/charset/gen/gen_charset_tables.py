#!/usr/bin/env python3
"""Writes runtime/charset/wyr_charset_tables.cpp: the built-in GBK and Big5 code tables.

Run once by hand when the tables must change; its output is committed, so neither the
build nor the engine needs iconv. It asks glibc's iconv(3) (through ctypes) for the code
point of every two-byte code of the two tables' fixed row layouts, then applies the
places where our tables deliberately differ from glibc:

  GBK   D7FA-D7FE     no character (0xFFFF), so every conversion of them fails
  GBK   FE50-FEA0     private-use points U+E815-U+E863 in code order (glibc has
                      nothing there), except FE80, which is U+003F
  Big5  A15A A1C3 A1C5 A1FE A240 A2CC A2CE C7FD C7FE
                      no character (glibc maps them)

Usage: python3 runtime/charset/gen/gen_charset_tables.py [OUTPUT]
"""

import ctypes
import ctypes.util
import sys

NONE = 0xFFFF

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p,
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]
ICONV_FAILED = ctypes.c_size_t(-1).value


class Decoder:
    """One glibc converter from a double-byte code page to UTF-16BE."""

    def __init__(self, charset):
        self.cd = libc.iconv_open(b"UTF-16BE", charset.encode())
        if self.cd in (None, ICONV_FAILED):
            sys.exit(f"iconv_open({charset}) failed")

    def code_point(self, code):
        """The code point of one two-byte code, or NONE when glibc maps nothing there."""
        libc.iconv(self.cd, None, None, None, None)
        src = ctypes.create_string_buffer(bytes([code >> 8, code & 0xFF]), 2)
        dst = ctypes.create_string_buffer(8)
        sp = ctypes.c_char_p(ctypes.addressof(src))
        dp = ctypes.c_char_p(ctypes.addressof(dst))
        sl = ctypes.c_size_t(2)
        dl = ctypes.c_size_t(8)
        rc = libc.iconv(self.cd, ctypes.byref(sp), ctypes.byref(sl), ctypes.byref(dp), ctypes.byref(dl))
        if rc == ICONV_FAILED or sl.value != 0 or 8 - dl.value != 2:
            return NONE  # unmapped, or outside the basic plane (never for these tables)
        out = dst.raw[:2]
        return (out[0] << 8) | out[1]


def trails(first, last):
    return [t for t in range(first, last + 1) if t != 0x7F]


def gbk_codes(gbk):
    """Codes of the GBK table in table order, plus the codes of the A1-A9 rows."""
    codes = []
    for lead in range(0x81, 0xA1):
        codes += [(lead << 8) | t for t in trails(0x40, 0xFE)]
    # Rows A1-A9 hold only the codes the code page defines there (868 of them).
    a1a9 = []
    for lead in range(0xA1, 0xAA):
        a1a9 += [(lead << 8) | t for t in trails(0x40, 0xFE) if gbk.code_point((lead << 8) | t) != NONE]
    codes += a1a9
    for lead in range(0xAA, 0xB0):
        codes += [(lead << 8) | t for t in trails(0x40, 0xA0)]
    for lead in range(0xB0, 0xF8):
        codes += [(lead << 8) | t for t in trails(0x40, 0xFE)]
    for lead in range(0xF8, 0xFF):
        codes += [(lead << 8) | t for t in trails(0x40, 0xA0)]
    return codes, a1a9


def big5_codes():
    codes = []
    for lead in range(0xA1, 0xFA):
        if lead == 0xC8:
            continue
        for t in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
            code = (lead << 8) | t
            if 0xA3C0 <= code <= 0xA3FE or code > 0xF9D5:
                continue
            codes.append(code)
    return codes


def gbk_value(gbk, code):
    if 0xD7FA <= code <= 0xD7FE:
        return NONE
    if 0xFE50 <= code <= 0xFEA0:
        if code == 0xFE80:
            return 0x003F
        offset = (code & 0xFF) - 0x50
        if code > 0xFE80:
            offset -= 2  # FE7F is no code and FE80 is taken out of the run
        return 0xE815 + offset
    return gbk.code_point(code)


BIG5_NONE = {0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE, 0xC7FD, 0xC7FE}


def emit_array(out, ctype, name, values, per_line=12):
    out.append(f"extern const {ctype} {name}[{len(values)}] = {{")
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        if ctype == "int16_t":
            out.append("    " + ", ".join(str(v) for v in chunk) + ",")
        else:
            out.append("    " + ", ".join(f"0x{v:04X}" for v in chunk) + ",")
    out.append("};")
    out.append("")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "runtime/charset/wyr_charset_tables.cpp"
    gbk = Decoder("GBK")
    big5 = Decoder("BIG5")

    gcodes, a1a9 = gbk_codes(gbk)
    assert len(gcodes) == 21876, len(gcodes)
    assert len(a1a9) == 868, len(a1a9)
    gvalues = [gbk_value(gbk, c) for c in gcodes]
    # The rows outside A1-A9 are complete in glibc except the places overridden above.
    for c, v in zip(gcodes, gvalues):
        if v == NONE:
            assert 0xD7FA <= c <= 0xD7FE, hex(c)

    bcodes = big5_codes()
    assert len(bcodes) == 13712, len(bcodes)
    bvalues = [NONE if c in BIG5_NONE else big5.code_point(c) for c in bcodes]

    # Position of each A1-A9 code within its run, by (lead - 0xA1) * 190 + trail slot.
    a1a9_index = [-1] * (9 * 190)
    for pos, code in enumerate(a1a9):
        lead, t = code >> 8, code & 0xFF
        slot = t - 0x40 if t < 0x7F else t - 0x41
        a1a9_index[(lead - 0xA1) * 190 + slot] = pos

    out = [
        "// Generated by runtime/charset/gen/gen_charset_tables.py from glibc's iconv tables,",
        "// with the deliberate differences listed there. Do not edit by hand: run the script.",
        "#include \"runtime/charset/wyr_charset_tables.h\"",
        "",
        "// GBK code points in table order (0xFFFF: no character).",
    ]
    emit_array(out, "uint16_t", "kWyrGbkTable", gvalues)
    out.append("// The codes of rows A1-A9 in table order.")
    emit_array(out, "uint16_t", "kWyrGbkA1A9Codes", a1a9)
    out.append("// For rows A1-A9, (lead - 0xA1) * 190 + trail slot -> position in kWyrGbkA1A9Codes or -1.")
    emit_array(out, "int16_t", "kWyrGbkA1A9Index", a1a9_index, per_line=19)
    out.append("// Big5 code points in table order (0xFFFF: no character).")
    emit_array(out, "uint16_t", "kWyrBig5Table", bvalues)
    with open(path, "w") as f:
        f.write("\n".join(out))
    print(f"wrote {path}: GBK {len(gvalues)}, Big5 {len(bvalues)}")


if __name__ == "__main__":
    main()
