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
            m, size = s0.u32(), s0.u32() + 1
            spos = (spos + s0.u32()) & 0xFFFFFFFF
            entries.append(("nested", tpos, n, (spos, m, size)))
            spos += m
    # the nested tables follow the entry list, in entry order
    for i, e in enumerate(entries):
        if e[0] == "nested":
            src, m, size = e[3]
            if s0.p + size > len(streams[0]):
                raise ApplyError("nested table of entry %d passes stream 0's end" % i)
            entries[i] = e[:3] + ((src, m, nested_plan(s0.take(size), h, m, e[2])),)
    if s0.p != len(streams[0]):
        raise ApplyError("bytes after the last entry")
    return h, streams, entries


def nested_plan(table, h, old_len, new_len):
    """A nested entry's table read as a section of the entry's own lengths (the plan,
    literal and add bytes as for a plain image delta)."""
    if len(table) < 3 + 24:
        raise ApplyError("nested table shorter than its stream lengths")
    ctype, nbuf, mode = table[0], table[1], table[2]
    if ctype:
        import cramapply
        if ctype not in cramapply.ACCEPTED:
            raise ApplyError("compressed nested entries of type %d are not handled here" % ctype)
        words = [0, 0, VERSION, VERSION, ctype, 0, 0, 1, nbuf, 0, 0, 0, old_len, new_len, h["sector"], h["sector"],
                 0, 0, 0, 0, 0, 0, old_len, new_len, h["oldSig"], h["newSig"]]
        body = bytearray(struct.pack("<26I", *words)) + table[2:]
        struct.pack_into("<I", body, 4, len(body))
        struct.pack_into("<I", body, 0, zlib.crc32(bytes(body[4:])))
        try:
            sizes = cramapply.decode(bytes(body))["sizes"]
        except ApplyError as e:
            raise ApplyError("nested compressed table%s: %s" % (" with backup buffers" if nbuf else "", e))
        if nbuf and sizes is None:
            # only byte runs over the views: whole-sector buffers would need the flash
            raise ApplyError("a compressed nested entry with backup buffers but no view sizes is not handled here")
        return {"compressed": bytes(body), "old_len": old_len, "runs": bool(nbuf)}
    words = [0, 0, VERSION, VERSION, h["flags"] | 0x10000000, h["flags2"], 0, 0, nbuf, 0, 0, 0,
             old_len, new_len, h["sector"], h["sector"], 0, 0, 0, 0, 0, 0, old_len, new_len,
             h["oldSig"], h["newSig"]]
    body = bytearray(struct.pack("<26I", *words)) + table[2:]
    struct.pack_into("<I", body, 4, len(body))
    struct.pack_into("<I", body, 0, zlib.crc32(bytes(body[4:])))
    try:
        plan = apply_ref.decode(bytes(body))
    except ApplyError as e:
        raise ApplyError("nested table: %s" % e)
    return plan


def nested_bytes(plan, source, old_len):
    """The target bytes of a nested entry, sector by sector (entry-relative); source(q, d)
    gives the source byte at entry-relative q for the target byte at d. Sectors the plan does
    not write are the source's bytes at the same place."""
    if "compressed" in plan:
        import cramapply
        src = bytes(source(q, 0) for q in range(old_len))  # read before any of the entry is put
        try:
            return cramapply.apply(plan["compressed"], src, whole_sigs=False)[0]
        except ApplyError as e:
            raise ApplyError("nested compressed entry: %s" % e)
    hh = plan["header"]
    sec, total = hh["sector_size"], hh["newLen"]
    if plan["ifs"]:
        ifs_check(plan)
    kind, lit_at, add_at = apply_ref._kinds(plan)
    out = bytearray()
    for si in range(plan["T"]):
        a = si * sec
        n = min(sec, total - a)
        if plan["rank"][si] >= plan["count"]:
            if a + n > old_len:
                raise ApplyError("nested sector %d is not written and passes the source" % si)
            out += bytes(source(a + i, a + i) for i in range(n))
            continue
        moved = bytearray(n)
        for m in plan["moves"]:
            ln = sum(r[1] for r in m["runs"])
            for d in range(max(m["dst"], a), min(m["dst"] + ln, a + n)):
                q = m["src"] + d - m["dst"]
                if q >= old_len:
                    raise ApplyError("nested move reads past its source")
                moved[d - a] = source(q, d)
        out += apply_ref._sector_bytes(plan, kind, lit_at, add_at, si, moved)
    if plan["T"] >= 2:
        for si in range(plan["T"]):
            if zlib.crc32(bytes(out[si * sec:(si + 1) * sec])) != plan["newsigs"][si]:
                raise ApplyError("nested target sector %d signature" % si)
    return bytes(out)


