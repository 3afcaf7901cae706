#!/usr/bin/env python3
"""File-system deltas: the suite's fs cases read back by hand (struct, zlib, lzma), applied by
the reference applier to a copy of the source tree and held against the target tree by
`diff -r` and `find` (modes and link targets); hostile ones refused with the tree unchanged."""

import json
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402

APPLICABLE = ["fs_rename", "fs_patch", "fs_new_delete", "fs_folders", "fs_links", "fs_modes", "fs_mixed", "pkg_fs_mixed",
              "fs_may_flags"]
HOSTILE = ["fs_hostile_new_dotdot", "fs_hostile_delete_dotdot", "fs_hostile_move_dotdot", "fs_hostile_link_absolute",
           "fs_hostile_link_up", "fs_hostile_utf16_dotdot"]


def builder(*args, check=True):
    p = subprocess.run([sys.executable, BUILDER] + list(args), capture_output=True, text=True)
    if check and p.returncode:
        raise AssertionError("fota_pkgbuild %s: %d %s" % (" ".join(args), p.returncode, p.stderr))
    return p


def listing(root):
    """Path, type, mode and link target of every entry, from find (not from Python)."""
    out = subprocess.run(["find", ".", "-printf", "%P %y %m %l\\n"], cwd=root, capture_output=True, text=True,
                         check=True).stdout
    return sorted(out.splitlines())


def same_tree(a, b):
    d = subprocess.run(["diff", "-r", "--no-dereference", a, b], capture_output=True, text=True)
    return d.returncode == 0 and listing(a) == listing(b), d.stdout + d.stderr


def copy_tree(src, dst):
    subprocess.run(["cp", "-a", src, dst], check=True)


