"""File-system deltas: from two directory trees, the records that turn the first into the
second (renames, patches, new files, deletions, folders, links, permission bits), written in
the 56-byte-header layout with the LZMA metadata stream, the per-file image-style deltas and
the new files' LZMA streams.

A tree is a dict {relative path: entry}, entry one of
  ("f", bytes, mode)   regular file
  ("d", mode)          folder
  ("l", reference)     symbolic link
with "/" as the separator and no "." or ".." components. Owners are the uid/gid given to
make_fs_delta (the tree's owner on disk).
"""

import os
import stat
import zlib

import imagedelta
import pkgformat as pf
from pkgformat import u16, u32

FS_CHUNK = 0x1000
KEEP_NAME = 0x80000000
MAY_BE_ABSENT = 0x40000000  # moved/patched: may be absent; new: may already exist


class FsError(Exception):
    pass


# ---- trees on disk ---------------------------------------------------------------------------

def read_tree(root):
    """The tree under root (not following links); also the owner of root."""
    if not os.path.isdir(root):
        raise FsError("%s: not a folder" % root)
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            full = os.path.join(dirpath, n)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                tree[rel] = ("l", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                tree[rel] = ("d", stat.S_IMODE(st.st_mode))
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    tree[rel] = ("f", f.read(), stat.S_IMODE(st.st_mode))
            else:
                raise FsError("%s: neither file, folder nor link" % full)
        # links to folders are not walked into
        dirnames[:] = [d for d in dirnames if not os.path.islink(os.path.join(dirpath, d))]
    st = os.stat(root)
    return tree, st.st_uid, st.st_gid


def write_tree(root, tree):
    """Writes a tree spec under root; folder modes are set last (deepest first) so that a
    folder without write permission can still be filled."""
    os.makedirs(root, exist_ok=True)
    for p in sorted(tree):
        e = tree[p]
        full = os.path.join(root, p)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if e[0] == "d":
            os.makedirs(full, exist_ok=True)
        elif e[0] == "f":
            with open(full, "wb") as f:
                f.write(e[1])
            os.chmod(full, e[2])
        else:
            os.symlink(e[1], full)
    for p in sorted((p for p in tree if tree[p][0] == "d"), key=lambda p: -p.count("/")):
        os.chmod(os.path.join(root, p), tree[p][1])


def tree_listing(tree):
    """One line per entry, sorted: path, type, mode, link target or content CRC (what
    `find -printf` and a CRC give for the same tree)."""
    out = []
    for p in sorted(tree):
        e = tree[p]
        if e[0] == "f":
            out.append("%s f %o %08x" % (p, e[2], zlib.crc32(e[1])))
        elif e[0] == "d":
            out.append("%s d %o" % (p, e[1]))
        else:
            out.append("%s l %s" % (p, e[1]))
    return "\n".join(out) + "\n"


def tree_crc(tree):
    return zlib.crc32(tree_listing(tree).encode())


# ---- the plan --------------------------------------------------------------------------------

def _attr(mode, uid, gid):
    return "%o:%d:%d" % (mode & 0o7777, uid, gid)


def diff_trees(src, dst, uid=0, gid=0):
    """The records that turn src into dst in place. Returns a plan dict of lists."""
    plan = {"patched": [], "moved": [], "new": [], "deleted": [], "folders_deleted": [],
            "folders_created": [], "links_removed": [], "links_created": []}
    used = set()  # source files consumed by a rename
    gone = {p for p in src if src[p][0] == "f" and (p not in dst or dst[p][0] != "f")}
    by_content = {}
    for p in sorted(gone):
        by_content.setdefault(src[p][1], []).append(p)
    by_base = {}
    for p in sorted(gone):
        by_base.setdefault(p.rsplit("/", 1)[-1], []).append(p)
    for p in sorted(dst):
        e = dst[p]
        s = src.get(p)
        if e[0] == "f":
            data, mode = e[1], e[2]
            at = _attr(mode, uid, gid)
            if s and s[0] == "f":
                if s[1] == data:
                    if s[2] != mode:
                        plan["moved"].append({"source": p, "target": p, "data": data, "keep_name": True, "attr": at})
                elif data and s[1]:
                    plan["patched"].append({"source": p, "target": p, "old": s[1], "data": data,
                                            "keep_name": True, "attr": at})
                else:
                    # to or from nothing: delete, then write it whole (an open for writing
                    # does not truncate)
                    plan["deleted"].append(p)
                    plan["new"].append({"name": p, "data": data, "attr": at})
                continue
            cands = [q for q in by_content.get(data, []) if q not in used]
            if cands and data:
                used.add(cands[0])
                plan["moved"].append({"source": cands[0], "target": p, "data": data, "keep_name": False, "attr": at})
                continue
            cands = [q for q in by_base.get(p.rsplit("/", 1)[-1], []) if q not in used and src[q][1]]
            if cands and data:
                used.add(cands[0])
                plan["patched"].append({"source": cands[0], "target": p, "old": src[cands[0]][1], "data": data,
                                        "keep_name": False, "attr": at})
                continue
            plan["new"].append({"name": p, "data": data, "attr": at})
        elif e[0] == "d":
            if not s or s[0] != "d" or s[1] != e[1]:
                plan["folders_created"].append({"name": p, "attr": _attr(e[1], uid, gid)})
        else:
            if s and s[0] == "l" and s[1] == e[1]:
                continue
            if s and s[0] == "l":
                plan["links_removed"].append(p)
            plan["links_created"].append({"name": p, "reference": e[1]})
    for p in sorted(src):
        e = src[p]
        d = dst.get(p)
        if e[0] == "f" and p in gone and p not in used:
            plan["deleted"].append(p)
        elif e[0] == "l" and (not d or d[0] != "l"):
            plan["links_removed"].append(p)
        elif e[0] == "d" and (not d or d[0] != "d"):
            plan["folders_deleted"].append(p)
    plan["folders_deleted"].sort(key=lambda p: (-p.count("/"), p))
    return plan


# ---- writing ---------------------------------------------------------------------------------

def fs_string(name, utf16=False):
    """8-bit text with a zero byte, or a zero byte, a length byte and UTF-16 units."""
    if utf16:
        units = name.encode("utf-16-le")
        if len(units) // 2 > 255:
            raise FsError("name too long for the UTF-16 form: %r" % name)
        return b"\0" + bytes([len(units) // 2]) + units
    b = name.encode("utf-8")
    if not b or b"\0" in b:
        raise FsError("empty name or a zero byte in %r" % name)
    return b + b"\0"


def make_fs_delta(plan, chunk=FS_CHUNK, flags=0, utf16_names=(), mode=0):
    """The delta bytes and a manifest dict ("fs" part). utf16_names: names written in the
    UTF-16 string form. mode: stream mode byte of the patched files' streams."""
    P, M, N = plan["patched"], plan["moved"], plan["new"]
    C, L = plan["folders_created"], plan["links_created"]
    U, D, F = plan["links_removed"], plan["deleted"], plan["folders_deleted"]
    for k, v in (("moved", M), ("patched", P), ("new", N), ("folders", C), ("links", L), ("unlinks", U),
                 ("deletes", D), ("folder deletes", F)):
        if len(v) > 0xFFFF:
            raise FsError("too many %s" % k)

    def s(name):
        return fs_string(name, name in utf16_names)

    # file deltas of the patched files
    fdeltas = []
    pinfo = []
    for r in P:
        d, h, info = imagedelta.make_image_delta(r["old"], r["data"], sector=chunk, max_buffers=15, mode=mode)
        info.pop("_plain_streams", None)
        if h["numBuffers"] > 15:
            raise FsError("%s needs %d buffers" % (r["target"], h["numBuffers"]))
        table_end = pf.IMAGE_HEADER_SIZE + 25
        fd = bytes([(0 << 4) | h["numBuffers"]]) + d[pf.IMAGE_HEADER_SIZE:]
        assert len(fd) == 26 + (len(d) - table_end)
        fdeltas.append(fd)
        pinfo.append((h, info))
    nstreams = [imagedelta.lzma_stream(r["data"]) for r in N]

    strings = bytearray()
    for r in P + M:
        strings += s(r["target"])
        if not r["keep_name"]:
            strings += s(r["source"])
    for r in N + C:
        strings += s(r["name"])
    for r in L:
        strings += s(r["name"]) + s(r["reference"])
    for n in U + D + F:
        strings += s(n)
    strings += b"\0" * (pf.align4(len(strings)) - len(strings))
    ntables = 4 * len(P) + 2 * len(M) + 3 * len(N) + len(C) + len(L)
    attrs_at = len(strings) + 4 * ntables
    attr_blob = bytearray()

    def attr_off(text):
        if text is None:
            return 0
        t = text.encode()
        if len(t) > 13:
            raise FsError("attribute text %r longer than 13 characters" % text)
        off = attrs_at + len(attr_blob)
        attr_blob.extend(bytes([len(t)]) + t)
        return off

    def size_word(n, flags_):
        if n >= 1 << 30:
            raise FsError("file of %d bytes" % n)
        return n | flags_

    t1 = [size_word(len(r["data"]), (KEEP_NAME if r["keep_name"] else 0) | (MAY_BE_ABSENT if r.get("may_be_absent") else 0))
          for r in P]
    t2 = [size_word(len(r["data"]), (KEEP_NAME if r["keep_name"] else 0) | (MAY_BE_ABSENT if r.get("may_be_absent") else 0))
          for r in M]
    t3 = [size_word(len(r["data"]), MAY_BE_ABSENT if r.get("may_exist") else 0) for r in N]
    t4 = [(len(r["data"]) - len(r["old"])) & 0xFFFFFFFF for r in P]
    t5 = [attr_off(r.get("attr")) for r in P + M]
    t6 = [attr_off(r.get("attr")) for r in N + C] + [0 for _ in L]
    t7 = [len(fd) for fd in fdeltas]
    t8 = [len(x) for x in nstreams]
    tables = t1 + t2 + t3 + t4 + t5 + t6 + t7 + t8
    assert len(tables) == ntables, (len(tables), ntables)
    meta = bytes(strings) + b"".join(u32(v) for v in tables) + bytes(attr_blob)
    meta_stream = imagedelta.lzma_stream(meta)

    sigs = []
    for r in P:
        sigs += [zlib.crc32(r["old"]), zlib.crc32(r["data"])]
    sigs += [zlib.crc32(r["data"]) for r in M]
    sigs += [zlib.crc32(r["data"]) for r in N]

    hdr = bytearray(pf.FS_HEADER_SIZE)
    hdr[8:12] = u32(pf.PROTOCOL_VERSION)
    hdr[12:16] = u32(pf.PROTOCOL_VERSION)
    hdr[16:20] = u32(flags)
    hdr[20:24] = u32(pf.F2_FS)
    hdr[28:32] = u32(chunk)
    hdr[32:36] = u32(len(strings))
    hdr[36:40] = u32(len(meta_stream))
    for i, n in enumerate((M, P, N, D, F, C, U, L)):
        hdr[40 + 2 * i:42 + 2 * i] = u16(len(n))
    body = bytes(hdr) + b"".join(u32(v) for v in sigs)
    meta_off = len(body)
    body += meta_stream
    poff = []
    for fd in fdeltas:
        poff.append(len(body))
        body += fd
    noff = []
    for x in nstreams:
        noff.append(len(body))
        body += x
    b = bytearray(body)
    b[4:8] = u32(len(b))
    delta = pf.seal(bytes(b))

    h = {"deltaSig": pf.get_u32(delta, 0), "deltaSize": len(delta), "version": pf.PROTOCOL_VERSION,
         "scoutVersion": pf.PROTOCOL_VERSION, "flags": flags, "flags2": pf.F2_FS, "chunk_size": chunk,
         "string_area_size": len(strings), "metadata_length": len(meta_stream),
         "M": len(M), "P": len(P), "N": len(N), "D": len(D), "F": len(F), "C": len(C), "U": len(U), "L": len(L)}
    info = {
        "header": h,
        "metadata_offset": meta_off,
        "decoded_metadata_length": len(meta),
        "patched": [{"source": r["source"], "target": r["target"], "source_size": len(r["old"]),
                     "target_size": len(r["data"]), "source_crc": zlib.crc32(r["old"]),
                     "target_crc": zlib.crc32(r["data"]), "keep_name": r["keep_name"], "delta_offset": poff[i],
                     "delta_length": t7[i], "numBuffers": pinfo[i][0]["numBuffers"],
                     "write_order": pinfo[i][1]["write_order"], "attributes": r.get("attr")}
                    for i, r in enumerate(P)],
        "moved": [{"source": r["source"], "target": r["target"], "size": len(r["data"]),
                   "crc": zlib.crc32(r["data"]), "keep_name": r["keep_name"], "attributes": r.get("attr")} for r in M],
        "new": [{"name": r["name"], "size": len(r["data"]), "crc": zlib.crc32(r["data"]),
                 "may_exist": bool(r.get("may_exist")), "stream_offset": noff[i], "stream_length": t8[i],
                 "attributes": r.get("attr")} for i, r in enumerate(N)],
        "folders_created": [{"name": r["name"], "attributes": r.get("attr")} for r in C],
        "links_created": [{"name": r["name"], "reference": r["reference"]} for r in L],
        "links_removed": list(U), "files_deleted": list(D), "folders_deleted": list(F),
    }
    return delta, info


# ---- what the engine's scan answers ----------------------------------------------------------

def _file_is(tree, name, data):
    e = tree.get(name)
    return e is not None and e[0] == "f" and e[1] == data


def source_scan_complete(plan, tree):
    """Every patched and moved file's source (by size and CRC) is in the tree."""
    for r in plan["patched"]:
        if not _file_is(tree, r["source"], r["old"]) and not r.get("may_be_absent"):
            return False
    for r in plan["moved"]:
        if not _file_is(tree, r["source"], r["data"]) and not r.get("may_be_absent"):
            return False
    return True


def target_check(plan, tree):
    """Every patched, moved and new file already holds its target bytes."""
    return (all(_file_is(tree, r["target"], r["data"]) for r in plan["patched"] + plan["moved"]) and
            all(_file_is(tree, r["name"], r["data"]) for r in plan["new"]))
