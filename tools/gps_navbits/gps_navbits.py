#!/usr/bin/env python3
"""gps_navbits: the data bits a tracking channel delivers, generated from a scenario.

GPS/QZSS LNAV words (50 bit/s) with their parity, GLONASS strings (10-ms symbols with the
meander and the time mark, or 20-ms wiped-off bits), SBAS messages (250 bit/s, rate-1/2
coded to 500 symbols/s); faults on request; and the truth as JSON. See README.md.
"""

import argparse
import json
import random
import sys

# ---- bit helpers ----------------------------------------------------------------------------


class ScenarioError(Exception):
    pass


def put_bits(bits, pos, n, value):
    """Writes value as n bits MSB first into the list bits from index pos (0-based)."""
    if value < 0 or value >= (1 << n):
        raise ScenarioError("value %d does not fit %d bits" % (value, n))
    for k in range(n):
        bits[pos + k] = (value >> (n - 1 - k)) & 1


def get_bits(bits, pos, n):
    v = 0
    for k in range(n):
        v = (v << 1) | bits[pos + k]
    return v


def parity(x):
    return bin(x).count("1") & 1


def twos(v, n):
    """Two's complement of a signed integer in n bits."""
    lo, hi = -(1 << (n - 1)), (1 << (n - 1)) - 1
    if v < lo or v > hi:
        raise ScenarioError("value %d does not fit %d signed bits" % (v, n))
    return v & ((1 << n) - 1)


def signmag(v, n):
    """Sign and magnitude in n bits (GLONASS): sign bit 1 for negative."""
    if abs(v) >= (1 << (n - 1)):
        raise ScenarioError("value %d does not fit %d sign-magnitude bits" % (v, n))
    return ((1 << (n - 1)) | -v) if v < 0 else v


class Field:
    """A broadcast field: name, bits, scale, signed ('u', 's' two's complement,
    'm' sign-magnitude)."""

    def __init__(self, name, n, scale=1.0, kind="u"):
        self.name, self.n, self.scale, self.kind = name, n, scale, kind

    def quantise(self, value, where):
        try:
            q = int(round(float(value) / self.scale))
        except (TypeError, ValueError):
            raise ScenarioError("%s: %s is not a number: %r" % (where, self.name, value))
        try:
            if self.kind == "s":
                raw = twos(q, self.n)
            elif self.kind == "m":
                raw = signmag(q, self.n)
            else:
                if q < 0 or q >= (1 << self.n):
                    raise ScenarioError("value %d does not fit %d bits" % (q, self.n))
                raw = q
        except ScenarioError as e:
            raise ScenarioError("%s: %s = %r: %s" % (where, self.name, value, e))
        return raw, q * self.scale


def P(e):
    return 2.0 ** e


# ---- GPS LNAV ---------------------------------------------------------------------------------

PREAMBLE = 0x8B
GPS_PI = 3.1415926535898

# (subframe, first data bit 1..300, field); fields split over two words are given as
# (msb part, lsb part) by their names with '#hi'/'#lo'.
EPH_FIELDS = {
    "week": Field("week", 10),
    "l2code": Field("l2code", 2),
    "ura": Field("ura", 4),
    "health": Field("health", 6),
    "iodc": Field("iodc", 10),
    "l2p": Field("l2p", 1),
    "tgd": Field("tgd", 8, P(-31), "s"),
    "toc": Field("toc", 16, P(4)),
    "af2": Field("af2", 8, P(-55), "s"),
    "af1": Field("af1", 16, P(-43), "s"),
    "af0": Field("af0", 22, P(-31), "s"),
    "iode": Field("iode", 8),
    "crs": Field("crs", 16, P(-5), "s"),
    "deltan": Field("deltan", 16, P(-43), "s"),
    "m0": Field("m0", 32, P(-31), "s"),
    "cuc": Field("cuc", 16, P(-29), "s"),
    "e": Field("e", 32, P(-33)),
    "cus": Field("cus", 16, P(-29), "s"),
    "sqrta": Field("sqrta", 32, P(-19)),
    "toe": Field("toe", 16, P(4)),
    "fit": Field("fit", 1),
    "aodo": Field("aodo", 5),
    "cic": Field("cic", 16, P(-29), "s"),
    "omega0": Field("omega0", 32, P(-31), "s"),
    "cis": Field("cis", 16, P(-29), "s"),
    "i0": Field("i0", 32, P(-31), "s"),
    "crc": Field("crc", 16, P(-5), "s"),
    "omega": Field("omega", 32, P(-31), "s"),
    "omegadot": Field("omegadot", 24, P(-43), "s"),
    "idot": Field("idot", 14, P(-43), "s"),
}
EPH_DEFAULTS = {"l2code": 1, "ura": 0, "health": 0, "l2p": 0, "tgd": 0.0, "af2": 0.0, "fit": 0, "aodo": 0}

# Placement: name -> list of (subframe, first bit 1..300, nbits, shift) where the field's raw
# value >> shift (masked to nbits) goes at that place.
EPH_PLACES = {
    "week": [(1, 61, 10, 0)], "l2code": [(1, 71, 2, 0)], "ura": [(1, 73, 4, 0)], "health": [(1, 77, 6, 0)],
    "iodc": [(1, 83, 2, 8), (1, 211, 8, 0)], "l2p": [(1, 91, 1, 0)], "tgd": [(1, 197, 8, 0)],
    "toc": [(1, 219, 16, 0)], "af2": [(1, 241, 8, 0)], "af1": [(1, 249, 16, 0)], "af0": [(1, 271, 22, 0)],
    "iode": [(2, 61, 8, 0), (3, 271, 8, 0)], "crs": [(2, 69, 16, 0)], "deltan": [(2, 91, 16, 0)],
    "m0": [(2, 107, 8, 24), (2, 121, 24, 0)], "cuc": [(2, 151, 16, 0)], "e": [(2, 167, 8, 24), (2, 181, 24, 0)],
    "cus": [(2, 211, 16, 0)], "sqrta": [(2, 227, 8, 24), (2, 241, 24, 0)], "toe": [(2, 271, 16, 0)],
    "fit": [(2, 287, 1, 0)], "aodo": [(2, 288, 5, 0)],
    "cic": [(3, 61, 16, 0)], "omega0": [(3, 77, 8, 24), (3, 91, 24, 0)], "cis": [(3, 121, 16, 0)],
    "i0": [(3, 137, 8, 24), (3, 151, 24, 0)], "crc": [(3, 181, 16, 0)], "omega": [(3, 197, 8, 24), (3, 211, 24, 0)],
    "omegadot": [(3, 241, 24, 0)], "idot": [(3, 279, 14, 0)],
}

