#!/usr/bin/env python3
"""The scenario writer's physics: ranges against the written geometry and clock terms,
Dopplers against range rates and finite differences, noise statistics, outliers, the aid set,
determinism; and two outside oracles: GeographicLib's CartConvert for the receiver positions
and RTKLIB's rnx2rtkp, which solves the receiver position and clock from the written
ephemerides and pseudoranges."""

import datetime
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
TOOL = os.path.join(HERE, "gps_meas_scen.py")
EXAMPLES = os.path.join(HERE, "examples")
C = 299792458.0


def parse(path):
    """Records of a file: [(kind, {key: value})], numbers as float or int."""
    out = []
    with open(path) as f:
        for ln in f:
            kind, *kv = ln.split()
            d = {}
            for item in kv:
                k, v = item.split("=", 1)
                try:
                    d[k] = int(v)
                except ValueError:
                    try:
                        d[k] = float(v)
                    except ValueError:
                        d[k] = v
            out.append((kind, d))
    return out


def run(scen, outdir, *extra):
    return subprocess.run([sys.executable, TOOL, scen, "-o", outdir] + list(extra), capture_output=True, text=True)


class Scenario:
    def __init__(self, name, tmp, **override):
        with open(os.path.join(EXAMPLES, name + ".json")) as f:
            scen = json.load(f)
        scen.update(override)
        self.scen = scen
        path = os.path.join(tmp, name + "_in.json")
        with open(path, "w") as f:
            json.dump(scen, f)
        self.dir = os.path.join(tmp, name + "_%d" % len(os.listdir(tmp)))
        r = run(path, self.dir)
        if r.returncode:
            raise RuntimeError(r.stderr)
        self.truth = parse(os.path.join(self.dir, "truth.txt"))
        self.meas = parse(os.path.join(self.dir, "meas.txt"))
        self.aid = parse(os.path.join(self.dir, "aid.txt"))
        self.eph = parse(os.path.join(self.dir, "eph.txt"))
        self.epochs = {d["k"]: d for k, d in self.truth if k == "epoch"}
        self.svs = {(d["k"], d["sv"]): d for k, d in self.truth if k == "sv"}
        self.ms = {(d["k"], d["sv"]): d for k, d in self.meas if k == "meas"}


