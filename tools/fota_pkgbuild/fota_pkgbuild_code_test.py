#!/usr/bin/env python3
"""The ARM/Thumb image pairs: the raw images disassembled again by the cross objdump (their
branches reach the symbols the manifest names at each layout), the pointer table holding the
symbols' addresses and the offset table their self-relative distances, and the region table
covering each image in order."""

import json
import os
import re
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
OBJDUMP = "arm-linux-gnueabi-objdump"
TOOLS = oracles.ARM_BINUTILS


def disasm(path, base, thumb_from, thumb_to):
    """{address: text} of the raw image, ARM below thumb_from, Thumb from it to thumb_to."""
    out = {}
    for mode, lo, hi in (("arm", base, thumb_from), ("thumb", thumb_from, thumb_to)):
        args = [OBJDUMP, "-D", "-b", "binary", "-marm", "--adjust-vma=0x%x" % base,
                "--start-address=0x%x" % lo, "--stop-address=0x%x" % hi, path]
        if mode == "thumb":
            args.insert(-1, "-Mforce-thumb")
        text = subprocess.run(args, capture_output=True, text=True, check=True).stdout
        for line in text.splitlines():
            m = re.match(r"\s*([0-9a-f]+):\s+[0-9a-f ]+\s+(\S.*)$", line)
            if m:
                out[int(m.group(1), 16)] = m.group(2)
    return out


@oracles.need(*TOOLS)
class CodePairs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "code.txt")) as f:
            cls.names = f.read().split()
        cls.cases = {}
        for n in cls.names:
            with open(os.path.join(cls.dir, n + ".json")) as f:
                cls.cases[n] = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def sides(self, m):
        c = m["code"]
        for side in ("old", "new"):
            with open(os.path.join(self.dir, c[side + "_file"]), "rb") as f:
                yield side, f.read(), c[side + "_base"], c[side + "_symbols"], c[side + "_regions"]

    def test_listed_apart(self):
        self.assertEqual(sorted(self.names), ["code_insert", "code_rebased"])
        for other in ("index.txt", "images.txt", "fs.txt", "streamed.txt", "ifs.txt", "cramfs.txt"):
            with open(os.path.join(self.dir, other)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), other)

    def test_layouts_differ(self):
        for n, m in self.cases.items():
            c = m["code"]
            self.assertGreater(c["new_size"], c["old_size"], n)
            self.assertIn("extra_arm", c["new_symbols"], n)
            self.assertNotIn("extra_arm", c["old_symbols"], n)
            moved = c["new_symbols"]["far_arm"] - c["new_base"] - (c["old_symbols"]["far_arm"] - c["old_base"])
            self.assertGreater(moved, 0, n)
        self.assertNotEqual(self.cases["code_rebased"]["code"]["new_base"],
                            self.cases["code_rebased"]["code"]["old_base"])

    def test_regions_cover_the_image(self):
        for n, m in self.cases.items():
            for side, img, base, syms, regions in self.sides(m):
                starts = [r["start"] for r in regions]
                self.assertEqual(starts, sorted(starts), n)
                self.assertEqual(starts[0], 0, n)
                self.assertEqual(starts[-1], len(img), n)
                self.assertEqual([r["type"] for r in regions], [2, 1, 0, 3, 6], n)
                self.assertTrue(all(s % 4 == 0 for s in starts), n)

    def test_tables_hold_the_addresses(self):
        names = ["_start", "arm_func", "thumb_func", "thumb_helper", "far_arm", "ptrs", "offs"]
        for n, m in self.cases.items():
            for side, img, base, syms, regions in self.sides(m):
                p = syms["ptrs"] - base
                words = struct.unpack_from("<7I", img, p)
                for w, s in zip(words, names):
                    self.assertEqual(w & ~1, syms[s], (n, side, s))  # Thumb symbols may carry bit 0
                o = syms["offs"] - base
                offs = struct.unpack_from("<6i", img, o)
                for i, s in enumerate(["arm_func", "thumb_func", "far_arm", "ptrs", None, "thumb_helper"]):
                    if s is None:
                        self.assertEqual(offs[i], 0)
                    else:
                        self.assertEqual((syms["offs"] + 4 * i + offs[i]) & ~1, syms[s], (n, side, s))

    def test_branches_reach_the_symbols(self):
        for n, m in self.cases.items():
            for side, img, base, syms, regions in self.sides(m):
                path = os.path.join(self.dir, m["code"][side + "_file"])
                d = disasm(path, base, syms["thumb_start"], syms["ptrs"])
                arm_bl = [a for a, t in d.items() if a < syms["thumb_start"] and re.match(r"bl\s+0x%x\b" % syms["arm_func"], t)]
                self.assertGreaterEqual(len(arm_bl), 49, (n, side))
                self.assertTrue(any(re.match(r"blx\s+0x%x\b" % syms["thumb_func"], t) for t in d.values()), (n, side))
                th_bl = [a for a, t in d.items() if a >= syms["thumb_start"] and
                         re.match(r"bl\s+0x%x\b" % syms["thumb_helper"], t)]
                self.assertGreaterEqual(len(th_bl), 49, (n, side))
                self.assertTrue(any(re.match(r"blx\s+0x%x\b" % syms["arm_func"], t) for a, t in d.items()
                                    if a >= syms["thumb_start"]), (n, side))


if __name__ == "__main__":
    unittest.main()
