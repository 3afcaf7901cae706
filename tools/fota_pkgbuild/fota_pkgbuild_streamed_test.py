#!/usr/bin/env python3
"""Streamed image deltas: the suite's cases read back by hand (struct, zlib, lzma), the target
rebuilt from the entry list out of place and by the reference applier over the partition,
both held against the target image with cmp-style byte equality."""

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

NAMES = ["stream_delete", "stream_insert", "stream_apart", "stream_literal_only", "stream_shrink"]


def builder(*args, check=True):
    p = subprocess.run([sys.executable, BUILDER] + list(args), capture_output=True, text=True)
    if check and p.returncode:
        raise AssertionError("fota_pkgbuild %s: %s" % (" ".join(args), p.stderr))
    return p


def unlzma(raw):
    size = struct.unpack_from("<Q", raw, 5)[0]
    if size == 0:
        return b""
    return lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(raw, max_length=size)


def entries_of(data):
    """Stream lengths at 96, the streams, and the entries read from stream 0."""
    n = struct.unpack_from("<I", data, 28)[0]
    count, nstreams = n & 0xFFFFFF, n >> 24
    lens = struct.unpack_from("<%dI" % nstreams, data, 96)
    pos = 96 + 4 * nstreams
    streams = []
    for ln in lens:
        streams.append(unlzma(data[pos:pos + ln]))
        pos += ln
    s0 = streams[0]
    p = 0
    out = []
    t = s = 0
    for _ in range(count):
        step, lw = struct.unpack_from("<II", s0, p)
        p += 8
        t += step
        if lw >> 30 == 0:
            out.append(("literal", t, lw & 0x3FFFFFFF, s0[p]))
            p += 1
        else:
            s += struct.unpack_from("<i", s0, p)[0]
            p += 4
            out.append(("copy", t, lw & 0x3FFFFFFF, s))
            s += lw & 0x3FFFFFFF
    assert p == len(s0)
    return streams, out, pos


