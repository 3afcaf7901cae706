#!/usr/bin/env python3
"""Type-11 (two-layer codec) deltas planned in place over the uncompressed views: the
reference applier rebuilds the archive over its own source sector by sector, from byte-run
buffers of uncompressed source bytes, each target block recompressed with its own word of the
target map's list whatever rank the run starts at, and resumes after a power cut at every
block write."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402
CASES = ["twolayer_inplace_sectors", "twolayer_inplace_small_sectors"]


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


class TwoLayerInPlace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "compressed_two_layer_in_place.txt")) as f:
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

    def part(self, n):
        c = self.manifest(n)["compressed"]
        old = self.read(n + ".old")
        return old + b"\xff" * (c["partition_size"] - len(old))

    def test_listed_apart(self):
        self.assertEqual(sorted(self.names), sorted(CASES))
        for lst in ("index.txt", "compressed.txt", "compressed_two_layer.txt", "compressed_in_place.txt",
                    "compressed_in_place_runs.txt"):
            with open(self.p(lst)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), lst)

    def test_in_place_with_power_cuts(self):
        from fota_pkgbuild_two_layer_test import payloads
        for n in CASES:
            with self.subTest(n):
                c = self.manifest(n)["compressed"]
                self.assertEqual(self.manifest(n)["deltas"][0]["header"]["flags"] & 0x1F, 11)
                path = os.path.join(self.tmp.name, n + ".part")
                with open(path, "wb") as f:
                    f.write(self.part(n))
                out = os.path.join(self.tmp.name, n + ".out")
                r = tool("apply-compressed", self.p(n + ".bin"), path, "-o", out, "--in-place", "--power-cuts")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                w = c["block_writes"]["target_blocks"] + c["block_writes"]["backup_blocks"]
                self.assertIn("%d block writes, %d stops, 0 failed" % (w, w), r.stdout)
                self.assertIn("%d block writes, %d stops torn, 0 failed" % (w, w), r.stdout)
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(got, self.read(n + ".expect"))
                new = self.read(n + ".new")
                # the payloads, read with zlib alone, are the target's files
                self.assertEqual(payloads(got[:len(new)]), payloads(new))
                self.assertTrue([x for x in c["late_parts"] if x["in_target_block"]])
                self.assertNotEqual(c["target_parameter_words"], c["source_parameter_words"][:len(
                    c["target_parameter_words"])])

    def test_refusals(self):
        import apply_ref
        import cramapply
        import cramdelta
        import pkgformat as pf
        n = "twolayer_inplace_small_sectors"
        c = self.manifest(n)["compressed"]
        good, old, new = self.read(n + ".bin"), self.read(n + ".old"), self.read(n + ".new")
        words = c["target_parameter_words"]
        tlist = b"".join(struct.pack("<H", w) for w in words)
        at = good.index(tlist)
        rotated = bytearray(good)
        rotated[at:at + len(tlist)] = tlist[2:] + tlist[:2]
        nocross, _, _, _, _ = cramdelta.make_cramfs_runs_delta(old, new, sector=c["sector_size"], cross=False,
                                                                two_layer=True)
        for what, delta, msg in (("the list one word on", pf.seal(bytes(rotated)), "signature"),
                                 ("no cross buffers", nocross, "no buffer run gives room")):
            with self.subTest(what):
                with self.assertRaisesRegex(apply_ref.ApplyError, msg):
                    cramapply.in_place(delta, self.part(n))
        self.assertEqual(cramapply.apply(good, old)[0], new)

    def test_builder_command(self):
        n = "twolayer_inplace_sectors"
        c = self.manifest(n)["compressed"]
        d = os.path.join(self.tmp.name, "again.bin")
        r = tool("two-layer", self.p(n + ".old"), self.p(n + ".new"), "-o", d, "--in-place",
                 "--sector", "0x%x" % c["sector_size"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(d, "rb") as f:
            self.assertEqual(f.read(), self.read(n + ".bin"))


if __name__ == "__main__":
    unittest.main()
