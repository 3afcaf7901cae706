#!/usr/bin/env python3
"""rds_encode checked against rds-ctl (v4l-utils), which decodes its V4L2 dumps, against a decoder
written here from the RDS standard for what rds-ctl does not show (EON variants, RT+ tags,
transparent data, emergency warnings), and end to end
through the controller emulator's FM receiver: its blocks file tuned in, the triples read out of
register 0x80 turned back into a V4L2 dump, and rds-ctl reading the same station from it.

usage: rds_encode_test.py [unittest options]; the emulator's path in BT_CONTROLLER_EMU."""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
import rds_encode  # noqa: E402

ENCODER = os.path.join(HERE, "rds_encode.py")
EMU = os.environ.get("BT_CONTROLLER_EMU", "")


def read_text(path):
    with open(path) as f:
        return f.read()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run_encoder(*args):
    p = subprocess.run([sys.executable, ENCODER] + list(args), capture_output=True, text=True, timeout=30)
    return p.returncode, p.stdout, p.stderr


def rds_ctl(dump, rbds=False):
    """rds-ctl's summary of a dump: {field: value} of its last "Summary" block."""
    cmd = ["rds-ctl", "--file", dump] + (["-b"] if rbds else [])
    p = subprocess.run(cmd, capture_output=True, timeout=30, env=dict(os.environ, TZ="UTC"))
    out = p.stdout.decode("latin-1")
    summary = out.split("Summary of valid RDS-fields:")[-1]
    fields = {}
    for line in summary.splitlines():
        m = re.match(r"^(PI|PS|PTY|PTYN|RT|Time|Announced AFs|AF\d\d): (.*)$", line)
        if m:
            fields[m[1]] = m[2]
    return fields, out