class FsSuite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "fs.txt")) as f:
            cls.names = f.read().split()
        cls.cases = {}
        for n in cls.names:
            with open(os.path.join(cls.dir, n + ".json")) as f:
                m = json.load(f)
            with open(os.path.join(cls.dir, n + ".bin"), "rb") as f:
                whole = f.read()
            # the delta itself (a package holds it at its index entry's offset)
            d = m["deltas"][0]
            cls.cases[n] = (m, whole[d["offset"]:d["offset"] + d["size"]])
            with open(os.path.join(cls.tmp.name, n + ".delta"), "wb") as f:
                f.write(cls.cases[n][1])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def work(self, name):
        w = os.path.join(self.tmp.name, "work-" + self.id().rsplit(".", 1)[-1] + "-" + name)
        shutil.rmtree(w, ignore_errors=True)
        copy_tree(os.path.join(self.dir, name + ".src"), w)
        return w

    def test_lists(self):
        self.assertEqual(sorted(self.names), sorted(APPLICABLE + HOSTILE))
        for other in ("index.txt", "images.txt"):
            with open(os.path.join(self.dir, other)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), other)

    def test_header_and_signatures(self):
        for n, (m, data) in self.cases.items():
            h = m["fs"]["header"]
            if m["kind"] == "fs":
                self.assertEqual(m["file_size"], len(data), n)
            self.assertEqual(struct.unpack_from("<I", data, 4)[0], len(data), n)
            self.assertEqual(struct.unpack_from("<I", data, 0)[0], zlib.crc32(data[4:]), n)
            self.assertEqual(struct.unpack_from("<4I", data, 8), (70150, 70150, 0, 0x80), n)
            self.assertEqual(struct.unpack_from("<I", data, 28)[0], h["chunk_size"], n)
            M, P, N, D, F, C, U, L = struct.unpack_from("<8H", data, 40)
            fs = m["fs"]
            self.assertEqual((M, P, N, D, F, C, U, L),
                             (len(fs["moved"]), len(fs["patched"]), len(fs["new"]), len(fs["files_deleted"]),
                              len(fs["folders_deleted"]), len(fs["folders_created"]), len(fs["links_removed"]),
                              len(fs["links_created"])), n)
            self.assertEqual(fs["metadata_offset"], 56 + 4 * (2 * P + M + N), n)
            sigs = struct.unpack_from("<%dI" % (2 * P + M + N), data, 56)
            src = os.path.join(self.dir, n + ".src")
            dst = os.path.join(self.dir, n + ".dst")

            def crc(root, name):
                with open(os.path.join(root, name), "rb") as f:
                    return zlib.crc32(f.read())
            for i, r in enumerate(fs["patched"]):
                self.assertEqual(sigs[2 * i], crc(src, r["source"]), n)
                if fs["target_tree"]:
                    self.assertEqual(sigs[2 * i + 1], crc(dst, r["target"]), n)
            for i, r in enumerate(fs["moved"]):
                if os.path.exists(os.path.join(src, r["source"])):
                    self.assertEqual(sigs[2 * P + i], crc(src, r["source"]), n)
                else:
                    self.assertTrue(r["may_be_absent"], n)
                    self.assertEqual(sigs[2 * P + i], r["crc"], n)
            # the metadata is one LZMA-alone stream of the announced length
            ln = struct.unpack_from("<I", data, 36)[0]
            raw = data[fs["metadata_offset"]:fs["metadata_offset"] + ln]
            self.assertEqual(struct.unpack_from("<Q", raw, 5)[0], fs["decoded_metadata_length"], n)
            meta = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(raw)
            self.assertEqual(len(meta), fs["decoded_metadata_length"], n)
            area = struct.unpack_from("<I", data, 32)[0]
            self.assertLessEqual(area + 4 * (4 * P + 2 * M + 3 * N + C + L), len(meta), n)
            # new files: their LZMA streams hold the target's bytes
            for i, r in enumerate(fs["new"]):
                raw = data[r["stream_offset"]:r["stream_offset"] + r["stream_length"]]
                size = struct.unpack_from("<Q", raw, 5)[0]
                got = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(raw, max_length=size) if size else b""
                self.assertEqual(len(got), r["size"], n)
                self.assertEqual(zlib.crc32(got), sigs[2 * P + M + i], n)
                if fs["target_tree"]:
                    with open(os.path.join(dst, r["name"]), "rb") as f:
                        self.assertEqual(got, f.read(), n)
            # the file deltas follow the metadata, the new files' streams follow them
            end = fs["metadata_offset"] + ln
            for r in fs["patched"]:
                self.assertEqual(r["delta_offset"], end, n)
                self.assertEqual(data[end] & 15, r["numBuffers"], n)
                self.assertEqual(data[end] >> 4, 0, n)
                lens = struct.unpack_from("<6I", data, end + 2)
                self.assertEqual(26 + sum(lens), r["delta_length"], n)
                end += r["delta_length"]
            for r in fs["new"]:
                self.assertEqual(r["stream_offset"], end, n)
                end += r["stream_length"]
            self.assertEqual(end, len(data), n)

    def test_what_each_case_holds(self):
        want = {  # (record list, at least this many) per case
            "fs_rename": [("moved", 2)], "fs_patch": [("patched", 5)],
            "fs_new_delete": [("new", 4), ("files_deleted", 2)],
            "fs_folders": [("folders_created", 4), ("folders_deleted", 3), ("files_deleted", 1)],
            "fs_links": [("links_created", 4), ("links_removed", 2)], "fs_modes": [("moved", 2), ("folders_created", 1)],
            "fs_mixed": [("patched", 3), ("moved", 2), ("new", 1), ("folders_deleted", 1), ("links_removed", 2)],
        }
        for n, items in want.items():
            fs = self.cases[n][0]["fs"]
            for k, c in items:
                self.assertGreaterEqual(len(fs[k]), c, (n, k))
        p = {r["target"]: r for r in self.cases["fs_patch"][0]["fs"]["patched"]}
        self.assertFalse(p["lib/hw/libm.so"]["keep_name"])
        self.assertEqual(p["lib/hw/libm.so"]["source"], "lib/libm.so")
        self.assertTrue(any(len(r["write_order"]) >= 2 for r in p.values()))
        self.assertLess(p["bin/toolbox"]["target_size"], p["bin/toolbox"]["source_size"])
        self.assertGreater(p["lib/libc.so"]["target_size"], p["lib/libc.so"]["source_size"])
        modes = self.cases["fs_modes"][0]["fs"]
        self.assertTrue(all(r["keep_name"] for r in modes["moved"]))
        want = "4750" if len("4750:%d:%d" % (os.getuid(), os.getgid())) <= 13 else "750"
        self.assertTrue([r for r in modes["moved"] if r["target"] == "bin/toolbox"][0]["attributes"].startswith(want))

    def test_applied_tree_equals_target(self):
        for n in APPLICABLE:
            w = self.work(n)
            builder("apply-fs", os.path.join(self.tmp.name, n + ".delta"), w)
            ok, why = same_tree(w, os.path.join(self.dir, n + ".dst"))
            self.assertTrue(ok, "%s: %s" % (n, why))
            # and the source tree was really different
            self.assertFalse(same_tree(os.path.join(self.dir, n + ".src"), os.path.join(self.dir, n + ".dst"))[0], n)

    def test_hostile_refused_before_any_change(self):
        for n in HOSTILE:
            m, data = self.cases[n]
            self.assertIsNone(m["fs"]["target_tree"], n)
            self.assertTrue(m["runs"][0]["must_fail"], n)
            self.assertIsNone(m["runs"][0]["result"], n)
            self.assertEqual(m["runs"][0]["after"], "start", n)
            w = self.work(n)
            before = listing(w)
            p = builder("apply-fs", os.path.join(self.tmp.name, n + ".delta"), w, check=False)
            self.assertEqual(p.returncode, 1, n)
            self.assertIn("leads out of the tree", p.stderr, n)
            self.assertEqual(listing(w), before, n)
            self.assertTrue(same_tree(w, os.path.join(self.dir, n + ".src"))[0], n)
            self.assertFalse(os.path.lexists(os.path.join(os.path.dirname(w), "escape")), n)
            self.assertFalse(os.path.lexists(os.path.join(os.path.dirname(w), "moved")), n)

    def test_hostile_name_is_in_the_delta(self):
        # the bad record is really in the metadata (in the UTF-16 case as UTF-16 units)
        for n in HOSTILE:
            m, data = self.cases[n]
            fs = m["fs"]
            ln = struct.unpack_from("<I", data, 36)[0]
            meta = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(
                data[fs["metadata_offset"]:fs["metadata_offset"] + ln])
            name = fs["hostile"]["name"]
            enc = name.encode("utf-16-le") if "utf16" in n else name.encode()
            self.assertIn(enc, meta, n)

    def test_runs_follow_the_trees(self):
        for n in APPLICABLE:
            m, _ = self.cases[n]
            fs = m["fs"]
            src, dst = os.path.join(self.dir, n + ".src"), os.path.join(self.dir, n + ".dst")

            def holds(root, name, crc):
                p = os.path.join(root, name)
                if os.path.islink(p) or not os.path.isfile(p):
                    return False
                with open(p, "rb") as f:
                    return zlib.crc32(f.read()) == crc
            target_in_source = all(holds(src, r["target"], r["target_crc"]) for r in fs["patched"]) and \
                all(holds(src, r["target"], r["crc"]) or r["may_be_absent"] for r in fs["moved"]) and \
                all(holds(src, r["name"], r["crc"]) for r in fs["new"])
            source_in_target = all(holds(dst, r["source"], r["source_crc"]) for r in fs["patched"]) and \
                all(holds(dst, r["source"], r["crc"]) or r["may_be_absent"] for r in fs["moved"])
            got = {(r["op_mode"], r["start"]): r["result"] for r in m["runs"]}
            self.assertEqual(got[(0, "source")], 0, n)
            self.assertEqual(got[(1, "source")], 0, n)
            self.assertEqual(got[(6, "target")], 0, n)
            self.assertEqual(got.get((1, "target"), 0), 0 if source_in_target else 0x8000013E, n)
            self.assertEqual(got.get((6, "source"), 0), 0 if target_in_source else 0x8000013F, n)
            self.assertTrue(all(r["in_place"] and r["partitions"] == [{"name": "Data", "type": 1}]
                                for r in m["runs"]), n)

    def test_may_flags(self):
        m, data = self.cases["fs_may_flags"]
        fs = m["fs"]
        mv = [r for r in fs["moved"] if r["source"] == "opt/maybe.bin"]
        nw = [r for r in fs["new"] if r["name"] == "etc/init.rc"]
        self.assertEqual(len(mv), 1)
        self.assertTrue(nw[0]["may_exist"])
        # the flags as written: bit 30 of the size words (tables 2 and 3)
        ln = struct.unpack_from("<I", data, 36)[0]
        meta = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(
            data[fs["metadata_offset"]:fs["metadata_offset"] + ln])
        P, M, N = len(fs["patched"]), len(fs["moved"]), len(fs["new"])
        t = struct.unpack_from("<%dI" % (P + M + N), meta, fs["header"]["string_area_size"])
        i = fs["moved"].index(mv[0])
        self.assertEqual(t[P + i], 3000 | 0x40000000)
        j = fs["new"].index(nw[0])
        self.assertEqual(t[P + M + j] & 0x40000000, 0x40000000)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "fs_may_flags.src/opt/maybe.bin")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "fs_may_flags.dst/opt/maybe2.bin")))
        got = {(r["op_mode"], r["start"]): r["result"] for r in m["runs"]}
        self.assertEqual(got.get((6, "source")), 0x8000013F)  # the patch is not done there

    def test_package(self):
        m, data = self.cases["pkg_fs_mixed"]
        with open(os.path.join(self.dir, "pkg_fs_mixed.bin"), "rb") as f:
            whole = f.read()
        self.assertEqual(whole[:20], b"TollwayEFDPackage\0\0\0")
        self.assertEqual(struct.unpack_from("<I", whole, len(whole) - 4)[0], zlib.crc32(whole[:-4]))
        self.assertEqual(data, self.cases["fs_mixed"][1])
        self.assertTrue(all(r["componentIds"] == [2] for r in m["runs"]))
        self.assertEqual(struct.unpack_from("<I", whole, 80 + 20)[0], 2)

    def test_chain_of_two_partitions(self):
        with open(os.path.join(self.dir, "fs_chains.txt")) as f:
            self.assertEqual(f.read().split(), ["chain_fs_two"])
        with open(os.path.join(self.dir, "chain_fs_two.json")) as f:
            m = json.load(f)
        with open(os.path.join(self.dir, "chain_fs_two.bin"), "rb") as f:
            whole = f.read()
        d = m["deltas"]
        # fs elements follow each other without rounding; the map 24 bytes into the last one
        self.assertEqual(d[0]["offset"], 0)
        self.assertEqual(d[1]["offset"], struct.unpack_from("<I", whole, 4)[0])
        self.assertEqual(d[2]["offset"], d[1]["offset"] + struct.unpack_from("<I", whole, d[1]["offset"] + 4)[0])
        for e in d[:2]:
            self.assertEqual(struct.unpack_from("<I", whole, e["offset"] + 20)[0], 0x280)
        mp = d[2]["offset"] + 24
        self.assertEqual(struct.unpack_from("<3I", whole, mp), (2, 4, 8))
        self.assertEqual(whole[mp + 12:mp + 36].decode("utf-16-le"), "DataPlatform")
        for p in m["fs_partitions"]:
            e = d[p["delta"]]
            delta = os.path.join(self.tmp.name, "chain-%s.bin" % p["partition"])
            with open(delta, "wb") as f:
                f.write(whole[e["offset"]:e["offset"] + e["size"]])
            w = os.path.join(self.tmp.name, "work-chain-" + p["partition"])
            shutil.rmtree(w, ignore_errors=True)
            copy_tree(os.path.join(self.dir, p["source_tree"]), w)
            builder("apply-fs", delta, w)
            ok, why = same_tree(w, os.path.join(self.dir, p["target_tree"]))
            self.assertTrue(ok, why)
        self.assertEqual([r["matched"] for r in m["runs"]], [[0, 1], [1, 0]])

    def test_text_form(self):
        with open(os.path.join(self.dir, "fs_mixed.txt")) as f:
            lines = f.read().splitlines()
        keys = [ln.split(" ", 1)[0] for ln in lines]
        self.assertEqual(len(keys), len(set(keys)))
        self.assertIn("kind fs", lines)
        self.assertIn("fs.header.flags2 0x80", lines)
        self.assertFalse(any(k.startswith("_trees") for k in keys))


