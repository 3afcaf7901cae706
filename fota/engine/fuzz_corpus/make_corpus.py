#!/usr/bin/env python3
"""Writes the seed inputs of the package fuzz target (first byte: operation selector)."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "package")
V = 70150


def seal(b):
    b = bytearray(b)
    struct.pack_into("<I", b, 4, len(b))
    struct.pack_into("<I", b, 0, zlib.crc32(bytes(b[4:])))
    return bytes(b)


def image(flags2=0, new_size=0, tail=b""):
    h = bytearray(104)
    struct.pack_into("<IIII", h, 8, V, V, 0, flags2)
    struct.pack_into("<I", h, 28, 1)
    struct.pack_into("<I", h, 52, new_size)
    struct.pack_into("<I", h, 56, 0x40000)
    return seal(h + tail)


def fs_chain_end(names):
    b = bytearray(24)
    struct.pack_into("<IIII", b, 8, V, V, 0, 0x380)
    b += struct.pack("<I", len(names))
    for n in names:
        b += struct.pack("<I", len(n))
    for n in names:
        b += n.encode("utf-16-le")
    return seal(b + bytes(56))


def package(deltas):
    b = bytearray(80)
    b[0:17] = b"TollwayEFDPackage"
    struct.pack_into("<I", b, 20, 4)
    struct.pack_into("<I", b, 24, len(deltas))
    for _ in deltas:
        b += bytes(16) + struct.pack("<III", 0xFFFFFFFF, 0, 0)
    index = len(b)
    struct.pack_into("<I", b, 32, index)
    b += struct.pack("<IIIII", 0, 0, len(deltas), 0, 0)
    pairs = len(b)
    b += bytes(8 * len(deltas))
    for i, d in enumerate(deltas):
        while len(b) % 4:
            b.append(0)
        struct.pack_into("<II", b, pairs + 8 * i, len(b), len(d))
        b += d
    struct.pack_into("<I", b, 28, len(b) + 4)
    return bytes(b + struct.pack("<I", zlib.crc32(bytes(b))))


def chain():
    first = image(0x200, 0, b"\x5a")
    first += b"\xee" * (-len(first) % 4)
    return first + fs_chain_end(["Part0", "Part1"])


seeds = {
    "empty_image": b"\x00" + image(),
    "image_with_section": b"\x00" + image(0, 0x1000, bytes(40)),
    "package_one": b"\x00" + package([image()]),
    "package_two_verify": b"\x01" + package([image(), image()]),
    "chain_two_parts": b"\x08" + chain(),
}
os.makedirs(HERE, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)

# Inflate seeds: first byte 1 = raw deflate, second the input cut.
INFL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inflate")
os.makedirs(INFL, exist_ok=True)
data = (b"partition backup sector resume QWLT 0x40000 " * 40) + bytes(range(256))
for lvl in (0, 1, 6, 9):
    for w, flag in ((15, 0), (-15, 1)):
        o = zlib.compressobj(lvl, zlib.DEFLATED, w, 8, 0)
        c = o.compress(data) + o.flush()
        with open(os.path.join(INFL, "L%d_W%d" % (lvl, w)), "wb") as f:
            f.write(bytes([flag, len(c) // 2 & 0xFF]) + c)

# Stream seeds: mode byte, stream index, 16-bit seek position, then the stream bytes.
import lzma

STRM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stream")
os.makedirs(STRM, exist_ok=True)
plain = (b"sector move literal add " * 300)[:5000]
alone = bytearray(lzma.compress(plain, format=lzma.FORMAT_ALONE, filters=[dict(id=lzma.FILTER_LZMA1, preset=6)]))
alone[5:13] = struct.pack("<Q", len(plain))
blocks = []
for at in range(0, len(plain), 4096):
    o = zlib.compressobj(9, zlib.DEFLATED, -15, 8, 0)
    blocks.append(o.compress(plain[at:at + 4096]) + o.flush())
block = struct.pack("<I", len(plain)) + b"".join(struct.pack("<H", len(b)) for b in blocks) + b"".join(blocks)
for name, head, body in (("plain", b"\x00\x02", plain), ("lzma_window", b"\x01\x03", bytes(alone)),
                         ("lzma_whole", b"\x80\x04", bytes(alone)), ("block", b"\xff\x00", block)):
    with open(os.path.join(STRM, name), "wb") as f:
        f.write(head + b"\x10\x05" + body)

# Planner seeds: streams 2 and 3 of the package builder's image cases, when its suite
# directory is given (python3 make_corpus.py BUILD/tools/fota_pkgbuild/suite).
import sys

if len(sys.argv) > 1:
    PLAN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plan")
    os.makedirs(PLAN, exist_ok=True)
    for name in ("img_rotate", "img_small_edits", "img_insert", "img_swap_sectors", "img_grow"):
        d = open(os.path.join(sys.argv[1], name + ".bin"), "rb").read()
        n_ign, n_int = struct.unpack_from("<I", d, 24)[0], struct.unpack_from("<I", d, 36)[0]
        at = 104 + 12 * n_ign + 2 * n_int
        lens = struct.unpack_from("<6I", d, at + 1)
        start = at + 1 + 24
        offs = [start]
        for l in lens:
            offs.append(offs[-1] + l)
        s2, s3 = d[offs[2]:offs[3]], d[offs[3]:offs[4]]
        new_len, old_len = struct.unpack_from("<II", d, 92)[0], struct.unpack_from("<II", d, 88)[0]
        head = bytes([(new_len + 0x3FFFF) // 0x40000, 0, (old_len + 0x3FFFF) // 0x40000, n_int + struct.unpack_from("<I", d, 32)[0]])
        with open(os.path.join(PLAN, name), "wb") as f:
            f.write(head + struct.pack("<H", len(s2)) + s2 + s3)

# Entry seeds that reach the apply records: the builder's image deltas run as operation 3
# (update without scout; selector byte 2), so that the sections are applied at once.
if len(sys.argv) > 1:
    for name in ("img_small_edits", "img_rotate", "img_insert", "img_qwlt"):
        d = open(os.path.join(sys.argv[1], name + ".bin"), "rb").read()
        with open(os.path.join(HERE, "op3_" + name), "wb") as f:
            f.write(b"\x02" + d)
