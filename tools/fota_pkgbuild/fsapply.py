"""Reference applier for file-system deltas, read from the layout alone (it does not use the
builder's writer): the 56-byte header, the signatures, the LZMA metadata (string area and the
eight tables), the patched files' deltas (rebuilt by the image applier) and the new files'
LZMA streams. Every name and link reference is checked before the tree is touched.
"""

import os
import posixpath
import stat
import struct
import zlib

import apply_ref
from apply_ref import ApplyError, Reader

HEADER = 56
VERSION = 70150
KEEP_NAME = 0x80000000
MAY_FLAG = 0x40000000
SIZE_MASK = 0x3FFFFFFF


def _string(r):
    """One string of the area: 8-bit text ending with a zero byte, or zero, a length byte and
    that many UTF-16 units. Narrowed as the agent narrows: low byte of each unit, "\\" -> "/"."""
    first = r.u8()
    if first == 0:
        n = r.u8()
        units = r.take(2 * n)
        chars = [units[2 * i] for i in range(n)]
    else:
        chars = [first]
        while True:
            c = r.u8()
            if c == 0:
                break
            chars.append(c)
    if 0 in chars:
        raise ApplyError("a name narrows to a zero byte")
    return bytes(chars).decode("latin-1").replace("\\", "/")


def check_name(name, what):
    """A relative path that stays under the root: not empty, not absolute, no ".."."""
    if not name or name.startswith("/"):
        raise ApplyError("%s %r leads out of the tree" % (what, name))
    parts = name.split("/")
    if ".." in parts:
        raise ApplyError("%s %r leads out of the tree" % (what, name))
    if len(name) > 255:
        raise ApplyError("%s %r is longer than 255 characters" % (what, name))


def check_link(name, ref):
    if not ref or ref.startswith("/"):
        raise ApplyError("link %r: reference %r leads out of the tree" % (name, ref))
    depth = name.count("/")  # folders between the root and the link
    for part in ref.split("/"):
        if part == "..":
            depth -= 1
            if depth < 0:
                raise ApplyError("link %r: reference %r leads out of the tree" % (name, ref))
        elif part not in ("", "."):
            depth += 1


