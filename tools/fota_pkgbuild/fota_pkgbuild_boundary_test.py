#!/usr/bin/env python3
"""Boundary records of compressed-image deltas, read back field by field from the delta's
stream 0 and checked against zlib: every sector that starts inside a compressed block has
one, and an inflater restored from it finishes the block exactly as zlib decodes it. The
damaged variants carry the one fault they are asked for."""

import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
from inflater import Inflater, InflateError, parse_checkpoint  # noqa: E402

SECTOR = 0x4000
HEADER = 104  # image header; then the stream mode byte and six u32 stream lengths


def make_tree(root, seed):
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghijklmnop") for _ in range(rnd.randint(2, 8))) for _ in range(400)]
    os.makedirs(os.path.join(root, "d"))
    for i in range(6):
        body = b" ".join(rnd.choice(words) for _ in range(9000 + 1500 * i))
        body += bytes(rnd.getrandbits(8) for _ in range(700 * i))
        with open(os.path.join(root, "d" if i % 2 else "", "f%d" % i), "wb") as f:
            f.write(body)


def stream0(delta):
    assert delta[HEADER] == 0  # plain streams
    (n0,) = struct.unpack_from("<I", delta, HEADER + 1)
    start = HEADER + 1 + 6 * 4
    return delta[start:start + n0]


def read_record_list(b, at):
    """An independent reading of one map's records: ({sector: (a bytes, b bytes)}, end)."""
    (size,) = struct.unpack_from("<I", b, at)
    p, end, recs = at + 4, at + 4 + size, {}
    while True:
        (sector,) = struct.unpack_from("<H", b, p)
        p += 2
        if sector == 0xFFFF:
            break
        (length,) = struct.unpack_from("<H", b, p)
        rec = b[p + 2:p + 2 + length]
        p += 2 + length
        (la,) = struct.unpack_from("<H", rec, 0)
        part_a = rec[2:2 + la]
        (lb,) = struct.unpack_from("<H", rec, 2 + la)
        assert 4 + la + lb == length, "record %d: lengths do not add up" % sector
        recs[sector] = (part_a, rec[4 + la:])
    assert p == end, "size word %d, records end at %d" % (size, p - at - 4)
    return recs, end


def blocks_of(img, regions):
    """(start, end) of every zlib stream of every region, found with zlib itself."""
    out = []
    for r in regions:
        a, end = r["compressed_start"], r["compressed_start"] + r["compressed_length"]
        while a < end:
            d = zlib.decompressobj()
            d.decompress(img[a:end])
            e = end - len(d.unused_data)
            out.append((a, e))
            a = e
    return out


class BoundaryRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        for name, seed in (("old", 1), ("new", 2)):
            make_tree(os.path.join(t, name + ".tree"), seed)
            subprocess.run(["mkfs.cramfs", "-N", "little", os.path.join(t, name + ".tree"),
                            os.path.join(t, name + ".img")], check=True, capture_output=True)
        with open(os.path.join(t, "old.img"), "rb") as f:
            cls.old = f.read()
        with open(os.path.join(t, "new.img"), "rb") as f:
            cls.new = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def build(self, *extra):
        out = os.path.join(self.tmp.name, "d%d.bin" % len(extra))
        man = out + ".json"
        r = subprocess.run([sys.executable, BUILDER, "cramfs", os.path.join(self.tmp.name, "old.img"),
                            os.path.join(self.tmp.name, "new.img"), "-o", out, "--manifest", man,
                            "--sector", hex(SECTOR)] + list(extra), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f, open(man) as g:
            return f.read(), json.load(g)["compressed"]

    def lists(self, delta, m):
        s0 = stream0(delta)
        at = m["target_map_length"] + m["source_map_length"]
        target, at = read_record_list(s0, at)
        source, at = read_record_list(s0, at)
        self.assertEqual(at, m["literals_offset"])
        return target, source

    def test_records_field_by_field(self):
        delta, m = self.build()
        target, source = self.lists(delta, m)
        for name, img, recs, regions in (("target", self.new, target, m["target_regions"]),
                                         ("source", self.old, source, m["source_regions"])):
            blocks = blocks_of(img, regions)
            inside = {n: (a, e) for a, e in blocks for n in range(a // SECTOR + 1, (e - 1) // SECTOR + 1)
                      if n * SECTOR > a}
            self.assertGreaterEqual(len(inside), 3, name)
            self.assertEqual(sorted(recs), sorted(inside), name)  # exactly the sectors inside a block
            for n, (part_a, part_b) in recs.items():
                with self.subTest(map=name, sector=n):
                    a, e = inside[n]
                    self.assertEqual(part_b, b"")
                    (rest,) = struct.unpack_from("<H", part_a, 0)
                    (mlen,) = struct.unpack_from("<H", part_a, 33)
                    self.assertEqual(rest, 33 + mlen)
                    ck = part_a[:2 + rest]
                    carry_n = part_a[-1]
                    self.assertEqual(len(part_a), 2 + rest + carry_n + 1)
                    self.assertLessEqual(carry_n, 3)
                    self.assertLess(part_a[2], 30)  # mode
                    self.assertLessEqual(part_a[3], 15)  # extra bits pending
                    self.assertIn(struct.unpack_from("<I", part_a, 21)[0], (0, 1))  # last block flag
                    self.assertEqual(part_a[4], 1)  # zlib wrapper (cramfs blocks)
                    hold, bits = struct.unpack_from("<II", part_a, 5)
                    self.assertLessEqual(bits, 32)
                    self.assertLess(hold, 1 << bits if bits < 32 else 1 << 32)
                    self.assertEqual(part_a[29:33], b"\0\0\0\0")
                    self.assertLessEqual(struct.unpack_from("<I", part_a, 39)[0], 32)
                    # the four input bytes before the sector start (the device's last read)
                    self.assertEqual(part_a[25:29], img[n * SECTOR - 4:n * SECTOR])
                    # carry bytes: the tail of what zlib decodes from the block's bytes so far
                    so_far = zlib.decompressobj().decompress(img[a:n * SECTOR])
                    self.assertEqual(len(so_far) % 4, carry_n)
                    self.assertEqual(part_a[2 + rest:2 + rest + carry_n], so_far[len(so_far) - carry_n:])
                    # a fresh inflater from the record finishes the block as zlib does
                    whole = zlib.decompress(img[a:e])
                    fresh = Inflater.restore(ck, so_far)
                    self.assertTrue(fresh.feed(img[n * SECTOR:e]))
                    self.assertEqual(so_far + fresh.output(), whole)

    def test_without_records(self):
        delta, m = self.build("--no-boundary-records")
        target, source = self.lists(delta, m)
        self.assertEqual((target, source), ({}, {}))

    def test_damaged_records(self):
        good, gm = self.build()
        good_t, good_s = self.lists(good, gm)
        first = min(good_t)
        checks = {
            "length": lambda ck, a: struct.unpack_from("<H", ck, 0)[0] + 2 > len(a) - 1 - a[-1],
            "mode": lambda ck, a: ck[2] > 29,
            "bits": lambda ck, a: struct.unpack_from("<I", ck, 9)[0] > 32,
            "saved": lambda ck, a: 35 + struct.unpack_from("<H", ck, 33)[0] > len(a),
        }
        for kind, faulty in checks.items():
            with self.subTest(kind):
                bad, bm = self.build("--damage-records", kind)
                self.assertEqual(bm["damage"], kind)
                bad_t, bad_s = self.lists(bad, bm)
                self.assertEqual(bad_s, good_s)
                self.assertEqual({n: v for n, v in bad_t.items() if n != first},
                                 {n: v for n, v in good_t.items() if n != first})
                a = bad_t[first][0]
                self.assertNotEqual(a, good_t[first][0])
                self.assertEqual(len(a), len(good_t[first][0]))
                self.assertTrue(faulty(a, a), kind)
                self.assertFalse(faulty(good_t[first][0], good_t[first][0]), kind)
                with self.assertRaises(InflateError):
                    parse_checkpoint(a)
                # still sealed: the image header's signature word covers the damaged bytes
                self.assertEqual(struct.unpack_from("<I", bad, 0)[0], zlib.crc32(bad[4:]))


    def test_suite_cases_with_damaged_records(self):
        names = ["cramd_bad_record_" + k for k in ("length", "mode", "bits", "saved")]
        out = os.path.join(self.tmp.name, "suite")
        subprocess.run([sys.executable, BUILDER, "suite", out, "--only"] + names, check=True, capture_output=True)
        for n in names:
            with self.subTest(n):
                with open(os.path.join(out, n + ".bin"), "rb") as f:
                    delta = f.read()
                with open(os.path.join(out, n + ".json")) as f:
                    man = json.load(f)
                m = man["compressed"]
                self.assertEqual(m["damage"], n.rsplit("_", 1)[1])
                self.assertEqual([(r["result"], r["after"]) for r in man["runs"]], [(0x8000013C, "start")])
                target, _ = self.lists(delta, m)
                with self.assertRaises(InflateError):
                    parse_checkpoint(target[min(target)][0])
                for k in sorted(target)[1:]:
                    parse_checkpoint(target[k][0])


if __name__ == "__main__":
    unittest.main()
