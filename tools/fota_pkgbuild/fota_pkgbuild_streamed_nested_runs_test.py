#!/usr/bin/env python3
"""Streamed deltas with a compressed nested entry written over its own source: the entry's
table is a cramfs delta planned over the uncompressed views with byte-run buffers, so that its
later sectors get the source bytes of sectors already written from the buffers; the reference
applier rebuilds the target image in place inside the streamed target, fsck.cramfs accepts it,
and tables whose buffers do not hold those bytes are refused."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
TOOLS = oracles.CRAMFS
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402
NAME = "stream_nested_cramfs_runs"


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


@oracles.need(*TOOLS)
class StreamedNestedRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def p(self, *a):
        return os.path.join(self.dir, *a)

    def read(self, n):
        with open(self.p(n), "rb") as f:
            return f.read()

    def manifest(self):
        with open(self.p(NAME + ".json")) as f:
            return json.load(f)["streamed"]

    def apply(self, data):
        bad = os.path.join(self.tmp.name, "d.bin")
        with open(bad, "wb") as f:
            f.write(data)
        out = os.path.join(self.tmp.name, "d.out")
        if os.path.exists(out):
            os.remove(out)
        r = tool("apply-streamed", bad, self.p(NAME + ".old"), "-o", out)
        return r, out

    def test_listed_apart(self):
        with open(self.p("streamed_nested_runs.txt")) as f:
            self.assertEqual(f.read().split(), [NAME])
        for lst in ("index.txt", "streamed.txt", "streamed_nested.txt", "streamed_nested_compressed.txt",
                    "images.txt", "compressed.txt"):
            with open(self.p(lst)) as f:
                self.assertNotIn(NAME, f.read().split(), lst)

    def test_applier_gives_the_target_and_fsck_accepts_it(self):
        r, out = self.apply(self.read(NAME + ".bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            got = f.read()
        self.assertEqual(got, self.read(NAME + ".expect"))
        (e,) = self.manifest()["nested"]
        self.assertEqual(got[:e["length"]], self.read("cram_few_mib.new"))
        self.assertEqual(self.read(NAME + ".old")[:e["source_length"]], self.read("cram_few_mib.old"))
        img = os.path.join(self.tmp.name, "target.cramfs")
        with open(img, "wb") as f:
            f.write(got[:e["length"]])
        r = subprocess.run(["fsck.cramfs", img], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_table_layout(self):
        from fota_pkgbuild_streamed_nested_compressed_test import stream0
        m = self.manifest()
        s0, _, _ = stream0(self.read(NAME + ".bin"))
        (e,) = m["nested"]
        self.assertEqual((e["target"], e["source"]), (0, 0))  # over its own source
        self.assertGreaterEqual(e["target_sectors"], 2)
        tab = s0[len(s0) - e["table_size"]:]
        self.assertEqual(tab[0], 3)
        self.assertEqual(tab[1], e["numBuffers"])
        self.assertEqual(tab[1], len(e["buffers"]))
        self.assertEqual(tab[2], 0)
        lens = struct.unpack_from("<6I", tab, 3)
        self.assertEqual(3 + 24 + sum(lens), len(tab))
        s3 = tab[27 + sum(lens[:3]):27 + sum(lens[:4])]
        words = e["source_view_sizes"] + e["target_view_sizes"]
        self.assertIn(struct.pack("<%dI" % len(words), *words), s3)
        self.assertTrue([x for x in e["late_parts"] if x["in_target_block"]])
        self.assertGreater(e["cross_buffered_bytes"], 0)

    def test_refusals(self):
        import cramdelta
        import imagedelta
        import streamdelta
        from fota_pkgbuild_streamed_nested_compressed_test import stream0, with_stream0
        data = self.read(NAME + ".bin")
        s0, _, _ = stream0(data)
        e = self.manifest()["nested"][0]
        at = len(s0) - e["table_size"]
        co, cn = self.read("cram_few_mib.old"), self.read("cram_few_mib.new")
        d, h, _, _, _ = cramdelta.make_cramfs_runs_delta(co, cn, sector=0x40000, cross=False)
        nocross = bytes([3, h["numBuffers"]]) + d[104:]
        bad0 = bytearray(s0[:at]) + nocross
        struct.pack_into("<I", bad0, 12, len(nocross) - 1)  # the entry's table size
        nobuf = bytearray(s0)
        nobuf[at + 1] = 0
        # the out-of-place table of the same images, without buffers, over its own source
        oop = bytes([3, 0]) + cramdelta.make_cramfs_delta(co, cn, sector=0x40000)[0][104:]
        bad_oop = bytearray(s0[:at]) + oop
        struct.pack_into("<I", bad_oop, 12, len(oop) - 1)
        for what, delta, err in (("no cross buffers", with_stream0(data, bad0), "no buffer run gives room"),
                                 ("its buffers not counted", with_stream0(data, nobuf), "nested compressed"),
                                 ("an out-of-place table", with_stream0(data, bad_oop), "its own sectors overwrite")):
            with self.subTest(what):
                r, out = self.apply(delta)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(err, r.stderr)
                self.assertFalse(os.path.exists(out))
        # the builder: such an entry only over its own source, and the out-of-place table not
        # over its source
        old, new = self.read(NAME + ".old"), self.read(NAME + ".new")
        for nested, err in (([(0, len(cn), 0x40000, len(co), "cramfs_runs")], "own source"),
                            ([(0, len(cn), 0, len(co), "cramfs")], "already overwritten")):
            with self.subTest(nested[0][4]):
                with self.assertRaisesRegex(imagedelta.DeltaError, err):
                    streamdelta.make_streamed_delta(old, new, sector=0x40000, nested=nested)


if __name__ == "__main__":
    unittest.main()
