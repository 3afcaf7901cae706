#!/usr/bin/env python3
"""Runs the navigation-bit generator over page 24, 25 and 1 of the almanac cycle and hands
the subframes 4 and 5 to the almanac test as a flat file: one "sf" line per subframe (SV,
subframe id, page, the ten transmitted words in hex).

usage: zrpe_almmgr_navbits.py GENERATOR TEST_BINARY [gtest args...]
"""
import sys

import navbits_case


def alm(sv, m0):
    return {"sv": sv, "e": 0.0121, "toa": 405504, "deltai": 0.0056, "omegadot": -2.6e-09, "health": 0,
            "sqrta": 5153.6, "omega0": -0.6, "omega": 0.74, "m0": m0, "af0": 0.00012, "af1": -1.1e-11}


def main():
    scenario = {
        "time": {"week": 1600, "tow": 346440},  # the frame of page 24
        "duration": 90,
        "gps": [{"sv": 9, "ephemeris": {"iodc": 45, "iode": 45, "toc": 352800, "toe": 352800, "af0": 1e-4,
                                         "af1": 0, "crs": 0, "deltan": 0, "m0": 0.3, "cuc": 0, "e": 0.01,
                                         "cus": 0, "sqrta": 5153.6, "cic": 0, "omega0": 0, "cis": 0, "i0": 0.3,
                                         "crc": 0, "omega": 0, "omegadot": 0, "idot": 0}}],
        "almanac_toa": 405504,
        "almanac": [alm(24, 0.31), alm(1, -0.45)],
    }

    def write(t, f):
        for g in t["gps"]:
            for s in g["subframes"]:
                if s["id"] < 4 or s["bit"] < 0:
                    continue
                f.write("sf %d %d %d %s\n" % (g["sv"], s["id"], s["page"], " ".join(s["words"])))

    return navbits_case.run(scenario, write, "ZRPE_ALM_CASE")


if __name__ == "__main__":
    sys.exit(main())
