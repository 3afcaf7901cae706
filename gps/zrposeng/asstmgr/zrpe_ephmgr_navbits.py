#!/usr/bin/env python3
"""Runs the navigation-bit generator on a small scenario and hands its truth to the
ephemeris test as a flat file: one "eph" line per satellite with the broadcast field
integers, one "sf" line per subframe with the ten transmitted words (hex).

usage: zrpe_ephmgr_navbits.py GENERATOR TEST_BINARY [gtest args...]
"""
import sys

import navbits_case

FIELDS = ["week", "l2code", "ura", "health", "iodc", "l2p", "tgd", "toc", "af2", "af1", "af0", "crs",
          "deltan", "m0", "cuc", "e", "cus", "sqrta", "toe", "fit", "aodo", "cic", "omega0", "cis", "i0",
          "crc", "omega", "omegadot", "idot"]


def eph(iodc, toe, m0, e, sqrta, omega0, i0, omega, fit=0):
    return {"iodc": iodc, "iode": iodc & 0xFF, "toc": toe, "toe": toe, "af0": 1.2e-4, "af1": -3.2e-12,
            "af2": 0, "tgd": -1.1641532e-08, "ura": 1, "health": 0, "l2code": 1, "crs": -62.5,
            "deltan": 1.4e-09, "m0": m0, "cuc": -3.2e-06, "e": e, "cus": 8.1e-06, "sqrta": sqrta,
            "cic": 1.1e-07, "omega0": omega0, "cis": -5.2e-08, "i0": i0, "crc": 210.3, "omega": omega,
            "omegadot": -2.6e-09, "idot": 1.3e-11, "fit": fit, "aodo": 7}


def main():
    scenario = {
        "time": {"week": 2200, "tow": 345600},
        "duration": 96,
        "gps": [
            {"sv": 5, "ephemeris": eph(45, 352800, 0.3125, 0.0123, 5153.65, -0.6, 0.3056, 0.7413)},
            {"sv": 17, "ephemeris": eph(301, 345600, -0.77, 0.0051, 5153.71, 0.42, 0.3121, -0.25, 1)},
            {"sv": 31, "ephemeris": eph(1000, 349200, 0.95, 0.0188, 5153.60, 0.91, 0.2998, 0.11)},
            {"sv": 67, "ephemeris": eph(3, 345600, -0.5, 0.075, 6493.0, 0.25, 0.22, -0.45)},
        ],
    }

    def write(t, f):
        for g in t["gps"]:
            raw = g["ephemeris_raw"]
            f.write("eph %d %s\n" % (g["sv"], " ".join(str(raw[k]) for k in FIELDS)))
            for s in g["subframes"]:
                if s["id"] > 3 or s["bit"] < 0:
                    continue
                f.write("sf %d %d %d %s\n" % (g["sv"], s["id"], s["tow"] * 6, " ".join(s["words"])))

    return navbits_case.run(scenario, write, "ZRPE_NAVBITS_CASE")


if __name__ == "__main__":
    sys.exit(main())
