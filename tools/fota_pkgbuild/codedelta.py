"""Code-aware image deltas between two builds of one ARM/Thumb program: moves whose branches,
literal loads, pointers and self-relative offsets the transforms rewrite (a selector bit per
candidate), the pair table of stream 4 (source position -> displacement), no corrections in
stream 5; what the transforms cannot give is sent as literal bytes between moves."""


import codexform as cx
import imagedelta as idl
import pkgformat as pf
from pkgformat import compact, compact_signed, u16, u32

NEVER = 0x7FFFFFFF  # first count of a schedule that takes no correction
FL_LITTLE = 0x80000000  # the image's 16- and 32-bit values are little-endian
F2_RANGED = 0x4  # ranged mapping: second pair table, backward tables, second selector


def level2(v):
    return u16(v) if v < 0xFFFF else u16(0xFFFF) + u32(v)


def symbol_moves(old_syms, new_syms, old_base, new_base, old_len, new_len, reorder=False):
    """Moves from the symbols both builds have: a stretch between two such symbols of the
    same length in both is one move. reorder: a symbol's stretch runs to the next symbol of
    each build's own order, so that routines the builds place in another order move too."""
    if reorder:
        return _reordered_moves(old_syms, new_syms, old_base, new_base, old_len, new_len)
    common = sorted((old_syms[n] & ~1, new_syms[n] & ~1) for n in old_syms if n in new_syms)
    common = [(o - old_base, n - new_base) for o, n in common]
    pts = common + [(old_len, new_len)]
    moves = []
    for (o0, n0), (o1, n1) in zip(pts, pts[1:]):
        if o1 - o0 == n1 - n0 and o1 > o0:
            if moves and moves[-1][0] + moves[-1][2] == o0 and moves[-1][1] + moves[-1][2] == n0:
                moves[-1][2] += o1 - o0
            else:
                moves.append([o0, n0, o1 - o0])
    return [tuple(m) for m in moves]


def _reordered_moves(old_syms, new_syms, old_base, new_base, old_len, new_len):
    names = [n for n in old_syms if n in new_syms]

    def extents(syms, base, total):
        pos = sorted({syms[n] & ~1 for n in names} | {base + total})
        return {n: (syms[n] & ~1) - base for n in names}, \
            {p - base: q - p for p, q in zip(pos, pos[1:])}
    op, ol = extents(old_syms, old_base, old_len)
    np_, nl = extents(new_syms, new_base, new_len)
    moves = []
    for o, n in sorted({(op[x], np_[x]) for x in names}):
        if ol.get(o, 0) == nl.get(n, 0) and ol.get(o, 0) > 0:
            if moves and moves[-1][0] + moves[-1][2] == o and moves[-1][1] + moves[-1][2] == n:
                moves[-1][2] += ol[o]
            else:
                moves.append([o, n, ol[o]])
    return [tuple(m) for m in moves]


def _segments(moves, total):
    segs, pos = [], 0
    for s, t, n in sorted(moves, key=lambda m: m[1]):
        if t > pos:
            segs.append(("gap", pos, t))
        segs.append(("copy", t, n, t - s))
        pos = t + n
    if pos < total:
        segs.append(("gap", pos, total))
    return segs


def _fill(old, new, moves):
    buf = bytearray(new)  # gaps hold the target's own bytes (literals)
    for s, t, n in moves:
        buf[t:t + n] = old[s:s + n]
    return buf


def tables(old_base, old_len, new_base, new_len):
    cand = [(old_base, old_base + old_len, (-old_base) & 0xFFFFFFFF)]
    targ = [(0, new_len, (-new_base) & 0xFFFFFFFF)]
    return cand, targ


def pairs_for(moves, anchors=()):
    """{source start of each move: its displacement}; then every anchor (source position of a
    symbol both builds have, its displacement) outside the moves that the pairs would map
    elsewhere, so that branches to it land where it went."""
    out = {}
    for s, t, n in sorted(moves):
        out.setdefault(s, t - s)
    for a, d in sorted(anchors):
        if any(s <= a < s + n for s, _, n in moves):
            continue
        below = [k for k in out if k <= a]
        if (out[max(below)] if below else 0) != d:
            out[a] = d
    return sorted(out.items())


def sector_segments(segs, a, b):
    """The segments of the target range [a, b) of one sector: a move cut at the sector end
    counts as ending there; one that began before the sector keeps its target start."""
    out = []
    for sg in segs:
        if sg[0] == "gap":
            lo, hi = max(a, sg[1]), min(b, sg[2])
            if lo < hi:
                out.append(("gap", lo, hi))
        else:
            T, L, D = sg[1], sg[2], sg[3]
            lo, hi = max(a, T), min(b, T + L)
            if lo < hi:
                out.append(("copy", T, hi - T, D, lo))
    return out


