#!/usr/bin/env python3
"""Compressed-image (cramfs) deltas planned for writing over their own source: the reference
applier rebuilds the partition sector by sector in place, taking every source sector that is
already rewritten from the whole-sector buffer that holds it, and resumes after a power cut at
every block write; a plan without its buffers is refused."""

import json
import os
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
CASES = ("cramd_inplace_small", "cramd_inplace_few_mib")


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


@oracles.need(*TOOLS)
class CompressedInPlace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "compressed_in_place.txt")) as f:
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

    def partition(self, n, name=None):
        c = self.manifest(n)["compressed"]
        img = self.read(name or n + ".old")
        path = os.path.join(self.tmp.name, n + ".part")
        with open(path, "wb") as f:
            f.write(img + b"\xff" * (c["partition_size"] - len(img)))
        return path

    def test_listed_apart(self):
        self.assertEqual(sorted(self.names), sorted(CASES))
        for lst in ("index.txt", "images.txt", "cramfs.txt", "compressed.txt", "code_deltas.txt", "fs.txt"):
            with open(self.p(lst)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), lst)

    def test_in_place_with_power_cuts(self):
        for n in CASES:
            with self.subTest(n):
                c = self.manifest(n)["compressed"]
                out = os.path.join(self.tmp.name, n + ".out")
                r = tool("apply-compressed", self.p(n + ".bin"), self.partition(n), "-o", out, "--in-place",
                         "--power-cuts")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                w = c["block_writes"]["target_blocks"] + c["block_writes"]["backup_blocks"]
                self.assertIn("%d block writes, %d stops, 0 failed" % (w, w), r.stdout)
                self.assertIn("%d block writes, %d stops torn, 0 failed" % (w, w), r.stdout)
                with open(out, "rb") as f:
                    got = f.read()
                expect = self.read(n + ".expect")
                self.assertEqual(got, expect)
                new = self.read(n + ".new")
                self.assertEqual(got[:len(new)], new)
                self.assertGreater(c["target_sectors"], 1 if n == "cramd_inplace_small" else 4)

    def test_buffers_cover_every_late_read(self):
        # from the manifest alone: a source sector read at or after its own overwrite is held
        # whole by a buffer run that began while it was intact
        for n in CASES:
            with self.subTest(n):
                c = self.manifest(n)["compressed"]
                order, written = c["write_order"], set(c["written_sectors"])
                rank = {x: i for i, x in enumerate(order)}
                late = 0
                for s, needs in enumerate(c["source_needs"]):
                    for x in needs:
                        if x in written and rank[x] <= rank[s]:
                            late += 1
                            held = [r for b in c["buffers"] for r in b
                                    if r["held_sector"] == x and r["first"] <= rank[s] <= r["last"]
                                    and r["first"] <= rank[x]]
                            self.assertTrue(held, (s, x))
                self.assertGreater(late, c["target_sectors"] - 1)
                self.assertEqual(c["numBuffers"], len(c["buffers"]) + 1)
                self.assertEqual(self.manifest(n)["deltas"][0]["header"]["flags"] & 0x1F, 3)

    def test_plan_without_buffers_is_refused(self):
        import apply_ref
        import cramapply
        import cramdelta
        n = "cramd_inplace_small"
        c = self.manifest(n)["compressed"]
        old, new = self.read(n + ".old"), self.read(n + ".new")
        part = old + b"\xff" * (c["partition_size"] - len(old))
        d, h, info, _, _ = cramdelta.make_cramfs_delta(old, new, sector=c["sector_size"], in_place=True,
                                                        backups=False)
        self.assertEqual(h["numBuffers"], 1)
        with self.assertRaisesRegex(apply_ref.ApplyError, "no buffer holds it"):
            cramapply.in_place(d, part)
        # out of place the same delta is fine: the whole source is there
        self.assertEqual(cramapply.apply(d, old)[0], new)
        self.assertEqual(cramapply.apply(self.read(n + ".bin"), old)[0], new)

    def test_wrong_source_and_builder_command(self):
        n = "cramd_inplace_small"
        c = self.manifest(n)["compressed"]
        out = os.path.join(self.tmp.name, "bad.out")
        # the source with a byte changed in the sector written last: neither the source nor
        # an update under way
        part = bytearray(self.read(n + ".old") + b"\xff" * (c["partition_size"] - len(self.read(n + ".old"))))
        part[c["written_sectors"][-1] * c["sector_size"] + 100] ^= 0x55
        bad = os.path.join(self.tmp.name, "bad.part")
        with open(bad, "wb") as f:
            f.write(part)
        r = tool("apply-compressed", self.p(n + ".bin"), bad, "-o", out, "--in-place")
        self.assertEqual(r.returncode, 1)
        self.assertIn("neither the source nor a resumable update", r.stderr)
        self.assertFalse(os.path.exists(out))
        # already updated: nothing is written, the partition stays as it is
        r = tool("apply-compressed", self.p(n + ".bin"), self.p(n + ".expect"), "-o", out, "--in-place")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.read(n + ".expect"))
        d = os.path.join(self.tmp.name, "again.bin")
        r = tool("cramfs", self.p(n + ".old"), self.p(n + ".new"), "-o", d, "--in-place",
                 "--sector", "0x%x" % c["sector_size"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(d, "rb") as f:
            self.assertEqual(f.read(), self.read(n + ".bin"))


if __name__ == "__main__":
    unittest.main()
