"""Reference applier for plain single-section image deltas, written from the delta format
alone: it decodes the header, the section table and the six streams, and rebuilds the
target out of place from moves, literal bytes and add bytes. It does not share code with the
builder's writer (only the CRC and compact-number readers are its own, below).

`check_in_place` also replays the write order and the buffer runs the way the delta format
says the engine assigns buffer space, and rebuilds the target in place over a copy of the
source partition: sectors written in order, buffers filled from flash when their run begins,
moved bytes taken from flash while their source sector is not yet rewritten.
"""

import lzma
import struct
import zlib

LONG_RUN = 60


class ApplyError(Exception):
    pass


class Reader:
    def __init__(self, data, pos=0):
        self.d = data
        self.p = pos

    def take(self, n):
        if self.p + n > len(self.d):
            raise ApplyError("stream ends early (want %d bytes at %d of %d)" % (n, self.p, len(self.d)))
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def compact(self):
        v = self.u8()
        if v != 0xFF:
            return v
        v = self.u16()
        if v != 0xFFFF:
            return v
        return self.u32()

    def compact_signed(self):
        n = self.compact()
        if n == 0xFFFFFFFF:
            v = self.u32()
            return v - (1 << 32) if v & 0x80000000 else v
        return -(n + 1) // 2 if n & 1 else n // 2


