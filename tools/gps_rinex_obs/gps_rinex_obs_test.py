#!/usr/bin/env python3
"""Tests of gps_rinex_obs: the measurement-set lines of the engine's log, made here from the
simulated sky's truth log, become RINEX observations from which RTKLIB's rnx2rtkp finds the
sky's receiver; and the parser's handling of damaged and partial logs.

  gps_rinex_obs_test.py [GPS_SKY]   (GPS_SKY: the gps_sky tool; its tests are skipped without it)
"""

import io
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
sys.path.insert(0, HERE)
import gps_rinex_obs as gro  # noqa: E402

GPS_SKY = None
C = 299792458.0
LAMBDA = C / 1575.42e6


def flag_words(on):
    return "|".join(n if n in on else n.lower() for n in gro.FLAG_NAMES)


def rec_lines(sv, rst, ss=-130.0, dop_ppb=1000.0, dop_err=20.0, cph=0.0, flags=("CL", "FL", "SS", "ADR"),
              unit=True):
    """One record as the engine logs it: the UnitTest line, then the debug line."""
    sec = int(rst)
    rest = (rst - sec) * 1000
    ms = int(rest)
    rest = (rest - ms) * 1000
    us = int(rest)
    ns = int((rest - us) * 1000)
    out = []
    if unit:
        out.append("UnitTest %i %f %10.10f %f %f\n" % (sv, cph, rst, ss, dop_ppb))
    out.append("<iDbgSig%i><PE> <SS=%i> <DOP(ppb)=%f,err=%f> <CPH(m)=%f,err=%f> "
               "<RSTbias(sec)=%li.%03li.%03li.%03li,err=%f> <EP=%lu> <%s>\n" %
               (sv, int(ss), dop_ppb, dop_err, cph, 0.5, sec, ms, us, ns, 0.2, 12345, flag_words(flags)))
    return out


def set_line(lms, n):
    return "<iDbgSig><PE> <TIMElms = %lu><NumSigMeas = %i>\n" % (lms, n)


def wrap_cph(m):
    x = math.fmod(m + 262144.0, 524288.0)
    if x < 0:
        x += 524288.0
    return x - 262144.0


def read_obs(path):
    """Epochs of a RINEX 3 file written by the converter: [(seconds of day, {sv: [C1C, L1C, D1C, S1C]})]."""
    epochs = []
    with open(path) as f:
        lines = f.read().splitlines()
    body = lines[[i for i, l in enumerate(lines) if "END OF HEADER" in l][0] + 1:]
    for ln in body:
        if ln.startswith(">"):
            p = ln[1:].split()
            epochs.append((int(p[3]) * 3600 + int(p[4]) * 60 + float(p[5]), {}))
            continue
        sv = int(ln[1:3])
        vals = []
        for k in range(4):
            t = ln[3 + 16 * k:3 + 16 * k + 14].strip()
            vals.append(float(t) if t else None)
        lli = ln[3 + 16 + 14:3 + 16 + 15].strip()
        epochs[-1][1][sv] = vals + [lli]
    return epochs


def convert(text, extra=()):
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "log")
        out = os.path.join(d, "out.obs")
        with open(log, "w") as f:
            f.write(text)
        r = subprocess.run([sys.executable, os.path.join(HERE, "gps_rinex_obs.py"), log, "-o", out, "--week",
                            "1617"] + list(extra), capture_output=True, text=True, timeout=60)
        obs = read_obs(out) if r.returncode == 0 else None
        return r, obs


