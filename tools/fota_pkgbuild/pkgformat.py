"""Byte layouts of the update agent's delta files: deployment packages, delta prefixes,
image delta headers with their section tables, file-system delta headers, delta chains
with their partition maps.

Every number is written little-endian, one field at a time, at the offsets the delta
reader expects. The CRC-32 here is our own table implementation (reflected polynomial
0xEDB88320, register inverted before and after), so that the tests can hold it against
python's zlib.crc32 instead of trusting it.
"""

import struct
import zlib

PACKAGE_MAGIC = b"TollwayEFDPackage\0\0\0"  # 17 characters and three zero bytes
PACKAGE_VERSION = 4
PACKAGE_HEADER_SIZE = 80
PROTOCOL_VERSION = 70150  # update-installer and scout protocol versions (0x00011206)

PREFIX_SIZE = 24
IMAGE_HEADER_SIZE = 104  # 22 words and the 16-byte size and signature record
FS_HEADER_SIZE = 56
BLOCK_SIZE = 0x40000

# flags2 bits that shape a chain
F2_REVERSE = 0x0001
F2_STREAMED = 0x0040
F2_FS = 0x0080
F2_FS_LAST = 0x0100
F2_CHAIN = 0x0200

# Result codes the engine gives (named in the manifests).
E = {
    "OK": 0x00000000,
    "NO_MOUNT": 0x80000002,
    "READ_SHORT": 0x80000023,  # the agent's QW_GetDelta on a short seek or read
    "NO_MEMORY": 0x8000001E,
    "BACKUP_ALIGN": 0x8000002C,
    "START_ALIGN": 0x8000002D,
    "BAD_OP": 0x8000012D,
    "UNSUPPORTED_COMPRESSION": 0x8000012E,
    "FEW_BUFFERS": 0x80000130,
    "SECTOR_SIZE": 0x80000131,
    "REVERSE": 0x80000132,
    "TOO_BIG": 0x80000138,
    "FRAGMENTS": 0x8000013A,
    "MANY_BUFFERS": 0x8000013B,
    "CORRUPT": 0x8000013C,
    "NOT_SOURCE": 0x8000013E,
    "NOT_TARGET": 0x8000013F,
    "NO_QWLT": 0x80000140,
    "VERSION": 0x80000141,
    "SCOUT_VERSION": 0x80000142,
    "NO_PARTITION": 0x80000143,
    "DP_HEADER": 0x80010025,
    "DP_SIGNATURE": 0x80010026,
    "DP_VERSION": 0x8001002A,
    "DP_NO_NTH": 0x8001006C,
    "DP_NO_COMPONENT": 0x80010098,
    "LZMA_HEADER": 0x8000000D,
    "CORRUPT_SECTOR": 0x8000000E,
    "LENGTH_MISMATCH": 0xFFFFFFFF,
}


def _make_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _make_table()


def crc32(data, crc=0):
    """CRC-32 continued from crc over data (crc32(b, crc32(a)) == crc32(a + b))."""
    reg = crc ^ 0xFFFFFFFF
    for b in data:
        reg = (reg >> 8) ^ _TABLE[(reg ^ b) & 0xFF]
    return reg ^ 0xFFFFFFFF


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def get_u32(b, off):
    return struct.unpack_from("<I", b, off)[0]


def align4(n):
    return (n + 3) & ~3


def compact(v):
    """The compact number form: one byte below 0xFF, else FF and a u16 below 0xFFFF,
    else FF FF FF and a u32."""
    if v < 0xFF:
        return bytes([v])
    if v < 0xFFFF:
        return b"\xff" + u16(v)
    return b"\xff\xff\xff" + u32(v)


def compact_signed(v):
    """Signed compact form: v >= 0 is 2v, v < 0 is -2v - 1 (odd)."""
    n = 2 * v if v >= 0 else -2 * v - 1
    if n >= 0xFFFFFFFF:
        return b"\xff\xff\xff\xff\xff\xff\xff" + u32(v)
    return compact(n)


# ---- delta prefix ------------------------------------------------------------------------