def unpack_stream(b, mode, index):
    """A stream's bytes as the mode byte says: plain, block mode (streams 0 and 1 of mode
    0xFF) or LZMA-alone."""
    if mode == 0:
        return b
    if mode == 0xFF and index < 2:
        r = Reader(b)
        n = r.u32()
        sizes = [r.u16() for _ in range((n + 4095) // 4096)]
        out = bytearray()
        for sz in sizes:
            if sz > 4608:
                raise ApplyError("block of %d compressed bytes" % sz)
            d = zlib.decompressobj(-15)
            try:
                out += d.decompress(r.take(sz))
            except zlib.error as e:
                raise ApplyError("block data: %s" % e)
            if not d.eof:
                raise ApplyError("block does not end")
        if len(out) != n or r.p != len(b):
            raise ApplyError("block stream length")
        return bytes(out)
    if len(b) < 13:
        raise ApplyError("LZMA header cut")
    if b[0] >= 225:
        raise ApplyError("LZMA properties")
    size = struct.unpack_from("<Q", b, 5)[0]
    if size >> 32 or size == 0xFFFFFFFF:
        raise ApplyError("LZMA size")
    if size == 0:
        return b""
    try:
        out = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(b, max_length=size)
    except lzma.LZMAError as e:
        raise ApplyError("LZMA data: %s" % e)
    if len(out) != size:
        raise ApplyError("LZMA stream decoded to %d of %d bytes" % (len(out), size))
    return out


def sections(delta):
    """The sections of an image delta: [delta] for a single section; for a multi-section
    delta (flags 0x40) the sections after the 104-byte first header, each at the previous
    one's end rounded up to 4."""
    if len(delta) < 104:
        raise ApplyError("delta too short")
    w = struct.unpack_from("<26I", delta, 0)
    if w[1] != len(delta) or zlib.crc32(delta[4:]) != w[0]:
        raise ApplyError("delta signature or size")
    if not w[4] & 0x40:
        return [delta]
    out, pos = [], 104
    for _ in range(w[7]):
        if pos + 8 > len(delta):
            raise ApplyError("section header past the end")
        size = struct.unpack_from("<I", delta, pos + 4)[0]
        if size < 104 or pos + size > len(delta):
            raise ApplyError("section size")
        out.append(delta[pos:pos + size])
        pos = (pos + size + 3) & ~3
    if pos < len(delta):
        raise ApplyError("bytes after the last section")
    return out


def decode_moves(s2, s3, total, nmoves, nchunks):
    """The move description (run lengths from stream 2, pair counts and gaps from stream 3)
    over a target of total bytes."""
    moves = []
    t = s = 0
    chunks = 1
    while t < total:
        p = s3.compact()
        m = {"src": s, "dst": t, "runs": []}
        copy = True
        while p:
            n = s2.compact()
            m["runs"].append((copy, n))
            s += n
            t += n
            if copy:
                p -= 1
            copy = not copy
        moves.append(m)
        if t > total:
            raise ApplyError("move passes the target end")
        if t == total:
            break
        g = s3.compact_signed()
        if g == 0:
            s += s3.compact_signed()
            t += s3.compact()
            chunks += 1
        else:
            c = s3.compact()
            s += c
            t += c
            if g > 0:
                t += g
            else:
                s += -g
    if len(moves) != nmoves:
        raise ApplyError("stream 2 announces %d moves, %d described" % (nmoves, len(moves)))
    if chunks > nchunks + 1:
        raise ApplyError("more chunks than announced")
    return moves


def decode(delta):
    """The header, the stream bytes and the plan of one plain image section."""
    if len(delta) < 104 + 25:
        raise ApplyError("delta too short")
    w = struct.unpack_from("<26I", delta, 0)
    names = ["deltaSig", "deltaSize", "version", "scoutVersion", "flags", "flags2", "numIgnoreRanges",
             "dwNumOfDeltas", "numBuffers", "numInternalBuffers", "oldOffset", "newOffset", "oldSize", "newSize",
             "sector_size", "word15"]
    h = dict(zip(names, w[:16]))
    h.update(oldLen=w[22], newLen=w[23], oldSig=w[24], newSig=w[25])
    if h["deltaSize"] != len(delta):
        raise ApplyError("deltaSize %d but %d bytes" % (h["deltaSize"], len(delta)))
    if zlib.crc32(delta[4:]) != h["deltaSig"]:
        raise ApplyError("delta signature")
    if h["numIgnoreRanges"] or h["numInternalBuffers"] or h["flags"] & 0x1F or h["flags2"] & 1:
        raise ApplyError("only plain sections without ignored ranges or internal buffers")
    r = Reader(delta, 104)
    mode = r.u8()
    lens = [r.u32() for _ in range(6)]
    streams = []
    for i, n in enumerate(lens):
        streams.append(unpack_stream(r.take(n), mode, i))
    if r.p != len(delta):
        raise ApplyError("%d bytes after the streams" % (len(delta) - r.p))
    sector = h["sector_size"]
    T = (h["newLen"] + sector - 1) // sector
    S = (h["oldLen"] + sector - 1) // sector
    N = max(S, T)
    s2 = Reader(streams[2])
    nmoves, nchunks, nrecords = s2.u32(), s2.u32(), s2.u16()
    s3 = Reader(streams[3])
    order = []
    while True:
        v = s3.u16()
        if v == 0xFFFF:
            break
        if v >= N or v in order:
            raise ApplyError("bad sector %d in the write order" % v)
        order.append(v)
    count = len(order)
    rank = {s: i for i, s in enumerate(order)}
    nxt = count
    for s in range(N):
        if s not in rank:
            rank[s] = nxt
            nxt += 1
    buffers = []
    ifs = bool(h["flags"] & 0x20000000)
    # IFS mode: no buffer runs in the stream, the engine places the pieces itself
    for k in range(0 if ifs else h["numBuffers"]):
        pos = [0]
        while pos[-1] < count:
            pos.append(pos[-1] + s3.compact())
        if pos[-1] != count:
            raise ApplyError("buffer %d runs pass the write order" % k)
        recs = []
        for j in range(len(pos) - 1):
            ln = pos[j + 1] - pos[j]
            if k == h["numBuffers"] - 1:
                recs.append({"first": pos[j], "held": 0xFFFF, "step": 0, "bytes": 0})
            elif ln < 2:
                recs.append({"first": pos[j], "held": pos[j], "step": 0, "bytes": sector})
            else:
                c = s3.compact()
                if c == 0:
                    recs.append({"first": pos[j], "held": 0xFFFF, "step": 0, "bytes": 0})
                else:
                    d = s3.compact()
                    step = d // ln
                    recs.append({"first": pos[j], "held": pos[j] + d - (ln - 1) * step, "step": step, "bytes": c - 1})
        recs.append({"first": count, "held": 0xFFFF, "step": 0, "bytes": 0})
        i = s3.u16()
        if i * 12 < 12 * len(recs) - 12:
            raise ApplyError("whole-sector buffer runs are not handled here")
        buffers.append(recs)
    oldsigs = [s3.u32() for _ in range(S)] if S >= 2 else [h["oldSig"]]
    newsigs = [s3.u32() for _ in range(T)] if T >= 2 else [h["newSig"]]
    moves = decode_moves(s2, s3, h["newLen"], nmoves, nchunks)
    if s2.p != len(streams[2]) or s3.p != len(streams[3]):
        raise ApplyError("streams 2/3 hold bytes after the plan")
    # stream 1: the (empty) mapping and region tables, then the add bytes
    s1 = Reader(streams[1])
    if s1.u16() != 0:
        raise ApplyError("candidate range groups are not handled here")
    s1.u8()
    if s1.u8() != 0:
        raise ApplyError("target ranges are not handled here")
    if s1.u32() != 0xFFFFFFFF:
        raise ApplyError("region tables are not handled here")
    s1.u32()
    s1.u32()
    if streams[5][:4] != b"\x01\x00\x00\x00" or len(streams[5]) != 4 or streams[4]:
        raise ApplyError("address mapping is not handled here")
    return {"header": h, "streams": streams, "order": order, "rank": rank, "count": count, "buffers": buffers,
            "oldsigs": oldsigs, "newsigs": newsigs, "moves": moves, "adds_at": s1.p, "T": T, "S": S,
            "nrecords": nrecords, "ifs": ifs}


def _kinds(plan):
    """Per target position: ('L', stream-0 index) or ('A', stream-1 index) or None, with the
    streams' bytes laid out sector by sector in write order."""
    h = plan["header"]
    sector, total, T = h["sector_size"], h["newLen"], plan["T"]
    kind = [None] * total
    pos = 0
    for m in plan["moves"]:
        for t in range(pos, m["dst"]):
            kind[t] = "L"
        d = m["dst"]
        for copy, n in m["runs"]:
            if not copy:
                k = "A" if n < LONG_RUN or plan["ifs"] else "L"
                for i in range(n):
                    kind[d + i] = k
            d += n
        pos = d
    for t in range(pos, total):
        kind[t] = "L"
    lit = [0] * T
    add = [0] * T
    for t, k in enumerate(kind):
        if k == "L":
            lit[t // sector] += 1
        elif k == "A":
            add[t // sector] += 1
    # stream offsets of each sector's bytes: in rank order
    lit_at, add_at = [0] * T, [0] * T
    lo, ao = 0, plan["adds_at"]
    for s in sorted(range(T), key=lambda s: plan["rank"][s]):
        lit_at[s], add_at[s] = lo, ao
        lo += lit[s]
        ao += add[s]
    if lo != len(plan["streams"][0]) or ao != len(plan["streams"][1]):
        raise ApplyError("literal/add bytes: %d/%d described, %d/%d in the streams" %
                         (lo, ao - plan["adds_at"], len(plan["streams"][0]), len(plan["streams"][1]) - plan["adds_at"]))
    return kind, lit_at, add_at


def _sector_bytes(plan, kind, lit_at, add_at, s, moved):
    """Target sector s from its moved source bytes (moved[i] for target position s*sector+i)."""
    h = plan["header"]
    sector, total = h["sector_size"], h["newLen"]
    a = s * sector
    out = bytearray(moved)
    li, ai = lit_at[s], add_at[s]
    s0, s1 = plan["streams"][0], plan["streams"][1]
    for i in range(min(sector, total - a)):
        k = kind[a + i]
        if k == "L":
            out[i] = s0[li]
            li += 1
        elif k == "A":
            out[i] = (out[i] + s1[ai]) & 0xFF
            ai += 1
    return out


def apply(delta, old):
    """Out-of-place: the target image. Checks the source and target signatures."""
    secs = sections(delta)
    if len(secs) == 1:
        return apply_section(secs[0], old)
    out = bytearray()
    for sec in secs:
        h = decode(sec)["header"]
        if h["oldOffset"] != h["newOffset"] or h["newOffset"] != len(out):
            raise ApplyError("sections must follow each other in place")
        out += apply_section(sec, old[h["oldOffset"]:h["oldOffset"] + h["oldLen"]])
    if zlib.crc32(out) != struct.unpack_from("<I", delta, 100)[0]:
        raise ApplyError("target signature")
    return bytes(out)


def apply_section(delta, old):
    plan = decode(delta)
    h = plan["header"]
    if len(old) < h["oldLen"] or zlib.crc32(old[:h["oldLen"]]) != h["oldSig"]:
        raise ApplyError("source is not the expected source")
    kind, lit_at, add_at = _kinds(plan)
    sector, total = h["sector_size"], h["newLen"]
    out = bytearray()
    for s in range(plan["T"]):
        a = s * sector
        moved = bytearray(min(sector, total - a))
        for m in plan["moves"]:
            n = sum(r[1] for r in m["runs"])
            lo, hi = max(m["dst"], a), min(m["dst"] + n, a + len(moved))
            if lo < hi:
                moved[lo - a:hi - a] = old[m["src"] + lo - m["dst"]:m["src"] + hi - m["dst"]]
        out += _sector_bytes(plan, kind, lit_at, add_at, s, moved)
    out = bytes(out)
    if zlib.crc32(out) != h["newSig"]:
        raise ApplyError("target signature")
    if plan["T"] >= 2:
        for s in range(plan["T"]):
            if zlib.crc32(out[s * sector:(s + 1) * sector]) != plan["newsigs"][s]:
                raise ApplyError("target sector %d signature" % s)
    return out


# ---- in place ------------------------------------------------------------------------------------

def _pieces(plan):
    """Pieces per target rank, in rank order: parts of consecutive moves inside one target
    sector whose source stays inside one source sector. (rank, src_rank, [(src, dst, n)])."""
    h = plan["header"]
    sector = h["sector_size"]
    parts_by_sector = {}
    for m in plan["moves"]:
        d, s, n = m["dst"], m["src"], sum(r[1] for r in m["runs"])
        while n > 0:
            k = min(n, sector - d % sector, sector - s % sector)
            parts_by_sector.setdefault(d // sector, []).append((s, d, k))
            d, s, n = d + k, s + k, n - k
    out = []
    for ts in sorted(parts_by_sector, key=lambda x: plan["rank"][x]):
        cur = None
        for (s, d, k) in parts_by_sector[ts]:
            sr = plan["rank"][s // sector]
            if cur is not None and cur[1] == sr:
                cur[2].append((s, d, k))
                continue
            cur = [plan["rank"][ts], sr, [(s, d, k)]]
            out.append(cur)
    return out


def _precedes(a, b):
    return a[0] < b[0] or (a[0] == b[0] and a[1] > b[1])


def check_in_place(delta, old_partition):
    """Rebuilds the target in place over a copy of the source partition, with the buffer
    assignment the delta's runs give; returns the partition afterwards. Fails when a piece
    finds no buffer room, a buffer overflows, or a buffer would be filled from a sector
    already rewritten. Sections are applied in order, each over its place."""
    flash = bytearray(old_partition)
    for sec in sections(delta):
        h = decode(sec)["header"]
        if h["flags"] & 0x20000000:
            a = h["newOffset"]
            n = (max(h["oldLen"], h["newLen"]) + h["sector_size"] - 1) // h["sector_size"] * h["sector_size"]
            flash[a:a + n] = ifs_in_place_section(sec, bytes(flash[a:a + n]))[0]
            continue
        a = h["newOffset"]
        n = (max(h["oldLen"], h["newLen"]) + h["sector_size"] - 1) // h["sector_size"] * h["sector_size"]
        flash[a:a + n] = _in_place_section(sec, bytes(flash[a:a + n]))
    return bytes(flash)


class Cut(Exception):
    """The replay's power cut."""


def _assign(plan):
    """Buffer space for every piece, rank by rank, the way the delta's runs give it:
    [(rank, src_rank, parts, [(buffer, offset, bytes, run's first rank)])]."""
    sector, count = plan["header"]["sector_size"], plan["count"]
    bufs = plan["buffers"]
    nb = len(bufs)
    cur = [0] * nb
    fill = [k * sector for k in range(nb)]
    recs = [[dict(r) for r in b] for b in bufs]
    assigned = []
    for (t, s, parts) in _pieces(plan):
        n = sum(p[2] for p in parts)
        where = []
        if s <= t < count:
            k = 0
            while n > 0:
                if k >= nb:
                    raise ApplyError("no buffer room for a piece of rank %d from rank %d" % (t, s))
                r = recs[k]
                while cur[k] + 1 < len(r) and r[cur[k] + 1]["first"] <= t:
                    cur[k] += 1
                    fill[k] = k * sector
                rec = r[cur[k]]
                took = 0
                if rec["held"] != 0xFFFF and rec["first"] <= s and not _precedes((t - s, t), (rec["step"], rec["held"])):
                    if (t - s, t) != (rec["step"], rec["held"]):
                        took = n
                    else:
                        took = min(n, rec["bytes"])
                        rec["bytes"] -= took
                if took:
                    if fill[k] + took > (k + 1) * sector:
                        raise ApplyError("buffer %d overflows" % k)
                    where.append((k, fill[k], took, rec["first"]))
                    fill[k] += took
                    n -= took
                else:
                    k += 1
        assigned.append((t, s, parts, where))
    return assigned


class Section:
    """One section rebuilt in place over flash (the section's bytes, whole sectors) with
    backup buffers in backup (numBuffers sectors). write(kind, index, data) is called for every
    block written; it may raise Cut."""

    def __init__(self, delta):
        self.plan = decode(delta)
        self.h = self.plan["header"]
        self.sector = self.h["sector_size"]
        self.kinds = _kinds(self.plan)
        self.assigned = _assign(self.plan)

    def _sig(self, flash, s, length, sigs, whole):
        a = s * self.sector
        if a >= length:
            return True  # nothing of it within the length: counts as matching
        want = sigs[s] if len(sigs) > 1 else whole
        return zlib.crc32(bytes(flash[a:a + min(self.sector, length - a)])) == want

    def resume_point(self, flash):
        """Where an interrupted run goes on: 2 x ranks written (+1 when the next one may be
        half written); None when the flash holds neither."""
        h, p = self.h, self.plan
        if zlib.crc32(bytes(flash[:h["oldLen"]])) == h["oldSig"]:
            return 0
        count, order = p["count"], p["order"]
        n = 0
        for i in range(count - 1, -1, -1):
            if not self._sig(flash, order[i], h["oldLen"], p["oldsigs"], h["oldSig"]):
                n = i + 1
                break
        if n == 0:
            return 0
        m = 0
        while m < count and self._sig(flash, order[m], h["newLen"], p["newsigs"], h["newSig"]):
            m += 1
        if m >= n:
            return 2 * m
        if m + 1 == n:
            return 2 * m + 1
        return None

    def run(self, flash, backup, resume, write, erase=True):
        p, sector = self.plan, self.sector
        count, nb = p["count"], len(p["buffers"])
        kind, lit_at, add_at = self.kinds
        total = self.h["newLen"]
        if resume == 2 * count:
            if erase:
                self._erase(backup, write)
            return
        # the buffers as they are in flash when resuming inside the section
        ram = bytearray(backup) if 0 < resume < 2 * count else bytearray(nb * sector)
        for i in range(resume // 2, count):
            for k in range(nb):
                starts = [r["first"] for r in p["buffers"][k]]
                if i not in starts[:-1] or resume > 2 * i:
                    continue
                for (t, s, parts, where) in self.assigned:
                    for j, (kk, off, n, first) in enumerate(where):
                        if kk != k or first != i:
                            continue
                        if s < i:
                            raise ApplyError("buffer %d filled at rank %d from rank %d, already rewritten" % (k, i, s))
                        data = b"".join(flash[q[0]:q[0] + q[2]] for q in parts)
                        pre = sum(x[2] for x in where[:j])
                        ram[off:off + n] = data[pre:pre + n]
                blk = bytes(ram[k * sector:(k + 1) * sector])
                write("backup", k, blk)
                backup[k * sector:(k + 1) * sector] = blk
            ts = p["order"][i]
            a = ts * sector
            moved = bytearray(b"\xff" * min(sector, total - a))
            for (t, s, parts, where) in self.assigned:
                if t != i:
                    continue
                if s > i:
                    data = b"".join(flash[q[0]:q[0] + q[2]] for q in parts)
                else:
                    data = b"".join(ram[off:off + n] for (k, off, n, first) in where)
                    if len(data) != sum(q[2] for q in parts):
                        raise ApplyError("rank %d: piece from rank %d not buffered" % (i, s))
                q0 = 0
                for (src, dst, n) in parts:
                    moved[dst - a:dst - a + n] = data[q0:q0 + n]
                    q0 += n
            out = _sector_bytes(p, kind, lit_at, add_at, ts, moved)
            blk = bytes(out) + b"\xff" * (sector - len(out))
            write("target", ts, blk)
            flash[a:a + sector] = blk
        if erase:
            self._erase(backup, write)

    def _erase(self, backup, write):
        sector = self.sector
        for k in range(len(self.plan["buffers"])):
            blk = b"\xff" * sector
            write("backup", k, blk)
            backup[k * sector:(k + 1) * sector] = blk


def _in_place_section(delta, old_partition):
    flash = bytearray(old_partition)
    sec = Section(delta)
    backup = bytearray(b"\xff" * (len(sec.plan["buffers"]) * sec.sector))
    sec.run(flash, backup, 0, lambda kind, i, data: None)
    return bytes(flash)


def power_cut_replay(delta, old_partition, torn=False):
    """For every block write k of an uninterrupted run: stop after it (with torn, the k-th
    write lands half: its first half new, the rest erased), start again, and check that the
    partition ends as after the uninterrupted run. Sections run one after the other over their
    places and the buffers are erased once at the end. Returns (writes, failures)."""
    secs = [Section(d) for d in sections(delta)]
    sector = secs[0].sector
    nb = max(len(x.plan["buffers"]) for x in secs)
    want = check_in_place(delta, old_partition)

    def whole_run(flash, backup, write, resumes=None):
        for j, sec in enumerate(secs):
            a = sec.h["newOffset"]
            n = (max(sec.h["oldLen"], sec.h["newLen"]) + sector - 1) // sector * sector
            view = bytearray(flash[a:a + n])

            def w(kind, i, data, view=view):
                def store(blk):
                    area = view if kind == "target" else backup
                    area[i * sector:(i + 1) * sector] = blk
                write(kind, i, data, store)
            r = 0 if resumes is None else resumes[j]
            try:
                sec.run(view, backup, r, w, erase=False)
            finally:
                flash[a:a + n] = view
        for k in range(nb):
            blk = b"\xff" * sector

            def store(b, k=k):
                backup[k * sector:(k + 1) * sector] = b
            write("backup", k, blk, store)
            backup[k * sector:(k + 1) * sector] = blk

    events = []
    whole_run(bytearray(old_partition), bytearray(b"\xff" * nb * sector),
              lambda kind, i, data, store: events.append((kind, i)))
    failures = []
    for k in range(1, len(events) + 1):
        flash = bytearray(old_partition)
        backup = bytearray(b"\xff" * nb * sector)
        done = [0]

        def write(kind, i, data, store):
            done[0] += 1
            if done[0] == k:
                store(data[:sector // 2] + b"\xff" * (sector - sector // 2) if torn else data)
                raise Cut()
        try:
            whole_run(flash, backup, write)
        except Cut:
            pass
        resumes = []
        for sec in secs:
            a = sec.h["newOffset"]
            n = (max(sec.h["oldLen"], sec.h["newLen"]) + sector - 1) // sector * sector
            resumes.append(sec.resume_point(flash[a:a + n]))
        if None in resumes:
            failures.append((k, events[k - 1], "no resume point"))
            continue
        try:
            whole_run(flash, backup, lambda kind, i, data, store: None, resumes)
        except ApplyError as e:
            failures.append((k, events[k - 1], str(e)))
            continue
        if bytes(flash) != want:
            failures.append((k, events[k - 1], "partition differs after resuming at %s" % resumes))
    return len(events), failures


# ---- IFS mode ------------------------------------------------------------------------------------

def ifs_in_place_section(delta, flash_in):
    """IFS mode in place: every piece whose source sector is written at or before its target
    sector is copied into the buffers once, before the first sector is written (the one
    backup write of the section); the live pieces must fit the numBuffers buffers at every
    rank (less the 6-byte QWLT record with flags 0x80). Returns (partition, stats)."""
    plan = decode(delta)
    h = plan["header"]
    sector, count, rank = h["sector_size"], plan["count"], plan["rank"]
    pieces = []  # (target rank, source rank, src, dst, length)
    for m in plan["moves"]:
        d, s_, n = m["dst"], m["src"], sum(r[1] for r in m["runs"])
        while n > 0:
            k = min(n, sector - d % sector, sector - s_ % sector)
            pieces.append((rank[d // sector], rank.get(s_ // sector, 1 << 30), s_, d, k))
            d += k
            s_ += k
            n -= k
    held = [p for p in pieces if p[0] < count and p[1] <= p[0]]
    room = h["numBuffers"] * sector - (6 if h["flags"] & 0x80 else 0)
    live_max = 0
    for i in range(count):
        live = sum(p[4] for p in held if p[1] <= i <= p[0])
        live_max = max(live_max, live)
    if live_max > room:
        raise ApplyError("IFS pieces of %d bytes live at once, %d bytes of buffers" % (live_max, room))
    flash = bytearray(flash_in)
    if zlib.crc32(bytes(flash[:h["oldLen"]])) != h["oldSig"]:
        raise ApplyError("source is not the expected source")
    ram = {(p[2], p[3]): bytes(flash[p[2]:p[2] + p[4]]) for p in held}
    kind, lit_at, add_at = _kinds(plan)
    total = h["newLen"]
    written = set()
    for i, s in enumerate(plan["order"]):
        a = s * sector
        moved = bytearray(min(sector, total - a)) if a < total else bytearray()
        for p in pieces:
            if p[0] != i:
                continue
            if (p[2], p[3]) in ram:
                b = ram[(p[2], p[3])]
            else:
                if p[2] // sector in written:
                    raise ApplyError("piece at 0x%x reads sector %d already written" % (p[3], p[2] // sector))
                b = bytes(flash[p[2]:p[2] + p[4]])
            moved[p[3] - a:p[3] - a + p[4]] = b
        out = _sector_bytes(plan, kind, lit_at, add_at, s, moved) if a < total else bytearray()
        flash[a:a + sector] = bytes(out) + b"\xff" * (sector - len(out))
        written.add(s)
    if zlib.crc32(bytes(flash[:total])) != h["newSig"] and count == plan["T"]:
        raise ApplyError("target signature")
    return bytes(flash), {"buffered_bytes": sum(p[4] for p in held), "live_max": live_max,
                          "backup_writes": 1 if held else 0}


def _add_values(plan, kind, add_at):
    """The add byte of every target position of kind 'A' (stream 1, sectors in rank order)."""
    h = plan["header"]
    sector, total = h["sector_size"], h["newLen"]
    s1 = plan["streams"][1]
    val = {}
    for s in range(plan["T"]):
        ai = add_at[s]
        for t in range(s * sector, min((s + 1) * sector, total)):
            if kind[t] == "A":
                val[t] = s1[ai]
                ai += 1
    return val


def ifs_power_cut_replay(delta, partition, torn=False):
    """IFS mode: the parity of all buffered pieces is written once, then the sectors in order;
    the replay stops after every one of these writes (torn: the first half of the block new,
    the rest 0xFF), resumes from what the flash and the buffers hold (the pieces whose source
    and target are both gone come back from the parity, every other piece sharing their bytes
    being recomputed from flash or from its written target) and goes on. Pieces are placed so
    that two whose lifetimes meet never share a byte. Returns (writes, failures)."""
    plan = decode(delta)
    h = plan["header"]
    sector, count, order, rank = h["sector_size"], plan["count"], plan["order"], plan["rank"]
    if not h["flags"] & 0x20000000:
        raise ApplyError("not an IFS-mode delta")
    expect, _ = ifs_in_place_section(delta, partition)
    pieces = []
    for m in plan["moves"]:
        d, s_, n = m["dst"], m["src"], sum(r[1] for r in m["runs"])
        while n > 0:
            k = min(n, sector - d % sector, sector - s_ % sector)
            pieces.append({"t": rank[d // sector], "s": rank.get(s_ // sector, 1 << 30), "src": s_, "dst": d, "n": k})
            d += k
            s_ += k
            n -= k
    held = [p for p in pieces if p["t"] < count and p["s"] <= p["t"]]
    room = h["numBuffers"] * sector - (6 if h["flags"] & 0x80 else 0)
    placed = []
    for p in sorted(held, key=lambda p: (p["s"], p["t"])):
        meet = [q for q in placed if q["s"] <= p["t"] and p["s"] <= q["t"]]
        for off in sorted({0} | {q["off"] + q["n"] for q in meet}):
            if all(off + p["n"] <= q["off"] or q["off"] + q["n"] <= off for q in meet):
                p["off"] = off
                break
        if p["off"] + p["n"] > room:
            raise ApplyError("IFS pieces need %d bytes of buffers, %d there" % (p["off"] + p["n"], room))
        placed.append(p)
    kind, lit_at, add_at = _kinds(plan)
    addv = _add_values(plan, kind, add_at)
    total = h["newLen"]
    nbytes = max([p["off"] + p["n"] for p in held] + [0])

    def parity(flash):
        par = bytearray(nbytes)
        for p in held:
            b = flash[p["src"]:p["src"] + p["n"]]
            for j in range(p["n"]):
                par[p["off"] + j] ^= b[j]
        return par

    def sector_out(i, flash, ram):
        s = order[i]
        a = s * sector
        if a >= total:
            return b"\xff" * sector
        moved = bytearray(min(sector, total - a))
        for p in pieces:
            if p["t"] == i:
                b = ram[id(p)] if id(p) in ram else bytes(flash[p["src"]:p["src"] + p["n"]])
                moved[p["dst"] - a:p["dst"] - a + p["n"]] = b
        out = bytes(_sector_bytes(plan, kind, lit_at, add_at, s, moved))
        return out + b"\xff" * (sector - len(out))

    def from_target(p, flash):
        return bytes((flash[p["dst"] + j] - addv.get(p["dst"] + j, 0)) & 0xFF for j in range(p["n"]))

    nwrites = (1 if held else 0) + count
    failures = []
    for cut in range(1, nwrites + 1):
        flash = bytearray(partition)
        bufs = None
        w = 0
        ram = {id(p): bytes(flash[p["src"]:p["src"] + p["n"]]) for p in held}
        stopped = False
        if held:
            par = parity(flash)
            w += 1
            bufs = bytes(par) if not (torn and w == cut) else bytes(par[:len(par) // 2]) + b"\xff" * (len(par) - len(par) // 2)
            stopped = w == cut
        for i in range(count):
            if stopped:
                break
            out = sector_out(i, flash, ram)
            a = order[i] * sector
            w += 1
            if torn and w == cut:
                out = out[:sector // 2] + b"\xff" * (sector - sector // 2)
            flash[a:a + sector] = out
            stopped = w == cut
        # resume: the ranks that already hold their target, from the start
        m = 0
        while m < count and flash[order[m] * sector:(order[m] + 1) * sector] == expect[order[m] * sector:(order[m] + 1) * sector]:
            m += 1
        untouched = all(flash[order[i] * sector:(order[i] + 1) * sector] == partition[order[i] * sector:(order[i] + 1) * sector]
                        for i in range(count))
        ram = {}
        if m == 0 and untouched:
            bufs = bytes(parity(flash))  # a fresh start writes the parity again
            ram = {id(p): bytes(flash[p["src"]:p["src"] + p["n"]]) for p in held}
        elif m < count:
            for p in held:
                if p["t"] < m:
                    continue
                if p["s"] > m:
                    ram[id(p)] = bytes(flash[p["src"]:p["src"] + p["n"]])
                    continue
                b = bytearray(bufs[p["off"]:p["off"] + p["n"]])
                for q in held:
                    if q is p or q["off"] >= p["off"] + p["n"] or q["off"] + q["n"] <= p["off"]:
                        continue
                    if q["t"] < m:
                        qb = from_target(q, flash)
                    elif q["s"] > m:
                        qb = bytes(flash[q["src"]:q["src"] + q["n"]])
                    else:
                        raise ApplyError("pieces at 0x%x and 0x%x share buffer bytes while both live" % (p["dst"], q["dst"]))
                    for j in range(max(p["off"], q["off"]), min(p["off"] + p["n"], q["off"] + q["n"])):
                        b[j - p["off"]] ^= qb[j - q["off"]]
                ram[id(p)] = bytes(b)
        for i in range(m, count):
            flash[order[i] * sector:(order[i] + 1) * sector] = sector_out(i, flash, ram)
        if bytes(flash) != expect:
            failures.append((cut, m, "partition differs from the expected one"))
    return nwrites, failures