ALM_FIELDS = [  # subframe 4/5 almanac page, first bit, field
    (69, Field("e", 16, P(-21))), (91, Field("toa", 8, P(12))), (99, Field("deltai", 16, P(-19), "s")),
    (121, Field("omegadot", 16, P(-38), "s")), (137, Field("health", 8)), (151, Field("sqrta", 24, P(-11))),
    (181, Field("omega0", 24, P(-23), "s")), (211, Field("omega", 24, P(-23), "s")), (241, Field("m0", 24, P(-23), "s")),
]
ALM_AF0 = Field("af0", 11, P(-20), "s")  # bits 271-278 (8 MSBs) and 290-292 (3 LSBs)
ALM_AF1 = Field("af1", 11, P(-38), "s")  # bits 279-289

ION_FIELDS = [  # page 18 of subframe 4 (SV ID 56)
    (69, Field("a0", 8, P(-30), "s")), (77, Field("a1", 8, P(-27), "s")), (91, Field("a2", 8, P(-24), "s")),
    (99, Field("a3", 8, P(-24), "s")), (107, Field("b0", 8, P(11), "s")), (121, Field("b1", 8, P(14), "s")),
    (129, Field("b2", 8, P(16), "s")), (137, Field("b3", 8, P(16), "s")),
]
UTC_FIELDS = [
    (151, Field("A1", 24, P(-50), "s")), (219, Field("tot", 8, P(12))), (227, Field("WNt", 8)),
    (241, Field("dtLS", 8, 1, "s")), (249, Field("WNLSF", 8)), (257, Field("DN", 8)), (271, Field("dtLSF", 8, 1, "s")),
]
UTC_A0 = Field("A0", 32, P(-30), "s")  # bits 181-204 (24 MSBs) and 211-218

# Subframe 4 page -> SV ID (data ID 01 then the 6-bit SV ID); pages of almanacs carry 25-32.
SF4_PAGE_SVID = {1: 57, 2: 25, 3: 26, 4: 27, 5: 28, 6: 57, 7: 29, 8: 30, 9: 31, 10: 32, 11: 57, 12: 62, 13: 52,
                 14: 53, 15: 54, 16: 57, 17: 55, 18: 56, 19: 58, 20: 59, 21: 57, 22: 60, 23: 61, 24: 62, 25: 63}


def gps_word_parity(d24, d29s, d30s):
    """The six parity bits of IS-GPS-200 (20.3.5) for the 24 source bits d1..d24 (d1 the
    MSB of d24) and the previous word's D29*, D30*."""
    d = [0] + [(d24 >> (24 - i)) & 1 for i in range(1, 25)]

    def x(*idx):
        v = 0
        for i in idx:
            v ^= d[i]
        return v
    D25 = d29s ^ x(1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23)
    D26 = d30s ^ x(2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24)
    D27 = d29s ^ x(1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22)
    D28 = d30s ^ x(2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23)
    D29 = d30s ^ x(1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24)
    D30 = d29s ^ x(3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24)
    return (D25 << 5) | (D26 << 4) | (D27 << 3) | (D28 << 2) | (D29 << 1) | D30


def gps_encode_word(d24, d29s, d30s, solve_tail=False):
    """The 30 transmitted bits of a word: D1..D24 = d ^ D30*, then the parity. With
    solve_tail the last two source bits (23, 24) are chosen so that D29 = D30 = 0."""
    if solve_tail:
        for t in range(4):
            cand = (d24 & ~3) | t
            p = gps_word_parity(cand, d29s, d30s)
            if p & 3 == 0:
                d24 = cand
                break
    p = gps_word_parity(d24, d29s, d30s)
    data = d24 ^ (0xFFFFFF if d30s else 0)
    return (data << 6) | p


def gps_subframe_words(src, d29s, d30s):
    """src: 300 source bits (list; parity positions ignored). Returns the 10 transmitted
    words (30 bits each) and the last word's D29, D30."""
    words = []
    for w in range(10):
        d24 = get_bits(src, 30 * w, 24)
        tail = w in (1, 9)  # HOW and word 10 end in 00 so the next TLM is not complemented
        word = gps_encode_word(d24, d29s, d30s, solve_tail=tail)
        words.append(word)
        d29s, d30s = (word >> 1) & 1, word & 1
    return words, d29s, d30s


def quantise_eph(eph, where):
    out_raw, out_val = {}, {}
    vals = dict(EPH_DEFAULTS)
    vals.update(eph)
    for name, f in EPH_FIELDS.items():
        if name not in vals:
            raise ScenarioError("%s: ephemeris lacks %s" % (where, name))
        v = vals[name]
        if name == "week":
            v = int(v) % 1024
        raw, q = f.quantise(v, where)
        out_raw[name], out_val[name] = raw, q
    unknown = set(eph) - set(EPH_FIELDS)
    if unknown:
        raise ScenarioError("%s: unknown ephemeris fields %s" % (where, ", ".join(sorted(unknown))))
    return out_raw, out_val


def tlm_how(src, tow_count, sfid, tlm_msg=0, preamble=PREAMBLE, alert=0, antispoof=0):
    put_bits(src, 0, 8, preamble)
    put_bits(src, 8, 14, tlm_msg)
    put_bits(src, 30, 17, tow_count)
    src[47] = alert
    src[48] = antispoof
    put_bits(src, 49, 3, sfid)


def alternating(src, first, last):
    """Alternating ones and zeros over source bits first..last (1-based, inclusive),
    skipping parity positions, as dummy and spare data are filled."""
    b = 1
    for pos in range(first, last + 1):
        if (pos - 1) % 30 >= 24:
            continue
        src[pos - 1] = b
        b ^= 1


