#!/usr/bin/env python3
"""Compressed-image deltas of type 11 (two-layer codec): the reference applier rebuilds the
target archive byte for byte out of place; the archives' payloads, read back with zlib alone,
are the files they were made from; the target map's parameter-word list decides each block's
recompression (another order or the source map's list misses the target)."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
CASES = ["twolayer_small", "twolayer_sectors"]
STREAM0 = 104 + 1 + 24  # the section table: mode byte and six lengths


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


def payloads(img):
    """The entries of an archive image, decoded with zlib alone (raw deflate, then zlib)."""
    n = struct.unpack_from("<I", img, 4)[0]
    recs = [struct.unpack_from("<4I", img, 8 + 16 * i) for i in range(n)]
    p, out = 8 + 16 * n, []
    for off, clen, ulen, nb in recs:
        ends = [struct.unpack_from("<I", img, p + 4 * j)[0] for j in range(nb)]
        p += 4 * nb
        data, start = bytearray(), 0
        for e in ends:
            mid = zlib.decompress(img[off + start:off + e], -15)
            ln, crc = struct.unpack_from("<II", mid, 0)
            pl = zlib.decompress(mid[8:])
            assert len(pl) == ln and zlib.crc32(pl) == crc
            data += pl
            start = e
        out.append(bytes(data))
    return out


class TwoLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = os.path.join(cls.tmp.name, "suite")
        subprocess.run([sys.executable, BUILDER, "suite", cls.dir, "--only"] + CASES, check=True, capture_output=True)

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

    def apply(self, delta_path, n):
        out = os.path.join(self.tmp.name, n + ".out")
        if os.path.exists(out):
            os.remove(out)
        r = tool("apply-compressed", delta_path, self.p(n + ".old"), "-o", out)
        got = None
        if os.path.exists(out):
            with open(out, "rb") as f:
                got = f.read()
        return r, got

    def test_applier_rebuilds_the_target(self):
        for n in CASES:
            with self.subTest(n):
                r, got = self.apply(self.p(n + ".bin"), n)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(got, self.read(n + ".new"))
                c = self.manifest(n)["compressed"]
                self.assertEqual(self.manifest(n)["deltas"][0]["header"]["flags"] & 0x1F, 11)
                self.assertEqual(len(c["target_parameter_words"]), c["target_blocks"])
                self.assertGreater(c["copied_bytes"], c["literal_bytes"])

    def test_payloads_and_views(self):
        import suite
        import random
        of, nf = suite._two_layer_files(random.Random("two_layer"))
        self.assertEqual(payloads(self.read("twolayer_small.old")), of)
        self.assertEqual(payloads(self.read("twolayer_small.new")), nf)
        c = self.manifest("twolayer_small")["compressed"]
        self.assertEqual(zlib.crc32(self.read("twolayer_small.unew")), c["new_view_crc"])

    def test_sectors_have_their_signatures(self):
        c = self.manifest("twolayer_sectors")["compressed"]
        new = self.read("twolayer_sectors.new")
        self.assertGreaterEqual(c["target_sectors"], 2)
        sec = c["sector_size"]
        self.assertEqual(c["new_sector_sigs"], [zlib.crc32(new[i:i + sec]) for i in range(0, len(new), sec)])

    def test_the_target_list_decides(self):
        import pkgformat as pf
        for n in CASES:
            c = self.manifest(n)["compressed"]
            d = self.read(n + ".bin")
            at = STREAM0 + c["target_map_length"] - 2 * c["target_blocks"]
            words = list(struct.unpack_from("<%dH" % c["target_blocks"], d, at))
            self.assertEqual(words, c["target_parameter_words"])
            src = c["source_parameter_words"][:len(words)]
            src += words[len(src):]
            for what, w in (("first two swapped", [words[1], words[0]] + words[2:]),
                            ("the source map's words", src)):
                with self.subTest(n, what=what):
                    self.assertNotEqual(w, words)
                    b = bytearray(d)
                    struct.pack_into("<%dH" % len(w), b, at, *w)
                    bad = os.path.join(self.tmp.name, "bad.bin")
                    with open(bad, "wb") as f:
                        f.write(pf.seal(bytes(b)))
                    r, got = self.apply(bad, n)
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn("signature", r.stderr)
                    self.assertIsNone(got)

    def test_in_place_is_refused(self):
        r = tool("apply-compressed", "--in-place", self.p("twolayer_small.bin"), self.p("twolayer_small.old"), "-o",
                 os.path.join(self.tmp.name, "ip"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("out of place only", r.stderr)

    def test_commands_give_the_case_again(self):
        import suite
        import random
        of, nf = suite._two_layer_files(random.Random("two_layer"))
        names = []
        for i, f in enumerate(of):
            names.append(os.path.join(self.tmp.name, "f%d" % i))
            with open(names[-1], "wb") as fh:
                fh.write(f)
        img = os.path.join(self.tmp.name, "a.img")
        r = tool("archive", *names, "-o", img)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(img, "rb") as f:
            self.assertEqual(f.read(), self.read("twolayer_small.old"))
        out = os.path.join(self.tmp.name, "again.bin")
        r = tool("two-layer", self.p("twolayer_sectors.old"), self.p("twolayer_sectors.new"), "--sector", "0x4000",
                 "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.read("twolayer_sectors.bin"))
        for bad, err in (("twolayer_small.bin", "not an archive image"), ("twolayer_small.uold", "does not decode")):
            with self.subTest(bad):
                r = tool("two-layer", self.p(bad), self.p("twolayer_small.new"), "-o", out)
                self.assertEqual(r.returncode, 1)
                self.assertIn(err, r.stderr)
                self.assertNotIn("Traceback", r.stderr)


if __name__ == "__main__":
    unittest.main()