def ifs_pieces(plan):
    """IFS mode: the pieces (moves cut at the entry's target and source sectors) whose source
    sector is written at or before their target sector: (target rank, source rank, bytes)."""
    sec, rank, count = plan["header"]["sector_size"], plan["rank"], plan["count"]
    held = []
    for m in plan["moves"]:
        d, s_, n = m["dst"], m["src"], sum(r[1] for r in m["runs"])
        while n > 0:
            k = min(n, sec - d % sec, sec - s_ % sec)
            tr, sr = rank[d // sec], rank.get(s_ // sec, 1 << 30)
            if tr < count and sr <= tr:
                held.append((tr, sr, k))
            d += k
            s_ += k
            n -= k
    return held


def ifs_check(plan):
    """An IFS-mode nested table: the pieces live at any rank must fit the table's buffers (the
    engine's placement budget); they are kept in RAM, no backup block is written."""
    h = plan["header"]
    held = ifs_pieces(plan)
    room = h["numBuffers"] * h["sector_size"] - (6 if h["flags"] & 0x80 else 0)
    live = max([sum(p[2] for p in held if p[1] <= i <= p[0]) for i in range(plan["count"])] + [0])
    if plan["count"] and not h["numBuffers"]:
        raise ApplyError("IFS nested table without buffers: its plan's run needs one")
    if live > room:
        raise ApplyError("IFS nested table: pieces of %d bytes live at once, %d bytes of buffers" % (live, room))
    return live


class PowerCut(Exception):
    pass


def nested_in_place(plan, flash, src_at, dst_at, sec, pending):
    """A compressed nested entry written over its own source: its sectors rebuilt in order over
    the flash it starts at, the byte runs of its buffers held in RAM (the streamed update
    writes no backup blocks); returns the entry's target bytes."""
    import cramapply
    if src_at != dst_at or dst_at % sec or pending:
        raise ApplyError("nested entry with buffers at 0x%x: not over its own source on a sector" % dst_at)
    try:
        ip = cramapply.InPlaceRuns(plan["compressed"])
        n = max(ip.p["S"], ip.p["T"]) * sec
        if dst_at + n > len(flash):
            raise ApplyError("passes the partition")
        region = bytearray(flash[dst_at:dst_at + n])
        ram = bytearray(b"\xff" * (len(ip.p["buffers"]) * sec))

        def write(kind, i, blk):
            area = region if kind == "target" else ram
            area[i * sec:(i + 1) * sec] = blk
        ip.run_once(region, ram, write)
    except ApplyError as e:
        raise ApplyError("nested compressed entry: %s" % e)
    return bytes(region[:ip.p["new_len"]])


def apply(delta, partition, write=None):
    """The partition after the update. write(flash, address, block), when given, does every
    sector write (a power-cut replay stops in it)."""
    h, streams, entries = parse(delta)
    flash = bytearray(partition)
    if write is None:
        def write(fl, a, blk):
            fl[a:a + len(blk)] = blk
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
                write(flash, out_sector, bytes(buf))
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
        elif kind == "copy":
            put(bytes(src_byte(oo + x + i, no + t + i) for i in range(n)))
            run_t, run_s = t, x
        else:
            src, m, plan = x
            if plan.get("runs"):
                put(nested_in_place(plan, flash, oo + src, no + t, sec, buf))
            elif "compressed" in plan and oo + src < no + t + n and \
                    oo + src + m > (no + t) // sec * sec + sec and oo + src + m > no:
                # without buffers any of its source may be read for any of its sectors
                raise ApplyError("compressed nested entry at 0x%x reads source its own sectors overwrite" % t)
            else:
                put(nested_bytes(plan, lambda q, d: src_byte(oo + src + q, no + t + d), m))
            run_t, run_s = t, src
        written = t + n
    if any(lit_pos[i] != len(streams[i]) for i in range(1, len(streams))):
        raise ApplyError("literal bytes left over")
    while out_sector < no + h["newSize"] or buf:
        put(bytes(sec - len(buf)))
    if zlib.crc32(flash[no:no + h["newSize"]]) != h["newSig"]:
        raise ApplyError("target signature")
    return bytes(flash)


def power_cut_replay(delta, partition, torn=False):
    """Stops the update after each of its sector writes (torn: the first half of the block new,
    the rest 0xFF) and runs it again from the start on what the flash then holds, as the engine
    does (nothing records progress). Returns (writes, expected partition, failures)."""
    count = [0]

    def counting(fl, a, blk):
        count[0] += 1
        fl[a:a + len(blk)] = blk
    expect = apply(delta, partition, counting)
    n = count[0]
    failures = []
    for cut in range(1, n + 1):
        w = [0]

        def cutting(fl, a, blk):
            w[0] += 1
            if w[0] == cut and torn:
                half = len(blk) // 2
                blk = blk[:half] + b"\xff" * (len(blk) - half)
            fl[a:a + len(blk)] = blk
            if w[0] == cut:
                raise PowerCut(bytes(fl))
        try:
            apply(delta, partition, cutting)
            failures.append((cut, "the update did not reach write %d" % cut))
            continue
        except PowerCut as pc:
            stopped = pc.args[0]
        try:
            out = apply(delta, stopped)
        except ApplyError as e:
            failures.append((cut, "run again: %s" % e))
            continue
        if out != expect:
            failures.append((cut, "partition differs from the expected one"))
    return n, expect, failures
