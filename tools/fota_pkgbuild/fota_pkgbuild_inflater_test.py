#!/usr/bin/env python3
"""The builder's state-tracking inflater: output identical to zlib's, and a fresh inflater
restored from a checkpoint taken anywhere continues to the same bytes."""

import os
import random
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inflater as inf_mod  # noqa: E402
from inflater import Inflater, InflateError, parse_checkpoint  # noqa: E402


def sample(seed, n_text=2200, n_noise=300):
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghij ") for _ in range(rnd.randint(1, 9))) for _ in range(120)]
    text = b" ".join(rnd.choice(words) for _ in range(n_text // 5))
    return text + bytes(rnd.getrandbits(8) for _ in range(n_noise)) + text[:600]


STRATEGIES = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
# Every level with every strategy; the wrapper alternates, and level 6 (the images' own) has both.
CASES = [(lvl, st, wrap) for lvl in range(10) for i, st in enumerate(STRATEGIES)
         for wrap in ((0, 1) if lvl == 6 else ((lvl + i) % 2,))]


def compress(data, level, strategy, wrap, mem_level=1):
    # memLevel 1 closes a block every 127 symbols: many block boundaries in a short stream.
    c = zlib.compressobj(level, zlib.DEFLATED, 15 if wrap else -15, mem_level, strategy)
    return c.compress(data) + c.flush()


class InflaterTest(unittest.TestCase):
    def test_output_and_resume_table(self):
        rnd = random.Random(57)
        for level, strategy, wrap in CASES:
            data = sample(level * 10 + strategy)
            z = compress(data, level, strategy, wrap)
            with self.subTest(level=level, strategy=strategy, wrap=wrap):
                whole = Inflater(wrap)
                self.assertTrue(whole.feed(z))
                self.assertEqual(whole.output(), data)
                self.assertEqual(whole.unused(), b"")
                ends = whole.block_ends
                self.assertGreater(len(ends), 1 if level else 0)
                cuts = sorted(set(ends) | {rnd.randrange(1, len(z)) for _ in range(64)})
                # One inflater fed piece by piece up to each cut; a fresh one restored at the
                # cut must produce exactly the rest of zlib's output.
                run, at, modes = Inflater(wrap), 0, set()
                for p in cuts:
                    run.feed(z[at:p])
                    at = p
                    ck = run.checkpoint()
                    modes.add(ck[2])
                    done_out = run.output()
                    fresh = Inflater.restore(ck, done_out[-inf_mod.WINDOW:])
                    self.assertTrue(fresh.feed(z[p:]), "cut at %d" % p)
                    self.assertEqual(fresh.output(), data[len(done_out):], "cut at %d" % p)
                run.feed(z[at:])
                self.assertEqual(run.output(), data)
                if level:
                    self.assertIn(inf_mod.TYPE, modes)  # a cut right after a block's end code
                    self.assertIn(inf_mod.LEN, modes)

    def test_cut_inside_a_dynamic_header_keeps_its_bytes(self):
        data = sample(3)
        z = compress(data, 9, zlib.Z_DEFAULT_STRATEGY, 0, mem_level=8)
        run = Inflater(0)
        for i in range(len(z)):
            run.feed(z[i:i + 1])
            if run.mode == inf_mod.CODELENS:
                break
        ck = run.checkpoint()
        f = parse_checkpoint(ck)
        self.assertEqual(f["mode"], inf_mod.CODELENS)
        self.assertGreater(f["m"], 8)  # the header bytes read so far travel with the checkpoint
        # The first byte was in the bit buffer when the block's three header bits were loaded.
        self.assertEqual((f["replay_bits"], f["replay_hold"]), (8, z[0]))
        self.assertEqual(f["saved"], z[1:1 + len(f["saved"])])
        fresh = Inflater.restore(ck)
        fresh.feed(z[i + 1:])
        self.assertEqual(fresh.output(), data)

    def test_checkpoint_fields(self):
        # A zlib stream cut after its 2-byte header: nothing decoded yet, mode TYPE, zlib wrap.
        z = compress(b"hello hello hello", 6, 0, 1)
        run = Inflater(1)
        run.feed(z[:2])
        ck = run.checkpoint()
        self.assertEqual(len(ck), 35 + 8)
        self.assertEqual(struct.unpack_from("<H", ck, 0)[0], 33 + 8)
        self.assertEqual((ck[2], ck[3], ck[4]), (inf_mod.TYPE, 0, 1))
        self.assertEqual(struct.unpack_from("<II", ck, 5), (0, 0))
        self.assertEqual(ck[29:33], b"\0" * 4)
        self.assertEqual(struct.unpack_from("<H", ck, 33)[0], 8)
        # Mode numbers of the device's inflater.
        self.assertEqual([inf_mod.MODE_NAMES.index(n) for n in ("HEAD", "TYPE", "TYPEDO", "COPY", "LEN",
                                                                "LENEXT", "DISTEXT", "CHECK", "DONE", "SYNC")],
                         [0, 11, 12, 14, 18, 19, 21, 24, 26, 29])
        self.assertEqual((inf_mod.HEAD, inf_mod.TYPE, inf_mod.CODELENS, inf_mod.LEN, inf_mod.DONE, inf_mod.SYNC),
                         (0, 11, 17, 18, 26, 29))

    def test_damaged_checkpoints_are_refused(self):
        z = compress(sample(5), 6, 0, 0)
        run = Inflater(0)
        run.feed(z[:len(z) // 2])
        good = bytearray(run.checkpoint())
        parse_checkpoint(bytes(good))
        cases = {
            "length past the area": lambda b: struct.pack_into("<H", b, 0, len(b)),
            "mode out of range": lambda b: b.__setitem__(2, 30),
            "bit count over 32": lambda b: struct.pack_into("<I", b, 9, 33),
            "replay bit count over 32": lambda b: struct.pack_into("<I", b, 39, 40),
            "saved input longer": lambda b: struct.pack_into("<H", b, 33, len(b) - 35 + 1),
        }
        for name, damage in cases.items():
            with self.subTest(name):
                bad = bytearray(good)
                damage(bad)
                with self.assertRaises(InflateError):
                    parse_checkpoint(bytes(bad))

    def test_corrupt_stream_is_an_error(self):
        with self.assertRaises(InflateError):
            Inflater(0).feed(b"\x07\x00")  # block type 3
        with self.assertRaises(InflateError):
            Inflater(1).feed(b"\x78\x9d")  # header check fails


if __name__ == "__main__":
    unittest.main()
