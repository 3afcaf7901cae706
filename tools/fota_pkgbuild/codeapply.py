"""Reference applier of code-aware image deltas, out of place: the moves are copied, the
literal bytes fill the gaps, and the transforms rewrite the candidates whose selector bit
is 1, mapping through the pair table of stream 4 and the range lists of stream 1."""

import struct
import zlib

import codexform as cx
from apply_ref import ApplyError, Reader, decode_moves, unpack_stream


def _s32(v):
    return v - (1 << 32) if v & 0x80000000 else v


def read_grouped(r):
    g = r.u16()
    counts = [r.compact() for _ in range(g)]
    mode = r.u8()
    out, key, left, shared = [], 0, 0, 0
    for c in counts:
        if not c:
            continue
        key = (key + r.u32()) & 0xFFFFFFFF
        prev, shared = 0, 0
        for _ in range(c):
            if mode == 0:
                if left == 0:
                    shared, left = r.u32(), r.u32()
                left -= 1
            gap = r.compact()
            ln = r.compact()
            start = prev + gap
            disp = shared if mode == 0 else (key + r.u32()) & 0xFFFFFFFF
            out.append((start, start + ln, _s32(disp), key))
            prev = start + ln
    return out


def read_plain(r):
    n = r.u8()
    return [(r.u32(), r.u32(), _s32(r.u32()), 0) for _ in range(n)]


class Bits:
    """The selector: alternating runs, r equal bits coded r - 1."""

    def __init__(self, data, pos, state):
        self.r = Reader(data, pos)
        self.bit = state >= 0  # saved form: the count when the bit is 1, its complement when 0
        self.count = state if state >= 0 else ~state

    def next(self):
        if self.count == 0:
            self.bit = not self.bit
            if self.bit:
                v = self.r.u16()
                self.count = self.r.u32() if v == 0xFFFF else v
            else:
                self.count = self.r.compact()
        else:
            self.count -= 1
        return self.bit


def decode(delta):
    if len(delta) < 104 + 25:
        raise ApplyError("delta too short")
    w = struct.unpack_from("<26I", delta, 0)
    if w[1] != len(delta) or zlib.crc32(delta[4:]) != w[0]:
        raise ApplyError("delta size or signature")
    flags, flags2 = w[4], w[5]
    if flags & 0x1F or flags & 0x20000040 or flags2 & 0x5 or w[6] or w[9] or w[8]:
        raise ApplyError("only single plain sections without buffers, ranged mapping or reverse")
    sector, old_len, new_len, old_sig, new_sig = w[14], w[22], w[23], w[24], w[25]
    r = Reader(delta, 104)
    mode = r.u8()
    lens = [r.u32() for _ in range(6)]
    st = [unpack_stream(r.take(n), mode, i) for i, n in enumerate(lens)]
    if r.p != len(delta):
        raise ApplyError("bytes after the streams")
    T, S = (new_len + sector - 1) // sector, (old_len + sector - 1) // sector
    s1 = Reader(st[1])
    cand = read_grouped(s1)
    targ = read_grouped(s1) if cand and cand[-1][3] else read_plain(s1)
    a, b, c = s1.u32(), s1.u32(), s1.u32()
    if a == 0xFFFFFFFF:
        raise ApplyError("no region table")
    starts, types, secd = Reader(s1.take(a)), s1.take(b), Reader(s1.take(c))
    v = starts.u16()
    m = starts.u32() if v == 0xFFFF else v
    regions, pos = [], 0
    for i in range(m):
        pos += starts.compact()
        regions.append((pos, types[i]))
    regions.append((0x7FFFFFFF, 6))
    sel_pos = []
    acc = 0
    for _ in range(T):
        v = secd.u16()
        acc += secd.u32() if v == 0xFFFF else v
        sel_pos.append(acc)
    sel_state = [secd.compact_signed() for _ in range(T)]
    sel = secd.take(secd.compact())
    # stream 4: the pair table (running sums)
    s5 = Reader(st[5])
    count = s5.u32()
    pairs = [(0, 0)]
    if count != 1:
        s4 = Reader(st[4])
        k = v = 0
        for _ in range(count - 2):
            k += s4.compact()
            v += s4.compact_signed()
            pairs.append((k, v))
    nsec = s5.compact()
    for _ in range(nsec):
        s5.compact()  # schedule offsets and the end offset
    firsts = [s5.compact() for _ in range(nsec - 1)] + [s5.compact()]
    if any(f != 0x7FFFFFFF for f in firsts):
        raise ApplyError("scheduled corrections are not handled here")
    s2, s3 = Reader(st[2]), Reader(st[3])
    nmoves, nchunks, _ = s2.u32(), s2.u32(), s2.u16()
    order = []
    while True:
        x = s3.u16()
        if x == 0xFFFF:
            break
        order.append(x)
    if S >= 2:
        [s3.u32() for _ in range(S)]
    newsigs = [s3.u32() for _ in range(T)] if T >= 2 else []
    moves = decode_moves(s2, s3, new_len, nmoves, nchunks)
    return {"old_len": old_len, "new_len": new_len, "old_sig": old_sig, "new_sig": new_sig, "sector": sector,
            "cand": cand, "targ": targ, "regions": regions, "sel": sel, "sel_pos": sel_pos, "sel_state": sel_state,
            "pairs": pairs, "moves": moves, "lit": st[0], "adds": st[1][s1.p:], "newsigs": newsigs, "T": T}


def apply(delta, old):
    p = decode(delta)
    if len(old) < p["old_len"] or zlib.crc32(old[:p["old_len"]]) != p["old_sig"]:
        raise ApplyError("source is not the expected source")
    n = p["new_len"]
    buf = bytearray(n)
    segs, pos, li = [], 0, 0
    lit = p["lit"]
    for m in p["moves"]:
        if any(not c for c, _ in m["runs"]):
            raise ApplyError("non-copy runs are not handled here")
        ln = sum(x for _, x in m["runs"])
        if m["dst"] > pos:
            k = m["dst"] - pos
            if li + k > len(lit):
                raise ApplyError("literal bytes run out")
            buf[pos:m["dst"]] = lit[li:li + k]
            li += k
            segs.append(("gap", pos, m["dst"]))
        if ln:
            if m["src"] + ln > len(old):
                raise ApplyError("move reads past the source")
            buf[m["dst"]:m["dst"] + ln] = old[m["src"]:m["src"] + ln]
            segs.append(("copy", m["dst"], ln, m["dst"] - m["src"]))
        pos = m["dst"] + ln
    if pos < n:
        if li + n - pos > len(lit):
            raise ApplyError("literal bytes run out")
        buf[pos:] = lit[li:li + n - pos]
        li += n - pos
        segs.append(("gap", pos, n))
    if li != len(lit):
        raise ApplyError("literal bytes left over")
    bits = Bits(p["sel"], p["sel_pos"][0], p["sel_state"][0])
    mapper = cx.Mapper(p["pairs"], [x[:3] for x in p["cand"]], [x[:3] for x in p["targ"]])
    cx.run(buf, p["regions"], mapper, lambda *a: bits.next(), segs)
    out = bytes(buf)
    if zlib.crc32(out) != p["new_sig"]:
        raise ApplyError("target signature")
    return out
