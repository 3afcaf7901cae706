#!/usr/bin/env python3
"""Ranged code-aware deltas: the mapping tables (pairs, reverse pairs, extra pairs) in a table
of cases, range walking over several region types, the transforms forward and backward; and
the suite's ranged cases between the RANGED builds: the applier gives the target, the
backward pass gives back the source bytes the moves carry, as the cross assembler built them."""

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
TOOLS = oracles.ARM_BINUTILS
CASES = ["coded_ranged", "coded_ranged_sectors", "coded_ranged_same_base"]

import codexform as cx  # noqa: E402


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


class Mapping(unittest.TestCase):
    def test_forward_and_reverse_table(self):
        # (forward pairs, extra pairs, [(address, forward result, reverse result)])
        cases = [
            ("no pairs", [(0, 0)], [(0, 0)], [(0, 0, 0), (0x1234, 0x1234, 0x1234)]),
            ("key equal and below", [(0, 0), (0x40, 0x20)], [(0, 0)],
             [(0x3F, 0x3F, 0x3F), (0x40, 0x60, 0x40), (0x60, 0x80, 0x40), (0x5F, 0x7F, 0x5F)]),
            # a block moved behind the next: the reverse pairs are sorted by target position
            ("reordered", [(0, 0), (0x10, 0x30), (0x20, -0x10)], [(0, 0)],
             [(0x10, 0x40, 0x20), (0x20, 0x10, 0x30), (0x2F, 0x1F, 0x3F), (0x40, 0x30, 0x10)]),
            # extra pairs correct the reverse mapping where the reverse pairs alone are wrong
            ("extra pairs", [(0, 0), (0x40, 0x20)], [(0, 0), (0x50, 4), (0x70, 0)],
             [(0x50, 0x70, 0x4C), (0x70, 0x90, 0x50), (0x48, 0x68, 0x48)]),
            # equal target keys keep the forward order: the later one wins
            ("equal reverse keys", [(0, 0), (0x10, 0x10), (0x18, 0x08)], [(0, 0)],
             [(0x20, 0x28, 0x18), (0x10, 0x20, 0x10)]),
        ]
        for name, pairs, extra, checks in cases:
            fwd = cx.Mapper(pairs, [], [])
            rev = cx.ReverseMapper(pairs, extra, [], [], [])
            for a, f, r in checks:
                with self.subTest(name, address=a):
                    self.assertEqual(fwd.map(0, a), f)
                    self.assertEqual(rev.map(0, a), r)

    def test_reverse_pairs_stable(self):
        rev = cx.ReverseMapper([(0, 0), (0x10, 0x10), (0x18, 0x08), (0x30, -0x10)], [(0, 0)], [], [], [])
        self.assertEqual(list(zip(rev.keys, rev.vals)), [(0, 0), (0x20, 0x10), (0x20, 0x08), (0x20, -0x10)])


