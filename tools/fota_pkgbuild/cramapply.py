"""Reference applier of compressed-image deltas (compression type 3, cramfs), out of place:
the source image is decompressed through the source map, the moves, literal and add bytes are
applied in uncompressed positions, and the target is recompressed through the target map,
its block-pointer tables written from the map. Read from the format, not from the builder."""

import bisect
import struct
import zlib

from apply_ref import ApplyError, Reader, decode_moves, unpack_stream
from imagedelta import LONG_RUN

ACCEPTED = {3, 11}  # cramfs; the two-layer codec's archives (out of place)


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
    if len(extra) > 7 and not any(g["param"] & 0x1F == 9 for g in regs):
        x = Reader(extra)
        while x.p + 6 <= len(extra):
            key, n = x.u32(), x.u16()
            fix.append((key, x.take(n)))
    return {"regions": regs, "block_size": bsize, "fixups": fix, "cend": pc, "uend": pu, "extra": bytes(extra)}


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
        if m.get("type", 3) == 3:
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
            elif g["param"] & 0x1F == 9:
                d = _two_layer_inflate(blk, g["param"], start)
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


def _two_layer_inflate(blk, param, at):
    """Codec 9: the block inflates (the region's header setting) to 8 header bytes and a zlib
    stream of the payload."""
    try:
        mid = zlib.decompress(blk, 15 if param & 0x1000 else -15)
        return mid[:8] + zlib.decompress(mid[8:], 15)
    except zlib.error as ex:
        raise ApplyError("two-layer source block at %d: %s" % (at, ex))


def _two_layer_deflate(data, size, param, words):
    """Codec 9: the payload deflated with the next parameter word of the list, the 8 header
    bytes before it, all deflated with the region's word into exactly size bytes."""
    if not words:
        raise ApplyError("the parameter-word list is used up")
    w = words.pop(0)
    inner = zlib.compressobj((w >> 8) & 0xF, zlib.DEFLATED, 15 if w & 0x1000 else -15, 8, 0)
    mid = data[:8] + inner.compress(data[8:]) + inner.flush()
    c = zlib.compressobj((param >> 8) & 0xF, zlib.DEFLATED, 15 if param & 0x1000 else -15, 8, 0)
    out = bytearray((c.compress(mid) + c.flush())[:size])
    return out + bytes(size - len(out))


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
    # the two-layer codec takes its words from the target map's list, block after block
    words = [struct.unpack_from("<H", m["extra"], i)[0] for i in range(0, len(m["extra"]) - 1, 2)] \
        if m.get("type", 3) == 11 else []
    for g in m["regions"]:
        out[pc:g["cstart"]] = v[pu:pu + g["gap"]]
        t0, t1 = _table(g)
        for j, e in enumerate(g["ends"]):
            p = t0 + 4 * j
            if m.get("type", 3) == 3 and p >= max(t0, pc) and p + 4 <= t1:
                struct.pack_into("<I", out, p, e & 0x3FFFFFFF)  # no ignored prefix here
        start = g["cstart"]
        for j, e in enumerate(g["ends"]):
            a = g["ustart"] + j * g["bsize"]
            data = v[a:a + min(g["bsize"], g["ulen"] - j * g["bsize"])]
            if g["raw"][j]:
                out[start:e] = data[:e - start]
            elif g["param"] & 0x1F == 9:
                out[start:e] = _two_layer_deflate(data, e - start, g["param"], words)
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
    tmap["type"] = smap["type"] = ctype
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
    buffers = read_buffer_runs(s3, w[8], len(order), sector)
    oldsigs = [s3.u32() for _ in range(S)] if S >= 2 else [old_sig]
    newsigs = [s3.u32() for _ in range(T)] if T >= 2 else [new_sig]
    new_view_len = tmap["uend"] + new_len - tmap["cend"]
    old_view_len = smap["uend"] + old_len - smap["cend"]
    # the view size of every source and then every target sector; a plan without them is
    # told apart by the sums, which must give the two views' lengths
    sizes = None
    if s3.p + 4 * (S + T) <= len(streams[3]):
        v = struct.unpack_from("<%dI" % (S + T), streams[3], s3.p)
        if sum(v[:S]) == old_view_len and sum(v[S:]) == new_view_len:
            sizes = (list(v[:S]), list(v[S:]))
            s3.p += 4 * (S + T)
    for k, recs in enumerate(buffers[:-1]):
        if sizes is None and any(r["held"] != 0xFFFF and not r["whole"] for r in recs):
            raise ApplyError("buffer %d: byte runs need the sectors' view sizes" % k)
    moves = decode_moves(s2, s3, new_view_len, nmoves, nchunks)
    if s2.p != len(streams[2]) or s3.p != len(streams[3]):
        raise ApplyError("streams 2/3 hold bytes after the plan")
    s1 = Reader(streams[1])
    code = None
    empty = b"\x00\x00\x00\x00\xff\xff\xff\xff" + bytes(8)
    if streams[1][:16] == empty:
        s1.take(16)  # the empty mapping and region tables
    else:
        # code-aware: the mapping and region tables, a selector checkpoint per target sector
        import codeapply
        if flags2_of(delta) & 0x4:
            raise ApplyError("ranged code-aware compressed sections are not handled here")
        code = codeapply.tables(s1, streams, {"flags2": 0, "sector_size": sector, "newLen": new_len})
        if any(not c for m in moves for c, _ in m["runs"]):
            raise ApplyError("code-aware compressed sections with non-copy runs are not handled here")
    return {"code": code, "flags": flags,
            "old_len": old_len, "new_len": new_len, "old_sig": old_sig, "new_sig": new_sig, "sector": sector,
            "tmap": tmap, "smap": smap, "streams": streams, "lit_at": lit_at, "add_at": s1.p, "moves": moves,
            "order": order, "oldsigs": oldsigs, "newsigs": newsigs, "new_view_len": new_view_len, "T": T,
            "S": S, "buffers": buffers, "old_view_len": old_view_len, "sizes": sizes}


