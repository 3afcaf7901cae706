"""Streamed image deltas (flags2 0x40): a 96-byte header (the 88-byte image header, then the
source and target signatures), one u32 length per stream, then the streams, every one
LZMA-alone. Stream 0 is the entry list; the other streams hold literal bytes.

Entry (u32 little-endian): target step (added to the running target position, which gives the
entry's target position; the running position stays at the entry's start), length word (bits
0-29 the length, bits 30-31 the kind); kind 0 (literal): one byte, the stream of its bytes;
kind 1 (copy): source step (added to the running source position, which gives the entry's
source position; the running source position then moves past the entry).

The target is written sector by sector in increasing order over the same flash that holds the
source, so a copy whose source lies in a sector already written is not usable: when the source
and target areas overlap, such bytes are sent as literals.
"""

import zlib

import imagedelta
import pkgformat as pf
from pkgformat import u32

KIND_LITERAL = 0
KIND_COPY = 1
MIN_COPY = 64


def _copies(old, new, sector, old_offset, new_offset):
    """(src, dst, length) copies usable while the target is written sector by sector."""
    out = []
    for m in imagedelta.build_moves(old, new):
        s, d = m["src"], m["dst"]
        for copy, n in m["runs"]:
            if copy and n >= MIN_COPY:
                out.append((s, d, n))
            s += n
            d += n
    # the target overwrites [new_offset, area_end) sector by sector: a source byte behind the
    # byte being written is gone (or only in the sector buffer, holding target bytes) when it
    # lies in that area; ahead of it, or outside the area, it is still in flash
    area_end = new_offset + (len(new) + sector - 1) // sector * sector
    safe = []
    for s, d, n in out:
        cuts = sorted({0, n} | {c - (old_offset + s) for c in (new_offset, area_end) if 0 < c - (old_offset + s) < n})
        for a, b in zip(cuts, cuts[1:]):
            fs, fd = old_offset + s + a, new_offset + d + a
            if fs >= fd or not new_offset <= fs < area_end:
                safe.append((s + a, d + a, b - a))
    return [c for c in safe if c[2] >= MIN_COPY]


KIND_NESTED = 2  # and 3


def nested_table(old, new, sector, ifs=False):
    """A nested entry's table: compression type 0, no buffers, stream mode 0, six stream
    lengths, the six streams of a plain image delta from old to new (entry-relative). In IFS
    mode the engine places the buffered pieces itself within the table's buffer count, so the
    table carries the count that placement needs (with one run for buffer 0, no buffer runs in
    stream 3, every non-copy run add bytes)."""
    _, h, info = imagedelta.make_image_delta(old, new, sector=sector, no_buffers=not ifs, ifs=ifs)
    plain = info.pop("_plain_streams")
    return bytes([0, h["numBuffers"], 0]) + b"".join(u32(len(x)) for x in plain) + b"".join(plain), info


def nested_table_compressed(old, new, sector):
    """A compressed nested entry's table: compression type 3 (cramfs), no buffers, then the
    stream mode byte, the six stream lengths and the six streams of the out-of-place cramfs
    delta from the entry's source image to its target image."""
    import cramdelta
    d, h, info, _, _ = cramdelta.make_cramfs_delta(old, new, sector=sector)
    return bytes([cramdelta.TYPE_CRAMFS, 0]) + d[pf.IMAGE_HEADER_SIZE:], info


def nested_table_runs(old, new, sector):
    """A compressed nested entry written over its own source: compression type 3, the number
    of buffers, then the stream mode byte, the six stream lengths and the six streams of the
    cramfs delta planned in place over the views (the sectors' view sizes, byte-run buffers of
    uncompressed source bytes), sectors counted from the entry's start."""
    import cramdelta
    d, h, info, _, _ = cramdelta.make_cramfs_runs_delta(old, new, sector=sector)
    if info["target_sectors"] < 2 or info["source_sectors"] < 2:
        raise imagedelta.DeltaError("an entry over its own source needs two sectors or more")
    return bytes([cramdelta.TYPE_CRAMFS, h["numBuffers"]]) + d[pf.IMAGE_HEADER_SIZE:], info


