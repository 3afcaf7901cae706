#!/usr/bin/env python3
"""Runs the navigation-bit generator for one GLONASS satellite with almanac entries and hands
its strings to the almanac test as a flat file: one "str" line per string (string number,
GLONASS time of day in s, frame, the 85 bits as 0/1 characters), one "alm" line per almanac
entry with the values after quantisation.

usage: zrpe_glnalm_navbits.py GENERATOR TEST_BINARY [gtest args...]
"""
import sys

import navbits_case

ALM = ["almanac_slot", "Cn", "tauA", "lambdaA", "deltaiA", "epsA", "omegaA", "tlambdaA", "deltaTA", "HnA"]


def main():
    scenario = {
        "time": {"week": 1600, "tow": 345600},
        "duration": 160,
        "utc": {"A0": 0, "A1": 0, "tot": 0, "WNt": 64, "dtLS": 15, "WNLSF": 64, "DN": 1, "dtLSF": 15},
        "glonass": [{
            "sv": 55, "slot": 3,
            "immediate": {"tb": 30, "x": 1000.0, "vx": 1.0, "ax": 0, "y": 20000.0, "vy": 0.5, "ay": 0, "z": 5000.0,
                          "vz": 2.0, "az": 0, "gamma": 0, "tau": 1e-5, "NT": 100, "N4": 5, "NA": 100},
            "almanac": [
                {"slot": 1, "tauA": 1e-4, "lambdaA": 0.25, "deltaiA": 0.01, "epsA": 0.001, "omegaA": 0.3,
                 "tlambdaA": 3000.5, "deltaTA": -2655.0, "deltaTdotA": 0.001, "HnA": 1},
                {"slot": 2, "tauA": -2e-4, "lambdaA": -0.5, "deltaiA": -0.02, "epsA": 0.0004, "omegaA": -0.7,
                 "tlambdaA": 40000.0, "deltaTA": -2656.5, "deltaTdotA": -0.0005, "HnA": 28, "Cn": 0},
                {"slot": 7, "tauA": 3e-4, "lambdaA": 0.9, "deltaiA": 0.003, "epsA": 0.002, "omegaA": 0.9,
                 "tlambdaA": 60000.0, "deltaTA": -2655.5, "deltaTdotA": 0.0, "HnA": 7},
            ],
        }],
    }

    def write(t, f):
        seen = set()
        for s in t["glonass"][0]["strings"]:
            f.write("str %d %d %d %s\n" % (s["string"], s["tod_s"], s["frame"], s["bits"]))
            fl = s["fields"]
            if s["string"] >= 6 and s["string"] % 2 == 0 and fl.get("almanac_slot") and fl.get("nA"):
                key = fl["almanac_slot"]
                if key not in seen:
                    seen.add(key)
                    nxt = t["glonass"][0]["strings"]
                    odd = [x for x in nxt if x["string"] == s["string"] + 1 and x["frame"] == s["frame"]][0]
                    v = dict(fl, **odd["fields"])
                    f.write("alm %s\n" % " ".join(repr(float(v[k])) for k in ALM))

    return navbits_case.run(scenario, write, "ZRPE_GLNALM_CASE")


if __name__ == "__main__":
    sys.exit(main())
