"""The standard set of packages and deltas, each with its manifest.

A case is a function returning (file bytes, manifest dict). The manifest says what the
file holds (offsets, sizes, signatures) and, per run (the device data the engine is
called with), what the engine must answer.
"""

import shutil
import pkgformat as pf
from pkgformat import E, F2_FS, F2_FS_LAST, F2_CHAIN, F2_REVERSE, PROTOCOL_VERSION

ALL = 0xFFFFFFFF

DEFAULT_PARTITIONS = [{"name": "Kernel", "type": 0}]


def run(result, stage, op_mode=0, component_ids=(1,), component_mask=ALL, component_index=ALL,
        partitions=None, backup_buffers=4, applied=None, error_from="engine", note=None, **extra):
    r = {
        "op_mode": op_mode,
        "componentIds": list(component_ids),
        "componentMask": component_mask,
        "componentIndex": component_index,
        "partitions": partitions if partitions is not None else DEFAULT_PARTITIONS,
        "backup_buffers": backup_buffers,
        "result": result,
        "result_name": _name(result),
        "error_from": error_from if result else "none",
        "stage": stage,
    }
    if applied is not None:
        r["applied"] = applied
    if note:
        r["note"] = note
    r.update(extra)
    return r


def _name(code):
    if code is None:
        return None
    for k, v in E.items():
        if v == code:
            return k
    return "0x%08X" % code


def image_delta(**hdr):
    """A well-formed single-section image delta with nothing to do (newSize 0)."""
    b, h = pf.image_section(hdr)
    return b, h


def delta_record(b, off, kind, header=None):
    p = pf.prefix_fields(b, 0)
    d = {"offset": off, "size": len(b), "kind": kind}
    d.update(p)
    if header is not None:
        d["header"] = {k: header[k] for k in pf.IMAGE_WORDS}
    return d


CASES = {}
IMAGE_CASES = set()  # the in-place image cases (listed in images.txt)
# Cases that could not be built because a tool scripts/setup installs is not on the PATH:
# case name -> the missing tools. The suite lists them in missing.txt and its check fails on
# them; the cases built on one of them are left out with it.
MISSING = {}


def _have(name, tools):
    gone = [t for t in tools if not shutil.which(t)]
    if gone:
        MISSING[name] = gone
    return not gone


def case(fn):
    CASES[fn.__name__] = fn
    return fn


# ---- plain deltas ------------------------------------------------------------------------

def _single(b, h, runs, desc, kind="image"):
    return b, {"kind": "delta", "description": desc, "deltas": [delta_record(b, 0, kind, h)], "runs": runs}


@case
def delta_ok_empty():
    b, h = image_delta()
    return _single(b, h, [run(0, "done", applied=[0]), run(0, "done", op_mode=3, applied=[0]),
                          run(0, "done", op_mode=1, applied=[0])],
                   "Image delta with newSize 0: every check passes and there is nothing to do.")


@case
def delta_bad_sig():
    b, h = pf.image_section({}, sig_override=0x12345678)
    return _single(b, h, [run(E["CORRUPT"], "validate_delta_chain", applied=[])],
                   "Image delta whose deltaSig is not the CRC-32 of its bytes 4 to deltaSize - 1.")


@case
def delta_size_zero():
    b, h = pf.image_section({}, size_override=0)
    return _single(b, h, [run(E["CORRUPT"], "validate_delta_chain", applied=[])],
                   "Image delta whose deltaSize word is 0 (\"Tollway: Delta size is 0\\n\").")


@case
def delta_bad_version():
    b, h = image_delta(version=70149)
    return _single(b, h, [run(E["VERSION"], "validate_delta_chain", applied=[]),
                          run(0, "done", op_mode=1, applied=[0],
                              note="operation 1 (scout) does not compare version, only scoutVersion")],
                   "Image delta with version 70149 (the engine speaks 70150).")


@case
def delta_bad_scout_version():
    b, h = image_delta(scoutVersion=70151)
    return _single(b, h, [run(E["SCOUT_VERSION"], "validate_delta_chain", applied=[]),
                          run(E["SCOUT_VERSION"], "validate_delta_chain", op_mode=1, applied=[])],
                   "Image delta with scoutVersion 70151: refused in every operation.")


@case
def delta_reverse():
    b, h = image_delta(flags2=F2_REVERSE)
    return _single(b, h, [run(E["REVERSE"], "validate_delta_chain", applied=[])],
                   "Image delta with flags2 bit 0 (reverse delta) and a correct signature; 7 stream lengths.")


@case
def delta_truncated():
    b, h = image_delta()
    full = b
    b = b[: len(b) - 7]
    rec = delta_record(full, 0, "image", h)
    return b, {"kind": "delta", "description": "Image delta cut 7 bytes before its deltaSize: the signature "
               "pass reads past the end of the file, which the agent's QW_GetDelta refuses.",
               "deltas": [rec], "runs": [run(E["READ_SHORT"], "validate_delta_chain", applied=[],
                                             error_from="QW_GetDelta")]}


@case
def delta_short_file():
    b = b"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
    return b, {"kind": "raw", "description": "A 10-byte file: the 20-byte magic read falls short.",
               "deltas": [], "runs": [run(E["READ_SHORT"], "magic", applied=[], error_from="QW_GetDelta")]}


@case
def delta_too_many_buffers():
    b, h = image_delta(numBuffers=10001)
    return _single(b, h, [run(E["MANY_BUFFERS"], "update_image", applied=[0])],
                   "Image delta (newSize 0) whose header claims 10001 backup buffers (limit 10000).")


@case
def delta_10000_buffers():
    b, h = image_delta(numBuffers=10000)
    return _single(b, h, [run(0, "done", applied=[0])],
                   "Image delta (newSize 0) with exactly 10000 buffers: still valid; nothing to do.")


def _nonempty(**hdr):
    base = dict(oldSize=pf.BLOCK_SIZE, newSize=pf.BLOCK_SIZE, oldLen=pf.BLOCK_SIZE, newLen=pf.BLOCK_SIZE)
    base.update(hdr)
    return pf.image_section(base)


@case
def delta_few_buffers():
    b, h = _nonempty(numBuffers=5)
    return _single(b, h, [run(E["FEW_BUFFERS"], "update_image", applied=[0], backup_buffers=4)],
                   "Image delta that needs 5 backup buffers; the agent supplies 4.")


@case
def delta_sector_misaligned():
    b, h = _nonempty(sector_size=0x30000, word15=0x30000)
    return _single(b, h, [run(E["SECTOR_SIZE"], "update_image", applied=[0])],
                   "Image delta with sector_size 0x30000, not a whole number of 0x40000-byte blocks.")


@case
def delta_fragments():
    b, h = _nonempty(dwNumOfDeltas=2)
    return _single(b, h, [run(E["FRAGMENTS"], "update_image", applied=[0])],
                   "Single-section image delta (no flags 0x40) whose header says 2 fragments.")


@case
def delta_short_header():
    # Word 2 = 0 marks the 28-byte short header; the prefix check sees version 0.
    b = bytearray(28)
    b[4:8] = pf.u32((-28) & 0xFFFFFFFF)
    b = bytes(b)
    return b, {"kind": "delta", "description": "28-byte short header (word 2 is 0; word 1 holds -28). "
               "The chain check reads its prefix: version 0.",
               "deltas": [delta_record(b, 0, "short")],
               "runs": [run(E["VERSION"], "validate_delta_chain", applied=[])]}


# ---- deployment packages --------------------------------------------------------------------

def _pkg(comps, **kw):
    return pf.package(comps, **kw)


def _pkg_manifest(b, layout, comps, runs, desc):
    deltas = []
    for i, c in enumerate(comps):
        deltas.append(delta_record(c["delta"], layout["delta_offsets"][i], c.get("kind", "image"), c.get("hdr")))
    entries = [{"offset": layout["entry_offsets"][i], "attr": c["attr"], "id": c["id"],
                "items": len(c.get("items", []))} for i, c in enumerate(comps)]
    return b, {"kind": "package", "description": desc, "package": layout, "entries": entries,
               "deltas": deltas, "runs": runs}


def _comp(cid, attr=0, items=0, **hdr):
    d, h = image_delta(**hdr)
    return {"id": cid, "attr": attr, "items": [bytes([cid, i]) * 6 for i in range(items)], "delta": d, "hdr": h}


@case
def pkg_ok_one():
    comps = [_comp(1, attr=1, items=2)]
    b, lay = _pkg(comps)
    return _pkg_manifest(b, lay, comps, [run(0, "done", applied=[0])],
                         "Package with one component (id 1, two 12-byte items) whose delta has nothing to do.")


@case
def pkg_ok_three():
    comps = [_comp(1, attr=0x7, items=0), _comp(2, attr=0x5, items=3), _comp(3, attr=0x3, items=1)]
    b, lay = _pkg(comps)
    runs = [
        run(0, "done", component_ids=[1, 2, 3], applied=[0, 1, 2]),
        run(0, "done", component_ids=[1, 2, 3], component_index=1, applied=[1],
            note="componentIndex 1: only the second matching component"),
        run(0, "done", component_ids=[3, 1], applied=[0, 2], note="package order, not the order of componentIds"),
        run(0, "done", component_ids=[1, 2, 3], component_mask=0x3, applied=[0, 2],
            note="mask 3 matches attributes 7 and 3, not 5"),
        run(0, "done", component_ids=[2, 3], component_mask=0x3, component_index=0, applied=[2],
            note="the first matching one is component 3"),
        run(E["DP_NO_COMPONENT"], "dp_first_component", component_ids=[9], applied=[]),
        run(E["DP_NO_COMPONENT"], "dp_first_component", component_ids=[2], component_mask=0x2, applied=[],
            note="id 2 has attribute 5, which lacks bit 1"),
    ]
    return _pkg_manifest(b, lay, comps, runs,
                         "Package with components 1 (attr 7), 2 (attr 5), 3 (attr 3); index counts split 2 + 1 + 0.")


@case
def pkg_bad_version():
    comps = [_comp(1)]
    b, lay = _pkg(comps, version=3)
    return _pkg_manifest(b, lay, comps, [run(E["DP_VERSION"], "dp_verify", applied=[],
                                             trace="QW Error - 8001002a - Mismatch in DP version support. "
                                                   "Received 0x3, and supporting 0x4\n")],
                         "Package version 3 (must be 4); the CRC is right.")


@case
def pkg_bad_crc():
    comps = [_comp(1)]
    b, lay = _pkg(comps)
    good = lay["signature"]
    bad = good ^ 0x00010000
    b = b[:-4] + pf.u32(bad)
    lay = dict(lay, signature=bad, expected_signature=good)
    return _pkg_manifest(b, lay, comps, [run(E["DP_SIGNATURE"], "dp_verify", applied=[],
                                             trace="QW Error - 80010026 - Invalid DP signature. Expected "
                                                   "0x%8x, computed 0x%8x\n" % (bad, good))],
                         "Package whose last word is not the CRC-32 of the bytes before it.")


@case
def pkg_payload_flip():
    comps = [_comp(1)]
    b, lay = _pkg(comps)
    bb = bytearray(b)
    flip = lay["delta_offsets"][0] + 40  # the low byte of the delta's oldOffset
    bb[flip] ^= 0x01
    comps[0]["hdr"] = dict(comps[0]["hdr"], oldOffset=comps[0]["hdr"]["oldOffset"] ^ 1)
    lay = dict(lay, flipped_offset=flip)
    return _pkg_manifest(bytes(bb), lay, comps, [run(E["DP_SIGNATURE"], "dp_verify", applied=[])],
                         "Package with one delta byte flipped after signing: the package CRC catches it "
                         "before the delta's own signature is looked at.")


@case
def pkg_index_mismatch():
    comps = [_comp(1), _comp(2), _comp(3)]
    b, lay = _pkg(comps, counts=(1, 1, 0))
    return _pkg_manifest(b, lay, comps, [run(E["DP_HEADER"], "dp_open", component_ids=[1, 2, 3], applied=[],
                                             trace="QW Error - 80010025 - Invalid deployment package header. "
                                                   "Number of deltas 0x2, and number of found entries is 0x3\n")],
                         "Three component entries but index counts 1 + 1 + 0.")


@case
def pkg_truncated():
    comps = [_comp(1), _comp(2)]
    b, lay = _pkg(comps)
    cut = lay["delta_offsets"][1] + 10
    return _pkg_manifest(b[:cut], lay, comps, [run(E["READ_SHORT"], "dp_verify", component_ids=[1, 2],
                                                   applied=[], error_from="QW_GetDelta")],
                         "Package cut inside its second delta: the signature word at size - 4 lies past the end.")


@case
def pkg_short():
    b, lay = _pkg([_comp(1)])
    return b[:16], {"kind": "raw", "description": "The first 16 bytes of a package: the magic read falls short.",
                    "deltas": [], "runs": [run(E["READ_SHORT"], "magic", applied=[], error_from="QW_GetDelta")]}