@oracles.need("rds-ctl")
class Encoder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rds_encode.")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_rds_ctl_decodes_every_field(self):
        cases = [
            # (arguments, expected rds-ctl fields)
            (["--pi", "0x1234", "--pty", "10", "--ps", "TESTFM  ", "--rt", "Hello radio world",
              "--ct", "2026-12-28 19:30 +60", "--ptyn", "Pop Rock", "--af", "9810,10110"],
             {"PI": "1234", "PS": "TESTFM  ", "PTY": "10 -> Pop Music", "RT": "Hello radio world",
              "PTYN": "Pop Rock", "Announced AFs": "2",
              "AF00": "98.1MHz", "AF01": "101.1MHz"}),
            (["--pi", "0xC201", "--pty", "1", "--ps", "NEWS", "--rt", "x" * 64],
             {"PI": "c201", "PS": "NEWS    ", "PTY": "1 -> News", "RT": "x" * 64}),
            (["--pi", "0x0001", "--pty", "31", "--ps", "ALARM!!!"],
             {"PI": "0001", "PS": "ALARM!!!", "PTY": "31 -> Alarm!"}),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                dump = self.path("d.bin")
                code, out, err = run_encoder(*(args + ["--cycles", "2", "--v4l2", dump]))
                self.assertEqual(code, 0, err)
                got, full = rds_ctl(dump)
                for k, v in want.items():
                    self.assertEqual(got.get(k), v, "%s in\n%s" % (k, full))

    def test_clock_time_by_the_standards_date_formula(self):
        # rds-ctl's own rendering of the time moves with its local-time handling; the fields
        # are checked here against the conversion of the RDS standard (MJD to date).
        cases = [("2026-12-28 19:30 +60", (2026, 12, 28, 19, 30, 0, 2)),
                 ("2000-02-29 23:59 -330", (2000, 2, 29, 23, 59, 1, 11)),
                 ("1999-01-01 00:00 +0", (1999, 1, 1, 0, 0, 0, 0))]
        for ct, (y, mo, d, h, mi, sign, half) in cases:
            with self.subTest(ct=ct):
                dump = self.path("ct.bin")
                self.assertEqual(run_encoder("--pi", "1", "--ps", "T", "--ct", ct, "--v4l2", dump)[0], 0)
                data = read_bytes(dump)
                recs = [(r[0] | r[1] << 8, r[2] & 7) for r in (data[i:i + 3] for i in range(0, len(data), 3))]
                groups = [recs[i:i + 4] for i in range(0, len(recs), 4)]
                g4 = [g for g in groups if g[1][0] >> 11 == 4 << 1]
                self.assertEqual(len(g4), 1)
                b, c, dd = g4[0][1][0], g4[0][2][0], g4[0][3][0]
                mjd = (b & 3) << 15 | c >> 1
                yp = int((mjd - 15078.2) / 365.25)
                mp = int((mjd - 14956.1 - int(yp * 365.25)) / 30.6001)
                day = mjd - 14956 - int(yp * 365.25) - int(mp * 30.6001)
                k = 1 if mp in (14, 15) else 0
                self.assertEqual((yp + k + 1900, mp - 1 - 12 * k, day), (y, mo, d))
                self.assertEqual(((c & 1) << 4 | dd >> 12, (dd >> 6) & 0x3F, (dd >> 5) & 1, dd & 0x1F),
                                 (h, mi, sign, half))

    def test_radiotext_ab_flag_and_rbds_names(self):
        dump = self.path("ab.bin")
        code, _, err = run_encoder("--pi", "0x1234", "--pty", "10", "--ps", "AB", "--rt", "first", "--rt-ab", "1",
                                   "--v4l2", dump)
        self.assertEqual(code, 0, err)
        with open(dump, "rb") as f:
            data = f.read()
        # 2A groups: block B's bit 4 carries the flag.
        recs = [data[i:i + 3] for i in range(0, len(data), 3)]
        bs = [r[0] | r[1] << 8 for r in recs if r[2] & 7 == 1]
        rt_b = [b for b in bs if b >> 11 == 0x2 << 1]
        self.assertTrue(rt_b)
        self.assertTrue(all(b & 0x10 for b in rt_b))
        got, full = rds_ctl(dump, rbds=True)
        self.assertEqual(got.get("PTY"), "10 -> Country", full)  # the RBDS name of 10
        self.assertEqual(got.get("RT"), "first", full)

    def test_blocks_carry_checkwords_and_the_dumps_data(self):
        blocks, dump = self.path("b.txt"), self.path("d.bin")
        code, out, err = run_encoder("--pi", "0xBEEF", "--pty", "5", "--ps", "CHECK", "--rt", "ab", "--blocks", blocks,
                                     "--v4l2", dump)
        self.assertEqual(code, 0, err)
        lines = [l.split() for l in read_text(blocks).splitlines() if not l.startswith("#")]
        with open(dump, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 3 * 4 * len(lines))
        self.assertIn("groups %d blocks %d flipped 0" % (len(lines), 4 * len(lines)), out)
        names = ["A", "B", "C", "D"]
        for g, words in enumerate(lines):
            for b, w in enumerate(words):
                v = int(w, 16)
                rec = data[3 * (4 * g + b):3 * (4 * g + b) + 3]
                self.assertEqual(v >> 10, rec[0] | rec[1] << 8)
                self.assertEqual(rec[2], b | b << 3)
                # Dividing the whole block by g(x) leaves the offset word.
                rem = v
                for bit in range(25, 9, -1):
                    if rem & (1 << bit):
                        rem ^= 0x5B9 << (bit - 10)
                self.assertEqual(rem, rds_encode.OFFSETS[names[b]], "group %d block %d" % (g, b))
        # A known block: data 0 with offset A is the offset word alone.
        self.assertEqual(rds_encode.block(0, "A"), 0x0FC)

    def test_bit_errors_on_request(self):
        clean, flipped, rnd1, rnd2 = (self.path(n) for n in ("c.txt", "f.txt", "r1.txt", "r2.txt"))
        base = ["--pi", "0x1234", "--ps", "ERRORS", "--cycles", "3"]
        self.assertEqual(run_encoder(*(base + ["--blocks", clean]))[0], 0)
        code, out, err = run_encoder(*(base + ["--blocks", flipped, "--flip", "1.3:0x1", "--flip", "4.0:0x3c00"]))
        self.assertEqual(code, 0, err)
        self.assertIn("flipped 2", out)
        self.assertIn("flip 1.3 0x0000001", out)
        c = [l.split() for l in read_text(clean).splitlines() if not l.startswith("#")]
        f = [l.split() for l in read_text(flipped).splitlines() if not l.startswith("#")]
        diff = {(g, b): int(c[g][b], 16) ^ int(f[g][b], 16)
                for g in range(len(c)) for b in range(4) if c[g][b] != f[g][b]}
        self.assertEqual(diff, {(1, 3): 0x1, (4, 0): 0x3C00})
        # Random errors: the same seed gives the same blocks, another seed others.
        self.assertEqual(run_encoder(*(base + ["--blocks", rnd1, "--ber", "0.02", "--seed", "7"]))[0], 0)
        self.assertEqual(run_encoder(*(base + ["--blocks", rnd2, "--ber", "0.02", "--seed", "7"]))[0], 0)
        self.assertEqual(read_text(rnd1), read_text(rnd2))
        self.assertNotEqual(read_text(rnd1).split("\n", 1)[1], read_text(clean).split("\n", 1)[1])

    def test_bad_descriptions_are_refused(self):
        bad = [["--pi", "0x10000"], ["--pi", "1", "--pty", "32"], ["--pi", "1", "--ps", "NINE CHAR"],
               ["--pi", "1", "--ct", "2026-13-01 10:00"], ["--pi", "1", "--ct", "2026-12-01 10:00 +45"],
               ["--pi", "1", "--af", "8750"], ["--pi", "1", "--flip", "0.4:1"], ["--pi", "1", "--flip", "9.0:1"],
               ["--pi", "1", "--rt", "tab\there"], ["--pi", "1", "--pin", "32,1,1"],
               ["--pi", "1", "--af-b", "9070"], ["--pi", "1", "--af-b", "9070:9070"],
               ["--pi", "1", "--af-b", "9070:9235"], ["--pi", "1", "--af-b", "9070:"],
               ["--pi", "1", "--af-b", "9070:" + ",".join(str(8800 + 10 * i) for i in range(25))],
               ["--pi", "1", "--af-codes", "256"], ["--pi", "1", "--af-codes", "x"]]
        for args in bad:
            with self.subTest(args=args):
                code, out, err = run_encoder(*(args + ["--blocks", self.path("x.txt")]))
                self.assertEqual(code, 2, out + err)
                self.assertTrue(err.strip())


def af_pairs(dump):
    """Block C of every 0A group of a V4L2 dump, as code pairs in the order received."""
    data = read_bytes(dump)
    recs = [(r[0] | r[1] << 8) for r in (data[i:i + 3] for i in range(0, len(data), 3))]
    pairs = []
    for i in range(0, len(recs) - 3, 4):
        if recs[i + 1] >> 11 == 0:  # group 0A
            pairs.append((recs[i + 2] >> 8, recs[i + 2] & 0xFF))
    return pairs


def af_freq(code):
    """A VHF code (1 to 204) in 10 kHz units, by the standard's table: 87.5 MHz + code x 100 kHz."""
    return 8750 + 10 * code if 1 <= code <= 204 else None


def af_lists(pairs):
    """The lists of an AF stream, as the standard has them: a count code 224 + N (N 1 to 25)
    starts a list with the pair's other code; the pairs that follow up to the next count code
    belong to it. Returns [(N, first code, [following pairs])]."""
    lists = []
    for p in pairs:
        if 225 <= p[0] <= 249:
            lists.append((p[0] - 224, p[1], []))
        elif lists:
            lists[-1][2].append(p)
    return lists


def method_a(entry):
    n, first, rest = entry
    codes = [first] + [c for p in rest for c in p]
    return [af_freq(c) for c in codes if af_freq(c)][:n]


def method_b(entry):
    """(tuned, [(freq, regional)]): every pair holds the tuned frequency; ascending pairs are
    the same programme, descending ones a regional variant."""
    n, tuned, rest = entry
    out = []
    for a, b in rest:
        other = b if a == tuned else a
        out.append((af_freq(other), a > b))
    return af_freq(tuned), out


@oracles.need("rds-ctl")
class AfLists(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rds_encode.")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def encode(self, *args):
        dump = os.path.join(self.dir, "af.bin")
        code, out, err = run_encoder("--pi", "0x1234", "--ps", "AFTEST", "--cycles", "2", "--v4l2", dump, *args)
        self.assertEqual(code, 0, err)
        return dump

    def rds_ctl_afs(self, dump):
        got, full = rds_ctl(dump)
        freqs = [got[k] for k in sorted(got) if re.fullmatch(r"AF\d\d", k)]
        return got.get("Announced AFs"), freqs, full

    def test_method_a_sends_every_frequency(self):
        # 25 frequencies: 13 pairs, more than one cycle of the PS carries; all go out.
        freqs = [8760 + 80 * i for i in range(25)]
        dump = self.encode("--af", ",".join(map(str, freqs)))
        lists = af_lists(af_pairs(dump))
        self.assertEqual(lists[0][0], 25)
        self.assertEqual(method_a(lists[0]), freqs)
        announced, got, full = self.rds_ctl_afs(dump)
        self.assertEqual(announced, "25", full)
        self.assertEqual(sorted(got, key=lambda x: float(x[:-3])),
                         ["%.1fMHz" % (f / 100) for f in freqs], full)

    def test_method_b_pairs_carry_the_tuned_frequency(self):
        dump = self.encode("--af-b", "9070:9230,9390r,10130")
        pairs = af_pairs(dump)
        self.assertEqual(pairs[:4], [(0xE4, 0x20), (0x20, 0x30), (0x40, 0x20), (0x20, 0x8A)])
        lists = af_lists(pairs)
        self.assertEqual(lists[0][0], 4)
        self.assertEqual(method_b(lists[0]), (9070, [(9230, False), (9390, True), (10130, False)]))
        announced, got, full = self.rds_ctl_afs(dump)
        self.assertEqual(announced, "4", full)
        self.assertEqual(sorted(got), ["101.3MHz", "90.7MHz", "92.3MHz", "93.9MHz"], full)

    def test_several_method_b_lists_follow_each_other(self):
        dump = self.encode("--af-b", "9070:9230", "--af-b", "9810:10130r,8800")
        lists = af_lists(af_pairs(dump))
        self.assertEqual([method_b(x) for x in lists[:2]],
                         [(9070, [(9230, False)]), (9810, [(10130, True), (8800, False)])])
        self.assertEqual([x[0] for x in lists[:2]], [2, 3])

    def test_raw_codes_go_out_as_given(self):
        # A count of 5 on 90.7 MHz with two pairs: three frequencies of a list not complete.
        dump = self.encode("--af-codes", "0xE5,0x20,0x20,0x30,0x20,0x40")
        self.assertEqual(af_pairs(dump)[:3], [(0xE5, 0x20), (0x20, 0x30), (0x20, 0x40)])
        lists = af_lists(af_pairs(dump))
        self.assertEqual(lists[0][0], 5)
        self.assertEqual(method_b(lists[0]), (9070, [(9230, False), (9390, False)]))
        # With a count of 3 the list is whole, and rds-ctl holds the same three.
        dump = self.encode("--af-codes", "0xE3,0x20,0x20,0x30,0x20,0x40")
        announced, got, full = self.rds_ctl_afs(dump)
        self.assertEqual(announced, "3", full)
        self.assertEqual(sorted(got), ["90.7MHz", "92.3MHz", "93.9MHz"], full)
        # An odd count of codes is filled to the pair with 205.
        dump = self.encode("--af-codes", "0xE1,0x20,0xE2")
        self.assertEqual(af_pairs(dump)[:2], [(0xE1, 0x20), (0xE2, 205)])


def dump_groups(dump):
    """A V4L2 dump as groups of four (data, block id)."""
    data = read_bytes(dump)
    recs = [(r[0] | r[1] << 8, r[2] & 7) for r in (data[i:i + 3] for i in range(0, len(data), 3))]
    return [recs[i:i + 4] for i in range(0, len(recs) - 3, 4)]


def of_type(groups, gtype, version=0):
    """Blocks B, C and D of the groups of one type, by block B's type code (bits 15-11)."""
    return [(g[1][0], g[2][0], g[3][0]) for g in groups if g[1][0] >> 11 == (gtype << 1 | version)]


def eon_from_14a(groups):
    """What the standard's 14A variants say of each other network, by its PI (block D): the
    PS from variants 0-3, the AF codes of variant 4, PTY and TA of variant 13, PIN of 14."""
    nets = {}
    for b, c, d in of_type(groups, 14):
        n = nets.setdefault(d, {"ps": [None] * 4, "af": [], "tp": (b >> 4) & 1})
        v = b & 0xF
        if v < 4:
            n["ps"][v] = chr(c >> 8) + chr(c & 0xFF)
        elif v == 4:
            if 225 <= c >> 8 <= 249:  # a count code starts the list again
                n["af"] = []
            n["af"] += [c >> 8, c & 0xFF]
        elif v == 13:
            n["pty"], n["ta"] = c >> 11, c & 1
        elif v == 14:
            n["pin"] = (c >> 11, (c >> 6) & 0x1F, c & 0x3F)
    return nets


@oracles.need("rds-ctl")
class OtherGroups(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rds_encode.")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def encode(self, *args):
        dump = os.path.join(self.dir, "g.bin")
        code, out, err = run_encoder("--pi", "0xC201", "--ps", "MAIN", "--cycles", "2", "--v4l2", dump, *args)
        self.assertEqual(code, 0, err)
        return dump

    def test_eon_networks_read_back_by_rds_ctl_and_the_standard(self):
        dump = self.encode("--eon", "0xC202,ps=OTHER,pty=3,ta=1,tp=1,af=9810/10130,pin=5/10/30",
                           "--eon", "0xC203,ps=THIRD,af=8800")
        p = subprocess.run(["rds-ctl", "--file", dump], capture_output=True, timeout=30, env=dict(os.environ, TZ="UTC"))
        out = p.stdout.decode("latin-1").split("Summary of valid RDS-fields:")[-1]
        self.assertIn("Enhanced Other Network information: 2 channels", out)
        for want in ("PI(ON 00) =  c202", "PS(ON 00) =  OTHER   ", "AF(ON 00): size=2", "AF00: 98.1MHz",
                     "AF01: 101.3MHz", "PI(ON 01) =  c203", "PS(ON 01) =  THIRD   ", "AF(ON 01): size=1",
                     "AF00: 88.0MHz"):
            self.assertIn(want, out)
        groups = dump_groups(dump)
        nets = eon_from_14a(groups)
        self.assertEqual(sorted(nets), [0xC202, 0xC203])
        n = nets[0xC202]
        self.assertEqual("".join(n["ps"]), "OTHER   ")
        self.assertEqual((n["pty"], n["ta"], n["tp"], n["pin"]), (3, 1, 1, (5, 10, 30)))
        self.assertEqual([af_freq(c) for c in n["af"][1:] if af_freq(c)], [9810, 10130])
        self.assertEqual(n["af"][3], 205)  # the filler
        self.assertEqual(n["af"][0], 224 + 2)
        self.assertEqual(nets[0xC203]["af"], [225, af_code_of(8800)])
        self.assertNotIn("pty", nets[0xC203])
        # Every 14A group carries the tuned network's PI in block A; ta=1 adds a 14B with
        # TA(ON) set and the tuned PI in block C'.
        self.assertTrue(all(g[0][0] == 0xC201 for g in groups if g[1][0] >> 12 == 14))
        b14 = [g for g in groups if g[1][0] >> 11 == 29]
        self.assertEqual(len(b14), 2)
        self.assertTrue(all(g[1][0] & 0x18 == 0x18 and g[2] == (0xC201, 4) and g[3][0] == 0xC202 for g in b14))

    def test_oda_announcements_and_rt_plus_tags(self):
        dump = self.encode("--oda", "12A:0xCD46:0x0011", "--rtplus", "1,1,1,0,10,4,12,8",
                           "--rtplus", "0,1,31,20,5,0,0,0")
        p = subprocess.run(["rds-ctl", "--file", dump], capture_output=True, timeout=30, env=dict(os.environ, TZ="UTC"))
        out = p.stdout.decode("latin-1").split("Summary of valid RDS-fields:")[-1]
        self.assertIn("ODA Group: 12A, AID: 0000cd46", out)
        self.assertIn("ODA Group: 11A, AID: 00004bd7", out)
        groups = dump_groups(dump)
        self.assertEqual(sorted(set((b & 0x1F, c, d) for b, c, d in of_type(groups, 3))),
                         [(0x16, 0, 0x4BD7), (0x18, 0x0011, 0xCD46)])
        tags = []
        for b, c, d in of_type(groups, 11):
            bits = (b & 0x1F) << 32 | c << 16 | d  # 37 bits: toggle, running, two tags
            tags.append(((bits >> 36) & 1, (bits >> 35) & 1, ((bits >> 29) & 63, (bits >> 23) & 63, (bits >> 17) & 63),
                         ((bits >> 11) & 63, (bits >> 5) & 63, bits & 31)))
        self.assertEqual(tags[:2], [(1, 1, (1, 0, 10), (4, 12, 8)), (0, 1, (31, 20, 5), (0, 0, 0))])

    def test_transparent_data_and_emergency_warnings(self):
        dump = self.encode("--tdc", "3:0102030405", "--tdc", "31:ff", "--ews", "5,0x1234,0x5678")
        groups = dump_groups(dump)
        tdc = of_type(groups, 5)[:3]
        self.assertEqual([(b & 0x1F, c, d) for b, c, d in tdc], [(3, 0x0102, 0x0304), (3, 0x0500, 0), (31, 0xFF00, 0)])
        self.assertEqual([(b & 0x1F, c, d) for b, c, d in of_type(groups, 9)][:1], [(5, 0x1234, 0x5678)])
        # The station's own fields stay readable beside them.
        got, full = rds_ctl(dump)
        self.assertEqual(got.get("PI"), "c201", full)
        self.assertEqual(got.get("PS"), "MAIN    ", full)

    def test_bad_descriptions_are_refused(self):
        bad = [["--eon", "0x10000"], ["--eon", "1,ps=NINE CHAR"], ["--eon", "1,pty=32"], ["--eon", "1,af=8750"],
               ["--eon", "1,loud=1"], ["--eon", "1,pin=1/24/0"], ["--oda", "16A:1"], ["--oda", "11C:1"],
               ["--oda", "11A"], ["--rtplus", "1,1,1,0,10,4,12,32"], ["--rtplus", "2,1,1,0,10,4,12,8"],
               ["--rtplus", "1,1"], ["--tdc", "32:00"], ["--tdc", "1:"], ["--tdc", "1:0g"],
               ["--ews", "32,0,0"], ["--ews", "1,0x10000,0"]]
        for args in bad:
            with self.subTest(args=args):
                code, out, err = run_encoder("--pi", "1", *args)
                self.assertEqual(code, 2, out + err)
                self.assertTrue(err.strip())


def af_code_of(freq):
    return (freq - 8750) // 10


class Pty:
    """The host end of the emulator's pty: H4 commands out, events in."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.buf = b""
        self.events = []

    def close(self):
        os.close(self.fd)

    def _pump(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        r, _, _ = select.select([self.fd], [], [], min(left, 0.05))
        if r:
            self.buf += os.read(self.fd, 4096)
        while len(self.buf) >= 3 and self.buf[0] == 4 and len(self.buf) >= 3 + self.buf[2]:
            self.events.append(self.buf[1:3 + self.buf[2]])
            self.buf = self.buf[3 + self.buf[2]:]
        return True

    def fm(self, reg, rd, data, limit=3.0):
        """One 0xFC15 command; its return parameters."""
        p = bytes([reg, rd]) + bytes(data)
        os.write(self.fd, bytes([1, 0x15, 0xFC, len(p)]) + p)
        deadline = time.monotonic() + limit
        while True:
            for i, e in enumerate(self.events):
                if e[0] == 0x0E and e[3:5] == b"\x15\xfc":
                    del self.events[i]
                    return e[5:]
            if not self._pump(deadline):
                raise AssertionError("no answer for register 0x%02x" % reg)

    def irq(self, limit=3.0):
        deadline = time.monotonic() + limit
        while True:
            if b"\xff\x01\x08" in self.events:
                self.events.remove(b"\xff\x01\x08")
                return True
            if not self._pump(deadline):
                return False


@oracles.need("rds-ctl")
class ThroughTheEmulator(unittest.TestCase):
    """What the emulator's FM core makes of the blocks: decoded by syndrome, the same station
    for rds-ctl."""

    def setUp(self):
        self.assertTrue(EMU and os.access(EMU, os.X_OK), "BT_CONTROLLER_EMU names no program")
        self.dir = tempfile.mkdtemp(prefix="rds_emu.")
        self.proc = None

    def tearDown(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, blocks):
        pty, ready = os.path.join(self.dir, "ttyHS0"), os.path.join(self.dir, "ready")
        if os.path.exists(ready):
            os.unlink(ready)
        self.proc = subprocess.Popen([EMU, "--ready-file", ready, "--pty", pty, "--fm", "group-ms 20",
                                      "--fm-station", "freq=9810,level=35,pi=0x1234,rds=" + blocks],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, PLATFORM_ROOT=self.dir))
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            self.assertLess(time.monotonic(), deadline, "emulator not ready")
            time.sleep(0.01)
        return Pty(pty)

    def read_station(self, host, groups):
        """Power up with RDS, tune 98.10 MHz, read triples until the groups have come."""
        code = 9810 * 10 + 1536 - 65536
        self.assertEqual(host.fm(0x00, 0, [3]), b"\x00\x00\x00")
        self.assertEqual(host.fm(0x10, 0, [0x01, 0x00]), b"\x00\x10\x00")
        self.assertEqual(host.fm(0x0A, 0, [code & 0xFF, code >> 8]), b"\x00\x0a\x00")
        self.assertEqual(host.fm(0x09, 0, [1]), b"\x00\x09\x00")
        self.assertTrue(host.irq())
        triples = b""
        deadline = time.monotonic() + 10
        while len(triples) < 12 * groups:
            self.assertLess(time.monotonic(), deadline, "RDS groups did not come")
            r = host.fm(0x80, 1, [240])
            self.assertEqual(r[:3], b"\x00\x80\x01")
            d = r[3:]
            self.assertLessEqual(len(d), 240)
            self.assertEqual(d[-3:], b"\x7c\xff\xff")
            triples += d[:-3]
        return triples

    def to_v4l2(self, triples):
        out = bytearray()
        for i in range(0, len(triples), 3):
            st, hi, lo = triples[i:i + 3]
            bid, desc = st >> 4, (st >> 2) & 3
            flags = 0
            if desc in (1, 2):
                flags = rds_encode.V4L2_CORRECTED
            elif desc == 3:
                flags = rds_encode.V4L2_ERROR
            out += bytes((lo, hi, bid | bid << 3 | flags))
        return bytes(out)

    def test_clean_and_corrected_blocks_decode_to_the_same_station(self):
        cases = [
            ([], 0),  # clean
            (["--flip", "0.3:0x400", "--flip", "2.1:0x3", "--flip", "5.2:0x1d000"], 3),  # corrected
        ]
        for extra, ncorrected in cases:
            with self.subTest(extra=extra):
                blocks = os.path.join(self.dir, "st.txt")
                code, out, err = run_encoder("--pi", "0x1234", "--pty", "10", "--ps", "TESTFM  ", "--rt",
                                             "Radiotext through the chip", "--blocks", blocks, *extra)
                self.assertEqual(code, 0, err)
                n = len([l for l in read_text(blocks).splitlines() if not l.startswith("#")])
                host = self.start(blocks)
                try:
                    triples = self.read_station(host, n)
                finally:
                    host.close()
                    self.proc.terminate()
                    self.proc.wait(10)
                    self.proc = None
                first = triples[:12 * n]
                ids = [first[i] >> 4 for i in range(0, len(first), 3)]
                self.assertEqual(ids, [0, 1, 2, 3] * n)
                descs = [(first[i] >> 2) & 3 for i in range(0, len(first), 3)]
                self.assertEqual(sum(1 for d in descs if d in (1, 2)), ncorrected)
                self.assertNotIn(3, descs)
                dump = os.path.join(self.dir, "chip.bin")
                with open(dump, "wb") as f:
                    f.write(self.to_v4l2(first * 2))
                got, full = rds_ctl(dump)
                self.assertEqual(got.get("PS"), "TESTFM  ", full)
                self.assertEqual(got.get("RT"), "Radiotext through the chip", full)
                self.assertEqual(got.get("PTY"), "10 -> Pop Music", full)
                self.assertEqual(got.get("PI"), "1234", full)


if __name__ == "__main__":
    unittest.main()