def place(src, first, n, value):
    put_bits(src, first - 1, n, value)


def almanac_page(src, svid, alm, where):
    vals = {}
    place(src, 61, 2, 1)  # data ID
    place(src, 63, 6, svid)
    for first, f in ALM_FIELDS:
        raw, q = f.quantise(alm.get(f.name, 0), where)
        place(src, first, f.n, raw)
        vals[f.name] = q
    raw0, q0 = ALM_AF0.quantise(alm.get("af0", 0), where)
    raw1, q1 = ALM_AF1.quantise(alm.get("af1", 0), where)
    place(src, 271, 8, raw0 >> 3)
    place(src, 279, 11, raw1)
    place(src, 290, 3, raw0 & 7)
    vals["af0"], vals["af1"] = q0, q1
    return vals


def ion_utc_page(src, ion, utc, where):
    place(src, 61, 2, 1)
    place(src, 63, 6, 56)
    vals = {}
    for first, f in ION_FIELDS:
        key = f.name
        arr = ion.get("alpha" if key[0] == "a" else "beta", [0, 0, 0, 0])
        raw, q = f.quantise(arr[int(key[1])], where + " ionosphere")
        place(src, first, 8, raw)
        vals[key] = q
    raw, q = UTC_A0.quantise(utc.get("A0", 0), where + " UTC")
    place(src, 181, 24, raw >> 8)
    place(src, 211, 8, raw & 0xFF)
    vals["A0"] = q
    for first, f in UTC_FIELDS:
        v = utc.get(f.name, 0)
        if f.name in ("WNt", "WNLSF"):
            v = int(v) % 256
        raw, q = f.quantise(v, where + " UTC")
        place(src, first, f.n, raw)
        vals[f.name] = q
    return vals


def health_page_sf5(src, week, toa_units, healths):
    place(src, 61, 2, 1)
    place(src, 63, 6, 51)
    place(src, 69, 8, toa_units)
    place(src, 77, 8, week % 256)
    pos = 91
    for sv in range(1, 25):
        if (pos - 1) % 30 >= 24:
            pos += 6
        place(src, pos, 6, healths.get(sv, 0))
        pos += 6