class Damaged(unittest.TestCase):
    """Deltas damaged at random and resealed (so the signature passes): the applier either
    refuses them with its own error, leaving the tree as it was, or gives exactly the target."""

    def test_damaged_and_resealed(self):
        import random
        sys.path.insert(0, HERE)
        import apply_ref
        import fsapply
        import fsdelta
        import suite
        rnd = random.Random(42)
        seen = {"refused": 0, "applied": 0}
        with tempfile.TemporaryDirectory() as tmp:
            for case in ("fs_patch", "fs_mixed", "fs_links"):
                d, m = suite.CASES[case]()
                src, dst = m["_trees"][0][1], m["_trees"][1][1]
                places = [p["delta_offset"] for p in m["fs"]["patched"]] + [m["fs"]["metadata_offset"], 56]
                for it in range(40):
                    b = bytearray(d)
                    a = rnd.choice(places)
                    for _ in range(rnd.randrange(1, 4)):
                        b[rnd.randrange(a, min(len(b), a + 300))] = rnd.randrange(256)
                    b[0:4] = struct.pack("<I", zlib.crc32(bytes(b[4:])))
                    w = os.path.join(tmp, "%s-%d" % (case, it))
                    fsdelta.write_tree(w, src)
                    try:
                        fsapply.apply_tree(bytes(b), w)
                    except apply_ref.ApplyError:
                        seen["refused"] += 1
                        self.assertEqual(fsdelta.tree_listing(fsdelta.read_tree(w)[0]), fsdelta.tree_listing(src),
                                         (case, it))
                    else:
                        seen["applied"] += 1
                        self.assertEqual(fsdelta.tree_listing(fsdelta.read_tree(w)[0]), fsdelta.tree_listing(dst),
                                         (case, it))
        self.assertGreater(seen["refused"], 50)


