"""Code-aware compressed-image deltas (cramfs, compression type 3) between two cramfs images whose
files include one ARM/Thumb program built at two layouts: the moves, literal bytes and plan of
an out-of-place cramfs delta over the uncompressed views, with the code transforms' tables in
stream 1 (candidate and target ranges, the region table at view positions, a selector
checkpoint per compressed target sector) and the pair table in stream 4.

Each target sector's part of the view starts without a literal-pool window or a pending Thumb
prefix, at its own selector checkpoint. Where the engine starts a sector's part depends on the
blocks around the sector start, so no code region may lie near one: the builder refuses such a
pair rather than guess (the part bounds are then the same whatever block there is taken)."""

import zlib

import boundary
import codedelta as cd
import codexform as cx
import cramdelta as cr
import imagedelta as idl
import pkgformat as pf
from pkgformat import u16, u32

CODE_TYPES = (0, 1, 2, 3)


def part_bounds(segs, T, sector, view_len):
    """Where each target sector's part of the view starts (the view position of its compressed
    start: inside a gap the corresponding byte, inside a block the block's start), then the
    view's end. segs as cramdelta._segments gives them."""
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


def _find(view, data):
    at = view.find(data)
    if at < 0 or view.find(data, at + 1) >= 0 or at % 4:
        raise idl.DeltaError("the program is not once, 4-aligned, in the view")
    return at


def _data_moves(vo, vn, skip_src, skip_dst):
    """Copy runs of the views outside the program (its source and target ranges)."""
    out = []
    for m in idl.build_moves(vo, vn):
        s, d = m["src"], m["dst"]
        for copy, n in m["runs"]:
            if copy:
                a = 0
                while a < n:
                    b = a
                    while b < n and not (skip_dst[0] <= d + b < skip_dst[1] or skip_src[0] <= s + b < skip_src[1]):
                        b += 1
                    if b - a >= 16:
                        out.append((s + a, d + a, b - a))
                    a = b + 1
            s += n
            d += n
    return out


def _simulate(vo, vn, moves, regs, cand, targ, anchors, bounds):
    """The transforms part by part; returns the view and every part's selector bits."""
    pairs = cd.pairs_for(moves, anchors)

    def signed(r):
        return (r[0], r[1], r[2] - (1 << 32) if r[2] & 0x80000000 else r[2])
    mapper = cx.Mapper([(0, 0)] + pairs, [signed(r) for r in cand], [signed(r) for r in targ])
    buf = cd._fill(vo, vn, moves)
    segs = cd._segments(moves, len(vn))
    per = []
    for a, b in zip(bounds, bounds[1:]):
        bits = []

        def take(kind, p, oldb, newb, lit, bits=bits):
            if oldb is None:
                bit = kind.endswith("ldr_gap")
            elif lit is not None and lit <= p + 4 and oldb == newb:
                bit = False
            else:
                bit = newb == vn[p:p + len(newb)]
            bits.append(bit)
            return bit
        if b > a:
            cx.run(buf, regs, mapper, take, cd.sector_segments(segs, a, b), True)
        per.append(bits)
    return buf, per, pairs