def parse(delta):
    if len(delta) < HEADER:
        raise ApplyError("file-system delta shorter than its 56-byte header")
    sig, size, version, scout, flags, flags2, _, chunk, meta_size, meta_len = struct.unpack_from("<10I", delta, 0)
    M, P, N, D, F, C, U, L = struct.unpack_from("<8H", delta, 40)
    if size != len(delta):
        raise ApplyError("deltaSize %d but %d bytes" % (size, len(delta)))
    if zlib.crc32(delta[4:]) != sig:
        raise ApplyError("delta signature")
    if version != VERSION or scout != VERSION:
        raise ApplyError("versions %d/%d" % (version, scout))
    if not flags2 & 0x180:
        raise ApplyError("flags2 0x%x: not a file-system delta" % flags2)
    if chunk == 0:
        raise ApplyError("chunk size 0")
    r = Reader(delta, HEADER)
    sigs = [r.u32() for _ in range(2 * P + M + N)]
    meta = apply_ref.unpack_stream(r.take(meta_len), 1, 2)
    m = Reader(meta)
    if meta_size > len(meta):
        raise ApplyError("string area of %d bytes in %d bytes of metadata" % (meta_size, len(meta)))
    # whether a source name follows a target name is in the tables, after the strings
    tables = Reader(meta, meta_size)
    t1 = [tables.u32() for _ in range(P)]
    t2 = [tables.u32() for _ in range(M)]
    t3 = [tables.u32() for _ in range(N)]
    t4 = [tables.u32() for _ in range(P)]
    t5 = [tables.u32() for _ in range(P + M)]
    t6 = [tables.u32() for _ in range(N + C + L)]
    t7 = [tables.u32() for _ in range(P)]
    t8 = [tables.u32() for _ in range(N)]
    sizes = t1 + t2
    files = [{} for _ in range(P + M)]
    for i in range(P + M):
        files[i]["target"] = _string(m)
        files[i]["keep_name"] = bool(sizes[i] & KEEP_NAME)
        files[i]["source"] = files[i]["target"] if files[i]["keep_name"] else _string(m)
        files[i]["size"] = sizes[i] & SIZE_MASK
        files[i]["may"] = bool(sizes[i] & MAY_FLAG)
        files[i]["attr"] = _attr(meta, t5[i])
    news = []
    for i in range(N):
        news.append({"name": _string(m), "size": t3[i] & SIZE_MASK, "may": bool(t3[i] & MAY_FLAG),
                     "attr": _attr(meta, t6[i]), "crc": sigs[2 * P + M + i]})
    folders = [{"name": _string(m), "attr": _attr(meta, t6[N + i])} for i in range(C)]
    links = []
    for i in range(L):
        n = _string(m)
        links.append({"name": n, "reference": _string(m), "attr": _attr(meta, t6[N + C + i])})
    unlinks = [_string(m) for _ in range(U)]
    deletes = [_string(m) for _ in range(D)]
    fdeletes = [_string(m) for _ in range(F)]
    if m.p > meta_size:
        raise ApplyError("strings run %d bytes past the string area" % (m.p - meta_size))
    patched, moved = files[:P], files[P:]
    for i, f in enumerate(patched):
        f["source_crc"], f["target_crc"] = sigs[2 * i], sigs[2 * i + 1]
        diff = t4[i] & SIZE_MASK
        if diff & 0x20000000:
            diff -= 0x40000000
        f["old_size"] = f["size"] - diff
        if f["old_size"] < 0:
            raise ApplyError("%s: negative source size" % f["target"])
        f["delta"] = r.take(t7[i])
    for i, f in enumerate(moved):
        f["crc"] = sigs[2 * P + i]
    for i, f in enumerate(news):
        f["stream"] = r.take(t8[i])
    if r.p != len(delta):
        raise ApplyError("%d bytes after the last new file" % (len(delta) - r.p))
    # every path and link, before anything is changed
    for f in patched + moved:
        check_name(f["target"], "target name")
        check_name(f["source"], "source name")
    for f in news + folders + links:
        check_name(f["name"], "name")
    for n in unlinks + deletes + fdeletes:
        check_name(n, "name")
    for ln in links:
        check_link(ln["name"], ln["reference"])
    return {"chunk": chunk, "flags": flags, "patched": patched, "moved": moved, "new": news, "folders": folders,
            "links": links, "unlinks": unlinks, "deletes": deletes, "folders_deleted": fdeletes}


def _attr(meta, off):
    if off == 0:
        return None
    if off >= len(meta):
        raise ApplyError("attribute block at %d past the metadata (%d bytes)" % (off, len(meta)))
    n = meta[off]
    if off + 1 + n > len(meta):
        raise ApplyError("attribute block runs past the metadata")
    return meta[off + 1:off + 1 + n].decode("latin-1")


def file_section(f, chunk):
    """A patched file's delta as a single image section (the 104-byte header the engine makes
    up from the file's record), for the image applier."""
    fd = f["delta"]
    if len(fd) < 26:
        raise ApplyError("%s: file delta shorter than its 26-byte header" % f["target"])
    ctype, nbuf = fd[0] >> 4, fd[0] & 15
    if ctype:
        raise ApplyError("%s: compression type %d is not handled here" % (f["target"], ctype))
    words = [0, 0, VERSION, VERSION, 0, 0, 0, 1, nbuf, 0, 0, 0, f["old_size"], f["size"], chunk, chunk,
             0, 0, 0, 0, 0, 0, f["old_size"], f["size"], f["source_crc"], f["target_crc"]]
    body = struct.pack("<26I", *words) + fd[1:]
    body = body[:4] + struct.pack("<I", len(body)) + body[8:]
    return struct.pack("<I", zlib.crc32(body[4:])) + body[4:]


