#!/usr/bin/env python3
"""Checks the builder's files against the published layouts, reading them independently
(struct at fixed offsets, zlib.crc32 for every signature)."""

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
import pkgformat  # noqa: E402
import suite  # noqa: E402

MAGIC = b"TollwayEFDPackage" + b"\0\0\0"
V = 70150


def w(b, off):
    return struct.unpack_from("<I", b, off)[0]


def read_suite(outdir):
    with open(os.path.join(outdir, "index.txt")) as f:
        names = f.read().split()
    with open(os.path.join(outdir, "images.txt")) as f:
        images = f.read().split()
    assert not set(names) & set(images) and all(n.startswith(("img_", "pkg_image")) for n in images)
    names += images
    cases = {}
    for n in names:
        with open(os.path.join(outdir, n + ".json")) as f:
            m = json.load(f)
        with open(os.path.join(outdir, m["file"]), "rb") as f:
            data = f.read()
        with open(os.path.join(outdir, n + ".txt")) as f:
            txt = f.read()
        cases[n] = (m, data, txt)
    return cases


SUITE = {}


def suite_cases():
    """(directory, cases) of the standard suite, read once by the first class that needs it."""
    if "cases" not in SUITE:
        SUITE["tmp"] = tempfile.TemporaryDirectory()
        SUITE["dir"] = built_suite.suite_dir(SUITE["tmp"].name)
        SUITE["cases"] = read_suite(SUITE["dir"])
    return SUITE["dir"], SUITE["cases"]


def tearDownModule():
    if "tmp" in SUITE:
        SUITE["tmp"].cleanup()