def seal(delta, sig=None):
    """Stores the delta signature (CRC-32 of bytes 4 to the end) in the first word."""
    b = bytearray(delta)
    body = bytes(b[4:])
    # our own CRC for the small files; zlib's (the same function, checked in the tests) for big ones
    b[0:4] = u32((crc32(body) if len(body) < (1 << 16) else zlib.crc32(body)) if sig is None else sig)
    return bytes(b)


def prefix_fields(b, off=0):
    w = struct.unpack_from("<6I", b, off)
    return {"deltaSig": w[0], "deltaSize": w[1], "version": w[2], "scoutVersion": w[3],
            "flags": w[4], "flags2": w[5]}


# ---- image delta --------------------------------------------------------------------------

IMAGE_WORDS = ["deltaSig", "deltaSize", "version", "scoutVersion", "flags", "flags2",
               "numIgnoreRanges", "dwNumOfDeltas", "numBuffers", "numInternalBuffers",
               "oldOffset", "newOffset", "oldSize", "newSize", "sector_size", "word15",
               "word16", "word17", "word18", "word19", "word20", "word21",
               "oldLen", "newLen", "oldSig", "newSig"]


def image_header_defaults():
    h = {k: 0 for k in IMAGE_WORDS}
    h.update(version=PROTOCOL_VERSION, scoutVersion=PROTOCOL_VERSION, dwNumOfDeltas=1,
             sector_size=BLOCK_SIZE, word15=BLOCK_SIZE)
    return h


def image_section(header, ignore_ranges=(), internal_buffers=(), mode=0, streams=None,
                  size_override=None, sig_override=None):
    """One image section: the 104-byte header, the section table, the streams.

    header: dict of IMAGE_WORDS (missing ones from image_header_defaults; deltaSize,
    deltaSig and numIgnoreRanges/numInternalBuffers are filled in unless given).
    streams: list of 6 (or 7 with flags2 bit 0) byte strings, stored one after the other.
    """
    h = image_header_defaults()
    h.update(header)
    k = 7 if h["flags2"] & F2_REVERSE else 6
    streams = list(streams) if streams is not None else [b""] * k
    if len(streams) != k:
        raise ValueError("section needs %d streams" % k)
    if "numIgnoreRanges" not in header:
        h["numIgnoreRanges"] = len(ignore_ranges)
    if "numInternalBuffers" not in header:
        h["numInternalBuffers"] = len(internal_buffers)
    table = bytearray()
    for (op, np_, ln) in ignore_ranges:
        table += u32(op) + u32(np_) + u32(ln)
    for s in internal_buffers:
        table += u16(s)
    table += bytes([mode & 0xFF])
    for s in streams:
        table += u32(len(s))
    body = bytes(table) + b"".join(streams)
    size = IMAGE_HEADER_SIZE + len(body)
    h["deltaSize"] = size if size_override is None else size_override
    hb = b"".join(u32(h[k2]) for k2 in IMAGE_WORDS)
    assert len(hb) == IMAGE_HEADER_SIZE
    out = seal(hb + body, sig_override)
    h["deltaSig"] = get_u32(out, 0)
    return out, h


# ---- file-system delta (header only; enough for chains and their checks) ---------------

def fs_placeholder(flags=0, flags2=F2_FS, chunk=BLOCK_SIZE, version=PROTOCOL_VERSION,
                   scout=PROTOCOL_VERSION, sig_override=None, size_override=None):
    """A 56-byte file-system delta header with every count 0 and no metadata stream:
    it passes the chain checks; it is not meant to be applied."""
    b = bytearray(FS_HEADER_SIZE)
    b[4:8] = u32(FS_HEADER_SIZE if size_override is None else size_override)
    b[8:12] = u32(version)
    b[12:16] = u32(scout)
    b[16:20] = u32(flags)
    b[20:24] = u32(flags2)
    b[28:32] = u32(chunk)
    return seal(bytes(b), sig_override)


def partition_map_element(names, flags2=F2_FS_LAST, version=PROTOCOL_VERSION, scout=PROTOCOL_VERSION,
                          sig_override=None, size_override=None):
    """The chain's closing element: a prefix with flags2 0x100 and the partition map
    24 bytes after its start (N, N name lengths in UTF-16 units, the names without
    terminators)."""
    m = bytearray(u32(len(names)))
    for n in names:
        m += u32(len(n))
    for n in names:
        m += n.encode("utf-16-le")
    b = bytearray(PREFIX_SIZE) + m
    b[4:8] = u32(len(b) if size_override is None else size_override)
    b[8:12] = u32(version)
    b[12:16] = u32(scout)
    b[20:24] = u32(flags2)
    return seal(bytes(b), sig_override)


