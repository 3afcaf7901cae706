#!/usr/bin/env python3
"""Runs the navigation-bit generator on a small scenario and hands its bits and truth to the
LTS test as a flat file: one "bits" line per satellite (SV, GPS ms of week of the first bit,
the bits as 0/1 characters), one "sf" line per subframe (SV, HOW TOW count, stream index of
its first bit, the TLM word with the previous D29 D30, the HOW word, the TLM message), and
one "flip" line per satellite with the bit errors put in.

usage: zrpe_ltsmgr_navbits.py GENERATOR TEST_BINARY [gtest args...]
"""
import json
import os
import subprocess
import sys
import tempfile


def eph(iodc, toe, m0):
    return {"iodc": iodc, "iode": iodc & 0xFF, "toc": toe, "toe": toe, "af0": 1.2e-4, "af1": -3.2e-12,
            "crs": -62.5, "deltan": 1.4e-09, "m0": m0, "cuc": -3.2e-06, "e": 0.0123, "cus": 8.1e-06,
            "sqrta": 5153.65, "cic": 1.1e-07, "omega0": -0.6, "cis": -5.2e-08, "i0": 0.3056, "crc": 210.3,
            "omega": 0.7413, "omegadot": -2.6e-09, "idot": 1.3e-11}


def main():
    gen, binary = sys.argv[1], sys.argv[2]
    start = 345600 + 2.4  # 120 bits into a subframe
    scenario = {
        "time": {"week": 2200, "tow": start},
        "duration": 40,
        "gps": [
            {"sv": 5, "ephemeris": eph(45, 352800, 0.3125), "tlm_message": 0x1234},
            {"sv": 17, "ephemeris": eph(301, 345600, -0.77), "tlm_message": 0x2AAA},
            {"sv": 23, "ephemeris": eph(12, 345600, 0.5), "tlm_message": 0},
        ],
    }
    # Two bit errors in the HOW TOW of each of the first two whole subframe starts of SV 17,
    # and SV 23 delivered inverted.
    first = 300 - 120
    flips = [first + 35, first + 45, first + 335, first + 345]
    faults = ["flip:17:" + ",".join(str(i) for i in flips), "invert:23"]
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as d:
        sc = os.path.join(d, "scenario.json")
        with open(sc, "w") as f:
            json.dump(scenario, f)
        truth = os.path.join(d, "truth.json")
        bits = os.path.join(d, "bits.txt")
        cmd = [sys.executable, gen, sc, "--truth", truth, "--bits", bits]
        for x in faults:
            cmd += ["--fault", x]
        subprocess.run(cmd, check=True)
        t = json.load(open(truth))
        tlm = {g["sv"]: g.get("tlm_message", 0) for g in scenario["gps"]}
        flat = os.path.join(d, "case.txt")
        with open(flat, "w") as f:
            for line in open(bits):
                sv, kind, period, b = line.split()
                if kind != "gps":
                    continue
                f.write("bits %s %d %s\n" % (sv, int(round(start * 1000)), b))
            for g in t["gps"]:
                for s in g["subframes"]:
                    f.write("sf %d %d %d %s %s %d\n" % (g["sv"], s["tow"], s["bit"], s["words32"][0], s["words"][1],
                                                         tlm[g["sv"]]))
            f.write("flip 17 %s\n" % " ".join(str(i) for i in flips))
        env = dict(os.environ, ZRPE_LTS_CASE=flat)
        return subprocess.run([binary] + sys.argv[3:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