class Parsing(unittest.TestCase):
    def test_cases(self):
        rst = 345600.0712345678
        base = [set_line(1000000, 1)]
        cases = [
            # name, log lines, expected {sv: present} of the only epoch (None: no file, exit 1)
            ("good", base + rec_lines(3, rst), {3: True}),
            ("no code time", base + rec_lines(3, rst, flags=("FL", "SS")), None),
            ("no time of week", base + rec_lines(3, rst, flags=("CL", "SS")), None),
            ("record before any set", rec_lines(5, rst) + base + rec_lines(3, rst), {3: True}),
            ("damaged line", base + ["<iDbgSig4><PE> <SS=-13"] + rec_lines(3, rst), {3: True}),
            ("SV twice", base + rec_lines(3, rst) + rec_lines(3, rst + 1e-3), {3: True}),
            ("other tag", base + [l.replace("><PE>", "><XX>") for l in rec_lines(4, rst)] + rec_lines(3, rst),
             {3: True}),
            ("no unit line", base + rec_lines(3, rst, unit=False), {3: True}),
            ("error too big to print", base + [l.replace("err=0.500000", "err=-[%f -> %g as number too big!]-3.4e+038")
                                               for l in rec_lines(3, rst)], {3: True}),
            ("logcat prefix", [" 12-27 13:00:00.000  100  101 D zrgps: " + l for l in base + rec_lines(3, rst)],
             {3: True}),
            ("empty set", [set_line(1000000, 0)], None),
            ("SBAS id", base + rec_lines(40, rst), None),
        ]
        for name, lines, want in cases:
            with self.subTest(name):
                r, obs = convert("".join(lines))
                if want is None:
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("no measurement with a code time", r.stderr)
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(obs), 1)
                self.assertEqual(sorted(obs[0][1]), sorted(want))

    def test_full_precision_and_fields(self):
        rst = 345600.0712345678
        text = set_line(2000000, 1) + "".join(rec_lines(7, rst, ss=-131.5, dop_ppb=-1500.0, cph=1000.0))
        r, obs = convert(text, ["--lms-offset", "343600.146"])
        self.assertEqual(r.returncode, 0, r.stderr)
        tag = 2000.0 + 343600.146
        sod = tag % 86400
        self.assertAlmostEqual(obs[0][0], sod, places=6)
        c1c, l1c, d1c, s1c, lli = obs[0][1][7]
        # The 10-decimal value, not the nanoseconds of the debug line (0.3 m apart).
        self.assertAlmostEqual(c1c, C * (tag - rst), delta=0.002)
        self.assertAlmostEqual(l1c, -1000.0 / LAMBDA, delta=0.002)
        self.assertAlmostEqual(d1c, -1500e-9 * 1575.42e6, delta=0.002)
        self.assertAlmostEqual(s1c, -131.5 + 174, delta=0.002)
        self.assertEqual(lli, "1")  # the first phase of a track

    def test_no_doppler_no_carrier(self):
        rst = 345600.07
        text = set_line(1000, 1) + "".join(rec_lines(9, rst, dop_err=9999999.0, flags=("CL", "FL")))
        r, obs = convert(text)
        self.assertEqual(r.returncode, 0, r.stderr)
        c1c, l1c, d1c, s1c, _ = obs[0][1][9]
        self.assertIsNotNone(c1c)
        self.assertEqual((l1c, d1c, s1c), (None, None, None))

    def test_carrier_wrap_and_lock_loss(self):
        # A phase that runs through the engine's wrap, then a set without carrier: the phase is
        # continuous across the wrap and flagged as a new track after the gap.
        text = ""
        truth = [262100.0, 262200.0, 262300.0, None, 262500.0]
        for k, m in enumerate(truth):
            rst = 345600.07 + k
            flags = ("CL", "FL") + (() if m is None else ("ADR",))
            text += set_line(1000 + 1000 * k, 1) + "".join(rec_lines(2, rst, cph=wrap_cph(m or 0), flags=flags))
        r, obs = convert(text)
        self.assertEqual(r.returncode, 0, r.stderr)
        ph = [e[1][2][1] for e in obs]
        lli = [e[1][2][4] for e in obs]
        self.assertAlmostEqual(ph[1] - ph[0], -100.0 / LAMBDA, delta=0.01)
        self.assertAlmostEqual(ph[2] - ph[1], -100.0 / LAMBDA, delta=0.01)
        self.assertIsNone(ph[3])
        self.assertEqual(lli, ["1", "", "", "", "1"])

    def test_implausible_travel_time(self):
        good = rec_lines(3, 345600.07) + rec_lines(5, 345600.068) + rec_lines(6, 345600.072)
        text = set_line(1000, 4) + "".join(good + rec_lines(4, 345601.5))
        r, obs = convert(text)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(obs[0][1]), [3, 5, 6])
        self.assertIn("SV 4 travel time", r.stderr)

    def test_week_rollover(self):
        # Chip time past the end of the week: the epoch moves into the next week.
        text = set_line(5000, 1) + "".join(rec_lines(3, 1.0))
        r, obs = convert(text, ["--lms-offset", "604796.07"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertAlmostEqual(obs[0][1][3][0], C * 0.07, delta=0.05)  # a time of week's rounding

    def test_bad_arguments(self):
        for args in (["--week", "x"], ["--approx", "1,2"], []):
            with self.subTest(args):
                r = subprocess.run([sys.executable, os.path.join(HERE, "gps_rinex_obs.py"), "-o", os.devnull] +
                                   args, input="", capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)


class Glonass(unittest.TestCase):
    def test_records_with_a_time_of_day_and_a_slot(self):
        tag = 2000.0 + 343600.146
        tod = (tag - 15 + 10800) % 86400  # GLONASS time: UTC + 3 h, GPS - UTC 15 s
        text = set_line(2000000, 4) + "".join(
            rec_lines(7, tag - 0.071) +
            rec_lines(55, tod - 0.0712345678, dop_ppb=-1500.0, cph=1000.0, flags=("CL", "FL", "STL", "SS", "ADR")) +
            rec_lines(56, 0.0015, flags=("CL", "FL", "SS")) +  # a time mark only
            rec_lines(57, tod - 0.07, flags=("CL", "FL", "STL")))  # no slot given
        with tempfile.TemporaryDirectory() as d:
            log, out = os.path.join(d, "log"), os.path.join(d, "out.obs")
            with open(log, "w") as f:
                f.write(text)
            r = subprocess.run([sys.executable, os.path.join(HERE, "gps_rinex_obs.py"), log, "-o", out, "--week",
                                "1617", "--lms-offset", "343600.146", "--glonass=-4:9,-3:2", "--leap", "15"],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out) as f:
                lines = f.read().splitlines()
        head = [ln for ln in lines[:[i for i, ln in enumerate(lines) if "END OF HEADER" in ln][0]]]
        self.assertIn("M: MIXED", head[0])
        self.assertTrue(any(ln.startswith("R    4 C1C L1C D1C S1C") for ln in head))
        slot = [ln for ln in head if ln.endswith("GLONASS SLOT / FRQ #")]
        self.assertEqual(len(slot), 1)
        self.assertEqual(slot[0][:60].split(), ["1", "R09", "-4"])
        body = {ln[:3]: ln for ln in lines if ln[:1] in "GR" and ln[1:3].isdigit()}
        self.assertEqual(sorted(body), ["G07", "R09"])
        vals = [float(body["R09"][3 + 16 * k:3 + 16 * k + 14]) for k in range(4)]
        f = 1602e6 - 4 * 562500.0
        # The record's time at the UnitTest line's ten decimals.
        self.assertAlmostEqual(vals[0], C * (tod - round(tod - 0.0712345678, 10)), delta=0.002)
        self.assertAlmostEqual(vals[1], -1000.0 * f / C, delta=0.002)
        self.assertAlmostEqual(vals[2], -1500e-9 * f, delta=0.002)
        self.assertAlmostEqual(vals[3], -130.0 + 174, delta=0.002)

    def test_bad_arguments(self):
        for args in (["--glonass=-4:9"], ["--glonass=9:1", "--leap", "15"],
                     ["--glonass=-4:9,-3:9", "--leap", "15"], ["--glonass=x", "--leap", "15"]):
            with self.subTest(args):
                r = subprocess.run([sys.executable, os.path.join(HERE, "gps_rinex_obs.py"), "-o", os.devnull,
                                    "--week", "1617"] + args, input="", capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)


def sky_truth(d, seconds, words):
    truth = os.path.join(d, "truth.txt")
    subprocess.run([GPS_SKY, "--truth", truth, "--rinex-obs", os.path.join(d, "sky.obs"), "--rinex-nav",
                    os.path.join(d, "sky.nav"), "--seconds", str(seconds)] + words, check=True, timeout=120)
    rx, sv = {}, {}
    with open(truth) as f:
        for ln in f:
            p = ln.split()
            if p[0] == "rx":
                rx[int(round(float(p[1])))] = [float(x) for x in p[2:]]
            elif p[0] == "sv":
                sv.setdefault(int(round(float(p[1]))), []).append(p[2:])
    return rx, sv


@oracles.need("rnx2rtkp")
class AgainstTheSky(unittest.TestCase):
    """Measurement sets made from the sky's truth: rnx2rtkp on the converted file finds the
    sky's receiver, and the observables keep their signs and units."""

    def setUp(self):
        self.assertTrue(GPS_SKY, "no gps_sky program given on the command line")
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_positions_and_observables(self):
        rx, sv = sky_truth(self.d, 30, ["seed=5"])
        lms0 = 7654321
        text = []
        for t in sorted(sv):
            text.append(set_line(lms0 + 1000 * t, len(sv[t])))
            for p in sv[t]:
                s = int(p[0])
                rst = int(p[6]) / 1000.0 + float(p[7]) / 1.023e6
                text += rec_lines(s, rst, ss=float(p[9]), dop_ppb=float(p[5]), cph=wrap_cph(float(p[8]) * LAMBDA),
                                  flags=("CL", "FL", "SS", "EP", "ADR"))
            text.append("other engine line between sets\n")
        log = os.path.join(self.d, "engine.log")
        obs = os.path.join(self.d, "engine.obs")
        nav = os.path.join(self.d, "sky.nav")  # the sky's own navigation file
        with open(log, "w") as f:
            f.write("".join(text))
        r = subprocess.run([sys.executable, os.path.join(HERE, "gps_rinex_obs.py"), log, "-o", obs, "--week",
                            "1617"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)

        # Each epoch: pseudoranges equal the truth's but for one clock term; the carrier's
        # rate is minus the Doppler (RINEX signs).
        ep = read_obs(obs)
        self.assertEqual(len(ep), len(sv))
        for k, (sod, o) in enumerate(ep):
            t = sorted(sv)[k]
            diffs = [o[int(p[0])][0] - float(p[4]) for p in sv[t]]
            self.assertLess(max(diffs) - min(diffs), 0.1, diffs)  # the log's 0.1 ns
            if k:
                for s, v in o.items():
                    prev = ep[k - 1][1].get(s)
                    if prev and prev[1] is not None and v[1] is not None:
                        self.assertAlmostEqual(v[1] - prev[1], -(v[2] + prev[2]) / 2, delta=2.0)

        conf = os.path.join(self.d, "spp.conf")
        with open(conf, "w") as f:
            f.write("pos1-posmode =single\npos1-ionoopt =brdc\npos1-tropopt =saas\npos1-elmask =5\n"
                    "pos1-navsys =1\nout-solformat =xyz\nout-timesys =gpst\nout-timeform =tow\n")

        def solve(path):
            r = subprocess.run(["rnx2rtkp", "-k", conf, path, nav], capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            sols = [ln.split() for ln in r.stdout.splitlines() if ln.strip() and not ln.startswith("%")]
            self.assertGreaterEqual(len(sols), len(sv) - 1, r.stdout + r.stderr)
            return [[float(x) for x in s[2:5]] for s in sols]
        truth = rx[0][2:5]  # x y z after week, tow
        ref = solve(os.path.join(self.d, "sky.obs"))
        for p in solve(obs):
            # The sky's own models: far below the 5 m of a daemon run.
            self.assertLess(math.dist(p, truth), 1.0, p)
            self.assertLess(min(math.dist(p, q) for q in ref), 1.0, p)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        GPS_SKY = sys.argv.pop(1)
    unittest.main()