def reverse_tables(old_base, old_len, new_base, new_len):
    """The backward candidate ranges (target addresses), the backward target ranges (source
    positions back to addresses) and the alternative list."""
    bcand = [(new_base, new_base + new_len, (-new_base) & 0xFFFFFFFF)]
    btarg = [(0, old_len, (-old_base) & 0xFFFFFFFF)]
    alt = [(0, 0xFFFFFFFF, (-new_base) & 0xFFFFFFFF)]
    return bcand, btarg, alt


def extra_pairs_for(moves, anchors, pairs):
    """The second pair table: keyed by target position, what the reverse pairs (the forward
    pairs keyed by where their keys went) lack for a target position to map back to its
    source: inside a move its displacement, from an anchor outside the moves on the anchor's.
    Starts at key 0."""
    want = {}
    for s, t, n in sorted(moves, key=lambda m: m[1]):
        want.setdefault(t, t - s)
    for a, d in anchors:
        t = a + d
        if not any(mt <= t < mt + n for _, mt, n in moves):
            want.setdefault(t, d)
    rev = sorted(((k + v, v) for k, v in [(0, 0)] + list(pairs)), key=lambda x: x[0])

    def step(table, x):
        v = 0
        for k, val in table:
            if k <= x:
                v = val
        return v
    wt = sorted(want.items())
    out = []
    for k in sorted({0} | set(want) | {k for k, _ in rev}):
        q = step(wt, k) - step(rev, k)
        if not out or out[-1][1] != q:
            out.append((k, q))
    return out


def _signed(r):
    return (r[0], r[1], r[2] - (1 << 32) if r[2] & 0x80000000 else r[2]) + tuple(r[3:])


def reverse_mapper(pairs, extra, rt):
    bcand, btarg, alt = rt
    return cx.ReverseMapper([(0, 0)] + list(pairs), extra, [_signed(r) for r in bcand],
                            [_signed(r) for r in btarg], [_signed(r) for r in alt])


def backward(new, moves, regions, mapper, per, per2, little=True, sector=None):
    """The transforms backward over the target, sector by sector with the forward bits:
    the moved bytes as they were in the source (positions no move covers stay 0xFF)."""
    sector = sector or len(new)
    buf = bytearray(new)
    segs = _segments(moves, len(new))
    for i, a in enumerate(range(0, len(new), sector)):
        b1, b2 = iter(per[i]), iter(per2[i]) if per2 else None
        cx.run(buf, regions, mapper, lambda *x, b1=b1: next(b1),
               sector_segments(segs, a, min(len(new), a + sector)), little,
               (lambda p, c, b2=b2: next(b2)) if per2 else None, backward=True)
    return buf


def recovered_source(buf, moves, old_len):
    out = bytearray(b"\xff" * old_len)
    for s, t, n in moves:
        out[s:s + n] = buf[t:t + n]
    return out


def _simulate(old, new, moves, regions, cand, targ, little=True, sector=None, anchors=(), rt=None):
    """The transforms sector by sector (each starts without a literal-pool window or a
    pending Thumb prefix, with its own selector runs). Returns the target and the bits of
    every sector (and of the second selector, with backward tables rt: one bit per pointer
    word, 1 where the word's candidate status read backward from the target differs)."""
    pairs = pairs_for(moves, anchors)
    def signed(r):
        return (r[0], r[1], r[2] - (1 << 32) if r[2] & 0x80000000 else r[2]) + tuple(r[3:])
    grouped = bool(cand and len(cand[-1]) > 3 and cand[-1][3])
    mapper = cx.Mapper([(0, 0)] + pairs, [signed(r) for r in cand], [signed(r) for r in targ], grouped)
    sector = sector or len(new)
    buf = _fill(old, new, moves)
    segs = _segments(moves, len(new))
    per, per2 = [], []
    bcand = cx.Mapper([], [_signed(r) for r in rt[0]], []) if rt else None
    for a in range(0, len(new), sector):
        bits, bits2 = [], []
        per2.append(bits2)

        def take2(p, cand, bits2=bits2):
            v = int.from_bytes(new[p:p + 4], "little" if little else "big")
            bit = cand != (bcand.candidate(v) is not None)
            bits2.append(bit)
            return bit

        def take(kind, p, oldb, newb, lit, bits=bits):
            if oldb is None:
                bit = kind.endswith("ldr_gap")
            elif lit is not None and lit <= p + 4 and oldb == newb:
                # a load of a word at or before itself needs no change, and its window would
                # hide the instructions between it and the pool
                bit = False
            else:
                bit = newb == new[p:p + len(newb)]
            bits.append(bit)
            return bit
        cx.run(buf, regions, mapper, take, sector_segments(segs, a, min(len(new), a + sector)), little,
               take2 if rt else None)
        per.append(bits)
    return buf, per, per2


