#!/usr/bin/env python3
"""Writes zrgps's measurement sets, as its engine logs them, as a RINEX 3.03 observation file.

Reads the set lines of the engine's log (any prefix before them, other lines ignored):
  <iDbgSig><PE> <TIMElms = N><NumSigMeas = n>        opens a set at chip millisecond N
  UnitTest SV CPH RST SS DOP                          the record's values at full precision
  <iDbgSig SV><PE> <SS=..> <DOP(ppb)=..,err=..> <CPH(m)=..,err=..>
      <RSTbias(sec)=s.ms.us.ns,err=..> <EP=..> <CL|SL|BL|FL|STL|CSP|EP|SS|DLY|XCOR|ADR>
and writes one epoch per set: C1C, L1C, D1C, S1C for every GPS record with a code time (CL) and a
time of week (FL), and, given the frequency channels' slots, every GLONASS record with a code time
and a time of day (FL and STL). Standard library only.
"""

import argparse
import datetime
import re
import sys

C = 299792458.0
L1_HZ = 1575.42e6
WAVELENGTH = C / L1_HZ
WEEK_S = 604800.0
# The engine hands carrier phase wrapped into [-262144, 262144) m.
CARRIER_WRAP_M = 524288.0
# A Doppler error this large (the reset value) or the log's "none" mark means no Doppler.
NO_DOPPLER_PPB = 1e5
# Nominal signal travel time used to place the chip's clock near GPS time when not told.
NOMINAL_TRAVEL_S = 0.075
FLAG_NAMES = ("CL", "SL", "BL", "FL", "STL", "CSP", "EP", "SS", "DLY", "XCOR", "ADR")
GPS0 = datetime.datetime(1980, 1, 6)
DAY_S = 86400.0
# GLONASS: the engine's ids 52-65 are frequency channels k = id - 59; its times are GLONASS
# time of day (UTC + 3 h).
GLO_F0_HZ = 1602e6
GLO_DF_HZ = 562500.0
GLO_UTC_S = 10800.0

SET_RE = re.compile(r"<iDbgSig><PE> <TIMElms = (\d+)><NumSigMeas = (-?\d+)>")
UNIT_RE = re.compile(r"UnitTest (\d+) (\S+) (\S+) (\S+) (\S+)\s*$")
REC_RE = re.compile(
    r"<iDbgSig(\d+)><PE> <SS=(-?\d+)> <DOP\(ppb\)=([^,>]+),err=(.*?)> <CPH\(m\)=([^,>]+),err=(.*?)> "
    r"<RSTbias\(sec\)=(-?\d+)\.(\d+)\.(\d+)\.(\d+),err=(.*?)> <EP=(\d+)> <([A-Za-z|]+)>")


class Record:
    def __init__(self, sv, ss, dop_ppb, dop_err_ppb, cph_m, rst, flags):
        self.sv, self.ss, self.dop_ppb, self.dop_err_ppb = sv, ss, dop_ppb, dop_err_ppb
        self.cph_m, self.rst, self.flags = cph_m, rst, flags


class MeasSet:
    def __init__(self, lms):
        self.lms = lms
        self.records = []


def _float(text):
    try:
        v = float(text)
    except ValueError:
        return None
    return v if v == v and abs(v) != float("inf") else None


def parse(lines, warn):
    """The sets in the log, in order. Damaged lines are skipped with a warning."""
    sets = []
    unit = None  # the UnitTest line just before a record line, if any
    for no, line in enumerate(lines, 1):
        m = SET_RE.search(line)
        if m:
            sets.append(MeasSet(int(m.group(1))))
            unit = None
            continue
        m = UNIT_RE.search(line)
        if m:
            vals = [_float(g) for g in m.groups()[1:]]
            unit = (int(m.group(1)), vals) if None not in vals else None
            continue
        if "<iDbgSig" not in line or "><PE>" not in line:
            continue
        m = REC_RE.search(line)
        if not m:
            warn("line %d: damaged measurement line skipped" % no)
            unit = None
            continue
        if not sets:
            unit = None
            continue  # a record before any set header: the log began mid-set
        g = m.groups()
        words = g[12].split("|")
        if len(words) != len(FLAG_NAMES) or any(w.upper() != n for w, n in zip(words, FLAG_NAMES)):
            warn("line %d: unexpected flag words skipped" % no)
            unit = None
            continue
        flags = {n for w, n in zip(words, FLAG_NAMES) if w == n}
        sv = int(g[0])
        # An error too large to print comes as a text mark; only the Doppler's is used, and
        # such a mark means no Doppler.
        nums = [_float(x) for x in (g[2], g[3], g[4])]
        if nums[1] is None:
            nums[1] = float("inf")
        if None in nums:
            warn("line %d: damaged number skipped" % no)
            unit = None
            continue
        dop_ppb, dop_err, cph = nums
        ss = float(g[1])
        rst = int(g[6]) + int(g[7]) * 1e-3 + int(g[8]) * 1e-6 + int(g[9]) * 1e-9
        if unit and unit[0] == sv:
            u_cph, u_rst, u_ss, u_dop = unit[1]
            # The same values at the precision of the other line (10 decimals of a second).
            if abs(u_rst - rst) < 2e-9:
                rst = u_rst
            cph, ss, dop_ppb = u_cph, u_ss, u_dop
        unit = None
        cur = sets[-1]
        if any(r.sv == sv for r in cur.records):
            warn("line %d: SV %d twice in the set at %d, second skipped" % (no, sv, cur.lms))
            continue
        cur.records.append(Record(sv, ss, dop_ppb, dop_err, cph, rst, flags))
    return sets


