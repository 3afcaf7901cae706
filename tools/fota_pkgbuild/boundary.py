"""Per-sector boundary records of a compressed image, for stream 0 of a compressed delta.

A flash sector whose start falls inside a compressed block cannot be decoded from its own
bytes: the device resumes the block's inflater there from the sector's boundary record. The
record holds the inflater's state once the block's bytes before the sector have been read
(fed sector part by sector part, as the device reads them), in the checkpoint layout of
inflater.py, followed by the carry bytes: the block's last (output length mod 4) output bytes
and their count.

In stream 0, per map: u32 size of what follows, then per record {u16 sector, u16 length,
resume data}, then u16 0xFFFF. Resume data: u16 a, a bytes (checkpoint, carry bytes, carry
count), u16 b, b bytes kept beside the checkpoint (none: the builder's inflater reads all the
input it is given, so nothing is left over to keep).
"""

import struct

from inflater import Inflater

DAMAGE_KINDS = ("length", "mode", "bits", "saved")


def block_spans(regs):
    """(compressed start, compressed end) of every block, in image order."""
    spans = []
    for r in regs:
        start = r["cstart"]
        for e in r["ends"]:
            spans.append((start, e))
            start = e
    return spans


def sector_records(img, regs, sector, wrap=1):
    """[(sector, block start, resume data)] for every sector that starts strictly inside a block."""
    out = []
    for a, e in block_spans(regs):
        first = a // sector + 1
        if first * sector >= e:
            continue
        inf, at = Inflater(wrap), a
        for n in range(first, (e - 1) // sector + 1):
            inf.feed(img[at:n * sector])
            at = n * sector
            produced = inf.output()
            k = len(produced) % 4
            ckpt = inf.checkpoint()
            part_a = ckpt + produced[len(produced) - k:] + bytes([k])
            out.append((n, a, struct.pack("<H", len(part_a)) + part_a + struct.pack("<H", 0)))
    return out


def damage_record(data, kind):
    """A resume data block with one fault of the given kind, for refusal tests."""
    b = bytearray(data)
    ck = 2  # the checkpoint follows the u16 a
    if kind == "length":  # the checkpoint's own length runs past its area
        struct.pack_into("<H", b, ck, struct.unpack_from("<H", b, 0)[0] + 1)
    elif kind == "mode":
        b[ck + 2] = 30
    elif kind == "bits":
        struct.pack_into("<I", b, ck + 9, 33)
    elif kind == "saved":  # more saved input announced than the checkpoint area holds
        struct.pack_into("<H", b, ck + 33, struct.unpack_from("<H", b, 0)[0])
    else:
        raise ValueError("unknown damage kind %r" % kind)
    return bytes(b)


def encode_records(records, damage=None):
    """The stream 0 form; damage spoils the first record."""
    body = bytearray()
    for i, (n, _, data) in enumerate(records):
        if damage and i == 0:
            data = damage_record(data, damage)
        body += struct.pack("<HH", n, len(data)) + data
    body += struct.pack("<H", 0xFFFF)
    return struct.pack("<I", len(body)) + bytes(body)
