#!/usr/bin/env python3
"""IFS-mode image deltas: flags, stream 3 without buffer runs (the sector signatures follow
the write order at once, checked by zlib), every non-copy run as add bytes, the target rebuilt
out of place and in place, and the buffers large enough for the pieces live at once."""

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
import built_suite  # noqa: E402

NAMES = ["ifs_small_edits", "ifs_insert", "ifs_swap_sectors", "ifs_rotate", "ifs_shrink", "ifs_grow"]
SEC = 0x40000


def builder(*args, check=True):
    p = subprocess.run([sys.executable, BUILDER] + list(args), capture_output=True, text=True)
    if check and p.returncode:
        raise AssertionError("fota_pkgbuild %s: %s" % (" ".join(args), p.stderr))
    return p


class Ifs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "ifs.txt")) as f:
            cls.names = f.read().split()
        cls.cases = {}
        for n in cls.names:
            with open(os.path.join(cls.dir, n + ".json")) as f:
                m = json.load(f)
            out = [m]
            for k in (n + ".bin", m["image"]["old_file"], m["image"]["new_file"], m["image"]["expect_file"]):
                with open(os.path.join(cls.dir, k), "rb") as f:
                    out.append(f.read())
            cls.cases[n] = out

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def streams(self, data):
        mode = data[104]
        self.assertEqual(mode, 0)
        lens = struct.unpack_from("<6I", data, 105)
        out, pos = [], 129
        for ln in lens:
            out.append(data[pos:pos + ln])
            pos += ln
        self.assertEqual(pos, len(data))
        return out

    def test_lists(self):
        self.assertEqual(sorted(self.names), sorted(NAMES))
        for other in ("index.txt", "images.txt", "fs.txt", "streamed.txt"):
            with open(os.path.join(self.dir, other)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), other)

    def test_header_and_stream3(self):
        for n, (m, data, old, new, expect) in self.cases.items():
            w = struct.unpack_from("<26I", data, 0)
            self.assertEqual(w[0], zlib.crc32(data[4:]), n)
            self.assertTrue(w[4] & 0x20000000, n)
            self.assertEqual(w[4] & 0x1F, 0, n)  # never with a compression type
            self.assertLessEqual(w[8], 4, n)      # the agent gives four backup buffers
            self.assertEqual((w[24], w[25]), (zlib.crc32(old), zlib.crc32(new)), n)
            s3 = self.streams(data)[3]
            p, order = 0, []
            while True:
                v = struct.unpack_from("<H", s3, p)[0]
                p += 2
                if v == 0xFFFF:
                    break
                order.append(v)
            self.assertEqual(order, m["image"]["write_order"], n)
            # no buffer runs: the sector signatures follow at once
            S, T = (len(old) + SEC - 1) // SEC, (len(new) + SEC - 1) // SEC
            if S >= 2:
                got = struct.unpack_from("<%dI" % S, s3, p)
                self.assertEqual(list(got), [zlib.crc32(old[i * SEC:(i + 1) * SEC]) for i in range(S)], n)
                p += 4 * S
            if T >= 2:
                got = struct.unpack_from("<%dI" % T, s3, p)
                self.assertEqual(list(got), [zlib.crc32(new[i * SEC:(i + 1) * SEC]) for i in range(T)], n)
            s2 = self.streams(data)[2]
            self.assertEqual(struct.unpack_from("<H", s2, 8)[0], 2 if order else 0, n)
            self.assertGreaterEqual(w[8], 1 if order else 0, n)

    def test_non_copy_runs_are_add_bytes(self):
        m, data, old, new, expect = self.cases["ifs_small_edits"]
        s = self.streams(data)
        # the 100-byte run is not literal in IFS mode: only the bytes after the last move are
        self.assertLess(len(s[0]), 100)
        self.assertEqual(len(s[0]), m["image"]["literal_bytes"])
        self.assertGreaterEqual(len(s[1]) - 16, 100 + len(new) // 5000)
        runs = [r for mv in m["image"]["moves"] for r in mv["runs"] if not r[0]]
        self.assertTrue(any(r[1] >= 60 for r in runs))
        self.assertEqual(sum(r[1] for r in runs), len(s[1]) - 16)

    def test_applied_out_of_place_and_in_place(self):
        for n, (m, data, old, new, expect) in self.cases.items():
            out = os.path.join(self.tmp.name, n + ".out")
            builder("apply", os.path.join(self.dir, n + ".bin"), os.path.join(self.dir, n + ".old"), "-o", out)
            self.assertEqual(subprocess.run(["cmp", out, os.path.join(self.dir, n + ".new")]).returncode, 0, n)
            part = os.path.join(self.tmp.name, n + ".part")
            with open(part, "wb") as f:
                f.write(old + b"\xff" * (m["image"]["partition_size"] - len(old)))
            builder("apply", "--in-place", os.path.join(self.dir, n + ".bin"), part, "-o", out)
            self.assertEqual(subprocess.run(["cmp", out, os.path.join(self.dir, n + ".expect")]).returncode, 0, n)

    def test_buffers_hold_the_live_pieces(self):
        import apply_ref
        for n, (m, data, old, new, expect) in self.cases.items():
            part = old + b"\xff" * (m["image"]["partition_size"] - len(old))
            _, st = apply_ref.ifs_in_place_section(data, part)
            nb = m["deltas"][0]["header"]["numBuffers"]
            self.assertLessEqual(st["live_max"], nb * SEC, n)
            self.assertEqual(st["backup_writes"], 1 if st["buffered_bytes"] else 0, n)
            self.assertEqual(m["image"]["block_writes"]["backup_blocks"], nb, n)
            self.assertEqual(m["image"]["block_writes"]["target_blocks"], len(m["image"]["write_order"]), n)
            self.assertEqual(m["image"]["ifs_buffered_bytes"], st["buffered_bytes"], n)
        self.assertEqual(self.cases["ifs_grow"][0]["image"]["ifs_buffered_bytes"], 0)
        self.assertGreater(self.cases["ifs_rotate"][0]["deltas"][0]["header"]["numBuffers"], 0)

    def test_too_few_buffers_refused(self):
        m, data, old, new, expect = self.cases["ifs_rotate"]
        b = bytearray(data)
        b[32:36] = struct.pack("<I", 0)
        b[0:4] = struct.pack("<I", zlib.crc32(bytes(b[4:])))
        p = os.path.join(self.tmp.name, "few.bin")
        with open(p, "wb") as f:
            f.write(b)
        r = builder("apply", "--in-place", p, os.path.join(self.dir, "ifs_rotate.old"), "-o",
                    os.path.join(self.tmp.name, "x"), check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("live at once", r.stderr)

    def test_power_cut_after_every_write(self):
        import apply_ref
        for n, (m, data, old, new, expect) in self.cases.items():
            part = old + b"\xff" * (m["image"]["partition_size"] - len(old))
            for torn in (False, True):
                writes, failures = apply_ref.ifs_power_cut_replay(data, part, torn=torn)
                self.assertEqual(failures, [], (n, torn))
                nb = 1 if m["image"]["ifs_buffered_bytes"] else 0
                self.assertEqual(writes, nb + len(m["image"]["write_order"]), n)
        r = builder("apply", "--in-place", "--power-cuts", os.path.join(self.dir, "ifs_swap_sectors.bin"),
                    os.path.join(self.dir, "ifs_swap_sectors.old"), "-o", os.path.join(self.tmp.name, "pc"))
        self.assertIn("0 failed", r.stdout)
        with open(os.path.join(self.tmp.name, "pc"), "rb") as f:
            self.assertEqual(f.read(), self.cases["ifs_swap_sectors"][4])

    def test_runs(self):
        for n, (m, data, old, new, expect) in self.cases.items():
            got = {(r["op_mode"], r["start"]): r["result"] for r in m["runs"]}
            self.assertEqual(got[(0, "old")], 0, n)
            self.assertEqual(got[(6, "expect")], 0, n)
            self.assertEqual(got[(1, "expect")], 0x8000013E, n)

    def test_command(self):
        import random
        rnd = random.Random(5)
        old = rnd.randbytes(0x4000)
        new = old[0x1000:] + old[:0x1000]
        d = self.tmp.name
        for name, b in (("o", old), ("n", new)):
            with open(os.path.join(d, name), "wb") as f:
                f.write(b)
        out = os.path.join(d, "ifs.bin")
        builder("image", os.path.join(d, "o"), os.path.join(d, "n"), "-o", out, "--sector", "0x1000", "--ifs")
        with open(out, "rb") as f:
            self.assertTrue(struct.unpack_from("<I", f.read(), 16)[0] & 0x20000000)
        builder("apply", "--in-place", out, os.path.join(d, "o"), "-o", os.path.join(d, "r"))
        with open(os.path.join(d, "r"), "rb") as f:
            self.assertEqual(f.read(), new)


if __name__ == "__main__":
    unittest.main()
