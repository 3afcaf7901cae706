"""Reference applier for streamed image deltas (flags2 0x40), read from the layout alone: it
writes the target over a copy of the partition sector by sector in increasing order, the way
the streamed writer does, and reads every source byte from that flash as it is at the time,
so that a delta that needs a source byte already overwritten is refused."""

import struct
import zlib

import apply_ref
from apply_ref import ApplyError, Reader

VERSION = 70150


def parse(delta):
    if len(delta) < 96:
        raise ApplyError("streamed delta shorter than its 96-byte header")
    w = struct.unpack_from("<24I", delta, 0)
    h = {"deltaSig": w[0], "deltaSize": w[1], "version": w[2], "scoutVersion": w[3], "flags": w[4], "flags2": w[5],
         "entries": w[7] & 0xFFFFFF, "streams": w[7] >> 24, "oldOffset": w[10], "newOffset": w[11], "oldSize": w[12],
         "newSize": w[13], "sector": w[14], "oldSig": w[22], "newSig": w[23]}
    if h["deltaSize"] != len(delta):
        raise ApplyError("deltaSize %d but %d bytes" % (h["deltaSize"], len(delta)))
    if zlib.crc32(delta[4:]) != h["deltaSig"]:
        raise ApplyError("delta signature")
    if h["version"] != VERSION or h["scoutVersion"] != VERSION:
        raise ApplyError("versions")
    if not h["flags2"] & 0x40:
        raise ApplyError("flags2 0x%x: not a streamed delta" % h["flags2"])
    if h["sector"] == 0 or h["streams"] == 0:
        raise ApplyError("sector size or stream count 0")
    r = Reader(delta, 96)
    lens = [r.u32() for _ in range(h["streams"])]
    streams = [apply_ref.unpack_stream(r.take(n), 1, 2) for n in lens]
    if r.p != len(delta):
        raise ApplyError("%d bytes after the streams" % (len(delta) - r.p))
    s0 = Reader(streams[0])
    entries = []
    tpos = spos = 0
    for _ in range(h["entries"]):
        tpos = (tpos + s0.u32()) & 0xFFFFFFFF
        lw = s0.u32()
        kind, n = lw >> 30, lw & 0x3FFFFFFF
        if kind == 0:
            st = s0.u8()
            if st == 0 or st >= len(streams):
                raise ApplyError("literal entry from stream %d" % st)
            entries.append(("literal", tpos, n, st))
        elif kind == 1:
            spos = (spos + s0.u32()) & 0xFFFFFFFF
            entries.append(("copy", tpos, n, spos))
            spos += n
        else:
            raise ApplyError("nested entries are not handled here")
    if s0.p != len(streams[0]):
        raise ApplyError("bytes after the last entry")
    return h, streams, entries


def apply(delta, partition):
    """The partition after the update."""
    h, streams, entries = parse(delta)
    flash = bytearray(partition)
    sec, no, oo = h["sector"], h["newOffset"], h["oldOffset"]
    if no % sec:
        raise ApplyError("target offset not on a sector")
    if oo + h["oldSize"] > len(flash) or no + h["newSize"] > len(flash):
        raise ApplyError("source or target beyond the partition")
    if zlib.crc32(flash[oo:oo + h["oldSize"]]) != h["oldSig"]:
        raise ApplyError("source signature")
    lit_pos = [0] * len(streams)
    out_sector = no          # flash address of the sector in work
    buf = bytearray()        # its bytes so far
    area_end = no + (h["newSize"] + sec - 1) // sec * sec

    def src_byte(fs, fd):
        if no <= fs < area_end and fs < fd:
            raise ApplyError("source byte at 0x%x is behind the target write position 0x%x" % (fs, fd))
        if fs >= len(flash):
            raise ApplyError("source byte beyond the partition")
        return flash[fs]

    def put(data):
        nonlocal out_sector, buf
        for b in data:
            buf.append(b)
            if len(buf) == sec:
                if out_sector + sec > len(flash):
                    raise ApplyError("target sector at 0x%x passes the partition end" % out_sector)
                flash[out_sector:out_sector + sec] = buf
                out_sector += sec
                buf = bytearray()

    written = 0
    run_t = run_s = 0
    for kind, t, n, x in entries:
        if t < written:
            raise ApplyError("entry at 0x%x goes back before 0x%x" % (t, written))
        if t + n > h["newSize"]:
            raise ApplyError("entry passes the target end")
        # a gap is filled from the source at the previous entry's displacement
        while written < t:
            put([src_byte(oo + written - run_t + run_s, no + written)])
            written += 1
        if kind == "literal":
            s = streams[x]
            if lit_pos[x] + n > len(s):
                raise ApplyError("literal stream %d ends early" % x)
            put(s[lit_pos[x]:lit_pos[x] + n])
            lit_pos[x] += n
            run_t, run_s = t, t
        else:
            put(bytes(src_byte(oo + x + i, no + t + i) for i in range(n)))
            run_t, run_s = t, x
        written = t + n
    if any(lit_pos[i] != len(streams[i]) for i in range(1, len(streams))):
        raise ApplyError("literal bytes left over")
    while out_sector < no + h["newSize"] or buf:
        put(bytes(sec - len(buf)))
    if zlib.crc32(flash[no:no + h["newSize"]]) != h["newSig"]:
        raise ApplyError("target signature")
    return bytes(flash)
