#!/usr/bin/env python3
"""Code-aware deltas between the ARM/Thumb builds: the reference applier rebuilds the target
byte for byte from the source; the transforms do the work (without the selector's ones the
copies do not give the target, and the cross objdump finds the rewritten branches reaching
the new symbols); damaged deltas and wrong sources fail."""

import json
import os
import re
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
TOOLS = oracles.ARM_BINUTILS
CASES = ("coded_rebased", "coded_insert", "coded_rebase_only", "coded_sectors", "coded_groups")
LISTED = {"code_deltas.txt": ["coded_rebased", "coded_insert", "coded_rebase_only", "coded_groups"],
          "code_deltas_sectors.txt": ["coded_sectors"], "code_deltas_refused.txt": ["coded_flags_be"]}


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


def seal(b):
    b = bytearray(b)
    b[0:4] = struct.pack("<I", zlib.crc32(bytes(b[4:])))
    return bytes(b)


class Selector(unittest.TestCase):
    def test_runs_round_trip(self):
        import codeapply
        import codedelta
        for bits in ([True] * 5, [False] * 3 + [True] * 300 + [False] * 70000 + [True],
                     [True, False] * 40, [False]):
            sel, state = codedelta.selector_bytes(bits)
            r = codeapply.Bits(sel, 0, state)
            self.assertEqual([r.next() for _ in bits], bits)


class PointerByteOrder(unittest.TestCase):
    def test_pointer_words_follow_the_image_byte_order(self):
        import codexform as cx
        # one copy run of a pointer table moved by 0x10; the pointer names a spot in a
        # block that moved by 0x100, so it becomes 0x8000 + 0x50 + 0x100 in the new layout
        mapper = cx.Mapper([(0, 0), (0x40, 0x100)], [(0x8000, 0x9000, -0x8000)], [(0, 0x1000, -0x8000)])
        for little, fmt in ((True, "<I"), (False, ">I")):
            with self.subTest(little=little):
                buf = bytearray(0x40)
                struct.pack_into(fmt, buf, 0x10, 0x8050)
                struct.pack_into(fmt, buf, 0x14, 0x12345678)  # not inside a candidate range
                seen = []
                cx.run(buf, [(0, 0), (0x7FFFFFFF, 6)], mapper, lambda *a: seen.append(a[0]) or True,
                       [("copy", 0x10, 8, 0x10)], little)
                self.assertEqual(seen, ["pointer"])
                self.assertEqual(struct.unpack_from(fmt, buf, 0x10)[0], 0x8150)
                self.assertEqual(struct.unpack_from(fmt, buf, 0x14)[0], 0x12345678)


