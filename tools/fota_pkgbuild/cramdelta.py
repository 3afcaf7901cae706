"""Compressed-image deltas between two cramfs images (compression type 3).

The delta describes the change between the uncompressed views of source and target; the
applier decompresses the source through the source map, applies the moves, literal and add
bytes in uncompressed positions, and recompresses through the target map so that the target
image comes out byte for byte.

A map (both in stream 0, the target map first):
  u16 region count R, u32 block size (4096),
  R region records {u16 parameter word, u32 gap, u32 uncompressed length, u32 compressed length},
  the compressed size of every block but the last of each region (regions in order; u16, or
  0xFFFF and a u32),
  raw runs (compact numbers, alternating, the first counting compressed blocks, summing to
  the number of blocks), u32 extra length, extra bytes (fix-up table {u32 key, u16 n, n bytes}).
Then the boundary records of the target map and of the source map, each {u32 size of what
follows, records {u16 sector, u16 length, bytes}, u16 0xFFFF} (boundary.py; the runs
variant below makes none: its applier builds them at run time). The literal bytes of the delta follow.

Uncompressed view: for each region in compressed order, the gap bytes as they are (at
uncompressed positions from the previous region's uncompressed end), with the region's
block-pointer table cleared to 0, then 0 bytes up to a multiple of 4, then the region's
decompressed bytes; after the last region the rest of the image as it is.
"""

import struct
import zlib

import boundary
import imagedelta as idl
import pkgformat as pf
from pkgformat import compact, u16, u32

CRAMFS_MAGIC = 0x28CD3D45
BLOCK = 4096
TYPE_CRAMFS = 3
PARAM_DEFLATE6_ZLIB = 0x1606  # codec 6, level 6 (what mkfs.cramfs uses), zlib header
RAW = 0x40000000
SAME = 0x80000000


class CramError(Exception):
    pass


def level2(v):
    return u16(v) if v < 0xFFFF else u16(0xFFFF) + u32(v)


def _inode(img, off):
    if off + 12 > len(img):
        raise CramError("inode at %d passes the image end" % off)
    a, b, c = struct.unpack_from("<3I", img, off)
    mode = a & 0xFFFF
    size = b & 0xFFFFFF
    namelen = (c & 0x3F) * 4
    offset = (c >> 6) * 4
    return mode, size, namelen, offset


def regions_of(img):
    """The compressed regions of a little-endian cramfs image, in compressed order:
    [{cstart, cend, ulen, ends [compressed end of every block]}]."""
    if len(img) < 76:
        raise CramError("image shorter than a superblock")
    magic, size, flags = struct.unpack_from("<3I", img, 0)
    if magic != CRAMFS_MAGIC:
        raise CramError("not a little-endian cramfs image")
    found = {}
    todo = [64]
    seen = set()
    while todo:
        ino = todo.pop()
        mode, sz, namelen, offset = _inode(img, ino)
        kind = mode & 0o170000
        if kind == 0o040000:
            if offset in seen:
                continue
            seen.add(offset)
            p = offset
            while p < offset + sz:
                _, _, nl, _ = _inode(img, p)
                todo.append(p)
                p += 12 + nl
        elif kind in (0o100000, 0o120000) and sz > 0:
            if offset in found:
                continue
            pages = (sz + BLOCK - 1) // BLOCK
            if offset + 4 * pages > len(img):
                raise CramError("block table at %d passes the image end" % offset)
            ends = list(struct.unpack_from("<%dI" % pages, img, offset))
            if any(e & 0xC0000000 for e in ends):
                raise CramError("block pointers with flag bits are not handled")
            found[offset] = {"table": offset, "cstart": offset + 4 * pages, "cend": ends[-1], "ulen": sz,
                             "ends": ends}
    regs = sorted(found.values(), key=lambda r: r["cstart"])
    prev = 0
    for r in regs:
        if r["cstart"] < prev or r["cend"] < r["cstart"] or r["cend"] > len(img):
            raise CramError("regions overlap or pass the image end")
        prev = r["cend"]
    return regs


def layout(regs):
    """Uncompressed starts of the regions (gap added, rounded to 4)."""
    pc = pu = 0
    for r in regs:
        gap = r["cstart"] - pc
        r["gap"] = gap
        r["gap_ustart"] = pu
        r["ustart"] = pf.align4(pu + gap)
        pc, pu = r["cend"], r["ustart"] + r["ulen"]
    return pc, pu


