"""In-place image deltas: from a source and a target image, a single-section image delta
that the engine applies in place, sector by sector, with backup buffers.

What the delta holds (plain streams, mode 0):
- stream 0: literal bytes (gaps between moves, non-copy runs of 60 bytes or more), grouped by
  target sector in write order;
- stream 1: the address-mapping and region tables (empty: no code transforms), then the add
  bytes (non-copy runs below 60 bytes: target byte minus moved source byte), grouped the same
  way;
- stream 2: u32 moves, u32 chunks, u16 buffer-run records, then per move its run lengths
  (copy, non-copy, ..., copy) as compact numbers;
- stream 3: the write order (u16 sectors, 0xFFFF), per buffer its runs (compact increments,
  run parameters, a u16 0xFFFF closing the whole-sector list), the source and target sector
  signatures (only when there are two or more sectors), and per move its pair count and the
  gap to the next move;
- stream 4: empty; stream 5: u32 1 (no address mapping).

Buffers: buffer 0 holds, at every rank, the parts of the sector being written whose source is
that same sector; the next buffers hold parts whose source sector is written earlier in the
order (filled once, at rank 0, while every source sector is intact); the last buffer holds
nothing (it carries the "QWLT" record when flags has 0x80).
"""

import lzma
import struct
import zlib

import pkgformat as pf
from pkgformat import compact, compact_signed, u16, u32

W = 32          # bytes a match needs
STEP = 8        # source positions indexed
LONG_RUN = 60   # non-copy runs of this length or more take literal bytes
MERGE_GAP = 256 # same-displacement matches this close are joined by a non-copy run

# flags
FL_QWLT = 0x80
FL_VERIFY_UNCHANGED = 0x10000000
FL_STREAM_ORDER = 0x08000000
FL_IFS = 0x20000000


class DeltaError(Exception):
    pass


# ---- matching -------------------------------------------------------------------------------

def _extend(old, new, q, p):
    n = 0
    lo, ln = len(old), len(new)
    # compare in slices first, then byte by byte
    step = 4096
    while q + n + step <= lo and p + n + step <= ln and old[q + n:q + n + step] == new[p + n:p + n + step]:
        n += step
    while q + n < lo and p + n < ln and old[q + n] == new[p + n]:
        n += 1
    return n


def find_matches(old, new):
    """Greedy matches (src, dst, len) ordered by dst and not overlapping in the target. The
    same position in the source is tried first, so that unchanged stretches stay in place."""
    index = {}
    step = max(STEP, len(old) >> 20)  # about a million entries at most
    for q in range(0, len(old) - W + 1, step):
        index.setdefault(old[q:q + W], q)
    matches = []
    p = 0
    ln = len(new)
    while p < ln:
        best_q, best_n = -1, 0
        if p < len(old) and old[p:p + W] == new[p:p + W] or (p + W > ln and old[p:ln] == new[p:ln]):
            n = _extend(old, new, p, p)
            if n >= min(W, ln - p):
                best_q, best_n = p, n
        if best_n < W and p + W <= ln:
            q = index.get(new[p:p + W])
            if q is not None:
                n = _extend(old, new, q, p)
                if n > best_n:
                    best_q, best_n = q, n
        if best_n > 0 and best_n >= min(W, ln - p):
            # extend backwards into the bytes not yet described
            floor = matches[-1][1] + matches[-1][2] if matches else 0
            while best_q > 0 and p > floor and old[best_q - 1] == new[p - 1]:
                best_q -= 1
                p -= 1
                best_n += 1
            matches.append((best_q, p, best_n))
            p += best_n
        else:
            p += 1
    return matches


def build_moves(old, new):
    """Moves {src, dst, runs: [(copy?, length)]}: matches with the same displacement and a
    short gap are joined by a non-copy run."""
    moves = []
    for (q, p, n) in find_matches(old, new):
        if moves:
            m = moves[-1]
            end_src = m["src"] + sum(r[1] for r in m["runs"])
            end_dst = m["dst"] + sum(r[1] for r in m["runs"])
            gap = p - end_dst
            if q - end_src == gap and 0 < gap <= MERGE_GAP:
                m["runs"].append((False, gap))
                m["runs"].append((True, n))
                continue
            if q - end_src == gap == 0:
                m["runs"][-1] = (True, m["runs"][-1][1] + n)
                continue
        moves.append({"src": q, "dst": p, "runs": [(True, n)]})
    return moves


def move_len(m):
    return sum(r[1] for r in m["runs"])


# ---- the byte kinds of the target ---------------------------------------------------------

