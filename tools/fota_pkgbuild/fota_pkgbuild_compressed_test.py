#!/usr/bin/env python3
"""Compressed-image deltas between cramfs images: the reference applier rebuilds the target
image byte for byte out of place; the uncompressed views hold the trees' file contents;
damaged deltas, wrong sources and refused compression types fail."""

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
TOOLS = oracles.CRAMFS


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


def seal(b):
    b = bytearray(b)
    b[0:4] = struct.pack("<I", zlib.crc32(bytes(b[4:])))
    return bytes(b)


class Fixups(unittest.TestCase):
    def test_fixup_only_for_its_size(self):
        import cramapply
        data = bytes(range(256)) * 8
        plain = zlib.compress(data, 6)
        fix = [(len(plain), b"\x01\x02\x03")]
        got = cramapply._deflate(data, len(plain), 0x1606, fix)
        self.assertEqual(bytes(got[:-3]), plain[:-3])
        self.assertEqual(bytes(got[-3:]), b"\x01\x02\x03")
        other = cramapply._deflate(data, len(plain), 0x1606, [(len(plain) + 1, b"\x01\x02\x03")])
        self.assertEqual(bytes(other), plain)

    def test_level_and_header_from_the_parameter_word(self):
        import cramapply
        data = b"abcabcabd" * 500
        for param, want in ((0x1906, zlib.compress(data, 9)), (0x1106, zlib.compress(data, 1))):
            self.assertEqual(bytes(cramapply._deflate(data, len(want), param, [])), want)
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        raw = c.compress(data) + c.flush()
        self.assertEqual(bytes(cramapply._deflate(data, len(raw), 0x0906, [])), raw)

    def test_exact_size_cuts_the_output(self):
        import cramapply
        data = os.urandom(3000)
        full = zlib.compress(data, 6)
        self.assertEqual(bytes(cramapply._deflate(data, 100, 0x1606, [])), full[:100])


@oracles.need(*TOOLS)
class CompressedDeltas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "compressed.txt")) as f:
            cls.names = f.read().split()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def p(self, *a):
        return os.path.join(self.dir, *a)

    def manifest(self, n):
        with open(self.p(n + ".json")) as f:
            return json.load(f)

    def read(self, n):
        with open(self.p(n), "rb") as f:
            return f.read()

    def test_listed_apart(self):
        self.assertEqual(sorted(self.names), ["cramd_few_mib", "cramd_rofs", "cramd_small"])
        for lst in ("index.txt", "images.txt", "cramfs.txt", "code.txt", "fs.txt", "ifs.txt", "streamed.txt"):
            with open(self.p(lst)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), lst)

    def test_applier_rebuilds_the_target(self):
        for n in ("cramd_small", "cramd_few_mib"):
            with self.subTest(n):
                out = os.path.join(self.tmp.name, n + ".out")
                r = tool("apply-compressed", self.p(n + ".bin"), self.p(n + ".old"), "-o", out, "--views",
                         os.path.join(self.tmp.name, n))
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(got, self.read(n + ".new"))
                self.assertEqual(got, self.read(n + ".expect"))
                for ext in (".uold", ".unew"):
                    with open(os.path.join(self.tmp.name, n + ext), "rb") as f:
                        self.assertEqual(f.read(), self.read(n + ext))
                m = self.manifest(n)
                self.assertEqual(m["deltas"][0]["header"]["flags"] & 0x1F, 3)
                self.assertEqual(m["compressed"]["new_view_crc"], zlib.crc32(self.read(n + ".unew")))
                self.assertEqual(m["deltas"][0]["header"]["newSig"], zlib.crc32(got))

    def test_target_passes_fsck_and_holds_the_tree(self):
        for n in ("cramd_small", "cramd_few_mib"):
            with self.subTest(n):
                out = os.path.join(self.tmp.name, n + ".x")
                r = tool("apply-compressed", self.p(n + ".bin"), self.p(n + ".old"), "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                ext = os.path.join(self.tmp.name, n + ".tree")
                subprocess.run(["fsck.cramfs", "--extract=" + ext, out], check=True, capture_output=True)
                d = subprocess.run(["diff", "-r", "--no-dereference", ext, self.p(n + ".dst")], capture_output=True)
                self.assertEqual(d.returncode, 0, d.stdout[:500])

    def test_views_hold_the_file_contents(self):
        # every region of the target view is the whole content of a file or a link target
        for n in ("cramd_small", "cramd_few_mib"):
            with self.subTest(n):
                m = self.manifest(n)["compressed"]
                v = self.read(n + ".unew")
                contents = set()
                root = self.p(n + ".dst")
                for dp, dns, fns in os.walk(root):
                    for x in fns + dns:
                        q = os.path.join(dp, x)
                        if os.path.islink(q):
                            contents.add(os.readlink(q).encode())
                        elif os.path.isfile(q):
                            with open(q, "rb") as f:
                                contents.add(f.read())
                contents.discard(b"")
                regs = [v[r["uncompressed_start"]:r["uncompressed_start"] + r["uncompressed_length"]]
                        for r in m["target_regions"]]
                self.assertEqual(set(regs), contents)
                starts = [r["uncompressed_start"] for r in m["target_regions"]]
                self.assertTrue(all(s % 4 == 0 for s in starts))
                self.assertEqual(starts, sorted(starts))

    def test_damage_is_caught(self):
        n = "cramd_small"
        d = bytearray(self.read(n + ".bin"))
        m = self.manifest(n)["compressed"]
        # a literal byte changed (the delta resealed): the rebuilt target's signature differs
        lit = 104 + 25 + m["literals_offset"] + 10
        d[lit] ^= 0x55
        bad = os.path.join(self.tmp.name, "bad.bin")
        with open(bad, "wb") as f:
            f.write(seal(d))
        r = tool("apply-compressed", bad, self.p(n + ".old"), "-o", os.path.join(self.tmp.name, "bad.out"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("target signature", r.stderr)
        # not resealed: the delta signature
        with open(bad, "wb") as f:
            f.write(d)
        r = tool("apply-compressed", bad, self.p(n + ".old"), "-o", os.path.join(self.tmp.name, "bad.out"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("signature", r.stderr)
        # the target image given as the source
        r = tool("apply-compressed", self.p(n + ".bin"), self.p(n + ".new"), "-o",
                 os.path.join(self.tmp.name, "bad.out"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("not the expected source", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "bad.out")))

    def test_refused_type(self):
        m = self.manifest("cramd_rofs")
        self.assertEqual(m["deltas"][0]["header"]["flags"] & 0x1F, 2)
        self.assertEqual(m["runs"][0]["result"], 0x8000012E)
        self.assertEqual(m["runs"][0]["after"], "start")
        r = tool("apply-compressed", self.p("cramd_rofs.bin"), self.p("cramd_rofs.old"), "-o",
                 os.path.join(self.tmp.name, "rofs.out"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("compression type 2", r.stderr)

    def test_builder_command(self):
        n = "cramd_small"
        out, man = os.path.join(self.tmp.name, "c.bin"), os.path.join(self.tmp.name, "c.json")
        r = tool("cramfs", self.p(n + ".old"), self.p(n + ".new"), "-o", out, "--manifest", man)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.read(n + ".bin"))
        r = tool("cramfs", self.p(n + ".bin"), self.p(n + ".new"), "-o", out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cramfs", r.stderr)


if __name__ == "__main__":
    unittest.main()