def view(img, regs):
    """The uncompressed view of img and the positions of its regions."""
    pc, pu = layout(regs)
    out = bytearray()
    prevc = 0
    for r in regs:
        gap = bytearray(img[prevc:r["cstart"]])
        # the block-pointer table is part of the compressed layout, not of the contents
        t0 = r["table"] - prevc
        gap[t0:t0 + (r["cstart"] - r["table"])] = bytes(r["cstart"] - r["table"])
        out += gap
        out += bytes(r["ustart"] - len(out))
        start = r["cstart"]
        for j, e in enumerate(r["ends"]):
            want = min(BLOCK, r["ulen"] - j * BLOCK)
            try:
                d = zlib.decompress(img[start:e])
            except zlib.error as ex:
                raise CramError("block %d of region at %d: %s" % (j, r["cstart"], ex))
            if len(d) != want:
                raise CramError("block %d of region at %d gives %d bytes, not %d" % (j, r["cstart"], len(d), want))
            out += d
            start = e
        prevc = r["cend"]
    out += img[prevc:]
    return bytes(out)


def deflate_exact(data, size, param, fixups):
    """Deflate as the target's maker did, into exactly size bytes, then the fix-up entry for
    that size (if any) replaces the end."""
    level = (param >> 8) & 0xF
    wbits = 15 if param & 0x1000 else -15
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, 0)
    out = bytearray((c.compress(data) + c.flush())[:size])
    out += bytes(size - len(out))
    for key, fb in fixups:
        if key == size:
            out[size - len(fb):] = fb
            break
    return bytes(out)


def encode_map(img, regs, fixups=()):
    b = bytearray(u16(len(regs)) + u32(BLOCK))
    for r in regs:
        b += u16(PARAM_DEFLATE6_ZLIB) + u32(r["gap"]) + u32(r["ulen"]) + u32(r["cend"] - r["cstart"])
    nblocks = 0
    for r in regs:
        start = r["cstart"]
        for e in r["ends"][:-1]:
            b += level2(e - start)
            start = e
        nblocks += len(r["ends"])
    if nblocks:
        b += compact(nblocks)  # one run of compressed blocks, no raw ones
    extra = b"".join(u32(k) + u16(len(v)) + v for k, v in fixups)
    b += u32(len(extra)) + extra
    return bytes(b)


NO_BOUNDARY = u32(2) + u16(0xFFFF)


def fixups_for(new, regs):
    """Fix-up entries for the target blocks whose recompression differs in its tail."""
    table = {}
    for r in regs:
        start = r["cstart"]
        for j, e in enumerate(r["ends"]):
            blk = new[start:e]
            data = zlib.decompress(blk)
            got = deflate_exact(data, len(blk), PARAM_DEFLATE6_ZLIB, ())
            if got != blk:
                n = next(i for i in range(len(blk)) if got[i] != blk[i])
                tail = blk[n:]
                if len(blk) in table and table[len(blk)] != tail:
                    raise CramError("two blocks of %d compressed bytes need different fix-ups" % len(blk))
                table[len(blk)] = tail
            start = e
    return sorted(table.items())


def _segments(regs, length):
    """The image in compressed order: ("gap", compressed start, end, view start) for bytes
    kept as they are, ("block", compressed start, end, view start, view end) per block."""
    segs, pc, pu = [], 0, 0
    for r in regs:
        if r["cstart"] > pc:
            segs.append(("gap", pc, r["cstart"], pu))
        start = r["cstart"]
        for j, e in enumerate(r["ends"]):
            u = r["ustart"] + j * BLOCK
            segs.append(("block", start, e, u, min(u + BLOCK, r["ustart"] + r["ulen"])))
            start = e
        pc, pu = r["cend"], r["ustart"] + r["ulen"]
    if length > pc:
        segs.append(("gap", pc, length, pu))
    return segs


def _view_extent(sg):
    return (sg[3], sg[3] + sg[2] - sg[1]) if sg[0] == "gap" else (sg[3], sg[4])


