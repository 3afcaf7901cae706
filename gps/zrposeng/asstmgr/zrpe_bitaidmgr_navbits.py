#!/usr/bin/env python3
"""Runs the navigation-bit generator over a frame before, at and after page 18 and hands
its subframes to the bit-aid test as a flat file: one "tlm" line per satellite (SV, TLM
message), one "sf" line per subframe (SV, subframe id, page, start time of week in s, the
ten transmitted words in hex).

usage: zrpe_bitaidmgr_navbits.py GENERATOR TEST_BINARY [gtest args...]
"""
import sys

import navbits_case


def eph(iodc, toe, m0, e, sqrta, omega0, i0, omega):
    return {"iodc": iodc, "iode": iodc & 0xFF, "toc": toe, "toe": toe, "af0": 1.2e-4, "af1": -3.2e-12,
            "af2": 0, "tgd": -1.1641532e-08, "ura": 1, "health": 0, "l2code": 1, "crs": -62.5,
            "deltan": 1.4e-09, "m0": m0, "cuc": -3.2e-06, "e": e, "cus": 8.1e-06, "sqrta": sqrta,
            "cic": 1.1e-07, "omega0": omega0, "cis": -5.2e-08, "i0": i0, "crc": 210.3, "omega": omega,
            "omegadot": -2.6e-09, "idot": 1.3e-11, "aodo": 7}


def main():
    scenario = {
        # Page 17 of the 25-page cycle; 96 s reach into page 20.
        "time": {"week": 2200, "tow": 345480},
        "duration": 96,
        "gps": [
            {"sv": 5, "ephemeris": eph(45, 352800, 0.3125, 0.0123, 5153.65, -0.6, 0.3056, 0.7413),
             "tlm_message": 0x1234},
            {"sv": 17, "ephemeris": eph(301, 345600, -0.77, 0.0051, 5153.71, 0.42, 0.3121, -0.25),
             "tlm_message": 0x2AAA},
        ],
        "ionosphere": {"alpha": [1.1e-08, 1.5e-08, -6.0e-08, -1.2e-07],
                       "beta": [90112, 0, -196608, -65536]},
        "utc": {"A0": 1.9e-09, "A1": 8.9e-15, "tot": 405504, "WNt": 2200 % 256, "dtLS": 18,
                "WNLSF": 2200 % 256, "DN": 7, "dtLSF": 18},
    }

    def write(t, f):
        for g, s in zip(t["gps"], scenario["gps"]):
            f.write("tlm %d %d\n" % (g["sv"], s["tlm_message"]))
            for sf in g["subframes"]:
                if sf["bit"] < 0:
                    continue
                f.write("sf %d %d %d %d %s\n" % (g["sv"], sf["id"], sf.get("page") or 0, sf["start_tow_s"],
                                                 " ".join(sf["words"])))

    return navbits_case.run(scenario, write, "ZRPE_BITAID_CASE")


if __name__ == "__main__":
    sys.exit(main())