@case
def pkg_not_magic():
    d, h = image_delta()
    return d, {"kind": "delta", "description": "A plain image delta (no package magic) runs as one delta.",
               "deltas": [delta_record(d, 0, "image", h)], "runs": [run(0, "done", applied=[0])]}


@case
def pkg_bad_delta_sig():
    comps = [_comp(1), _comp(2), _comp(3)]
    d, h = pf.image_section({"oldOffset": 4}, sig_override=0xDEADBEEF)
    comps[1] = {"id": 2, "attr": 0, "items": [], "delta": d, "hdr": h}
    b, lay = _pkg(comps)
    return _pkg_manifest(b, lay, comps, [
        run(E["CORRUPT"], "validate_delta_chain", component_ids=[1, 2, 3], applied=[0, 1],
            note="component 0 is done, component 1 fails, component 2 is never started"),
        run(0, "done", component_ids=[1, 3], applied=[0, 2])],
        "Package (valid CRC) whose second component delta has a wrong deltaSig.")


@case
def pkg_delta_size_zero():
    comps = [_comp(1)]
    d, h = pf.image_section({}, size_override=0)
    comps[0] = {"id": 1, "attr": 0, "items": [], "delta": d, "hdr": h}
    b, lay = _pkg(comps)
    return _pkg_manifest(b, lay, comps, [run(E["CORRUPT"], "validate_delta_chain", applied=[0])],
                         "Package (valid CRC) whose component delta has deltaSize 0.")


@case
def pkg_delta_versions():
    comps = [_comp(1, version=70000), _comp(2, scoutVersion=0)]
    b, lay = _pkg(comps)
    return _pkg_manifest(b, lay, comps, [
        run(E["VERSION"], "validate_delta_chain", component_ids=[1], applied=[0]),
        run(E["SCOUT_VERSION"], "validate_delta_chain", component_ids=[2], applied=[1])],
        "Package with a delta of version 70000 (id 1) and one of scoutVersion 0 (id 2).")


# ---- chains ------------------------------------------------------------------------------

DEVICE_FS = [{"name": "Kernel", "type": 0}, {"name": "Platform", "type": 1}, {"name": "Data", "type": 1},
             {"name": "Cache", "type": 1}]


def _chain_manifest(b, elements, offs, kinds, names, runs, desc):
    deltas = [delta_record(e, offs[i], kinds[i]) for i, e in enumerate(elements)]
    m = {"kind": "chain", "description": desc, "deltas": deltas, "runs": runs}
    if names is not None:
        m["partition_map"] = {"offset": offs[-1] + pf.PREFIX_SIZE, "names": names}
    return b, m


@case
def chain_fs_ok():
    names = ["Data", "Platform"]
    els = [pf.fs_placeholder(flags2=F2_FS | F2_CHAIN), pf.fs_placeholder(flags2=F2_FS | F2_CHAIN),
           pf.partition_map_element(names)]
    b, offs = pf.chain(els)
    runs = [run(None, "match_partitions", partitions=DEVICE_FS, validate=0, matched=[2, 1],
                note="file-system payloads are placeholders: only the chain check and the partition "
                     "matching are defined")]
    return _chain_manifest(b, els, offs, ["fs", "fs", "map"], names, runs,
                           "Chain of two file-system deltas and the partition map [Data, Platform].")


@case
def chain_image_then_fs():
    # 129 bytes (104 + 25): the next element needs 3 bytes of padding
    img, h = pf.image_section({"flags2": F2_CHAIN})
    names = ["Platform"]
    els = [img, pf.fs_placeholder(flags2=F2_FS | F2_CHAIN), pf.partition_map_element(names)]
    b, offs = pf.chain(els)
    assert offs[1] % 4 == 0 and offs[1] == pf.align4(len(img)) and len(img) % 4 == 1
    runs = [run(None, "match_partitions", partitions=DEVICE_FS, validate=0, matched=[1],
                note="the image delta (first element, newSize 0) comes first; the chain's second element "
                     "starts at the next multiple of 4")]
    return _chain_manifest(b, els, offs, ["image", "fs", "map"], names, runs,
                           "Chain of an image delta of 4k+1 bytes, a file-system delta and the map [Platform].")


@case
def chain_misaligned():
    img, _ = pf.image_section({"flags2": F2_CHAIN})
    names = ["Platform"]
    els = [img, pf.fs_placeholder(flags2=F2_FS | F2_CHAIN), pf.partition_map_element(names)]
    b, offs = pf.chain(els, pad=False)
    exp = predict_chain(b, 0)
    runs = [run(exp, "validate_delta_chain", partitions=DEVICE_FS, applied=[],
                error_from="QW_GetDelta" if exp == E["READ_SHORT"] else "engine",
                note="the second element was written right after the first (no padding to 4); the engine "
                     "reads it at the next multiple of 4 and finds garbage")]
    return _chain_manifest(b, els, offs, ["image", "fs", "map"], names, runs,
                           "Misaligned chain: an image delta of 4k+1 bytes followed at once by the next element.")


@case
def chain_zero_size():
    names = ["Data", "Platform"]
    els = [pf.fs_placeholder(flags2=F2_FS | F2_CHAIN), pf.fs_placeholder(flags2=F2_FS | F2_CHAIN, size_override=0),
           pf.partition_map_element(names)]
    b, offs = pf.chain(els)
    runs = [run(E["CORRUPT"], "validate_delta_chain", partitions=DEVICE_FS, applied=[])]
    return _chain_manifest(b, els, offs, ["fs", "fs", "map"], names, runs,
                           "Chain whose second element has deltaSize 0: refused before anything is written.")


@case
def chain_bad_sig():
    names = ["Data", "Platform"]
    els = [pf.fs_placeholder(flags2=F2_FS | F2_CHAIN), pf.fs_placeholder(flags2=F2_FS | F2_CHAIN),
           pf.partition_map_element(names, sig_override=0)]
    b, offs = pf.chain(els)
    runs = [run(E["CORRUPT"], "validate_delta_chain", partitions=DEVICE_FS, applied=[])]
    return _chain_manifest(b, els, offs, ["fs", "fs", "map"], names, runs,
                           "Chain whose partition-map element carries a wrong deltaSig.")


@case
def chain_unknown_partition():
    names = ["Platform", "Modem"]
    els = [pf.fs_placeholder(flags2=F2_FS | F2_CHAIN), pf.fs_placeholder(flags2=F2_FS | F2_CHAIN),
           pf.partition_map_element(names)]
    b, offs = pf.chain(els)
    runs = [run(E["NO_PARTITION"], "match_partitions", partitions=DEVICE_FS, validate=0, applied=[],
                trace="Tollway: Partition name Modem doesn't match the device data\n")]
    return _chain_manifest(b, els, offs, ["fs", "fs", "map"], names, runs,
                           "Chain whose map names \"Modem\", which the device does not have.")


@case
def pkg_chain():
    names = ["Data", "Platform"]
    els = [pf.fs_placeholder(flags2=F2_FS | F2_CHAIN), pf.fs_placeholder(flags2=F2_FS | F2_CHAIN),
           pf.partition_map_element(names)]
    cb, offs = pf.chain(els)
    img, h = image_delta()
    comps = [{"id": 1, "attr": 1, "items": [], "delta": img, "hdr": h, "kind": "image"},
             {"id": 2, "attr": 2, "items": [], "delta": cb, "kind": "chain"}]
    b, lay = _pkg(comps)
    m = _pkg_manifest(b, lay, comps, [
        run(0, "done", component_ids=[1], applied=[0]),
        run(None, "match_partitions", component_ids=[2], partitions=DEVICE_FS, applied=[1], validate=0,
            matched=[2, 1], note="the chain's file-system payloads are placeholders")], "")[1]
    m["description"] = "Package with an image delta (id 1) and a file-system chain (id 2)."
    m["chains"] = [{"component": 1, "elements": [dict(delta_record(e, lay["delta_offsets"][1] + offs[i],
                                                                   ["fs", "fs", "map"][i])) for i, e in enumerate(els)],
                    "partition_map": {"offset": lay["delta_offsets"][1] + offs[-1] + pf.PREFIX_SIZE, "names": names}}]
    return b, m


# ---- the builder's own reading of the chain check -----------------------------------------

def predict_chain(b, off, op=0):
    """What the chain check answers for the file b with the first delta at off."""
    while True:
        if off + pf.PREFIX_SIZE > len(b):
            return E["READ_SHORT"]
        p = pf.prefix_fields(b, off)
        if p["deltaSize"] == 0:
            return E["CORRUPT"]
        if p["flags2"] & F2_REVERSE:
            return E["REVERSE"]
        if op != 1 and p["version"] != PROTOCOL_VERSION:
            return E["VERSION"]
        if p["scoutVersion"] != PROTOCOL_VERSION:
            return E["SCOUT_VERSION"]
        if off + p["deltaSize"] > len(b):
            return E["READ_SHORT"]
        if pf.crc32(b[off + 4: off + p["deltaSize"]]) != p["deltaSig"]:
            return E["CORRUPT"]
        if not (p["flags2"] & F2_CHAIN) or (p["flags2"] & F2_FS_LAST):
            return 0
        step = p["deltaSize"]
        if not (p["flags2"] & (F2_FS | F2_FS_LAST)):
            step = pf.align4(step)
        off += step


# ---- in-place image deltas -------------------------------------------------------------------

import random  # noqa: E402

import imagedelta  # noqa: E402

SEC = pf.BLOCK_SIZE
IMAGE_PARTITION = [{"name": "Modem", "type": 0}]


def _old_image():
    return random.Random(7).randbytes(4 * SEC)


def _pad(img, n):
    return img + b"\xff" * (n * SEC - len(img))