def make_streamed_delta(old, new, sector=pf.BLOCK_SIZE, old_offset=0, new_offset=0, literal_streams=2, flags=0,
                        nested=()):
    """nested: [(target start, length, source start, source length[, "cramfs" | "cramfs_runs"])]
    parts of the target made by nested entries (kinds 2 and 3 in turn; "cramfs": the entry's
    source and target are cramfs images, its table a compressed one; "cramfs_runs": the same
    written over its own source, at the same sector-aligned place, its table planned with
    byte-run buffers); the rest by copies and literals."""
    old, new = bytes(old), bytes(new)
    copies = _copies(old, new, sector, old_offset, new_offset)
    nested = sorted(nested)
    for t, n, s, m, *how in nested:
        if how and flags & imagedelta.FL_IFS:
            # the engine's own placement of buffered pieces is for plain sections only
            raise imagedelta.DeltaError("nested entry at 0x%x: IFS mode takes plain nested entries only" % t)
        if how == ["cramfs_runs"]:
            # its buffers keep what its later sectors read of the sectors written before
            if old_offset + s != new_offset + t or (new_offset + t) % sector:
                raise imagedelta.DeltaError("nested entry at 0x%x: over its own source only at the same "
                                            "sector-aligned place" % t)
            continue
        # a nested entry reads its source through the streamed reader: nothing behind the
        # position being written inside the target area
        if old_offset + s < new_offset + t and new_offset < old_offset + s + m:
            raise imagedelta.DeltaError("nested entry at 0x%x reads a source already overwritten" % t)
        # a compressed table without buffers may read any of its source for any of its
        # sectors: none of it may lie where its second and later sectors are written
        if how == ["cramfs"] and old_offset + s < new_offset + t + n and \
                old_offset + s + m > (new_offset + t) // sector * sector + sector:
            raise imagedelta.DeltaError("nested entry at 0x%x reads a source already overwritten" % t)
    cut = []
    for s, d, n in copies:
        a, b = d, d + n
        for t, ln, *_ in nested:
            if a < t + ln and t < b:
                if a < t:
                    cut.append((s, a, t - a))
                s, a = s + max(t + ln, a) - a, max(t + ln, a)
        if a < b:
            cut.append((s, a, b - a))
    copies = sorted([c for c in cut if c[2] >= MIN_COPY] + [(s, t, n) + tuple(x) for t, n, s, *x in nested],
                    key=lambda c: c[1])
    entries = []  # (kind, target, length, stream or source)
    pos = 0
    lit_streams = [bytearray() for _ in range(literal_streams)]
    k = 0

    def literal(a, b):
        nonlocal k
        while a < b:
            n = min(b - a, sector)
            st = 1 + k % literal_streams
            k += 1
            lit_streams[st - 1].extend(new[a:a + n])
            entries.append((KIND_LITERAL, a, n, st))
            a += n
    tables, nested_info = [], []
    for c in copies:
        s, d, n = c[:3]
        if d < pos:
            continue
        literal(pos, d)
        if len(c) > 3:
            m = c[3]
            compressed = len(c) > 4 and c[4] in ("cramfs", "cramfs_runs")
            make = nested_table_runs if len(c) > 4 and c[4] == "cramfs_runs" else \
                nested_table_compressed if compressed else nested_table
            if make is nested_table:
                tab, ni = make(old[s:s + m], new[d:d + n], sector, ifs=bool(flags & imagedelta.FL_IFS))
            else:
                tab, ni = make(old[s:s + m], new[d:d + n], sector)
            kind = KIND_NESTED + len(tables) % 2
            tables.append(tab)
            rec = {"kind": kind, "target": d, "length": n, "source": s, "source_length": m,
                   "table_size": len(tab), "write_order": ni["write_order"],
                   "moves": ni["moves"] if compressed else len(ni["moves"]),
                   "literal_bytes": ni["literal_bytes"], "add_bytes": ni["add_bytes"]}
            if compressed:
                rec.update(compression_type=tab[0], new_view_crc=ni["new_view_crc"],
                           old_view_crc=ni["old_view_crc"], target_blocks=ni["target_blocks"])
            if "ifs_buffered_bytes" in ni:
                rec.update(ifs=True, numBuffers=tab[1], buffers=ni["buffers"],
                           ifs_buffered_bytes=ni["ifs_buffered_bytes"], ifs_placement_end=ni["ifs_placement_end"],
                           source_sectors=ni["source_sectors"], target_sectors=ni["target_sectors"],
                           numOrdered=ni["numOrdered"])
            if ni.get("byte_runs"):
                rec.update(numBuffers=ni["numBuffers"], buffers=ni["buffers"],
                           source_view_sizes=ni["source_view_sizes"], target_view_sizes=ni["target_view_sizes"],
                           late_parts=ni["late_parts"], cross_buffered_bytes=ni["cross_buffered_bytes"],
                           source_sectors=ni["source_sectors"], target_sectors=ni["target_sectors"])
            nested_info.append(rec)
            entries.append((kind, d, n, (s, m, len(tab))))
        else:
            entries.append((KIND_COPY, d, n, s))
        pos = d + n
    literal(pos, len(new))
    s0 = bytearray()
    tpos = spos = 0
    for kind, t, n, x in entries:
        s0 += u32(t - tpos) + u32(n | (kind << 30))
        tpos = t
        if kind == KIND_LITERAL:
            s0.append(x)
        elif kind == KIND_COPY:
            s0 += u32((x - spos) & 0xFFFFFFFF)
            spos = x + n
        else:
            src, m, size = x
            s0 += u32(m) + u32(size - 1) + u32((src - spos) & 0xFFFFFFFF)
            spos = src + m
    s0 += b"".join(tables)  # the nested tables follow the entry list, in entry order
    plain = [bytes(s0)] + [bytes(b) for b in lit_streams]
    streams = [imagedelta.lzma_stream(p) for p in plain]
    h = pf.image_header_defaults()
    h.update(flags=flags, flags2=pf.F2_STREAMED, dwNumOfDeltas=len(entries) | (len(streams) << 24),
             oldOffset=old_offset, newOffset=new_offset, oldSize=len(old), newSize=len(new),
             sector_size=sector, word15=sector)
    words = [h[kk] for kk in pf.IMAGE_WORDS[:22]]
    body = bytearray(b"".join(u32(v) for v in words) + u32(zlib.crc32(old)) + u32(zlib.crc32(new)))
    body += b"".join(u32(len(s)) for s in streams) + b"".join(streams)
    body[4:8] = u32(len(body))
    delta = pf.seal(bytes(body))
    h["deltaSize"] = len(delta)
    h["deltaSig"] = pf.get_u32(delta, 0)
    info = {
        "header": {kk: h[kk] for kk in pf.IMAGE_WORDS[:22]},
        "oldSig": zlib.crc32(old), "newSig": zlib.crc32(new),
        "entries": [{"kind": "literal", "target": e[1], "length": e[2], "stream": e[3]} if e[0] == KIND_LITERAL else
                    {"kind": "copy", "target": e[1], "length": e[2], "source": e[3]} if e[0] == KIND_COPY else
                    {"kind": "nested", "kind_bits": e[0], "target": e[1], "length": e[2], "source": e[3][0],
                     "source_length": e[3][1], "table_size": e[3][2]} for e in entries],
        "nested": nested_info,
        "stream_lengths": [len(s) for s in streams],
        "decoded_stream_lengths": [len(p) for p in plain],
        "copied_bytes": sum(e[2] for e in entries if e[0] == KIND_COPY),
        "nested_bytes": sum(e[2] for e in entries if e[0] >= KIND_NESTED),
        "literal_bytes": sum(e[2] for e in entries if e[0] == KIND_LITERAL),
    }
    return delta, info


def expected_partition(partition, new, new_offset, sector):
    """The target at its offset, the rest of its last sector zeros, everything else kept."""
    out = bytearray(partition)
    n = (len(new) + sector - 1) // sector * sector
    out[new_offset:new_offset + n] = new + bytes(n - len(new))
    return bytes(out)
