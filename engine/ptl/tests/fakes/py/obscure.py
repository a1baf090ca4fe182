#!/usr/bin/python3
"""A second implementation of the peer-to-peer stack's obfuscation, for tests.

Written from the scheme alone: a key header of L = (byte 4 & 3) + 9 bytes whose
first little-endian word carries the variant in its top three bits and whose last
two bytes are check bytes, then data combined with a keystream made from the header.
The four one-byte constants come from the command line, so the test names the values
the engine uses and a mismatch shows up as a failed row.

Usage: obscure.py M K A C   (decimal constants), then one request per line on stdin,
one answer per line on stdout (hex texts, "-" for empty data):
  header VARIANT RAND12HEX          -> the header made from those 12 random bytes
  check HEADERHEX                   -> "ok L" or "bad"
  scramble HEADERHEX DATAHEX [N...] -> data scrambled behind that header; the
                                       optional counts split it into calls
  unscramble HEADERHEX DATAHEX [N...]
  udp-decrypt DATAHEX               -> "VARIANT DATAHEX" (0 and the input for plain)
"""
import os
import sys

# The four constants: from the command line when run, from configure() when imported
# (udt_peer.py scrambles its datagrams with this module).
M = K = A = C = 0


def configure(m, k, a, c):
    global M, K, A, C
    M, K, A, C = (int(x) & 0xFF for x in (m, k, a, c))


def udp_encrypt(variant, data):
    """A datagram scrambled as the engine sends it: a fresh key header, then the data."""
    header = make_header(variant, os.urandom(12))
    return header + Stream(header, variant).run(data, True)


def udp_decrypt(data):
    """(variant, data) as a receiver gets them: 0 and the input for a plain datagram."""
    v = variant_of(data)
    length = check(data) if v else None
    if not v or length is None:
        return 0, data
    return v, Stream(data[:length], v).run(data[length:], False)


def checks(last, length):
    c1 = ((last * M) & 0xFF) ^ ((length * K) & 0xFF)
    c2 = ((c1 * M) & 0xFF) ^ ((length * K + A) & 0xFF)
    return c1, c2


def header_length(byte4):
    return (byte4 & 3) + 9


def make_header(variant, rand):
    b = bytearray(rand[:12])
    b[3] = (b[3] & 0x1F) | (variant << 5)
    length = header_length(b[4])
    c1, c2 = checks(b[length - 3], length)
    b[length - 2] = c1
    b[length - 1] = c2
    return bytes(b[:length])


def check(data):
    if len(data) < 5:
        return None
    length = header_length(data[4])
    if len(data) < length:
        return None
    c1, c2 = checks(data[length - 3], length)
    if data[length - 2] != c1 or data[length - 1] != c2:
        return None
    return length


def variant_of(data):
    if len(data) < 4:
        return 0
    word = int.from_bytes(data[:4], "little")
    v = word >> 29
    return v if 1 <= v <= 3 else 0


class Stream:
    def __init__(self, header, variant):
        self.key = bytearray(header)
        self.pos = 0
        self.variant = variant

    def run(self, data, scramble):
        out = bytearray()
        n = len(self.key)
        for x in data:
            p = self.pos
            q = 0 if p + 1 == n else p + 1
            self.key[p] ^= (self.key[q] + C) & 0xFF
            k = self.key[p]
            if self.variant == 1:
                y = x ^ k
            elif self.variant == 2:
                y = (x + k) & 0xFF if scramble else (x - k) & 0xFF
            else:
                y = (k - x) & 0xFF
            out.append(y)
            self.pos = q
        return bytes(out)


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def tohex(data):
    return data.hex() if data else "-"


def answer(words):
    op = words[0]
    if op == "header":
        return tohex(make_header(int(words[1]), unhex(words[2])))
    if op == "check":
        length = check(unhex(words[1]))
        return "bad" if length is None else "ok %d" % length
    if op in ("scramble", "unscramble"):
        header = unhex(words[1])
        data = unhex(words[2])
        splits = [int(w) for w in words[3:]] or [len(data)]
        stream = Stream(header, variant_of(header))
        out = bytearray()
        at = 0
        for n in splits:
            out += stream.run(data[at:at + n], op == "scramble")
            at += n
        out += stream.run(data[at:], op == "scramble")
        return tohex(bytes(out))
    if op == "udp-decrypt":
        v, plain = udp_decrypt(unhex(words[1]))
        return "%d %s" % (v, tohex(plain))
    return "error unknown request"


if __name__ == "__main__":
    configure(*sys.argv[1:5])
    for line in sys.stdin:
        words = line.split()
        if words:
            print(answer(words), flush=True)
