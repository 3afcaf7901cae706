#!/usr/bin/env python3
"""Streamed deltas with nested entries (kinds 2 and 3): the reference applier runs each nested
table as a plain image section over the entry's source and target, reading the source from
the flash as it is at the time; the entry list and tables are checked from the layout."""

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
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402


def tool(*args):
    return subprocess.run([sys.executable, BUILDER] + [str(a) for a in args], capture_output=True, text=True)


def seal(b):
    b = bytearray(b)
    b[0:4] = struct.pack("<I", zlib.crc32(bytes(b[4:])))
    return bytes(b)


def stream0(data):
    n = struct.unpack_from("<I", data, 28)[0] >> 24
    lens = struct.unpack_from("<%dI" % n, data, 96)
    a = 96 + 4 * n
    return lzma.decompress(data[a:a + lens[0]], format=lzma.FORMAT_ALONE), a, lens


class StreamedNested(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "streamed_nested.txt")) as f:
            cls.names = f.read().split()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def p(self, *a):
        return os.path.join(self.dir, *a)

    def read(self, n):
        with open(self.p(n), "rb") as f:
            return f.read()

    def manifest(self):
        with open(self.p("stream_nested.json")) as f:
            return json.load(f)["streamed"]

    def test_listed_apart(self):
        self.assertEqual(self.names, ["stream_nested"])
        for lst in ("index.txt", "streamed.txt", "images.txt"):
            with open(self.p(lst)) as f:
                self.assertNotIn("stream_nested", f.read().split(), lst)

    def test_applier_gives_the_expected_partition(self):
        out = os.path.join(self.tmp.name, "n.out")
        r = tool("apply-streamed", self.p("stream_nested.bin"), self.p("stream_nested.old"), "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.read("stream_nested.expect"))

    def test_entry_list_layout(self):
        m = self.manifest()
        s0, _, _ = stream0(self.read("stream_nested.bin"))
        p, t, src, kinds, tables = 0, 0, 0, [], []
        for _ in range(len(m["entries"])):
            step, lw = struct.unpack_from("<2I", s0, p)
            p += 8
            t += step
            kind, n = lw >> 30, lw & 0x3FFFFFFF
            kinds.append(kind)
            if kind == 0:
                p += 1
            elif kind == 1:
                src += struct.unpack_from("<I", s0, p)[0]
                p += 4
                src += n
            else:
                ln, size1, sstep = struct.unpack_from("<3I", s0, p)
                p += 12
                src += sstep
                self.assertEqual(src, t)  # edits in place: nothing read behind the target
                tables.append((size1 + 1, ln, n))
                src += ln
        self.assertEqual(kinds.count(2), 1)
        self.assertEqual(kinds.count(3), 1)
        for size, ln, n in tables:
            tab = s0[p:p + size]
            self.assertEqual(tab[0:2], b"\x00\x00")  # compression type 0, no buffers
            lens = struct.unpack_from("<6I", tab, 3)
            self.assertEqual(3 + 24 + sum(lens), size)
            self.assertEqual(ln, n)
            p += size
        self.assertEqual(p, len(s0))
        self.assertGreater(sum(x["length"] for x in m["entries"] if x["kind"] == "nested"), 2 * m["sector_size"])

    def test_damaged_nested_table_fails(self):
        data = self.read("stream_nested.bin")
        s0, a, lens = stream0(data)
        m = self.manifest()
        # the last add byte of the first nested table changed: its stream-1 bytes end the
        # table's first sector's adds, the sector signature says so
        first = m["nested"][0]
        tab_at = len(s0) - sum(x["table_size"] for x in m["nested"])
        tab = s0[tab_at:tab_at + first["table_size"]]
        lens6 = struct.unpack_from("<6I", tab, 3)
        add_end = tab_at + 27 + lens6[0] + lens6[1] - 1
        bad0 = bytearray(s0)
        bad0[add_end] ^= 0x5A
        import imagedelta
        comp = imagedelta.lzma_stream(bytes(bad0))
        n = len(lens)
        body = bytearray(data[:96]) + struct.pack("<I", len(comp)) + struct.pack("<%dI" % (n - 1), *lens[1:])
        body += comp + data[a + lens[0]:]
        struct.pack_into("<I", body, 4, len(body))
        bad = os.path.join(self.tmp.name, "bad.bin")
        with open(bad, "wb") as f:
            f.write(seal(body))
        out = os.path.join(self.tmp.name, "bad.out")
        r = tool("apply-streamed", bad, self.p("stream_nested.old"), "-o", out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("signature", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_unsafe_nested_entry_is_refused(self):
        import imagedelta
        import streamdelta
        old = self.read("stream_nested.old")
        sec = self.manifest()["sector_size"]
        new = old[:sec] + b"x" * 100 + old[sec:2 * sec]
        with self.assertRaisesRegex(imagedelta.DeltaError, "already overwritten"):
            streamdelta.make_streamed_delta(old[:2 * sec], new, sector=sec, nested=[(sec, sec + 100, sec - 100, sec)])


if __name__ == "__main__":
    unittest.main()