def _set_attr(path, text):
    if text is None:
        return
    if os.path.islink(path):
        return
    parts = text.split(":")
    try:
        mode = int(parts[0], 8) & 0xFFFF
        uid = int(parts[1]) if len(parts) > 1 and parts[1] else 0
        gid = int(parts[2]) if len(parts) > 2 and parts[2] else 0
    except ValueError:
        raise ApplyError("attribute text %r" % text)
    st = os.lstat(path)
    if (st.st_uid, st.st_gid) != (uid, gid):
        os.chown(path, uid, gid)
    os.chmod(path, stat.S_IMODE(mode))


def _read_file(path):
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def apply_tree(delta, root):
    """Applies the delta in place under root (source root = target root)."""
    d = parse(delta)

    def at(n):
        return os.path.join(root, n)

    # sources first: nothing is changed unless every source is there
    for f in d["patched"]:
        b = _read_file(at(f["source"]))
        if b is None or len(b) != f["old_size"] or zlib.crc32(b) != f["source_crc"]:
            raise ApplyError("%s is not the expected source" % f["source"])
    for f in d["moved"]:
        b = _read_file(at(f["source"]))
        if b is None or len(b) != f["size"] or zlib.crc32(b) != f["crc"]:
            raise ApplyError("%s is not the expected source" % f["source"])
    rebuilt = []
    for f in d["patched"]:
        old = _read_file(at(f["source"]))
        new = apply_ref.apply_section(file_section(f, d["chunk"]), old)
        if len(new) != f["size"]:
            raise ApplyError("%s rebuilt to %d bytes, %d expected" % (f["target"], len(new), f["size"]))
        rebuilt.append(new)
    contents = []
    for f in d["new"]:
        b = apply_ref.unpack_stream(f["stream"], 1, 2)
        if len(b) != f["size"] or zlib.crc32(b) != f["crc"]:
            raise ApplyError("new file %s: %d bytes, CRC 0x%08x" % (f["name"], len(b), zlib.crc32(b)))
        contents.append(b)

    for n in d["unlinks"]:
        if not os.path.islink(at(n)):
            raise ApplyError("link to remove %s is not a link" % n)
        os.unlink(at(n))
    for n in d["deletes"]:
        if os.path.lexists(at(n)):
            os.unlink(at(n))
    for f in d["folders"]:
        os.makedirs(at(f["name"]), exist_ok=True)
        _set_attr(at(f["name"]), f["attr"])
    for f in d["moved"]:
        if f["source"] != f["target"]:
            os.makedirs(os.path.dirname(at(f["target"])), exist_ok=True)
            os.rename(at(f["source"]), at(f["target"]))
        _set_attr(at(f["target"]), f["attr"])
    for f, new in zip(d["patched"], rebuilt):
        if f["source"] != f["target"]:
            os.unlink(at(f["source"]))
        os.makedirs(os.path.dirname(at(f["target"])), exist_ok=True)
        with open(at(f["target"]), "wb") as fh:
            fh.write(new)
        _set_attr(at(f["target"]), f["attr"])
    for n in d["folders_deleted"]:
        try:
            os.rmdir(at(n))
        except FileNotFoundError:
            pass
        except OSError as e:
            if e.errno != 39:  # a folder that is not empty stays
                raise ApplyError("folder %s: %s" % (n, e))
    for ln in d["links"]:
        p = at(ln["name"])
        if os.path.islink(p) and os.readlink(p) == ln["reference"]:
            continue
        os.makedirs(os.path.dirname(p), exist_ok=True)
        try:
            os.symlink(ln["reference"], p)
        except OSError as e:
            raise ApplyError("link %s: %s" % (ln["name"], e))
    for f, b in zip(d["new"], contents):
        os.makedirs(os.path.dirname(at(f["name"])), exist_ok=True)
        with open(at(f["name"]), "wb") as fh:
            fh.write(b)
        _set_attr(at(f["name"]), f["attr"])
    return d
