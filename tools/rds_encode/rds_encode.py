#!/usr/bin/env python3
"""Builds the RDS groups of one station from a description of it: programme identification,
programme type, programme service name, radiotext with its A/B flag, clock time, programme
item number, programme type name and alternative frequencies (method A, method B or raw codes). Writes them as 26-bit blocks
with their checkwords (for the controller emulator's FM receiver), with bit errors when asked,
and as a V4L2 RDS dump of the same groups (what a Linux radio driver hands to readers, and
what rds-ctl --file decodes). See README.md."""

import argparse
import datetime
import random
import re
import sys

POLY = 0x5B9  # x^10+x^8+x^7+x^5+x^4+x^3+1
OFFSETS = {"A": 0x0FC, "B": 0x198, "C": 0x168, "Cp": 0x350, "D": 0x1B4}
V4L2_ID = {"A": 0, "B": 1, "C": 2, "D": 3, "Cp": 4}
V4L2_CORRECTED = 0x40
V4L2_ERROR = 0x80


def checkword(data, offset):
    """The 10-bit checkword of 16 data bits: the remainder of data x^10 by g(x), plus the offset
    word."""
    v = (data & 0xFFFF) << 10
    for bit in range(25, 9, -1):
        if v & (1 << bit):
            v ^= POLY << (bit - 10)
    return (v & 0x3FF) ^ offset


def block(data, name):
    return ((data & 0xFFFF) << 10) | checkword(data, OFFSETS[name])


