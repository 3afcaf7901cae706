#!/usr/bin/env python3
"""Checks the generator's bits with decoders written here from the signal documents (GPS
parity by its check masks, the GLONASS Hamming code by its syndrome, CRC-24Q by a table,
a Viterbi decoder for the SBAS code) and with the distribution's RTKLIB."""

import copy
import ctypes
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "gps_navbits.py")
BASIC = os.path.join(HERE, "examples", "basic.json")
sys.path.insert(0, HERE)

import gps_navbits  # noqa: E402  (its tables, to bound the quantisation; its CRC against the check value)
GPS_PI = 3.1415926535898

# ---- RTKLIB through ctypes ------------------------------------------------------------------
# The library leaves three GUI call-backs to its user; a stub library gives them.

STUB_C = r"""
typedef struct { long time; double sec; } gtime_t;
int showmsg(const char *format, ...) { (void)format; return 0; }
void settspan(gtime_t ts, gtime_t te) { (void)ts; (void)te; }
void settime(gtime_t time) { (void)time; }
"""

RTK = {}


class GTime(ctypes.Structure):
    _fields_ = [("time", ctypes.c_long), ("sec", ctypes.c_double)]


def setUpModule():
    RTK["tmp"] = tempfile.TemporaryDirectory()
    d = RTK["tmp"].name
    with open(os.path.join(d, "stub.c"), "w") as f:
        f.write(STUB_C)
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-shared", "-fPIC", "-o", os.path.join(d, "stub.so"), os.path.join(d, "stub.c")], check=True)
    ctypes.CDLL(os.path.join(d, "stub.so"), mode=os.RTLD_GLOBAL | os.RTLD_NOW)
    RTK["lib"] = ctypes.CDLL("libRTKLib.so")


def tearDownModule():
    RTK["tmp"].cleanup()


# ---- running the tool ------------------------------------------------------------------------

def load_basic():
    with open(BASIC) as f:
        return json.load(f)


class Run:
    """One run of the tool on a scenario: bits, reports and truth read back."""

    def __init__(self, tmp, scenario, *extra):
        self.dir = tempfile.mkdtemp(dir=tmp)
        self.path = os.path.join(self.dir, "s.json")
        with open(self.path, "w") as f:
            json.dump(scenario, f)
        b, r, t = (os.path.join(self.dir, n) for n in ("bits", "reports", "truth.json"))
        self.proc = subprocess.run([sys.executable, TOOL, self.path, "--bits", b, "--reports", r, "--truth", t]
                                   + list(extra), capture_output=True, text=True)
        if self.proc.returncode != 0:
            self.bits = self.truth = self.reports = None
            return
        self.bits = {}
        with open(b) as f:
            for line in f:
                sv, kind, period, bits = line.split()
                self.bits[int(sv)] = (kind, int(period), [int(c) for c in bits])
        with open(r) as f:
            self.reports = [line.split() for line in f]
        with open(t) as f:
            self.truth = json.load(f)

    def stream(self, sv):
        return self.bits[sv][2]

    def sv_truth(self, kind, sv):
        return next(e for e in self.truth[kind] if e["sv"] == sv)


# ---- GPS: an independent reading of the words --------------------------------------------------

PARITY_MASKS = (0xBB1F34A0, 0x5D8F9A50, 0xAEC7CD08, 0x5763E684, 0x2BB1F342, 0xCB7A89C1)


def popcount(x):
    return bin(x).count("1")


def parity_ok(word32):
    """word32: D29* D30* in bits 31-30, D1..D30 in bits 29-0."""
    return all(popcount(word32 & m) % 2 == 0 for m in PARITY_MASKS)


def words_of(bits, first):
    """30-bit words from stream index first; the value carries the two bits before."""
    out = []
    for k in range(first, len(bits) - 29, 30):
        prev = (bits[k - 2] << 1 | bits[k - 1]) if k >= 2 else 0
        w = 0
        for b in bits[k: k + 30]:
            w = (w << 1) | b
        out.append((prev << 30) | w)
    return out


def data24(word32):
    """D1..D24 with the D30* complement undone."""
    d = (word32 >> 6) & 0xFFFFFF
    return d ^ 0xFFFFFF if word32 & (1 << 30) else d


def rtk_word(word32):
    data = (ctypes.c_uint8 * 4)()
    ok = RTK["lib"].decode_word(ctypes.c_uint32(word32), data)
    return ok, bytes(data)[:3]


def eph_from_rtklib(frame150):
    eph = ctypes.create_string_buffer(2048)
    alm = ctypes.create_string_buffer(32 * 512)
    ion = (ctypes.c_double * 8)()
    utc = (ctypes.c_double * 8)()
    leaps = ctypes.c_int(0)
    RTK["lib"].decode_frame(ctypes.create_string_buffer(bytes(frame150)), eph, alm, ion, utc, ctypes.byref(leaps))
    raw = eph.raw
    ints = dict(zip(("sat", "iode", "iodc", "sva", "svh", "week", "code", "flag"), struct.unpack_from("<8i", raw, 0)))
    names = ("A", "e", "i0", "OMG0", "omg", "M0", "deln", "OMGd", "idot", "crc", "crs", "cuc", "cus", "cic", "cis",
             "toes", "fit", "f0", "f1", "f2", "tgd")
    dbl = dict(zip(names, struct.unpack_from("<21d", raw, 80)))
    toc = struct.unpack_from("<q", raw, 48)[0]
    return ints, dbl, toc


