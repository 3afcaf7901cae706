#!/usr/bin/env python3
"""Test support: a RINEX 2.11 GPS navigation file from the ephemerides of a gps_navbits scenario
(the `gps` list that `gps_sky --navbits` writes: angles in semicircles, as broadcast).

  rinex_nav.py SCENARIO.json -o OUT.nav [--alpha A0,A1,A2,A3 --beta B0,B1,B2,B3]
"""

import argparse
import datetime
import json
import sys

PI = 3.1415926535898  # the value of the GPS orbit algorithm
GPS0 = datetime.datetime(1980, 1, 6)
SEMICIRCLE_FIELDS = ("m0", "omega0", "i0", "omega", "deltan", "omegadot", "idot")


def d19(v):
    return ("%19.12E" % v).replace("E", "D")


def nav_text(gps, alpha=None, beta=None):
    out = ["%9.2f%11s%-20s%-20sRINEX VERSION / TYPE\n" % (2.11, "", "N: GPS NAV DATA", ""),
           "%-20s%-20s%-20sPGM / RUN BY / DATE\n" % ("rinex_nav", "", "")]
    if alpha and beta:
        out.append(("  " + "".join(("%12.4E" % v).replace("E", "D") for v in alpha)).ljust(60) + "ION ALPHA\n")
        out.append(("  " + "".join(("%12.4E" % v).replace("E", "D") for v in beta)).ljust(60) + "ION BETA\n")
    out.append(" " * 60 + "END OF HEADER\n")
    for entry in gps:
        sv = entry["sv"]
        e = dict(entry["ephemeris"])
        if not 1 <= sv <= 32:
            continue
        for k in SEMICIRCLE_FIELDS:
            e[k] = e[k] * PI
        t = GPS0 + datetime.timedelta(weeks=e["week"], seconds=e["toc"])
        out.append("%2d %02d %2d %2d %2d %2d%5.1f" % (sv, t.year % 100, t.month, t.day, t.hour, t.minute,
                                                      t.second) + d19(e["af0"]) + d19(e["af1"]) + d19(e["af2"]) +
                   "\n")
        rows = [(e["iode"], e["crs"], e["deltan"], e["m0"]), (e["cuc"], e["e"], e["cus"], e["sqrta"]),
                (e["toe"], e["cic"], e["omega0"], e["cis"]), (e["i0"], e["crc"], e["omega"], e["omegadot"]),
                (e["idot"], 1.0, float(e["week"]), 0.0), (2.0, float(e["health"]), e["tgd"], e["iodc"]),
                (e["toe"] - 30, 4.0, 0.0, 0.0)]
        for r in rows:
            out.append("   " + "".join(d19(v) for v in r) + "\n")
    return "".join(out)


def four(text):
    v = [float(x) for x in text.split(",")]
    if len(v) != 4:
        raise argparse.ArgumentTypeError("four numbers wanted")
    return v


def main(argv=None):
    ap = argparse.ArgumentParser(description="RINEX 2.11 navigation file from a gps_navbits scenario")
    ap.add_argument("scenario")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--alpha", type=four)
    ap.add_argument("--beta", type=four)
    a = ap.parse_args(argv)
    try:
        with open(a.scenario) as f:
            gps = json.load(f)["gps"]
        text = nav_text(gps, a.alpha, a.beta)
    except (OSError, ValueError, KeyError, TypeError) as e:
        sys.stderr.write("rinex_nav: %s: %s\n" % (a.scenario, e))
        return 1
    with open(a.output, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
