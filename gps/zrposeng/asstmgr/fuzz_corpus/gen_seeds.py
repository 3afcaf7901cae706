#!/usr/bin/env python3
"""Writes the seed inputs of the ephemeris fuzz targets (run from this directory)."""
import struct

P = [
    [1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23],
    [2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24],
    [1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22],
    [2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23],
    [1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24],
    [3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24],
]
USES29 = [1, 0, 1, 0, 0, 1]


def parity(d, d29, d30):
    p = 0
    for i, eq in enumerate(P):
        b = d29 if USES29[i] else d30
        for k in eq:
            b ^= (d >> (24 - k)) & 1
        p = (p << 1) | b
    return p


def encode(data):
    out, d29, d30 = [], 0, 0
    for i, d in enumerate(data):
        if i in (1, 9):
            for t in range(4):
                c = (d & ~3) | t
                if parity(c, d29, d30) & 3 == 0:
                    d = c
                    break
        p = parity(d, d29, d30)
        out.append((d << 6) | p)
        d29, d30 = (p >> 1) & 1, p & 1
    return out


def subframe(sv, frame_tow, sid, words):
    tow = frame_tow + 6 * sid
    data = [0x8B << 16, ((tow % 604800 // 6) & 0x1FFFF) << 7 | sid << 2] + words
    rec = struct.pack("<BHI", sv, 1000, tow)
    return rec + b"".join(struct.pack("<I", w) for w in encode(data))


EPH = [
    [0x89C141, 0x000000, 0x000000, 0x000000, 0x0000F5, 0x795460, 0x00FFF0, 0x3FF000],
    [0x7956A3, 0x2B4F12, 0x345678, 0x00FF01, 0x23E40B, 0x0A2FA1, 0x0D5A6B, 0x546000],
    [0xFFF229, 0x123456, 0x0022A3, 0x3344FF, 0x2A1B28, 0x98BCDE, 0xFFAA00, 0x79FE00],
]

for flags, name in ((3, "stitch"), (2, "repeat")):
    out = bytes([flags])
    for f in range(2):
        for sid in (1, 2, 3):
            out += subframe(7, 345000 + 30 * f, sid, EPH[sid - 1])
    out += subframe(68, 345060, 1, EPH[0]) + subframe(9, 345060, 4, [0] * 8)
    open(f"subframes/{name}.bin", "wb").write(out)

words = [0x1C000000 | i for i in range(18)]
for ver, kind in ((8, b"\x00"), (7, b""), (5, b"")):
    body = kind + b"".join(struct.pack("<I", w) for w in words)
    open(f"eph_nv/v{ver}.bin", "wb").write(bytes([ver, 1]) + body)
