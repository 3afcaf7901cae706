#!/usr/bin/env python3
"""Builds the RDS groups of one station from a description of it: programme identification,
programme type, programme service name, radiotext with its A/B flag, clock time, programme
item number, programme type name, alternative frequencies (method A, method B or raw codes),
other networks (EON, groups 14A and 14B), open data applications with RadioText Plus (groups 3A
and 11A), transparent data channels (group 5A) and emergency warnings (group 9A). Writes them as 26-bit blocks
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
                 ptyn=None, af=(), af_b=(), af_codes=(), eon=(), oda=(), rtplus=(), tdc=(), ews=()):
        self.pi, self.pty, self.tp, self.ta, self.ms, self.di = pi, pty, tp, ta, ms, di
        self.ps = ps.ljust(8)[:8]
        self.rt, self.rt_ab, self.ct, self.pin = rt, rt_ab, ct, pin
        self.ptyn = None if ptyn is None else ptyn.ljust(8)[:8]
        self.af = list(af)
        self.af_b = list(af_b)  # [(tuned, [(freq, regional)])]
        self.af_codes = list(af_codes)
        self.eon = list(eon)  # [Eon]
        self.oda = list(oda)  # [(group type code, AID, message)]
        self.rtplus = list(rtplus)  # [(toggle, running, (type, start, length), (type, start, length))]
        self.tdc = list(tdc)  # [(channel, bytes)]
        self.ews = list(ews)  # [(5 bits, block C, block D)]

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
        for e in self.eon:
            out += e.groups(self)
        # Open data: every application announced in 3A (the group that carries it, its AID and
        # message bits); RT+ announces 11A with its AID and sends its tags in 11A.
        odas = list(self.oda)
        if self.rtplus:
            odas.append((RTPLUS_GROUP, RTPLUS_AID, 0))
        for gtc, aid, msg in odas:
            out.append([("A", self.pi), ("B", self._b(3, 0, gtc)), ("C", msg), ("D", aid)])
        for toggle, running, t1, t2 in self.rtplus:
            bits = toggle << 36 | running << 35 | t1[0] << 29 | t1[1] << 23 | t1[2] << 17 | t2[0] << 11 \
                | t2[1] << 5 | t2[2]
            out.append([("A", self.pi), ("B", self._b(RTPLUS_GROUP >> 1, 0, bits >> 32)),
                        ("C", (bits >> 16) & 0xFFFF), ("D", bits & 0xFFFF)])
        for ch, data in self.tdc:
            for i in range(0, max(len(data), 1), 4):
                d = (bytes(data[i:i + 4]) + bytes(4))[:4]
                out.append([("A", self.pi), ("B", self._b(5, 0, ch)), ("C", d[0] << 8 | d[1]),
                            ("D", d[2] << 8 | d[3])])
        for low, c, d in self.ews:
            out.append([("A", self.pi), ("B", self._b(9, 0, low)), ("C", c), ("D", d)])
        return out


RTPLUS_AID = 0x4BD7
RTPLUS_GROUP = 11 << 1  # 11A: group type code, version A


class Eon:
    """Another network of the same broadcaster (EON): its PI, PS, programme type, traffic flags,
    AF list (method A) and programme item number, sent in 14A groups (one variant each);
    ta=1 also sends a 14B group (the other network's traffic announcement)."""

    def __init__(self, pi, ps=None, pty=None, tp=0, ta=0, af=(), pin=None):
        self.pi, self.pty, self.tp, self.ta, self.af, self.pin = pi, pty, tp, ta, list(af), pin
        self.ps = None if ps is None else ps.ljust(8)[:8]

    def groups(self, st):
        def g14a(variant, c):
            return [("A", st.pi), ("B", st._b(14, 0, self.tp << 4 | variant)), ("C", c), ("D", self.pi)]

        out = []
        if self.ps is not None:
            for v in range(4):
                out.append(g14a(v, ord(self.ps[2 * v]) << 8 | ord(self.ps[2 * v + 1])))
        if self.af:
            codes = [224 + len(self.af)] + [af_code(f) for f in self.af]
            if len(codes) % 2:
                codes.append(205)
            for i in range(0, len(codes), 2):
                out.append(g14a(4, codes[i] << 8 | codes[i + 1]))
        if self.pty is not None or self.ta:
            out.append(g14a(13, (self.pty or 0) << 11 | self.ta))
        if self.pin is not None:
            day, hour, minute = self.pin
            out.append(g14a(14, day << 11 | hour << 6 | minute))
        if self.ta:
            out.append([("A", st.pi), ("B", st._b(14, 1, self.tp << 4 | self.ta << 3)), ("Cp", st.pi),
                        ("D", self.pi)])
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


def parse_eon(text):
    """"PI[,ps=TEXT][,pty=N][,tp=0|1][,ta=0|1][,af=F/F/...][,pin=DAY/HOUR/MINUTE]"."""
    parts = text.split(",")
    kw = {}
    try:
        pi = int(parts[0], 0)
    except ValueError:
        raise ValueError("eon wants PI[,ps=TEXT][,pty=N][,tp=0|1][,ta=0|1][,af=F/F...][,pin=D/H/M]")
    if not 0 <= pi <= 0xFFFF:
        raise ValueError("eon: PI 0 to 0xFFFF")
    for item in parts[1:]:
        k, eq, v = item.partition("=")
        if not eq:
            raise ValueError("eon: %s is not KEY=VALUE" % item)
        if k == "ps":
            if len(v) > 8 or any(ord(ch) < 0x20 or ord(ch) > 0x7E for ch in v):
                raise ValueError("eon: ps takes 8 printable characters")
            kw["ps"] = v
        elif k in ("pty", "tp", "ta"):
            n = int(v, 0)
            if not 0 <= n <= (31 if k == "pty" else 1):
                raise ValueError("eon: %s out of range" % k)
            kw[k] = n
        elif k == "af":
            afs = [parse_freq(x) for x in v.split("/") if x]
            if not 1 <= len(afs) <= 25:
                raise ValueError("eon: af takes 1 to 25 frequencies")
            kw["af"] = afs
        elif k == "pin":
            pin = tuple(int(x) for x in v.split("/"))
            if len(pin) != 3 or not (1 <= pin[0] <= 31 and pin[1] <= 23 and pin[2] <= 59):
                raise ValueError("eon: pin wants DAY/HOUR/MINUTE")
            kw["pin"] = pin
        else:
            raise ValueError("eon: unknown key %s" % k)
    return Eon(pi, **kw)


def parse_group_type(text):
    """"11A" -> the 5-bit group type code (type << 1 | version)."""
    m = re.fullmatch(r"(\d{1,2})([AB])", text.strip().upper())
    if not m or int(m[1]) > 15:
        raise ValueError("a group type is 0A to 15B")
    return int(m[1]) << 1 | (m[2] == "B")


def parse_oda(text):
    """"GROUP:AID[:MESSAGE]", e.g. 12A:0xCD46."""
    f = text.split(":")
    if len(f) not in (2, 3):
        raise ValueError("oda wants GROUP:AID[:MESSAGE]")
    gtc = parse_group_type(f[0])
    aid, msg = int(f[1], 0), int(f[2], 0) if len(f) == 3 else 0
    if not 0 <= aid <= 0xFFFF or not 0 <= msg <= 0xFFFF:
        raise ValueError("oda: AID and message are 16 bits")
    return (gtc, aid, msg)


def parse_rtplus(text):
    """"TOGGLE,RUNNING,TYPE1,START1,LEN1,TYPE2,START2,LEN2": one 11A group of two tags."""
    try:
        v = [int(x, 0) for x in text.split(",")]
    except ValueError:
        v = []
    limits = (1, 1, 63, 63, 63, 63, 63, 31)
    if len(v) != 8 or any(not 0 <= x <= m for x, m in zip(v, limits)):
        raise ValueError("rtplus wants TOGGLE,RUNNING,TYPE1,START1,LEN1,TYPE2,START2,LEN2 "
                         "(types and starts 0-63, first length 0-63, second 0-31)")
    return (v[0], v[1], tuple(v[2:5]), tuple(v[5:8]))


def parse_tdc(text):
    """"CHANNEL:HEX": the bytes on a channel (0-31), four a 5A group."""
    ch, _, data = text.partition(":")
    try:
        n, b = int(ch, 0), bytes.fromhex(data)
    except ValueError:
        raise ValueError("tdc wants CHANNEL:HEX")
    if not 0 <= n <= 31 or not b:
        raise ValueError("tdc: channel 0-31 and at least one byte")
    return (n, b)


def parse_ews(text):
    """"B,C,D": the 5 bits of block B and blocks C and D of one 9A group."""
    try:
        v = [int(x, 0) for x in text.split(",")]
    except ValueError:
        v = []
    if len(v) != 3 or not 0 <= v[0] <= 31 or not all(0 <= x <= 0xFFFF for x in v[1:]):
        raise ValueError("ews wants B,C,D (B 0-31, C and D 16 bits)")
    return tuple(v)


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
    ap.add_argument("--eon", action="append", default=[],
                    help="another network PI[,ps=TEXT][,pty=N][,tp=0|1][,ta=0|1][,af=F/F...][,pin=D/H/M], repeatable")
    ap.add_argument("--oda", action="append", default=[], help="an open data application GROUP:AID[:MESSAGE] (3A)")
    ap.add_argument("--rtplus", action="append", default=[],
                    help="RT+ tags TOGGLE,RUNNING,TYPE1,START1,LEN1,TYPE2,START2,LEN2 (3A announcing 11A, then 11A)")
    ap.add_argument("--tdc", action="append", default=[], help="transparent data CHANNEL:HEX (5A groups)")
    ap.add_argument("--ews", action="append", default=[], help="an emergency warning B,C,D (9A group)")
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
                     parse_ct(a.ct) if a.ct else None, pin, a.ptyn, af, af_b, af_codes,
                     [parse_eon(x) for x in a.eon], [parse_oda(x) for x in a.oda],
                     [parse_rtplus(x) for x in a.rtplus], [parse_tdc(x) for x in a.tdc],
                     [parse_ews(x) for x in a.ews])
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