def flags2_of(delta):
    return struct.unpack_from("<I", delta, 20)[0]


def part_bounds(m, T, sector, view_len, length):
    """Where each target sector's part of the view starts (inside a gap the byte of its
    compressed start, inside a block the block's start), then the view's end."""
    segs = _segs(m, length)
    out = [0]
    for x in range(1, T):
        p = x * sector
        u = view_len
        for sg in segs:
            if sg[1] <= p < sg[2]:
                u = sg[3] + p - sg[1] if sg[0] == "gap" else sg[3]
                break
        out.append(u)
    return out + [view_len]


def code_transforms(p, vn):
    """The code transforms over the target view, part by part: each sector's part from its own
    selector checkpoint, without a literal-pool window or a pending Thumb prefix."""
    import codeapply
    import codexform as cx
    code = p["code"]
    n = len(vn)
    segs, pos = [], 0
    for m in p["moves"]:
        ln = sum(x for _, x in m["runs"])
        if m["dst"] > pos:
            segs.append(("gap", pos, m["dst"]))
        if ln:
            segs.append(("copy", m["dst"], ln, m["dst"] - m["src"]))
        pos = m["dst"] + ln
    if pos < n:
        segs.append(("gap", pos, n))
    bounds = part_bounds(p["tmap"], p["T"], p["sector"], n, p["new_len"])
    little = bool(p["flags"] & 0x80000000)
    for s, (a, b) in enumerate(zip(bounds, bounds[1:])):
        if code["sel_pos"][s] > len(code["sel"]):
            raise ApplyError("selector position of sector %d past the selector bytes" % s)
        bits = codeapply.Bits(code["sel"], code["sel_pos"][s], code["sel_state"][s])
        part = []
        for sg in segs:
            if sg[0] == "gap":
                lo, hi = max(a, sg[1]), min(b, sg[2])
                if lo < hi:
                    part.append(("gap", lo, hi))
            else:
                lo, hi = max(a, sg[1]), min(b, sg[1] + sg[2])
                if lo < hi:
                    part.append(("copy", sg[1], hi - sg[1], sg[3], lo))
        cx.run(vn, code["regions"], code["mapper"], lambda *x: bits.next(), part, little)


