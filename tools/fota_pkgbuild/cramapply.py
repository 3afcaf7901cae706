"""Reference applier of compressed-image deltas (compression type 3, cramfs), out of place:
the source image is decompressed through the source map, the moves, literal and add bytes are
applied in uncompressed positions, and the target is recompressed through the target map,
its block-pointer tables written from the map. Read from the format, not from the builder."""

import struct
import zlib

from apply_ref import ApplyError, Reader, decode_moves, unpack_stream
from imagedelta import LONG_RUN

ACCEPTED = {3}


def read_map(r, image_len):
    nreg = r.u16()
    bsize = r.u32()
    regs = []
    for _ in range(nreg):
        param, gap, ulen, clen = r.u16(), r.u32(), r.u32(), r.u32()
        regs.append({"param": param, "gap": gap, "ulen": ulen, "clen": clen,
                     "single": bool(ulen & 0x80000000)})
    pc = pu = 0
    nblocks = 0
    for g in regs:
        g["ulen"] &= 0x7FFFFFFF
        g["cstart"] = pc + g["gap"]
        g["ustart"] = (pu + g["gap"] + 3) & ~3  # the uncompressed start is padded to 4
        g["gap_ustart"] = pu
        pc, pu = g["cstart"] + g["clen"], g["ustart"] + g["ulen"]
        if pc > image_len:
            raise ApplyError("region passes the image end")
        g["bsize"] = 0x7FFFFFFF if g["single"] else bsize
        g["nblocks"] = 1 if g["single"] else max(1, (g["ulen"] + bsize - 1) // bsize)
        nblocks += g["nblocks"]
    for g in regs:
        ends, e = [], g["cstart"]
        for _ in range(g["nblocks"] - 1):
            v = r.u16()
            e += r.u32() if v == 0xFFFF else v
            ends.append(e)
        ends.append(g["cstart"] + g["clen"])
        if any(b > a for a, b in zip(ends[1:], ends)):
            raise ApplyError("block ends go backwards")
        g["ends"] = ends
    raw = []
    bit = False
    while len(raw) < nblocks:
        n = r.compact()
        raw += [bit] * n
        bit = not bit
    if len(raw) != nblocks:
        raise ApplyError("raw runs pass the block table")
    k = 0
    for g in regs:
        g["raw"] = raw[k:k + g["nblocks"]]
        k += g["nblocks"]
    extra = r.take(r.u32())
    fix = []
    if len(extra) > 7:
        x = Reader(extra)
        while x.p + 6 <= len(extra):
            key, n = x.u32(), x.u16()
            fix.append((key, x.take(n)))
    return {"regions": regs, "block_size": bsize, "fixups": fix, "cend": pc, "uend": pu}


def skip_boundary(r):
    size = r.u32()
    end = r.p + size
    while True:
        sec = r.u16()
        if sec == 0xFFFF:
            break
        r.take(r.u16())
    if r.p != end:
        raise ApplyError("boundary records: %d bytes announced, %d read" % (size, r.p - end + size))


def _table(g):
    pages = (g["ulen"] + 4095) // 4096
    return g["cstart"] - 4 * pages, g["cstart"]


def to_view(img, m):
    out = bytearray()
    prev = 0
    for g in m["regions"]:
        gap = bytearray(img[prev:g["cstart"]])
        t0, t1 = _table(g)
        lo = max(t0, prev)
        gap[lo - prev:t1 - prev] = bytes(t1 - lo)  # block pointers are not contents
        out += gap
        out += bytes(g["ustart"] - len(out))
        start = g["cstart"]
        for j, e in enumerate(g["ends"]):
            want = min(g["bsize"], g["ulen"] - j * g["bsize"])
            blk = img[start:e]
            if g["raw"][j]:
                d = bytes(blk)
            else:
                try:
                    d = zlib.decompress(blk, 15 if g["param"] & 0x1000 else -15)
                except zlib.error as ex:
                    raise ApplyError("source block %d at %d: %s" % (j, start, ex))
            if len(d) != want:
                raise ApplyError("source block at %d gives %d bytes, %d expected" % (start, len(d), want))
            out += d
            start = e
        prev = g["cstart"] + g["clen"]
    out += img[prev:]
    return bytes(out)


def _deflate(data, size, param, fix):
    if param & 0x1F != 6:
        raise ApplyError("codec %d is not handled" % (param & 0x1F))
    c = zlib.compressobj((param >> 8) & 0xF, zlib.DEFLATED, 15 if param & 0x1000 else -15, 8, 0)
    out = bytearray((c.compress(data) + c.flush())[:size])
    out += bytes(size - len(out))
    for key, fb in fix:
        if key == size:
            out[size - len(fb):] = fb
            break
    return out


def from_view(v, m, length):
    out = bytearray(length)
    pu = pc = 0
    for g in m["regions"]:
        out[pc:g["cstart"]] = v[pu:pu + g["gap"]]
        t0, t1 = _table(g)
        for j, e in enumerate(g["ends"]):
            p = t0 + 4 * j
            if p >= max(t0, pc) and p + 4 <= t1:
                struct.pack_into("<I", out, p, e & 0x3FFFFFFF)  # no ignored prefix here
        start = g["cstart"]
        for j, e in enumerate(g["ends"]):
            a = g["ustart"] + j * g["bsize"]
            data = v[a:a + min(g["bsize"], g["ulen"] - j * g["bsize"])]
            if g["raw"][j]:
                out[start:e] = data[:e - start]
            else:
                out[start:e] = _deflate(data, e - start, g["param"], m["fixups"])
            start = e
        pu, pc = g["ustart"] + g["ulen"], g["cstart"] + g["clen"]
    out[pc:] = v[pu:pu + length - pc]
    return bytes(out)


def decode(delta):
    if len(delta) < 104 + 25:
        raise ApplyError("delta too short")
    w = struct.unpack_from("<26I", delta, 0)
    if w[1] != len(delta) or zlib.crc32(delta[4:]) != w[0]:
        raise ApplyError("delta size or signature")
    flags, nign, nint, sector = w[4], w[6], w[9], w[14]
    ctype = flags & 0x1F
    if ctype not in ACCEPTED:
        raise ApplyError("compression type %d is not handled" % ctype)
    if nign or nint or flags & 0x20000000 or flags & 0x40:
        raise ApplyError("ignored ranges, internal buffers, IFS or sections are not handled")
    old_len, new_len, old_sig, new_sig = w[22:26]
    r = Reader(delta, 104)
    mode = r.u8()
    lens = [r.u32() for _ in range(6)]
    streams = [unpack_stream(r.take(n), mode, i) for i, n in enumerate(lens)]
    if r.p != len(delta):
        raise ApplyError("bytes after the streams")
    s0 = Reader(streams[0])
    tmap = read_map(s0, new_len)
    smap = read_map(s0, old_len)
    skip_boundary(s0)
    skip_boundary(s0)
    lit_at = s0.p
    T, S = (new_len + sector - 1) // sector, (old_len + sector - 1) // sector
    s2, s3 = Reader(streams[2]), Reader(streams[3])
    nmoves, nchunks, _ = s2.u32(), s2.u32(), s2.u16()
    order = []
    while True:
        v = s3.u16()
        if v == 0xFFFF:
            break
        if v >= max(S, T) or v in order:
            raise ApplyError("bad sector %d in the write order" % v)
        order.append(v)
    if w[8]:
        raise ApplyError("buffer runs are not handled here")
    oldsigs = [s3.u32() for _ in range(S)] if S >= 2 else [old_sig]
    newsigs = [s3.u32() for _ in range(T)] if T >= 2 else [new_sig]
    new_view_len = tmap["uend"] + new_len - tmap["cend"]
    moves = decode_moves(s2, s3, new_view_len, nmoves, nchunks)
    if s2.p != len(streams[2]) or s3.p != len(streams[3]):
        raise ApplyError("streams 2/3 hold bytes after the plan")
    s1 = Reader(streams[1])
    s1.take(2 + 1 + 1 + 12)  # the empty mapping and region tables
    return {"old_len": old_len, "new_len": new_len, "old_sig": old_sig, "new_sig": new_sig, "sector": sector,
            "tmap": tmap, "smap": smap, "streams": streams, "lit_at": lit_at, "add_at": s1.p, "moves": moves,
            "order": order, "oldsigs": oldsigs, "newsigs": newsigs, "new_view_len": new_view_len, "T": T}


def apply(delta, old):
    """OLD + DELTA -> the target image; also returns both views."""
    p = decode(delta)
    if len(old) < p["old_len"] or zlib.crc32(old[:p["old_len"]]) != p["old_sig"]:
        raise ApplyError("source is not the expected source")
    vo = to_view(old[:p["old_len"]], p["smap"])
    n = p["new_view_len"]
    vn = bytearray(n)
    kind = bytearray(n)  # 0 literal, 1 copy, 2 add
    for m in p["moves"]:
        s, d = m["src"], m["dst"]
        for copy, ln in m["runs"]:
            if s + ln > len(vo):
                raise ApplyError("move reads past the source view")
            vn[d:d + ln] = vo[s:s + ln]
            kind[d:d + ln] = (b"\x01" if copy else (b"\x02" if ln < LONG_RUN else b"\x00")) * ln
            s += ln
            d += ln
    s0, s1 = p["streams"][0], p["streams"][1]
    li, ai = p["lit_at"], p["add_at"]
    for t in range(n):
        k = kind[t]
        if k == 0:
            if li >= len(s0):
                raise ApplyError("literal bytes run out")
            vn[t] = s0[li]
            li += 1
        elif k == 2:
            if ai >= len(s1):
                raise ApplyError("add bytes run out")
            vn[t] = (vn[t] + s1[ai]) & 0xFF
            ai += 1
    if li != len(s0) or ai != len(s1):
        raise ApplyError("bytes left in the literal or add stream")
    out = from_view(bytes(vn), p["tmap"], p["new_len"])
    if zlib.crc32(out) != p["new_sig"]:
        raise ApplyError("target signature")
    sec = p["sector"]
    if p["T"] >= 2:
        for i in range(p["T"]):
            if zlib.crc32(out[i * sec:(i + 1) * sec]) != p["newsigs"][i]:
                raise ApplyError("target sector %d signature" % i)
    return out, vo, bytes(vn)