class RangeWalk(unittest.TestCase):
    """One copy run over ARM code, a pointer word, a self-relative offset and a type-6 word:
    each piece gets its own type's transform; backward gives the source words again."""

    REGIONS = [(0, 2), (8, 0), (16, 3), (24, 6), (28, 4), (0x7FFFFFFF, 6)]

    def source(self):
        b = bytearray(32)
        struct.pack_into("<I", b, 0, 0xEB000000 | ((0x100 - 8) >> 2))  # bl 0x100
        struct.pack_into("<I", b, 8, 0x8040)  # pointer to position 0x40
        struct.pack_into("<I", b, 16, 0x30)  # self-relative: position 0x40
        struct.pack_into("<I", b, 24, 0x8040)  # type 6: left alone
        struct.pack_into("<I", b, 28, 0x8040)  # type 4: left alone
        return b

    def test_each_region_its_transform_and_back(self):
        pairs = [(0, 0), (0x40, 0x20)]
        fwd = cx.Mapper(pairs, [(0x8000, 0x9000, -0x8000)], [(0, 0x1000, -0x8000)])
        src = self.source()
        buf = bytearray(src)
        kinds = []
        cx.run(buf, self.REGIONS, fwd, lambda k, *a: kinds.append(k) or True, [("copy", 0, 32, 0)])
        self.assertEqual(kinds, ["arm_b", "pointer"])
        self.assertEqual(struct.unpack_from("<I", buf, 0)[0], 0xEB000000 | ((0x120 - 8) >> 2))
        self.assertEqual(struct.unpack_from("<I", buf, 8)[0], 0x8060)
        self.assertEqual(struct.unpack_from("<I", buf, 16)[0], 0x50)
        self.assertEqual(buf[24:32], src[24:32])
        rev = cx.ReverseMapper(pairs, [(0, 0)], [(0x8000, 0x9000, -0x8000)], [(0, 0x1000, -0x8000)], [])
        back = bytearray(buf)
        cx.run(back, self.REGIONS, rev, lambda *a: True, [("copy", 0, 32, 0)], backward=True)
        self.assertEqual(back, src)

    def test_gap_leaves_pointers_and_offsets(self):
        fwd = cx.Mapper([(0, 0), (0x40, 0x20)], [(0x8000, 0x9000, -0x8000)], [(0, 0x1000, -0x8000)])
        buf = self.source()
        cx.run(buf, self.REGIONS, fwd, lambda *a: True, [("gap", 0, 32)])
        self.assertEqual(buf, self.source())

    def test_second_selector_turns_candidates_over_backward(self):
        # the target word 0x10010 lies in the backward candidate range but was no candidate
        # forward: its second-selector bit 1 turns it back into a non-candidate
        rev = cx.ReverseMapper([(0, 0)], [(0, 0)], [(0x10000, 0x10100, -0x10000)], [(0, 0x100, -0x8000)],
                               [(0, 0xFFFFFFFF, -0x10000)])
        for bit2, taken in ((True, []), (False, ["pointer"])):
            with self.subTest(bit2=bit2):
                buf = bytearray(struct.pack("<I", 0x10010))
                seen = []
                cx.run(buf, [(0, 0), (0x7FFFFFFF, 6)], rev, lambda k, *a: seen.append(k) or True,
                       [("copy", 0, 4, 0)], take2=lambda p, c: bit2, backward=True)
                self.assertEqual(seen, taken)
                self.assertEqual(struct.unpack("<I", buf)[0], 0x10010 if bit2 else 0x8010)