def read_buffer_runs(s3, nbuf, count, sector):
    """Per buffer its runs {first, end, held, step, whole}; only whole-sector runs (and the
    closing buffer's empty runs) are handled."""
    out = []
    for k in range(nbuf):
        pos = [0]
        while pos[-1] < count:
            pos.append(pos[-1] + s3.compact())
        if pos[-1] != count:
            raise ApplyError("buffer %d runs pass the write order" % k)
        recs = []
        for j in range(len(pos) - 1):
            ln = pos[j + 1] - pos[j]
            rec = {"first": pos[j], "end": pos[j + 1], "held": 0xFFFF, "step": 0, "whole": False, "bytes": 0}
            if k < nbuf - 1:
                if ln < 2:
                    rec["held"] = pos[j]
                    rec["bytes"] = sector
                else:
                    c = s3.compact()
                    if c:
                        d = s3.compact()
                        rec["step"] = d // ln
                        rec["held"] = pos[j] + d - (ln - 1) * rec["step"]
                        rec["bytes"] = c - 1
            recs.append(rec)
        i = s3.u16()
        while i < len(recs):
            rec = recs[i]
            rec["whole"] = True
            if rec["held"] == 0xFFFF:
                rec["step"] = s3.u16()
                rec["held"] = rec["step"] + s3.u16()
            i += s3.u16()
        for rec in recs:
            if rec["whole"]:
                rec["rank"] = rec["held"] - rec["step"]
                if not 0 <= rec["rank"] < count:
                    raise ApplyError("buffer %d holds rank %d, beyond the write order" % (k, rec["rank"]))
                if rec["rank"] < rec["first"]:
                    # it would be filled from a sector already rewritten
                    raise ApplyError("buffer %d run at rank %d holds rank %d" % (k, rec["first"], rec["rank"]))
        out.append(recs)
    return out


def _segs(m, length):
    """("gap", c0, c1, u0) and ("block", c0, c1, u0, u1, region, j) in compressed order."""
    out, pc, pu = [], 0, 0
    for g in m["regions"]:
        if g["cstart"] > pc:
            out.append(("gap", pc, g["cstart"], pu))
        start = g["cstart"]
        for j, e in enumerate(g["ends"]):
            u = g["ustart"] + j * g["bsize"]
            out.append(("block", start, e, u, u + min(g["bsize"], g["ulen"] - j * g["bsize"]), g, j))
            start = e
        pc, pu = g["cstart"] + g["clen"], g["ustart"] + g["ulen"]
    if length > pc:
        out.append(("gap", pc, length, pu))
    return out


