"""Compressed-image deltas of type 11 between two archive images whose blocks use the
two-layer codec (codec 9): each block is a raw deflate stream (the region's parameter word)
of an 8-byte header and a zlib stream of the payload, compressed with a parameter word of its
own. The target map's extra data is the parameter-word list: one u16 per target block, in the
order the blocks are compressed (ascending positions, the write order being ascending).

Archive image (little-endian): "TLAR", u32 entry count n; n records {u32 data offset, u32
data length, u32 view length (the decoded blocks: 8 + payload bytes each), u32 block count};
per entry its block count u32 block ends (relative to its data offset); then the entries'
data. Decoded block: u32 payload length, u32 CRC-32 of the payload, the payload."""

import struct
import zlib

import cramdelta
import imagedelta as idl
import pkgformat as pf
from pkgformat import compact, u16, u32

TYPE_TWO_LAYER = 11
MAGIC = b"TLAR"
CODEC_TWO_LAYER = 9
PARAM_OUTER = 0x0609  # codec 9, level 6, raw deflate
BLOCK = 4096  # decoded bytes of a block: the 8-byte header and up to 4088 payload bytes
INNER_WORDS = (0x1606, 0x1106, 0x1906)  # zlib header, level 6, 1 and 9


class ArchiveError(Exception):
    pass


def _deflate(data, param):
    c = zlib.compressobj((param >> 8) & 0xF, zlib.DEFLATED, 15 if param & 0x1000 else -15, 8, 0)
    return c.compress(data) + c.flush()


def two_layer_block(payload, inner, outer=PARAM_OUTER):
    mid = struct.pack("<II", len(payload), zlib.crc32(payload)) + _deflate(payload, inner)
    return _deflate(mid, outer)


def make_archive(files, words=INNER_WORDS):
    """files: [payload bytes]; every block's inner parameter word from words in turn.
    Returns (image, the inner words of its blocks in order)."""
    n = len(files)
    blocks, used, k = [], [], 0
    for data in files:
        bl = []
        for a in range(0, max(len(data), 1), BLOCK - 8):
            w = words[k % len(words)]
            k += 1
            bl.append(two_layer_block(data[a:a + BLOCK - 8], w))
            used.append(w)
        blocks.append(bl)
    head = 8 + 16 * n + 4 * sum(len(b) for b in blocks)
    recs, ends, body, pos = bytearray(), bytearray(), bytearray(), pf.align4(head)
    for data, bl in zip(files, blocks):
        off = pos + len(body)
        e = 0
        for b in bl:
            e += len(b)
            ends += u32(e)
        recs += u32(off) + u32(e) + u32(len(data) + 8 * len(bl)) + u32(len(bl))
        body += b"".join(bl)
        body += bytes(pf.align4(len(body)) - len(body))
    img = MAGIC + u32(n) + recs + ends
    img += bytes(pos - len(img))
    return bytes(img + body), used


def regions_of(img):
    if len(img) < 8 or img[:4] != MAGIC:
        raise ArchiveError("not an archive image")
    n = struct.unpack_from("<I", img, 4)[0]
    if 8 + 16 * n > len(img):
        raise ArchiveError("entry table passes the image end")
    recs = [struct.unpack_from("<4I", img, 8 + 16 * i) for i in range(n)]
    p = 8 + 16 * n
    regs = []
    for off, clen, ulen, nb in recs:
        if p + 4 * nb > len(img) or off + clen > len(img):
            raise ArchiveError("entry passes the image end")
        ends = [off + struct.unpack_from("<I", img, p + 4 * j)[0] for j in range(nb)]
        p += 4 * nb
        if not ends or ends[-1] != off + clen:
            raise ArchiveError("block ends of the entry at %d do not end its data" % off)
        regs.append({"cstart": off, "cend": off + clen, "ulen": ulen, "ends": ends})
    cramdelta.layout(regs)
    return regs


def decode_block(blk, at=0):
    try:
        mid = zlib.decompress(blk, -15)
        return mid[:8] + zlib.decompress(mid[8:], 15)
    except zlib.error as e:
        raise ArchiveError("block at %d does not decode: %s" % (at, e))


def view(img, regs):
    out = bytearray()
    prev = 0
    for r in regs:
        out += img[prev:r["cstart"]]
        out += bytes(r["ustart"] - len(out))
        start = r["cstart"]
        for e in r["ends"]:
            out += decode_block(img[start:e], start)
            start = e
        prev = r["cend"]
    out += img[prev:]
    return bytes(out)