def _image_case(name, old, new, desc, flags=0, order=None, extra_runs=True, mode=0, more_runs=(), ifs=False):
    delta, h, info = imagedelta.make_image_delta(old, new, flags=flags, order=order, mode=mode, ifs=ifs)
    plain = info.pop("_plain_streams")
    nsect = max(info["source_sectors"], info["target_sectors"])
    start = _pad(old, nsect)
    expect = imagedelta.expected_partition(start, new, info["write_order"], SEC)
    nb = h["numBuffers"]
    runs_per_buffer = sum(b.get("runs", 1) for b in info["buffers"]) if info["numOrdered"] else 0
    writes = {"target_blocks": info["numOrdered"] * (SEC // pf.BLOCK_SIZE),
              "backup_blocks": (runs_per_buffer + nb) * (SEC // pf.BLOCK_SIZE) if nb else 0}
    if ifs:
        # every buffer is written once, before the first sector (at most numBuffers blocks)
        writes = {"target_blocks": info["numOrdered"] * (SEC // pf.BLOCK_SIZE),
                  "backup_blocks": nb * (SEC // pf.BLOCK_SIZE), "backup_writes_per_buffer": 1}
    changed = expect != start
    runs = [run(0, "done", partitions=IMAGE_PARTITION, applied=[0], start="old", after="expect",
                note="then every backup block holds 0xFF")]
    if extra_runs:
        runs += [
            run(0, "done", partitions=IMAGE_PARTITION, applied=[0], start="expect", after="expect",
                note="already updated: the scout finds the section complete"),
            run(0, "done", op_mode=1, partitions=IMAGE_PARTITION, applied=[0], start="old", after="old"),
            run(0, "done", op_mode=2, partitions=IMAGE_PARTITION, applied=[0], start="old", after="old",
                note="dry run: every target sector is built and checked, nothing written"),
            run(0, "done", op_mode=6, partitions=IMAGE_PARTITION, applied=[0], start="expect", after="expect"),
        ]
        if changed:
            runs += [
                run(E["NOT_SOURCE"], "update_image", op_mode=1, partitions=IMAGE_PARTITION, applied=[0],
                    start="expect", after="expect", note="\"image is not A\""),
                run(E["NOT_TARGET"], "update_image", op_mode=6, partitions=IMAGE_PARTITION, applied=[0],
                    start="old", after="old", note="\"image is not B\""),
            ]
        if info["numOrdered"] >= 2:
            runs.append(run(0x8000000E, "update_image", partitions=IMAGE_PARTITION, applied=[0], start="fill:0x5A",
                            after="start", note="neither source nor target: more than one rank unexplained"))
    runs += list(more_runs)
    manifest = {
        "kind": "image", "description": desc,
        "deltas": [delta_record(delta, 0, "image", h)],
        "image": dict(info, old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                      partition_size=len(start), block_size=pf.BLOCK_SIZE, old_size=len(old), new_size=len(new),
                      block_writes=writes),
        "runs": runs,
        "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", expect)],
    }
    if mode:
        manifest["image"]["decoded_stream_files"] = ["%s.s%d" % (name, i) for i in range(6)]
        manifest["_files"] += [("%s.s%d" % (name, i), plain[i]) for i in range(6)]
    return delta, manifest


def _image(fn):
    """An image case: fn(old, rnd) -> (new, description[, options])."""
    def build():
        old = _old_image()
        r = fn(old, random.Random(fn.__name__))
        new, desc = r[0], r[1]
        opts = r[2] if len(r) > 2 else {}
        return _image_case(fn.__name__, old, new, desc, **opts)
    build.__name__ = fn.__name__
    CASES[fn.__name__] = build
    IMAGE_CASES.add(fn.__name__)
    return build


@_image
def img_identical(old, rnd):
    return old, "Target equals source: empty write order, no buffers; nothing is written but the end."


@_image
def img_literal_only(old, rnd):
    return rnd.randbytes(2 * SEC + 1000), "A wholly new image (literal bytes only) of 2 sectors and 1000 bytes."


@_image
def img_small_edits(old, rnd):
    new = bytearray(old)
    new[SEC + 10:SEC + 12] = b"\x00\x01"            # add bytes (short non-copy run)
    new[3 * SEC + 500:3 * SEC + 600] = rnd.randbytes(100)  # a long non-copy run: literal bytes
    return bytes(new), "Small edits in sectors 1 and 3 (a 2-byte and a 100-byte change); sectors 0 and 2 untouched."


@_image
def img_moves_within_sector(old, rnd):
    s = old[SEC:2 * SEC]
    new = old[:SEC] + s[0x10000:0x20000] + s[:0x10000] + s[0x20000:] + old[2 * SEC:]
    return new, "Two 64 KiB blocks swapped inside sector 1: moves within a sector, buffer 0 per rank."


@_image
def img_insert(old, rnd):
    return old[:5000] + rnd.randbytes(1000) + old[5000:], \
        "1000 bytes inserted at 5000: everything after shifts across sector ends (one more sector)."


@_image
def img_delete(old, rnd):
    return old[:300000] + old[303000:], "3000 bytes deleted at 300000: data shifts back across sector ends."


@_image
def img_swap_sectors(old, rnd):
    return old[2 * SEC:3 * SEC] + old[SEC:2 * SEC] + old[:SEC] + old[3 * SEC:], \
        "Sectors 0 and 2 swapped: a source sector is rewritten before its data is used (a cross-sector buffer)."


@_image
def img_rotate(old, rnd):
    return old[SEC + SEC // 2:] + old[:SEC + SEC // 2], \
        "The image rotated by 1.5 sectors: 1.5 sectors of data held in two cross-sector buffers."


@_image
def img_shrink(old, rnd):
    return old[:2 * SEC + SEC // 2], "Cut to 2.5 sectors: the last target sector is partial (0xFF after it), sector 3 keeps its bytes."


@_image
def img_grow(old, rnd):
    return old + rnd.randbytes(SEC + 1234), "1.3 sectors of new data appended (two new sectors, literal bytes)."


@_image
def img_verify_unchanged(old, rnd):
    new, _ = _small_edits(old, rnd)
    return new, "img_small_edits with flags 0x10000000: the sectors not rewritten (0 and 2) are checked first.", \
        {"flags": imagedelta.FL_VERIFY_UNCHANGED,
         "more_runs": [run(0x8000000E, "update_image", partitions=IMAGE_PARTITION, applied=[0], start="old^0x64",
                           after="start", note="sector 0 (not rewritten) differs from its source signature"),
                       run(E["NOT_TARGET"], "update_image", partitions=IMAGE_PARTITION, applied=[0],
                           start="old^0x40064", after="start",
                           note="sector 1 (rank 0) damaged, the backup buffers empty: rank 0 looks half written "
                                "(resume point 1), and the first sector built fails its target signature before "
                                "it is written")]}


@_image
def img_qwlt(old, rnd):
    new = bytearray(old)
    new[2 * SEC + 77] ^= 0xFF
    new[SEC:SEC + 0x10000] = old[SEC + 0x8000:SEC + 0x10000] + old[SEC:SEC + 0x8000]
    return bytes(new), "Edits in sectors 1 and 2 with flags 0x80: the last buffer carries \"QWLT\" and the section number.", \
        {"flags": imagedelta.FL_QWLT}


def _moded(name, mode, desc):
    def build():
        old = _old_image()
        new, _ = _small_edits(old, random.Random("img_small_edits"))
        return _image_case(name, old, new, desc, mode=mode)
    build.__name__ = name
    CASES[name] = build
    IMAGE_CASES.add(name)


def _small_edits(old, rnd):
    new = bytearray(old)
    new[SEC + 10:SEC + 12] = b"\x00\x01"
    new[3 * SEC + 500:3 * SEC + 600] = rnd.randbytes(100)
    return bytes(new), ""


_moded("img_lzma_window", 0x5D, "img_small_edits with LZMA-alone streams decoded window by window (mode 0x5D).")
_moded("img_lzma_whole", 0x80, "img_small_edits with LZMA-alone streams decoded whole (mode 0x80).")
_moded("img_block_mode", 0xFF, "img_small_edits with block-mode streams 0 and 1 (raw deflate per 4 KiB) and "
       "LZMA streams 2-5 (mode 0xFF).")


def _stream3_broken(name, how, code, desc):
    """img_lzma_whole with stream 3 (read before anything is written) broken, resealed."""
    def build():
        old = _old_image()
        new, _ = _small_edits(old, random.Random("img_small_edits"))
        delta, m = _image_case(name, old, new, desc, mode=0x80, extra_runs=False)
        lens = m["image"]["stream_lengths"]
        table = 104
        s3 = table + 25 + sum(lens[:3])
        b = bytearray(delta)
        if how == "props":
            b[s3] = 225
        elif how == "size_high":
            b[s3 + 9] = 1
        elif how == "size_ffffffff":
            b[s3 + 5:s3 + 13] = struct.pack("<Q", 0xFFFFFFFF)
        elif how == "over_long":
            n = struct.unpack_from("<Q", b, s3 + 5)[0]
            b[s3 + 5:s3 + 13] = struct.pack("<Q", n + 100)
        elif how == "cut":
            cut = 8  # drop the last bytes of the compressed data; the table says so too
            del b[s3 + lens[3] - cut:s3 + lens[3]]
            b[table + 1 + 12:table + 1 + 16] = pf.u32(lens[3] - cut)
            b[4:8] = pf.u32(len(b))
            lens[3] -= cut
        b = pf.seal(bytes(b))
        h = dict(m["deltas"][0]["header"], deltaSize=len(b), deltaSig=pf.get_u32(b, 0))
        m["deltas"] = [delta_record(b, 0, "image", h)]
        m["image"]["stream_lengths"] = lens
        m["image"]["broken_stream"] = 3
        m["runs"] = [run(code, "update_image", partitions=IMAGE_PARTITION, applied=[0], start="old", after="old",
                         note="stream 3 is decoded when the plan is built, before any write")]
        return b, m
    build.__name__ = name
    CASES[name] = build
    IMAGE_CASES.add(name)


import struct  # noqa: E402

_stream3_broken("img_lzma_bad_props", "props", 0x8000000D, "Stream 3's LZMA properties byte is 225.")
_stream3_broken("img_lzma_size_high", "size_high", 0x8000000D, "Stream 3's LZMA size has a nonzero upper half.")
_stream3_broken("img_lzma_size_ffffffff", "size_ffffffff", 0x8000000D, "Stream 3's LZMA size is 0xFFFFFFFF.")
_stream3_broken("img_lzma_over_long", "over_long", 0xFFFFFFFF,
                "Stream 3's LZMA header announces 100 bytes more than its data decode to.")
_stream3_broken("img_lzma_cut", "cut", 0xFFFFFFFF, "Stream 3's LZMA data lose their last 8 bytes (the table says so).")


def img_two_sections():
    old = _old_image()
    rnd = random.Random("img_two_sections")
    new = bytearray(old)
    new[100] ^= 1
    new[SEC:SEC + 0x10000] = old[SEC + 0x8000:SEC + 0x10000] + old[SEC:SEC + 0x8000]
    new[3 * SEC + 5:3 * SEC + 5 + 40] = rnd.randbytes(40)
    new = bytes(new)
    delta, h, infos = imagedelta.make_multi_section_delta(old, new, [2], flags=imagedelta.FL_QWLT)
    expect = bytearray(old)
    for info in infos:
        a = info["header"]["newOffset"]
        for s in info["write_order"]:
            expect[a + s * SEC:a + (s + 1) * SEC] = new[a + s * SEC:a + (s + 1) * SEC]
    expect = bytes(expect)
    nb = h["numBuffers"]
    runs_begun = sum(sum(b.get("runs", 1) for b in i["buffers"]) for i in infos if i["numOrdered"])
    writes = {"target_blocks": sum(i["numOrdered"] for i in infos), "backup_blocks": runs_begun + nb}
    sections = []
    for i in infos:
        sec = {k: i[k] for k in ("section", "section_offset", "write_order", "numOrdered", "buffers", "moves",
                                 "source_sectors", "target_sectors", "stream_lengths", "old_sector_sigs",
                                 "new_sector_sigs")}
        sec["partition_offset"] = i["header"]["newOffset"]
        sec["header"] = {k: i["header"][k] for k in pf.IMAGE_WORDS}
        sections.append(sec)
    name = "img_two_sections"
    runs = [
        run(0, "done", partitions=IMAGE_PARTITION, applied=[0], start="old", after="expect",
            note="two sections; the last buffer of each carries \"QWLT\" and the section number"),
        run(0, "done", partitions=IMAGE_PARTITION, applied=[0], start="expect", after="expect"),
        run(0, "done", op_mode=1, partitions=IMAGE_PARTITION, applied=[0], start="old", after="old"),
        run(E["NOT_SOURCE"], "update_image", op_mode=1, partitions=IMAGE_PARTITION, applied=[0], start="expect",
            after="expect"),
    ]
    m = {"kind": "image", "description": "Edits in both halves of the image as two sections of 2 sectors each "
                                         "(flags 0x40 and 0x80).",
         "deltas": [delta_record(delta, 0, "image", h)],
         "image": {"old_file": name + ".old", "new_file": name + ".new", "expect_file": name + ".expect",
                   "partition_size": len(old), "sector_size": SEC, "block_size": pf.BLOCK_SIZE,
                   "old_size": len(old), "new_size": len(new), "block_writes": writes, "sections": sections},
         "runs": runs,
         "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", expect)]}
    return delta, m


CASES["img_two_sections"] = img_two_sections
IMAGE_CASES.add("img_two_sections")


def _hostile(name, how, desc):
    """img_small_edits with its plan broken where the planner trusts it, resealed: the engine
    must refuse it (with an error of its choosing) and leave the partition as it was."""
    def build():
        old = _old_image()
        new, _ = _small_edits(old, random.Random("img_small_edits"))
        _, h, info = imagedelta.make_image_delta(old, new)
        st = list(info.pop("_plain_streams"))
        if how == "order":
            st[3] = pf.u16(0x7FFF) + st[3][2:]          # a sector far beyond the section
        elif how == "run":
            s2 = bytearray(st[2])
            assert s2[10:13] == b"\xff\xff\xff"
            s2[13:17] = pf.u32(0x7FFFFFF0)               # the first copy run passes the target end
            st[2] = bytes(s2)
        delta, hh = pf.image_section(h, streams=st)
        nsect = max(info["source_sectors"], info["target_sectors"])
        start = _pad(old, nsect)
        m = {"kind": "image", "description": desc, "deltas": [delta_record(delta, 0, "image", hh)],
             "image": {"old_file": name + ".old", "new_file": name + ".new", "expect_file": name + ".expect",
                       "partition_size": len(start), "sector_size": SEC, "block_size": pf.BLOCK_SIZE,
                       "old_size": len(old), "new_size": len(new), "hostile": how},
             "runs": [run(None, "update_image", partitions=IMAGE_PARTITION, applied=[0], start="old", after="start",
                          must_fail=1, note="any nonzero result; nothing written out of bounds")],
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", start)]}
        return delta, m
    build.__name__ = name
    CASES[name] = build
    IMAGE_CASES.add(name)


_hostile("img_hostile_order", "order", "img_small_edits whose write order names sector 0x7FFF.")
_hostile("img_hostile_run", "run", "img_small_edits whose first copy run is 0x7FFFFFF0 bytes long.")


def img_block_corrupt():
    """img_block_mode with the first deflate block of stream 0 made invalid (block type 3)."""
    name = "img_block_corrupt"
    old = _old_image()
    new, _ = _small_edits(old, random.Random("img_small_edits"))
    delta, m = _image_case(name, old, new, "", mode=0xFF, extra_runs=False)
    lens = m["image"]["stream_lengths"]
    s0 = 104 + 25
    nblocks = (m["image"]["decoded_stream_lengths"][0] + 4095) // 4096
    first = s0 + 4 + 2 * nblocks
    b = bytearray(delta)
    b[first] = 0x07  # final block, reserved type
    b = pf.seal(bytes(b))
    h = dict(m["deltas"][0]["header"], deltaSig=pf.get_u32(b, 0))
    m["deltas"] = [delta_record(b, 0, "image", h)]
    m["description"] = "img_block_mode whose first deflate block of stream 0 has the reserved block type."
    m["image"]["corrupt_offset"] = first
    m["image"]["broken_stream"] = 0
    # stream 0 does not decode: no decoded files (img_block_mode has the good ones)
    names = m["image"].pop("decoded_stream_files")
    m["_files"] = [f for f in m["_files"] if f[0] not in names]
    m["runs"] = [run(0xFFFFFFFF, "update_image", partitions=IMAGE_PARTITION, applied=[0], start="old", after="old",
                     note="the codec's -1; stream 0 is opened before the first sector is written")]
    assert lens[0] > 0
    return b, m


CASES["img_block_corrupt"] = img_block_corrupt
IMAGE_CASES.add("img_block_corrupt")


@case
def pkg_image():  # an image case too (IMAGE_CASES below)
    d, m = CASES["img_small_edits"]()
    b, lay = pf.package([{"id": 3, "attr": 1, "items": [], "delta": d}])
    m = dict(m)
    m["kind"] = "package"
    m["description"] = "The img_small_edits delta as component 3 of a deployment package."
    m["package"] = lay
    m["entries"] = [{"offset": 80, "attr": 1, "id": 3, "items": 0}]
    m["deltas"] = [dict(m["deltas"][0], offset=lay["delta_offsets"][0])]
    for r in m["runs"]:
        r["componentIds"] = [3]
    m["_files"] = [("pkg_image" + f[0][len("img_small_edits"):], f[1]) for f in m["_files"]]
    m["image"] = dict(m["image"], old_file="pkg_image.old", new_file="pkg_image.new", expect_file="pkg_image.expect")
    return b, m


IMAGE_CASES.add("pkg_image")


# ---- file-system deltas ------------------------------------------------------------------------

import os  # noqa: E402

import fsdelta  # noqa: E402

FS_CASES = []  # listed in fs.txt
FS_PARTITION = [{"name": "Data", "type": 1}]


def _fs_runs(plan, src, dst):
    """The runs of an applicable case, the scan verdicts worked out from the trees."""
    P = FS_PARTITION
    runs = [
        run(0, "done", partitions=P, backup_buffers=0, applied=[0], start="source", after="target", in_place=True),
        run(0, "done", partitions=P, backup_buffers=0, applied=[0], start="target", after="target", in_place=True,
            note="already updated: the source check fails, the target check passes"),
        run(0, "done", op_mode=1, partitions=P, backup_buffers=0, applied=[0], start="source", after="source",
            in_place=True),
        run(0, "done", op_mode=6, partitions=P, backup_buffers=0, applied=[0], start="target", after="target",
            in_place=True),
    ]
    if not fsdelta.source_scan_complete(plan, dst):
        runs.append(run(E["NOT_SOURCE"], "update_delta", op_mode=1, partitions=P, backup_buffers=0, applied=[0],
                        start="target", after="target", in_place=True,
                        note="a patched or moved file's source is not in the tree"))
    if not fsdelta.target_check(plan, src):
        runs.append(run(E["NOT_TARGET"], "update_delta", op_mode=6, partitions=P, backup_buffers=0, applied=[0],
                        start="source", after="source", in_place=True,
                        note="a patched, moved or new file does not hold its target bytes"))
    return runs


def _fs_case(name, src, dst, desc, utf16=(), plan_edit=None, hostile=None):
    uid, gid = os.getuid(), os.getgid()
    plan = fsdelta.diff_trees(src, dst, uid, gid)
    if plan_edit:
        plan_edit(plan)
    delta, info = fsdelta.make_fs_delta(plan, utf16_names=set(utf16))
    h = info["header"]
    rec = delta_record(delta, 0, "fs")
    rec["header"] = h
    fs = dict(info, source_tree=name + ".src", target_tree=None if hostile else name + ".dst",
              source_tree_crc=fsdelta.tree_crc(src))
    trees = [(name + ".src", src)]
    if hostile:
        fs["hostile"] = hostile
        runs = [run(None, "update_delta", partitions=FS_PARTITION, backup_buffers=0, applied=[0], start="source",
                    after="start", in_place=True, must_fail=True,
                    note="refused before anything in the tree changes: %s" % hostile["reason"])]
    else:
        fs["target_tree_crc"] = fsdelta.tree_crc(dst)
        trees.append((name + ".dst", dst))
        runs = _fs_runs(plan, src, dst)
    return delta, {"kind": "fs", "description": desc, "deltas": [rec], "fs": fs, "runs": runs, "_trees": trees}


def _fs(fn):
    def build():
        r = fn(random.Random(fn.__name__))
        return _fs_case(fn.__name__, *r[:3], **(r[3] if len(r) > 3 else {}))
    build.__name__ = fn.__name__
    CASES[fn.__name__] = build
    FS_CASES.append(fn.__name__)
    return build


def _base_tree(rnd):
    """A small system-like tree: a few folders, files of one to five chunks, two links."""
    t = {
        "bin": ("d", 0o755), "etc": ("d", 0o755), "lib": ("d", 0o755), "app": ("d", 0o771),
        "bin/toolbox": ("f", rnd.randbytes(0x3000 + 123), 0o755),
        "bin/sh": ("l", "toolbox"),
        "bin/ls": ("l", "toolbox"),
        "etc/hosts": ("f", b"127.0.0.1 localhost\n", 0o644),
        "etc/init.rc": ("f", b"".join(b"service s%d /bin/s%d\n    oneshot\n" % (i, i) for i in range(300)), 0o644),
        "lib/libc.so": ("f", rnd.randbytes(0x4000 + 77), 0o644),
        "lib/libm.so": ("f", rnd.randbytes(0x1800), 0o644),
        "app/Phone.apk": ("f", rnd.randbytes(5000), 0o644),
        "app/old.apk": ("f", rnd.randbytes(2000), 0o644),
    }
    return t


def _edit(b, rnd, n=3):
    b = bytearray(b)
    for _ in range(n):
        i = rnd.randrange(len(b))
        b[i:i + 16] = rnd.randbytes(16)
    return bytes(b)


@_fs
def fs_rename(rnd):
    src = _base_tree(rnd)
    dst = dict(src)
    dst["app/Phone2.apk"] = dst.pop("app/Phone.apk")
    dst["priv"] = ("d", 0o755)
    dst["priv/old.apk"] = dst.pop("app/old.apk")
    return src, dst, "Two renames, one of them into a new folder."


@_fs
def fs_patch(rnd):
    src = _base_tree(rnd)
    dst = dict(src)
    e = src["lib/libc.so"]
    dst["lib/libc.so"] = ("f", _edit(e[1], rnd)[:0x2000] + rnd.randbytes(300) + e[1][0x2000:], 0o644)  # grows
    e = src["bin/toolbox"]
    dst["bin/toolbox"] = ("f", _edit(e[1][:0x1000] + e[1][0x1400:], rnd), 0o755)  # shrinks
    e = src["etc/init.rc"]
    dst["etc/init.rc"] = ("f", e[1].replace(b"oneshot", b"disabled"), 0o644)
    dst["app/Phone.apk"] = ("f", _edit(src["app/Phone.apk"][1], rnd, 1), 0o644)
    e = dst.pop("lib/libm.so")
    dst["lib/hw/libm.so"] = ("f", _edit(e[1], rnd), 0o644)
    dst["lib/hw"] = ("d", 0o755)
    return src, dst, ("Files patched under their own names over several chunks (one grows, one shrinks), "
                      "and lib/libm.so renamed into a new folder and patched.")


@_fs
def fs_new_delete(rnd):
    src = _base_tree(rnd)
    dst = dict(src)
    dst["etc/new.conf"] = ("f", b"a = 1\n" * 2000, 0o600)
    dst["etc/empty"] = ("f", b"", 0o644)
    dst["lib/libc-copy.so"] = ("f", src["lib/libc.so"][1], 0o644)  # a copy of a file that stays
    dst["media/ring/tone.ogg"] = ("f", rnd.randbytes(9000), 0o644)
    dst["media"] = ("d", 0o755)
    dst["media/ring"] = ("d", 0o755)
    del dst["etc/hosts"]
    del dst["app/old.apk"]
    return src, dst, "New files (one empty, one a copy of a file that stays, one in new folders) and deletions."


@_fs
def fs_folders(rnd):
    src = _base_tree(rnd)
    src["data"] = ("d", 0o755)
    src["data/cache"] = ("d", 0o755)
    src["data/cache/tmp"] = ("d", 0o755)
    src["data/gone.txt"] = ("f", b"bye\n", 0o644)
    dst = dict(src)
    for p in ("data/cache/tmp", "data/cache", "data/gone.txt", "data"):
        del dst[p]
    dst["a"] = ("d", 0o755)
    dst["a/b"] = ("d", 0o700)
    dst["a/b/c"] = ("d", 0o750)
    dst["app"] = ("d", 0o755)  # was 0771
    return src, dst, "Nested folders created, a folder tree deleted (deepest first), a folder's bits changed."


@_fs
def fs_links(rnd):
    src = _base_tree(rnd)
    src["lib/libz.so"] = ("l", "libc.so")
    dst = dict(src)
    del dst["bin/ls"]
    dst["bin/sh"] = ("l", "ls-not-toolbox")  # retargeted: removed and created again
    dst["bin/cat"] = ("l", "toolbox")
    dst["lib/hw"] = ("d", 0o755)
    dst["lib/hw/gps.so"] = ("l", "../libc.so")  # relative, stays inside
    dst["etc/hosts.link"] = ("l", "hosts")
    return src, dst, "Links created, removed and retargeted; one relative reference that stays inside the tree."


@_fs
def fs_modes(rnd):
    src = _base_tree(rnd)
    dst = dict(src)
    dst["etc/hosts"] = ("f", src["etc/hosts"][1], 0o600)
    # setuid where the attribute text with this machine's owner still fits 13 characters
    suid = 0o4750 if len("4750:%d:%d" % (os.getuid(), os.getgid())) <= 13 else 0o750
    dst["bin/toolbox"] = ("f", src["bin/toolbox"][1], suid)
    dst["lib"] = ("d", 0o750)
    return src, dst, "Permission bits only: two files (one setuid) and a folder, contents unchanged."


@_fs
def fs_mixed(rnd):
    src = _base_tree(rnd)
    for i in range(6):
        src["fw/m%d" % i] = ("d", 0o755)
        src["fw/m%d/blob.bin" % i] = ("f", rnd.randbytes(0x1000 * (i + 1) + i), 0o644)
    src["fw"] = ("d", 0o755)
    src["fw/m0/link"] = ("l", "blob.bin")
    dst = dict(src)
    dst["fw/m1/blob.bin"] = ("f", _edit(src["fw/m1/blob.bin"][1], rnd), 0o644)
    dst["fw/m2/blob.bin"] = ("f", src["fw/m2/blob.bin"][1] + rnd.randbytes(5000), 0o640)
    dst["fw/m3/renamed.bin"] = dst.pop("fw/m3/blob.bin")
    del dst["fw/m4/blob.bin"]
    del dst["fw/m4"]
    dst["fw/m6"] = ("d", 0o755)
    dst["fw/m6/extra.bin"] = ("f", rnd.randbytes(3000), 0o644)
    dst["fw/m0/link"] = ("l", "../m1/blob.bin")
    del dst["bin/ls"]
    dst["bin/toolbox"] = ("f", src["bin/toolbox"][1], 0o750)
    dst["etc/hosts"] = ("f", b"127.0.0.1 localhost\n::1 ip6-localhost\n", 0o644)
    utf16 = ("fw/m6/extra.bin", "fw/m3/renamed.bin", "fw/m4")
    return src, dst, ("Patches, a rename, new and deleted files and folders, a retargeted link and bits changed "
                      "in one deeper tree; three names in the UTF-16 string form."), {"utf16": utf16}


@_fs
def fs_may_flags(rnd):
    src = _base_tree(rnd)
    dst = dict(src)
    dst["etc/hosts"] = ("f", b"127.0.0.1 localhost\n10.0.0.1 gw\n", 0o644)
    at = "644:%d:%d" % (os.getuid(), os.getgid())

    def edit(plan):
        # a move whose source is not in the tree (may be absent), and a new file that is
        # already there with its bytes (may exist): neither fails the scan, neither is done
        plan["moved"].append({"source": "opt/maybe.bin", "target": "opt/maybe2.bin", "data": b"m" * 3000,
                              "keep_name": False, "may_be_absent": True, "attr": at})
        plan["new"].append({"name": "etc/init.rc", "data": src["etc/init.rc"][1], "may_exist": True, "attr": at})
    return src, dst, ("A move flagged may-be-absent whose source is missing, a new file flagged may-exist that "
                      "is already there, and one real patch."), {"plan_edit": edit}


def _hostile(name, field, record, reason, utf16=()):
    def build():
        rnd = random.Random(name)
        src = _base_tree(rnd)
        dst = dict(src)
        dst["etc/hosts"] = ("f", b"changed\n", 0o644)

        rec = record(src) if callable(record) else record

        def edit(plan):
            plan[field].append(rec)
        shown = rec if isinstance(rec, str) else rec.get("name", rec.get("target"))
        return _fs_case(name, src, dst, "A valid, signed delta with a record leading out of the tree: %s." % reason,
                        plan_edit=edit, utf16=utf16, hostile={"name": shown, "reason": reason})
    CASES[name] = build
    FS_CASES.append(name)


_hostile("fs_hostile_new_dotdot", "new", {"name": "../escape", "data": b"x" * 100, "attr": "644:%d:%d" % (os.getuid(), os.getgid())},
         'a new file "../escape"')
_hostile("fs_hostile_delete_dotdot", "deleted", "bin/../../victim", 'a file to delete "bin/../../victim"')
_hostile("fs_hostile_move_dotdot", "moved",
         lambda src: {"source": "app/old.apk", "target": "../moved", "data": src["app/old.apk"][1], "keep_name": False,
                      "attr": "644:%d:%d" % (os.getuid(), os.getgid())}, 'a move of app/old.apk to "../moved"')
_hostile("fs_hostile_link_absolute", "links_created", {"name": "bin/passwd", "reference": "/etc/passwd"},
         'a link bin/passwd to "/etc/passwd"')
_hostile("fs_hostile_link_up", "links_created", {"name": "bin/up", "reference": "../../outside"},
         'a link bin/up to "../../outside"')
_hostile("fs_hostile_utf16_dotdot", "new", {"name": "..\\x", "data": b"y" * 10, "attr": "644:%d:%d" % (os.getuid(), os.getgid())},
         'a new file "..\\x" in the UTF-16 form ("\\" is a separator once narrowed)', utf16=("..\\x",))


# ---- streamed image deltas -----------------------------------------------------------------------

import streamdelta  # noqa: E402
import streamapply  # noqa: E402

STREAMED_CASES = []  # listed in streamed.txt


def _streamed(fn):
    def build():
        name = fn.__name__
        rnd = random.Random(name)
        old = _old_image()
        new, desc, opts = fn(old, rnd)
        old = opts.get("old", old)
        oo, no = opts.get("old_offset", 0), opts.get("new_offset", 0)
        nsect = opts.get("sectors", max(len(old), len(new) + no) // SEC + 1)
        start = _pad(old, nsect)
        delta, info = streamdelta.make_streamed_delta(old, new, sector=SEC, old_offset=oo, new_offset=no,
                                                      literal_streams=opts.get("streams", 2),
                                                      nested=opts.get("nested", ()), flags=opts.get("flags", 0))
        expect = streamdelta.expected_partition(start, new, no, SEC)
        h = info["header"]
        P = IMAGE_PARTITION
        runs = [run(0, "done", partitions=P, applied=[0], start="old", after="expect"),
                run(0, "done", op_mode=1, partitions=P, applied=[0], start="old", after="old"),
                run(0, "done", op_mode=6, partitions=P, applied=[0], start="expect", after="expect"),
                run(E["NOT_TARGET"], "update_image", op_mode=6, partitions=P, applied=[0], start="old", after="old",
                    note="\"Tollway: Target signature 0x%08x and CRC 0x%08x mismatch\\n\"")]
        if zlib.crc32(expect[oo:oo + len(old)]) != info["oldSig"]:
            runs += [run(E["NOT_SOURCE"], "update_image", op_mode=1, partitions=P, applied=[0], start="expect",
                         after="expect", note="\"Tollway: Source signature 0x%08x and CRC 0x%08x mismatch\\n\""),
                     run(0, "done", partitions=P, applied=[0], start="expect", after="expect",
                         note="already updated: the source check fails, the target check passes")]
        rec = delta_record(delta, 0, "streamed")
        rec["header"] = h
        m = {"kind": "streamed", "description": desc, "deltas": [rec],
             "streamed": dict(info, old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                              partition_size=len(start), sector_size=SEC, block_size=pf.BLOCK_SIZE,
                              old_size=len(old), new_size=len(new),
                              target_sectors=(len(new) + SEC - 1) // SEC,
                              **dict({"restartable": False}, **_power_cut_fields(delta, start, opts))),
             "runs": runs,
             "_files": [(name + ".old", start), (name + ".new", new), (name + ".expect", expect)]}
        return delta, m
    build.__name__ = fn.__name__
    CASES[fn.__name__] = build
    STREAMED_CASES.append(fn.__name__)
    return build


import zlib  # noqa: E402


@_streamed
def stream_delete(old, rnd):
    return old[:0x30000] + old[0x30000 + 3000:], "3000 bytes deleted in place: copies from ahead of the target.", {}


@_streamed
def stream_insert(old, rnd):
    return (old[:0x50000] + rnd.randbytes(1000) + old[0x50000:],
            "1000 bytes inserted in place: copies before the insertion, literals after it (the source would be "
            "behind the target).", {})


@_streamed
def stream_apart(old, rnd):
    new = bytearray(old)
    for _ in range(20):
        i = rnd.randrange(len(new) - 100)
        new[i:i + 100] = rnd.randbytes(100)
    return (bytes(new), "Target written 4 sectors after the source (no overlap): copies and 100-byte literals.",
            {"new_offset": 4 * SEC, "sectors": 8})


@_streamed
def stream_literal_only(old, rnd):
    return rnd.randbytes(2 * SEC), "A wholly new 2-sector image: literal entries only.", {}


@_streamed
def stream_shrink(old, rnd):
    return (old[:2 * SEC + 12345], "Target cut to 2 sectors and 12345 bytes: zeros after its end in its last sector.",
            {"streams": 3})


@_streamed
def stream_nested(old, rnd):
    new = bytearray(old)
    for a in (0, SEC, 3 * SEC + 0x1000, 3 * SEC + 0x9000):
        for _ in range(6):
            i = a + rnd.randrange(0x8000 - 40)
            new[i:i + 40] = rnd.randbytes(40)
    nested = [(0, 2 * SEC, 0, 2 * SEC), (3 * SEC, SEC, 3 * SEC, SEC)]
    return (bytes(new), "Small edits in place; sectors 0-1 (kind 2) and 3 (kind 3) made by nested entries, "
            "plain image deltas without buffers; the rest copies and literals.", {"nested": nested})


# nested entries need the engine's apply on a table held in memory: listed apart
STREAMED_CASES.remove("stream_nested")
STREAMED_NESTED_CASES = ["stream_nested"]  # listed in streamed_nested.txt


def _power_cut_fields(delta, start, opts):
    """With opts "power_cuts": whether a run stopped after any of its writes and started again
    ends with the target (the source untouched by the target area), and the writes counted."""
    if not opts.get("power_cuts"):
        return {}
    writes, _, failures = streamapply.power_cut_replay(delta, start)
    _, _, torn = streamapply.power_cut_replay(delta, start, torn=True)
    if failures or torn:
        raise AssertionError("power cuts of a restartable streamed case fail: %s" % (failures or torn)[:3])
    return {"restartable": True, "block_writes": {"target_blocks": writes, "backup_blocks": 0}}


STREAMED_NESTED_IFS_CASES = []  # listed in streamed_nested_ifs.txt


def _nested_ifs_target(old, rnd):
    # 3000 bytes deleted in sector 0 (later source for earlier target: read from flash ahead)
    # and 40-byte edits in place (each sector its own source: every such piece buffered)
    new = bytearray(old[:0x30000] + old[0x30000 + 3000:])
    for a in (0x1000, SEC + 0x2000, 3 * SEC + 0x1000):
        for _ in range(6):
            i = a + rnd.randrange(0x8000 - 40)
            new[i:i + 40] = rnd.randbytes(40)
    return bytes(new), [(0, 2 * SEC, 0, 2 * SEC + 3000), (3 * SEC, SEC - 3000, 3 * SEC + 3000, SEC - 3000)]


@_streamed
def stream_nested_ifs(old, rnd):
    new, nested = _nested_ifs_target(old, rnd)
    return (new, "IFS mode: 3000 bytes deleted in sector 0 and small edits in place; sectors 0-1 (kind 2) and the "
            "last sector (kind 3) made by plain nested entries that carry the buffer count of their pieces "
            "(kept in RAM: no backup block written); the rest copies and literals.",
            {"nested": nested, "flags": imagedelta.FL_IFS})


@_streamed
def stream_nested_ifs_apart(old, rnd):
    new, nested = _nested_ifs_target(old, rnd)
    return (new, "As stream_nested_ifs with the target 4 sectors after the source: a run stopped after any sector "
            "write (whole or torn) and started again ends with the target.",
            {"nested": nested, "flags": imagedelta.FL_IFS, "new_offset": 4 * SEC, "sectors": 8,
             "power_cuts": True})


for _n in ("stream_nested_ifs", "stream_nested_ifs_apart"):
    STREAMED_CASES.remove(_n)
    STREAMED_NESTED_IFS_CASES.append(_n)


# ---- IFS-mode image deltas -----------------------------------------------------------------------

IFS_CASES = []  # listed in ifs.txt


def _ifs(fn):
    def build():
        old = _old_image()
        new, desc = fn(old, random.Random(fn.__name__))
        return _image_case(fn.__name__, old, new, desc, ifs=True)
    build.__name__ = fn.__name__
    CASES[fn.__name__] = build
    IFS_CASES.append(fn.__name__)
    return build


@_ifs
def ifs_small_edits(old, rnd):
    new = bytearray(old)
    for i in range(0, len(new), 5000):
        new[i] = (new[i] + 1) & 0xFF
    new[0x50000:0x50000 + 100] = rnd.randbytes(100)
    return bytes(new), ("IFS mode: a byte changed every 5000 and a 100-byte run replaced (add bytes, every sector "
                        "its own source: every piece buffered, one sector live at a time).")


@_ifs
def ifs_insert(old, rnd):
    return old[:100] + rnd.randbytes(1000) + old[100:], "IFS mode: 1000 bytes inserted near the start (last sector first)."


@_ifs
def ifs_swap_sectors(old, rnd):
    return old[SEC:2 * SEC] + old[:SEC] + old[2 * SEC:], "IFS mode: sectors 0 and 1 swapped."


@_ifs
def ifs_rotate(old, rnd):
    return old[SEC:] + old[:SEC], "IFS mode: the image rotated by a sector (sector 0 held from the start to the end)."


@_ifs
def ifs_shrink(old, rnd):
    return old[:3 * SEC - 500], "IFS mode: the last sector dropped and 500 bytes more."


@_ifs
def ifs_grow(old, rnd):
    return old + rnd.randbytes(SEC + 7), "IFS mode: two new sectors after the old image, no buffered pieces (one buffer for the plan's run)."


# ---- source and target pairs for the kinds without a delta here ----------------------------------

import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402

CRAMFS_CASES = []  # listed in cramfs.txt (only when mkfs.cramfs is there)


def _cramfs_image(tree):
    with tempfile.TemporaryDirectory() as d:
        root = os.path.join(d, "root")
        fsdelta.write_tree(root, tree)
        out = os.path.join(d, "img")
        subprocess.run(["mkfs.cramfs", "-N", "little", root, out], check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()


def _cramfs(fn):
    def build():
        name = fn.__name__
        src, dst, desc = fn(random.Random(name))
        old, new = _cramfs_image(src), _cramfs_image(dst)
        m = {"kind": "cramfs_pair", "description": desc + " The compressed-image delta itself is not built here.",
             "cramfs": {"old_file": name + ".old", "new_file": name + ".new", "source_tree": name + ".src",
                        "target_tree": name + ".dst", "old_size": len(old), "new_size": len(new),
                        "old_crc": zlib.crc32(old), "new_crc": zlib.crc32(new), "block_size": 4096,
                        "endianness": "little", "made_by": "mkfs.cramfs -N little TREE IMAGE", "delta": None},
             "runs": [], "_no_bin": True,
             "_trees": [(name + ".src", src), (name + ".dst", dst)],
             "_files": [(name + ".old", old), (name + ".new", new)]}
        return b"", m
    build.__name__ = fn.__name__
    if _have(fn.__name__, ["mkfs.cramfs"]):
        CASES[fn.__name__] = build
        CRAMFS_CASES.append(fn.__name__)
    return build


def _text(rnd, n):
    words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(2, 9))) for _ in range(400)]
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + (b"\n" if rnd.random() < 0.1 else b" ")
    return bytes(out[:n])


@_cramfs
def cram_small(rnd):
    src = _base_tree(rnd)
    src["etc/README"] = ("f", _text(rnd, 30000), 0o644)
    dst = dict(src)
    dst["etc/README"] = ("f", _text(rnd, 500) + src["etc/README"][1][500:], 0o644)
    dst["etc/init.rc"] = ("f", src["etc/init.rc"][1].replace(b"oneshot", b"disabled"), 0o644)
    dst["app/Phone2.apk"] = dst.pop("app/Phone.apk")
    del dst["app/old.apk"]
    dst["bin/cat"] = ("l", "toolbox")
    dst["etc/new.conf"] = ("f", _text(rnd, 9000), 0o600)
    return src, dst, "Two cramfs images of a small tree: edited, renamed, deleted and new files, a new link."


@_cramfs
def cram_few_mib(rnd):
    src = {"lib": ("d", 0o755), "usr": ("d", 0o755), "usr/share": ("d", 0o755)}
    for i in range(24):
        src["usr/share/doc%02d.txt" % i] = ("f", _text(rnd, 100000 + 997 * i), 0o644)
    for i in range(8):
        src["lib/lib%d.so" % i] = ("f", rnd.randbytes(60000) + _text(rnd, 60000), 0o755)
    dst = dict(src)
    for i in range(0, 24, 3):
        b = bytearray(src["usr/share/doc%02d.txt" % i][1])
        b[5000:5000] = _text(rnd, 300)
        dst["usr/share/doc%02d.txt" % i] = ("f", bytes(b), 0o644)
    dst["lib/lib3.so"] = ("f", src["lib/lib3.so"][1][:70000] + rnd.randbytes(4000) + src["lib/lib3.so"][1][70000:], 0o755)
    del dst["usr/share/doc05.txt"]
    dst["usr/share/new.txt"] = ("f", _text(rnd, 200000), 0o644)
    return src, dst, "Two cramfs images of a few MiB (text and binary files), a tenth of the files edited."


CODE_CASES = []  # listed in code.txt (only when the ARM cross binutils are there)
CODE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "codepair.s")
CODE_RANGED_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "coderanged.s")
_AS, _LD, _OBJCOPY, _NM = ("arm-linux-gnueabi-" + t for t in ("as", "ld", "objcopy", "nm"))


def _arm_build(extra, base, split=False, ranged=False):
    """The program assembled (EXTRA 0 or 1; SPLIT defined when split, RANGED when ranged),
    linked at base, as a raw image; its symbols."""
    sym = (["--defsym", "SPLIT=1"] if split else []) + (["--defsym", "RANGED=1"] if ranged else [])
    with tempfile.TemporaryDirectory() as d:
        o, elf, img = (os.path.join(d, x) for x in ("p.o", "p.elf", "p.bin"))
        cmds = [[_AS, "--defsym", "EXTRA=%d" % extra] + sym + ["-o", o, CODE_RANGED_SOURCE if ranged else CODE_SOURCE],
                [_LD, "-Ttext=0x%x" % base, "-e", "_start", "-o", elf, o],
                [_OBJCOPY, "-O", "binary", elf, img]]
        for c in cmds:
            subprocess.run(c, check=True, capture_output=True)
        nm = subprocess.run([_NM, elf], check=True, capture_output=True, text=True).stdout
        with open(img, "rb") as f:
            data = f.read()
    syms = {}
    for line in nm.splitlines():
        v, t, n = line.split()
        if t in "tT" and not n.startswith("_") or n == "_start":
            syms[n] = int(v, 16)
    made = ["%s --defsym EXTRA=%d%s%s -o p.o %s" % (_AS, extra, " --defsym SPLIT=1" if split else "",
                                                  " --defsym RANGED=1" if ranged else "",
                                                  "coderanged.s" if ranged else "codepair.s"), "%s -Ttext=0x%x -e _start -o p.elf p.o" % (_LD, base),
            "%s -O binary p.elf p.bin" % _OBJCOPY]
    return data, syms, made


def _regions(syms, base):
    """The image's code regions: offsets in the image and the type byte (2 ARM, 1 Thumb,
    0 absolute pointers, 3 self-relative offsets)."""
    return [{"start": syms["arm_start"] - base, "type": 2, "what": "ARM code and literal pools"},
            {"start": syms["thumb_start"] - base, "type": 1, "what": "Thumb code and literal pool"},
            {"start": syms["ptrs"] - base, "type": 0, "what": "absolute pointers"},
            {"start": syms["offs"] - base, "type": 3, "what": "self-relative offsets"},
            {"start": syms["end_image"] - base, "type": 6, "what": "end of the image"}]


def _code(name, old_base, new_base, desc):
    def build():
        old, osyms, omade = _arm_build(0, old_base)
        new, nsyms, nmade = _arm_build(1, new_base)
        m = {"kind": "code_pair", "description": desc + " The code-aware delta itself is not built here.",
             "code": {"old_file": name + ".old", "new_file": name + ".new", "source_file": name + ".s",
                      "old_base": old_base, "new_base": new_base, "old_size": len(old), "new_size": len(new),
                      "old_symbols": osyms, "new_symbols": nsyms,
                      "old_regions": _regions(osyms, old_base), "new_regions": _regions(nsyms, new_base),
                      "old_made_by": omade, "new_made_by": nmade, "delta": None},
             "runs": [], "_no_bin": True,
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".s", open(CODE_SOURCE, "rb").read())]}
        return b"", m
    build.__name__ = name
    if _have(name, [_AS, _LD, _OBJCOPY, _NM]):
        CASES[name] = build
        CODE_CASES.append(name)