def diff_at(a, b):
    """Where two bit lists differ (at most ten places, and the lengths), so that a failure
    prints a short message instead of a diff of thousands of bits."""
    return [i for i in range(min(len(a), len(b))) if a[i] != b[i]][:10], len(a) - len(b)


def getbits(bits, first, n):
    v = 0
    for b in bits[first: first + n]:
        v = (v << 1) | b
    return v


def signed(v, n):
    return v - (1 << n) if v >> (n - 1) else v


def subframe_source(words32):
    """300 source bits (24 data + 6 parity per word, the data with D30* undone)."""
    bits = []
    for w in words32:
        d = data24(w)
        bits += [(d >> (23 - i)) & 1 for i in range(24)] + [0] * 6
    return bits


class GpsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.r = Run(cls.tmp.name, load_basic())
        assert cls.r.proc.returncode == 0, cls.r.proc.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_words_pass_parity_and_carry_tlm_and_how(self):
        for sv in (5, 67):
            t = self.r.sv_truth("gps", sv)
            bits = self.r.stream(sv)
            self.assertEqual(len(bits), 36 * 50)
            seen = 0
            for sf in t["subframes"]:
                if sf["bit"] < 0 or sf["bit"] + 300 > len(bits):
                    continue
                ws = words_of(bits, sf["bit"])[:10]
                for i, w in enumerate(ws):
                    self.assertTrue(parity_ok(w), "sv %d subframe %d word %d" % (sv, sf["id"], i + 1))
                    ok, _ = rtk_word(w)
                    self.assertTrue(ok, "RTKLIB parity, sv %d word %d" % (sv, i + 1))
                    self.assertEqual("%08x" % (w & 0x3FFFFFFF), sf["words"][i])
                    self.assertEqual("%08x" % w, sf["words32"][i])
                self.assertEqual(data24(ws[0]) >> 16, 0x8B)
                how = data24(ws[1])
                tow, sfid = how >> 7, (how >> 2) & 7
                self.assertEqual(tow, sf["tow"])
                self.assertEqual(sfid, sf["id"])
                self.assertEqual((tow + 4) % 5 + 1, sfid)
                for k in (1, 9):  # HOW and word 10 end in D29 = D30 = 0
                    self.assertEqual(ws[k] & 3, 0)
                seen += 1
            self.assertEqual(seen, 6)
            tows = [sf["tow"] for sf in t["subframes"]]
            self.assertEqual(tows, list(range(tows[0], tows[0] + len(tows))))

    def test_rtklib_decodes_the_ephemeris(self):
        sc = load_basic()
        for sv in (5, 67):
            t = self.r.sv_truth("gps", sv)
            bits = self.r.stream(sv)
            sfs = [sf for sf in t["subframes"] if sf["bit"] >= 0]
            self.assertEqual(sfs[0]["id"], 1)
            frame = bytearray()
            for sf in sfs[:5]:
                for w in words_of(bits, sf["bit"])[:10]:
                    ok, data = rtk_word(w)
                    self.assertTrue(ok)
                    frame += data
            ints, d, toc = eph_from_rtklib(frame)
            q = t["ephemeris"]
            self.assertEqual(ints["iode"], q["iode"])
            self.assertEqual(ints["iodc"], q["iodc"])
            self.assertEqual(ints["sva"], q["ura"])
            self.assertEqual(ints["code"], q["l2code"])
            self.assertEqual(ints["week"] % 1024, sc["time"]["week"] % 1024)
            pairs = [("sqrta", "A", lambda v: v * v), ("e", "e", None), ("i0", "i0", GPS_PI),
                     ("omega0", "OMG0", GPS_PI), ("omega", "omg", GPS_PI), ("m0", "M0", GPS_PI),
                     ("deltan", "deln", GPS_PI), ("omegadot", "OMGd", GPS_PI), ("idot", "idot", GPS_PI),
                     ("crc", "crc", None), ("crs", "crs", None), ("cuc", "cuc", None), ("cus", "cus", None),
                     ("cic", "cic", None), ("cis", "cis", None), ("toe", "toes", None), ("af0", "f0", None),
                     ("af1", "f1", None), ("af2", "f2", None), ("tgd", "tgd", None)]
            scen = next(g for g in sc["gps"] if g["sv"] == sv)["ephemeris"]
            for ours, theirs, conv in pairs:
                v = q[ours]
                if conv is GPS_PI:
                    v *= GPS_PI
                elif conv:
                    v = conv(v)
                self.assertAlmostEqual(d[theirs], v, delta=abs(v) * 1e-12 + 1e-300, msg="%s sv %d" % (ours, sv))
                # quantised within half a step of the scenario's value
                f = gps_navbits.EPH_FIELDS[ours]
                self.assertLessEqual(abs(q[ours] - scen.get(ours, 0.0)), f.scale / 2 + 1e-18, ours)

    def test_an_update_takes_over_at_its_start(self):
        sc = load_basic()
        g = next(x for x in sc["gps"] if x["sv"] == 5)
        new = dict(g["ephemeris"], iode=(g["ephemeris"]["iode"] + 1) % 256, toe=g["ephemeris"]["toe"] + 7200,
                   toc=g["ephemeris"]["toc"] + 7200)
        new["iodc"] = new["iode"]
        g["updates"] = [{"start": 30, "ephemeris": new}]
        sc["duration"] = 66
        r = Run(self.tmp.name, sc)
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        t = r.sv_truth("gps", 5)
        bits = r.stream(5)
        self.assertEqual(t["updates"][0]["ephemeris"]["iode"], new["iode"])
        seen = []
        for first in range(0, 2):
            sfs = [sf for sf in t["subframes"] if sf["bit"] >= 0][5 * first:5 * first + 5]
            self.assertEqual(sfs[0]["id"], 1)
            frame = bytearray()
            for sf in sfs:
                for w in words_of(bits, sf["bit"])[:10]:
                    ok, data = rtk_word(w)
                    self.assertTrue(ok)
                    frame += data
            ints, d, toc = eph_from_rtklib(frame)
            seen.append((ints["iode"], d["toes"], sfs[0]["start_tow_s"] - sc["time"]["tow"]))
            self.assertEqual([sf.get("set") for sf in sfs[:3]], [first] * 3)
        self.assertEqual(seen, [(g["ephemeris"]["iode"], g["ephemeris"]["toe"], 0),
                                (new["iode"], new["toe"], 30)])
        for bad in ([{"start": 30}], [{"start": 30, "ephemeris": new}, {"start": 12, "ephemeris": new}]):
            g["updates"] = bad
            r = Run(self.tmp.name, sc)
            self.assertEqual(r.proc.returncode, 1)
            self.assertIn("update", r.proc.stderr)

    def test_reports_cut_the_stream_into_seconds(self):
        reps = [r for r in self.r.reports if r[0] == "5" and r[1] == "A"]
        self.assertEqual(len(reps), 36)
        b = [r for r in self.r.reports if r[0] == "5" and r[1] == "B"]
        self.assertEqual([r[5:] for r in b], [r[5:] for r in reps])
        self.assertEqual({r[2] for r in b}, {"4"})
        got = []
        for k, r in enumerate(reps):
            sv, pair, flags, n, epoch = r[:5]
            self.assertEqual((pair, flags, int(n)), ("A", "1,4", 50))
            self.assertEqual(int(epoch), 100000 + 1000 * (k + 1))
            words = [int(x, 16) for x in r[5:13]]
            got += [(words[i // 32] >> (31 - i % 32)) & 1 for i in range(50)]
            self.assertEqual(words[1] & 0x3FFF, 0)  # nothing after the 50th bit
            self.assertEqual(r[13:], ["00000000"] * 8)
        self.assertEqual(diff_at(got, self.r.stream(5)), ([], 0))


class PagesTest(unittest.TestCase):
    """Subframes 4 and 5 read back by the ICD's page layouts."""

    def pages_run(self, tow, duration):
        sc = load_basic()
        sc["time"]["tow"] = tow
        sc["duration"] = duration
        sc["gps"] = sc["gps"][:1]
        r = Run(self.tmp.name, sc)
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        return r

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def page(self, r, sfid, page):
        bits = r.stream(5)
        sf = next(s for s in r.sv_truth("gps", 5)["subframes"] if s["id"] == sfid and s.get("page") == page)
        return subframe_source(words_of(bits, sf["bit"])[:10])

    def test_ionosphere_and_utc_page(self):
        r = self.pages_run(346260, 30)  # the frame whose subframe 4 is page 18
        src = self.page(r, 4, 18)
        pos = lambda b: b - 1  # noqa: E731 (1-based ICD bit numbers)
        self.assertEqual(getbits(src, pos(61), 2), 1)
        self.assertEqual(getbits(src, pos(63), 6), 56)
        sc = load_basic()
        got = {
            "a0": signed(getbits(src, pos(69), 8), 8) * 2.0 ** -30, "a1": signed(getbits(src, pos(77), 8), 8) * 2.0 ** -27,
            "a2": signed(getbits(src, pos(91), 8), 8) * 2.0 ** -24, "a3": signed(getbits(src, pos(99), 8), 8) * 2.0 ** -24,
            "b0": signed(getbits(src, pos(107), 8), 8) * 2.0 ** 11, "b1": signed(getbits(src, pos(121), 8), 8) * 2.0 ** 14,
            "b2": signed(getbits(src, pos(129), 8), 8) * 2.0 ** 16, "b3": signed(getbits(src, pos(137), 8), 8) * 2.0 ** 16,
            "A1": signed(getbits(src, pos(151), 24), 24) * 2.0 ** -50,
            "A0": signed(getbits(src, pos(181), 24) << 8 | getbits(src, pos(211), 8), 32) * 2.0 ** -30,
            "tot": getbits(src, pos(219), 8) * 4096.0, "WNt": getbits(src, pos(227), 8),
            "dtLS": signed(getbits(src, pos(241), 8), 8), "WNLSF": getbits(src, pos(249), 8),
            "DN": getbits(src, pos(257), 8), "dtLSF": signed(getbits(src, pos(271), 8), 8)}
        truth = r.truth["gps_pages"]["4.18"]["ionosphere_utc"]
        for k, v in got.items():
            self.assertAlmostEqual(truth[k], v, delta=abs(v) * 1e-12, msg=k)
        for i, scale in enumerate((2.0 ** -30, 2.0 ** -27, 2.0 ** -24, 2.0 ** -24)):
            self.assertLessEqual(abs(got["a%d" % i] - sc["ionosphere"]["alpha"][i]), scale / 2)
        self.assertEqual(got["WNt"], sc["utc"]["WNt"] % 256)
        self.assertEqual(got["dtLS"], 15)

    def test_almanac_page_and_dummy_pages(self):
        r = self.pages_run(345870, 30)  # subframe 5 page 5 (SV 5), subframe 4 page 5 (SV 28: none)
        src = self.page(r, 5, 5)
        p = lambda b: b - 1  # noqa: E731
        a = load_basic()["almanac"][0]
        self.assertEqual(getbits(src, p(63), 6), 5)
        self.assertAlmostEqual(getbits(src, p(69), 16) * 2.0 ** -21, a["e"], delta=2.0 ** -21)
        self.assertEqual(getbits(src, p(91), 8) * 4096, a["toa"])
        self.assertAlmostEqual(signed(getbits(src, p(99), 16), 16) * 2.0 ** -19, a["deltai"], delta=2.0 ** -19)
        self.assertAlmostEqual(getbits(src, p(151), 24) * 2.0 ** -11, a["sqrta"], delta=2.0 ** -11)
        self.assertAlmostEqual(signed(getbits(src, p(181), 24), 24) * 2.0 ** -23, a["omega0"], delta=2.0 ** -23)
        self.assertAlmostEqual(signed(getbits(src, p(241), 24), 24) * 2.0 ** -23, a["m0"], delta=2.0 ** -23)
        af0 = signed(getbits(src, p(271), 8) << 3 | getbits(src, p(290), 3), 11) * 2.0 ** -20
        self.assertAlmostEqual(af0, a["af0"], delta=2.0 ** -20)
        self.assertEqual(r.truth["gps_pages"]["5.5"]["almanac"]["e"], getbits(src, p(69), 16) * 2.0 ** -21)
        dummy = self.page(r, 4, 5)
        self.assertEqual(getbits(dummy, p(63), 6), 0)  # no almanac for SV 28: dummy SV ID 0


# ---- GLONASS ------------------------------------------------------------------------------------

def glo_syndrome(b85):
    """Hamming check of a string: b85[i] is string bit 85 - i. Each of bits 1..84 sits at
    a code position (the check bits at 1, 2, 4 .. 64, the data bits 9..84 at the others in
    order); a good string gives syndrome 0 and an even weight over bits 1..84."""
    pos = {}
    for k in range(1, 8):
        pos[k] = 1 << (k - 1)
    p = 3
    for b in range(9, 85):
        while p & (p - 1) == 0:
            p += 1
        pos[b] = p
        p += 1
    syn = 0
    weight = 0
    for b in list(range(1, 8)) + list(range(9, 85)):
        if b85[85 - b]:
            syn ^= pos[b]
            weight ^= 1
    weight ^= b85[85 - 8]
    return syn, weight


def rtk_test_glostr(b85):
    buf = bytearray(11)
    for i, x in enumerate(b85):
        if x:
            buf[i // 8] |= 0x80 >> (i % 8)
    return RTK["lib"].test_glostr(ctypes.create_string_buffer(bytes(buf)))


TIME_MARK = [int(c) for c in "111110001101110101000010010110"]


class GlonassTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.r = Run(cls.tmp.name, load_basic())
        sc = load_basic()
        sc["glonass"][0]["wiped_off"] = True
        cls.wiped = Run(cls.tmp.name, sc)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def strings_from_symbols(self, syms, truth):
        out = []
        for s in truth["strings"]:
            k = s["symbol"]
            if k < 0 or k + 200 > len(syms):
                continue
            unit = syms[k: k + 200]
            for i in range(85):
                self.assertNotEqual(unit[2 * i], unit[2 * i + 1], "meander")
            self.assertEqual(unit[170:], TIME_MARK)
            w = [unit[2 * i] for i in range(85)]
            out.append((s, [w[0]] + [w[i - 1] ^ w[i] for i in range(1, 85)]))
        return out

    def test_symbols_decode_to_strings_that_pass_the_hamming_code(self):
        t = self.r.sv_truth("glonass", 60)
        kind, period, syms = self.r.bits[60]
        self.assertEqual((kind, period, len(syms)), ("glonass", 10, 3600))
        got = self.strings_from_symbols(syms, t)
        self.assertGreaterEqual(len(got), 17)
        for s, b85 in got:
            self.assertEqual("".join(map(str, b85)), s["bits"])
            self.assertEqual(getbits(b85, 1, 4), s["string"])
            self.assertEqual(glo_syndrome(b85), (0, 0), s["string"])
            self.assertTrue(rtk_test_glostr(b85), s["string"])
            for flip in (1, 30, 84):  # one error anywhere gives a syndrome
                bad = list(b85)
                bad[flip] ^= 1
                self.assertNotEqual(glo_syndrome(bad), (0, 0))

    def test_string_one_time_and_rtklib_ephemeris(self):
        t = self.r.sv_truth("glonass", 60)
        strings = {s["string"]: s for s in t["strings"]}
        s1 = strings[1]
        tod = s1["tod_s"] - s1["tod_s"] % 30
        self.assertEqual((s1["fields"]["tk_h"], s1["fields"]["tk_m"], s1["fields"]["tk_30s"]),
                         (tod // 3600, tod % 3600 // 60, 1 if tod % 60 >= 30 else 0))
        # GLONASS time = GPS - leap seconds + 3 h
        sc = load_basic()
        tod0 = (sc["time"]["tow"] - 15 + 10800) % 86400  # GLONASS time = GPS - leap seconds + 3 h
        self.assertEqual(t["strings"][0]["tod_s"], tod0 - tod0 % 2)
        self.assertEqual(t["strings"][0]["symbol"], -100 * (tod0 % 2))
        buff = bytearray(40)
        for k in range(4):
            bits = [int(c) for c in strings[k + 1]["bits"]]
            for i, x in enumerate(bits[:80]):
                if x:
                    buff[10 * k + i // 8] |= 0x80 >> (i % 8)
        geph = ctypes.create_string_buffer(1024)
        utc = (ctypes.c_double * 8)()
        RTK["lib"].decode_glostr(ctypes.create_string_buffer(bytes(buff)), geph, utc)
        raw = geph.raw
        sat, iode = struct.unpack_from("<2i", raw, 0)
        pos = struct.unpack_from("<3d", raw, 56)
        vel = struct.unpack_from("<3d", raw, 80)
        acc = struct.unpack_from("<3d", raw, 104)
        taun, gamn = struct.unpack_from("<2d", raw, 128)
        f1, f2, f3, f4 = (strings[i]["fields"] for i in (1, 2, 3, 4))
        self.assertEqual(iode, f2["tb"])
        self.assertEqual(sat, 32 + sc["glonass"][0]["slot"])  # RTKLIB numbers GLONASS after 32 GPS
        for got, want in zip(pos, (f1["x"], f2["y"], f3["z"])):
            self.assertAlmostEqual(got, want * 1000, delta=1e-6)
        for got, want in zip(vel, (f1["vx"], f2["vy"], f3["vz"])):
            self.assertAlmostEqual(got, want * 1000, delta=1e-9)
        for got, want in zip(acc, (f1["ax"], f2["ay"], f3["az"])):
            self.assertAlmostEqual(got, want * 1000, delta=1e-15)
        self.assertAlmostEqual(taun, f4["tau"], delta=1e-15)
        self.assertAlmostEqual(gamn, f3["gamma"], delta=1e-20)
        self.assertAlmostEqual(f1["x"], sc["glonass"][0]["immediate"]["x"], delta=2.0 ** -12)

    def test_an_update_takes_over_at_its_frame(self):
        sc = load_basic()
        g = sc["glonass"][0]
        new = dict(g["immediate"], tb=g["immediate"]["tb"] + 2, x=g["immediate"]["x"] + 1.5)
        tod0 = (sc["time"]["tow"] - 15 + 10800) % 86400
        start = 60 - tod0 % 30  # the frame after the first whole one
        g["updates"] = [{"start": start, "immediate": new}]
        sc["duration"] = start + 32
        r = Run(self.tmp.name, sc)
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        t = r.sv_truth("glonass", 60)
        got = self.strings_from_symbols(r.stream(60), t)
        seen = set()
        for s, b85 in got:
            frame_start = s["tod_s"] - s["tod_s"] % 30
            want = 1 if frame_start >= tod0 + start - 1e-6 else 0
            self.assertEqual(s["set"], want, s["tod_s"])
            if s["string"] == 2:
                self.assertEqual(getbits(b85, 9, 7), (new if want else g["immediate"])["tb"])
                seen.add(want)
            if s["string"] == 1:
                x = s["fields"]["x"]
                self.assertAlmostEqual(x, (new if want else g["immediate"])["x"], delta=2.0 ** -12)
        self.assertEqual(seen, {0, 1})
        for bad in ([{"start": 3}], [{"start": 30, "immediate": new}, {"start": 12, "immediate": new}]):
            g["updates"] = bad
            r = Run(self.tmp.name, sc)
            self.assertEqual(r.proc.returncode, 1)
            self.assertIn("update", r.proc.stderr)

    def test_almanac_strings_of_the_second_frame(self):
        sc = load_basic()
        sc["time"]["tow"] = 345645  # GLONASS time of day 10830 s: frame 2 (slots 6-10) begins
        sc["duration"] = 30
        r = Run(self.tmp.name, sc)
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        t = r.sv_truth("glonass", 60)
        got = {s["string"]: b85 for s, b85 in self.strings_from_symbols(r.stream(60), t)}
        self.assertEqual(sorted(got), list(range(1, 16)))
        self.assertEqual({s["frame"] for s in t["strings"]}, {2})

        def field(b85, first, n, kind, scale):  # first = the MSB's string bit number
            v = getbits(b85, 85 - first, n)
            if kind == "m":
                v = -(v & ((1 << (n - 1)) - 1)) if v >> (n - 1) else v
            return v * scale
        a = sc["glonass"][0]["almanac"][0]
        s8, s9 = got[8], got[9]  # slot 7 is the second of slots 6-10: strings 8 and 9
        self.assertEqual(field(s8, 77, 5, "u", 1), 7)  # nA
        self.assertEqual(field(s8, 80, 1, "u", 1), 1)  # Cn
        checks = [(s8, 72, 10, "m", 2.0 ** -18, "tauA"), (s8, 62, 21, "m", 2.0 ** -20, "lambdaA"),
                  (s8, 41, 18, "m", 2.0 ** -20, "deltaiA"), (s8, 23, 15, "u", 2.0 ** -20, "epsA"),
                  (s9, 80, 16, "m", 2.0 ** -15, "omegaA"), (s9, 64, 21, "u", 2.0 ** -5, "tlambdaA"),
                  (s9, 43, 22, "m", 2.0 ** -9, "deltaTA"), (s9, 21, 7, "m", 2.0 ** -14, "deltaTdotA")]
        fields = {s["string"]: s["fields"] for s in t["strings"]}
        for b85, first, n, kind, scale, name in checks:
            v = field(b85, first, n, kind, scale)
            self.assertLessEqual(abs(v - a[name]), scale / 2, name)
            self.assertEqual(fields[8 if b85 is s8 else 9][name], v, name)
        self.assertEqual(fields[6], {"almanac_slot": 6, "empty": True})

    def test_broken_time_mark(self):
        r = Run(self.tmp.name, load_basic(), "--fault", "preamble:60:3")
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        t = r.sv_truth("glonass", 60)
        s = t["strings"][3]
        syms = r.stream(60)
        tm = syms[s["symbol"] + 170: s["symbol"] + 200]
        self.assertEqual(sum(a != b for a, b in zip(tm, TIME_MARK)), 3)
        self.assertTrue(s["time_mark_broken"])
        clean = self.r.stream(60)
        self.assertEqual(diff_at(syms[:s["symbol"] + 170], clean[:s["symbol"] + 170]), ([], 0))
        w = load_basic()
        w["glonass"][0]["wiped_off"] = True
        r = Run(self.tmp.name, w, "--fault", "preamble:60:3")
        self.assertEqual(r.proc.returncode, 1)
        self.assertIn("no time mark", r.proc.stderr)

    def test_wiped_off_bits_and_reports(self):
        t = self.wiped.sv_truth("glonass", 60)
        kind, period, bits = self.wiped.bits[60]
        self.assertEqual((kind, period, len(bits)), ("glonass_wiped", 20, 1800))
        n = 0
        for s in t["strings"]:
            k = s["symbol"]
            if k < 0 or k + 100 > len(bits):
                continue
            w = bits[k: k + 85]
            b85 = [w[0]] + [w[i - 1] ^ w[i] for i in range(1, 85)]
            self.assertEqual("".join(map(str, b85)), s["bits"])
            self.assertEqual(bits[k + 85: k + 100], [0] * 15)
            n += 1
        self.assertGreaterEqual(n, 17)
        reps = [r for r in self.r.reports if r[0] == "60" and r[1] == "A"]
        self.assertEqual([int(r[3]) for r in reps], [100] * 36)
        syms = []
        for r in reps:
            words = [int(x, 16) for x in r[5:13]]
            syms += [(words[i // 32] >> (31 - i % 32)) & 1 for i in range(100)]
        self.assertEqual(diff_at(syms, self.r.stream(60)), ([], 0))
        wiped = [r for r in self.wiped.reports if r[0] == "60"]
        self.assertEqual({(r[1], r[2], r[3]) for r in wiped}, {("A", "1,4,6", "50"), ("B", "4,6", "50")})
        sbas = [r for r in self.r.reports if r[0] == "33"]
        self.assertEqual({(r[1], r[3]) for r in sbas}, {("S", "500")})
        self.assertEqual(len(sbas[0]), 5 + 16)


# ---- SBAS ---------------------------------------------------------------------------------------

def crc24q_table():
    t = []
    for i in range(256):
        c = i << 16
        for _ in range(8):
            c = (c << 1) ^ 0x1864CFB if c & 0x800000 else c << 1
        t.append(c & 0xFFFFFF)
    return t


CRC_T = crc24q_table()


def crc24q_bytes(data):
    c = 0
    for b in data:
        c = ((c << 8) & 0xFFFFFF) ^ CRC_T[(c >> 16) ^ b]
    return c


def crc24q_bits(bits):
    """Pads with leading zeros to whole bytes (which leaves a CRC from 0 unchanged)."""
    pad = (-len(bits)) % 8
    bits = [0] * pad + list(bits)
    return crc24q_bytes(bytes(getbits(bits, i, 8) for i in range(0, len(bits), 8)))


G1_TAPS = (0, 1, 2, 3, 6)  # delays of octal 171
G2_TAPS = (0, 2, 3, 5, 6)  # delays of octal 133


def encode(bits, invert_g2=True):
    hist = [0] * 7
    out = []
    for b in bits:
        hist = [b] + hist[:6]
        s1 = sum(hist[d] for d in G1_TAPS) & 1
        s2 = sum(hist[d] for d in G2_TAPS) & 1
        out += [s1, s2 ^ (1 if invert_g2 else 0)]
    return out


def viterbi(symbols, invert_g2=True):
    """Hard-decision Viterbi decoder of the K = 7 code; the encoder may start in any state
    (the stream starts in the middle of the sequence)."""
    n = len(symbols) // 2
    trans = {}
    for st in range(64):
        for b in (0, 1):
            reg = (st << 1 | b) & 0x7F
            hist = [(reg >> d) & 1 for d in range(7)]
            s1 = sum(hist[d] for d in G1_TAPS) & 1
            s2 = (sum(hist[d] for d in G2_TAPS) & 1) ^ (1 if invert_g2 else 0)
            trans[(st, b)] = (reg & 0x3F, s1, s2)
    INF = 1 << 30
    metric = [0] * 64
    back = []
    for i in range(n):
        r1, r2 = symbols[2 * i], symbols[2 * i + 1]
        new = [INF] * 64
        choice = [None] * 64
        for st in range(64):
            m = metric[st]
            if m >= INF:
                continue
            for b in (0, 1):
                nx, s1, s2 = trans[(st, b)]
                v = m + (s1 != r1) + (s2 != r2)
                if v < new[nx]:
                    new[nx] = v
                    choice[nx] = (st, b)
        metric = new
        back.append(choice)
    st = min(range(64), key=lambda s: metric[s])
    out = []
    for choice in reversed(back):
        prev, b = choice[st]
        out.append(b)
        st = prev
    return list(reversed(out)), min(metric)


class SbasTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        sc = load_basic()
        sc["sbas"][0].update(bit_offset=37, symbol_offset=1)
        sc["duration"] = 12
        cls.sc = sc
        cls.sym = Run(cls.tmp.name, sc)
        cls.bits = Run(cls.tmp.name, sc, "--sbas-form", "bits")
        plain = copy.deepcopy(sc)
        plain["sbas"][0]["invert_g2"] = False
        cls.plain = Run(cls.tmp.name, plain)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_crc24q_check_values(self):
        self.assertEqual(crc24q_bytes(b"123456789"), 0xCDE703)
        self.assertEqual(gps_navbits.crc24q_bytes(b"123456789"), 0xCDE703)
        self.assertEqual(RTK["lib"].rtk_crc24q(b"123456789", 9), 0xCDE703)
        self.assertEqual(gps_navbits.crc24q_bytes(b""), 0)

    def test_messages_have_preambles_in_turn_and_pass_rtklib(self):
        kind, period, bits = self.bits.bits[33]
        self.assertEqual((kind, period, len(bits)), ("sbas_bits", 4, 3000))
        t = self.bits.sv_truth("sbas", 33)
        msgs = [m for m in t["messages"] if m["bit"] >= 0 and m["bit"] + 250 <= len(bits)]
        reps = [r for r in self.bits.reports if r[0] == "33"]
        self.assertEqual([(r[1], r[2], r[3]) for r in reps], [("B", "4", "250")] * 12)
        got = []
        for r in reps:
            words = [int(x, 16) for x in r[5:13]]
            got += [(words[i // 32] >> (31 - i % 32)) & 1 for i in range(250)]
        self.assertEqual(diff_at(got, bits), ([], 0))
        self.assertGreaterEqual(len(msgs), 10)
        pre = [0x53, 0x9A, 0xC6]
        types = [1, 9, 63, 26]
        for m in msgs:
            mb = bits[m["bit"]: m["bit"] + 250]
            self.assertEqual(getbits(mb, 0, 8), pre[m["message"] % 3])
            self.assertEqual(getbits(mb, 8, 6), types[m["message"] % 4])
            self.assertEqual(crc24q_bits(mb[:226]), getbits(mb, 226, 24))
            self.assertEqual("%053x" % getbits(mb, 14, 212), m["payload"])
            v = getbits(mb, 0, 250)
            words = [(v >> (250 - 32 * (i + 1))) & 0xFFFFFFFF for i in range(7)] + [v & 0x3FFFFFF]
            msg = ctypes.create_string_buffer(64)
            ok = RTK["lib"].sbsdecodemsg(GTime(1300000000, 0.0), 120, (ctypes.c_uint32 * 8)(*words), msg)
            self.assertEqual(ok, 1)
            self.assertEqual(msg.raw[10:38], bytes(getbits(mb + [0] * 6, 8 * i, 8) for i in range(28)))
        # message 1 is type 9: its fields as quantised, read back from the payload
        m9 = next(m for m in msgs if m["type"] == 9)
        p = [int(c) for c in format(int(m9["payload"], 16), "0212b")]
        self.assertAlmostEqual(signed(getbits(p, 25, 30), 30) * 0.08, m9["fields"]["x"], delta=1e-9)
        self.assertEqual(getbits(p, 8, 13) * 16, m9["fields"]["t0"])

    def test_symbols_decode_back_and_reencode(self):
        _, period, syms = self.sym.bits[33]
        self.assertEqual((period, len(syms)), (2, 6000))
        uncoded = self.bits.stream(33)
        # the stream starts one symbol into a pair: drop it to align on pairs
        dec, errs = viterbi(syms[1:])
        self.assertEqual(errs, 0)
        # dec[i] is bit i + 1 of the stream; the first few depend on the unknown start state
        expected = uncoded[1:1 + len(dec)]
        self.assertEqual(len(dec), 2999)
        self.assertEqual(diff_at(dec[10:], expected[10:]), ([], 0))
        re = encode(dec, True)
        self.assertEqual(diff_at(re[20:], syms[1:][20:len(re)]), ([], 0))

    def test_wrong_preamble_and_slipped_message(self):
        r = Run(self.tmp.name, self.sc, "--sbas-form", "bits", "--fault", "preamble:33:2", "--fault", "slip:33:4")
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        bits = r.stream(33)
        msgs = {m["message"]: m for m in r.sv_truth("sbas", 33)["messages"]}
        m2 = bits[msgs[2]["bit"]: msgs[2]["bit"] + 250]
        self.assertEqual(getbits(m2, 0, 8), 0x00)
        self.assertEqual(crc24q_bits(m2[:226]), getbits(m2, 226, 24))  # only the preamble is wrong
        self.assertTrue(msgs[2]["wrong_preamble"])
        m4 = bits[msgs[4]["bit"]: msgs[4]["bit"] + 250]
        m5 = bits[msgs[5]["bit"]: msgs[5]["bit"] + 250]
        self.assertEqual(m5, m4)
        self.assertTrue(msgs[5]["slipped"])
        clean = self.bits.stream(33)
        m6 = msgs[6]["bit"]
        self.assertEqual(diff_at(bits[m6:], clean[m6:]), ([], 0))

    def test_second_symbol_of_each_pair_is_inverted(self):
        a, b = self.sym.stream(33), self.plain.stream(33)
        # symbol_offset 1: pairs begin at odd indices; the G1 symbols agree, the G2 ones differ
        for i in range(1, 2000, 2):
            self.assertEqual(a[i], b[i])
            self.assertNotEqual(a[i + 1], b[i + 1])

    def test_noise_is_seeded_and_the_code_corrects_it(self):
        r1 = Run(self.tmp.name, self.sc, "--fault", "noise:33:0.02", "--seed", "5")
        r2 = Run(self.tmp.name, self.sc, "--fault", "noise:33:0.02", "--seed", "5")
        r3 = Run(self.tmp.name, self.sc, "--fault", "noise:33:0.02", "--seed", "6")
        clean = self.sym.stream(33)
        noisy = r1.stream(33)
        flips = [i for i in range(len(clean)) if clean[i] != noisy[i]]
        told = next(f for f in r1.truth["faults"] if f["kind"] == "noise")["flipped"]
        self.assertEqual(flips, told)
        self.assertTrue(60 <= len(flips) <= 190, len(flips))  # 2 % of 6000
        self.assertEqual(diff_at(noisy, r2.stream(33)), ([], 0))
        self.assertNotEqual(diff_at(noisy, r3.stream(33)), ([], 0))
        dec, errs = viterbi(noisy[1:])
        self.assertGreater(errs, 0)
        expected = self.bits.stream(33)[1:1 + len(dec)]
        self.assertEqual(diff_at(dec[10:-10], expected[10:-10]), ([], 0))


# ---- faults and errors --------------------------------------------------------------------------

class FaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        sc = load_basic()
        sc["glonass"] = []
        sc["sbas"] = []
        sc["gps"] = sc["gps"][:1]
        cls.sc = sc
        cls.clean = Run(cls.tmp.name, sc)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def subframes(self, run):
        return [sf for sf in run.sv_truth("gps", 5)["subframes"] if sf["bit"] >= 0]

    def test_fault_table(self):
        clean = self.clean.stream(5)
        sfs = self.subframes(self.clean)
        cases = [
            ("flip:5:100", "flip"), ("invert:5", "invert"), ("drop:5:450", "drop"), ("slip:5:1", "slip"),
            ("preamble:5:2:0x8a", "preamble"),
        ]
        for desc, kind in cases:
            with self.subTest(desc=desc):
                r = Run(self.tmp.name, self.sc, "--fault", desc)
                self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
                bits = r.stream(5)
                self.assertEqual(r.truth["faults"][0]["kind"], kind)
                if kind == "flip":
                    self.assertEqual([i for i in range(len(bits)) if bits[i] != clean[i]], [100])
                    bad = [k for k, w in enumerate(words_of(bits, 0)) if not parity_ok(w)]
                    self.assertEqual(bad, [3])  # word 4 holds bit 100
                elif kind == "invert":
                    self.assertEqual(diff_at(bits, [b ^ 1 for b in clean]), ([], 0))
                    ws = words_of(bits, 0)
                    self.assertTrue(all(parity_ok(w) for w in ws[1:]))  # the first lacks its D29* D30*
                    self.assertEqual((ws[10] >> 22) & 0xFF, 0x74)  # the TLM's complement
                elif kind == "drop":
                    self.assertEqual(diff_at(bits, clean[:450] + clean[451:]), ([], 0))
                elif kind == "slip":
                    r_sfs = self.subframes(r)
                    self.assertEqual(r_sfs[2]["tow"], sfs[1]["tow"])
                    self.assertTrue(r_sfs[2]["slipped"])
                    ws = words_of(bits, 600)[:2]
                    self.assertEqual(data24(ws[1]) >> 7, sfs[1]["tow"])
                    self.assertEqual(diff_at(bits[900:], clean[900:]), ([], 0))
                elif kind == "preamble":
                    ws = words_of(bits, 600)[:10]
                    self.assertEqual(data24(ws[0]) >> 16, 0x8A)
                    self.assertTrue(all(parity_ok(w) for w in ws))
                    self.assertEqual(diff_at(bits[:600], clean[:600]), ([], 0))

    def test_bad_input_is_refused(self):
        def with_(fn):
            s = copy.deepcopy(self.sc)
            fn(s)
            return s
        cases = [
            (with_(lambda s: s["gps"][0]["ephemeris"].pop("sqrta")), [], "lacks sqrta"),
            (with_(lambda s: s["gps"][0]["ephemeris"].update(e=1.5)), [], "does not fit"),
            (with_(lambda s: s["gps"][0]["ephemeris"].update(bogus=1)), [], "unknown ephemeris fields bogus"),
            (with_(lambda s: s["gps"][0].update(sv=40)), [], "ids are 1-32"),
            (with_(lambda s: s["time"].update(tow=1.01)), [], "whole number of 20-ms bits"),
            (self.sc, ["--fault", "melt:5"], "kinds are"),
            (self.sc, ["--fault", "flip:9:1"], "not in the scenario"),
            (self.sc, ["--fault", "flip:5:99999"], "no bit 99999"),
            (self.sc, ["--fault", "noise:5:2"], "bad number"),
        ]
        for sc, extra, text in cases:
            with self.subTest(text=text):
                r = Run(self.tmp.name, sc, *extra)
                self.assertEqual(r.proc.returncode, 1)
                self.assertIn(text, r.proc.stderr)
                self.assertFalse(os.path.exists(os.path.join(r.dir, "truth.json")))
        bad = os.path.join(self.tmp.name, "bad.json")
        with open(bad, "w") as f:
            f.write("{not json")
        p = subprocess.run([sys.executable, TOOL, bad], capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn("bad.json", p.stderr)


if __name__ == "__main__":
    unittest.main()
