#!/usr/bin/env python3
"""fota_pkgbuild: builds deployment packages, delta chains and image deltas for the update
agent's engine, each with a manifest of what the engine must answer. See README.md."""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pkgformat as pf  # noqa: E402
import suite  # noqa: E402


def flatten(obj, prefix=""):
    """The text form of a manifest: one "key value" line per leaf, keys joined by "."
    and list items by their index; integers in hex, null as "null"."""
    lines = []
    if isinstance(obj, dict):
        for k, v in obj.items():
            lines += flatten(v, prefix + "." + k if prefix else k)
    elif isinstance(obj, list):
        lines.append("%s.count 0x%X" % (prefix, len(obj)))
        for i, v in enumerate(obj):
            lines += flatten(v, "%s.%d" % (prefix, i))
    elif obj is None:
        lines.append("%s null" % prefix)
    elif isinstance(obj, bool):
        lines.append("%s %d" % (prefix, int(obj)))
    elif isinstance(obj, int):
        lines.append("%s 0x%X" % (prefix, obj))
    else:
        s = str(obj).replace("\\", "\\\\").replace("\n", "\\n")
        lines.append("%s %s" % (prefix, s))
    return lines


def write_case(outdir, name, data, manifest):
    manifest = dict(manifest)
    if manifest.pop("_no_bin", False):
        # a pair of images without a delta: no .bin file
        manifest = {"name": name, "file": None, "file_size": 0, **manifest}
    else:
        manifest = {"name": name, "file": name + ".bin", "file_size": len(data), **manifest}
        with open(os.path.join(outdir, name + ".bin"), "wb") as f:
            f.write(data)
    for tname, tree in manifest.pop("_trees", []):
        import fsdelta
        fsdelta.write_tree(os.path.join(outdir, tname), tree)
    for extra in manifest.pop("_files", []):
        with open(os.path.join(outdir, extra[0]), "wb") as f:
            f.write(extra[1])
    with open(os.path.join(outdir, name + ".json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=False)
        f.write("\n")
    with open(os.path.join(outdir, name + ".txt"), "w") as f:
        f.write("\n".join(flatten(manifest)) + "\n")


def cmd_suite(args):
    os.makedirs(args.outdir, exist_ok=True)
    names = args.only or list(suite.CASES)
    for n in names:
        if n not in suite.CASES:
            sys.exit("fota_pkgbuild: no case named %s" % n)
    for n in names:
        data, manifest = suite.CASES[n]()
        write_case(args.outdir, n, data, manifest)
    if not args.only:
        # in-place image cases need the engine's image update and a flash: listed apart
        images = [n for n in names if n in suite.IMAGE_CASES]
        apart = set(suite.IMAGE_CASES) | set(suite.FS_CASES) | set(suite.STREAMED_CASES) | set(suite.IFS_CASES) | set(suite.CRAMFS_CASES) | \
            set(suite.CODE_CASES) | set(suite.FS_CHAIN_CASES) | set(suite.COMPRESSED_CASES) | \
            set(suite.CODE_DELTA_CASES) | set(suite.COMPRESSED_IN_PLACE_CASES) | set(suite.STREAMED_NESTED_CASES) | \
            set(suite.CODE_SECTOR_CASES) | set(suite.CODE_REFUSED_CASES) | set(suite.CODE_RANGED_CASES) | \
            set(suite.STREAMED_NESTED_COMPRESSED_CASES) | set(suite.COMPRESSED_TWO_LAYER_CASES) | \
            set(suite.COMPRESSED_RUNS_CASES) | set(suite.COMPRESSED_TWO_LAYER_IN_PLACE_CASES) | \
            set(suite.STREAMED_NESTED_RUNS_CASES) | set(suite.STREAMED_NESTED_IFS_CASES) | set(suite.CRAMFS_CODE_CASES) | \
            set(suite.COMPRESSED_CODE_CASES) | set(suite.DAMAGED_RECORD_CASES)
        with open(os.path.join(args.outdir, "index.txt"), "w") as f:
            f.write("\n".join(n for n in names if n not in apart) + "\n")
        # file-system cases need the engine's file-system update and a tree to work on
        with open(os.path.join(args.outdir, "fs.txt"), "w") as f:
            f.write("\n".join(n for n in names if n in suite.FS_CASES) + "\n")
        with open(os.path.join(args.outdir, "fs_chains.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.FS_CHAIN_CASES))
        with open(os.path.join(args.outdir, "code.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.CODE_CASES))
        with open(os.path.join(args.outdir, "code_deltas.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.CODE_DELTA_CASES))
        with open(os.path.join(args.outdir, "compressed.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.COMPRESSED_CASES))
        with open(os.path.join(args.outdir, "code_deltas_sectors.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.CODE_SECTOR_CASES))
        with open(os.path.join(args.outdir, "code_deltas_refused.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.CODE_REFUSED_CASES))
        with open(os.path.join(args.outdir, "streamed_nested_compressed.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.STREAMED_NESTED_COMPRESSED_CASES))
        with open(os.path.join(args.outdir, "compressed_two_layer.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.COMPRESSED_TWO_LAYER_CASES))
        with open(os.path.join(args.outdir, "code_deltas_ranged.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.CODE_RANGED_CASES))
        with open(os.path.join(args.outdir, "streamed_nested.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.STREAMED_NESTED_CASES))
        with open(os.path.join(args.outdir, "compressed_in_place.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.COMPRESSED_IN_PLACE_CASES))
        with open(os.path.join(args.outdir, "damaged_records.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.DAMAGED_RECORD_CASES))
        with open(os.path.join(args.outdir, "compressed_in_place_runs.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.COMPRESSED_RUNS_CASES))
        with open(os.path.join(args.outdir, "compressed_two_layer_in_place.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.COMPRESSED_TWO_LAYER_IN_PLACE_CASES))
        with open(os.path.join(args.outdir, "streamed_nested_runs.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.STREAMED_NESTED_RUNS_CASES))
        with open(os.path.join(args.outdir, "streamed_nested_ifs.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.STREAMED_NESTED_IFS_CASES))
        with open(os.path.join(args.outdir, "compressed_code.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.COMPRESSED_CODE_CASES))
        with open(os.path.join(args.outdir, "cramfs_code.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.CRAMFS_CODE_CASES))
        with open(os.path.join(args.outdir, "cramfs.txt"), "w") as f:
            f.write("".join(n + "\n" for n in names if n in suite.CRAMFS_CASES))
        with open(os.path.join(args.outdir, "ifs.txt"), "w") as f:
            f.write("\n".join(n for n in names if n in suite.IFS_CASES) + "\n")
        with open(os.path.join(args.outdir, "streamed.txt"), "w") as f:
            f.write("\n".join(n for n in names if n in suite.STREAMED_CASES) + "\n")
        with open(os.path.join(args.outdir, "images.txt"), "w") as f:
            f.write("\n".join(images) + "\n")
        # cases left out for a missing tool are named, never dropped unseen
        with open(os.path.join(args.outdir, "missing.txt"), "w") as f:
            f.write("".join("%s %s\n" % (n, " ".join(t)) for n, t in sorted(suite.MISSING.items())))
        for n, t in sorted(suite.MISSING.items()):
            print("fota_pkgbuild: case %s not built: %s not on the PATH (scripts/setup installs it)"
                  % (n, ", ".join(t)), file=sys.stderr)
    return 0


def cmd_list(args):
    for n, fn in suite.CASES.items():
        print(n)
    return 0


def _int(s):
    return int(s, 0)


def cmd_package(args):
    comps = []
    for arg in args.component:
        try:
            cid, attr, path = arg.split(":", 2)
            with open(path, "rb") as f:
                delta = f.read()
        except (ValueError, OSError) as e:
            sys.exit("fota_pkgbuild: bad --component %r: %s" % (arg, e))
        comps.append({"id": _int(cid), "attr": _int(attr), "items": [], "delta": delta})
    data, layout = pf.package(comps, version=args.version)
    if args.bad_crc:
        data = data[:-4] + pf.u32(layout["signature"] ^ 1)
    with open(args.output, "wb") as f:
        f.write(data)
    print(json.dumps(layout))
    return 0


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        sys.exit("fota_pkgbuild: %s" % e)


def cmd_image(args):
    import imagedelta
    old, new = _read(args.old), _read(args.new)
    try:
        delta, h, info = imagedelta.make_image_delta(old, new, sector=args.sector, flags=args.flags,
                                                     max_buffers=args.max_buffers, mode=args.mode, ifs=args.ifs)
    except imagedelta.DeltaError as e:
        sys.exit("fota_pkgbuild: %s" % e)
    info.pop("_plain_streams", None)
    with open(args.output, "wb") as f:
        f.write(delta)
    if args.manifest:
        with open(args.manifest, "w") as f:
            json.dump({"header": h, "image": info}, f, indent=1)
            f.write("\n")
    print("delta %d bytes, %d of %d target sectors rewritten, %d buffers" %
          (len(delta), info["numOrdered"], info["target_sectors"], h["numBuffers"]))
    return 0


def cmd_apply(args):
    import apply_ref
    delta, old = _read(args.delta), _read(args.old)
    try:
        ifs = len(delta) >= 20 and int.from_bytes(delta[16:20], "little") & 0x20000000
        if args.power_cuts:
            for torn in (False, True):
                replay = apply_ref.ifs_power_cut_replay if ifs else apply_ref.power_cut_replay
                writes, failures = replay(delta, old, torn=torn)
                for f in failures:
                    print("cut after write %d (%s %d)%s: %s" % (f[0], f[1][0], f[1][1], " torn" if torn else "", f[2]))
                print("%d block writes, %d stops%s, %d failed" % (writes, writes, " torn" if torn else "",
                                                                 len(failures)))
                if failures:
                    return 1
            out = apply_ref.check_in_place(delta, old)
        elif args.in_place:
            out = apply_ref.check_in_place(delta, old)
        else:
            out = apply_ref.apply(delta, old)
    except apply_ref.ApplyError as e:
        sys.exit("fota_pkgbuild apply: %s" % e)
    with open(args.output, "wb") as f:
        f.write(out)
    return 0


def cmd_cramfs(args):
    import cramdelta
    old, new = _read(args.old), _read(args.new)
    try:
        if args.byte_runs:
            delta, h, info, vo, vn = cramdelta.make_cramfs_runs_delta(old, new, sector=args.sector)
        else:
            delta, h, info, vo, vn = cramdelta.make_cramfs_delta(old, new, sector=args.sector,
                                                                 in_place=args.in_place,
                                                                 records=not args.no_boundary_records,
                                                                 damage=args.damage_records)
    except (cramdelta.CramError, cramdelta.idl.DeltaError) as e:
        sys.exit("fota_pkgbuild: %s" % e)
    with open(args.output, "wb") as f:
        f.write(delta)
    if args.manifest:
        with open(args.manifest, "w") as f:
            json.dump({"header": h, "compressed": info}, f, indent=1)
            f.write("\n")
    if args.views:
        for ext, v in ((".uold", vo), (".unew", vn)):
            with open(args.views + ext, "wb") as f:
                f.write(v)
    print("delta %d bytes, %d literal and %d add bytes, %d target blocks" %
          (len(delta), info["literal_bytes"], info["add_bytes"], info["target_blocks"]))
    return 0


def cmd_archive(args):
    import twolayer
    try:
        img, words = twolayer.make_archive([_read(f) for f in args.files])
    except OSError as e:
        sys.exit("fota_pkgbuild: %s" % e)
    with open(args.output, "wb") as f:
        f.write(img)
    print("archive %d bytes, %d blocks" % (len(img), len(words)))
    return 0


def cmd_two_layer(args):
    import twolayer
    old, new = _read(args.old), _read(args.new)
    try:
        if args.in_place:
            import cramdelta
            delta, h, info, vo, vn = cramdelta.make_cramfs_runs_delta(old, new, sector=args.sector, two_layer=True)
        else:
            delta, h, info, vo, vn = twolayer.make_two_layer_delta(old, new, sector=args.sector)
    except (twolayer.ArchiveError, twolayer.idl.DeltaError, ValueError) as e:
        sys.exit("fota_pkgbuild: %s" % e)
    with open(args.output, "wb") as f:
        f.write(delta)
    if args.manifest:
        with open(args.manifest, "w") as f:
            json.dump({"header": h, "compressed": info}, f, indent=1)
            f.write("\n")
    if args.views:
        for ext, v in ((".uold", vo), (".unew", vn)):
            with open(args.views + ext, "wb") as f:
                f.write(v)
    print("delta %d bytes, %d literal and %d add bytes, %d target blocks" %
          (len(delta), info["literal_bytes"], info["add_bytes"], info["target_blocks"]))
    return 0


def cmd_apply_compressed(args):
    import apply_ref
    import cramapply
    delta, old = _read(args.delta), _read(args.old)
    try:
        if args.in_place or args.power_cuts:
            if args.power_cuts:
                for torn in (False, True):
                    writes, failures = cramapply.power_cut_replay(delta, old, torn=torn)
                    print("%d block writes, %d stops%s, %d failed" % (writes, writes, " torn" if torn else "",
                                                                      len(failures)))
                    for f in failures:
                        print("  " + f)
                    if failures:
                        sys.exit("fota_pkgbuild apply-compressed: a resumed run went wrong")
            out, nb = cramapply.in_place(delta, old)
            vo = vn = None
        else:
            out, vo, vn = cramapply.apply(delta, old)
    except apply_ref.ApplyError as e:
        sys.exit("fota_pkgbuild apply-compressed: %s" % e)
    with open(args.output, "wb") as f:
        f.write(out)
    if args.views and vo is not None:
        for ext, v in ((".uold", vo), (".unew", vn)):
            with open(args.views + ext, "wb") as f:
                f.write(v)
    return 0


def cmd_code(args):
    import codedelta
    try:
        with open(args.pair) as f:
            pair = json.load(f)
        c = pair["code"]
        here = os.path.dirname(os.path.abspath(args.pair))
        old, new = _read(os.path.join(here, c["old_file"])), _read(os.path.join(here, c["new_file"]))
        regs = [(r["start"], r["type"]) for r in c["new_regions"]]
        delta, h, info = codedelta.make_code_delta(old, new, c["old_base"], c["new_base"], regs,
                                                   c["old_symbols"], c["new_symbols"], sector=args.sector,
                                                   ranged=args.ranged)
        info.pop("_back", None)
    except (OSError, ValueError, KeyError, TypeError, codedelta.idl.DeltaError) as e:
        sys.exit("fota_pkgbuild: %s" % e)
    with open(args.output, "wb") as f:
        f.write(delta)
    if args.manifest:
        with open(args.manifest, "w") as f:
            json.dump({"header": h, "code": info}, f, indent=1)
            f.write("\n")
    print("delta %d bytes, %d copied and %d literal bytes, %d selector bits" %
          (len(delta), info["copied_bytes"], info["literal_bytes"], info["selector_bits"]))
    return 0


def cmd_apply_code(args):
    import apply_ref
    import codeapply
    delta, old = _read(args.delta), _read(args.old)
    try:
        if args.power_cuts:
            for torn in (False, True):
                writes, failures = codeapply.power_cut_replay(delta, old, torn=torn)
                for x in failures:
                    print("cut after write %d (%s %d)%s: %s" % (x[0], x[1][0], x[1][1], " torn" if torn else "", x[2]))
                print("%d block writes, %d stops%s, %d failed" % (writes, writes, " torn" if torn else "",
                                                                 len(failures)))
                if failures:
                    return 1
            out = codeapply.in_place(delta, old)
        elif args.backward:
            out = codeapply.backward(delta, old)
        elif args.in_place:
            out = codeapply.in_place(delta, old)
        else:
            out = codeapply.apply(delta, old)
    except apply_ref.ApplyError as e:
        sys.exit("fota_pkgbuild apply-code: %s" % e)
    with open(args.output, "wb") as f:
        f.write(out)
    return 0


def cmd_stream(args):
    import imagedelta
    data = _read(args.input)
    try:
        if args.mode == 0xFF:
            out = imagedelta.block_stream(data)
        elif args.mode:
            out = imagedelta.lzma_stream(data)
        else:
            out = data
    except imagedelta.DeltaError as e:
        sys.exit("fota_pkgbuild: %s" % e)
    with open(args.output, "wb") as f:
        f.write(out)
    return 0


def cmd_reseal(args):
    data = _read(args.input)
    try:
        out, report = pf.reseal(data)
    except pf.ResealError as e:
        sys.exit("fota_pkgbuild reseal: %s: %s" % (args.input, e))
    for n in report["notes"]:
        print("fota_pkgbuild reseal: %s: %s" % (args.input, n), file=sys.stderr)
    with open(args.output, "wb") as f:
        f.write(out)
    print(json.dumps(report))
    return 0


def cmd_fs(args):
    import fsdelta
    try:
        src, _, _ = fsdelta.read_tree(args.src)
        dst, uid, gid = fsdelta.read_tree(args.dst)
        plan = fsdelta.diff_trees(src, dst, uid, gid)
        delta, info = fsdelta.make_fs_delta(plan, chunk=args.chunk, mode=args.mode)
    except (fsdelta.FsError, OSError) as e:
        sys.exit("fota_pkgbuild fs: %s" % e)
    with open(args.output, "wb") as f:
        f.write(delta)
    if args.manifest:
        with open(args.manifest, "w") as f:
            json.dump({"fs": info}, f, indent=1)
            f.write("\n")
    h = info["header"]
    print("delta %d bytes: %d patched, %d moved, %d new, %d deleted, %d folders created, %d deleted, "
          "%d links created, %d removed" % (len(delta), h["P"], h["M"], h["N"], h["D"], h["C"], h["F"], h["L"], h["U"]))
    return 0


def cmd_apply_fs(args):
    import apply_ref
    import fsapply
    delta = _read(args.delta)
    if not os.path.isdir(args.tree):
        sys.exit("fota_pkgbuild apply-fs: %s: not a folder" % args.tree)
    try:
        fsapply.apply_tree(delta, args.tree)
    except (apply_ref.ApplyError, OSError) as e:
        sys.exit("fota_pkgbuild apply-fs: %s" % e)
    return 0


def cmd_streamed(args):
    import streamdelta
    old, new = _read(args.old), _read(args.new)
    if args.sector <= 0 or args.new_offset % args.sector or not 1 <= args.streams <= 254:
        sys.exit("fota_pkgbuild streamed: the sector size must be positive, the target offset a multiple of it "
                 "and the literal streams 1 to 254")
    delta, info = streamdelta.make_streamed_delta(old, new, sector=args.sector, old_offset=args.old_offset,
                                                  new_offset=args.new_offset, literal_streams=args.streams)
    with open(args.output, "wb") as f:
        f.write(delta)
    if args.manifest:
        with open(args.manifest, "w") as f:
            json.dump({"streamed": info}, f, indent=1)
            f.write("\n")
    print("delta %d bytes, %d entries: %d bytes copied, %d literal" %
          (len(delta), len(info["entries"]), info["copied_bytes"], info["literal_bytes"]))
    return 0


def cmd_apply_streamed(args):
    import apply_ref
    import streamapply
    delta, part = _read(args.delta), _read(args.partition)
    try:
        if args.power_cuts:
            for torn in (False, True):
                writes, out, failures = streamapply.power_cut_replay(delta, part, torn=torn)
                for f in failures:
                    print("cut after write %d%s: %s" % (f[0], " torn" if torn else "", f[1]))
                print("%d block writes, %d stops%s, %d failed" % (writes, writes, " torn" if torn else "",
                                                                 len(failures)))
                if failures:
                    return 1
        else:
            out = streamapply.apply(delta, part)
    except apply_ref.ApplyError as e:
        sys.exit("fota_pkgbuild apply-streamed: %s" % e)
    with open(args.output, "wb") as f:
        f.write(out)
    return 0


def cmd_crc(args):
    with open(args.file, "rb") as f:
        data = f.read()
    print("0x%08x" % pf.crc32(data))
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(prog="fota_pkgbuild", description=__doc__)
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("suite", help="write every case (or the named ones) into a directory")
    s.add_argument("outdir")
    s.add_argument("--only", nargs="+", metavar="NAME")
    s.set_defaults(fn=cmd_suite)
    s = sub.add_parser("list", help="print the case names")
    s.set_defaults(fn=cmd_list)
    s = sub.add_parser("package", help="wrap delta files into a deployment package")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--component", action="append", required=True, metavar="ID:ATTR:DELTAFILE")
    s.add_argument("--version", type=_int, default=pf.PACKAGE_VERSION)
    s.add_argument("--bad-crc", action="store_true")
    s.set_defaults(fn=cmd_package)
    s = sub.add_parser("image", help="an in-place image delta from a source and a target image")
    s.add_argument("old")
    s.add_argument("new")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--manifest", help="write the header and plan as JSON")
    s.add_argument("--flags", type=_int, default=0, help="header flags word (0x80: QWLT record)")
    s.add_argument("--sector", type=_int, default=pf.BLOCK_SIZE)
    s.add_argument("--max-buffers", type=_int, default=4)
    s.add_argument("--mode", type=_int, default=0, help="stream mode byte: 0 plain, 0x01-0xFE LZMA, 0xFF block")
    s.add_argument("--ifs", action="store_true", help="IFS mode (flags 0x20000000): the engine places the buffers")
    s.set_defaults(fn=cmd_image)
    s = sub.add_parser("apply", help="reference applier: rebuild the target from a source and a delta")
    s.add_argument("delta")
    s.add_argument("old", help="source image (with --in-place: the whole source partition)")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--in-place", action="store_true", help="replay the write order and buffers over the partition")
    s.add_argument("--power-cuts", action="store_true", help="with --in-place: stop after every block write and resume")
    s.set_defaults(fn=cmd_apply)
    s = sub.add_parser("stream", help="one delta stream from a file's bytes, stored as a mode byte says")
    s.add_argument("input")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--mode", type=_int, required=True, help="0 plain, 0xFF block mode, other values LZMA-alone")
    s.set_defaults(fn=cmd_stream)
    s = sub.add_parser("reseal", help="recompute every package and delta signature of a damaged file")
    s.add_argument("input")
    s.add_argument("-o", "--output", required=True)
    s.set_defaults(fn=cmd_reseal)
    s = sub.add_parser("fs", help="a file-system delta from a source tree to a target tree")
    s.add_argument("src")
    s.add_argument("dst")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--manifest", help="write the records as JSON")
    s.add_argument("--chunk", type=_int, default=0x1000, help="chunk size of the patched files")
    s.add_argument("--mode", type=_int, default=0, help="stream mode byte of the patched files' streams")
    s.set_defaults(fn=cmd_fs)
    s = sub.add_parser("apply-fs", help="reference applier: apply a file-system delta in place to a tree")
    s.add_argument("delta")
    s.add_argument("tree")
    s.set_defaults(fn=cmd_apply_fs)
    s = sub.add_parser("streamed", help="a streamed image delta (flags2 0x40)")
    s.add_argument("old")
    s.add_argument("new")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--manifest")
    s.add_argument("--sector", type=_int, default=pf.BLOCK_SIZE)
    s.add_argument("--old-offset", type=_int, default=0)
    s.add_argument("--new-offset", type=_int, default=0)
    s.add_argument("--streams", type=_int, default=2, help="number of literal streams")
    s.set_defaults(fn=cmd_streamed)
    s = sub.add_parser("apply-streamed", help="reference applier: the partition after a streamed delta")
    s.add_argument("delta")
    s.add_argument("partition", help="the whole partition before the update (source at its offset)")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--power-cuts", action="store_true",
                   help="stop after every sector write (whole and torn) and run the update again")
    s.set_defaults(fn=cmd_apply_streamed)
    s = sub.add_parser("cramfs", help="a compressed-image delta (type 3) between two cramfs images")
    s.add_argument("old")
    s.add_argument("new")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--manifest")
    s.add_argument("--sector", type=_int, default=pf.BLOCK_SIZE)
    s.add_argument("--views", help="also write the uncompressed views as VIEWS.uold and VIEWS.unew")
    s.add_argument("--in-place", action="store_true",
                   help="plan the delta for writing over its own source, with whole-sector backup buffers")
    s.add_argument("--byte-runs", action="store_true",
                   help="plan it in place over the uncompressed views: sector view sizes, byte-run buffers")
    s.add_argument("--no-boundary-records", action="store_true",
                   help="leave the per-sector boundary records out (empty record lists)")
    s.add_argument("--damage-records", choices=("length", "mode", "bits", "saved"),
                   help="spoil the target map's first boundary record (refusal tests)")
    s.set_defaults(fn=cmd_cramfs)
    s = sub.add_parser("apply-compressed", help="reference applier of a compressed-image delta")
    s.add_argument("delta")
    s.add_argument("old")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--views", help="also write the uncompressed views as VIEWS.uold and VIEWS.unew")
    s.add_argument("--in-place", action="store_true",
                   help="OLD is the whole partition, rebuilt sector by sector over itself with the backup buffers")
    s.add_argument("--power-cuts", action="store_true",
                   help="with --in-place: also stop after every block write (whole and torn) and resume")
    s.set_defaults(fn=cmd_apply_compressed)
    s = sub.add_parser("archive", help="an archive image of two-layer blocks holding the files")
    s.add_argument("files", nargs="+")
    s.add_argument("-o", "--output", required=True)
    s.set_defaults(fn=cmd_archive)
    s = sub.add_parser("two-layer", help="a compressed-image delta of type 11 between two archive images")
    s.add_argument("old")
    s.add_argument("new")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--manifest")
    s.add_argument("--sector", type=_int, default=pf.BLOCK_SIZE)
    s.add_argument("--views", help="also write the uncompressed views as VIEWS.uold and VIEWS.unew")
    s.add_argument("--in-place", action="store_true",
                   help="plan it in place over the uncompressed views: sector view sizes, byte-run buffers")
    s.set_defaults(fn=cmd_two_layer)
    s = sub.add_parser("code", help="a code-aware delta between the two images of a code pair manifest")
    s.add_argument("pair", help="the code pair's manifest (NAME.json of a code.txt case)")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--manifest")
    s.add_argument("--sector", type=_int, default=pf.BLOCK_SIZE)
    s.add_argument("--ranged", action="store_true",
                   help="ranged mapping: second pair table, backward tables and second selector")
    s.set_defaults(fn=cmd_code)
    s = sub.add_parser("apply-code", help="reference applier of a code-aware delta")
    s.add_argument("delta")
    s.add_argument("old", help="the source image (out of place) or the whole partition (--in-place)")
    s.add_argument("-o", "--output", required=True)
    s.add_argument("--in-place", action="store_true", help="rebuild over the partition with backup buffers")
    s.add_argument("--power-cuts", action="store_true", help="in place, stopping after every block write")
    s.add_argument("--backward", action="store_true",
                   help="OLD is the target image: the transforms backward give the moved source bytes")
    s.set_defaults(fn=cmd_apply_code)
    s = sub.add_parser("crc", help="print the CRC-32 of a file")
    s.add_argument("file")
    s.set_defaults(fn=cmd_crc)
    args = ap.parse_args(argv)
    return args.fn(args)


if __name__ == "__main__":
    sys.exit(main())