_code("code_rebased", 0x8000, 0x10000,
      "The ARM/Thumb program linked at 0x8000, then with inserted ARM and Thumb code linked at 0x10000.")
_code("code_insert", 0x8000, 0x8000,
      "The ARM/Thumb program and the same with inserted ARM and Thumb code, both linked at 0x8000.")



# ---- file-system deltas in a package and in a chain of two partitions --------------------------

@case
def pkg_fs_mixed():
    d, m = CASES["fs_mixed"]()
    b, lay = pf.package([{"id": 2, "attr": 1, "items": [], "delta": d}])
    m = dict(m)
    m["kind"] = "package"
    m["description"] = "The fs_mixed file-system delta as component 2 of a deployment package."
    m["package"] = lay
    m["entries"] = [{"offset": 80, "attr": 1, "id": 2, "items": 0}]
    m["deltas"] = [dict(m["deltas"][0], offset=lay["delta_offsets"][0])]
    for r in m["runs"]:
        r["componentIds"] = [2]
    m["fs"] = dict(m["fs"], source_tree="pkg_fs_mixed.src", target_tree="pkg_fs_mixed.dst")
    m["_trees"] = [("pkg_fs_mixed" + t[0][len("fs_mixed"):], t[1]) for t in m["_trees"]]
    return b, m