class Suite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _, cls.cases = suite_cases()

    def expects(self, m, name):
        return any(r["result_name"] == name for r in m["runs"])

    def test_every_case_has_runs_and_a_known_result(self):
        self.assertGreater(len(self.cases), 20)
        for n, (m, data, _) in self.cases.items():
            self.assertEqual(m["file_size"], len(data), n)
            self.assertTrue(m["runs"], n)
            for r in m["runs"]:
                if r["result"] is not None:
                    self.assertTrue(r["result"] in (0, 0xFFFFFFFF) or (r["result"] >> 16) in (0x8000, 0x8001), n)
                    self.assertEqual(r["error_from"] == "none", r["result"] == 0, n)

    def test_package_header_and_signature(self):
        seen = 0
        for n, (m, data, _) in self.cases.items():
            if m["kind"] != "package":
                continue
            seen += 1
            lay = m["package"]
            self.assertEqual(data[0:20], MAGIC, n)
            self.assertEqual(w(data, 20), lay["version"], n)
            self.assertEqual(w(data, 24), len(m["entries"]), n)
            self.assertEqual(w(data, 28), lay["size"], n)
            self.assertEqual(w(data, 32), lay["index_offset"], n)
            if self.expects(m, "READ_SHORT"):
                self.assertLess(len(data), lay["size"], n)
                continue
            self.assertEqual(len(data), lay["size"], n)
            crc = zlib.crc32(data[: lay["size"] - 4])
            if self.expects(m, "DP_SIGNATURE"):
                self.assertNotEqual(w(data, lay["size"] - 4), crc, n)
            else:
                self.assertEqual(w(data, lay["size"] - 4), crc, n)
            if self.expects(m, "DP_VERSION"):
                self.assertNotEqual(w(data, 20), 4, n)
            else:
                self.assertEqual(w(data, 20), 4, n)
        self.assertGreater(seen, 8)

    def test_package_index_and_entries(self):
        for n, (m, data, _) in self.cases.items():
            if m["kind"] != "package" or self.expects(m, "READ_SHORT"):
                continue
            idx = w(data, 32)
            ndeltas = w(data, idx + 8) + w(data, idx + 12) + w(data, idx + 16)
            if self.expects(m, "DP_HEADER"):
                self.assertNotEqual(ndeltas, w(data, 24), n)
            else:
                self.assertEqual(ndeltas, w(data, 24), n)
            # entries walked the way the reader does: 28 + 12 n bytes each, from 80
            off = 80
            for i, e in enumerate(m["entries"]):
                self.assertEqual(off, e["offset"], n)
                self.assertEqual(w(data, off + 16), e["attr"], n)
                self.assertEqual(w(data, off + 20), e["id"], n)
                self.assertEqual(w(data, off + 24), e["items"], n)
                off += 28 + 12 * w(data, off + 24)
            self.assertLessEqual(off, idx, n)
            for i, d in enumerate(m["deltas"]):
                self.assertEqual(w(data, idx + 20 + 8 * i), d["offset"], n)
                self.assertEqual(w(data, idx + 24 + 8 * i), d["size"], n)

    def _check_prefix(self, n, m, data, d):
        o = d["offset"]
        if o + 24 > len(data):
            return False
        self.assertEqual(w(data, o), d["deltaSig"], n)
        self.assertEqual(w(data, o + 4), d["deltaSize"], n)
        self.assertEqual(w(data, o + 8), d["version"], n)
        self.assertEqual(w(data, o + 12), d["scoutVersion"], n)
        self.assertEqual(w(data, o + 16), d["flags"], n)
        self.assertEqual(w(data, o + 20), d["flags2"], n)
        if d["deltaSize"] == 0 or o + d["deltaSize"] > len(data):
            return False
        return w(data, o) == zlib.crc32(data[o + 4: o + d["deltaSize"]])

    def test_delta_prefixes_and_signatures(self):
        bad = 0
        for n, (m, data, _) in self.cases.items():
            ds = [d for d in m["deltas"] if d["kind"] not in ("chain", "short")]
            for c in m.get("chains", []):
                ds += c["elements"]
            sig_ok = [self._check_prefix(n, m, data, d) for d in ds]
            corrupt = self.expects(m, "CORRUPT") or self.expects(m, "READ_SHORT") or self.expects(m, "DP_SIGNATURE")
            if not corrupt and m["kind"] != "raw":
                self.assertTrue(all(sig_ok), n)
            if not all(sig_ok):
                bad += 1
                self.assertTrue(corrupt, n)
        self.assertGreaterEqual(bad, 4)

    def test_image_header_fields_and_section_table(self):
        names = pkgformat.IMAGE_WORDS
        seen = 0
        for n, (m, data, _) in self.cases.items():
            for d in m["deltas"]:
                if "header" not in d or d["deltaSize"] == 0 or d["offset"] + d["deltaSize"] > len(data) \
                        or d["header"]["flags"] & 0x40:
                    continue
                seen += 1
                o, h = d["offset"], d["header"]
                for i, k in enumerate(names):
                    self.assertEqual(w(data, o + 4 * i), h[k], "%s %s" % (n, k))
                k = 7 if h["flags2"] & 1 else 6
                t = o + 104 + 12 * h["numIgnoreRanges"] + 2 * h["numInternalBuffers"]
                lengths = [w(data, t + 1 + 4 * j) for j in range(k)]
                self.assertEqual(104 + (t - o - 104) + 1 + 4 * k + sum(lengths), h["deltaSize"], n)
                if h["flags2"] & 1:
                    self.assertEqual(k, 7)
        self.assertGreater(seen, 10)

    def test_specific_negative_fields(self):
        c = self.cases
        self.assertEqual(w(c["delta_bad_version"][1], 8), 70149)
        self.assertEqual(w(c["delta_bad_scout_version"][1], 12), 70151)
        self.assertEqual(w(c["delta_reverse"][1], 20) & 1, 1)
        self.assertEqual(w(c["delta_size_zero"][1], 4), 0)
        self.assertEqual(w(c["delta_too_many_buffers"][1], 32), 10001)
        self.assertEqual(w(c["delta_10000_buffers"][1], 32), 10000)
        self.assertEqual(w(c["delta_few_buffers"][1], 32), 5)
        self.assertNotEqual(w(c["delta_sector_misaligned"][1], 56) % 0x40000, 0)
        self.assertEqual(w(c["delta_fragments"][1], 28), 2)
        self.assertEqual(w(c["delta_short_header"][1], 8), 0)
        self.assertLess(len(c["delta_short_file"][1]), 20)
        self.assertLess(len(c["pkg_short"][1]), 20)
        self.assertEqual(c["pkg_short"][1], MAGIC[:16])
        # the package CRC catches a flipped delta byte
        m, data, _ = c["pkg_payload_flip"]
        self.assertNotEqual(w(data, len(data) - 4), zlib.crc32(data[:-4]))

    def test_chains_follow_the_rounding_rule_and_map(self):
        seen = 0
        for n, (m, data, _) in self.cases.items():
            chains = []
            if m["kind"] == "chain":
                chains.append((m["deltas"], m.get("partition_map")))
            for ch in m.get("chains", []):
                chains.append((ch["elements"], ch["partition_map"]))
            for els, pmap in chains:
                seen += 1
                for j, (a, b) in enumerate(zip(els, els[1:])):
                    step = a["deltaSize"] if a["deltaSize"] else a["size"]
                    if not (a["flags2"] & 0x180):
                        step = (step + 3) & ~3
                    if n == "chain_misaligned" and j == 0:
                        self.assertNotEqual(b["offset"], a["offset"] + step)
                    else:
                        self.assertEqual(b["offset"], a["offset"] + step, n)
                        self.assertTrue(a["flags2"] & 0x200, n)
                self.assertTrue(els[-1]["flags2"] & 0x100, n)
                mo = els[-1]["offset"] + 24
                self.assertEqual(pmap["offset"], mo)
                cnt = w(data, mo)
                lens = [w(data, mo + 4 + 4 * i) for i in range(cnt)]
                pos = mo + 4 + 4 * cnt
                names = []
                for ln in lens:
                    names.append(data[pos: pos + 2 * ln].decode("utf-16-le"))
                    pos += 2 * ln
                self.assertEqual(names, pmap["names"], n)
                self.assertLessEqual(pos, els[-1]["offset"] + els[-1]["size"], n)
        self.assertGreaterEqual(seen, 6)

    def test_text_manifest_matches_json(self):
        for n, (m, data, txt) in self.cases.items():
            kv = {}
            for line in txt.splitlines():
                k, _, v = line.partition(" ")
                self.assertNotIn(k, kv, n)
                kv[k] = v
            self.assertEqual(int(kv["file_size"], 16), len(data), n)
            self.assertEqual(int(kv["runs.count"], 16), len(m["runs"]), n)
            for i, r in enumerate(m["runs"]):
                v = kv["runs.%d.result" % i]
                self.assertEqual(None if v == "null" else int(v, 16), r["result"], n)
                self.assertEqual(int(kv["runs.%d.op_mode" % i], 16), r["op_mode"], n)