class Station:
    def __init__(self, pi, pty=0, tp=0, ta=0, ms=1, di=1, ps="", rt=None, rt_ab=0, ct=None, pin=None,
                 ptyn=None, af=(), af_b=(), af_codes=()):
        self.pi, self.pty, self.tp, self.ta, self.ms, self.di = pi, pty, tp, ta, ms, di
        self.ps = ps.ljust(8)[:8]
        self.rt, self.rt_ab, self.ct, self.pin = rt, rt_ab, ct, pin
        self.ptyn = None if ptyn is None else ptyn.ljust(8)[:8]
        self.af = list(af)
        self.af_b = list(af_b)  # [(tuned, [(freq, regional)])]
        self.af_codes = list(af_codes)

    def _b(self, group, version, low5):
        return (group << 12) | (version << 11) | (self.tp << 10) | (self.pty << 5) | (low5 & 0x1F)

    def _af_codes(self):
        """The AF pairs of block C of the 0A groups, in the order they go out."""
        codes = []
        if self.af:
            # Method A: the count (224 + N) first, then the frequencies, filler 205 to the pair.
            codes = [224 + len(self.af)] + [af_code(f) for f in self.af]
            if len(codes) % 2:
                codes.append(205)
        for tuned, afs in self.af_b:
            # Method B, one list per transmitter: the count (224 + N, the tuned frequency
            # counted) with the tuned frequency, then one pair per AF holding the tuned
            # frequency too: ascending for the same programme, descending for a regional
            # variant.
            t = af_code(tuned)
            codes += [224 + 1 + len(afs), t]
            for f, regional in afs:
                lo, hi = sorted((t, af_code(f)))
                codes += [hi, lo] if regional else [lo, hi]
        if self.af_codes:
            codes += self.af_codes
            if len(codes) % 2:
                codes.append(205)
        return [(codes[i] << 8) | codes[i + 1] for i in range(0, len(codes), 2)]

    def groups(self):
        """One cycle of the station's groups as lists of (block name, data)."""
        out = []
        af = self._af_codes()
        # Enough 0A groups to carry every AF pair once (the PS repeats with them).
        for i in range(4 * max(1, (len(af) + 3) // 4)):
            seg = i % 4
            di_bit = (self.di >> (3 - seg)) & 1
            low = (self.ta << 4) | ((1 if self.ms == 2 else 0) << 3) | (di_bit << 2) | seg
            c = af[i % len(af)] if af else 0xE0CD  # no AF: "0 AFs" and a filler
            d = (ord(self.ps[2 * seg]) << 8) | ord(self.ps[2 * seg + 1])
            out.append([("A", self.pi), ("B", self._b(0, 0, low)), ("C", c), ("D", d)])
        if self.rt is not None:
            text = self.rt[:64]
            if len(text) < 64:
                text += "\r"
            text = text.ljust((len(text) + 3) // 4 * 4)
            for seg in range(len(text) // 4):
                ch = [ord(x) for x in text[4 * seg:4 * seg + 4]]
                out.append([("A", self.pi), ("B", self._b(2, 0, (self.rt_ab << 4) | seg)),
                            ("C", (ch[0] << 8) | ch[1]), ("D", (ch[2] << 8) | ch[3])])
        if self.ct is not None:
            mjd, hour, minute, offset = self.ct
            sign = 1 if offset < 0 else 0
            half = abs(offset) // 30
            b = self._b(4, 0, (mjd >> 15) & 3)
            c = ((mjd & 0x7FFF) << 1) | ((hour >> 4) & 1)
            d = ((hour & 0xF) << 12) | (minute << 6) | (sign << 5) | (half & 0x1F)
            out.append([("A", self.pi), ("B", b), ("C", c), ("D", d)])
        if self.pin is not None:
            day, hour, minute = self.pin
            out.append([("A", self.pi), ("B", self._b(1, 0, 0)), ("C", 0),
                        ("D", (day << 11) | (hour << 6) | minute)])
        if self.ptyn is not None:
            for seg in range(2):
                ch = [ord(x) for x in self.ptyn[4 * seg:4 * seg + 4]]
                out.append([("A", self.pi), ("B", self._b(10, 0, seg)), ("C", (ch[0] << 8) | ch[1]),
                            ("D", (ch[2] << 8) | ch[3])])
        return out


def af_code(freq):
    """The VHF code of a frequency in 10 kHz units: 1 is 87.6 MHz, 204 is 107.9 MHz."""
    return (freq - 8750) // 10


def parse_freq(text):
    f = int(text)
    if not 8760 <= f <= 10790 or f % 10:
        raise ValueError("af: frequencies of 87.6-107.9 MHz in 100 kHz steps (8760 ... 10790)")
    return f


def parse_af_b(text):
    """"TUNED:F,F,...": a method-B list; an F followed by r is a regional variant."""
    m = re.fullmatch(r"\s*(\d+)\s*:(.*)", text)
    if not m:
        raise ValueError("af-b wants TUNED:F,F[r],... (10 kHz units)")
    tuned = parse_freq(m[1])
    afs = []
    for item in (x.strip() for x in m[2].split(",") if x.strip()):
        regional = item.endswith("r")
        f = parse_freq(item[:-1] if regional else item)
        if f == tuned:
            raise ValueError("af-b: %d is the tuned frequency" % f)
        afs.append((f, regional))
    if not afs or len(afs) > 24:
        raise ValueError("af-b: 1 to 24 alternatives beside the tuned frequency")
    return (tuned, afs)


def parse_ct(text):
    """"YYYY-MM-DD HH:MM [+-MIN]": UTC date and time, local offset in minutes (a multiple of 30)."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)[ T](\d\d):(\d\d)(?:\s*([+-]\d+))?", text.strip())
    if not m:
        raise ValueError("clock time wants 'YYYY-MM-DD HH:MM [+-OFFSET_MINUTES]'")
    day = datetime.date(int(m[1]), int(m[2]), int(m[3]))
    hour, minute = int(m[4]), int(m[5])
    offset = int(m[6] or 0)
    if hour > 23 or minute > 59 or offset % 30 or abs(offset) > 15 * 60:
        raise ValueError("clock time out of range (offset: whole half hours up to 15 h)")
    return ((day - datetime.date(1858, 11, 17)).days, hour, minute, offset)


def flip_errors(groups26, ber, seed, flips):
    """Flips bits in the 26-bit groups: each bit with probability ber, then the explicit
    (group, block, mask) flips. Returns the list of (group, block, mask) flipped."""
    rnd = random.Random(seed)
    done = {}
    if ber > 0:
        for g, grp in enumerate(groups26):
            for b in range(4):
                mask = 0
                for bit in range(26):
                    if rnd.random() < ber:
                        mask |= 1 << bit
                if mask:
                    done[(g, b)] = mask
    for g, b, mask in flips:
        if g >= len(groups26):
            raise ValueError("flip: group %d of %d" % (g, len(groups26)))
        done[(g, b)] = done.get((g, b), 0) ^ mask
    for (g, b), mask in done.items():
        groups26[g][b] ^= mask
    return sorted((g, b, m) for (g, b), m in done.items() if m)


def v4l2_dump(groups):
    """struct v4l2_rds_data per block: lsb, msb, block byte (block id in bits 0-2, the same as
    received in bits 3-5)."""
    out = bytearray()
    for grp in groups:
        for name, data in grp:
            bid = V4L2_ID[name]
            out += bytes((data & 0xFF, (data >> 8) & 0xFF, bid | (bid << 3)))
    return bytes(out)


def num(text):
    return int(text, 0)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pi", type=num, required=True, help="programme identification (0x1234)")
    ap.add_argument("--pty", type=num, default=0, help="programme type code 0-31")
    ap.add_argument("--tp", type=num, default=0, choices=(0, 1))
    ap.add_argument("--ta", type=num, default=0, choices=(0, 1))
    ap.add_argument("--ms", type=num, default=2, choices=(1, 2), help="1 speech, 2 music")
    ap.add_argument("--di", type=num, default=1, help="decoder identification, 4 bits (1 stereo)")
    ap.add_argument("--ps", default="", help="programme service name (8 characters, padded)")
    ap.add_argument("--rt", help="radiotext (up to 64 characters; a carriage return ends a shorter one)")
    ap.add_argument("--rt-ab", type=num, default=0, choices=(0, 1), help="radiotext A/B flag")
    ap.add_argument("--ct", help="clock time 'YYYY-MM-DD HH:MM [+-OFFSET_MINUTES]' (UTC, local offset)")
    ap.add_argument("--pin", help="programme item number DAY,HOUR,MINUTE")
    ap.add_argument("--ptyn", help="programme type name (8 characters)")
    ap.add_argument("--af", default="", help="alternative frequencies in 10 kHz units, comma separated (method A)")
    ap.add_argument("--af-b", action="append", default=[],
                    help="a method-B list TUNED:F,F,... (10 kHz units; Fr: a regional variant), repeatable")
    ap.add_argument("--af-codes", default="",
                    help="raw AF codes (0-255, comma separated) sent after the lists, in pairs (filler 205)")
    ap.add_argument("--cycles", type=num, default=1, help="how many times the groups repeat")
    ap.add_argument("--ber", type=float, default=0.0, help="bit error probability on the 26-bit blocks")
    ap.add_argument("--seed", type=num, default=1)
    ap.add_argument("--flip", action="append", default=[],
                    help="GROUP.BLOCK:MASK flips the bits of MASK in that block (block 0-3), repeatable")
    ap.add_argument("--blocks", help="the 26-bit blocks file to write")
    ap.add_argument("--v4l2", help="the V4L2 RDS dump to write (without the bit errors)")
    a = ap.parse_args(argv)

    try:
        if not 0 <= a.pi <= 0xFFFF or not 0 <= a.pty <= 31 or not 0 <= a.di <= 15 or a.cycles < 1:
            raise ValueError("pi 0-0xFFFF, pty 0-31, di 0-15, cycles at least 1")
        for name, text in (("ps", a.ps), ("rt", a.rt or ""), ("ptyn", a.ptyn or "")):
            if any(ord(ch) < 0x20 or ord(ch) > 0x7E for ch in text):
                raise ValueError("%s: printable ASCII only" % name)
        if len(a.ps) > 8 or (a.ptyn and len(a.ptyn) > 8) or (a.rt and len(a.rt) > 64):
            raise ValueError("ps and ptyn take 8 characters, rt 64")
        pin = None
        if a.pin:
            pin = tuple(int(x) for x in a.pin.split(","))
            if len(pin) != 3 or not (1 <= pin[0] <= 31 and pin[1] <= 23 and pin[2] <= 59):
                raise ValueError("pin wants DAY,HOUR,MINUTE")
        af = [int(x) for x in a.af.split(",") if x.strip()]
        if any(not 8760 <= f <= 10790 or f % 10 for f in af) or len(af) > 25:
            raise ValueError("af: up to 25 frequencies of 87.6-107.9 MHz in 100 kHz steps (8760 ... 10790)")
        af_b = [parse_af_b(x) for x in a.af_b]
        af_codes = [int(x, 0) for x in a.af_codes.split(",") if x.strip()]
        if any(not 0 <= c <= 255 for c in af_codes):
            raise ValueError("af-codes: codes 0 to 255")
        flips = []
        for f in a.flip:
            m = re.fullmatch(r"(\d+)\.([0-3]):(0x[0-9a-fA-F]+|\d+)", f)
            if not m or int(m[3], 0) >= 1 << 26:
                raise ValueError("flip wants GROUP.BLOCK:MASK (mask below 1 << 26)")
            flips.append((int(m[1]), int(m[2]), int(m[3], 0)))
        st = Station(a.pi, a.pty, a.tp, a.ta, a.ms, a.di, a.ps, a.rt, a.rt_ab,
                     parse_ct(a.ct) if a.ct else None, pin, a.ptyn, af, af_b, af_codes)
    except ValueError as e:
        print("rds_encode: %s" % e, file=sys.stderr)
        return 2

    groups = st.groups() * a.cycles
    blocks26 = [[block(d, n) for n, d in g] for g in groups]
    try:
        flipped = flip_errors(blocks26, a.ber, a.seed, flips)
    except ValueError as e:
        print("rds_encode: %s" % e, file=sys.stderr)
        return 2
    if a.blocks:
        with open(a.blocks, "w") as f:
            f.write("# rds_encode: PI %04X, %d groups, %d blocks with bit errors\n"
                    % (a.pi, len(groups), len(flipped)))
            for g, grp in enumerate(blocks26):
                f.write(" ".join("%07x" % b for b in grp) + "\n")
    if a.v4l2:
        with open(a.v4l2, "wb") as f:
            f.write(v4l2_dump(groups))
    print("groups %d blocks %d flipped %d" % (len(groups), 4 * len(groups), len(flipped)))
    for g, b, m in flipped:
        print("flip %d.%d 0x%07x" % (g, b, m))
    return 0


if __name__ == "__main__":
    sys.exit(main())