FS_CASES.append("pkg_fs_mixed")
FS_CHAIN_CASES = ["chain_fs_two"]  # listed in fs_chains.txt


@case
def chain_fs_two():
    uid, gid = os.getuid(), os.getgid()
    rnd = random.Random("chain_fs_two")
    names = ["Data", "Platform"]
    trees = []
    a_src = _base_tree(rnd)
    a_dst = dict(a_src)
    a_dst["app/Phone2.apk"] = a_dst.pop("app/Phone.apk")
    a_dst["etc/hosts"] = ("f", b"127.0.0.1 localhost data\n", 0o644)
    b_src = _base_tree(rnd)
    b_dst = dict(b_src)
    b_dst["bin/cat"] = ("l", "toolbox")
    b_dst["lib/libc.so"] = ("f", _edit(b_src["lib/libc.so"][1], rnd), 0o644)
    del b_dst["app/old.apk"]
    els, infos = [], []
    for nm, (src, dst) in zip(names, ((a_src, a_dst), (b_src, b_dst))):
        plan = fsdelta.diff_trees(src, dst, uid, gid)
        d, info = fsdelta.make_fs_delta(plan, flags2=F2_FS | F2_CHAIN)
        els.append(d)
        infos.append((nm, plan, src, dst, info))
    els.append(pf.partition_map_element(names))
    b, offs = pf.chain(els)
    parts = [{"name": nm, "type": 1} for nm in names]
    fs = []
    for i, (nm, plan, src, dst, info) in enumerate(infos):
        fs.append(dict(info, partition=nm, delta=i, source_tree="chain_fs_two.%s.src" % nm,
                       target_tree="chain_fs_two.%s.dst" % nm, source_tree_crc=fsdelta.tree_crc(src),
                       target_tree_crc=fsdelta.tree_crc(dst)))
        trees += [("chain_fs_two.%s.src" % nm, src), ("chain_fs_two.%s.dst" % nm, dst)]
    runs = [run(0, "done", partitions=parts, backup_buffers=0, applied=[0, 1], validate=0, matched=[0, 1],
                start="source", after="target", in_place=True,
                note="each partition's tree from its source to its target; the map matches in order"),
            run(0, "done", partitions=[parts[1], parts[0]], backup_buffers=0, applied=[0, 1], validate=0,
                matched=[1, 0], start="source", after="target", in_place=True,
                note="device records in the other order: the map still gives Data the first delta")]
    m = {"kind": "chain", "description": "Chain of two applicable file-system deltas (Data, Platform) and the "
                                         "partition map [Data, Platform], with their trees.",
         "deltas": [delta_record(e, offs[i], k) for i, (e, k) in enumerate(zip(els, ["fs", "fs", "map"]))],
         "partition_map": {"offset": offs[-1] + pf.PREFIX_SIZE, "names": names},
         "fs_partitions": fs, "runs": runs, "_trees": trees}
    for i in range(2):
        m["deltas"][i]["header"] = infos[i][4]["header"]
    return b, m