class Streamed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "streamed.txt")) as f:
            cls.names = f.read().split()
        cls.cases = {}
        for n in cls.names:
            with open(os.path.join(cls.dir, n + ".json")) as f:
                m = json.load(f)
            files = []
            for k in ("bin",):
                with open(os.path.join(cls.dir, n + "." + k), "rb") as f:
                    files.append(f.read())
            for k in ("old_file", "new_file", "expect_file"):
                with open(os.path.join(cls.dir, m["streamed"][k]), "rb") as f:
                    files.append(f.read())
            cls.cases[n] = (m, *files)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_lists(self):
        self.assertEqual(sorted(self.names), sorted(NAMES))
        for other in ("index.txt", "images.txt", "fs.txt"):
            with open(os.path.join(self.dir, other)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), other)

    def test_header(self):
        for n, (m, data, old, new, expect) in self.cases.items():
            st = m["streamed"]
            w = struct.unpack_from("<24I", data, 0)
            self.assertEqual(w[1], len(data), n)
            self.assertEqual(w[0], zlib.crc32(data[4:]), n)
            self.assertEqual(w[2:4], (70150, 70150), n)
            self.assertEqual(w[5], 0x40, n)
            oo, no, osz, nsz, sec = w[10:15]
            self.assertEqual((osz, nsz, sec), (st["old_size"], len(new), st["sector_size"]), n)
            self.assertEqual(w[22], zlib.crc32(old[oo:oo + osz]), n)
            self.assertEqual(w[23], zlib.crc32(new), n)
            self.assertEqual(w[7] & 0xFFFFFF, len(st["entries"]), n)
            self.assertEqual(w[7] >> 24, len(st["stream_lengths"]), n)
            _, _, end = entries_of(data)
            self.assertEqual(end, len(data), n)

    def test_entries_rebuild_the_target(self):
        for n, (m, data, old, new, expect) in self.cases.items():
            oo = m["streamed"]["header"]["oldOffset"]
            streams, entries, _ = entries_of(data)
            out = bytearray()
            used = [0] * len(streams)
            for kind, t, ln, x in entries:
                self.assertEqual(t, len(out), n)  # contiguous, each at the previous end
                if kind == "literal":
                    out += streams[x][used[x]:used[x] + ln]
                    used[x] += ln
                else:
                    out += old[oo + x:oo + x + ln]
            self.assertEqual(bytes(out), new, n)
            self.assertEqual(used[1:], [len(s) for s in streams[1:]], n)
            self.assertEqual([e["target"] for e in m["streamed"]["entries"]], [e[1] for e in entries], n)

    def test_copies_never_read_what_is_already_written(self):
        for n, (m, data, old, new, expect) in self.cases.items():
            h = m["streamed"]["header"]
            oo, no, sec = h["oldOffset"], h["newOffset"], h["sector_size"]
            end = no + (len(new) + sec - 1) // sec * sec
            _, entries, _ = entries_of(data)
            for kind, t, ln, x in entries:
                if kind == "copy":
                    fs, fd = oo + x, no + t
                    self.assertTrue(fs >= fd or fs + ln <= no or fs >= end, (n, t, x))

    def test_expected_partition(self):
        for n, (m, data, old, new, expect) in self.cases.items():
            h = m["streamed"]["header"]
            no, sec = h["newOffset"], h["sector_size"]
            k = (len(new) + sec - 1) // sec * sec
            self.assertEqual(len(expect), len(old), n)
            self.assertEqual(expect[no:no + len(new)], new, n)
            self.assertEqual(expect[no + len(new):no + k], bytes(k - len(new)), n)
            self.assertEqual(expect[:no] + expect[no + k:], old[:no] + old[no + k:], n)

    def test_applier_gives_the_expected_partition(self):
        for n in self.names:
            out = os.path.join(self.tmp.name, n + ".out")
            builder("apply-streamed", os.path.join(self.dir, n + ".bin"), os.path.join(self.dir, n + ".old"), "-o", out)
            r = subprocess.run(["cmp", out, os.path.join(self.dir, n + ".expect")])
            self.assertEqual(r.returncode, 0, n)

    def test_what_the_cases_hold(self):
        e = {n: self.cases[n][0]["streamed"] for n in self.names}
        self.assertEqual(e["stream_literal_only"]["copied_bytes"], 0)
        self.assertGreater(e["stream_delete"]["copied_bytes"], 0.9 * e["stream_delete"]["new_size"])
        self.assertGreater(e["stream_apart"]["copied_bytes"], 0.9 * e["stream_apart"]["new_size"])
        ins = e["stream_insert"]
        self.assertTrue(all(x["target"] < 0x50000 for x in ins["entries"] if x["kind"] == "copy"))
        self.assertEqual(len(e["stream_shrink"]["stream_lengths"]), 4)

    def test_runs(self):
        for n, (m, data, old, new, expect) in self.cases.items():
            h = m["streamed"]["header"]
            src_in_expect = zlib.crc32(expect[h["oldOffset"]:h["oldOffset"] + h["oldSize"]]) == m["streamed"]["oldSig"]
            got = {(r["op_mode"], r["start"]): r["result"] for r in m["runs"]}
            self.assertEqual(got[(0, "old")], 0, n)
            self.assertEqual(got[(6, "old")], 0x8000013F, n)
            self.assertEqual(got.get((1, "expect"), 0), 0 if src_in_expect else 0x8000013E, n)


class Damaged(unittest.TestCase):
    def test_damaged_and_resealed(self):
        """Refused with the applier's own error, or exactly the expected partition."""
        import random
        import apply_ref
        import streamapply
        import suite
        rnd = random.Random(9)
        refused = 0
        for case in ("stream_delete", "stream_apart"):
            d, m = suite.CASES[case]()
            old, expect = m["_files"][0][1], m["_files"][2][1]
            for it in range(60):
                b = bytearray(d)
                for _ in range(rnd.randrange(1, 4)):
                    b[rnd.randrange(96, min(len(b), 400))] = rnd.randrange(256)
                b[0:4] = struct.pack("<I", zlib.crc32(bytes(b[4:])))
                try:
                    out = streamapply.apply(bytes(b), old)
                except apply_ref.ApplyError:
                    refused += 1
                else:
                    self.assertEqual(out, expect, (case, it))
        self.assertGreater(refused, 60)
        # a sector size that makes the last sector pass the partition's end is refused
        d, m = suite.CASES["stream_shrink"]()
        b = bytearray(d)
        b[56:60] = struct.pack("<I", 0x200000)
        b[0:4] = struct.pack("<I", zlib.crc32(bytes(b[4:])))
        with self.assertRaises(apply_ref.ApplyError):
            streamapply.apply(bytes(b), m["_files"][0][1])