class Images(unittest.TestCase):
    """The in-place image deltas against their source and target images: header words and
    signatures by zlib, the reference applier out of place and in place."""

    @classmethod
    def setUpClass(cls):
        cls.dir, cls.cases = suite_cases()
        cls.images = {n: c for n, c in cls.cases.items() if "image" in c[0] and c[0]["runs"][0]["result"] == 0}
        cls.broken = {n: c for n, c in cls.cases.items() if "image" in c[0] and c[0]["runs"][0]["result"] != 0}
        cls.hostile = {n: cls.broken.pop(n) for n in list(cls.broken) if cls.broken[n][0]["runs"][0]["result"] is None}

    def files(self, m):
        out = []
        for k in ("old_file", "new_file", "expect_file"):
            with open(os.path.join(self.dir, m["image"][k]), "rb") as f:
                out.append(f.read())
        return out

    def test_the_table_is_there(self):
        for n in ("img_identical", "img_literal_only", "img_small_edits", "img_moves_within_sector", "img_insert",
                  "img_delete", "img_swap_sectors", "img_rotate", "img_shrink", "img_grow", "img_qwlt", "pkg_image",
                  "img_lzma_window", "img_lzma_whole", "img_block_mode"):
            self.assertIn(n, self.images)
        self.assertEqual(len(self.broken), 6)
        self.assertEqual(sorted(self.hostile), ["img_hostile_order", "img_hostile_run"])
        self.assertIn("img_verify_unchanged", self.images)

    def test_hostile_plans_are_refused(self):
        import apply_ref
        for n, (m, data, _) in self.hostile.items():
            self.assertTrue(m["runs"][0]["must_fail"], n)
            self.assertEqual(w(data, 0), zlib.crc32(data[4:]), n)
            old, _, start = self.files(m)
            with self.assertRaises(apply_ref.ApplyError, msg=n):
                apply_ref.apply(data, old)
            with self.assertRaises(apply_ref.ApplyError, msg=n):
                apply_ref.check_in_place(data, start)

    def test_stream_modes(self):
        import apply_ref
        for n in ("img_lzma_window", "img_lzma_whole", "img_block_mode"):
            m, data, _ = self.images[n]
            mode = m["image"]["stream_mode"]
            self.assertEqual(data[104], mode, n)
            lens = [w(data, 105 + 4 * i) for i in range(6)]
            self.assertEqual(lens, m["image"]["stream_lengths"], n)
            pos = 129
            for i in range(6):
                raw = data[pos:pos + lens[i]]
                pos += lens[i]
                with open(os.path.join(self.dir, m["image"]["decoded_stream_files"][i]), "rb") as f:
                    want = f.read()
                if mode == 0xFF and i < 2:
                    # u32 length, u16 sizes, raw deflate blocks of 4 KiB
                    self.assertEqual(w(raw, 0), len(want), n)
                    nb = (len(want) + 4095) // 4096
                    sizes = struct.unpack_from("<%dH" % nb, raw, 4)
                    q, out = 4 + 2 * nb, b""
                    for sz in sizes:
                        self.assertLessEqual(sz, 4608)
                        out += zlib.decompress(raw[q:q + sz], -15)
                        q += sz
                    self.assertEqual(out, want, n)
                else:
                    self.assertLess(raw[0], 225, n)
                    self.assertEqual(struct.unpack_from("<Q", raw, 5)[0], len(want), n)
                    if want:
                        import lzma
                        self.assertEqual(lzma.decompress(raw, format=lzma.FORMAT_ALONE), want, n)
                    else:
                        self.assertEqual(len(raw), 13, n)
                self.assertEqual(apply_ref.unpack_stream(raw, mode, i), want, n)

    def test_broken_streams_are_refused(self):
        import apply_ref
        for n, (m, data, _) in self.broken.items():
            self.assertEqual(w(data, 0), zlib.crc32(data[4:]), n)  # resealed: only the stream is wrong
            old, _, _ = self.files(m)
            with self.assertRaises(apply_ref.ApplyError, msg=n):
                apply_ref.apply(data, old)

    def test_header_and_sector_signatures(self):
        for n, (m, data, _) in self.images.items():
            if "sections" in m["image"]:
                continue
            old, new, expect = self.files(m)
            o = m["deltas"][0]["offset"]
            self.assertEqual(w(data, o + 4), len(data) - o if m["kind"] == "image" else w(data, o + 4), n)
            self.assertEqual(w(data, o + 88), len(old), n)
            self.assertEqual(w(data, o + 92), len(new), n)
            self.assertEqual(w(data, o + 96), zlib.crc32(old), n)
            self.assertEqual(w(data, o + 100), zlib.crc32(new), n)
            self.assertEqual(w(data, o + 56), 0x40000, n)
            self.assertLessEqual(w(data, o + 32), 4, n)
            sec = 0x40000
            img = m["image"]
            self.assertEqual(img["new_sector_sigs"],
                             [zlib.crc32(new[i:i + sec]) for i in range(0, len(new), sec)], n)
            self.assertEqual(img["old_sector_sigs"],
                             [zlib.crc32(old[i:i + sec]) for i in range(0, len(old), sec)], n)
            # the write order is exactly the sectors whose bytes change
            changed = [i for i in range(img["target_sectors"]) if old[i * sec:(i + 1) * sec] != new[i * sec:(i + 1) * sec]]
            self.assertEqual(sorted(img["write_order"]), changed, n)
            self.assertEqual(len(expect), img["partition_size"], n)
            self.assertEqual(expect[:len(new)], new, n)

    def test_reference_applier_out_of_place(self):
        import apply_ref
        for n, (m, data, _) in self.images.items():
            old, new, _ = self.files(m)
            o = m["deltas"][0]["offset"]
            delta = data[o:o + m["deltas"][0]["size"]]
            self.assertEqual(apply_ref.apply(delta, old), new, n)

    def test_in_place_replay_gives_the_expected_partition(self):
        import apply_ref
        for n, (m, data, _) in self.images.items():
            old, new, expect = self.files(m)
            o = m["deltas"][0]["offset"]
            delta = data[o:o + m["deltas"][0]["size"]]
            start = old + b"\xff" * (m["image"]["partition_size"] - len(old))
            self.assertEqual(apply_ref.check_in_place(delta, start), expect, n)

    def test_two_sections(self):
        m, data, _ = self.images["img_two_sections"]
        old, new, expect = self.files(m)
        self.assertEqual(w(data, 16) & 0xC0, 0xC0)  # several sections, QWLT
        self.assertEqual(w(data, 28), 2)
        self.assertEqual(w(data, 4), len(data))
        self.assertEqual(w(data, 0), zlib.crc32(data[4:]))
        self.assertEqual(w(data, 100), zlib.crc32(new))
        nb = w(data, 32)
        pos = 104
        for sec in m["image"]["sections"]:
            self.assertEqual(sec["section_offset"], pos)
            size = w(data, pos + 4)
            self.assertEqual(w(data, pos), zlib.crc32(data[pos + 4:pos + size]))
            self.assertEqual(w(data, pos + 28), 1)       # one fragment
            self.assertEqual(w(data, pos + 32), nb)      # every section the same buffers
            a = w(data, pos + 44)
            self.assertEqual(a, sec["partition_offset"])
            self.assertEqual(w(data, pos + 96), zlib.crc32(old[a:a + w(data, pos + 88)]))
            self.assertEqual(w(data, pos + 100), zlib.crc32(new[a:a + w(data, pos + 92)]))
            pos = (pos + size + 3) & ~3
        self.assertEqual(pos, len(data))
        self.assertEqual(expect, new)

    def test_power_cut_at_every_block_write_resumes_to_the_target(self):
        import apply_ref
        seen = 0
        for n, (m, data, _) in self.images.items():
            old, _, expect = self.files(m)
            o = m["deltas"][0]["offset"]
            delta = data[o:o + m["deltas"][0]["size"]]
            start = old + b"\xff" * (m["image"]["partition_size"] - len(old))
            bw = m["image"]["block_writes"]
            for torn in (False, True):
                writes, failures = apply_ref.power_cut_replay(delta, start, torn=torn)
                self.assertEqual(failures, [], "%s torn=%s" % (n, torn))
                self.assertTrue(writes == 0 or apply_ref.check_in_place(delta, start) == expect, n)
                self.assertEqual(writes, bw["target_blocks"] + bw["backup_blocks"], n)
            seen += writes > 0
        self.assertGreater(seen, 8)

    def test_replay_catches_an_unresumable_delta(self):
        import apply_ref
        # a target sector that the resume check cannot tell apart: its target signature
        # replaced by its source one makes a half-done run look unexplained or wrong
        m, data, _ = self.images["img_insert"]
        old, _, _ = self.files(m)
        start = old + b"\xff" * (m["image"]["partition_size"] - len(old))
        plan = apply_ref.decode(data)
        sec = apply_ref.Section(data)
        sec.plan["newsigs"][plan["order"][1]] ^= 1
        flash = bytearray(start)
        backup = bytearray(b"\xff" * len(plan["buffers"]) * 0x40000)
        done = []

        def write(kind, i, d):
            done.append(kind)
            if done.count("target") == 4:  # three sectors written, the fourth not
                raise apply_ref.Cut()
        with self.assertRaises(apply_ref.Cut):
            sec.run(flash, backup, 0, write)
        self.assertIsNone(sec.resume_point(flash))

    def test_buffer_use_matches_the_case(self):
        kinds = {n: [b["kind"] for b in c[0]["image"]["buffers"]] for n, c in self.images.items()
                 if "buffers" in c[0]["image"]}
        self.assertEqual(kinds["img_identical"], [])
        self.assertEqual(kinds["img_literal_only"], [])
        self.assertEqual(kinds["img_moves_within_sector"], ["own", "last"])
        self.assertIn("cross", kinds["img_swap_sectors"])
        self.assertEqual(kinds["img_rotate"].count("cross"), 2)
        self.assertEqual(self.images["img_insert"][0]["image"]["write_order"], [4, 3, 2, 1, 0])
        self.assertEqual(self.images["img_delete"][0]["image"]["write_order"], [1, 2, 3])
        self.assertTrue(w(self.images["img_qwlt"][1], 16) & 0x80)

    def test_applier_refuses_broken_deltas(self):
        import apply_ref
        m, data, _ = self.images["img_small_edits"]
        old, new, _ = self.files(m)
        bad = bytearray(data)
        bad[200] ^= 1
        with self.assertRaises(apply_ref.ApplyError):
            apply_ref.apply(bytes(bad), old)
        with self.assertRaises(apply_ref.ApplyError):
            apply_ref.apply(data[:-3], old)
        wrong = bytearray(old)
        wrong[0] ^= 1
        with self.assertRaises(apply_ref.ApplyError):
            apply_ref.apply(data, bytes(wrong))
        # fewer buffers than the runs describe: the plan no longer reads right
        mm, dd, _ = self.images["img_swap_sectors"]
        o2, _, _ = self.files(mm)
        cut = bytearray(dd)
        cut[32:36] = struct.pack("<I", 1)
        with self.assertRaises(apply_ref.ApplyError):
            apply_ref.check_in_place(pkgformat.seal(bytes(cut)), o2)

    def test_image_and_apply_commands(self):
        with tempfile.TemporaryDirectory() as d:
            old = os.urandom(300000)
            new = old[:1000] + b"hello" + old[1000:]
            for name, b in (("old", old), ("new", new)):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(b)
            j = os.path.join(d, "m.json")
            subprocess.run([sys.executable, BUILDER, "image", os.path.join(d, "old"), os.path.join(d, "new"),
                            "-o", os.path.join(d, "delta"), "--manifest", j], check=True, capture_output=True)
            subprocess.run([sys.executable, BUILDER, "apply", os.path.join(d, "delta"), os.path.join(d, "old"),
                            "-o", os.path.join(d, "out")], check=True)
            with open(os.path.join(d, "out"), "rb") as f:
                self.assertEqual(f.read(), new)
            with open(j) as f:
                info = json.load(f)
            self.assertEqual(info["image"]["write_order"], [1, 0])
            r = subprocess.run([sys.executable, BUILDER, "apply", os.path.join(d, "delta"), os.path.join(d, "new"),
                                "-o", os.path.join(d, "out")], capture_output=True, text=True)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("not the expected source", r.stderr)


