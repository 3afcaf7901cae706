#!/usr/bin/env python3
"""Compressed-image (cramfs) deltas planned in place over the uncompressed views: the plan
gives every sector's view size, and byte-run buffers hold the uncompressed source bytes that
target blocks read from sectors written before them. The reference applier rebuilds the
partition over itself, resumes after a power cut at every block write, and refuses plans whose
buffers do not hold what is read late."""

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
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402
TOOLS = ("mkfs.cramfs",)
CASES = ("cramd_runs_small", "cramd_runs_few_mib")


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


@oracles.need(*TOOLS)
class CompressedInPlaceRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "compressed_in_place_runs.txt")) as f:
            cls.names = f.read().split()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def p(self, *a):
        return os.path.join(self.dir, *a)

    def read(self, n):
        with open(self.p(n), "rb") as f:
            return f.read()

    def manifest(self, n):
        with open(self.p(n + ".json")) as f:
            return json.load(f)

    def partition(self, n, data=None):
        c = self.manifest(n)["compressed"]
        img = self.read(n + ".old") if data is None else data
        path = os.path.join(self.tmp.name, n + ".part")
        with open(path, "wb") as f:
            f.write(img + b"\xff" * (c["partition_size"] - len(img)))
        return path

    def test_listed_apart(self):
        self.assertEqual(sorted(self.names), sorted(CASES))
        for lst in ("index.txt", "images.txt", "cramfs.txt", "compressed.txt", "compressed_in_place.txt",
                    "code_deltas.txt", "fs.txt"):
            with open(self.p(lst)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), lst)

    def test_in_place_with_power_cuts(self):
        for n in CASES:
            with self.subTest(n):
                m = self.manifest(n)
                c = m["compressed"]
                self.assertEqual(m["runs"][0]["result"], 0)
                self.assertEqual(m["runs"][0]["after"], "expect")
                out = os.path.join(self.tmp.name, n + ".out")
                r = tool("apply-compressed", self.p(n + ".bin"), self.partition(n), "-o", out, "--in-place",
                         "--power-cuts")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                w = c["block_writes"]["target_blocks"] + c["block_writes"]["backup_blocks"]
                self.assertIn("%d block writes, %d stops, 0 failed" % (w, w), r.stdout)
                self.assertIn("%d block writes, %d stops torn, 0 failed" % (w, w), r.stdout)
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(got, self.read(n + ".expect"))
                new = self.read(n + ".new")
                self.assertEqual(got[:len(new)], new)
                img = os.path.join(self.tmp.name, n + ".img")
                with open(img, "wb") as f:
                    f.write(got[:len(new)])
                fsck = subprocess.run(["fsck.cramfs", img], capture_output=True, text=True)
                self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)

    def test_plan_in_the_views(self):
        # the sizes and late reads as the manifest states them, against the views and the
        # uncompressed target blocks
        for n in CASES:
            with self.subTest(n):
                c = self.manifest(n)["compressed"]
                self.assertEqual(sum(c["source_view_sizes"]), len(self.read(n + ".uold")))
                self.assertEqual(sum(c["target_view_sizes"]), len(self.read(n + ".unew")))
                self.assertEqual(len(c["source_view_sizes"]), c["source_sectors"])
                self.assertEqual(len(c["target_view_sizes"]), c["target_sectors"])
                # a late read: a target block built from a source sector written before it
                late = [x for x in c["late_parts"] if x["in_target_block"]]
                self.assertTrue(late)
                for x in late:
                    self.assertLess(x["source_sector"], x["target_sector"])
                self.assertGreater(c["cross_buffered_bytes"], 0)
                kinds = [b["kind"] for b in c["buffers"]]
                self.assertEqual(kinds[-1], "last")
                self.assertIn("cross", kinds)
                self.assertEqual(c["numBuffers"], len(kinds))
                # the sizes sit in stream 3 after the signatures, source sectors first
                words = c["source_view_sizes"] + c["target_view_sizes"]
                self.assertIn(struct.pack("<%dI" % len(words), *words), self.read(n + ".bin"))
        # a sector's view outgrows one buffer: two own buffers
        c = self.manifest("cramd_runs_few_mib")["compressed"]
        self.assertGreater(max(c["own_buffered_bytes"]), c["sector_size"])
        self.assertEqual([b["kind"] for b in c["buffers"]].count("own"), 2)

    def test_refusals(self):
        import apply_ref
        import cramapply
        import cramdelta
        import pkgformat as pf
        n = "cramd_runs_small"
        c = self.manifest(n)["compressed"]
        old, new = self.read(n + ".old"), self.read(n + ".new")
        part = old + b"\xff" * (c["partition_size"] - len(old))
        good = self.read(n + ".bin")
        # without the cross buffers the late reads have nowhere to go
        d, h, _, _, _ = cramdelta.make_cramfs_runs_delta(old, new, sector=c["sector_size"], cross=False)
        sizes = struct.pack("<%dI" % (c["source_sectors"] + c["target_sectors"]),
                            *(c["source_view_sizes"] + c["target_view_sizes"]))
        at = good.index(sizes)
        bad_sizes = bytearray(good)
        bad_sizes[at:at + 4] = struct.pack("<I", c["source_view_sizes"][0] + 1)
        cases = [
            ("no cross buffers", d, part, "no buffer run gives room"),
            ("sizes not summing to the views", pf.seal(bytes(bad_sizes)), part,
             "byte runs need the sectors' view sizes"),
            ("a byte changed in the last sector", good,
             part[:c["written_sectors"][-1] * c["sector_size"] + 100] +
             bytes([part[c["written_sectors"][-1] * c["sector_size"] + 100] ^ 0x55]) +
             part[c["written_sectors"][-1] * c["sector_size"] + 101:],
             "neither the source nor a resumable update"),
        ]
        for what, delta, start, msg in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(apply_ref.ApplyError, msg):
                    cramapply.in_place(delta, start)
        # out of place the plan without cross buffers is fine: the whole source is there
        self.assertEqual(cramapply.apply(d, old)[0], new)
        self.assertEqual(cramapply.apply(good, old)[0], new)

    def test_done_and_builder_command(self):
        n = "cramd_runs_small"
        c = self.manifest(n)["compressed"]
        out = os.path.join(self.tmp.name, "done.out")
        r = tool("apply-compressed", self.p(n + ".bin"), self.p(n + ".expect"), "-o", out, "--in-place")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.read(n + ".expect"))
        d = os.path.join(self.tmp.name, "again.bin")
        r = tool("cramfs", self.p(n + ".old"), self.p(n + ".new"), "-o", d, "--byte-runs",
                 "--sector", "0x%x" % c["sector_size"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(d, "rb") as f:
            self.assertEqual(f.read(), self.read(n + ".bin"))


if __name__ == "__main__":
    unittest.main()
