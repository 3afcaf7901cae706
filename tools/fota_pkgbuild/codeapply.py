"""Reference applier of code-aware image deltas: the plan is read as for any plain image
delta; while a target sector is rebuilt (out of place, or in place with backup buffers and
power cuts) the transforms rewrite the candidates whose selector bit is 1, mapping through
the pair table of stream 4 and the range lists of stream 1."""

import zlib

import apply_ref
import codexform as cx
from apply_ref import ApplyError, Reader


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


def tables(s1, streams, h):
    """Stream 1's mapping and region tables, streams 4 and 5: what the transforms need."""
    ranged = bool(h["flags2"] & 0x4)
    sector = h["sector_size"]
    T = (h["newLen"] + sector - 1) // sector
    cand = read_grouped(s1)
    targ = read_grouped(s1) if cand and cand[-1][3] else read_plain(s1)
    bcand = btarg = alt = None
    if ranged:
        bcand = read_grouped(s1)
        if cand and cand[-1][3]:
            raise ApplyError("grouped backward ranges are not handled here")
        btarg, alt = read_plain(s1), read_plain(s1)
    a, b, c = s1.u32(), s1.u32(), s1.u32()
    if a == 0xFFFFFFFF:
        raise ApplyError("no region table")
    starts, types, secd = Reader(s1.take(a)), s1.take(b), Reader(s1.take(c))
    v = starts.u16()
    m = starts.u32() if v == 0xFFFF else v
    if m > len(types):
        raise ApplyError("more regions than type bytes")
    regions, pos = [], 0
    for i in range(m):
        pos += starts.compact()
        regions.append((pos, types[i]))
    regions.append((0x7FFFFFFF, 6))
    sel_pos, acc = [], 0
    for _ in range(T):
        v = secd.u16()
        acc += secd.u32() if v == 0xFFFF else v
        sel_pos.append(acc)
    sel_state = [secd.compact_signed() for _ in range(T)]
    sel = secd.take(secd.compact())
    sel2 = None
    if ranged:
        sel2_pos, acc = [], 0
        for _ in range(T):
            v = secd.u16()
            acc += secd.u32() if v == 0xFFFF else v
            sel2_pos.append(acc)
        sel2_state = [secd.compact_signed() for _ in range(T)]
        sel2 = (secd.take(secd.compact()), sel2_pos, sel2_state)
    s5 = Reader(streams[5])
    count = s5.u32()
    pairs = [(0, 0)]
    extra = []
    if count != 1:
        nextra = s5.u32() if ranged else 0
        s4 = Reader(streams[4])
        k = val = 0
        for _ in range(count - 2):
            k += s4.compact()
            val += s4.compact_signed()
            pairs.append((k, val))
        k = val = 0
        for _ in range(nextra):
            k += s4.compact()
            val += s4.compact_signed()
            extra.append((k, val))
        nsec = s5.compact()
        for _ in range(nsec):
            s5.compact()  # schedule offsets and the end offset
        firsts = [s5.compact() for _ in range(nsec)]
        if any(f != 0x7FFFFFFF for f in firsts):
            raise ApplyError("scheduled corrections are not handled here")
    # keys partition the image only when the first list's last key is not 0
    grouped = bool(cand and cand[-1][3])
    out = {"mapper": cx.Mapper(pairs, cand, targ, grouped), "regions": regions,
           "sel": sel, "sel_pos": sel_pos, "sel_state": sel_state, "sel2": sel2}
    if ranged:
        out["reverse"] = cx.ReverseMapper(pairs, extra, bcand, btarg, alt)
    return out


def transform(plan, s, buf, backward=False):
    """The transforms over target sector s (bytes after its copies and literals); backward:
    buf holds the sector as written, turned back into the moved source bytes."""
    code = plan["code"]
    sector = plan["header"]["sector_size"]
    a = s * sector
    b = a + len(buf)
    segs, pos = [], 0
    n = plan["header"]["newLen"]
    for m in plan["moves"]:
        if any(not c for c, _ in m["runs"]):
            raise ApplyError("non-copy runs are not handled here")
        ln = sum(x for _, x in m["runs"])
        if m["dst"] > pos:
            segs.append(("gap", pos, m["dst"]))
        if ln:
            segs.append(("copy", m["dst"], ln, m["dst"] - m["src"]))
        pos = m["dst"] + ln
    if pos < n:
        segs.append(("gap", pos, n))
    # the sector's part: a move cut at the sector end counts as ending there, one begun in an
    # earlier sector keeps its target start; the sector starts without a literal-pool window
    # or a pending Thumb prefix, at its own selector checkpoint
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
    if code["sel_pos"][s] > len(code["sel"]):
        raise ApplyError("selector position of sector %d past the selector bytes" % s)
    bits = Bits(code["sel"], code["sel_pos"][s], code["sel_state"][s])
    take2 = None
    if code["sel2"]:
        data, pos, st = code["sel2"]
        if pos[s] > len(data):
            raise ApplyError("second selector position of sector %d past its bytes" % s)
        bits2 = Bits(data, pos[s], st[s])
        take2 = lambda p, c: bits2.next()  # noqa: E731
    if backward and "reverse" not in code:
        raise ApplyError("the delta has no backward tables")
    little = bool(plan["header"]["flags"] & 0x80000000)
    whole = bytearray(a) + buf  # positions are target positions
    cx.run(whole, code["regions"], code["reverse"] if backward else code["mapper"], lambda *x: bits.next(), part,
           little, take2, backward)
    buf[:] = whole[a:]


def backward(delta, new):
    """The transforms backward over the target image NEW, sector by sector: the source image
    as far as the moves give it (bytes no move covers are 0xFF)."""
    plan = apply_ref.decode(delta, tables)
    h = plan["header"]
    if len(new) < h["newLen"] or zlib.crc32(new[:h["newLen"]]) != h["newSig"]:
        raise ApplyError("target is not the expected target")
    sector = h["sector_size"]
    out = bytearray(b"\xff" * h["oldLen"])
    for s in range(plan["T"]):
        a = s * sector
        buf = bytearray(new[a:min(a + sector, h["newLen"])])
        transform(plan, s, buf, backward=True)
        for m in plan["moves"]:
            n = sum(x for _, x in m["runs"])
            lo, hi = max(m["dst"], a), min(m["dst"] + n, a + len(buf))
            if lo < hi:
                out[m["src"] + lo - m["dst"]:m["src"] + hi - m["dst"]] = buf[lo - a:hi - a]
    return bytes(out)


def apply(delta, old):
    """Out of place: the target image."""
    return apply_ref.apply_section(delta, old, tables, transform)


def section(delta):
    return apply_ref.Section(delta, tables, transform)


def in_place(delta, partition):
    return apply_ref.check_in_place(delta, partition, section)


def power_cut_replay(delta, partition, torn=False):
    return apply_ref.power_cut_replay(delta, partition, torn, section)