def _split(moves, bad, regions, new, old=None):
    """Cuts out of the moves the aligned words around each wrong byte; a copy run that would
    end with a Thumb long-branch prefix loses it too."""
    cut = set()
    for p in bad:
        a = (p & ~3) - 4
        cut.update(range(max(a, 0), a + 12))
    # a copy run must not begin with the second half of a Thumb long branch whose first half
    # was cut and whose copied second half is not the target's: nothing would rewrite it
    for e in sorted(q + 1 for q in cut if q + 1 not in cut):
        rt = [r[1] for r in regions if r[0] <= e][-1]
        src = [s + e - t for s, t, n in moves if t <= e < t + n - 1]
        if rt == 1 and src and e >= 2 and e + 2 <= len(new) and old[src[0]:src[0] + 2] != new[e:e + 2] and \
                int.from_bytes(new[e - 2:e], "little") & 0xF800 == 0xF000 and \
                int.from_bytes(new[e:e + 2], "little") & 0xE800 == 0xE800:
            cut.update((e, e + 1))
    out = []
    for s, t, n in moves:
        i = 0
        while i < n:
            while i < n and t + i in cut:
                i += 1
            j = i
            while j < n and t + j not in cut:
                j += 1
            if j > i:
                out.append([s + i, t + i, j - i])
            i = j
    fixed = []
    for s, t, n in out:
        end = t + n
        rt = [r[1] for r in regions if r[0] <= end - 2][-1] if n >= 2 else None
        if rt == 1 and n >= 2 and int.from_bytes(new[end - 2:end], "little") & 0xF800 == 0xF000:
            n -= 2
        if n >= 8:
            fixed.append((s, t, n))
    return fixed


def split_branches(new, regions, sector):
    """Target positions of the Thumb long-branch prefixes whose suffix begins the next sector."""
    out = []
    for a in range(sector, len(new), sector):
        p = a - 2
        rt = [r[1] for r in regions if r[0] <= p][-1]
        if rt == 1 and a + 2 <= len(new):
            h, n = int.from_bytes(new[p:a], "little"), int.from_bytes(new[a:a + 2], "little")
            if h & 0xF800 == 0xF000 and n & 0xE800 == 0xE800:
                out.append(p)
    return out


def selector_bytes(bits):
    """Alternating runs (r equal bits coded r - 1: compact for 0 runs, u16/u32 for 1 runs);
    the initial state word: 0 when the first run is of 0 bits, else ~0."""
    out = bytearray()
    runs = []
    for b in bits:
        if runs and runs[-1][0] == b:
            runs[-1][1] += 1
        else:
            runs.append([b, 1])
    for b, r in runs:
        out += level2(r - 1) if b else compact(r - 1)
    first = runs[0][0] if runs else False
    return bytes(out), (-1 if first else 0)


def _sector_data(positions, states, sel):
    sec = bytearray()
    prev = 0
    for p in positions:
        sec += level2(p - prev)
        prev = p
    for st in states:
        sec += compact_signed(st)
    return bytes(sec + compact(len(sel)) + sel)


def region_table(regions, positions, states, sel, second=None):
    """second: (positions, states, bytes) of the second selector (ranged deltas), after the
    first's in the sector data."""
    starts = bytearray(level2(len(regions)))
    prev = 0
    for st, _ in regions:
        starts += compact(st - prev)
        prev = st
    types = bytes(t for _, t in regions)
    # per sector (one record per target sector): selector position (running sum), saved
    # state, then the selector bytes of all sectors
    sec = _sector_data(positions, states, sel)
    if second:
        sec += _sector_data(*second)
    return u32(len(starts)) + u32(len(types)) + u32(len(sec)) + bytes(starts) + types + bytes(sec)