class StreamCommand(unittest.TestCase):
    def test_modes(self):
        import lzma
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in")
            data = os.urandom(4097)
            with open(src, "wb") as f:
                f.write(data)
            for mode in (0, 0x5D, 0xFF):
                out = os.path.join(d, "out%d" % mode)
                subprocess.run([sys.executable, BUILDER, "stream", src, "-o", out, "--mode", str(mode)], check=True)
                with open(out, "rb") as f:
                    b = f.read()
                if mode == 0:
                    self.assertEqual(b, data)
                elif mode == 0xFF:
                    # 4097 bytes: two blocks and a size list of 4 bytes
                    self.assertEqual(w(b, 0), 4097)
                    s1, s2 = struct.unpack_from("<HH", b, 4)
                    self.assertEqual(zlib.decompress(b[8:8 + s1], -15) + zlib.decompress(b[8 + s1:8 + s1 + s2], -15),
                                     data)
                    self.assertEqual(len(b), 8 + s1 + s2)
                else:
                    self.assertEqual(struct.unpack_from("<Q", b, 5)[0], 4097)
                    self.assertEqual(lzma.decompress(b, format=lzma.FORMAT_ALONE), data)


class Crc(unittest.TestCase):
    def test_against_zlib(self):
        self.assertEqual(pkgformat.crc32(b"abc"), 0x352441C2)
        self.assertEqual(pkgformat.crc32(b""), 0)
        data = os.urandom(5000)
        self.assertEqual(pkgformat.crc32(data), zlib.crc32(data))
        self.assertEqual(pkgformat.crc32(data[1234:], pkgformat.crc32(data[:1234])), zlib.crc32(data))