@oracles.need(*TOOLS)
class CodeDeltas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        cls.lists = {}
        for lst in LISTED:
            with open(os.path.join(cls.dir, lst)) as f:
                cls.lists[lst] = f.read().split()
        cls.names = [n for v in cls.lists.values() for n in v]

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
        self.assertEqual({k: sorted(v) for k, v in self.lists.items()}, {k: sorted(v) for k, v in LISTED.items()})
        self.assertEqual(sorted(set(self.names) - {"coded_flags_be"}), sorted(CASES))
        for lst in ("index.txt", "images.txt", "cramfs.txt", "code.txt", "compressed.txt", "fs.txt", "ifs.txt"):
            with open(self.p(lst)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), lst)

    def test_applier_rebuilds_the_target(self):
        for n in CASES:
            with self.subTest(n):
                out = os.path.join(self.tmp.name, n + ".out")
                r = tool("apply-code", self.p(n + ".bin"), self.p(n + ".old"), "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(got, self.read(n + ".new"))
                # the partition after the update: the target, the rest of its sector erased
                expect = self.read(n + ".expect")
                self.assertEqual(expect[:len(got)], got)
                self.assertEqual(set(expect[len(got):]), {0xFF})
                m = self.manifest(n)["code"]
                # most of the target comes from copies, not literals
                self.assertGreater(m["copied_bytes"], 3 * m["literal_bytes"])
                self.assertEqual(m["copied_bytes"] + m["literal_bytes"], len(got))

    def test_in_place_and_power_cuts(self):
        for n in CASES:
            with self.subTest(n):
                m = self.manifest(n)
                c = m["code"]
                old = self.read(n + ".old")
                part = os.path.join(self.tmp.name, n + ".part")
                with open(part, "wb") as f:
                    f.write(old + b"\xff" * (c["partition_size"] - len(old)))
                out = os.path.join(self.tmp.name, n + ".inplace")
                r = tool("apply-code", self.p(n + ".bin"), part, "-o", out, "--power-cuts")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                writes = c["block_writes"]["target_blocks"] + c["block_writes"]["backup_blocks"]
                self.assertIn("%d block writes, %d stops, 0 failed" % (writes, writes), r.stdout)
                self.assertIn("%d block writes, %d stops torn, 0 failed" % (writes, writes), r.stdout)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.read(n + ".expect"))
                self.assertGreaterEqual(c["numBuffers"], 1)  # the sector reads itself
                self.assertEqual([x["start"] for x in m["runs"][:2]], ["old", "expect"])
                self.assertEqual(m["runs"][0]["after"], "expect")

    def test_transforms_do_the_work(self):
        import apply_ref
        import codeapply
        for n in CASES:
            with self.subTest(n):
                m = self.manifest(n)["code"]
                old, new = self.read(n + ".old"), self.read(n + ".new")
                changed = sum(1 for mv in m["moves"] for i in range(mv["length"])
                              if old[mv["src"] + i] != new[mv["dst"] + i])
                self.assertGreater(changed, 10)  # copies alone would not give the target
                orig = codeapply.Bits.next
                codeapply.Bits.next = lambda self: False
                try:
                    with self.assertRaises(apply_ref.ApplyError):
                        codeapply.apply(self.read(n + ".bin"), old)
                finally:
                    codeapply.Bits.next = orig

    def test_branches_reach_the_new_symbols(self):
        # the cross disassembler, on the applied image, sees the BLs of the copied code
        # land on the symbols of the new layout
        for n in CASES:
            with self.subTest(n):
                m = self.manifest(n)["code"]
                out = os.path.join(self.tmp.name, n + ".dis")
                self.assertEqual(tool("apply-code", self.p(n + ".bin"), self.p(n + ".old"), "-o", out).returncode, 0)
                base, syms = m["new_base"], m["new_symbols"]
                thumb = syms["thumb_start"] & ~1
                text = subprocess.run(["arm-linux-gnueabi-objdump", "-D", "-b", "binary", "-marm",
                                       "--adjust-vma=0x%x" % base, "--stop-address=0x%x" % thumb, out],
                                      capture_output=True, text=True, check=True).stdout
                targets = [int(x, 16) for x in re.findall(r"\bbl\s+0x([0-9a-f]+)", text)]
                self.assertGreaterEqual(len(targets), 48)
                self.assertEqual(set(targets), {syms["arm_func"] & ~1})
                ptrs = syms["ptrs"] - base
                with open(out, "rb") as f:
                    img = f.read()
                words = struct.unpack_from("<7I", img, ptrs)
                self.assertEqual(words[1], syms["arm_func"] & ~1)
                self.assertEqual(words[5], syms["ptrs"])

    def test_byte_order_flag(self):
        import apply_ref
        import codeapply
        import codedelta
        for n in CASES:
            with self.subTest(n):
                d = self.read(n + ".bin")
                self.assertEqual(struct.unpack_from("<I", d, 16)[0] & 0x80000000, 0x80000000)
                self.assertEqual(self.manifest(n)["deltas"][0]["header"]["flags"], 0x80000000)
                # the same delta declaring a big-endian image reads its pointer table wrong
                b = bytearray(d)
                struct.pack_into("<I", b, 16, struct.unpack_from("<I", d, 16)[0] & 0x7FFFFFFF)
                with self.assertRaises(apply_ref.ApplyError):
                    codeapply.apply(seal(b), self.read(n + ".old"))
        # a delta made for a big-endian reading of the same images still rebuilds the target
        # (the words it cannot rewrite go as literal bytes), and says so in its flags
        m = self.manifest("coded_rebased")["code"]
        old, new = self.read("coded_rebased.old"), self.read("coded_rebased.new")
        regs = [(r["start"], r["type"]) for r in m["new_regions"]]
        d, h, info = codedelta.make_code_delta(old, new, m["old_base"], m["new_base"], regs, m["old_symbols"],
                                               m["new_symbols"], little=False)
        self.assertEqual(h["flags"], 0)
        self.assertEqual(codeapply.apply(d, old), new)
        self.assertGreater(info["literal_bytes"], m["literal_bytes"])

    def test_flags_be_case_is_refused(self):
        d = self.read("coded_flags_be.bin")
        self.assertEqual(struct.unpack_from("<I", d, 16)[0] & 0x80000000, 0)
        self.assertEqual(d[20:], self.read("coded_rebased.bin")[20:])
        r = tool("apply-code", self.p("coded_flags_be.bin"), self.p("coded_flags_be.old"), "-o",
                 os.path.join(self.tmp.name, "be.out"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("signature", r.stderr)

    def test_damage_is_caught(self):
        n = "coded_rebased"
        d = bytearray(self.read(n + ".bin"))
        m = self.manifest(n)["code"]
        # the first selector run changed (resealed): the bits after it shift, the target
        # signature says so; the selector bytes end stream 1 (no add bytes follow)
        s1_end = 104 + 25 + m["stream_lengths"][0] + m["stream_lengths"][1]
        d[s1_end - m["selector_length"]] ^= 0x01
        bad = os.path.join(self.tmp.name, "bad.bin")
        with open(bad, "wb") as f:
            f.write(seal(d))
        r = tool("apply-code", bad, self.p(n + ".old"), "-o", os.path.join(self.tmp.name, "bad.out"))
        self.assertEqual(r.returncode, 1)
        with open(bad, "wb") as f:
            f.write(d)
        r = tool("apply-code", bad, self.p(n + ".old"), "-o", os.path.join(self.tmp.name, "bad.out"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("signature", r.stderr)
        r = tool("apply-code", self.p(n + ".bin"), self.p(n + ".new"), "-o", os.path.join(self.tmp.name, "bad.out"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("not the expected source", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "bad.out")))

    def test_builder_command(self):
        out = os.path.join(self.tmp.name, "c.bin")
        r = tool("code", self.p("code_rebased.json"), "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.read("coded_rebased.bin"))
        r = tool("code", self.p("cram_small.json"), "-o", out)
        self.assertEqual(r.returncode, 1)
        r = tool("code", self.p("code_rebased.json"), "-o", out, "--sector", "0x102")
        self.assertEqual(r.returncode, 1)
        self.assertIn("multiple of 4", r.stderr)
        # several sectors: each rebuilt on its own, in place, with every power cut
        r = tool("code", self.p("code_insert.json"), "-o", out, "--sector", "0x100")
        self.assertEqual(r.returncode, 0, r.stderr)
        got = os.path.join(self.tmp.name, "c.out")
        r = tool("apply-code", out, self.p("code_insert.old"), "-o", got)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(got, "rb") as f:
            self.assertEqual(f.read(), self.read("code_insert.new"))

    def test_groups_by_key(self):
        import apply_ref
        import codeapply
        import codedelta
        m = self.manifest("coded_groups")["code"]
        base = m["old_base"]
        ptrs = m["old_symbols"]["ptrs"] - base
        self.assertEqual([(g["key"], g["entries"]) for g in m["candidate_groups"]], [(0, 1), (ptrs, 1)])
        # the pointer table's words that hold its own and offs' addresses are copied and
        # rewritten: they are candidates of the second group only
        npt = m["new_symbols"]["ptrs"] - m["new_base"]
        mv = m["moves"]
        self.assertTrue(any(x["dst"] <= npt and npt + 28 <= x["dst"] + x["length"] for x in mv), mv)
        # the same delta with the second group's key moved past the image: the first group is
        # in force everywhere, those words stay as copied, the target is not reached
        groups = [(0, [(base, base + ptrs, -base)]), (ptrs, [(base, base + m["old_size"], -base)])]
        targ = [(0, m["new_size"], -m["new_base"] & 0xFFFFFFFF)]
        real = codedelta.mapping_lists(None, targ, [(k, [(a, b, d & 0xFFFFFFFF) for a, b, d in rs])
                                                    for k, rs in groups])
        moved = codedelta.mapping_lists(None, targ, [(k if k == 0 else 0x7FFF0000, [(a, b, d & 0xFFFFFFFF)
                                                                                   for a, b, d in rs])
                                                     for k, rs in groups])
        d = self.read("coded_groups.bin")
        self.assertEqual(d.count(real), 1)
        self.assertEqual(len(real), len(moved))
        self.assertEqual(codeapply.apply(d, self.read("coded_groups.old")), self.read("coded_groups.new"))
        with self.assertRaises(apply_ref.ApplyError):
            codeapply.apply(seal(d.replace(real, moved)), self.read("coded_groups.old"))

    def test_sectors_start_afresh(self):
        # coded_sectors: sectors of 0x80 bytes, a Thumb BL pair straddling a sector end inside
        # the copied Thumb code; its first half is the last halfword of a range, so no
        # transform completes it and the pair comes as literal bytes
        m = self.manifest("coded_sectors")["code"]
        sec = m["sector_size"]
        self.assertEqual(sec, 0x80)
        self.assertGreaterEqual(m["target_sectors"], 4)
        new, old = self.read("coded_sectors.new"), self.read("coded_sectors.old")
        self.assertTrue(m["split_thumb_branches"])
        for p in m["split_thumb_branches"]:
            self.assertEqual((p + 2) % sec, 0)
            h, n = struct.unpack_from("<HH", new, p)
            self.assertEqual((h & 0xF800, n & 0xE800), (0xF000, 0xE800))
            for mv in m["moves"]:
                self.assertFalse(mv["dst"] <= p + 2 < mv["dst"] + mv["length"], (p, mv))
        # copied Thumb code lies on both sides of the split pair: the moves do reach it
        self.assertTrue(any(mv["dst"] < p < mv["dst"] + mv["length"] + 8 for mv in m["moves"]))
        self.assertTrue(any(p + 4 <= mv["dst"] < p + 16 for mv in m["moves"]))
        pos = m["selector_positions"]
        self.assertEqual(len(pos), m["target_sectors"])
        self.assertEqual(pos, sorted(pos))
        self.assertGreater(len(set(pos)), 2)
        # the stretch copied after the split pair holds BLs that had to be rewritten
        after = [mv for mv in m["moves"] if p + 4 <= mv["dst"] < p + 16][0]
        self.assertNotEqual(old[after["src"]:after["src"] + 16], new[after["dst"]:after["dst"] + 16])


if __name__ == "__main__":
    unittest.main()