class Command(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def put(self, name, b):
        p = os.path.join(self.d, name)
        with open(p, "wb") as f:
            f.write(b)
        return p

    def test_table_of_layouts(self):
        import random
        rnd = random.Random(3)
        old = rnd.randbytes(0x9000)
        for sector, oo, no, new in ((0x1000, 0, 0, old[:100] + old[300:]), (0x1000, 0, 0x9000, old + b"z" * 7),
                                    (0x800, 0x1000, 0, old[0x1000:]), (0x1000, 0, 0, old[:0x4000] + b"q" * 10 + old[0x4000:])):
            part = old + bytes(0x9000 + 0x1000) if oo == 0 else bytes(oo) + old + bytes(0x2000)
            po, pn, pp = self.put("old", old), self.put("new", new), self.put("part", part)
            d = os.path.join(self.d, "d.bin")
            builder("streamed", po, pn, "-o", d, "--sector", hex(sector), "--old-offset", hex(oo), "--new-offset",
                    hex(no), "--manifest", d + ".json")
            out = os.path.join(self.d, "out")
            builder("apply-streamed", d, pp, "-o", out)
            with open(out, "rb") as f:
                got = f.read()
            k = (len(new) + sector - 1) // sector * sector
            want = part[:no] + new + bytes(k - len(new)) + part[no + k:]
            self.assertEqual(got, want, (sector, oo, no))

    def test_refused(self):
        import imagedelta
        old = bytes(range(256)) * 64
        po, pn = self.put("old", old), self.put("new", old[:5000] + b"new" + old[5000:])
        d = os.path.join(self.d, "d.bin")
        builder("streamed", po, pn, "-o", d, "--sector", "0x1000")
        with open(d, "rb") as f:
            data = f.read()
        part = self.put("part", old + bytes(0x1000))
        # a copy whose source lies behind the sector being written: made by hand
        s0 = struct.pack("<II", 0, 0x2000 | (1 << 30)) + struct.pack("<I", 0) + \
            struct.pack("<II", 0x2000, (len(old) - 0x2000) | (1 << 30)) + struct.pack("<i", -0x1000)
        new2 = old[:0x2000] + old[0x1000:len(old) - 0x1000]
        streams = [imagedelta.lzma_stream(s0)]
        hdr = bytearray(struct.pack("<22I", 0, 0, 70150, 70150, 0, 0x40, 0, 2 | (1 << 24), 0, 0, 0, 0, len(old),
                                    len(new2), 0x1000, 0x1000, 0, 0, 0, 0, 0, 0))
        hdr += struct.pack("<II", zlib.crc32(old), zlib.crc32(new2))
        body = hdr + struct.pack("<I", len(streams[0])) + streams[0]
        body[4:8] = struct.pack("<I", len(body))
        body[0:4] = struct.pack("<I", zlib.crc32(bytes(body[4:])))
        bad = {
            "behind": bytes(body),
            "short": data[:50],
            "cut": data[:-3],
            "flipped": data[:120] + bytes([data[120] ^ 0x40]) + data[121:],
        }
        for name, b in bad.items():
            r = builder("apply-streamed", self.put(name, b), part, "-o", os.path.join(self.d, "o"), check=False)
            self.assertEqual(r.returncode, 1, name)
            self.assertIn("fota_pkgbuild apply-streamed:", r.stderr, name)
        self.assertIn("behind the target", builder("apply-streamed", self.put("b2", bad["behind"]), part, "-o",
                                                   os.path.join(self.d, "o"), check=False).stderr)
        # not the source
        r = builder("apply-streamed", d, self.put("p2", b"x" + old[1:] + bytes(0x1000)), "-o", os.path.join(self.d, "o"),
                    check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("source signature", r.stderr)
        r = builder("streamed", po, pn, "-o", d, "--new-offset", "0x10", check=False)
        self.assertEqual(r.returncode, 1)


if __name__ == "__main__":
    unittest.main()