class GpsSv:
    def __init__(self, sc, desc):
        self.sv = int(desc["sv"])
        if not (1 <= self.sv <= 32 or 66 <= self.sv <= 70):
            raise ScenarioError("gps sv %d: ids are 1-32 (GPS) and 66-70 (QZSS)" % self.sv)
        where = "gps sv %d" % self.sv
        eph = dict(desc.get("ephemeris", {}))
        eph.setdefault("week", sc.week)
        self.raw, self.eph = quantise_eph(eph, where)
        # Later sets, each sent in the subframes that start at or after its "start" (seconds
        # from the first bit), as a new upload takes over at a boundary.
        self.updates = []
        last = None
        for n, up in enumerate(desc.get("updates", [])):
            if not isinstance(up, dict) or "start" not in up or "ephemeris" not in up:
                raise ScenarioError("%s: update %d needs start and ephemeris" % (where, n))
            start = float(up["start"])
            if last is not None and start <= last:
                raise ScenarioError("%s: update starts must rise" % where)
            last = start
            ueph = dict(up["ephemeris"])
            ueph.setdefault("week", sc.week)
            raw, val = quantise_eph(ueph, "%s update %d" % (where, n))
            self.updates.append((start, raw, val))
        self.tlm_msg = int(desc.get("tlm_message", 0))
        self.sc = sc
        self.where = where

    def set_for(self, elapsed_s):
        """(index, raw fields) of the set sent in a subframe starting elapsed_s after the first bit."""
        index, raw = 0, self.raw
        for n, (start, r, _) in enumerate(self.updates):
            if elapsed_s >= start:
                index, raw = n + 1, r
        return index, raw

    def subframe_source(self, start_s, elapsed_s=0.0):
        """Source bits (300) of the subframe starting at start_s seconds of week."""
        src = [0] * 300
        set_index, raw = self.set_for(elapsed_s)
        count = (start_s // 6) % 100800
        sfid = count % 5 + 1
        tow_next = (count + 1) % 100800
        tlm_how(src, tow_next, sfid, self.tlm_msg)
        info = {"sv": self.sv, "id": sfid, "tow": tow_next, "start_tow_s": start_s}
        if sfid <= 3:
            for name, places in EPH_PLACES.items():
                for (sf, first, n, shift) in places:
                    if sf == sfid:
                        place(src, first, n, (raw[name] >> shift) & ((1 << n) - 1))
            if sfid == 1:
                alternating(src, 92, 196)  # reserved words 4-7 (bits 92-196) as spare data
                src[90] = raw["l2p"]
            info["set"] = set_index
        else:
            page = (start_s // 30) % 25 + 1
            info["page"] = page
            self.sc.page_source(src, sfid, page)
            info["page_svid"] = get_bits(src, 62, 6)
        return src, info


class Scenario:
    def __init__(self, js):
        if not isinstance(js, dict):
            raise ScenarioError("the scenario must be a JSON object")
        t = js.get("time", {})
        try:
            self.week = int(t["week"])
            self.tow = float(t["tow"])
        except (KeyError, TypeError, ValueError):
            raise ScenarioError("time needs week and tow (seconds of week)")
        if self.tow < 0 or self.tow >= 604800 or abs(self.tow * 50 - round(self.tow * 50)) > 1e-6:
            raise ScenarioError("time.tow must be in 0..604800 s and a whole number of 20-ms bits")
        self.duration = float(js.get("duration", 36))
        if self.duration <= 0 or self.duration > 3600:
            raise ScenarioError("duration must be in (0, 3600] s")
        self.epoch_base = int(js.get("epoch_base", 0))
        self.almanac = {}
        for a in js.get("almanac", []):
            self.almanac[int(a["sv"])] = a
        self.ion = js.get("ionosphere", {"alpha": [0, 0, 0, 0], "beta": [0, 0, 0, 0]})
        self.utc = js.get("utc", {})
        self.toa = int(js.get("almanac_toa", 0))
        self.gps = [GpsSv(self, s) for s in js.get("gps", [])]
        self.glonass = [GloSv(self, s) for s in js.get("glonass", [])]
        self.sbas = [SbasSv(self, s) for s in js.get("sbas", [])]
        self.truth_pages = {}
        ids = [s.sv for s in self.gps + self.glonass + self.sbas]
        if len(set(ids)) != len(ids):
            raise ScenarioError("a satellite id appears twice")

    def page_source(self, src, sfid, page):
        alm_svid = None
        if sfid == 5 and page <= 24:
            alm_svid = page
        elif sfid == 4 and SF4_PAGE_SVID[page] <= 32:
            alm_svid = SF4_PAGE_SVID[page]
        key = (sfid, page)
        if alm_svid is not None:
            if alm_svid in self.almanac:
                a = dict(self.almanac[alm_svid])
                a.setdefault("toa", self.toa)
                vals = almanac_page(src, alm_svid, a, "almanac sv %d" % alm_svid)
                self.truth_pages[key] = {"svid": alm_svid, "almanac": vals}
            else:
                # dummy almanac: SV ID 0 and alternating data
                place(src, 61, 2, 1)
                place(src, 63, 6, 0)
                alternating(src, 69, 292)
                self.truth_pages[key] = {"svid": 0}
        elif sfid == 4 and page == 18:
            vals = ion_utc_page(src, self.ion, self.utc, "page 18")
            self.truth_pages[key] = {"svid": 56, "ionosphere_utc": vals}
        elif sfid == 5 and page == 25:
            toa = Field("toa", 8, P(12)).quantise(self.toa, "almanac_toa")[0]
            health_page_sf5(src, self.week, toa, {s: int(a.get("health", 0)) for s, a in self.almanac.items()})
            self.truth_pages[key] = {"svid": 51}
        else:
            place(src, 61, 2, 1)
            place(src, 63, 6, SF4_PAGE_SVID[page])
            alternating(src, 69, 292)
            self.truth_pages[key] = {"svid": SF4_PAGE_SVID[page]}


# ---- GLONASS ---------------------------------------------------------------------------------

TIME_MARK = [int(c) for c in "111110001101110101000010010110"]


def glo_hamming(bits85):
    """bits85[i] is string bit 85 - i (index 0 the idle bit 85, index 84 bit 1). Fills the
    check bits (string bits 8..1 = beta8..beta1) of the ICD's Hamming code."""
    # data bits 9..84 take the Hamming positions that are not powers of two, in order
    positions = {}
    p = 3
    for b in range(9, 85):
        while p & (p - 1) == 0:
            p += 1
        positions[b] = p
        p += 1

    def bit(k):
        return bits85[85 - k]
    for k in range(1, 8):
        v = 0
        for b, pos in positions.items():
            if pos >> (k - 1) & 1:
                v ^= bit(b)
        bits85[85 - k] = v
    # beta8 makes the parity of bits 1..84 even
    v = 0
    for k in list(range(1, 8)) + list(range(9, 85)):
        v ^= bit(k)
    bits85[85 - 8] = v
    return bits85


GLO_IMM = {  # string -> list of (name, first string bit (MSB), nbits, scale, kind)
    1: [("P1", 78, 2, 1, "u"), ("tk", 76, 12, 1, "u"), ("vx", 64, 24, P(-20), "m"), ("ax", 40, 5, P(-30), "m"),
        ("x", 35, 27, P(-11), "m")],
    2: [("Bn", 80, 3, 1, "u"), ("P2", 77, 1, 1, "u"), ("tb", 76, 7, 1, "u"), ("vy", 64, 24, P(-20), "m"),
        ("ay", 40, 5, P(-30), "m"), ("y", 35, 27, P(-11), "m")],
    3: [("P3", 80, 1, 1, "u"), ("gamma", 79, 11, P(-40), "m"), ("P", 67, 2, 1, "u"), ("ln3", 65, 1, 1, "u"),
        ("vz", 64, 24, P(-20), "m"), ("az", 40, 5, P(-30), "m"), ("z", 35, 27, P(-11), "m")],
    4: [("tau", 80, 22, P(-30), "m"), ("dtau", 58, 5, P(-30), "m"), ("En", 53, 5, 1, "u"), ("P4", 34, 1, 1, "u"),
        ("FT", 33, 4, 1, "u"), ("NT", 26, 11, 1, "u"), ("n", 15, 5, 1, "u"), ("M", 10, 2, 1, "u")],
    5: [("NA", 80, 11, 1, "u"), ("tauc", 69, 32, P(-31), "m"), ("N4", 47, 5, 1, "u"), ("taugps", 42, 22, P(-30), "m"),
        ("ln5", 9, 1, 1, "u")],
}
GLO_ALM_ODD = [("Cn", 80, 1, 1, "u"), ("Mn", 79, 2, 1, "u"), ("nA", 77, 5, 1, "u"), ("tauA", 72, 10, P(-18), "m"),
               ("lambdaA", 62, 21, P(-20), "m"), ("deltaiA", 41, 18, P(-20), "m"), ("epsA", 23, 15, P(-20), "u")]
GLO_ALM_EVEN = [("omegaA", 80, 16, P(-15), "m"), ("tlambdaA", 64, 21, P(-5), "u"), ("deltaTA", 43, 22, P(-9), "m"),
                ("deltaTdotA", 21, 7, P(-14), "m"), ("HnA", 14, 5, 1, "u"), ("lnA", 9, 1, 1, "u")]
GLO_DEFAULTS = {"P1": 0, "P2": 0, "P3": 0, "P": 0, "ln3": 0, "Bn": 0, "En": 0, "P4": 0, "FT": 0, "M": 1, "dtau": 0,
                "tauc": 0, "N4": 0, "taugps": 0, "ln5": 0, "NT": 1, "NA": 1, "ax": 0, "ay": 0, "az": 0, "gamma": 0}


def glo_place(bits85, first, n, raw):
    # string bit k sits at index 85 - k; first is the MSB's string bit number
    put_bits(bits85, 85 - first, n, raw)


def glo_fields(bits85, fields, vals, where):
    out = {}
    for (name, first, n, scale, kind) in fields:
        if name not in vals:
            raise ScenarioError("%s lacks %s" % (where, name))
        raw, q = Field(name, n, scale, kind).quantise(vals[name], where)
        glo_place(bits85, first, n, raw)
        out[name] = q
    return out


class GloSv:
    def __init__(self, sc, desc):
        self.sc = sc
        self.sv = int(desc["sv"])
        if not 52 <= self.sv <= 65:
            raise ScenarioError("glonass sv %d: ids are 52-65 (frequency channel = id - 59)" % self.sv)
        self.slot = int(desc.get("slot", 1))
        if not 1 <= self.slot <= 24:
            raise ScenarioError("glonass sv %d: slot must be 1-24" % self.sv)
        self.imm = dict(GLO_DEFAULTS)
        self.imm.update(desc.get("immediate", {}))
        self.imm.setdefault("n", self.slot)
        # later immediate data, each from its start (seconds from the first bit) on
        self.updates = []
        last = None
        for n, up in enumerate(desc.get("updates", [])):
            if "start" not in up or "immediate" not in up:
                raise ScenarioError("glonass sv %d: update %d needs start and immediate" % (self.sv, n))
            start = float(up["start"])
            if last is not None and start <= last:
                raise ScenarioError("glonass sv %d: update starts must rise" % self.sv)
            last = start
            imm = dict(GLO_DEFAULTS)
            imm.update(up["immediate"])
            imm.setdefault("n", self.slot)
            self.updates.append((start, imm))
        self.alm = {int(a["slot"]): a for a in desc.get("almanac", [])}
        self.wiped = bool(desc.get("wiped_off", False))

    def immediate_at(self, t):
        """The immediate data (and its set number, 0 the first) of a string starting t seconds
        after the first bit."""
        imm, n = self.imm, 0
        for k, (start, up) in enumerate(self.updates):
            if t >= start - 1e-6:
                imm, n = up, k + 1
        return imm, n

    def string_bits(self, m, tod_frame_s, frame_in_super, imm=None):
        """String m (1-15) of the frame starting at tod_frame_s (Moscow time of day, s).
        Returns (85 bits, fields)."""
        b = [0] * 85
        glo_place(b, 84, 4, m)
        where = "glonass sv %d string %d" % (self.sv, m)
        vals = dict(self.imm if imm is None else imm)
        if m <= 5:
            if m == 1:
                h, rem = divmod(int(tod_frame_s), 3600)
                mi, s = divmod(rem, 60)
                vals["tk"] = (h << 7) | (mi << 1) | (1 if s >= 30 else 0)
            fields = glo_fields(b, GLO_IMM[m], vals, where)
            if m == 1:
                fields["tk_h"], fields["tk_m"], fields["tk_30s"] = h, mi, 1 if s >= 30 else 0
        else:
            # frames 1-4 carry the almanac of slots 5(f-1)+1 .. 5f; frame 5 of slots 21-24
            k = (m - 6) // 2
            slot = 5 * frame_in_super + k + 1
            fields = {"almanac_slot": slot}
            if frame_in_super == 4 and m >= 14:
                if m == 15:
                    glo_place(b, 9, 1, int(self.imm.get("ln5", 0)))
                fields["reserved"] = True
            elif slot in self.alm:
                a = dict(self.alm[slot])
                a.setdefault("nA", slot)
                a.setdefault("Cn", 1)
                a.setdefault("Mn", 1)
                a.setdefault("HnA", 0)
                a.setdefault("lnA", 0)
                fields.update(glo_fields(b, GLO_ALM_ODD if m % 2 == 0 else GLO_ALM_EVEN, a,
                                         where + " almanac slot %d" % slot))
            else:
                fields["empty"] = True  # nothing known: all data bits zero
        glo_hamming(b)
        return b, fields


# ---- SBAS ------------------------------------------------------------------------------------

SBAS_PREAMBLES = (0x53, 0x9A, 0xC6)


def crc24q(bits):
    """CRC-24Q (polynomial 0x1864CFB, initial 0) over a list of bits, MSB first."""
    reg = 0
    for b in bits:
        reg = ((reg << 1) | b) & 0x1FFFFFF
        if reg & 0x1000000:
            reg ^= 0x1864CFB
    # flush 24 zero bits so that the remainder is the parity to append
    for _ in range(24):
        reg <<= 1
        if reg & 0x1000000:
            reg ^= 0x1864CFB
    return reg & 0xFFFFFF


def crc24q_bytes(data):
    bits = []
    for c in data:
        bits += [(c >> (7 - k)) & 1 for k in range(8)]
    return crc24q(bits)


SBAS_MT9 = [("reserved", 8, 1, "u"), ("t0", 13, 16, "u"), ("ura", 4, 1, "u"), ("x", 30, 0.08, "s"),
            ("y", 30, 0.08, "s"), ("z", 25, 0.4, "s"), ("vx", 17, 0.000625, "s"), ("vy", 17, 0.000625, "s"),
            ("vz", 18, 0.004, "s"), ("ax", 10, 0.0000125, "s"), ("ay", 10, 0.0000125, "s"),
            ("az", 10, 0.0000625, "s"), ("af0", 12, P(-31), "s"), ("af1", 8, P(-40), "s")]


def sbas_payload(msg, where):
    """The 212 data bits of a message from its description, and the field values."""
    t = int(msg.get("type", 63))
    if not 0 <= t <= 63:
        raise ScenarioError("%s: type must be 0-63" % where)
    bits = [0] * 212
    vals = {}
    if "data" in msg:
        h = str(msg["data"]).replace(" ", "")
        try:
            v = int(h, 16) if h else 0
        except ValueError:
            raise ScenarioError("%s: data must be hex digits" % where)
        n = 4 * len(h)
        if n < 212:
            v <<= 212 - n
        elif n > 212:
            if v & ((1 << (n - 212)) - 1):
                raise ScenarioError("%s: data holds more than 212 bits" % where)
            v >>= n - 212
        put_bits(bits, 0, 212, v)
    elif t == 1:
        mask = msg.get("prn_mask", [])
        for slot in mask:
            if not 1 <= int(slot) <= 210:
                raise ScenarioError("%s: mask slots are 1-210" % where)
            bits[int(slot) - 1] = 1
        put_bits(bits, 210, 2, int(msg.get("iodp", 0)))
        vals = {"prn_mask": sorted(int(s) for s in mask), "iodp": int(msg.get("iodp", 0))}
    elif t == 9:
        pos = 0
        for (name, n, scale, kind) in SBAS_MT9:
            raw, q = Field(name, n, scale, kind).quantise(msg.get(name, 0), where)
            put_bits(bits, pos, n, raw)
            vals[name] = q
            pos += n
    elif t in (0, 63):
        pass  # test / null message: zeros
    else:
        raise ScenarioError("%s: type %d needs its data as hex" % (where, t))
    return t, bits, vals


def conv_encode(bits, invert_g2=True, state=0):
    """Rate 1/2, K = 7, G1 = 171, G2 = 133 (octal); returns the symbols (G1 then G2 per
    bit, the G2 symbol inverted unless told otherwise) and the final register."""
    out = []
    for b in bits:
        state = ((state << 1) | b) & 0x7F
        # the newest bit is bit 0: octal 171 taps delays 0, 1, 2, 3, 6 (0x4F), octal 133
        # delays 0, 2, 3, 5, 6 (0x6D)
        s1 = parity(state & 0x4F)
        s2 = parity(state & 0x6D)
        out.append(s1)
        out.append(s2 ^ 1 if invert_g2 else s2)
    return out, state


class SbasSv:
    def __init__(self, sc, desc):
        self.sc = sc
        self.sv = int(desc["sv"])
        if not 33 <= self.sv <= 51:
            raise ScenarioError("sbas sv %d: ids are 33-51 (PRN = id + 87)" % self.sv)
        msgs = desc.get("messages", [{"type": 63}])
        if not msgs:
            raise ScenarioError("sbas sv %d: no messages" % self.sv)
        self.messages = []
        for i, m in enumerate(msgs):
            self.messages.append(sbas_payload(m, "sbas sv %d message %d" % (self.sv, i)))
        self.first_preamble = int(desc.get("first_preamble", 0)) % 3
        self.bit_offset = int(desc.get("bit_offset", 0))
        self.symbol_offset = int(desc.get("symbol_offset", 0))
        self.invert_g2 = bool(desc.get("invert_g2", True))
        if not 0 <= self.bit_offset < 250 or not 0 <= self.symbol_offset < 500:
            raise ScenarioError("sbas sv %d: bit_offset is 0-249, symbol_offset 0-499" % self.sv)


def sbas_message_bits(preamble, mtype, payload):
    bits = [0] * 250
    put_bits(bits, 0, 8, preamble)
    put_bits(bits, 8, 6, mtype)
    bits[14:226] = payload
    put_bits(bits, 226, 24, crc24q(bits[:226]))
    return bits


# ---- faults ------------------------------------------------------------------------------------

def parse_fault(s):
    """KIND:SV[:ARG[:ARG]] -> dict."""
    parts = s.split(":")
    kinds = {"flip": 3, "invert": 2, "drop": 3, "slip": 3, "preamble": (3, 4), "noise": 3}
    if not parts or parts[0] not in kinds:
        raise ScenarioError("fault %r: kinds are flip, invert, drop, slip, preamble, noise" % s)
    want = kinds[parts[0]]
    if len(parts) not in (want if isinstance(want, tuple) else (want,)):
        raise ScenarioError("fault %r: wrong number of fields" % s)
    try:
        f = {"kind": parts[0], "sv": int(parts[1], 0)}
        if parts[0] in ("flip", "drop"):
            f["at"] = sorted({int(x, 0) for x in parts[2].split(",")})
            if any(x < 0 for x in f["at"]):
                raise ValueError
        elif parts[0] in ("slip", "preamble"):
            f["unit"] = int(parts[2], 0)
            if len(parts) == 4:
                f["value"] = int(parts[3], 0)
        elif parts[0] == "noise":
            f["rate"] = float(parts[2])
            if not 0 <= f["rate"] <= 1:
                raise ValueError
    except ValueError:
        raise ScenarioError("fault %r: bad number" % s)
    return f


# ---- generation --------------------------------------------------------------------------------

def pack_words(bits, nwords=8):
    words = [0] * nwords
    for i, b in enumerate(bits[:32 * nwords]):
        if b:
            words[i // 32] |= 1 << (31 - i % 32)
    return words


def generate(sc, faults, seed=1, sbas_form="symbols"):
    """Returns (streams, truth). streams: list of dicts {sv, kind, period_ms, bits, form}."""
    by_sv = {}
    for f in faults:
        by_sv.setdefault(f["sv"], []).append(f)
    known = {s.sv for s in sc.gps + sc.glonass + sc.sbas}
    for sv in by_sv:
        if sv not in known:
            raise ScenarioError("fault for sv %d, which is not in the scenario" % sv)
    streams = []
    truth = {"time": {"week": sc.week, "tow": sc.tow}, "duration": sc.duration, "epoch_base": sc.epoch_base,
             "gps": [], "glonass": [], "sbas": [], "faults": []}
    t0_ms = int(round(sc.tow * 1000))
    dur_ms = int(round(sc.duration * 1000))

    for g in sc.gps:
        fl = by_sv.get(g.sv, [])
        slips = {f["unit"] for f in fl if f["kind"] == "slip"}
        bad_pre = {f["unit"]: f.get("value", 0x8A) for f in fl if f["kind"] == "preamble"}
        first_sf = t0_ms // 6000
        last_sf = (t0_ms + dur_ms - 1) // 6000
        bits = []
        subframes = []
        d29s = d30s = 0
        prev_src = None
        for k, sfn in enumerate(range(first_sf, last_sf + 1)):
            start_s = (sfn * 6) % 604800
            src, info = g.subframe_source(start_s, (sfn * 6000 - t0_ms) / 1000.0)
            if (k - 1) in slips and prev_src is not None:
                src = list(prev_src[0])
                info = dict(prev_src[1], slipped=True, start_tow_s=start_s)
            if k in bad_pre:
                put_bits(src, 0, 8, bad_pre[k])
                info["preamble"] = bad_pre[k]
            prev_src = (src, info)
            ends = (d29s << 1) | d30s
            words, d29s, d30s = gps_subframe_words(src, d29s, d30s)
            info["words"] = ["%08x" % w for w in words]
            # the same with the previous word's D29 D30 in bits 31-30
            info["words32"] = ["%08x" % ((([ends] + [w & 3 for w in words])[i] << 30) | w) for i, w in enumerate(words)]
            info["bit"] = (sfn * 6000 - t0_ms) // 20  # stream index of the subframe's first bit
            for w in words:
                bits += [(w >> (29 - i)) & 1 for i in range(30)]
            subframes.append(info)
        skip = (t0_ms - first_sf * 6000) // 20
        bits = bits[skip: skip + dur_ms // 20]
        entry = {"sv": g.sv, "ephemeris": g.eph, "ephemeris_raw": g.raw, "subframes": subframes}
        if g.updates:
            entry["updates"] = [{"start": st, "ephemeris": val, "ephemeris_raw": raw} for st, raw, val in g.updates]
        streams.append({"sv": g.sv, "kind": "gps", "period_ms": 20, "bits": bits, "truth": entry})
        truth["gps"].append(entry)
    pages = {}
    for (sf, page), v in sorted(sc.truth_pages.items()):
        pages["%d.%d" % (sf, page)] = v
    truth["gps_pages"] = pages

    leap = int(sc.utc.get("dtLS", 0))
    for r in sc.glonass:
        fl = by_sv.get(r.sv, [])
        slips = {f["unit"] for f in fl if f["kind"] == "slip"}
        bad_tm = {f["unit"] for f in fl if f["kind"] == "preamble"}
        # Moscow time of day at the start, in ms (GLONASS time = UTC + 3 h)
        tod0 = (t0_ms - leap * 1000 + 10800 * 1000) % 86400000
        first = tod0 // 2000
        last = (tod0 + dur_ms - 1) // 2000
        period = 20 if r.wiped else 10
        syms = []
        strings = []
        prev = None
        for k, sn in enumerate(range(first, last + 1)):
            tod_s = (sn * 2) % 86400
            frame_start = tod_s - tod_s % 30
            m = (tod_s % 30) // 2 + 1
            frame_in_super = (tod_s // 30) % 5
            # the data of a frame come from the set in force at the frame's first string
            imm, set_n = r.immediate_at((sn * 2000 - tod0 - (m - 1) * 2000) / 1000.0)
            b85, fields = r.string_bits(m, frame_start, frame_in_super, imm)
            info = {"sv": r.sv, "string": m, "tod_s": tod_s, "frame": frame_in_super + 1, "fields": fields,
                    "bits": "".join(str(x) for x in b85), "set": set_n}
            if (k - 1) in slips and prev is not None:
                b85 = list(prev[0])
                info = dict(prev[1], slipped=True, tod_s=tod_s)
            prev = (b85, info)
            # relative code: w[0] = idle bit, w[p] = w[p-1] ^ string bit (85 - p)
            w = [0] * 85
            w[0] = b85[0]
            for p in range(1, 85):
                w[p] = w[p - 1] ^ b85[p]
            tm = list(TIME_MARK)
            if k in bad_tm:
                for i in (3, 12, 20):
                    tm[i] ^= 1
                info["time_mark_broken"] = True
            if r.wiped:
                unit = w + [0] * 15
            else:
                unit = []
                for x in w:
                    unit += [x, x ^ 1]  # the meander: 0 then 1 every 10 ms
                unit += tm
            info["symbol"] = ((sn * 2000 - tod0) // period)
            syms += unit
            strings.append(info)
        skip = (tod0 - first * 2000) // period
        syms = syms[skip: skip + dur_ms // period]
        entry = {"sv": r.sv, "slot": r.slot, "fcn": r.sv - 59, "form": "wiped" if r.wiped else "symbols",
                 "strings": strings}
        streams.append({"sv": r.sv, "kind": "glonass_wiped" if r.wiped else "glonass", "period_ms": period,
                        "bits": syms, "truth": entry})
        truth["glonass"].append(entry)

    rnd = random.Random(seed)
    for s in sc.sbas:
        fl = by_sv.get(s.sv, [])
        slips = {f["unit"] for f in fl if f["kind"] == "slip"}
        bad_pre = {f["unit"]: f.get("value", 0x00) for f in fl if f["kind"] == "preamble"}
        total_bits = dur_ms * 250 // 1000 + s.bit_offset + 2 * 250
        nmsg = (total_bits + 249) // 250
        bits = []
        msgs = []
        prev = None
        for k in range(nmsg):
            t, payload, vals = s.messages[k % len(s.messages)]
            pre = SBAS_PREAMBLES[(s.first_preamble + k) % 3]
            if (k - 1) in slips and prev is not None:
                mb, info = list(prev[0]), dict(prev[1], slipped=True)
            else:
                mb = sbas_message_bits(pre, t, payload)
                info = {"sv": s.sv, "prn": s.sv + 87, "type": t, "preamble": pre, "fields": vals,
                        "payload": "%053x" % get_bits(payload, 0, 212), "crc": "%06x" % get_bits(mb, 226, 24)}
            if k in bad_pre:
                put_bits(mb, 0, 8, bad_pre[k])
                put_bits(mb, 226, 24, crc24q(mb[:226]))
                info = dict(info, preamble=bad_pre[k], crc="%06x" % get_bits(mb, 226, 24), wrong_preamble=True)
            prev = (mb, info)
            info = dict(info, bit=250 * k - s.bit_offset, message=k,
                        words=["%08x" % w for w in pack_words(mb)])
            bits += mb
            msgs.append(info)
        nbits = dur_ms * 250 // 1000
        entry = {"sv": s.sv, "prn": s.sv + 87, "bit_offset": s.bit_offset, "symbol_offset": s.symbol_offset,
                 "invert_g2": s.invert_g2, "messages": [m for m in msgs if m["bit"] < nbits]}
        if sbas_form == "bits":
            out = bits[s.bit_offset: s.bit_offset + nbits]
            streams.append({"sv": s.sv, "kind": "sbas_bits", "period_ms": 4, "bits": out, "truth": entry})
        else:
            symbols, _ = conv_encode(bits, s.invert_g2)
            start = 2 * s.bit_offset + s.symbol_offset
            out = symbols[start: start + 2 * nbits]
            streams.append({"sv": s.sv, "kind": "sbas_symbols", "period_ms": 2, "bits": out, "truth": entry,
                            "uncoded": bits[s.bit_offset: s.bit_offset + nbits]})
        truth["sbas"].append(entry)

    # Faults on the streams as delivered (indices into the stream's bits or symbols).
    for st in streams:
        fl = by_sv.get(st["sv"], [])
        applied = []
        for f in fl:
            if f["kind"] == "noise":
                flips = [i for i in range(len(st["bits"])) if rnd.random() < f["rate"]]
                for i in flips:
                    st["bits"][i] ^= 1
                applied.append({"kind": "noise", "rate": f["rate"], "flipped": flips})
            elif f["kind"] == "flip":
                for i in f["at"]:
                    if i >= len(st["bits"]):
                        raise ScenarioError("fault flip: sv %d has %d bits, no bit %d" % (st["sv"], len(st["bits"]), i))
                    st["bits"][i] ^= 1
                applied.append({"kind": "flip", "at": f["at"]})
            elif f["kind"] == "preamble" and st["kind"] == "glonass_wiped":
                raise ScenarioError("fault preamble: the wiped-off form of sv %d has no time mark" % st["sv"])
        for f in fl:
            if f["kind"] == "drop":
                for i in reversed(f["at"]):
                    if i >= len(st["bits"]):
                        raise ScenarioError("fault drop: sv %d has no bit %d" % (st["sv"], i))
                    del st["bits"][i]
                applied.append({"kind": "drop", "at": f["at"]})
        for f in fl:
            if f["kind"] == "invert":
                st["bits"] = [b ^ 1 for b in st["bits"]]
                applied.append({"kind": "invert"})
            elif f["kind"] in ("slip", "preamble"):
                applied.append(dict(f))
        for a in applied:
            truth["faults"].append(dict(a, sv=st["sv"]))
        st["truth"]["polarity_inverted"] = any(f["kind"] == "invert" for f in fl)
        st["truth"]["stream_bits"] = len(st["bits"])
        st["truth"]["period_ms"] = st["period_ms"]
    return streams, truth


# ---- output forms --------------------------------------------------------------------------------

def write_bits(streams, f):
    for st in streams:
        f.write("%d %s %d %s\n" % (st["sv"], st["kind"], st["period_ms"], "".join(str(b) for b in st["bits"])))


# One-second data-bit reports as the tracking channels hand them on: GPS/QZSS 50 bits and
# GLONASS 100 symbols (or 50 wiped-off bits) in a pair A and B (the two demodulations carry
# the same bits here; the second bit area, low-magnitude flags, is zero); SBAS 250 decoded
# bits in report B; SBAS symbols (500 a second) as decoder input, tagged S.
REPORT_UNITS = {"gps": 50, "glonass": 100, "glonass_wiped": 50, "sbas_bits": 250, "sbas_symbols": 500}


def report_lines(st, epoch_base):
    per = REPORT_UNITS[st["kind"]]
    bits = st["bits"]
    for r in range(0, len(bits), per):
        chunk = bits[r: r + per]
        end_ms = (epoch_base + (r + len(chunk)) * st["period_ms"]) & 0xFFFFFFFF
        if st["kind"] == "sbas_symbols":
            pairs = [("S", "-", pack_words(chunk, 16), [])]
        else:
            words = pack_words(chunk)
            second = [0] * 8
            wiped = ",6" if st["kind"] == "glonass_wiped" else ""
            if st["kind"] == "sbas_bits":
                pairs = [("B", "4", words, second)]
            else:
                pairs = [("A", "1,4" + wiped, words, second), ("B", "4" + wiped, words, second)]
        for pair, flags, words, second in pairs:
            yield "%d %s %s %d %u %s" % (st["sv"], pair, flags, len(chunk), end_ms,
                                         " ".join("%08x" % w for w in words + second))


def write_reports(streams, sc, f):
    for st in streams:
        for line in report_lines(st, sc.epoch_base):
            f.write(line + "\n")


def main(argv=None):
    ap = argparse.ArgumentParser(prog="gps_navbits", description=__doc__.split("\n")[0])
    ap.add_argument("scenario", help="scenario JSON file")
    ap.add_argument("--bits", metavar="FILE", help="one line per satellite: SV KIND PERIOD_MS BITS")
    ap.add_argument("--reports", metavar="FILE", help="the bits cut into one-second data-bit reports")
    ap.add_argument("--truth", metavar="FILE", help="what was sent, as JSON")
    ap.add_argument("--sbas-form", choices=("symbols", "bits"), default="symbols",
                    help="SBAS as coded symbols (500/s, default) or decoded bits (250/s)")
    ap.add_argument("--fault", action="append", default=[], metavar="SPEC",
                    help="flip:SV:I[,I..] invert:SV drop:SV:I slip:SV:N preamble:SV:N[:VALUE] noise:SV:RATE")
    ap.add_argument("--seed", type=int, default=1, help="seed of the noise fault")
    args = ap.parse_args(argv)
    try:
        with open(args.scenario) as fh:
            js = json.load(fh)
    except (OSError, ValueError) as e:
        print("gps_navbits: %s: %s" % (args.scenario, e), file=sys.stderr)
        return 1
    try:
        sc = Scenario(js)
        faults = [parse_fault(s) for s in list(js.get("faults", [])) + args.fault]
        streams, truth = generate(sc, faults, seed=args.seed, sbas_form=args.sbas_form)
    except (ScenarioError, KeyError, TypeError, ValueError) as e:
        print("gps_navbits: %s: %s" % (args.scenario, e), file=sys.stderr)
        return 1
    if not (args.bits or args.reports or args.truth):
        write_bits(streams, sys.stdout)
    if args.bits:
        with open(args.bits, "w") as fh:
            write_bits(streams, fh)
    if args.reports:
        with open(args.reports, "w") as fh:
            write_reports(streams, sc, fh)
    if args.truth:
        with open(args.truth, "w") as fh:
            json.dump(truth, fh, indent=1)
            fh.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