class Physics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.static = Scenario("static", cls.tmp.name)
        cls.driving = Scenario("driving", cls.tmp.name)
        cls.walking = Scenario("walking", cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def all(self):
        return (self.static, self.driving, self.walking)

    def test_range_is_distance_plus_clock_terms(self):
        for sc in self.all():
            self.assertGreater(len(sc.svs), 100)
            for (k, sv), s in sc.svs.items():
                e = sc.epochs[k]
                geo = math.dist((e["x"], e["y"], e["z"]), (s["sat_x"], s["sat_y"], s["sat_z"]))
                self.assertAlmostEqual(s["range_m"], geo, delta=1e-4)
                self.assertAlmostEqual(s["pseudorange_m"], geo + C * (e["clk_bias"] - s["sat_clk"]), delta=1e-4)
                # light time: the transmit time is the reception's GPS time less the flight
                self.assertAlmostEqual(s["tx_time"], e["gps_time"] - s["range_m"] / C, delta=1e-9)
                self.assertAlmostEqual(s["code_time"], e["rx_time"] - s["pseudorange_m"] / C, delta=1e-9)
                self.assertTrue(19e6 < geo < 26e6)

    def test_doppler_matches_range_rate(self):
        for sc in self.all():
            for (k, sv), s in sc.svs.items():
                e = sc.epochs[k]
                self.assertEqual(s["doppler"], -s["pseudorange_rate_mps"] / C)
                self.assertAlmostEqual(s["pseudorange_rate_mps"],
                                       s["range_rate_mps"] + C * (e["clk_drift"] - s["sat_drift"]), delta=2e-3)
                # the geometric rate against the ranges of the neighbouring epochs
                a, b = sc.svs.get((k - 1, sv)), sc.svs.get((k + 1, sv))
                if a and b and sc is self.static:
                    # over GPS time: a clock step moves the epochs' GPS times, not their chip times
                    span = sc.epochs[k + 1]["gps_time"] - sc.epochs[k - 1]["gps_time"]
                    fd = (b["range_m"] - a["range_m"]) / span
                    self.assertAlmostEqual(s["range_rate_mps"], fd, delta=0.01)
                    self.assertTrue(abs(s["range_rate_mps"]) < 1000)

    def test_moving_receiver_rate(self):
        # driving at 25 m/s: the range rate is the satellite's rate less the receiver's speed
        # along the line of sight
        sc = self.driving
        for (k, sv), s in list(sc.svs.items())[:200]:
            e = sc.epochs[k]
            los = [s["sat_" + c] - e[c] for c in "xyz"]
            n = math.sqrt(sum(x * x for x in los))
            vr = sum((e["v" + c]) * l / n for c, l in zip("xyz", los))
            self.assertAlmostEqual(math.sqrt(e["vx"] ** 2 + e["vy"] ** 2 + e["vz"] ** 2), 25.0, delta=1e-6)
            a, b = sc.svs.get((k - 1, sv)), sc.svs.get((k + 1, sv))
            if a and b:
                fd = (b["range_m"] - a["range_m"]) / (sc.epochs[k + 1]["gps_time"] - sc.epochs[k - 1]["gps_time"])
                self.assertAlmostEqual(s["range_rate_mps"], fd, delta=0.05)
            self.assertLess(abs(vr), 25.0 + 1e-9)

    def test_noise_statistics(self):
        sc = self.static
        noise = sc.scen["noise"]
        code, dop, cn0 = [], [], []
        outl = {(o["epoch"], o["sv"]) for o in sc.scen["outliers"]}
        for key, m in sc.ms.items():
            if key in outl:
                continue
            s = sc.svs[key]
            code.append((s["code_time"] - m["code_time"]) / m["code_unc_sec"])
            dop.append((m["doppler"] - s["doppler"]) / m["doppler_unc"])
            cn0.append(m["cn0"] - s["cn0"])
            # the unit split: whole ms in time_sec, the rest in the offset
            self.assertAlmostEqual(m["time_sec"] + m["code_offset_sec"], m["code_time"], delta=1e-9)
            self.assertTrue(0 <= m["code_offset_sec"] < 0.001)
            self.assertAlmostEqual(m["ss_dbm"], m["cn0"] - 174.0, delta=1e-9)
            scale = 10 ** ((45.0 - s["cn0"]) / 20.0)
            self.assertAlmostEqual(m["code_unc_sec"] * C, noise["code_m"] * scale, delta=1e-6)
        self.assertGreater(len(code), 1000)
        for vals, sd in ((code, 1.0), (dop, 1.0), (cn0, noise["cn0_db"])):
            self.assertLess(abs(statistics.fmean(vals)), 4 * sd / math.sqrt(len(vals)))
            self.assertAlmostEqual(statistics.pstdev(vals), sd, delta=0.08 * sd)

    def test_outliers_where_asked(self):
        sc = self.static
        for o in sc.scen["outliers"]:
            key = (o["epoch"], o["sv"])
            m, s = sc.ms[key], sc.svs[key]
            got_code = (s["code_time"] - m["code_time"]) * C
            got_dop = -(m["doppler"] - s["doppler"]) * C
            sc_m = m["code_unc_sec"] * C
            sd_m = m["doppler_unc"] * C
            self.assertAlmostEqual(got_code, o.get("code_m", 0.0), delta=5 * sc_m)
            self.assertAlmostEqual(got_dop, o.get("doppler_mps", 0.0), delta=5 * sd_m)
            self.assertEqual(s["outlier_code_m"], o.get("code_m", 0.0))
        # and nowhere else: no other residual beyond 6 sigma
        outl = {(o["epoch"], o["sv"]) for o in sc.scen["outliers"]}
        for key, m in sc.ms.items():
            if key not in outl:
                self.assertLess(abs(sc.svs[key]["code_time"] - m["code_time"]) / m["code_unc_sec"], 6)

    def test_clock_steps_and_drift(self):
        sc = self.static
        b = [sc.epochs[k]["clk_bias"] for k in range(len(sc.epochs))]
        d = [sc.epochs[k]["clk_drift"] for k in range(len(sc.epochs))]
        self.assertAlmostEqual(b[61] - b[60], d[60], delta=1e-8)
        self.assertAlmostEqual(b[60] - b[59], 1e-3 + d[59], delta=1e-8)
        for k in range(len(b)):
            self.assertAlmostEqual(sc.epochs[k]["gps_time"], sc.epochs[k]["rx_time"] - b[k], delta=1e-9)
        ds = self.driving
        d2 = [ds.epochs[k]["clk_drift"] for k in range(len(ds.epochs))]
        self.assertEqual(d2[89], 1e-6)
        self.assertAlmostEqual(d2[90], 1e-6 + 5e-8, delta=1e-15)

    def test_aid_set(self):
        for sc in self.all():
            aset = [d for k, d in sc.aid if k == "aidset"]
            self.assertEqual(len(aset), 1)
            aset = aset[0]
            k0 = sc.scen["aid"]["epoch"]
            ep = sc.epochs[k0]
            self.assertEqual(aset["lms"], ep["lms"])
            self.assertAlmostEqual(aset["gps_time"], ep["gps_time"] + sc.scen["aid"].get("time_error_sec", 0.0),
                                   delta=1e-9)
            entries = [d for k, d in sc.aid if k == "aid"]
            self.assertGreaterEqual(len(entries), 4)
            for a in entries:
                s = sc.svs[(k0, a["sv"])]
                self.assertAlmostEqual(a["range_sec"], a["code_time"] - aset["lms"] / 1000.0, delta=1e-6)
                # the prediction is within three of its uncertainties of the truth
                self.assertLess(abs(a["code_time"] - s["code_time"]), 3 * a["range_unc_sec"])
                # Doppler without the receiver's drift, within its uncertainty and the drift
                want = -(s["range_rate_mps"] - C * s["sat_drift"]) / C
                self.assertLess(abs(a["doppler"] - want), 3 * a["doppler_unc"] + 1e-9)
                # propagated 20 epochs on as the aid manager does (the range aid counts from
                # the chip time), it still covers the truth at that chip time
                if (k0 + 20, a["sv"]) in sc.svs:
                    ep2 = sc.epochs[k0 + 20]
                    x = (ep2["lms"] - aset["lms"]) / 1000.0
                    pred = ep2["lms"] / 1000.0 + a["range_sec"] + a["doppler"] * x + 0.5 * a["doppler_rate"] * x * x
                    true = sc.svs[(k0 + 20, a["sv"])]["code_time"]
                    # the aid knows nothing of the receiver's drift
                    drift = abs(ep2["clk_bias"] - ep["clk_bias"])
                    self.assertLess(abs(pred - true), 3 * (a["range_unc_sec"] + a["doppler_unc"] * x) + drift)

    def test_exact_aid_matches_truth(self):
        sc = Scenario("static", self.tmp.name, aid={"epoch": 5, "position_unc_m": 1.0, "time_unc_sec": 1e-9})
        for k, a in sc.aid:
            if k == "aid":
                s = sc.svs[(5, a["sv"])]
                self.assertAlmostEqual(a["code_time"], s["code_time"], delta=1e-10)
                self.assertAlmostEqual(a["sat_x"], s["sat_x"], delta=1e-3)

    def test_deterministic_for_a_seed(self):
        a = Scenario("walking", self.tmp.name)
        for f in ("truth.txt", "meas.txt", "aid.txt", "eph.txt"):
            with open(os.path.join(a.dir, f)) as x, open(os.path.join(self.walking.dir, f)) as y:
                self.assertEqual(x.read(), y.read(), f)
        b = Scenario("walking", self.tmp.name, seed=12)
        with open(os.path.join(b.dir, "meas.txt")) as x, open(os.path.join(a.dir, "meas.txt")) as y:
            self.assertNotEqual(x.read(), y.read())

    def test_cn0_given_and_tracking_threshold(self):
        sc = self.driving
        for (k, sv), s in sc.svs.items():
            if sv == 5:
                self.assertEqual(s["cn0"], 28.0)
        low = Scenario("static", self.tmp.name, satellites={"generate": 24, "track_threshold": 40.0})
        for key, s in low.svs.items():
            self.assertEqual(key in low.ms, s["cn0"] >= 40.0)
        self.assertTrue(any(s["cn0"] < 40 for s in low.svs.values()))

    @oracles.need("CartConvert")
    def test_positions_against_geographiclib(self):
        for sc in self.all():
            eps = [sc.epochs[k] for k in sorted(sc.epochs)[::37]]
            inp = "".join("%.12f %.12f %.6f\n" % (e["lat"], e["lon"], e["h"]) for e in eps)
            out = subprocess.run(["CartConvert", "-p", "6"], input=inp, capture_output=True, text=True,
                                 check=True).stdout.split("\n")
            for e, ln in zip(eps, out):
                x, y, z = map(float, ln.split())
                self.assertAlmostEqual(x, e["x"], delta=1e-3)
                self.assertAlmostEqual(y, e["y"], delta=1e-3)
                self.assertAlmostEqual(z, e["z"], delta=1e-3)


GPS0 = datetime.datetime(1980, 1, 6)


def gps_date(week, tow):
    return GPS0 + datetime.timedelta(seconds=week * 604800 + tow)


def rinex_nav(ephs):
    out = ["     2.11           N: GPS NAV DATA".ljust(60) + "RINEX VERSION / TYPE\n",
           "gps_meas_scen_test".ljust(60) + "PGM / RUN BY / DATE\n", " " * 60 + "END OF HEADER\n"]

    def d(v):
        return "%19.12E" % v
    for e in ephs:
        t = gps_date(e["week"], e["toc"])
        out.append("%2d %02d %2d %2d %2d %2d%5.1f" % (e["prn"], t.year % 100, t.month, t.day, t.hour, t.minute,
                                                      t.second) + d(e["af0"]) + d(e["af1"]) + d(e["af2"]) + "\n")
        rows = [(1.0, e["crs"], e["deltaN"], e["M0"]), (e["cuc"], e["e"], e["cus"], e["sqrtA"]),
                (e["toe"], e["cic"], e["Omega0"], e["cis"]), (e["i0"], e["crc"], e["omega"], e["OmegaDot"]),
                (e["idot"], 1.0, float(e["week"]), 0.0), (2.0, 0.0, e["tgd"], 1.0), (e["toe"] - 30, 4.0, 0.0, 0.0)]
        for r in rows:
            out.append("   " + "".join(d(v) for v in r) + "\n")
    return "".join(out)


def rinex_obs(sc, week, pr_of):
    e0 = sc.epochs[0]
    t0 = gps_date(week, e0["rx_time"])
    out = ["     2.11           OBSERVATION DATA    G (GPS)".ljust(60) + "RINEX VERSION / TYPE\n",
           "gps_meas_scen_test".ljust(60) + "PGM / RUN BY / DATE\n",
           "TEST".ljust(60) + "MARKER NAME\n",
           ("%14.4f%14.4f%14.4f" % (e0["x"], e0["y"], e0["z"])).ljust(60) + "APPROX POSITION XYZ\n",
           ("%14.4f%14.4f%14.4f" % (0, 0, 0)).ljust(60) + "ANTENNA: DELTA H/E/N\n",
           "     1     0".ljust(60) + "WAVELENGTH FACT L1/2\n",
           "     1    C1".ljust(60) + "# / TYPES OF OBSERV\n",
           ("  %4d    %2d    %2d    %2d    %2d   %10.7f     GPS" % (t0.year, t0.month, t0.day, t0.hour, t0.minute,
                                                                t0.second)).ljust(60) + "TIME OF FIRST OBS\n",
           " " * 60 + "END OF HEADER\n"]
    for k in sorted(sc.epochs):
        e = sc.epochs[k]
        obs = [(sv, pr_of(k, sv)) for (kk, sv) in sorted(sc.svs) if kk == k]
        obs = [(sv, p) for sv, p in obs if p is not None]
        t = gps_date(week, e["rx_time"])
        sec = t.second + t.microsecond / 1e6
        head = " %02d %2d %2d %2d %2d%11.7f  0%3d" % (t.year % 100, t.month, t.day, t.hour, t.minute, sec, len(obs))
        names = "".join("G%02d" % sv for sv, _ in obs)
        out.append(head + names[:36] + "\n")
        for i in range(36, len(names), 36):
            out.append(" " * 32 + names[i:i + 36] + "\n")
        for _, p in obs:
            out.append("%14.3f  \n" % p)
    return "".join(out)


@oracles.need("rnx2rtkp")
class RtklibOracle(unittest.TestCase):
    """rnx2rtkp, from the written ephemerides and pseudoranges, finds the written receiver
    position and clock bias: orbits, satellite clocks, light time and Earth rotation agree."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def solve(self, sc, pr_of, name):
        week = sc.scen.get("week", 1600)
        nav = os.path.join(self.tmp.name, name + ".nav")
        obs = os.path.join(self.tmp.name, name + ".obs")
        conf = os.path.join(self.tmp.name, name + ".conf")
        with open(nav, "w") as f:
            f.write(rinex_nav([d for k, d in sc.eph if k == "eph"]))
        with open(obs, "w") as f:
            f.write(rinex_obs(sc, week, pr_of))
        with open(conf, "w") as f:
            f.write("pos1-posmode =single\npos1-ionoopt =off\npos1-tropopt =off\npos1-elmask =0\n"
                    "pos1-navsys =1\nout-solformat =xyz\nout-timesys =gpst\nout-timeform =tow\n")
        r = subprocess.run(["rnx2rtkp", "-k", conf, "-e", "-t", obs, nav], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        sols = {}
        for ln in r.stdout.splitlines():
            if ln.startswith("%") or not ln.strip():
                continue
            f = ln.split()
            # date time x y z Q ns ...
            sols[len(sols)] = tuple(map(float, f[2:5]))
        return sols

    def test_noiseless_positions(self):
        for name in ("static", "driving"):
            with self.subTest(name):
                sc = Scenario(name, self.tmp.name)
                sols = self.solve(sc, lambda k, sv: sc.svs[(k, sv)]["pseudorange_m"], name)
                self.assertGreater(len(sols), 0.9 * len(sc.epochs))
                worst = 0.0
                for k, p in sols.items():
                    e = sc.epochs[k]
                    worst = max(worst, math.dist(p, (e["x"], e["y"], e["z"])))
                self.assertLess(worst, 0.5)

    def test_measured_positions(self):
        # from the noisy DSP code times (outliers dropped): metres, not kilometres
        sc = Scenario("static", self.tmp.name)
        outl = {(o["epoch"], o["sv"]) for o in sc.scen["outliers"]}

        def pr(k, sv):
            m = sc.ms.get((k, sv))
            if m is None or (k, sv) in outl:
                return None
            return (sc.epochs[k]["rx_time"] - m["code_time"]) * C
        sols = self.solve(sc, pr, "static_meas")
        errs = [math.dist(p, (sc.epochs[k]["x"], sc.epochs[k]["y"], sc.epochs[k]["z"])) for k, p in sols.items()]
        self.assertGreater(len(errs), 100)
        self.assertLess(statistics.median(errs), 15.0)
        self.assertGreater(statistics.median(errs), 0.05)  # the noise is there


class Errors(unittest.TestCase):
    def test_bad_scenarios(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [("{not json", "scen"), ('{"receiver": {"mode": "flying"}}', "unknown receiver mode"),
                     ('{"receiver": {"mode": "walking", "waypoints": [[1, 2, 3]]}}', "two or more waypoints"),
                     ('{"satellites": {"ephemerides": [{"prn": 3}]}}', "lacks"),
                     ('{"epochs": 0}', "positive"), ('[1, 2]', "JSON object"),
                     ('{"aid": {"epoch": 500}, "epochs": 10}', "aid epoch")]
            for text, msg in cases:
                p = os.path.join(d, "s.json")
                with open(p, "w") as f:
                    f.write(text)
                r = run(p, os.path.join(d, "out"))
                self.assertEqual(r.returncode, 1, text)
                self.assertIn(msg, r.stderr, text)

    def test_given_ephemerides(self):
        # ephemerides given in the scenario are used as they are and written back
        with tempfile.TemporaryDirectory() as d:
            sc = Scenario("static", d, epochs=3)
            ephs = [e for k, e in sc.eph if k == "eph"][:6]
            for e in ephs:
                e["af0"] = 0.0
            p = os.path.join(d, "g.json")
            with open(p, "w") as f:
                json.dump({"epochs": 3, "start_tow": 345600.0, "satellites": {"ephemerides": ephs},
                           "receiver": {"mode": "static", "position": [48.137, 11.575, 520.0]}}, f)
            self.assertEqual(run(p, os.path.join(d, "g")).returncode, 0)
            back = [e for k, e in parse(os.path.join(d, "g", "eph.txt")) if k == "eph"]
            self.assertEqual(len(back), 6)
            self.assertEqual({e["prn"] for e in back}, {e["prn"] for e in ephs})
            self.assertTrue(all(e["af0"] == 0.0 for e in back))


if __name__ == "__main__":
    unittest.main()
