#!/usr/bin/env python3
"""Streamed deltas in IFS mode with plain nested entries: the reference applier's partition is
the one built from the target image alone, the tables carry the buffer count their pieces
need, every stop after a sector write of the apart case run again ends with the target, and
what the mode cannot take is refused."""

import json
import os
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import built_suite  # noqa: E402

from fota_pkgbuild_streamed_nested_test import seal, stream0, tool  # noqa: E402

CASES = ["stream_nested_ifs", "stream_nested_ifs_apart"]
IFS = 0x20000000


def with_stream0(data, s0):
    """The delta with its entry list and tables replaced, resealed."""
    import imagedelta
    _, a, lens = stream0(data)
    comp = imagedelta.lzma_stream(bytes(s0))
    n = len(lens)
    body = bytearray(data[:96]) + struct.pack("<I", len(comp)) + struct.pack("<%dI" % (n - 1), *lens[1:])
    body += comp + data[a + lens[0]:]
    struct.pack_into("<I", body, 4, len(body))
    return seal(body)


class StreamedNestedIfs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # the whole suite: the lists are written by a whole run only
        cls.dir = full = built_suite.suite_dir(cls.tmp.name)
        cls.lists = {}
        for lst in ("index.txt", "streamed.txt", "streamed_nested.txt", "streamed_nested_ifs.txt", "ifs.txt",
                    "images.txt"):
            with open(os.path.join(full, lst)) as f:
                cls.lists[lst] = f.read().split()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def p(self, *a):
        return os.path.join(self.dir, *a)

    def read(self, n):
        with open(self.p(n), "rb") as f:
            return f.read()

    def manifest(self, name):
        with open(self.p(name + ".json")) as f:
            return json.load(f)["streamed"]

    def tables(self, name):
        """(entry, table bytes) of every nested entry, from the layout."""
        m = self.manifest(name)
        s0, _, _ = stream0(self.read(name + ".bin"))
        at = len(s0) - sum(x["table_size"] for x in m["nested"])
        out = []
        for x in m["nested"]:
            out.append((x, s0[at:at + x["table_size"]], at))
            at += x["table_size"]
        return s0, out

    def test_listed_apart(self):
        self.assertEqual(self.lists["streamed_nested_ifs.txt"], CASES)
        for lst, names in self.lists.items():
            if lst != "streamed_nested_ifs.txt":
                for n in CASES:
                    self.assertNotIn(n, names, lst)

    def test_applier_gives_the_expected_partition(self):
        for name in CASES:
            with self.subTest(name):
                out = os.path.join(self.tmp.name, name + ".out")
                r = tool("apply-streamed", self.p(name + ".bin"), self.p(name + ".old"), "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(got, self.read(name + ".expect"))
                m = self.manifest(name)
                no = m["header"]["newOffset"]
                new = self.read(name + ".new")
                self.assertEqual(got[no:no + len(new)], new)

    def test_header_and_tables(self):
        for name in CASES:
            with self.subTest(name):
                m = self.manifest(name)
                data = self.read(name + ".bin")
                flags, flags2 = struct.unpack_from("<2I", data, 16)
                self.assertEqual(flags & IFS, IFS)
                self.assertEqual(flags2 & 0x40, 0x40)
                _, tabs = self.tables(name)
                self.assertEqual(len(tabs), 2)
                sec = m["sector_size"]
                for x, tab, _ in tabs:
                    self.assertEqual(tab[0], 0)  # plain
                    self.assertEqual(tab[1], x["numBuffers"])
                    # the engine's placement budget covers the highest end of its pieces
                    self.assertGreaterEqual(tab[1] * sec, x["ifs_placement_end"])
                    self.assertGreater(x["ifs_buffered_bytes"], 0)
                    lens = struct.unpack_from("<6I", tab, 3)
                    self.assertEqual(3 + 24 + sum(lens), len(tab))
                    # stream 2: u32 moves, u32 chunks, u16 records = buffer 0's run and its end
                    s2 = tab[27 + lens[0] + lens[1]:27 + lens[0] + lens[1] + lens[2]]
                    self.assertEqual(struct.unpack_from("<H", s2, 8)[0], 2)
                    # every non-copy run takes add bytes: the edits leave stream 0 empty
                    self.assertEqual(lens[0], 0)
                    self.assertEqual(x["literal_bytes"], 0)
                    self.assertGreater(x["add_bytes"], 0)

    def test_power_cuts_of_the_apart_case_end_with_the_target(self):
        name = "stream_nested_ifs_apart"
        m = self.manifest(name)
        self.assertTrue(m["restartable"])
        self.assertEqual(m["block_writes"]["backup_blocks"], 0)
        out = os.path.join(self.tmp.name, "cuts.out")
        r = tool("apply-streamed", self.p(name + ".bin"), self.p(name + ".old"), "-o", out, "--power-cuts")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        n = m["block_writes"]["target_blocks"]
        self.assertIn("%d block writes, %d stops, 0 failed" % (n, n), r.stdout)
        self.assertIn("%d block writes, %d stops torn, 0 failed" % (n, n), r.stdout)
        # every target sector of the partition is written once
        self.assertEqual(n, (len(self.read(name + ".new")) + m["sector_size"] - 1) // m["sector_size"])
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.read(name + ".expect"))

    def test_in_place_case_does_not_survive_a_cut(self):
        # the target written over its source: run again, the source check fails
        name = "stream_nested_ifs"
        self.assertFalse(self.manifest(name)["restartable"])
        r = tool("apply-streamed", self.p(name + ".bin"), self.p(name + ".old"), "-o",
                 os.path.join(self.tmp.name, "x.out"), "--power-cuts")
        self.assertEqual(r.returncode, 1)
        self.assertIn("source signature", r.stdout)

    def test_damaged_tables_are_refused(self):
        name = "stream_nested_ifs_apart"
        data = self.read(name + ".bin")
        s0, tabs = self.tables(name)
        x, tab, at = tabs[0]
        lens = struct.unpack_from("<6I", tab, 3)
        cases = [
            ("no buffers", at + 1, lambda b: 0, "without buffers"),
            ("an add byte changed", at + 27 + lens[0] + lens[1] - 1, lambda b: b ^ 0x5A, "signature"),
        ]
        for what, off, change, msg in cases:
            with self.subTest(what):
                bad0 = bytearray(s0)
                bad0[off] = change(bad0[off])
                bad = os.path.join(self.tmp.name, "bad.bin")
                with open(bad, "wb") as f:
                    f.write(with_stream0(data, bad0))
                out = os.path.join(self.tmp.name, "bad.out")
                r = tool("apply-streamed", bad, self.p(name + ".old"), "-o", out)
                self.assertEqual(r.returncode, 1, what)
                self.assertIn(msg, r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_buffer_count_against_the_live_pieces(self):
        import apply_ref
        import imagedelta
        import streamapply
        import streamdelta
        sec = 0x10000
        old = bytes(range(256)) * (3 * sec // 256)
        new = bytearray(old)
        for i in range(0, len(new), 1000):
            new[i] ^= 1
        new = bytes(new)
        part = old + b"\xff" * (3 * sec)
        # every sector its own source: one whole sector of pieces live at a time
        cases = [  # (flags, buffer count written into the table, refusal or None)
            (0, None, None),
            (0, 1, None),
            (0, 0, "without buffers"),
            (0x80, None, None),
            (0x80, 1, "live at once"),  # the 6-byte record leaves less than a sector
        ]
        for flags, nbuf, err in cases:
            with self.subTest(flags=flags, nbuf=nbuf):
                delta, info = streamdelta.make_streamed_delta(old, new, sector=sec, new_offset=3 * sec,
                                                              flags=imagedelta.FL_IFS | flags,
                                                              nested=[(0, 3 * sec, 0, 3 * sec)])
                self.assertGreater(info["nested"][0]["ifs_buffered_bytes"], 2 * sec)
                if nbuf is not None:
                    s0, _, _ = stream0(delta)
                    s0 = bytearray(s0)
                    s0[len(s0) - info["nested"][0]["table_size"] + 1] = nbuf
                    delta = with_stream0(delta, s0)
                if err:
                    with self.assertRaisesRegex(apply_ref.ApplyError, err):
                        streamapply.apply(delta, part)
                else:
                    self.assertEqual(streamapply.apply(delta, part)[3 * sec:], new)

    def test_builder_refuses_compressed_entries_in_ifs_mode(self):
        import imagedelta
        import streamdelta
        sec = 0x10000
        old = bytes(2 * sec)
        with self.assertRaisesRegex(imagedelta.DeltaError, "plain nested entries only"):
            streamdelta.make_streamed_delta(old, old, sector=sec, flags=imagedelta.FL_IFS,
                                            nested=[(0, sec, 0, sec, "cramfs")])


if __name__ == "__main__":
    unittest.main()