# ---- compressed-image deltas between two cramfs images ------------------------------------------

import cramdelta  # noqa: E402

COMPRESSED_CASES = []  # listed in compressed.txt (only when mkfs.cramfs is there)


def _compressed(name, pair, desc, ctype=None, note=None):
    def build():
        _, pm = CASES[pair]()
        files = dict(pm["_files"])
        old, new = files[pair + ".old"], files[pair + ".new"]
        d, h, info, vo, vn = cramdelta.make_cramfs_delta(old, new)
        runs = []
        if ctype is not None:
            # the same delta with another compression type in its flags, signature recomputed
            b = bytearray(d)
            b[16:20] = pf.u32((h["flags"] & ~0x1F) | ctype)
            d = pf.seal(bytes(b))
            h = dict(h, flags=(h["flags"] & ~0x1F) | ctype, deltaSig=pf.get_u32(d, 0))
            info = dict(info, compression_type=ctype)
            runs = [run(E["UNSUPPORTED_COMPRESSION"], "update_image", partitions=[{"name": "Kernel", "type": 0}],
                        start="old", after="start", note=note)]
        info.update(old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                    old_view_file=name + ".uold", new_view_file=name + ".unew",
                    source_tree=name + ".src", target_tree=name + ".dst", in_place=False,
                    made_by="mkfs.cramfs -N little TREE IMAGE", partition_size=(len(new) + 0x3FFFF) // 0x40000 * 0x40000)
        m = {"kind": "compressed", "description": desc, "deltas": [delta_record(d, 0, "image", h)],
             "compressed": info, "runs": runs,
             "_trees": [(name + ".src", dict(pm["_trees"])[pair + ".src"]),
                        (name + ".dst", dict(pm["_trees"])[pair + ".dst"])],
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", new),
                        (name + ".uold", vo), (name + ".unew", vn)]}
        return d, m
    build.__name__ = name
    if pair in CASES:
        CASES[name] = build
        COMPRESSED_CASES.append(name)


_compressed("cramd_small", "cram_small",
            "A cramfs compressed-image delta (type 3) between the two images of cram_small.")
_compressed("cramd_few_mib", "cram_few_mib",
            "A cramfs compressed-image delta (type 3) between the two images of cram_few_mib.")
_compressed("cramd_rofs", "cram_small",
            "cramd_small with compression type 2 (rofs, not accepted), resealed.", ctype=2,
            note="an unsupported compression type is refused before any write")

COMPRESSED_IN_PLACE_CASES = []  # listed in compressed_in_place.txt (only when mkfs.cramfs is there)


def _compressed_in_place(name, pair, sector, desc, damage=None):
    def build():
        _, pm = CASES[pair]()
        files = dict(pm["_files"])
        old, new = files[pair + ".old"], files[pair + ".new"]
        d, h, info, vo, vn = cramdelta.make_cramfs_delta(old, new, sector=sector, in_place=True, damage=damage)
        n = max(info["source_sectors"], info["target_sectors"])
        start = old + b"\xff" * (n * sector - len(old))
        written = [x for x in info["write_order"] if x >= info["source_sectors"]
                   or info["old_sector_sigs"][x] != info["new_sector_sigs"][x]]
        expect = imagedelta.expected_partition(start, new, written, sector)
        nb = info["numBuffers"]
        info.update(old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                    old_view_file=name + ".uold", new_view_file=name + ".unew",
                    source_tree=name + ".src", target_tree=name + ".dst",
                    made_by="mkfs.cramfs -N little TREE IMAGE", partition_size=len(start),
                    written_sectors=written,
                    block_writes={"target_blocks": len(written),
                                  "backup_blocks": sum(1 for b in info["buffers"] for r in b
                                                       if r["held_sector"] in written)})
        runs = [run(0, "done", partitions=[{"name": "Kernel", "type": 0}], backup_buffers=max(4, nb), applied=[0],
                    start="old", after="expect", note="then every backup block holds 0xFF")]
        if damage:
            runs = [run(E["CORRUPT"], "update_image", partitions=[{"name": "Kernel", "type": 0}],
                        backup_buffers=max(4, nb), start="old", after="start",
                        note="a damaged boundary record is refused at the section's set-up, before any write")]
        m = {"kind": "compressed", "description": desc, "deltas": [delta_record(d, 0, "image", h)],
             "compressed": info, "runs": runs,
             "_trees": [(name + ".src", dict(pm["_trees"])[pair + ".src"]),
                        (name + ".dst", dict(pm["_trees"])[pair + ".dst"])],
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", expect),
                        (name + ".uold", vo), (name + ".unew", vn)]}
        return d, m
    build.__name__ = name
    if pair in CASES:
        CASES[name] = build
        (DAMAGED_RECORD_CASES if damage else COMPRESSED_IN_PLACE_CASES).append(name)