def grouped_list(groups):
    """groups: [(key, [(start, end, displacement)])] by key; mode 0, each group's entries
    sharing displacements run by run (a run never passes a group's end)."""
    b = bytearray(u16(len(groups)))
    for _, rs in groups:
        b += compact(len(rs))
    b += b"\x00"
    prev_key = 0
    for key, rs in groups:
        if not rs:
            continue
        b += u32((key - prev_key) & 0xFFFFFFFF)
        prev_key = key
        end, i = 0, 0
        while i < len(rs):
            j = i
            while j < len(rs) and rs[j][2] == rs[i][2]:
                j += 1
            b += u32(rs[i][2]) + u32(j - i)
            for k in range(i, j):
                s, e, _ = rs[k]
                b += compact(s - end) + compact(e - s)
                end = e
            i = j
    return bytes(b)


def mapping_lists(cand, targ, groups=None):
    """Forward candidate ranges as a grouped list (one group of key 0 unless groups gives
    them), then the forward target ranges: a plain list when the last key is 0, else a
    grouped list of one group."""
    if not groups:
        s, e, d = cand[0]
        b = u16(1) + compact(1) + b"\x00" + u32(0) + u32(d) + u32(1) + compact(s) + compact(e - s)
        return b + bytes([len(targ)]) + b"".join(u32(a) + u32(z) + u32(x) for a, z, x in targ)
    b = grouped_list(groups)
    if groups[-1][0]:
        return b + grouped_list([(0, targ)])
    return b + bytes([len(targ)]) + b"".join(u32(a) + u32(z) + u32(x) for a, z, x in targ)


def stream4(pairs, extra=None):
    """The pairs as key and value increments; the extra pairs (ranged deltas) after them,
    their running sums starting again from 0."""
    b = bytearray()
    for table in (pairs, extra or ()):
        pk = pv = 0
        for k, v in table:
            b += compact(k - pk) + compact_signed(v - pv)
            pk, pv = k, v
    return bytes(b)


def plain_list(ranges):
    return bytes([len(ranges)]) + b"".join(u32(a) + u32(z) + u32(x & 0xFFFFFFFF) for a, z, x in ranges)


def stream5(npairs, T, nextra=None):
    b = bytearray(u32(npairs + 2))
    if nextra is not None:
        b += u32(nextra)
    b += compact(T)
    b += b"".join(compact(0) for _ in range(T - 1))  # schedule offsets of sectors 1 .. T-1
    b += compact(0)  # end offset
    b += b"".join(compact(NEVER) for _ in range(T - 1))
    b += compact(NEVER)  # sector 0's first count, at the base
    return bytes(b)


