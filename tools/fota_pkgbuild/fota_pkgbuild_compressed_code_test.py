#!/usr/bin/env python3
"""Code-aware compressed-image deltas between cram_code's images: the applier's image is the
target byte for byte and fsck.cramfs extracts the target tree from it; the program's copies
alone do not give its target bytes (the transforms do); stream 1 holds the region table at view
positions and a selector checkpoint per target sector; damaged selector bits fail; what the
builder cannot place soundly is refused."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402

from fota_pkgbuild_cramfs_test import listing  # noqa: E402

TOOLS = oracles.CRAMFS + ("arm-linux-gnueabi-as",)
CASES = ["cramd_code", "cramd_code_sectors"]


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


def streams(delta):
    """The six plain streams of a single-section image delta and where each starts."""
    lens = struct.unpack_from("<6I", delta, 105)
    at, out = 129, []
    for n in lens:
        out.append((at, delta[at:at + n]))
        at += n
    return out


@oracles.need(*TOOLS)
class CompressedCode(unittest.TestCase):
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

    def info(self, name):
        with open(self.p(name + ".json")) as f:
            return json.load(f)["compressed"]

    def test_listed_apart(self):
        with open(self.p("compressed_code.txt")) as f:
            self.assertEqual(f.read().split(), CASES)
        for lst in ("index.txt", "compressed.txt", "cramfs.txt", "cramfs_code.txt", "code_deltas.txt", "images.txt"):
            with open(self.p(lst)) as f:
                self.assertFalse(set(f.read().split()) & set(CASES), lst)

    def test_applier_gives_the_target_image(self):
        for name in CASES:
            with self.subTest(name):
                out = os.path.join(self.tmp.name, name + ".out")
                r = tool("apply-compressed", self.p(name + ".bin"), self.p(name + ".old"), "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.read(name + ".new"))
                self.assertEqual(self.read(name + ".expect"), self.read(name + ".new"))
                x = os.path.join(self.tmp.name, "x-" + name)
                r = subprocess.run(["fsck.cramfs", "--extract=" + x, out], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                d = subprocess.run(["diff", "-r", "--no-dereference", x, self.p(name + ".dst")],
                                   capture_output=True, text=True)
                self.assertEqual(d.returncode, 0, d.stdout)
                self.assertEqual(listing(x), listing(self.p(name + ".dst")))
                with open(os.path.join(x, self.info(name)["program"]), "rb") as f:
                    self.assertEqual(f.read(), self.read("code_rebased.new"))

    def test_copies_alone_do_not_give_the_program(self):
        for name in CASES:
            with self.subTest(name):
                i = self.info(name)
                vo, vn = self.read(name + ".uold"), self.read(name + ".unew")
                a, n = i["new_view_start"], len(self.read("code_rebased.new"))
                self.assertEqual(vn[a:a + n], self.read("code_rebased.new"))
                self.assertEqual(vo[i["old_view_start"]:i["old_view_start"] + len(self.read("code_rebased.old"))],
                                 self.read("code_rebased.old"))
                inside = [m for m in i["moves"] if a <= m["dst"] < a + n]
                differ = sum(1 for m in inside for k in range(m["length"])
                             if vo[m["src"] + k] != vn[m["dst"] + k])
                self.assertGreater(differ, 16)  # bytes the transforms rewrite
                self.assertGreater(i["selector_ones"], 0)
                self.assertEqual(i["program_moves"], len(inside))

    def test_region_table_and_checkpoints(self):
        for name in CASES:
            with self.subTest(name):
                i = self.info(name)
                s1 = streams(self.read(name + ".bin"))[1][1]
                T = i["target_sectors"]
                self.assertEqual(len(i["selector_positions"]), T)
                self.assertEqual(len(i["part_starts"]), T)
                self.assertEqual(i["part_starts"][0], 0)
                self.assertEqual(sorted(i["part_starts"]), i["part_starts"])
                # the region starts (at view positions) are in stream 1 after the mapping lists
                types = bytes(r["type"] for r in i["regions"])
                self.assertIn(types, s1)
                code = [r["start"] for r in i["regions"] if r["type"] in (0, 1, 2, 3)]
                self.assertTrue(all(i["new_view_start"] <= c < i["new_view_start"] +
                                    len(self.read("code_rebased.new")) for c in code))
                # no part start near the program
                code_end = min(r["start"] for r in i["regions"] if r["start"] > max(code))
                for b in i["part_starts"][1:]:
                    self.assertTrue(b + 8192 <= min(code) or b - 4096 >= code_end, (b, code, code_end))
                self.assertEqual(i["stream_lengths"][1], len(s1))
        self.assertGreater(self.info("cramd_code_sectors")["target_sectors"], 2)
        self.assertEqual(self.info("cramd_code")["target_sectors"], 1)

    def test_damaged_deltas_fail(self):
        name = "cramd_code_sectors"
        data = self.read(name + ".bin")
        ss = streams(data)
        at1, s1 = ss[1]
        cases = [
            ("first selector byte", at1 + len(s1) - self.info(name)["selector_length"], "signature"),
            ("a region type byte", at1 + s1.index(bytes(r["type"] for r in self.info(name)["regions"])) + 2,
             "signature"),
        ]
        for what, off, msg in cases:
            with self.subTest(what):
                b = bytearray(data)
                b[off] ^= 0x01 if what != "a region type byte" else 0x03  # ARM <-> Thumb
                b[0:4] = struct.pack("<I", zlib.crc32(bytes(b[4:])))
                bad = os.path.join(self.tmp.name, "bad.bin")
                with open(bad, "wb") as f:
                    f.write(b)
                out = os.path.join(self.tmp.name, "bad-%d.out" % off)
                r = tool("apply-compressed", bad, self.p(name + ".old"), "-o", out)
                self.assertEqual(r.returncode, 1, what)
                self.assertIn(msg, r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_refusals(self):
        name = "cramd_code"
        r = tool("apply-compressed", self.p(name + ".bin"), self.p(name + ".old"), "-o",
                 os.path.join(self.tmp.name, "ip.out"), "--in-place")
        self.assertEqual(r.returncode, 1)
        self.assertIn("out of place only", r.stderr)
        r = tool("apply-compressed", self.p(name + ".bin"), self.p(name + ".new"), "-o",
                 os.path.join(self.tmp.name, "w.out"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("not the expected source", r.stderr)
        # a sector start next to the program: the builder does not guess where its part begins
        import cramcode
        import imagedelta
        with open(self.p("cram_code.json")) as f:
            c = json.load(f)["code"]
        prog = {"old": self.read("code_rebased.old"), "new": self.read("code_rebased.new"),
                "old_base": c["old_base"], "new_base": c["new_base"], "old_syms": c["old_symbols"],
                "new_syms": c["new_symbols"], "regions": [(x["start"], x["type"]) for x in c["new_regions"]]}
        with self.assertRaisesRegex(imagedelta.DeltaError, "starts near the program"):
            cramcode.make_cramfs_code_delta(self.read("cram_code.old"), self.read("cram_code.new"), prog, sector=0x1000)


if __name__ == "__main__":
    unittest.main()