class Compact(unittest.TestCase):
    def test_forms(self):
        self.assertEqual(pkgformat.compact(127), b"\x7f")
        self.assertEqual(pkgformat.compact(0x1234), b"\xff\x34\x12")
        self.assertEqual(pkgformat.compact(0x04030201), b"\xff\xff\xff\x01\x02\x03\x04")
        self.assertEqual(pkgformat.compact_signed(-2), b"\x03")
        self.assertEqual(pkgformat.compact_signed(2), b"\x04")


class PackageCommand(unittest.TestCase):
    def test_wraps_delta_files(self):
        with tempfile.TemporaryDirectory() as d:
            build = os.path.join(d, "s")
            subprocess.run([sys.executable, BUILDER, "suite", build, "--only", "delta_ok_empty"], check=True)
            delta = os.path.join(build, "delta_ok_empty.bin")
            out = os.path.join(d, "p.bin")
            r = subprocess.run([sys.executable, BUILDER, "package", "-o", out, "--component", "7:0x3:" + delta,
                                "--component", "9:1:" + delta], check=True, capture_output=True, text=True)
            lay = json.loads(r.stdout)
            with open(out, "rb") as f:
                data = f.read()
            with open(delta, "rb") as f:
                dd = f.read()
            self.assertEqual(data[:20], MAGIC)
            self.assertEqual(w(data, len(data) - 4), zlib.crc32(data[:-4]))
            self.assertEqual(w(data, 80 + 20), 7)
            self.assertEqual(w(data, 80 + 16), 3)
            for off in lay["delta_offsets"]:
                self.assertEqual(data[off: off + len(dd)], dd)
            r = subprocess.run([sys.executable, BUILDER, "package", "-o", out, "--component", "1:1:/nonexistent"],
                               capture_output=True, text=True)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("bad --component", r.stderr)