def inner_words(img, regs):
    """The parameter word each block's payload was compressed with, found by recompressing."""
    out = []
    for r in regs:
        start = r["cstart"]
        for e in r["ends"]:
            blk = img[start:e]
            mid = decode_block(blk, start)
            payload = mid[8:]
            mid = zlib.decompress(blk, -15)
            for w in INNER_WORDS:
                if _deflate(payload, w) == mid[8:] and _deflate(mid[:8] + mid[8:], PARAM_OUTER) == blk:
                    out.append(w)
                    break
            else:
                raise ArchiveError("block at %d: no known parameter word rebuilds it" % start)
            start = e
    return out


def encode_map(regs, extra):
    b = bytearray(u16(len(regs)) + u32(BLOCK))
    for r in regs:
        b += u16(PARAM_OUTER) + u32(r["gap"]) + u32(r["ulen"]) + u32(r["cend"] - r["cstart"])
    nblocks = 0
    for r in regs:
        start = r["cstart"]
        for e in r["ends"][:-1]:
            b += cramdelta.level2(e - start)
            start = e
        nblocks += len(r["ends"])
    if nblocks:
        b += compact(nblocks)
    return bytes(b + u32(len(extra)) + extra)


def make_two_layer_delta(old, new, sector=pf.BLOCK_SIZE):
    """The out-of-place type-11 delta (ascending write order, no buffers). Returns (delta,
    header, info, old view, new view)."""
    old, new = bytes(old), bytes(new)
    ro, rn = regions_of(old), regions_of(new)
    vo, vn = view(old, ro), view(new, rn)
    wn, wo = inner_words(new, rn), inner_words(old, ro)
    moves = idl.build_moves(vo, vn)
    lits, adds = idl.classify(vo, vn, moves)
    T = (len(new) + sector - 1) // sector
    S = (len(old) + sector - 1) // sector
    s3 = bytearray(b"".join(u16(s) for s in range(T)) + u16(0xFFFF))
    oldsigs, newsigs = idl.sector_sigs(old, S, sector), idl.sector_sigs(new, T, sector)
    if S >= 2:
        s3 += b"".join(u32(v) for v in oldsigs)
    if T >= 2:
        s3 += b"".join(u32(v) for v in newsigs)
    mv3, runs2, nmoves, nchunks, allmoves = idl.encode_moves(moves, len(vn))
    s3 += mv3
    s2 = u32(nmoves) + u32(nchunks) + u16(0) + runs2
    tlist = b"".join(u16(w) for w in wn)
    # the source map carries its own list; decoding never reads it
    slist = b"".join(u16(w) for w in wo)
    maps = encode_map(rn, tlist) + encode_map(ro, slist)
    s0 = maps + cramdelta.NO_BOUNDARY + cramdelta.NO_BOUNDARY + bytes(v for _, v in lits)
    s1 = idl.stream1_tables() + bytes(v for _, v in adds)
    hdr = {"flags": TYPE_TWO_LAYER, "numBuffers": 0, "oldSize": len(old), "newSize": len(new),
           "sector_size": sector, "word15": sector, "oldLen": len(old), "newLen": len(new),
           "oldSig": zlib.crc32(old), "newSig": zlib.crc32(new)}
    plain = [s0, s1, s2, s3, b"", u32(1)]
    delta, h = pf.image_section(hdr, mode=0, streams=plain)
    info = {
        "compression_type": TYPE_TWO_LAYER, "parameter_word": PARAM_OUTER, "block_size": BLOCK,
        "sector_size": sector, "source_sectors": S, "target_sectors": T, "write_order": list(range(T)),
        "numOrdered": T, "numBuffers": 0, "in_place": False,
        "target_parameter_words": wn, "source_parameter_words": wo,
        "old_size": len(old), "new_size": len(new), "old_view_size": len(vo), "new_view_size": len(vn),
        "old_view_crc": zlib.crc32(vo), "new_view_crc": zlib.crc32(vn),
        "target_map_length": len(encode_map(rn, tlist)), "source_map_length": len(encode_map(ro, slist)),
        "literals_offset": len(maps) + 2 * len(cramdelta.NO_BOUNDARY),
        "target_blocks": len(wn), "source_blocks": len(wo),
        "moves": len(allmoves), "chunks": nchunks, "literal_bytes": len(lits), "add_bytes": len(adds),
        "copied_bytes": len(vn) - len(lits) - len(adds), "stream_lengths": [len(x) for x in plain],
        "old_sector_sigs": oldsigs, "new_sector_sigs": newsigs,
    }
    return delta, h, info, vo, vn