DAMAGED_RECORD_CASES = []  # listed in damaged_records.txt (only when mkfs.cramfs is there)


_compressed_in_place("cramd_inplace_small", "cram_small", 0x4000,
                     "The cram_small delta planned for writing over its own source in 16 KiB sectors, "
                     "with whole-sector backup buffers.")
_compressed_in_place("cramd_inplace_few_mib", "cram_few_mib", 0x40000,
                     "The cram_few_mib delta planned for writing over its own source, with whole-sector "
                     "backup buffers.")
for _kind, _what in (("length", "its checkpoint's length word runs past the record's area"),
                     ("mode", "its checkpoint's mode byte is 30, out of range"),
                     ("bits", "its checkpoint's bit count is 33"),
                     ("saved", "its checkpoint announces more saved input than the area holds")):
    _compressed_in_place("cramd_bad_record_" + _kind, "cram_small", 0x4000,
                         "cramd_inplace_small with the target map's first boundary record damaged: %s "
                         "(resealed)." % _what, damage=_kind)

COMPRESSED_RUNS_CASES = []  # listed in compressed_in_place_runs.txt (only when mkfs.cramfs is there)


def _compressed_runs(name, pair, sector, desc):
    def build():
        _, pm = CASES[pair]()
        files = dict(pm["_files"])
        old, new = files[pair + ".old"], files[pair + ".new"]
        d, h, info, vo, vn = cramdelta.make_cramfs_runs_delta(old, new, sector=sector)
        n = max(info["source_sectors"], info["target_sectors"])
        start = old + b"\xff" * (n * sector - len(old))
        written = [x for x in info["write_order"] if x >= info["source_sectors"]
                   or info["old_sector_sigs"][x] != info["new_sector_sigs"][x]]
        expect = imagedelta.expected_partition(start, new, written, sector)
        nb = info["numBuffers"]
        own = sum(1 for b in info["buffers"] if b["kind"] == "own")
        cross = sum(1 for b in info["buffers"] if b["kind"] == "cross")
        info.update(old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                    old_view_file=name + ".uold", new_view_file=name + ".unew",
                    source_tree=name + ".src", target_tree=name + ".dst",
                    made_by="mkfs.cramfs -N little TREE IMAGE", partition_size=len(start),
                    written_sectors=written,
                    block_writes={"target_blocks": len(written),
                                  "backup_blocks": own * info["numOrdered"] + cross})
        runs = [run(0, "done", partitions=[{"name": "Kernel", "type": 0}], backup_buffers=max(4, nb), applied=[0],
                    start="old", after="expect", note="then every backup block holds 0xFF")]
        m = {"kind": "compressed", "description": desc, "deltas": [delta_record(d, 0, "image", h)],
             "compressed": info, "runs": runs,
             "_trees": [(name + ".src", dict(pm["_trees"])[pair + ".src"]),
                        (name + ".dst", dict(pm["_trees"])[pair + ".dst"])],
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", expect),
                        (name + ".uold", vo), (name + ".unew", vn)]}
        return d, m
    build.__name__ = name
    if pair in CASES:
        CASES[name] = build
        COMPRESSED_RUNS_CASES.append(name)


_compressed_runs("cramd_runs_small", "cram_small", 0x4000,
                 "The cram_small delta planned in place in 16 KiB sectors over the uncompressed views: the "
                 "sectors' view sizes in the plan, byte-run buffers of uncompressed source bytes; target "
                 "blocks read source bytes of sectors written before them.")
_compressed_runs("cramd_runs_few_mib", "cram_few_mib", 0x40000,
                 "The cram_few_mib delta planned in place over the uncompressed views, with byte-run "
                 "buffers of uncompressed source bytes (two own buffers: a sector's view outgrows it).")


# ---- code-aware image deltas between the two builds of the ARM/Thumb program --------------------

import codedelta  # noqa: E402

CODE_DELTA_CASES = []  # listed in code_deltas.txt (only when the ARM cross binutils are there)
CODE_SECTOR_CASES = []  # listed in code_deltas_sectors.txt (flash blocks other than 0x40000 bytes)
CODE_REFUSED_CASES = []  # listed in code_deltas_refused.txt
CODE_RANGED_CASES = []  # listed in code_deltas_ranged.txt


def _code_delta(name, pair, desc, get=None, sector=SEC, groups=None, ranged=False):
    def build():
        pm = get() if get else CASES[pair]()[1]
        c, files = pm["code"], dict(pm["_files"])
        old, new = files[pair + ".old"], files[pair + ".new"]
        regs = [(r["start"], r["type"]) for r in c["new_regions"]]
        d, h, info = codedelta.make_code_delta(old, new, c["old_base"], c["new_base"], regs,
                                               c["old_symbols"], c["new_symbols"], sector=sector,
                                               groups=groups(c, old) if groups else None, ranged=ranged)
        back = info.pop("_back", None)
        nsect = max(info["source_sectors"], info["target_sectors"])
        start = old + b"\xff" * (nsect * sector - len(old))
        expect = imagedelta.expected_partition(start, new, info["write_order"], sector)
        info.update(old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                    source_file=name + ".s", old_base=c["old_base"], new_base=c["new_base"],
                    old_symbols=c["old_symbols"], new_symbols=c["new_symbols"], old_regions=c["old_regions"],
                    new_regions=c["new_regions"], in_place=True, partition_size=len(start),
                    block_size=sector, old_size=len(old), new_size=len(new),
                    block_writes={"target_blocks": info["numOrdered"],
                                  "backup_blocks": (sum(x.get("runs", 1) for x in info["buffers"]) + h["numBuffers"])
                                  if info["numOrdered"] else 0})
        runs = [run(0, "done", partitions=IMAGE_PARTITION, applied=[0], start="old", after="expect",
                    note="then every backup block holds 0xFF"),
                run(0, "done", partitions=IMAGE_PARTITION, applied=[0], start="expect", after="expect",
                    note="already updated: the scout finds the section complete"),
                run(0, "done", op_mode=1, partitions=IMAGE_PARTITION, applied=[0], start="old", after="old"),
                run(0, "done", op_mode=6, partitions=IMAGE_PARTITION, applied=[0], start="expect", after="expect"),
                run(E["NOT_SOURCE"], "update_image", op_mode=1, partitions=IMAGE_PARTITION, applied=[0],
                    start="expect", after="expect", note="\"image is not A\""),
                run(E["NOT_TARGET"], "update_image", op_mode=6, partitions=IMAGE_PARTITION, applied=[0],
                    start="old", after="old", note="\"image is not B\"")]
        m = {"kind": "code", "description": desc, "deltas": [delta_record(d, 0, "image", h)], "code": info,
             "runs": runs,
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", expect),
                        (name + ".s", files[pair + ".s"])]}
        if back is not None:
            info["back_file"] = name + ".back"
            m["_files"].append((name + ".back", back))
        return d, m
    build.__name__ = name
    if get or pair in CASES:
        CASES[name] = build
        CODE_DELTA_CASES.append(name)


_code_delta("coded_rebased", "code_rebased",
            "A code-aware delta from the program at 0x8000 to the longer program at 0x10000.")
_code_delta("coded_insert", "code_insert",
            "A code-aware delta from the program to the longer program, both at 0x8000.")


def _rebase_pair():
    old, osyms, omade = _arm_build(0, 0x8000)
    new, nsyms, nmade = _arm_build(0, 0x10000)
    return {"code": {"old_base": 0x8000, "new_base": 0x10000, "old_symbols": osyms, "new_symbols": nsyms,
                     "old_regions": _regions(osyms, 0x8000), "new_regions": _regions(nsyms, 0x10000)},
            "_files": [("code_rebase_only.old", old), ("code_rebase_only.new", new),
                       ("code_rebase_only.s", open(CODE_SOURCE, "rb").read())]}


if "code_rebased" in CASES:
    _code_delta("coded_rebase_only", "code_rebase_only",
                "A code-aware delta from the program at 0x8000 to the same program at 0x10000.", get=_rebase_pair)


def _two_groups(c, old):
    # in the code (literal pools) only addresses below the pointer table are pointers; from
    # the table on, every address of the image
    base, ptrs = c["old_base"], c["old_symbols"]["ptrs"]
    return [(0, [(base, ptrs, -base)]), (ptrs - base, [(base, base + len(old), -base)])]


_code_delta("coded_groups", "code_insert",
            "coded_insert with its candidate ranges in two groups: below the pointer table's source "
            "position only addresses below the table are candidates, from it on every address of "
            "the image.", groups=_two_groups)


def _split_pair():
    old, osyms, omade = _arm_build(0, 0x8000, split=True)
    new, nsyms, nmade = _arm_build(1, 0x8000, split=True)
    return {"code": {"old_base": 0x8000, "new_base": 0x8000, "old_symbols": osyms, "new_symbols": nsyms,
                     "old_regions": _regions(osyms, 0x8000), "new_regions": _regions(nsyms, 0x8000)},
            "_files": [("code_split.old", old), ("code_split.new", new),
                       ("code_split.s", open(CODE_SOURCE, "rb").read())]}


if "code_rebased" in CASES:
    _code_delta("coded_sectors", "code_split",
                "A code-aware delta over sectors of 0x80 bytes between the builds with the Thumb BLs "
                "shifted by a halfword (SPLIT), both at 0x8000: Thumb long branches straddle sector ends.",
                get=_split_pair, sector=0x80)
    # flash blocks of 0x80 bytes: listed apart from the cases of 0x40000-byte blocks
    CODE_DELTA_CASES.remove("coded_sectors")
    CODE_SECTOR_CASES.append("coded_sectors")


def coded_flags_be():
    """coded_rebased with flags bit 31 cleared (resealed): the delta declares big-endian values
    over the little-endian program, so its pointer words are read the other way round and the
    target signature cannot match."""
    d, m = CASES["coded_rebased"]()
    b = bytearray(d)
    b[16:20] = pf.u32(pf.get_u32(d, 16) & 0x7FFFFFFF)
    d = pf.seal(bytes(b))
    m = dict(m, description="coded_rebased declaring big-endian values (flags bit 31 cleared, resealed): "
             "refused on the target signature, the partition untouched.")
    h = dict(m["deltas"][0]["header"], flags=m["deltas"][0]["header"]["flags"] & 0x7FFFFFFF,
             deltaSig=pf.get_u32(d, 0))
    m["deltas"] = [dict(m["deltas"][0], header=h)]
    m["runs"] = []  # the engine's answer to a rebuilt sector that misses its signature is its own
    m["_files"] = [("coded_flags_be" + f[len("coded_rebased"):], x) for f, x in m["_files"]]
    m["code"] = dict(m["code"], old_file="coded_flags_be.old", new_file="coded_flags_be.new",
                     expect_file="coded_flags_be.expect", source_file="coded_flags_be.s")
    return d, m


if "coded_rebased" in CASES:
    CASES["coded_flags_be"] = coded_flags_be
    CODE_REFUSED_CASES.append("coded_flags_be")


def _ranged_pair(base):
    def get():
        old, osyms, omade = _arm_build(0, 0x8000, ranged=True)
        new, nsyms, nmade = _arm_build(1, base, ranged=True)
        return {"code": {"old_base": 0x8000, "new_base": base, "old_symbols": osyms, "new_symbols": nsyms,
                         "old_regions": _regions(osyms, 0x8000), "new_regions": _regions(nsyms, base)},
                "_files": [("code_ranged.old", old), ("code_ranged.new", new),
                           ("code_ranged.s", open(CODE_RANGED_SOURCE, "rb").read())]}
    return get


if "code_rebased" in CASES:
    for _rn, _rb, _rs, _rd in (
            ("coded_ranged", 0x10000, SEC,
             "A ranged code-aware delta (flags2 bit 2) from the RANGED program at 0x8000 to the longer one at "
             "0x10000, whose swap_arm lies behind far_arm: the reverse pairs re-sorted, two constants in the "
             "pointer table turned over by the second selector."),
            ("coded_ranged_sectors", 0x10000, 0x80,
             "coded_ranged over sectors of 0x80 bytes: both selectors and the backward pass sector by sector."),
            ("coded_ranged_same_base", 0x8000, SEC,
             "A ranged code-aware delta between the RANGED builds both at 0x8000: the second selector all 0.")):
        _code_delta(_rn, "code_ranged", _rd, get=_ranged_pair(_rb), sector=_rs, ranged=True)
        CODE_DELTA_CASES.remove(_rn)
        CODE_RANGED_CASES.append(_rn)