def sig_places(m):
    """Where the file carries a package or delta signature, read from the manifest:
    {offset: (start, end) of the bytes it covers}."""
    places = {}
    for d in m.get("deltas", []):
        places[d["offset"]] = (d["offset"] + 4, d["offset"] + d["deltaSize"])
    for c in m.get("chains", []):
        for e in c["elements"]:
            places[e["offset"]] = (e["offset"] + 4, e["offset"] + e["deltaSize"])
    for s in m.get("image", {}).get("sections", []):
        off = s["section_offset"]
        places[off] = (off + 4, off + s["header"]["deltaSize"])
    if m["kind"] == "package":
        size = m["package"]["size"]
        places[size - 4] = (0, size - 4)
    return places


class Reseal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _, cls.cases = suite_cases()
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_reseal(self, data):
        src = os.path.join(self.tmp.name, "in.bin")
        dst = os.path.join(self.tmp.name, "out.bin")
        if os.path.exists(dst):
            os.unlink(dst)
        with open(src, "wb") as f:
            f.write(data)
        r = subprocess.run([sys.executable, BUILDER, "reseal", src, "-o", dst], capture_output=True, text=True)
        out = None
        if os.path.exists(dst):
            with open(dst, "rb") as f:
                out = f.read()
        return r, out

    def test_damaged_files_pass_the_signature_checks_and_keep_the_damage(self):
        # (case, byte offset of the flip from the start of the delta or section it names, which one)
        table = [
            ("pkg_ok_three", "delta", 1, 60),          # second component's body
            ("pkg_image", "delta", 0, 200),           # inside the streams of an image component
            ("pkg_chain", "element", 1, 30),          # second element of a chain component
            ("img_two_sections", "section", 1, 130),  # second section's streams
            ("chain_image_then_fs", "delta", 0, 110),  # first element's section table
            ("pkg_ok_one", "package", 0, 40),         # package bytes the reader skips
        ]
        for name, where, i, rel in table:
            with self.subTest(name=name):
                m, data, _ = self.cases[name]
                if where == "delta":
                    base = m["deltas"][i]["offset"]
                elif where == "element":
                    base = m["chains"][0]["elements"][i]["offset"]
                elif where == "section":
                    base = m["image"]["sections"][i]["section_offset"]
                else:
                    base = 0
                pos = base + rel
                bad = bytearray(data)
                bad[pos] ^= 0x10
                r, out = self.run_reseal(bytes(bad))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(out), len(bad))
                places = sig_places(m)
                self.assertNotIn(pos, [p + k for p in places for k in range(4)])
                for off, (a, b) in places.items():
                    self.assertEqual(w(out, off), zlib.crc32(out[a:b]), "%s signature at %d" % (name, off))
                # the builder's own reading of the chain check accepts every delta now
                for d in m.get("deltas", []):
                    self.assertEqual(suite.predict_chain(out, d["offset"]), 0, name)
                self.assertEqual(out[pos], bad[pos])
                changed = [k for k in range(len(out)) if out[k] != bad[k]]
                allowed = {p + k for p in places for k in range(4)}
                self.assertTrue(changed, name)
                self.assertLessEqual(set(changed), allowed, name)
                report = json.loads(r.stdout)
                self.assertEqual(sorted(s["offset"] for s in report["signatures"]), sorted(places), name)

    def test_undamaged_files_come_back_byte_for_byte(self):
        for name in ("pkg_ok_one", "pkg_ok_three", "pkg_chain", "pkg_image", "chain_fs_ok",
                     "chain_image_then_fs", "img_two_sections", "img_small_edits", "img_lzma_whole",
                     "delta_ok_empty"):
            with self.subTest(name=name):
                _, data, _ = self.cases[name]
                r, out = self.run_reseal(data)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(out, data)

    def test_a_broken_signature_is_repaired(self):
        m, data, _ = self.cases["pkg_bad_crc"]
        r, out = self.run_reseal(data)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(w(out, len(out) - 4), zlib.crc32(out[:-4]))
        self.assertEqual(out[:-4], data[:-4])

    def test_too_short_files_are_refused(self):
        pkg = self.cases["pkg_ok_one"][1]
        table = [
            (b"", "too short"),
            (self.cases["delta_short_file"][1], "too short"),
            (pkg[:16], "too short"),
            (pkg[:83], "too short for a package"),
            (self.cases["pkg_truncated"][1], "does not fit"),
            (self.cases["delta_truncated"][1], "does not fit"),
        ]
        for data, text in table:
            with self.subTest(size=len(data)):
                r, out = self.run_reseal(data)
                self.assertEqual(r.returncode, 1)
                self.assertIn(text, r.stderr)
                self.assertIsNone(out)


if __name__ == "__main__":
    unittest.main()