def classify(old, new, moves, long_run=LONG_RUN):
    """For every target position: 'L' literal (stream 0) or 'A' add (stream 1) byte with its
    value, or None for a copied byte. Returns two lists of (position, value)."""
    lits, adds = [], []
    pos = 0
    for m in moves:
        for t in range(pos, m["dst"]):
            lits.append((t, new[t]))
        d, s = m["dst"], m["src"]
        for copy, n in m["runs"]:
            if not copy:
                if n < long_run:
                    for i in range(n):
                        adds.append((d + i, (new[d + i] - old[s + i]) & 0xFF))
                else:
                    for i in range(n):
                        lits.append((d + i, new[d + i]))
            d += n
            s += n
        pos = max(pos, m["dst"] + move_len(m))
    for t in range(pos, len(new)):
        lits.append((t, new[t]))
    return lits, adds


# ---- sectors, order, pieces, buffers -------------------------------------------------------

def sector_parts(moves, sector):
    """Every move cut at target and source sector boundaries: (target sector, source sector,
    bytes)."""
    parts = {}
    for m in moves:
        d, s, n = m["dst"], m["src"], move_len(m)
        while n > 0:
            k = min(n, sector - d % sector, sector - s % sector)
            key = (d // sector, s // sector)
            parts[key] = parts.get(key, 0) + k
            d += k
            s += k
            n -= k
    return parts


def plan_buffers(parts, rank, num_ordered, sector, max_cross):
    """Groups of buffered bytes by (rank distance d, target rank t): own (d = 0) and cross
    (d > 0). Returns (own_bytes_by_rank, cross groups list sorted, total cross bytes)."""
    own = {}
    cross = {}
    for (ts, ss), n in parts.items():
        t, s = rank[ts], rank[ss]
        if t >= num_ordered or t < s:
            continue
        if t == s:
            own[t] = own.get(t, 0) + n
        else:
            cross[(t - s, t)] = cross.get((t - s, t), 0) + n
    order = sorted(cross.items(), key=lambda kv: (-kv[0][0], kv[0][1]))
    return own, order, sum(cross.values())


def cross_boundaries(groups, sector):
    """Splits the cross groups (in assignment order) over buffers of one sector each.
    Returns per buffer its boundary (D, R, bytes) and what it holds."""
    bufs = []
    i = 0
    left = [n for (_, n) in groups]
    while i < len(groups):
        cap = sector
        j = i
        while j < len(groups) and left[j] <= cap:
            cap -= left[j]
            j += 1
        if j == len(groups):
            bufs.append(("all", None))
            break
        (d, t), _ = groups[j]
        bufs.append(("cut", (d, t, cap)))
        left[j] -= cap
        i = j
    return bufs


def choose_order(rewritten, parts, nsect, sector, max_cross):
    """The write order that buffers the fewest bytes across sectors: ascending, descending,
    or a dependency order (a sector before the sectors its data come from)."""
    cands = [sorted(rewritten), sorted(rewritten, reverse=True)]
    # dependency order: t needs s's old data -> t before s
    need = {t: set() for t in rewritten}
    for (ts, ss), n in parts.items():
        if ts in need and ss in need and ss != ts:
            need[ss].add(ts)  # ss must come after ts
    done, topo, temp = set(), [], set()

    def visit(x):
        if x in done or x in temp:
            return
        temp.add(x)
        for y in sorted(need[x]):
            visit(y)
        temp.discard(x)
        done.add(x)
        topo.append(x)
    for x in sorted(rewritten):
        visit(x)
    topo.reverse()
    cands.append(topo)
    best = None
    for order in cands:
        rank = ranks_for(order, nsect)
        _, _, cross = plan_buffers(parts, rank, len(order), sector, max_cross)
        if best is None or cross < best[0]:
            best = (cross, order)
    return best[1]


def ranks_for(order, nsect):
    rank = {}
    for i, s in enumerate(order):
        rank[s] = i
    r = len(order)
    for s in range(nsect):
        if s not in rank:
            rank[s] = r
            r += 1
    return rank


def ifs_layout(moves, rank, count, sector, nsect):
    """IFS placement: pieces (moves cut at target and source sectors) whose source sector is
    written at or before their target sector, taken by source rank, each placed first-fit
    from the start of the buffer space, split over gaps too short for it; a placement is freed
    once its target rank is behind the source rank being placed. Returns (bytes buffered,
    highest end)."""
    by_src = {}
    for m in moves:
        d, s_, n = m["dst"], m["src"], move_len(m)
        while n > 0:
            k = min(n, sector - d % sector, sector - s_ % sector)
            tr, sr = rank[d // sector], rank.get(s_ // sector, 1 << 30)
            if tr < count and sr <= tr:
                by_src.setdefault(sr, []).append((tr, k))
            d += k
            s_ += k
            n -= k
    allocs = []  # [offset, length, target rank], by offset
    total = end = 0
    for k in sorted(by_src):
        allocs = [a for a in allocs if a[2] >= k]
        idx = -1
        for tr, length in by_src[k]:
            total += length
            while length > 0:
                gs = allocs[idx][0] + allocs[idx][1] if idx >= 0 else 0
                ge = allocs[idx + 1][0] if idx + 1 < len(allocs) else 1 << 40
                take = min(length, ge - gs)
                if take > 0:
                    allocs.insert(idx + 1, [gs, take, tr])
                    end = max(end, gs + take)
                    length -= take
                idx += 1
    return total, end


# ---- streams ----------------------------------------------------------------------------------

def stream1_tables():
    # forward candidate ranges: no groups, mode 0; forward target ranges: plain list of 0;
    # region table: three u32 sizes, the first 0xFFFFFFFF (no region information)
    return u16(0) + b"\x00" + b"\x00" + u32(0xFFFFFFFF) + u32(0) + u32(0)


def encode_moves(moves, total):
    """The move description: stream 3 (pair counts and gaps) and stream 2 (run lengths).
    Returns (s3 bytes, s2 run bytes, number of moves, number of chunks)."""
    s3 = bytearray()
    s2 = bytearray()
    chunks = 1
    mv = list(moves)
    if not mv or mv[0]["dst"] != 0 or mv[0]["src"] != 0:
        mv.insert(0, {"src": 0, "dst": 0, "runs": []})  # the description starts at (0, 0)
    for i, m in enumerate(mv):
        runs = m["runs"]
        assert all(runs[k][0] == (k % 2 == 0) for k in range(len(runs))) and (not runs or runs[-1][0])
        s3 += compact((len(runs) + 1) // 2)
        for _, n in runs:
            s2 += compact(n)
        end_dst = m["dst"] + move_len(m)
        end_src = m["src"] + move_len(m)
        if end_dst >= total:
            assert i == len(mv) - 1 and end_dst == total
            break
        if i + 1 < len(mv):
            tg, sg = mv[i + 1]["dst"] - end_dst, mv[i + 1]["src"] - end_src
        else:
            tg, sg = total - end_dst, 0
        assert tg >= 0
        if tg != sg and sg >= 0:
            g = tg - sg
            s3 += compact_signed(g) + compact(min(tg, sg))
        else:
            s3 += compact_signed(0) + compact_signed(sg) + compact(tg)
            chunks += 1
    return bytes(s3), bytes(s2), len(mv), chunks, mv


def lzma_stream(data, dict_size=1 << 16):
    """LZMA-alone: properties byte, u32 dictionary size, u64 uncompressed size (the real
    length, so its upper half is 0), then the compressed data. Empty data: the header only."""
    hdr = bytes([2 * 45 + 0 * 9 + 3]) + u32(dict_size) + struct.pack("<Q", len(data))
    if not data:
        return hdr
    c = lzma.compress(data, format=lzma.FORMAT_ALONE,
                      filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": 3, "lp": 0, "pb": 2}])
    return hdr + c[13:]


BLOCK = 4096
BLOCK_MAX = 4608


def block_stream(data):
    """Block mode: u32 length, u16 compressed size of every 4 KiB block, the blocks as raw
    deflate (each at most 4608 bytes)."""
    blocks = []
    for i in range(0, len(data), BLOCK):
        co = zlib.compressobj(9, zlib.DEFLATED, -15)
        b = co.compress(data[i:i + BLOCK]) + co.flush()
        if len(b) > BLOCK_MAX:
            raise DeltaError("a block compressed to %d bytes" % len(b))
        blocks.append(b)
    return u32(len(data)) + b"".join(u16(len(b)) for b in blocks) + b"".join(blocks)


def encode_streams(plain, mode):
    """The six streams as the section's mode byte says: 0 plain; 0xFF block mode for streams
    0 and 1 and LZMA for the others; any other value LZMA."""
    if mode == 0:
        return list(plain)
    out = []
    for i, s in enumerate(plain):
        out.append(block_stream(s) if mode == 0xFF and i < 2 else lzma_stream(s))
    return out


def crc(b):
    # zlib's crc32 is the signature the format names; the package writer's own CRC is checked
    # against it, and images are too large for a table loop in Python
    return zlib.crc32(b)


def sector_sigs(img, n, sector):
    return [crc(img[i * sector:(i + 1) * sector]) for i in range(n)]


def make_image_delta(old, new, sector=pf.BLOCK_SIZE, flags=0, max_buffers=4, order=None, mode=0, offset=0,
                     min_buffers=0, ifs=False, moves=None, tables=None, s4=b"", s5=None, no_buffers=False,
                     flags2=0):
    """Builds the delta (or one section of a multi-section delta: offset is where the
    section lies in the partition, min_buffers pads the buffer list with empty buffers
    before the last one). moves, tables, s4 and s5, when given, replace the moves found
    between the images, the empty mapping and region tables of stream 1 and streams 4 and
    5 (the code-aware deltas); no_buffers plans without backup buffers (a nested entry of a
    streamed delta). Returns (delta bytes, header, info dict for the manifest)."""
    old, new = bytes(old), bytes(new)
    if not new:
        raise DeltaError("empty target image")
    T = (len(new) + sector - 1) // sector
    S = (len(old) + sector - 1) // sector
    N = max(S, T)
    if moves is None:
        moves = build_moves(old, new)
    if ifs:
        flags |= FL_IFS
    # in IFS mode every non-copy run takes add bytes
    lits, adds = classify(old, new, moves, long_run=1 << 31 if ifs else LONG_RUN)
    lit_by = [[] for _ in range(T)]
    add_by = [[] for _ in range(T)]
    for t, v in lits:
        lit_by[t // sector].append(v)
    for t, v in adds:
        add_by[t // sector].append(v)

    def same(i):
        a, b = old[i * sector:(i + 1) * sector], new[i * sector:(i + 1) * sector]
        return i < S and a == b and not lit_by[i] and not add_by[i]
    rewritten = [i for i in range(T) if not same(i)]
    parts = sector_parts(moves, sector)
    if order is None:
        order = choose_order(rewritten, parts, N, sector, max_buffers)
    order = list(order)
    assert sorted(order) == sorted(rewritten)
    rank = ranks_for(order, N)
    count = len(order)
    own, groups, cross_total = plan_buffers(parts, rank, count, sector, max_buffers)
    cross = cross_boundaries(groups, sector) if groups else []
    buffers = []  # ("own"|"cross"|"last", boundary)
    if own:
        buffers.append(("own", None))
    for kind, b in cross:
        buffers.append(("cross", (kind, b)))
    if buffers or (flags & FL_QWLT) or min_buffers:
        while len(buffers) < min_buffers - 1:
            buffers.append(("empty", None))
        buffers.append(("last", None))
    ifs_bytes = 0
    if ifs:
        # the engine places the buffered pieces itself, by lifetime; one buffer more than
        # that placement needs leaves room for a placement that differs in detail
        ifs_bytes, ifs_end = ifs_layout(moves, rank, count, sector, N)
        need = ifs_end + (6 if flags & FL_QWLT else 0)
        # buffer 0 carries the one run of the plan whenever a sector is written
        nbuf = (need + sector - 1) // sector + 1 if need else (1 if count else 0)
        buffers = [("ifs", None)] * nbuf
    if no_buffers:
        # written elsewhere than its source (a streamed entry): nothing to back up
        buffers = []
    if len(buffers) > max_buffers and not ifs:
        raise DeltaError("the delta needs %d buffers, %d allowed" % (len(buffers), max_buffers))

    # stream 3: write order, buffer runs, signatures, moves
    s3 = bytearray()
    for s in order:
        s3 += u16(s)
    s3 += u16(0xFFFF)
    nrecords = 0
    buf_info = []
    for kind, b in buffers:
        if kind == "ifs":
            # one run for buffer 0, from the start to the end of the order; nothing in stream 3
            nrecords = 2 if count else 0
            buf_info.append({"kind": "ifs"})
            continue
        if kind == "own" and count > 0:
            s3 += b"".join(compact(1) for _ in range(count))
            nrecords += count + 1
            buf_info.append({"kind": "own", "runs": count})
        else:
            if count > 0:
                s3 += compact(count)
            nrecords += 2 if count > 0 else 1
            if kind == "empty" and count >= 2:
                s3 += compact(0)
                buf_info.append({"kind": "empty"})
            elif kind == "cross" and count >= 2:
                how, bd = b
                if how == "all":
                    D, R, c = 0, count - 1, 0
                else:
                    D, R, c = bd
                s3 += compact(c + 1) + compact(D * count + (R - D))
                buf_info.append({"kind": "cross", "step": D, "held": R, "bytes": c})
            else:
                buf_info.append({"kind": kind})
        s3 += u16(0xFFFF)
    oldsigs = sector_sigs(old, S, sector)
    newsigs = sector_sigs(new, T, sector)
    if S >= 2:
        s3 += b"".join(u32(v) for v in oldsigs)
    if T >= 2:
        s3 += b"".join(u32(v) for v in newsigs)
    mv3, runs2, nmoves, nchunks, allmoves = encode_moves(moves, len(new))
    s3 += mv3
    s2 = u32(nmoves) + u32(nchunks) + u16(nrecords) + runs2

    # streams 0 and 1 in write order (then the sectors not rewritten, in number order)
    walk = [s for s in sorted(range(T), key=lambda s: rank[s])]
    s0 = b"".join(bytes(lit_by[s]) for s in walk)
    s1 = (stream1_tables() if tables is None else tables) + b"".join(bytes(add_by[s]) for s in walk)
    s5 = u32(1) if s5 is None else s5
    hdr = {
        "flags": flags, "flags2": flags2, "numBuffers": len(buffers), "oldSize": len(old), "newSize": len(new),
        "oldOffset": offset, "newOffset": offset,
        "sector_size": sector, "word15": sector, "oldLen": len(old), "newLen": len(new),
        "oldSig": crc(old), "newSig": crc(new),
    }
    plain = [s0, s1, s2, s3, s4, s5]
    stored = encode_streams(plain, mode)
    delta, h = pf.image_section(hdr, mode=mode, streams=stored)
    info = {
        "sector_size": sector, "source_sectors": S, "target_sectors": T,
        "write_order": order, "numOrdered": count, "buffers": buf_info,
        "moves": [{"src": m["src"], "dst": m["dst"], "runs": [[int(c), n] for c, n in m["runs"]]} for m in allmoves],
        "chunks": nchunks, "literal_bytes": len(s0),
        "add_bytes": len(s1) - len(stream1_tables() if tables is None else tables),
        "cross_sector_buffered_bytes": cross_total, "own_sector_buffered_bytes": sum(own.values()),
        "stream_mode": mode,
        "stream_lengths": [len(x) for x in stored],
        "decoded_stream_lengths": [len(x) for x in plain],
        "old_sector_sigs": oldsigs, "new_sector_sigs": newsigs,
    }
    if ifs:
        info["ifs_buffered_bytes"] = ifs_bytes
        info["ifs_placement_end"] = ifs_end
    info["_plain_streams"] = plain
    return delta, h, info


def make_multi_section_delta(old, new, cuts, sector=pf.BLOCK_SIZE, flags=0, max_buffers=4):
    """A multi-section delta (flags 0x40): the partition cut at the given sector numbers,
    each part a section of its own (source and target cut at the same places), every section
    with the same number of buffers. Returns (delta, first header, [section info]) ."""
    bounds = [0] + [c * sector for c in cuts] + [max(len(old), len(new))]
    parts = []
    for a, b in zip(bounds, bounds[1:]):
        parts.append((old[a:b], new[a:b], a))
    need = 0
    for o, n, a in parts:
        _, h, _ = make_image_delta(o, n, sector=sector, flags=flags, max_buffers=max_buffers, offset=a)
        need = max(need, h["numBuffers"])
    body = bytearray()
    infos = []
    for i, (o, n, a) in enumerate(parts):
        d, h, info = make_image_delta(o, n, sector=sector, flags=flags, max_buffers=max_buffers, offset=a,
                                      min_buffers=need)
        info.pop("_plain_streams")
        info.update(section=i, section_offset=pf.IMAGE_HEADER_SIZE + len(body), header=h)
        infos.append(info)
        body += d
        body += b"\0" * (pf.align4(len(body)) - len(body))
    first = {"flags": flags | 0x40, "dwNumOfDeltas": len(parts), "numBuffers": need, "oldSize": len(old),
             "newSize": len(new), "sector_size": sector, "word15": sector, "oldLen": len(old),
             "newLen": len(new), "oldSig": crc(old), "newSig": crc(new)}
    h = pf.image_header_defaults()
    h.update(first)
    h["deltaSize"] = pf.IMAGE_HEADER_SIZE + len(body)
    hb = b"".join(pf.u32(h[k]) for k in pf.IMAGE_WORDS)
    delta = pf.seal(hb + bytes(body))
    h["deltaSig"] = pf.get_u32(delta, 0)
    return delta, h, infos


def expected_partition(old_part, new, rewritten_order, sector):
    """The partition after the update: every rewritten target sector holds the target bytes,
    then 0xFF to the sector's end; everything else keeps its old bytes."""
    out = bytearray(old_part)
    for s in rewritten_order:
        a = s * sector
        chunk = new[a:a + sector]
        out[a:a + sector] = chunk + b"\xff" * (sector - len(chunk))
    return bytes(out)