# ---- streamed deltas with a compressed nested entry ---------------------------------------------

STREAMED_NESTED_COMPRESSED_CASES = []  # listed in streamed_nested_compressed.txt


def stream_nested_cramfs(old, rnd):
    files = dict(CASES["cram_small"]()[1]["_files"])
    co, cn = files["cram_small.old"], files["cram_small.new"]
    tail = bytearray(old[:2 * SEC])
    for _ in range(8):
        i = rnd.randrange(len(tail) - 100)
        tail[i:i + 100] = rnd.randbytes(100)
    src = co + b"\xff" * (SEC - len(co)) + old[:2 * SEC]
    new = cn + b"\xff" * (SEC - len(cn)) + bytes(tail)
    return (new, "cram_small's source image in sector 0, then two sectors of data; the target: cram_small's "
            "target image made by a compressed nested entry (type 3, cramfs), the data edited (copies and "
            "literals).", {"old": src, "sectors": 4, "nested": [(0, len(cn), 0, len(co), "cramfs")]})


if "cram_small" in CASES and len(CASES["cram_small"]()[1]["_files"][0][1]) < SEC:
    _streamed(stream_nested_cramfs)
    STREAMED_CASES.remove("stream_nested_cramfs")
    STREAMED_NESTED_COMPRESSED_CASES.append("stream_nested_cramfs")


# ---- compressed-image deltas of type 11 (two-layer codec) ---------------------------------------

import twolayer  # noqa: E402

COMPRESSED_TWO_LAYER_CASES = []  # listed in compressed_two_layer.txt


def _two_layer_files(rnd):
    files = [_text(rnd, 20000), rnd.randbytes(3000), _text(rnd, 9000) + bytes(5000)]
    new = [bytearray(f) for f in files]
    new[0][100:600] = _text(rnd, 500)
    new[2] = new[2][:4000] + _text(rnd, 2000) + new[2][4000:]
    return files, [bytes(f) for f in new] + [_text(rnd, 7000)]


def _two_layer(name, sector, desc):
    def build():
        of, nf = _two_layer_files(random.Random("two_layer"))
        old, _ = twolayer.make_archive(of)
        # the target's blocks take the words in another rotation, so the list is not the source's
        new, _ = twolayer.make_archive(nf, words=twolayer.INNER_WORDS[1:] + twolayer.INNER_WORDS[:1])
        d, h, info, vo, vn = twolayer.make_two_layer_delta(old, new, sector=sector)
        info.update(old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                    old_view_file=name + ".uold", new_view_file=name + ".unew", in_place=False,
                    partition_size=(len(new) + sector - 1) // sector * sector, block_size=sector)
        m = {"kind": "compressed", "description": desc, "deltas": [delta_record(d, 0, "image", h)],
             "compressed": info, "runs": [],
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", new),
                        (name + ".uold", vo), (name + ".unew", vn)]}
        return d, m
    build.__name__ = name
    CASES[name] = build
    COMPRESSED_TWO_LAYER_CASES.append(name)


_two_layer("twolayer_small", SEC,
           "A type-11 compressed-image delta between two archives of two-layer blocks (codec 9): edited, "
           "grown and new entries; the target map's parameter-word list gives each target block its word.")
_two_layer("twolayer_sectors", 0x4000,
           "twolayer_small in sectors of 0x4000 bytes: the blocks and the word list run across sector ends.")

COMPRESSED_TWO_LAYER_IN_PLACE_CASES = []  # listed in compressed_two_layer_in_place.txt


def _two_layer_in_place(name, sector, desc):
    def build():
        of, nf = _two_layer_files(random.Random("two_layer"))
        old, _ = twolayer.make_archive(of)
        new, _ = twolayer.make_archive(nf, words=twolayer.INNER_WORDS[1:] + twolayer.INNER_WORDS[:1])
        d, h, info, vo, vn = cramdelta.make_cramfs_runs_delta(old, new, sector=sector, two_layer=True)
        n = max(info["source_sectors"], info["target_sectors"])
        start = old + b"\xff" * (n * sector - len(old))
        written = [x for x in info["write_order"] if x >= info["source_sectors"]
                   or info["old_sector_sigs"][x] != info["new_sector_sigs"][x]]
        expect = imagedelta.expected_partition(start, new, written, sector)
        nb = info["numBuffers"]
        own = sum(1 for b in info["buffers"] if b["kind"] == "own")
        cross = sum(1 for b in info["buffers"] if b["kind"] == "cross")
        info.update(old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                    old_view_file=name + ".uold", new_view_file=name + ".unew", partition_size=len(start),
                    block_size=sector, written_sectors=written,
                    block_writes={"target_blocks": len(written),
                                  "backup_blocks": own * info["numOrdered"] + cross})
        runs = [run(0, "done", partitions=[{"name": "Kernel", "type": 0}], backup_buffers=max(4, nb), applied=[0],
                    start="old", after="expect", note="then every backup block holds 0xFF")]
        m = {"kind": "compressed", "description": desc, "deltas": [delta_record(d, 0, "image", h)],
             "compressed": info, "runs": runs,
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", expect),
                        (name + ".uold", vo), (name + ".unew", vn)]}
        return d, m
    build.__name__ = name
    CASES[name] = build
    COMPRESSED_TWO_LAYER_IN_PLACE_CASES.append(name)


_two_layer_in_place("twolayer_inplace_sectors", 0x4000,
                    "The twolayer pair planned in place in sectors of 0x4000 bytes over the views: view sizes "
                    "in the plan, byte-run buffers of uncompressed source bytes, each target block "
                    "recompressed with its own word of the target map's list.")
_two_layer_in_place("twolayer_inplace_small_sectors", 0x2000,
                    "The twolayer pair planned in place in sectors of 0x2000 bytes: two cross buffers, "
                    "target blocks reading source bytes of sectors written before them.")

STREAMED_NESTED_RUNS_CASES = []  # listed in streamed_nested_runs.txt


def stream_nested_cramfs_runs(old, rnd):
    files = dict(CASES["cram_few_mib"]()[1]["_files"])
    co, cn = files["cram_few_mib.old"], files["cram_few_mib.new"]
    k = (max(len(co), len(cn)) + SEC - 1) // SEC
    tail = bytearray(old[:2 * SEC])
    for _ in range(8):
        i = rnd.randrange(len(tail) - 100)
        tail[i:i + 100] = rnd.randbytes(100)
    src = co + b"\xff" * (k * SEC - len(co)) + old[:2 * SEC]
    new = cn + b"\xff" * (k * SEC - len(cn)) + bytes(tail)
    return (new, "cram_few_mib's source image over its first %d sectors, then two sectors of data; the target: "
            "cram_few_mib's target image made in place by one compressed nested entry (type 3) whose table is "
            "planned over the views with byte-run buffers (its later sectors read source bytes of sectors "
            "already written), the data edited (copies and literals)." % k,
            {"old": src, "sectors": k + 2, "nested": [(0, len(cn), 0, len(co), "cramfs_runs")]})


if "cram_few_mib" in CASES:
    _streamed(stream_nested_cramfs_runs)
    STREAMED_CASES.remove("stream_nested_cramfs_runs")
    STREAMED_NESTED_RUNS_CASES.append("stream_nested_cramfs_runs")


# ---- a cramfs image pair whose files include the ARM/Thumb program at two layouts ------------------

CRAMFS_CODE_CASES = []  # listed in cramfs_code.txt (only with mkfs.cramfs and the ARM cross binutils)


def _view_start(img, data):
    """Where a file's bytes begin in the image's uncompressed view."""
    regs = cramdelta.regions_of(img)
    v = cramdelta.view(img, regs)
    starts = [r["ustart"] for r in regs if r["ulen"] == len(data) and v[r["ustart"]:r["ustart"] + len(data)] == data]
    if len(starts) != 1:
        raise AssertionError("the program is not one region of the view")
    return starts[0]


def cram_code():
    name = "cram_code"
    rnd = random.Random(name)
    old_base, new_base = 0x8000, 0x10000
    old_prog, osyms, omade = _arm_build(0, old_base)
    new_prog, nsyms, nmade = _arm_build(1, new_base)
    src = _base_tree(rnd)
    src["etc/README"] = ("f", _text(rnd, 20000), 0o644)
    src["bin/prog"] = ("f", old_prog, 0o755)
    dst = dict(src)
    dst["bin/prog"] = ("f", new_prog, 0o755)
    dst["etc/README"] = ("f", _text(rnd, 300) + src["etc/README"][1][300:], 0o644)
    old, new = _cramfs_image(src), _cramfs_image(dst)
    ov, nv = _view_start(old, old_prog), _view_start(new, new_prog)
    nregs = _regions(nsyms, new_base)
    m = {"kind": "cramfs_code_pair",
         "description": "Two cramfs images of a small tree whose bin/prog is the ARM/Thumb program with its pointer "
                        "data and offset table, linked at 0x8000, then with inserted ARM and Thumb code at 0x10000 "
                        "(code_rebased's builds); etc/README edited. The code-aware compressed-image delta itself is "
                        "not built here.",
         "cramfs": {"old_file": name + ".old", "new_file": name + ".new", "source_tree": name + ".src",
                    "target_tree": name + ".dst", "old_size": len(old), "new_size": len(new),
                    "old_crc": zlib.crc32(old), "new_crc": zlib.crc32(new), "block_size": 4096,
                    "endianness": "little", "made_by": "mkfs.cramfs -N little TREE IMAGE", "delta": None},
         "code": {"file": "bin/prog", "old_base": old_base, "new_base": new_base,
                  "old_size": len(old_prog), "new_size": len(new_prog),
                  "old_symbols": osyms, "new_symbols": nsyms,
                  "old_regions": _regions(osyms, old_base), "new_regions": nregs,
                  "old_view_start": ov, "new_view_start": nv,
                  "new_view_regions": [dict(r, start=r["start"] + nv) for r in nregs],
                  "old_made_by": omade, "new_made_by": nmade},
         "runs": [], "_no_bin": True,
         "_trees": [(name + ".src", src), (name + ".dst", dst)],
         "_files": [(name + ".old", old), (name + ".new", new)]}
    return b"", m


if _have("cram_code", ["mkfs.cramfs", _AS, _LD, _OBJCOPY, _NM]):
    CASES["cram_code"] = cram_code
    CRAMFS_CODE_CASES.append("cram_code")


# ---- code-aware compressed-image deltas over cram_code's views -----------------------------------

import cramcode  # noqa: E402

COMPRESSED_CODE_CASES = []  # listed in compressed_code.txt


def _compressed_code(name, sector, desc):
    def build():
        _, pm = CASES["cram_code"]()
        files = dict(pm["_files"])
        old, new = files["cram_code.old"], files["cram_code.new"]
        c = pm["code"]
        op, _, _ = _arm_build(0, c["old_base"])
        np_, _, _ = _arm_build(1, c["new_base"])
        prog = {"old": op, "new": np_, "old_base": c["old_base"], "new_base": c["new_base"],
                "old_syms": c["old_symbols"], "new_syms": c["new_symbols"],
                "regions": [(r["start"], r["type"]) for r in c["new_regions"]]}
        d, h, info, vo, vn = cramcode.make_cramfs_code_delta(old, new, prog, sector=sector)
        info.update(old_file=name + ".old", new_file=name + ".new", expect_file=name + ".expect",
                    old_view_file=name + ".uold", new_view_file=name + ".unew",
                    source_tree=name + ".src", target_tree=name + ".dst", program=c["file"],
                    old_base=c["old_base"], new_base=c["new_base"],
                    made_by="mkfs.cramfs -N little TREE IMAGE",
                    partition_size=(len(new) + 0x3FFFF) // 0x40000 * 0x40000)
        m = {"kind": "compressed", "description": desc, "deltas": [delta_record(d, 0, "image", h)],
             "compressed": info, "runs": [],
             "_trees": [(name + ".src", dict(pm["_trees"])["cram_code.src"]),
                        (name + ".dst", dict(pm["_trees"])["cram_code.dst"])],
             "_files": [(name + ".old", old), (name + ".new", new), (name + ".expect", new),
                        (name + ".uold", vo), (name + ".unew", vn)]}
        return d, m
    build.__name__ = name
    if "cram_code" in CASES:
        CASES[name] = build
        COMPRESSED_CODE_CASES.append(name)


_compressed_code("cramd_code", 0x40000,
                 "A code-aware cramfs delta (type 3) between cram_code's images: one target sector, the whole "
                 "view one part; the program's branches, loads, pointers and offsets rewritten by the transforms.")
_compressed_code("cramd_code_sectors", 0x4000,
                 "cramd_code with 0x4000-byte sectors: four target sectors, each part of the view from its own "
                 "selector checkpoint; the program lies inside sector 0's part, away from every sector start.")