def make_code_delta(old, new, old_base, new_base, regions, old_syms, new_syms, sector=pf.BLOCK_SIZE,
                    little=True, groups=None, ranged=False):
    """regions: [(start in the target, type)] with the closing type-6 entry; little: the
    images' values are little-endian (an ARM program built little-endian); groups, when given:
    the candidate ranges grouped by key [(key, [(start, end, displacement)])], a word's group
    being the last whose key is not above its source position; ranged: a ranged delta
    (`flags2` bit 2) with the second pair table, the backward tables and the second
    selector, whose transforms also turn every target sector back into its moved source
    bytes. Returns (delta, header, info)."""
    old, new = bytes(old), bytes(new)
    if sector % 4:
        raise idl.DeltaError("the sector size must be a multiple of 4")
    if ranged and groups:
        raise idl.DeltaError("a ranged delta with grouped candidate ranges is not built")
    rt = reverse_tables(old_base, len(old), new_base, len(new)) if ranged else None
    regs = [(a, t) for a, t in regions] + [(0x7FFFFFFF, 6)]
    cand, targ = tables(old_base, len(old), new_base, len(new))
    if groups:
        groups = [(k, [(a, b, d & 0xFFFFFFFF) for a, b, d in rs]) for k, rs in sorted(groups)]
        cand = [(a, b, d, k) for k, rs in groups for a, b, d in rs]
        if groups[-1][0]:
            targ = [t + (0,) for t in targ]
    moves = symbol_moves(old_syms, new_syms, old_base, new_base, len(old), len(new), reorder=ranged)
    anchors = [((old_syms[n] & ~1) - old_base, (new_syms[n] & ~1) - new_base - ((old_syms[n] & ~1) - old_base))
               for n in old_syms if n in new_syms]
    for _ in range(200):
        buf, per, per2 = _simulate(old, new, moves, regs, cand, targ, little, sector, anchors, rt)
        bad = [p for s, t, n in moves for p in range(t, t + n) if buf[p] != new[p]]
        if not bad and ranged:
            # backward from the target, each moved byte must come back as the source's
            pairs = pairs_for(moves, anchors)
            extra = extra_pairs_for(moves, anchors, pairs)
            back = backward(new, moves, regs, reverse_mapper(pairs, extra, rt), per, per2, little, sector)
            bad = [p for s, t, n in moves for p in range(t, t + n) if back[p] != old[s + p - t]]
        if not bad:
            break
        moves = _split(moves, bad, regs, new, old)
    else:
        raise idl.DeltaError("the moves did not settle")
    assert bytes(buf) == new
    sel, positions, states = bytearray(), [], []
    for bits in per:
        b, st = selector_bytes(bits)
        positions.append(len(sel))
        states.append(st)
        sel += b
    sel = bytes(sel)
    bits = [x for b in per for x in b]
    state = states[0]
    T = (len(new) + sector - 1) // sector
    pairs = pairs_for(moves, anchors)
    tabs = mapping_lists(cand, [t[:3] for t in targ], groups)
    second, extra = None, None
    if ranged:
        extra = extra_pairs_for(moves, anchors, pairs)
        bcand, btarg, alt = rt
        tabs += grouped_list([(0, bcand)]) + plain_list(btarg) + plain_list(alt)
        sel2, positions2, states2 = bytearray(), [], []
        for bits2 in per2:
            b, st = selector_bytes(bits2)
            positions2.append(len(sel2))
            states2.append(st)
            sel2 += b
        second = (positions2, states2, bytes(sel2))
    tabs += region_table(regs[:-1], positions, states, sel, second)
    mv = [{"src": s, "dst": t, "runs": [(True, n)]} for s, t, n in sorted(moves, key=lambda m: m[1])]
    # planned like any in-place image delta: the write order, buffers and signatures
    delta, h, plan = idl.make_image_delta(old, new, sector=sector, flags=FL_LITTLE if little else 0, moves=mv,
                                          tables=tabs,
                                          s4=stream4(pairs, extra),
                                          s5=stream5(len(pairs), T, len(extra) if ranged else None),
                                          flags2=F2_RANGED if ranged else 0)
    plain = plan.pop("_plain_streams")
    lit = plain[0]
    S = plan["source_sectors"]
    oldsigs, newsigs = plan["old_sector_sigs"], plan["new_sector_sigs"]
    info = {
        "sector_size": sector, "source_sectors": S, "target_sectors": T, "write_order": plan["write_order"],
        "numOrdered": plan["numOrdered"], "numBuffers": h["numBuffers"], "buffers": plan["buffers"],
        "moves": [{"src": s, "dst": t, "length": n} for s, t, n in sorted(moves, key=lambda m: m[1])],
        "copied_bytes": sum(n for _, _, n in moves), "literal_bytes": len(lit),
        "pairs": [{"key": k, "value": v} for k, v in pairs],
        "candidate_ranges": [{"start": r[0], "end": r[1], "displacement": r[2], "key": r[3] if len(r) > 3 else 0}
                             for r in cand],
        "target_ranges": [{"start": r[0], "end": r[1], "displacement": r[2], "key": 0} for r in targ],
        "candidate_groups": [{"key": k, "entries": len(rs)} for k, rs in groups] if groups else
        [{"key": 0, "entries": len(cand)}],
        "regions": [{"start": a, "type": t} for a, t in regs[:-1]],
        "selector_bits": len(bits), "selector_ones": sum(bits), "selector_length": len(sel),
        "selector_state": state & 0xFFFFFFFF,
        "selector_positions": positions, "selector_states": [x & 0xFFFFFFFF for x in states],
        "split_thumb_branches": split_branches(new, regs, sector),
        "stream_lengths": [len(x) for x in plain], "old_sector_sigs": oldsigs, "new_sector_sigs": newsigs,
    }
    if ranged:
        bits2 = [x for b in per2 for x in b]

        def rng(rs):
            return [{"start": r[0], "end": r[1], "displacement": _signed(r)[2]} for r in rs]
        back = backward(new, moves, regs, reverse_mapper(pairs, extra, rt), per, per2, little, sector)
        info.update(ranged=True, extra_pairs=[{"key": k, "value": v} for k, v in extra],
                    reverse_pairs=[{"key": k, "value": v} for k, v in
                                   sorted((((k + v) & 0xFFFFFFFF, v) for k, v in [(0, 0)] + pairs),
                                          key=lambda x: x[0])],
                    backward_candidate_ranges=rng(rt[0]), backward_target_ranges=rng(rt[1]),
                    alternative_ranges=rng(rt[2]),
                    selector2_bits=len(bits2), selector2_ones=sum(bits2), selector2_length=len(second[2]),
                    selector2_positions=second[0], selector2_states=[x & 0xFFFFFFFF for x in second[1]],
                    _back=bytes(recovered_source(back, moves, len(old))))
    return delta, h, info
