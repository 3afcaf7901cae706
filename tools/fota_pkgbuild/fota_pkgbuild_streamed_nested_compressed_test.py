#!/usr/bin/env python3
"""Streamed deltas with a compressed nested entry: the entry's table is an out-of-place cramfs
delta (type 3) between two images made by mkfs.cramfs; the reference applier rebuilds the
target image inside the streamed target, fsck.cramfs accepts it, damaged or unknown tables fail."""

import json
import lzma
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
TOOLS = oracles.CRAMFS
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402
NAME = "stream_nested_cramfs"


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


def stream0(data):
    n = struct.unpack_from("<I", data, 28)[0] >> 24
    lens = struct.unpack_from("<%dI" % n, data, 96)
    a = 96 + 4 * n
    return lzma.decompress(data[a:a + lens[0]], format=lzma.FORMAT_ALONE), a, lens


def with_stream0(data, s0):
    """The streamed delta with stream 0 replaced, sized and signed again."""
    import imagedelta
    _, a, lens = stream0(data)
    comp = imagedelta.lzma_stream(bytes(s0))
    n = len(lens)
    body = bytearray(data[:96]) + struct.pack("<I", len(comp)) + struct.pack("<%dI" % (n - 1), *lens[1:])
    body += comp + data[a + lens[0]:]
    struct.pack_into("<I", body, 4, len(body))
    struct.pack_into("<I", body, 0, zlib.crc32(bytes(body[4:])))
    return bytes(body)


@oracles.need(*TOOLS)
class StreamedNestedCompressed(unittest.TestCase):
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

    def test_listed_apart(self):
        with open(self.p("streamed_nested_compressed.txt")) as f:
            self.assertEqual(f.read().split(), [NAME])
        for lst in ("index.txt", "streamed.txt", "streamed_nested.txt", "images.txt", "compressed.txt"):
            with open(self.p(lst)) as f:
                self.assertNotIn(NAME, f.read().split(), lst)

    def test_applier_gives_the_target_and_fsck_accepts_it(self):
        out = os.path.join(self.tmp.name, "n.out")
        r = tool("apply-streamed", self.p(NAME + ".bin"), self.p(NAME + ".old"), "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            got = f.read()
        self.assertEqual(got, self.read(NAME + ".expect"))
        m = self.manifest()
        (e,) = m["nested"]
        self.assertEqual(e["compression_type"], 3)
        self.assertEqual(got[:e["length"]], self.read("cram_small.new"))
        self.assertEqual(self.read(NAME + ".old")[:e["source_length"]], self.read("cram_small.old"))
        img = os.path.join(self.tmp.name, "target.cramfs")
        with open(img, "wb") as f:
            f.write(got[:e["length"]])
        r = subprocess.run(["fsck.cramfs", img], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_table_layout(self):
        m = self.manifest()
        s0, _, _ = stream0(self.read(NAME + ".bin"))
        (e,) = m["nested"]
        tab = s0[len(s0) - e["table_size"]:]
        self.assertEqual(tab[0:3], b"\x03\x00\x00")  # cramfs, no buffers, stream mode 0
        lens = struct.unpack_from("<6I", tab, 3)
        self.assertEqual(3 + 24 + sum(lens), len(tab))
        # the table's stream 0 begins with the target map: one region per file, 4096-byte blocks
        r0 = tab[27:27 + lens[0]]
        self.assertGreater(struct.unpack_from("<H", r0, 0)[0], 0)
        self.assertEqual(struct.unpack_from("<I", r0, 2)[0], 4096)

    def test_damaged_or_unknown_table_fails(self):
        data = self.read(NAME + ".bin")
        s0, _, _ = stream0(data)
        e = self.manifest()["nested"][0]
        at = len(s0) - e["table_size"]
        lens = struct.unpack_from("<6I", s0, at + 3)
        for what, off, val, err in (
                ("last literal byte of the table's stream 0", at + 27 + lens[0] - 1, None, "signature"),
                ("compression type 2", at, 2, "type 2"),
                ("a backup buffer", at + 1, 1, "backup buffers")):
            with self.subTest(what):
                bad0 = bytearray(s0)
                bad0[off] = (bad0[off] ^ 0x5A) if val is None else val
                bad = os.path.join(self.tmp.name, "bad.bin")
                with open(bad, "wb") as f:
                    f.write(with_stream0(data, bad0))
                out = os.path.join(self.tmp.name, "bad.out")
                r = tool("apply-streamed", bad, self.p(NAME + ".old"), "-o", out)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(err, r.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