def _sectors_of(a, b, sector):
    return set(range(a // sector, (b - 1) // sector + 1)) if b > a else set()


def source_needs(old, new, ro, rn, moves, sector):
    """Per target sector: the source sectors whose compressed bytes its rebuilding reads (the
    whole target blocks it holds part of, their moved source bytes, and for a source block
    its compressed bytes from the word its start lies in)."""
    tsegs, ssegs = _segments(rn, len(new)), _segments(ro, len(old))
    T = (len(new) + sector - 1) // sector
    spans = sorted((m["dst"], m["src"], idl.move_len(m)) for m in moves)
    need = []
    for s in range(T):
        a, b = s * sector, min(len(new), (s + 1) * sector)
        views = []
        for sg in tsegs:
            if sg[2] <= a or sg[1] >= b:
                continue
            if sg[0] == "gap":
                lo, hi = max(a, sg[1]), min(b, sg[2])
                views.append((sg[3] + lo - sg[1], sg[3] + hi - sg[1]))
            else:
                views.append((sg[3], sg[4]))
        srcs = []
        for v0, v1 in views:
            for d, sp, n in spans:
                lo, hi = max(v0, d), min(v1, d + n)
                if lo < hi:
                    srcs.append((sp + lo - d, sp + hi - d))
        got = set()
        for u0, u1 in srcs:
            for sg in ssegs:
                e0, e1 = _view_extent(sg)
                lo, hi = max(u0, e0), min(u1, e1)
                if lo >= hi:
                    continue
                if sg[0] == "gap":
                    got |= _sectors_of(sg[1] + lo - e0, sg[1] + hi - e0, sector)
                else:
                    got |= _sectors_of(sg[1] & ~3, sg[2], sector)
        need.append(got)
    return need


def whole_sector_buffers(need, order, written, count):
    """Whole-sector backup runs: every written source sector that a rank at or after its own
    needs is copied, while still intact, into a buffer that keeps it up to the last rank that
    reads it. Returns per buffer its runs [(first rank, held source rank, last rank)]."""
    rank = {x: i for i, x in enumerate(order)}
    spans = []
    for x in written:
        last = max([rank[s] for s in range(len(need)) if s in rank and x in need[s]], default=-1)
        if last >= rank[x]:
            spans.append((rank[x], last))
    bufs = []
    for r, last in sorted(spans):
        for b in bufs:
            if b[-1][2] < r:
                b.append([b[-1][2] + 1, r, last])
                break
        else:
            bufs.append([[0, r, last]])
    return bufs


def encode_whole_sector_runs(bufs, count):
    """Stream 3's runs of the whole-sector buffers and of the closing empty buffer: per run its
    length; an empty run (c = 0) for runs of two ranks or more; then the list of runs marked
    whole-sector with their step (last rank - held rank) and held rank."""
    out, nrecords = bytearray(), 0
    for b in bufs:
        runs = [(f, r, last) for f, r, last in b]
        ends = [x[0] for x in runs[1:]] + [count]
        out += b"".join(compact(e - f) for (f, _, _), e in zip(runs, ends))
        for (f, _, _), e in zip(runs, ends):
            if e - f >= 2:
                out += compact(0)
        i = 0
        for j, ((f, r, last), e) in enumerate(zip(runs, ends)):
            out += u16(j - i) if j else u16(0)
            i = j
            if e - f >= 2:
                out += u16(last - r) + u16(r)
        out += u16(0xFFFF)
        nrecords += len(runs) + 1
    if count:
        out += compact(count) + u16(0xFFFF)
        nrecords += 2
    return bytes(out), nrecords


def make_cramfs_delta(old, new, sector=pf.BLOCK_SIZE, in_place=False, backups=True, records=True, damage=None):
    """Returns (delta, header, info). in_place: the plan writes over its own source, sector by
    sector in ascending order, with whole-sector backup buffers for every source sector read
    at or after its own overwrite (backups=False leaves them out: an unsound plan, for tests).
    records: write the boundary records of both maps; damage (one of boundary.DAMAGE_KINDS)
    spoils the target map's first record, so that the device's refusal can be tested."""
    old, new = bytes(old), bytes(new)
    ro, rn = regions_of(old), regions_of(new)
    vo, vn = view(old, ro), view(new, rn)
    fix = fixups_for(new, rn)
    moves = idl.build_moves(vo, vn)
    lits, adds = idl.classify(vo, vn, moves)
    T = (len(new) + sector - 1) // sector
    S = (len(old) + sector - 1) // sector
    order = list(range(T))  # ascending: uncompressed positions only grow
    s3 = bytearray(b"".join(u16(s) for s in order) + u16(0xFFFF))
    oldsigs = idl.sector_sigs(old, S, sector)
    newsigs = idl.sector_sigs(new, T, sector)
    bufs, nrecords, need = [], 0, None
    if in_place:
        # a sector whose source and target signatures agree is never written
        written = [x for x in order if x >= S or oldsigs[x] != newsigs[x]]
        need = source_needs(old, new, ro, rn, moves, sector)
        bufs = whole_sector_buffers(need, order, written, len(order)) if backups else []
        runs3, nrecords = encode_whole_sector_runs(bufs, len(order))
        s3 += runs3
    if S >= 2:
        s3 += b"".join(u32(v) for v in oldsigs)
    if T >= 2:
        s3 += b"".join(u32(v) for v in newsigs)
    mv3, runs2, nmoves, nchunks, allmoves = idl.encode_moves(moves, len(vn))
    s3 += mv3
    s2 = u32(nmoves) + u32(nchunks) + u16(nrecords) + runs2
    maps = encode_map(new, rn, fix) + encode_map(old, ro)
    trec = boundary.sector_records(new, rn, sector) if records else []
    srec = boundary.sector_records(old, ro, sector) if records else []
    if damage and not trec:
        raise CramError("no boundary record to damage: the target has no block across a sector start")
    bounds = boundary.encode_records(trec, damage) + boundary.encode_records(srec)
    s0 = maps + bounds + bytes(v for _, v in lits)
    s1 = idl.stream1_tables() + bytes(v for _, v in adds)
    hdr = {"flags": TYPE_CRAMFS, "numBuffers": len(bufs) + 1 if in_place else 0, "oldSize": len(old), "newSize": len(new),
           "oldOffset": 0, "newOffset": 0, "sector_size": sector, "word15": sector,
           "oldLen": len(old), "newLen": len(new), "oldSig": zlib.crc32(old), "newSig": zlib.crc32(new)}
    plain = [s0, s1, s2, s3, b"", u32(1)]
    delta, h = pf.image_section(hdr, mode=0, streams=plain)

    def regs_info(regs):
        return [{"gap": r["gap"], "compressed_start": r["cstart"], "compressed_length": r["cend"] - r["cstart"],
                 "uncompressed_start": r["ustart"], "uncompressed_length": r["ulen"], "blocks": len(r["ends"]),
                 "block_table_offset": r["table"]} for r in regs]
    info = {
        "compression_type": TYPE_CRAMFS, "parameter_word": PARAM_DEFLATE6_ZLIB, "block_size": BLOCK,
        "sector_size": sector, "source_sectors": S, "target_sectors": T, "write_order": order,
        "numOrdered": len(order), "numBuffers": hdr["numBuffers"], "in_place": in_place,
        "buffers": [[{"first": f, "held_rank": r, "held_sector": order[r], "last": last} for f, r, last in b]
                    for b in bufs],
        "source_needs": [sorted(x) for x in need] if need is not None else None,
        "old_size": len(old), "new_size": len(new), "old_view_size": len(vo), "new_view_size": len(vn),
        "old_view_crc": zlib.crc32(vo), "new_view_crc": zlib.crc32(vn),
        "target_map_length": len(encode_map(new, rn, fix)), "source_map_length": len(encode_map(old, ro)),
        "literals_offset": len(maps) + len(bounds),
        "boundary_records": {"target": [[n, a] for n, a, _ in trec], "source": [[n, a] for n, a, _ in srec]},
        "damage": damage,
        "target_regions": regs_info(rn), "source_regions": regs_info(ro),
        "target_blocks": sum(len(r["ends"]) for r in rn), "source_blocks": sum(len(r["ends"]) for r in ro),
        "fixups": [{"key": k, "bytes": v.hex()} for k, v in fix],
        "moves": len(allmoves), "chunks": nchunks, "literal_bytes": len(lits), "add_bytes": len(adds),
        "copied_bytes": len(vn) - len(lits) - len(adds),
        "stream_lengths": [len(x) for x in plain],
        "old_sector_sigs": oldsigs, "new_sector_sigs": newsigs,
    }
    return delta, h, info, vo, vn


# ---- in place with byte-run buffers of uncompressed source bytes ---------------------------------

def _bound(segs, p, view_len, begins):
    """The view position where the compressed sector starting at p starts. begins: a block
    belongs to the sector its (4-aligned) start lies in (source sectors); else to the sector
    its end lies in, so that a block cut by a sector start is rebuilt whole by both sectors
    that hold part of it (target sectors). Gap bytes keep their compressed order."""
    for sg in segs:
        if sg[0] == "gap":
            if sg[1] <= p < sg[2]:
                return sg[3] + p - sg[1]
            if sg[1] >= p:
                return sg[3]
        elif begins:
            if sg[1] & ~3 >= p:
                return sg[3]
        elif sg[1] <= p < sg[2] or sg[1] >= p:
            return sg[3]
    return view_len


def view_bounds(img, regs, n, sector, view_len, begins):
    """n + 1 view positions: where each of the n compressed sectors starts in the view, then
    the view's end."""
    segs = _segments(regs, len(img))
    for sg in segs:
        if sg[0] == "block" and (sg[2] - 1) // sector - (sg[1] & ~3) // sector > 1:
            raise CramError("a block at %d spans more than two sectors" % sg[1])
    return [_bound(segs, x * sector, view_len, begins) if x else 0 for x in range(n)] + [view_len]


def view_parts(moves, tb, sb):
    """The moves cut at the target and source sector bounds of the views: (target sector,
    source sector, target position, source position, length), in target order."""
    import bisect
    out = []
    for m in sorted(moves, key=lambda m: m["dst"]):
        d, s, n = m["dst"], m["src"], idl.move_len(m)
        while n > 0:
            ts, ss = bisect.bisect_right(tb, d) - 1, bisect.bisect_right(sb, s) - 1
            k = min(n, tb[ts + 1] - d, sb[ss + 1] - s)
            out.append((ts, ss, d, s, k))
            d, s, n = d + k, s + k, n - k
    return out


def make_cramfs_runs_delta(old, new, sector=pf.BLOCK_SIZE, cross=True, two_layer=False):
    """A cramfs delta planned in place, ascending, whose plan works in the uncompressed views:
    stream 3 carries every source and target sector's view size after the signatures, and the
    backup buffers hold byte runs of uncompressed source bytes: one run per rank in the own
    buffers (parts whose source sector is the target sector), one run from rank 0 in the cross
    buffers (parts whose source sector is written earlier), by rank distance first.
    cross=False leaves the cross buffers out: an unsound plan, for tests. two_layer: the same
    plan between two archives of two-layer blocks (type 11, twolayer.py), each map with its
    parameter-word list."""
    with_cross = cross
    old, new = bytes(old), bytes(new)
    if two_layer:
        import twolayer
        ro, rn = twolayer.regions_of(old), twolayer.regions_of(new)
        vo, vn = twolayer.view(old, ro), twolayer.view(new, rn)
        wn, wo = twolayer.inner_words(new, rn), twolayer.inner_words(old, ro)
        fix = []
        ctype, param = twolayer.TYPE_TWO_LAYER, twolayer.PARAM_OUTER
        tmap = twolayer.encode_map(rn, b"".join(u16(w) for w in wn))
        smap = twolayer.encode_map(ro, b"".join(u16(w) for w in wo))
    else:
        ro, rn = regions_of(old), regions_of(new)
        vo, vn = view(old, ro), view(new, rn)
        fix = fixups_for(new, rn)
        ctype, param = TYPE_CRAMFS, PARAM_DEFLATE6_ZLIB
        tmap, smap = encode_map(new, rn, fix), encode_map(old, ro)
    moves = idl.build_moves(vo, vn)
    lits, adds = idl.classify(vo, vn, moves)
    T = (len(new) + sector - 1) // sector
    S = (len(old) + sector - 1) // sector
    tb = view_bounds(new, rn, T, sector, len(vn), False)
    sb = view_bounds(old, ro, S, sector, len(vo), True)
    parts = view_parts(moves, tb, sb)
    count = T
    own, cross = {}, {}
    for ts, ss, _, _, n in parts:
        if ts == ss:
            own[ts] = own.get(ts, 0) + n
        elif ss < ts:
            cross[(ts - ss, ts)] = cross.get((ts - ss, ts), 0) + n
    nown = max([(n + sector - 1) // sector for n in own.values()], default=0)
    groups = sorted(cross.items(), key=lambda kv: (-kv[0][0], kv[0][1]))
    crossb = idl.cross_boundaries(groups, sector) if groups and with_cross else []
    s3 = bytearray(b"".join(u16(s) for s in range(T)) + u16(0xFFFF))
    nrecords = 0
    bufs = []
    for _ in range(nown):
        s3 += b"".join(compact(1) for _ in range(count)) + u16(0xFFFF)
        nrecords += count + 1
        bufs.append({"kind": "own", "runs": count})
    for how, bd in crossb:
        D, R, c = (0, count - 1, 0) if how == "all" else bd
        s3 += compact(count) + compact(c + 1) + compact(D * count + (R - D)) + u16(0xFFFF)
        nrecords += 2
        bufs.append({"kind": "cross", "step": D, "held": R, "bytes": c})
    s3 += compact(count) + u16(0xFFFF)
    nrecords += 2
    bufs.append({"kind": "last"})
    oldsigs = idl.sector_sigs(old, S, sector)
    newsigs = idl.sector_sigs(new, T, sector)
    if S >= 2:
        s3 += b"".join(u32(v) for v in oldsigs)
    if T >= 2:
        s3 += b"".join(u32(v) for v in newsigs)
    ssizes = [b - a for a, b in zip(sb, sb[1:])]
    tsizes = [b - a for a, b in zip(tb, tb[1:])]
    s3 += b"".join(u32(v) for v in ssizes + tsizes)
    mv3, runs2, nmoves, nchunks, allmoves = idl.encode_moves(moves, len(vn))
    s3 += mv3
    s2 = u32(nmoves) + u32(nchunks) + u16(nrecords) + runs2
    maps = tmap + smap
    s0 = maps + NO_BOUNDARY + NO_BOUNDARY + bytes(v for _, v in lits)
    s1 = idl.stream1_tables() + bytes(v for _, v in adds)
    hdr = {"flags": ctype, "numBuffers": len(bufs), "oldSize": len(old), "newSize": len(new),
           "oldOffset": 0, "newOffset": 0, "sector_size": sector, "word15": sector,
           "oldLen": len(old), "newLen": len(new), "oldSig": zlib.crc32(old), "newSig": zlib.crc32(new)}
    plain = [s0, s1, s2, s3, b"", u32(1)]
    delta, h = pf.image_section(hdr, mode=0, streams=plain)
    tsegs = _segments(rn, len(new))
    in_block = [(sg[3], sg[4]) for sg in tsegs if sg[0] == "block"]
    late = [{"target_sector": ts, "source_sector": ss, "target": d, "source": s, "length": n,
             "in_target_block": any(a < d + n and d < b for a, b in in_block)}
            for ts, ss, d, s, n in parts if ss < ts]
    info = {
        "compression_type": ctype, "parameter_word": param, "block_size": BLOCK,
        "sector_size": sector, "source_sectors": S, "target_sectors": T, "write_order": list(range(T)),
        "numOrdered": count, "numBuffers": len(bufs), "in_place": True, "byte_runs": True,
        "buffers": bufs, "source_view_sizes": ssizes, "target_view_sizes": tsizes,
        "source_view_bounds": sb, "target_view_bounds": tb,
        "own_buffered_bytes": own and [own.get(t, 0) for t in range(T)] or [0] * T,
        "cross_buffered_bytes": sum(cross.values()), "late_parts": late,
        "old_size": len(old), "new_size": len(new), "old_view_size": len(vo), "new_view_size": len(vn),
        "old_view_crc": zlib.crc32(vo), "new_view_crc": zlib.crc32(vn),
        "target_blocks": sum(len(r["ends"]) for r in rn), "source_blocks": sum(len(r["ends"]) for r in ro),
        "fixups": [{"key": k, "bytes": v.hex()} for k, v in fix],
        "moves": len(allmoves), "chunks": nchunks, "literal_bytes": len(lits), "add_bytes": len(adds),
        "copied_bytes": len(vn) - len(lits) - len(adds),
        "stream_lengths": [len(x) for x in plain],
        "old_sector_sigs": oldsigs, "new_sector_sigs": newsigs,
        "target_map_length": len(tmap), "source_map_length": len(smap),
    }
    if two_layer:
        info.update(target_parameter_words=wn, source_parameter_words=wo)
    return delta, h, info, vo, vn