class InPlace:
    """The section rebuilt sector by sector over its own source: each target sector made from
    the source sectors still in flash (written later in the order) or held whole in a backup
    buffer; a source byte that is in neither is an error."""

    def __init__(self, delta):
        p = self.p = decode(delta)
        if p["code"]:
            raise ApplyError("code-aware compressed sections are applied out of place only here")
        if p["tmap"]["type"] != 3 and not (p["tmap"]["type"] == 11 and p["sizes"] is not None):
            raise ApplyError("compression type %d is applied out of place only here" % p["tmap"]["type"])
        self.two_layer = p["tmap"]["type"] == 11
        # the two-layer codec's words: block k of the target map (in map order) takes word k
        m = p["tmap"]
        self.words = [struct.unpack_from("<H", m["extra"], i)[0] for i in range(0, len(m["extra"]) - 1, 2)]
        self.block_index, k = {}, 0
        for g in m["regions"]:
            for j in range(len(g["ends"])):
                self.block_index[(id(g), j)] = k
                k += 1
        self.sector = p["sector"]
        self.count = len(p["order"])
        self.rank = {x: i for i, x in enumerate(p["order"])}
        self.tsegs = _segs(p["tmap"], p["new_len"])
        self.ssegs = _segs(p["smap"], p["old_len"])
        # literal and add bytes laid out at their view positions
        n = p["new_view_len"]
        self.lit, self.add = bytearray(n), bytearray(n)
        self.runs = []  # (dst, src, length, copy)
        s0, s1 = p["streams"][0], p["streams"][1]
        li, ai, pos = p["lit_at"], p["add_at"], 0
        for m in sorted(p["moves"], key=lambda m: m["dst"]):
            if m["dst"] > pos:
                self.lit[pos:m["dst"]] = s0[li:li + m["dst"] - pos]
                li += m["dst"] - pos
            s, d = m["src"], m["dst"]
            for copy, ln in m["runs"]:
                if s + ln > p["old_view_len"]:
                    raise ApplyError("move reads past the source view")
                if copy:
                    self.runs.append((d, s, ln, True))
                elif ln < LONG_RUN:
                    self.add[d:d + ln] = s1[ai:ai + ln]
                    ai += ln
                    self.runs.append((d, s, ln, False))
                else:
                    self.lit[d:d + ln] = s0[li:li + ln]
                    li += ln
                s, d = s + ln, d + ln
            pos = d
        if pos < n:
            self.lit[pos:n] = s0[li:li + n - pos]
            li += n - pos
        if li != len(s0) or ai != len(s1):
            raise ApplyError("bytes left in the literal or add stream")

    def _held(self, i):
        """Buffer -> source sector it holds during rank i."""
        out = {}
        for k, recs in enumerate(self.p["buffers"]):
            for r in recs:
                if r["whole"] and r["first"] <= i < r["end"]:
                    out[k] = self.p["order"][r["rank"]]
        return out

    def _source(self, flash, backup, i):
        """Compressed source bytes available while rank i is rebuilt: per sector, bytes or None."""
        sec, p = self.sector, self.p
        held = {x: k for k, x in self._held(i).items()}
        avail = []
        for x in range((p["old_len"] + sec - 1) // sec):
            if x in held:
                k = held[x]
                avail.append(bytes(backup[k * sec:(k + 1) * sec]))
            elif self.rank.get(x, self.count) > i or not self._written(x):
                avail.append(bytes(flash[x * sec:(x + 1) * sec]))
            else:
                avail.append(None)
        return avail

    def _written(self, x):
        p = self.p
        return x >= p["S"] or x >= p["T"] or p["oldsigs"][x] != p["newsigs"][x]

    def _compressed(self, avail, a, b):
        sec = self.sector
        out = bytearray()
        for x in range(a // sec, (b - 1) // sec + 1):
            if avail[x] is None:
                raise ApplyError("source sector %d is rewritten and no buffer holds it" % x)
            lo, hi = max(a, x * sec), min(b, (x + 1) * sec)
            out += avail[x][lo - x * sec:hi - x * sec]
        return bytes(out)

    def _sview(self, avail, u0, u1, cache):
        out = bytearray()
        for sg in self.ssegs:
            e0 = sg[3]
            e1 = e0 + sg[2] - sg[1] if sg[0] == "gap" else sg[4]
            lo, hi = max(u0, e0), min(u1, e1)
            if lo >= hi:
                continue
            if len(out) < lo - u0:
                out += bytes(lo - u0 - len(out))  # alignment padding between regions
            if sg[0] == "gap":
                c = bytearray(self._compressed(avail, sg[1] + lo - e0, sg[1] + hi - e0))
                for g in [] if self.two_layer else self.p["smap"]["regions"]:  # block pointers are not contents
                    t0 = g["cstart"] - 4 * ((g["ulen"] + 4095) // 4096)
                    for q in range(max(t0, sg[1] + lo - e0), min(g["cstart"], sg[1] + hi - e0)):
                        c[q - (sg[1] + lo - e0)] = 0
                out += c
            else:
                key = (sg[1], sg[2])
                if key not in cache:
                    g, j = sg[5], sg[6]
                    blk = self._compressed(avail, sg[1] & ~3, sg[2])[sg[1] & 3:]
                    if g["raw"][j]:
                        d = blk
                    elif g["param"] & 0x1F == 9:
                        d = _two_layer_inflate(blk, g["param"], sg[1])
                    else:
                        try:
                            d = zlib.decompress(blk, 15 if g["param"] & 0x1000 else -15)
                        except zlib.error as ex:
                            raise ApplyError("source block at %d: %s" % (sg[1], ex))
                    if len(d) != sg[4] - sg[3]:
                        raise ApplyError("source block at %d gives %d bytes" % (sg[1], len(d)))
                    cache[key] = d
                out += cache[key][lo - e0:hi - e0]
        out += bytes(u1 - u0 - len(out))
        return out

    def _tview(self, avail, u0, u1, cache):
        out = bytearray(self.lit[u0:u1])
        for d, s, n, copy in self.runs:
            lo, hi = max(u0, d), min(u1, d + n)
            if lo >= hi:
                continue
            src = self._sview(avail, s + lo - d, s + hi - d, cache)
            if copy:
                out[lo - u0:hi - u0] = src
            else:
                out[lo - u0:hi - u0] = bytes((x + y) & 0xFF for x, y in zip(src, self.add[lo:hi]))
        return out

    def target_sector(self, flash, backup, i):
        p, sec = self.p, self.sector
        s = p["order"][i]
        a, b = s * sec, min(p["new_len"], (s + 1) * sec)
        avail = self._source(flash, backup, i)
        out = bytearray(b"\xff" * sec)
        cache = {}
        for sg in self.tsegs:
            if sg[2] <= a or sg[1] >= b:
                continue
            if sg[0] == "gap":
                lo, hi = max(a, sg[1]), min(b, sg[2])
                out[lo - a:hi - a] = self._tview(avail, sg[3] + lo - sg[1], sg[3] + hi - sg[1], cache)
            else:
                g, j = sg[5], sg[6]
                data = self._tview(avail, sg[3], sg[4], cache)
                if g["raw"][j]:
                    blk = data[:sg[2] - sg[1]]
                elif g["param"] & 0x1F == 9:
                    k = self.block_index[(id(g), j)]
                    if k >= len(self.words):
                        raise ApplyError("the parameter-word list is used up")
                    blk = _two_layer_deflate(data, sg[2] - sg[1], g["param"], [self.words[k]])
                else:
                    blk = _deflate(data, sg[2] - sg[1], g["param"], p["tmap"]["fixups"])
                lo, hi = max(a, sg[1]), min(b, sg[2])
                out[lo - a:hi - a] = blk[lo - sg[1]:hi - sg[1]]
        for g in [] if self.two_layer else p["tmap"]["regions"]:  # block pointers written from the map
            t0 = g["cstart"] - 4 * ((g["ulen"] + 4095) // 4096)
            for j, e in enumerate(g["ends"]):
                q = t0 + 4 * j
                if a <= q and q + 4 <= b:
                    struct.pack_into("<I", out, q - a, e & 0x3FFFFFFF)
        return bytes(out)

    def _sig(self, flash, x, length, sigs, whole):
        a = x * self.sector
        if a >= length:
            return True
        want = sigs[x] if len(sigs) > 1 else whole
        return zlib.crc32(bytes(flash[a:a + min(self.sector, length - a)])) == want

    def resume_point(self, flash):
        p = self.p
        if zlib.crc32(bytes(flash[:p["old_len"]])) == p["old_sig"]:
            return 0
        n = 0
        for i in range(self.count - 1, -1, -1):
            if not self._sig(flash, p["order"][i], p["old_len"], p["oldsigs"], p["old_sig"]):
                n = i + 1
                break
        m = 0
        while m < self.count and self._sig(flash, p["order"][m], p["new_len"], p["newsigs"], p["new_sig"]):
            m += 1
        if m >= n:
            return 2 * m
        if m + 1 == n:
            return 2 * m + 1
        raise ApplyError("the partition holds neither the source nor a resumable update")

    def run(self, flash, backup, write):
        """write(kind, index, block) stores one block ("target" sector or "backup" buffer)."""
        p, sec = self.p, self.sector
        r = self.resume_point(flash)
        if r == 0 and (len(flash) < p["old_len"] or zlib.crc32(bytes(flash[:p["old_len"]])) != p["old_sig"]):
            raise ApplyError("source is not the expected source")
        for i in range(r // 2, self.count):
            if 2 * i >= r:
                for k, recs in enumerate(p["buffers"]):
                    for rec in recs:
                        x = p["order"][rec["rank"]] if rec["whole"] else None
                        if rec["first"] == i and x is not None and self._written(x):
                            write("backup", k, bytes(flash[x * sec:(x + 1) * sec]))
            s = p["order"][i]
            blk = self.target_sector(flash, backup, i)
            if self._written(s):
                write("target", s, blk)
        got = bytes(flash[:p["new_len"]])
        if zlib.crc32(got) != p["new_sig"]:
            raise ApplyError("target signature")


class InPlaceRuns(InPlace):
    """A plan in the uncompressed views (stream 3 gives every sector's view size): the moves
    are cut into parts at the view bounds of the target and source sectors, and the parts whose
    source sector is written at or before their target sector get buffer space the way the
    buffer runs assign it (by rank distance and target rank); a byte run is filled with the
    parts' uncompressed source bytes when it begins. A target sector rebuilds every block it
    holds part of, so the block cut by its end takes parts of the next sector too."""

    def __init__(self, delta):
        InPlace.__init__(self, delta)
        p = self.p
        if p["sizes"] is None:
            raise ApplyError("the plan gives no view sizes of its sectors")
        ss, ts = p["sizes"]
        self.sb = [sum(ss[:x]) for x in range(len(ss) + 1)]
        self.tb = [sum(ts[:x]) for x in range(len(ts) + 1)]
        for recs in p["buffers"]:
            if any(r["whole"] for r in recs):
                raise ApplyError("whole-sector runs in a plan of byte runs")
        self.parts = []  # [target position, source position, length, target sector, source sector]
        for m in sorted(p["moves"], key=lambda m: m["dst"]):
            d, s, n = m["dst"], m["src"], sum(ln for _, ln in m["runs"])
            while n > 0:
                a = bisect.bisect_right(self.tb, d) - 1
                b = bisect.bisect_right(self.sb, s) - 1
                if a >= len(ts) or b >= len(ss):
                    raise ApplyError("move passes the views")
                k = min(n, self.tb[a + 1] - d, self.sb[b + 1] - s)
                self.parts.append([d, s, k, a, b])
                d, s, n = d + k, s + k, n - k
        self.starts = [x[0] for x in self.parts]
        self._assign()

    def _rank(self, x):
        return self.rank.get(x, self.count + x)

    def _assign(self):
        p, sec = self.p, self.sector
        bufs = p["buffers"]
        cur, fill = [0] * len(bufs), [0] * len(bufs)
        left = [r[0]["bytes"] if r else 0 for r in bufs]
        self.placed = {}  # part index -> [(target position, length, buffer, run, offset)]
        self.filled = {}  # (buffer, run) -> [(source position, length)] in buffer order
        for i in range(self.count):
            for j, (d, s, n, ts, ss) in enumerate(self.parts):
                if ts != p["order"][i]:
                    continue
                sr = self._rank(ss)
                if sr > i:
                    continue
                k = 0
                while n > 0:
                    if k >= len(bufs):
                        raise ApplyError("no buffer run gives room to %d bytes of target sector %d" % (n, ts))
                    recs = bufs[k]
                    while cur[k] + 1 < len(recs) and recs[cur[k] + 1]["first"] <= i:
                        cur[k] += 1
                        fill[k] = 0
                        left[k] = recs[cur[k]]["bytes"]
                    rec, take = recs[cur[k]], 0
                    if rec["held"] != 0xFFFF and rec["first"] <= sr:
                        dd, D, R = i - sr, rec["step"], rec["held"]
                        if not (dd < D or dd == D and i > R):
                            take = n if (dd, i) != (D, R) else min(n, left[k])
                            if (dd, i) == (D, R):
                                left[k] -= take
                    if not take:
                        k += 1
                        continue
                    if fill[k] + take > sec:
                        raise ApplyError("buffer %d overflows at rank %d" % (k, i))
                    self.placed.setdefault(j, []).append((d, take, k, cur[k], fill[k]))
                    self.filled.setdefault((k, cur[k]), []).append((s, take))
                    fill[k] += take
                    d, s, n = d + take, s + take, n - take

    def _fill(self, flash, i):
        """Per buffer whose byte run begins at rank i, the block it gets: the uncompressed
        source bytes of its parts, read while rank i's sector still holds its source."""
        p, sec = self.p, self.sector
        avail = [bytes(flash[x * sec:(x + 1) * sec]) if self._rank(x) >= i or not self._written(x) else None
                 for x in range(p["S"])]
        out, cache = [], {}
        for k, recs in enumerate(p["buffers"]):
            for j, rec in enumerate(recs):
                if rec["first"] == i and rec["held"] != 0xFFFF:
                    b = b"".join(self._sview(avail, s, s + n, cache) for s, n in self.filled.get((k, j), []))
                    out.append((k, b + b"\xff" * (sec - len(b))))
        return out

    def _moved(self, avail, t, n, cache):
        """The moved source bytes of target view positions [t, t + n) inside one move."""
        out = bytearray()
        j = bisect.bisect_right(self.starts, t) - 1
        while n > 0:
            d, s, ln, ts, ss = self.parts[j]
            a, b = t, min(t + n, d + ln)
            if self._rank(ss) > self._i:
                out += self._sview(avail, s + a - d, s + b - d, cache)
            else:
                for pd, pn, k, r, off in self.placed[j]:
                    lo, hi = max(a, pd), min(b, pd + pn)
                    if lo >= hi:
                        continue
                    rec = self.p["buffers"][k][r]
                    if not rec["first"] <= self._i < rec["end"]:
                        raise ApplyError("source sector %d is rewritten and no buffer holds it" % ss)
                    q = k * self.sector + off + lo - pd
                    out += self._backup[q:q + hi - lo]
            n -= b - a
            t = b
            j += 1
        return out

    def _tview(self, avail, u0, u1, cache):
        out = bytearray(self.lit[u0:u1])
        for d, s, n, copy in self.runs:
            lo, hi = max(u0, d), min(u1, d + n)
            if lo >= hi:
                continue
            src = self._moved(avail, lo, hi - lo, cache)
            if copy:
                out[lo - u0:hi - u0] = src
            else:
                out[lo - u0:hi - u0] = bytes((x + y) & 0xFF for x, y in zip(src, self.add[lo:hi]))
        return out

    def target_sector(self, flash, backup, i):
        self._i, self._backup = i, backup
        return InPlace.target_sector(self, flash, backup, i)

    def run(self, flash, backup, write):
        p = self.p
        r = self.resume_point(flash)
        if r == 0 and (len(flash) < p["old_len"] or zlib.crc32(bytes(flash[:p["old_len"]])) != p["old_sig"]):
            raise ApplyError("source is not the expected source")
        for i in range(r // 2, self.count):
            if 2 * i >= r:
                for k, blk in self._fill(flash, i):
                    write("backup", k, blk)
            s = p["order"][i]
            blk = self.target_sector(flash, backup, i)
            if self._written(s):
                write("target", s, blk)
        if zlib.crc32(bytes(flash[:p["new_len"]])) != p["new_sig"]:
            raise ApplyError("target signature")

    def run_once(self, flash, backup, write):
        """The plan over its own source from rank 0 with nothing to resume (a streamed entry:
        the sectors' signatures, not the header's, are the entry's)."""
        p, sec = self.p, self.sector
        if p["S"] < 2 or p["T"] < 2:
            raise ApplyError("an entry over its own source needs two sectors or more")
        for x in range(p["S"]):
            if zlib.crc32(bytes(flash[x * sec:min((x + 1) * sec, p["old_len"])])) != p["oldsigs"][x]:
                raise ApplyError("source sector %d signature" % x)
        for i in range(self.count):
            for k, blk in self._fill(flash, i):
                write("backup", k, blk)
            s = p["order"][i]
            blk = self.target_sector(flash, backup, i)
            if self._written(s):
                write("target", s, blk)
        for x in range(p["T"]):
            if zlib.crc32(bytes(flash[x * sec:min((x + 1) * sec, p["new_len"])])) != p["newsigs"][x]:
                raise ApplyError("target sector %d signature" % x)


def in_place_plan(delta):
    """The in-place replay the plan calls for: byte runs over the views when stream 3 gives
    the sectors' view sizes, whole-sector buffers otherwise."""
    return InPlaceRuns(delta) if decode(delta)["sizes"] is not None else InPlace(delta)


def _store(flash, backup, sec):
    def w(kind, i, blk):
        area = flash if kind == "target" else backup
        area[i * sec:(i + 1) * sec] = blk
    return w


def in_place(delta, partition):
    """The partition (whole sectors, the source at its start) after the update in place."""
    ip = in_place_plan(delta)
    sec = ip.sector
    flash = bytearray(partition)
    need = max(ip.p["S"], ip.p["T"]) * sec
    if len(flash) < need:
        raise ApplyError("partition of %d bytes, %d needed" % (len(flash), need))
    backup = bytearray(b"\xff" * (len(ip.p["buffers"]) * sec))
    ip.run(flash, backup, _store(flash, backup, sec))
    return bytes(flash), len(ip.p["buffers"])


class _Cut(Exception):
    pass


def power_cut_replay(delta, partition, torn=False):
    """For every block write k of an uninterrupted run: stop after it (torn: the k-th write
    lands half, the rest of its block erased), run again from the flash and buffers left, and
    check that the partition ends as after the uninterrupted run. Returns (writes, failures)."""
    want, _ = in_place(delta, partition)
    ip = in_place_plan(delta)
    sec = ip.sector
    nb = len(ip.p["buffers"])
    events = []
    f0, b0 = bytearray(partition), bytearray(b"\xff" * nb * sec)
    st = _store(f0, b0, sec)
    ip.run(f0, b0, lambda kind, i, blk: (events.append((kind, i)), st(kind, i, blk)))
    failures = []
    for k in range(1, len(events) + 1):
        flash, backup = bytearray(partition), bytearray(b"\xff" * nb * sec)
        store = _store(flash, backup, sec)
        done = [0]

        def write(kind, i, blk):
            done[0] += 1
            if done[0] == k:
                if torn:
                    blk = blk[:sec // 2] + b"\xff" * (sec - sec // 2)
                store(kind, i, blk)
                raise _Cut()
            store(kind, i, blk)
        try:
            ip.run(flash, backup, write)
        except _Cut:
            pass
        try:
            ip.run(flash, backup, store)
            if bytes(flash) != want:
                failures.append("cut after write %d %s: partition differs" % (k, events[k - 1]))
        except ApplyError as e:
            failures.append("cut after write %d %s: %s" % (k, events[k - 1], e))
    return len(events), failures


def apply(delta, old, whole_sigs=True):
    """OLD + DELTA -> the target image; also returns both views. whole_sigs False: the header's
    source and target signatures are not the images' (a nested entry's table), only the
    sector signatures of two or more sectors are checked."""
    p = decode(delta)
    if len(old) < p["old_len"] or whole_sigs and zlib.crc32(old[:p["old_len"]]) != p["old_sig"]:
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
    if p["code"]:
        code_transforms(p, vn)
    out = from_view(bytes(vn), p["tmap"], p["new_len"])
    if whole_sigs and zlib.crc32(out) != p["new_sig"]:
        raise ApplyError("target signature")
    sec = p["sector"]
    if p["T"] >= 2:
        for i in range(p["T"]):
            if zlib.crc32(out[i * sec:(i + 1) * sec]) != p["newsigs"][i]:
                raise ApplyError("target sector %d signature" % i)
    return out, vo, bytes(vn)