class FsCommand(unittest.TestCase):
    """The fs and apply-fs commands on trees made here."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.src = os.path.join(self.d, "src")
        self.dst = os.path.join(self.d, "dst")
        os.makedirs(os.path.join(self.src, "a/b"))
        with open(os.path.join(self.src, "a/b/f"), "wb") as f:
            f.write(bytes(range(256)) * 64)
        with open(os.path.join(self.src, "g"), "wb") as f:
            f.write(b"gone\n")
        os.symlink("b/f", os.path.join(self.src, "a/l"))
        copy_tree(self.src, self.dst)
        with open(os.path.join(self.dst, "a/b/f"), "r+b") as f:
            f.seek(5000)
            f.write(b"patched!" * 10)
        os.unlink(os.path.join(self.dst, "g"))
        os.makedirs(os.path.join(self.dst, "n"), mode=0o700)
        os.chmod(os.path.join(self.dst, "n"), 0o700)
        with open(os.path.join(self.dst, "n/new"), "wb") as f:
            f.write(b"new file\n" * 100)
        os.chmod(os.path.join(self.dst, "n/new"), 0o640)
        os.unlink(os.path.join(self.dst, "a/l"))
        os.symlink("../n/new", os.path.join(self.dst, "a/l"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_build_and_apply_table(self):
        for chunk, mode in ((0x1000, 0), (0x800, 0), (0x1000, 0x5D), (0x1000, 0x80), (0x10000, 0)):
            delta = os.path.join(self.d, "d-%x-%x.bin" % (chunk, mode))
            man = delta + ".json"
            builder("fs", self.src, self.dst, "-o", delta, "--manifest", man, "--chunk", hex(chunk), "--mode", hex(mode))
            with open(man) as f:
                fs = json.load(f)["fs"]
            self.assertEqual(fs["header"]["chunk_size"], chunk)
            self.assertEqual(len(fs["patched"]), 1)
            with open(delta, "rb") as f:
                data = f.read()
            at = fs["patched"][0]["delta_offset"]
            self.assertEqual(data[at + 1], mode)
            w = os.path.join(self.d, "w-%x-%x" % (chunk, mode))
            copy_tree(self.src, w)
            builder("apply-fs", delta, w)
            ok, why = same_tree(w, self.dst)
            self.assertTrue(ok, why)

    def test_identical_trees_give_an_empty_delta(self):
        delta = os.path.join(self.d, "same.bin")
        builder("fs", self.src, self.src, "-o", delta)
        with open(delta, "rb") as f:
            data = f.read()
        self.assertEqual(struct.unpack_from("<8H", data, 40), (0,) * 8)
        w = os.path.join(self.d, "w")
        copy_tree(self.src, w)
        builder("apply-fs", delta, w)
        self.assertTrue(same_tree(w, self.src)[0])

    def test_bad_input_exits_1_and_leaves_the_tree(self):
        delta = os.path.join(self.d, "d.bin")
        builder("fs", self.src, self.dst, "-o", delta)
        with open(delta, "rb") as f:
            data = f.read()
        bad = {
            "short": data[:40],
            "empty": b"",
            "cut": data[:-10],
            "flipped": data[:100] + bytes([data[100] ^ 1]) + data[101:],
        }
        for name, b in bad.items():
            p = os.path.join(self.d, name + ".bin")
            with open(p, "wb") as f:
                f.write(b)
            w = os.path.join(self.d, "w-" + name)
            copy_tree(self.src, w)
            r = builder("apply-fs", p, w, check=False)
            self.assertEqual(r.returncode, 1, name)
            self.assertTrue(r.stderr.startswith("fota_pkgbuild apply-fs:"), (name, r.stderr))
            self.assertTrue(same_tree(w, self.src)[0], name)
        # a source that is not the delta's source: refused before any change
        w = os.path.join(self.d, "w-other")
        copy_tree(self.src, w)
        with open(os.path.join(w, "a/b/f"), "ab") as f:
            f.write(b"x")
        before = listing(w)
        r = builder("apply-fs", delta, w, check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not the expected source", r.stderr)
        self.assertEqual(listing(w), before)
        self.assertTrue(os.path.exists(os.path.join(w, "g")))
        # missing trees
        for args in (("fs", os.path.join(self.d, "nope"), self.dst, "-o", os.path.join(self.d, "x")),
                     ("apply-fs", delta, os.path.join(self.d, "nope"))):
            r = builder(*args, check=False)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn("not a folder", r.stderr)


if __name__ == "__main__":
    unittest.main()