def chain(elements, pad=True):
    """Joins chain elements: the next one starts at the previous one's offset plus its
    deltaSize, rounded up to 4 when the previous one has neither 0x80 nor 0x100 in flags2
    (pad=False leaves the rounding out, to make a misaligned chain).
    Returns the bytes and the element offsets."""
    out = bytearray()
    offs = []
    for e in elements:
        offs.append(len(out))
        out += e
        p = prefix_fields(e)
        if pad and not (p["flags2"] & (F2_FS | F2_FS_LAST)):
            out += b"\0" * (align4(len(out)) - len(out))
    return bytes(out), offs


# ---- deployment package ---------------------------------------------------------------------

def package(components, version=PACKAGE_VERSION, counts=None, index_word0=0x00000001,
            size_override=None, sig_override=None):
    """A deployment package.

    components: list of dicts {attr, id, items: list of 12-byte strings, delta: bytes}.
    counts: the delta index's three counts (default: split over the three words so that
    only their sum gives the number of deltas).
    Returns (bytes, layout) where layout records every offset written.
    """
    n = len(components)
    entries = bytearray()
    entry_offs = []
    for c in components:
        entry_offs.append(PACKAGE_HEADER_SIZE + len(entries))
        e = bytearray((b"component-%02d" % len(entry_offs)).ljust(16, b"\0"))
        e += u32(c["attr"]) + u32(c["id"]) + u32(len(c.get("items", [])))
        for it in c.get("items", []):
            assert len(it) == 12
            e += it
        entries += e
    index_off = align4(PACKAGE_HEADER_SIZE + len(entries))
    if counts is None:
        counts = (n - n // 2, n // 2, 0)
    index = bytearray(u32(index_word0) + u32(0) + u32(counts[0]) + u32(counts[1]) + u32(counts[2]))
    index_size = len(index) + 8 * n
    pos = align4(index_off + index_size)
    delta_offs = []
    blob = bytearray()
    for c in components:
        delta_offs.append(pos + len(blob))
        blob += c["delta"]
        blob += b"\0" * (align4(len(blob)) - len(blob))
    for i, c in enumerate(components):
        index += u32(delta_offs[i]) + u32(len(c["delta"]))
    size = pos + len(blob) + 4
    hdr = bytearray(PACKAGE_HEADER_SIZE)
    hdr[0:20] = PACKAGE_MAGIC
    hdr[20:24] = u32(version)
    hdr[24:28] = u32(n)
    hdr[28:32] = u32(size if size_override is None else size_override)
    hdr[32:36] = u32(index_off)
    hdr[36:80] = b"built by fota_pkgbuild".ljust(44, b"\0")
    out = bytearray(hdr) + entries
    out += b"\0" * (index_off - len(out))
    out += index
    out += b"\0" * (pos - len(out))
    out += blob
    body = bytes(out)
    sig = (crc32(body) if len(body) < (1 << 16) else zlib.crc32(body)) if sig_override is None else sig_override
    out += u32(sig)
    layout = {"size": size, "version": version, "entries": n, "index_offset": index_off,
              "index_counts": list(counts), "index_word0": index_word0,
              "entry_offsets": entry_offs, "delta_offsets": delta_offs,
              "delta_sizes": [len(c["delta"]) for c in components], "signature": sig}
    return bytes(out), layout


# ---- resealing ----------------------------------------------------------------------------
#
# A test that damages a file on purpose wants the damage to reach the engine's deeper checks
# (stream decoding, sector signatures) rather than stop at the first signature. reseal()
# recomputes the package signature and every delta signature the file carries (chain
# elements, the sections of a multi-section image delta and the delta around them) and
# touches no other byte.

class ResealError(Exception):
    pass


def _crc_any(data):
    return crc32(data) if len(data) < (1 << 16) else zlib.crc32(data)


def _is_package(b):
    return len(b) >= 20 and bytes(b[0:20]) == PACKAGE_MAGIC


def _delta_regions(b, off, end, out, notes):
    """Walks the chain starting at off (inside b[:end]) and appends (sig_offset, body_start,
    body_end, what) for every signature, inner ones before the ones that cover them."""
    seen = set()
    while True:
        if off in seen:
            notes.append("chain at 0x%x loops back; stopped" % off)
            return
        seen.add(off)
        if off + PREFIX_SIZE > end:
            notes.append("delta at 0x%x: no room for its 24-byte prefix; left as it is" % off)
            return
        p = prefix_fields(b, off)
        size = p["deltaSize"]
        if size < 4 or off + size > end:
            notes.append("delta at 0x%x: deltaSize 0x%x does not fit in the file; left as it is" % (off, size))
            return
        is_fs = p["flags2"] & (F2_FS | F2_FS_LAST)
        if not is_fs and p["flags"] & 0x40 and size >= IMAGE_HEADER_SIZE:
            # multi-section image delta: each section carries its own signature
            count = get_u32(b, off + 28)
            s = off + IMAGE_HEADER_SIZE
            for i in range(count):
                if s + PREFIX_SIZE > off + size:
                    notes.append("section %d at 0x%x lies past its delta's end; the rest left as they are" % (i, s))
                    break
                ssize = get_u32(b, s + 4)
                if ssize < 4 or s + ssize > off + size:
                    notes.append("section %d at 0x%x: deltaSize 0x%x does not fit; the rest left as they are"
                                 % (i, s, ssize))
                    break
                out.append((s, s + 4, s + ssize, "section"))
                s = align4(s + ssize)
        out.append((off, off + 4, off + size, "delta"))
        if not (p["flags2"] & F2_CHAIN) or (p["flags2"] & F2_FS_LAST):
            return
        off += size if is_fs else align4(size)


def reseal(data):
    """Returns (resealed bytes, report). The report lists every signature rewritten
    ({offset, what, old, new}) and notes on parts that could not be walked. Raises
    ResealError when the file is too short to be a package or a delta."""
    b = bytearray(data)
    regions = []
    notes = []
    report = {"kind": None, "signatures": [], "notes": notes}
    if _is_package(b):
        report["kind"] = "package"
        if len(b) < PACKAGE_HEADER_SIZE + 4:
            raise ResealError("%d bytes: too short for a package (header of %d bytes and a signature)"
                              % (len(b), PACKAGE_HEADER_SIZE))
        size = get_u32(b, 28)
        if size < PACKAGE_HEADER_SIZE + 4 or size > len(b):
            raise ResealError("package size field 0x%x does not fit a file of %d bytes" % (size, len(b)))
        body_end = size - 4
        idx = get_u32(b, 32)
        if idx + 20 > body_end:
            notes.append("delta index at 0x%x lies past the package; no delta resealed" % idx)
        else:
            n = get_u32(b, idx + 8) + get_u32(b, idx + 12) + get_u32(b, idx + 16)
            done = set()
            for i in range(n):
                e = idx + 20 + 8 * i
                if e + 8 > body_end:
                    notes.append("delta index entry %d lies past the package; the rest left as they are" % i)
                    break
                doff, dsize = get_u32(b, e), get_u32(b, e + 4)
                if doff in done:
                    continue
                done.add(doff)
                if dsize == 0 or doff + dsize > body_end:
                    notes.append("delta %d: offset 0x%x size 0x%x does not fit in the package; left as it is"
                                 % (i, doff, dsize))
                    continue
                _delta_regions(b, doff, doff + dsize, regions, notes)
        regions.append((body_end, 0, body_end, "package"))
    else:
        report["kind"] = "delta"
        if len(b) < PREFIX_SIZE:
            raise ResealError("%d bytes: too short for a package or a delta (a delta prefix is %d bytes)"
                              % (len(b), PREFIX_SIZE))
        _delta_regions(b, 0, len(b), regions, notes)
        if not regions:
            raise ResealError("no signature to reseal: " + "; ".join(notes))
    for sig_off, start, end, what in regions:
        old = get_u32(b, sig_off)
        new = _crc_any(bytes(b[start:end]))
        b[sig_off:sig_off + 4] = u32(new)
        report["signatures"].append({"offset": sig_off, "what": what, "old": old, "new": new})
    return bytes(b), report