def make_cramfs_code_delta(old, new, prog, sector=pf.BLOCK_SIZE):
    """prog: {old, new (the program's images), old_base, new_base, old_syms, new_syms, regions
    [(offset in the target program, type)] ending with the type-6 end}. Returns (delta,
    header, info)."""
    old, new = bytes(old), bytes(new)
    ro, rn = cr.regions_of(old), cr.regions_of(new)
    vo, vn = cr.view(old, ro), cr.view(new, rn)
    op, np_ = prog["old"], prog["new"]
    ov, nv = _find(vo, op), _find(vn, np_)
    ob, nb = prog["old_base"], prog["new_base"]
    T = (len(new) + sector - 1) // sector
    S = (len(old) + sector - 1) // sector
    regs = [(0, 6)] + [(a + nv, t) for a, t in prog["regions"]] + [(0x7FFFFFFF, 6)]
    code = [(a, b) for (a, t), (b, _) in zip(regs, regs[1:]) if t in CODE_TYPES]
    bounds = part_bounds(cr._segments(rn, len(new)), T, sector, len(vn))
    for x in range(1, T):
        lo, hi = bounds[x] - cr.BLOCK, bounds[x] + 2 * cr.BLOCK
        if any(a < hi and lo < b for a, b in code):
            raise idl.DeltaError("sector %d starts near the program: where its part of the view begins is "
                                 "not fixed here" % x)
    cand = [(ob, ob + len(op), (ov - ob) & 0xFFFFFFFF)]
    targ = [(nv, nv + len(np_), (nv - nb) & 0xFFFFFFFF)]
    osy, nsy = prog["old_syms"], prog["new_syms"]
    moves = [(s + ov, t + nv, n) for s, t, n in
             cd.symbol_moves(osy, nsy, ob, nb, len(op), len(np_))]
    moves += _data_moves(vo, vn, (ov, ov + len(op)), (nv, nv + len(np_)))
    anchors = [((osy[k] & ~1) - ob + ov, (nsy[k] & ~1) - nb + nv - ((osy[k] & ~1) - ob + ov))
               for k in osy if k in nsy]
    for _ in range(200):
        buf, per, pairs = _simulate(vo, vn, moves, regs, cand, targ, anchors, bounds)
        bad = [p for s, t, n in moves for p in range(t, t + n) if buf[p] != vn[p]]
        if not bad:
            break
        moves = cd._split(moves, bad, regs, vn, vo)
    else:
        raise idl.DeltaError("the moves did not settle")
    assert bytes(buf) == vn
    sel, positions, states = bytearray(), [], []
    for bits in per:
        b, st = cd.selector_bytes(bits)
        positions.append(len(sel))
        states.append(st)
        sel += b
    tabs = cd.mapping_lists(cand, targ) + cd.region_table(regs[:-1], positions, states, bytes(sel))
    mv = [{"src": s, "dst": t, "runs": [(True, n)]} for s, t, n in sorted(moves, key=lambda m: m[1])]
    fix = cr.fixups_for(new, rn)
    order = list(range(T))
    s3 = bytearray(b"".join(u16(s) for s in order) + u16(0xFFFF))
    oldsigs, newsigs = idl.sector_sigs(old, S, sector), idl.sector_sigs(new, T, sector)
    if S >= 2:
        s3 += b"".join(u32(v) for v in oldsigs)
    if T >= 2:
        s3 += b"".join(u32(v) for v in newsigs)
    mv3, runs2, nmoves, nchunks, _ = idl.encode_moves(mv, len(vn))
    s3 += mv3
    s2 = u32(nmoves) + u32(nchunks) + u16(0) + runs2
    covered = bytearray(len(vn))
    for s, t, n in moves:
        covered[t:t + n] = b"\x01" * n
    lits = bytes(vn[i] for i in range(len(vn)) if not covered[i])
    maps = cr.encode_map(new, rn, fix) + cr.encode_map(old, ro)
    trec, srec = boundary.sector_records(new, rn, sector), boundary.sector_records(old, ro, sector)
    s0 = maps + boundary.encode_records(trec) + boundary.encode_records(srec) + lits
    s1 = tabs
    s4, s5 = cd.stream4(pairs), cd.stream5(len(pairs), T)
    hdr = {"flags": cr.TYPE_CRAMFS | cd.FL_LITTLE, "numBuffers": 0, "oldSize": len(old), "newSize": len(new),
           "oldOffset": 0, "newOffset": 0, "sector_size": sector, "word15": sector,
           "oldLen": len(old), "newLen": len(new), "oldSig": zlib.crc32(old), "newSig": zlib.crc32(new)}
    plain = [s0, s1, s2, s3, s4, s5]
    delta, h = pf.image_section(hdr, mode=0, streams=plain)
    bits = [x for b in per for x in b]
    info = {
        "compression_type": cr.TYPE_CRAMFS, "parameter_word": cr.PARAM_DEFLATE6_ZLIB, "block_size": cr.BLOCK,
        "sector_size": sector, "source_sectors": S, "target_sectors": T, "write_order": order,
        "numOrdered": T, "numBuffers": 0, "in_place": False,
        "old_size": len(old), "new_size": len(new), "old_view_size": len(vo), "new_view_size": len(vn),
        "old_view_crc": zlib.crc32(vo), "new_view_crc": zlib.crc32(vn),
        "old_view_start": ov, "new_view_start": nv, "part_starts": bounds[:-1],
        "regions": [{"start": a, "type": t} for a, t in regs[:-1]],
        "candidate_ranges": [{"start": a, "end": b, "displacement": cx.sext(d, 32)} for a, b, d in cand],
        "target_ranges": [{"start": a, "end": b, "displacement": cx.sext(d, 32)} for a, b, d in targ],
        "pairs": [{"key": k, "value": v} for k, v in pairs],
        "moves": [{"src": s, "dst": t, "length": n} for s, t, n in sorted(moves, key=lambda m: m[1])],
        "program_moves": sum(1 for s, t, n in moves if nv <= t < nv + len(np_)),
        "copied_bytes": sum(n for _, _, n in moves), "literal_bytes": len(lits), "add_bytes": 0,
        "selector_bits": len(bits), "selector_ones": sum(bits), "selector_length": len(sel),
        "selector_positions": positions, "selector_states": [x & 0xFFFFFFFF for x in states],
        "target_blocks": sum(len(r["ends"]) for r in rn), "fixups": [{"key": k, "bytes": v.hex()} for k, v in fix],
        "stream_lengths": [len(x) for x in plain],
        "old_sector_sigs": oldsigs, "new_sector_sigs": newsigs,
        "boundary_records": {"target": [[n, a] for n, a, _ in trec], "source": [[n, a] for n, a, _ in srec]},
    }
    return delta, h, info, vo, vn