def usable(r):
    return "CL" in r.flags and "FL" in r.flags and 1 <= r.sv <= 32 and 0.0 <= r.rst < WEEK_S


def is_glonass(sv):
    return 52 <= sv <= 65


def usable_glonass(r, slots):
    # A time mark alone sets FL; the time of day comes with STL.
    return (is_glonass(r.sv) and (r.sv - 59) in slots and "CL" in r.flags and "FL" in r.flags and
            "STL" in r.flags and 0.0 <= r.rst < DAY_S)


def glonass_travel(tow, leap, rst):
    d = (tow - leap + GLO_UTC_S) % DAY_S - rst
    if d < -DAY_S / 2:
        d += DAY_S
    elif d > DAY_S / 2:
        d -= DAY_S
    return d


def travel(tag, rst):
    d = tag - rst
    if d < -WEEK_S / 2:
        d += WEEK_S
    elif d > WEEK_S / 2:
        d -= WEEK_S
    return d


def lms_offset_from(sets):
    """GPS time less chip time, to the millisecond, from the first set with a usable record."""
    for s in sets:
        rsts = sorted(r.rst for r in s.records if usable(r))
        if rsts:
            mid = rsts[len(rsts) // 2]
            return round((mid + NOMINAL_TRAVEL_S - s.lms / 1000.0) * 1000.0) / 1000.0
    return None


def gps_date(week, tow):
    return GPS0 + datetime.timedelta(weeks=week, seconds=tow)


def field(v, lli=None, ssi=None):
    if v is None:
        return " " * 16
    return "%14.3f%s%s" % (v, " " if lli is None else str(lli), " " if ssi is None else str(ssi))


def head(text, label):
    return text.ljust(60)[:60] + label + "\n"


def write(sets, week, offset, cn0_offset, marker, approx, out, warn, slots=None, leap=0):
    slots = slots or {}
    epochs = []
    prev_phase = {}  # SV -> last unwrapped carrier (cycles) of the previous epoch it had one
    last_seen = {}  # SV -> index of the last epoch with a carrier
    skipped = 0
    for s in sets:
        tow = s.lms / 1000.0 + offset
        wk = week + int(tow // WEEK_S)
        tow -= (wk - week) * WEEK_S
        obs = []
        for r in sorted(s.records, key=lambda r: r.sv):
            glo = usable_glonass(r, slots)
            if not glo and not usable(r):
                skipped += 1
                continue
            d = glonass_travel(tow, leap, r.rst) if glo else travel(tow, r.rst)
            if not 0.0 < d < 0.2:
                warn("set %d: SV %d travel time %.6f s is not a signal's; skipped" % (s.lms, r.sv, d))
                skipped += 1
                continue
            pr = C * d
            carrier = GLO_F0_HZ + GLO_DF_HZ * (r.sv - 59) if glo else L1_HZ
            wavelength = C / carrier
            name = "R%02d" % slots[r.sv - 59] if glo else "G%02d" % r.sv
            phase = lli = None
            if "ADR" in r.flags:
                cyc = -r.cph_m / wavelength
                wrap = CARRIER_WRAP_M / wavelength
                if r.sv in prev_phase and last_seen.get(r.sv) == len(epochs) - 1:
                    cyc += wrap * round((prev_phase[r.sv] - cyc) / wrap)
                    lli = 0
                else:
                    lli = 1  # a new track: the phase starts afresh
                prev_phase[r.sv] = cyc
                last_seen[r.sv] = len(epochs)
                phase = cyc
            dop = None
            if r.dop_err_ppb < NO_DOPPLER_PPB:
                dop = r.dop_ppb * 1e-9 * carrier
            cn0 = r.ss + cn0_offset if "SS" in r.flags else None
            obs.append((name, pr, phase, lli, dop, cn0))
        if obs:
            epochs.append((wk, tow, obs))
    if not epochs:
        return 0, skipped
    t0 = gps_date(epochs[0][0], epochs[0][1])
    now = datetime.datetime.now(datetime.timezone.utc)
    mixed = any(o[0][0] == "R" for e in epochs for o in e[2])
    out.write(head("%9.2f%11s%-20s%-20s" % (3.03, "", "OBSERVATION DATA", "M: MIXED" if mixed else "G: GPS"),
                   "RINEX VERSION / TYPE"))
    out.write(head("%-20s%-20s%-20s" % ("gps_rinex_obs", "zrgps", now.strftime("%Y%m%d %H%M%S UTC")),
                   "PGM / RUN BY / DATE"))
    out.write(head(marker, "MARKER NAME"))
    out.write(head("NON_GEODETIC", "MARKER TYPE"))
    out.write(head("%-20s%-40s" % ("", ""), "OBSERVER / AGENCY"))
    out.write(head("%-20s%-20s%-20s" % ("", "zrgps", ""), "REC # / TYPE / VERS"))
    out.write(head("%-20s%-20s" % ("", ""), "ANT # / TYPE"))
    out.write(head("%14.4f%14.4f%14.4f" % tuple(approx), "APPROX POSITION XYZ"))
    out.write(head("%14.4f%14.4f%14.4f" % (0, 0, 0), "ANTENNA: DELTA H/E/N"))
    out.write(head("G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES"))
    if mixed:
        out.write(head("R    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES"))
    sec = t0.second + t0.microsecond / 1e6
    out.write(head("%6d%6d%6d%6d%6d%13.7f     GPS" % (t0.year, t0.month, t0.day, t0.hour, t0.minute, sec),
                   "TIME OF FIRST OBS"))
    if mixed:
        used = sorted({(int(o[0][1:]), k) for k, slot in slots.items() for e in epochs for o in e[2]
                       if o[0] == "R%02d" % slot})
        items = ["R%02d %2d" % (slot, k) for slot, k in used]
        for i in range(0, max(len(items), 1), 8):
            out.write(head(("%3d " % len(used) if i == 0 else "    ") + " ".join(items[i:i + 8]),
                           "GLONASS SLOT / FRQ #"))
        out.write(head(" C1C    0.000 C1P    0.000 C2C    0.000 C2P    0.000", "GLONASS COD/PHS/BIS"))
    out.write(head("", "END OF HEADER"))
    for wk, tow, obs in epochs:
        t = gps_date(wk, tow)
        sec = t.second + t.microsecond / 1e6
        out.write("> %4d %02d %02d %02d %02d%11.7f  0%3d\n" % (t.year, t.month, t.day, t.hour, t.minute, sec,
                                                              len(obs)))
        for sv, pr, phase, lli, dop, cn0 in obs:
            out.write((sv + field(pr) + field(phase, lli if lli else None) + field(dop) +
                       field(cn0)).rstrip() + "\n")
    return len(epochs), skipped


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("log", nargs="?", help="the engine's log (standard input when absent)")
    ap.add_argument("-o", "--output", required=True, help="the RINEX observation file to write")
    ap.add_argument("--week", type=int, required=True, help="GPS week of the first set")
    ap.add_argument("--lms-offset", type=float, default=None,
                    help="GPS time of week less chip time (s): the engine's clock model; "
                    "estimated from the first set when absent")
    ap.add_argument("--cn0-offset", type=float, default=174.0,
                    help="C/N0 (dB-Hz) less signal strength (dBm); default 174")
    ap.add_argument("--marker", default="ZRGPS")
    ap.add_argument("--approx", default="0,0,0", help="approximate position X,Y,Z (m)")
    ap.add_argument("--glonass", default=None,
                    help="GLONASS frequency channels and their slots K:SLOT,... (the engine's ids name the "
                    "channel only); without it GLONASS records are left out")
    ap.add_argument("--leap", type=int, default=None,
                    help="GPS - UTC in whole seconds, for GLONASS time (needed with --glonass)")
    a = ap.parse_args(argv)
    slots = {}
    if a.glonass:
        try:
            for item in a.glonass.split(","):
                k, slot = (int(x) for x in item.split(":"))
                if not -7 <= k <= 6 or not 1 <= slot <= 24 or k in slots or slot in slots.values():
                    raise ValueError
                slots[k] = slot
        except ValueError:
            ap.error("--glonass wants K:SLOT,... with channels -7..6 and slots 1-24, each once")
        if a.leap is None:
            ap.error("--glonass needs --leap")
    try:
        approx = [float(x) for x in a.approx.split(",")]
        if len(approx) != 3:
            raise ValueError
    except ValueError:
        ap.error("--approx wants three numbers X,Y,Z")
    if a.week < 0:
        ap.error("--week must not be negative")

    def warn(msg):
        sys.stderr.write("gps_rinex_obs: %s\n" % msg)

    try:
        src = open(a.log, encoding="utf-8", errors="replace") if a.log else sys.stdin
        with src:
            sets = parse(src, warn)
    except OSError as e:
        warn("cannot read %s: %s" % (a.log, e.strerror))
        return 1
    offset = a.lms_offset if a.lms_offset is not None else lms_offset_from(sets)
    if offset is None:
        warn("no measurement with a code time and a time of week in %d sets" % len(sets))
        return 1
    try:
        with open(a.output, "w") as out:
            epochs, skipped = write(sets, a.week, offset, a.cn0_offset, a.marker, approx, out, warn, slots,
                                    a.leap or 0)
    except OSError as e:
        warn("cannot write %s: %s" % (a.output, e.strerror))
        return 1
    if not epochs:
        warn("no measurement with a code time and a time of week in %d sets" % len(sets))
        return 1
    sys.stderr.write("gps_rinex_obs: %d sets, %d epochs written, %d records without a usable code time, "
                     "chip time offset %.3f s\n" % (len(sets), epochs, skipped, offset))
    return 0


if __name__ == "__main__":
    sys.exit(main())