@oracles.need(*TOOLS)
class RangedDeltas(unittest.TestCase):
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

    def manifest(self, n):
        with open(self.p(n + ".json")) as f:
            return json.load(f)

    def test_listed_apart(self):
        with open(self.p("code_deltas_ranged.txt")) as f:
            self.assertEqual(f.read().split(), CASES)
        for lst in ("index.txt", "images.txt", "code.txt", "code_deltas.txt", "code_deltas_sectors.txt",
                    "code_deltas_refused.txt", "ifs.txt"):
            with open(self.p(lst)) as f:
                self.assertFalse(set(f.read().split()) & set(CASES), lst)

    def test_header_and_manifest(self):
        for n in CASES:
            with self.subTest(n):
                m = self.manifest(n)
                h = m["deltas"][0]["header"]
                self.assertEqual(h["flags2"], 4)
                self.assertEqual(h["flags"] & 0x80000000, 0x80000000)
                c = m["code"]
                self.assertTrue(c["ranged"])
                self.assertEqual(c["extra_pairs"][0]["key"], 0)
                self.assertEqual(len(c["selector2_positions"]), c["target_sectors"])
                self.assertEqual(c["back_file"], n + ".back")

    def test_forward_rebuilds_the_target(self):
        for n in CASES:
            with self.subTest(n):
                out = os.path.join(self.tmp.name, n + ".out")
                r = tool("apply-code", self.p(n + ".bin"), self.p(n + ".old"), "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.read(n + ".new"))

    def test_backward_gives_the_moved_source(self):
        for n in CASES:
            with self.subTest(n):
                out = os.path.join(self.tmp.name, n + ".bk")
                r = tool("apply-code", "--backward", self.p(n + ".bin"), self.p(n + ".new"), "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(got, self.read(n + ".back"))
                old = self.read(n + ".old")
                c = self.manifest(n)["code"]
                covered = set()
                for mv in c["moves"]:
                    covered.update(range(mv["src"], mv["src"] + mv["length"]))
                self.assertGreater(len(covered), len(old) // 2)
                for i in range(len(old)):
                    self.assertEqual(got[i], old[i] if i in covered else 0xFF, "byte %d" % i)
                # the moves rewritten: backward, the target's own bytes would not give these
                new = self.read(n + ".new")
                self.assertTrue(any(new[mv["dst"]:mv["dst"] + mv["length"]] != old[mv["src"]:mv["src"] + mv["length"]]
                                    for mv in c["moves"]))

    def test_backward_refuses_the_wrong_image(self):
        r = tool("apply-code", "--backward", self.p("coded_ranged.bin"), self.p("coded_ranged.old"), "-o",
                 os.path.join(self.tmp.name, "x"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("not the expected target", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "x")))
        # a delta without backward tables has no backward pass
        r = tool("apply-code", "--backward", self.p("coded_rebased.bin"), self.p("coded_rebased.new"), "-o",
                 os.path.join(self.tmp.name, "y"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("no backward tables", r.stderr)

    def test_in_place_and_power_cuts(self):
        for n in CASES:
            with self.subTest(n):
                c = self.manifest(n)["code"]
                old = self.read(n + ".old")
                part = os.path.join(self.tmp.name, n + ".part")
                with open(part, "wb") as f:
                    f.write(old + b"\xff" * (c["partition_size"] - len(old)))
                out = os.path.join(self.tmp.name, n + ".inplace")
                r = tool("apply-code", self.p(n + ".bin"), part, "-o", out, "--power-cuts")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("stops torn, 0 failed", r.stdout)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.read(n + ".expect"))

    def test_layouts_reorder_and_reverse_pairs_are_sorted(self):
        c = self.manifest("coded_ranged")["code"]
        o, n = c["old_symbols"], c["new_symbols"]
        self.assertLess(o["swap_arm"], o["far_arm"])
        self.assertGreater(n["swap_arm"], n["far_arm"])
        keys = [p["key"] + p["value"] for p in c["pairs"]]
        self.assertNotEqual(keys, sorted(keys))  # forward order is not target order
        rk = [p["key"] for p in c["reverse_pairs"]]
        self.assertEqual(rk, sorted(rk))
        self.assertEqual(sorted(rk), sorted([0] + keys))

    def test_second_selector(self):
        # rebased: the two constants of the pointer table are addresses in one layout only
        self.assertEqual(self.manifest("coded_ranged")["code"]["selector2_ones"], 2)
        self.assertEqual(self.manifest("coded_ranged_same_base")["code"]["selector2_ones"], 0)
        import apply_ref
        import codeapply
        import codedelta
        n = "coded_ranged"
        delta, new = self.read(n + ".bin"), self.read(n + ".new")
        plan = apply_ref.decode(delta, codeapply.tables)
        code = plan["code"]
        # the same pass with the second selector all 0 does not give the source back
        zero, st = codedelta.selector_bytes([False] * 64)
        code["sel2"] = (zero, [0] * plan["T"], [st] * plan["T"])
        buf = bytearray(new)
        codeapply.transform(plan, 0, buf, backward=True)
        back = self.read(n + ".back")
        moved = [(mv["src"], mv["dst"], mv["length"]) for mv in self.manifest(n)["code"]["moves"]]
        self.assertTrue(any(buf[t:t + ln] != back[s:s + ln] for s, t, ln in moved))

    def test_builder_command_gives_the_delta_again(self):
        for n in CASES:
            with self.subTest(n):
                c = self.manifest(n)["code"]
                out = os.path.join(self.tmp.name, n + ".again")
                r = tool("code", self.p(n + ".json"), "--ranged", "--sector", c["sector_size"], "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.read(n + ".bin"))

    def test_objdump_sees_the_source_branches_again(self):
        # the backward bytes, disassembled at the old base, reach arm_func of the old layout
        n = "coded_ranged"
        c = self.manifest(n)["code"]
        r = subprocess.run(["arm-linux-gnueabi-objdump", "-D", "-b", "binary", "-marm",
                            "--adjust-vma=0x%x" % c["old_base"], self.p(n + ".back")],
                           capture_output=True, text=True, check=True)
        target = "0x%x" % c["old_symbols"]["arm_func"]
        bls = [ln for ln in r.stdout.splitlines() if "\tbl\t" in ln and ln.split("\tbl\t")[1].startswith(target)]
        self.assertGreaterEqual(len(bls), 48)


if __name__ == "__main__":
    unittest.main()
