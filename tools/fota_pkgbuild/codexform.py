"""The code-aware transforms over a target buffer: ARM and Thumb branches, PC-relative loads
and ADR, absolute pointers and self-relative offsets, with the literal-pool window. Every
candidate asks `take(kind, position, old bytes, new bytes, literal position)` for its selector bit; the builder
answers from the target image, the applier from the selector stream."""

import struct


def sext(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v & (1 << (bits - 1)) else v


class Mapper:
    """Forward mapping: source position -> target position by the pair table (last key not
    above the position; region shift 0), values written back by the candidate and target ranges."""

    def __init__(self, pairs, cand, targ, grouped=False):
        self.keys = [k for k, _ in pairs]
        self.vals = [v for _, v in pairs]
        # [(start, end, displacement[, key])]; grouped: the keys partition the image, the
        # candidate group by a word's source position, the target group by its target position
        self.grouped = grouped
        self.cand = self._groups(cand)
        self.targ = self._groups(targ) if grouped else [(0, list(targ))]

    def _groups(self, ranges):
        if not self.grouped:
            return [(0, list(ranges))]
        out = []
        for r in ranges:
            k = r[3] if len(r) > 3 else 0
            if out and out[-1][0] == k:
                out[-1][1].append(r)
            else:
                out.append((k, [r]))
        return out or [(0, [])]

    @staticmethod
    def _in_force(groups, pos):
        best = groups[0][1]
        for k, rs in groups:
            if k <= pos:
                best = rs
        return best

    def map(self, pos, a):
        import bisect
        i = bisect.bisect_right(self.keys, a & 0xFFFFFFFF) - 1
        return a + (self.vals[i] if i >= 0 else 0)

    @staticmethod
    def _last(ranges, v):
        best = None
        for r in ranges:
            if r[0] <= v:
                best = r
        return best

    def candidate(self, v, src=0):
        r = self._last(self._in_force(self.cand, src), v)
        return r[2] if r and r[0] <= v < r[1] else None

    def back(self, m, dst=0):
        r = self._last(self._in_force(self.targ, dst), m)
        return m - (r[2] if r else 0)


class ReverseMapper(Mapper):
    """Backward mapping (a target position back to its source position) of a ranged delta:
    a - (value of the reverse pair) - (value of the extra pair), the reverse pairs being the
    forward ones keyed by their target positions (stably sorted); the backward candidate and
    target ranges, and the alternative list for words the second selector turns into
    candidates."""

    def __init__(self, pairs, extra, cand, targ, alt):
        rev = [(0, 0)] + [((k + v) & 0xFFFFFFFF, v) for k, v in pairs[1:]]
        rev.sort(key=lambda x: x[0])  # stable: equal keys keep the forward order
        super().__init__(rev, cand, targ)
        self.ekeys = [k for k, _ in extra]
        self.evals = [v for _, v in extra]
        self.alt = list(alt)

    def map(self, pos, a):
        import bisect
        i = bisect.bisect_right(self.keys, a & 0xFFFFFFFF) - 1
        j = bisect.bisect_right(self.ekeys, a & 0xFFFFFFFF) - 1
        return a - (self.vals[i] if i >= 0 else 0) - (self.evals[j] if j >= 0 else 0)

    def alternative(self, v):
        r = self._last(self.alt, v)
        return r[2] if r else 0


class Walker:
    def __init__(self, buf, regions, mapper, take, little=True, take2=None, backward=False):
        self.buf = buf
        self.take2 = take2  # the second selector (ranged deltas): one bit per pointer word
        self.back_dir = backward
        self.pfmt = "<I" if little else ">I"  # pointer words are in the image byte order
        self.regions = regions  # [(start, type)] ending with a start beyond the image
        self.m = mapper
        self.take = take
        self.ws = None
        self.we = None
        self.region = None

    # ---- helpers
    def h16(self, p):
        return struct.unpack_from("<H", self.buf, p)[0]

    def w32(self, p):
        return struct.unpack_from("<I", self.buf, p)[0]

    def ptr(self, p):
        return struct.unpack_from(self.pfmt, self.buf, p)[0]

    def rel(self, d, s, off):
        """The new offset of a relative reference at target position d (source position s):
        forward from the source's offset, backward from the target's."""
        if self.back_dir:
            return self.m.map(d, d + off) - s
        return self.m.map(d, s + off) - d

    def extend(self, x):
        if self.ws is None:
            self.ws, self.we = x, x + 4
        elif x < self.ws:
            self.ws = x
        elif x >= self.we:
            self.we = x + 4

    def in_window(self, p):
        return self.ws is not None and self.ws <= p < self.we

    def clear_old_window(self, p):
        if self.ws is not None and self.we <= p:
            self.ws = self.we = None

    # ---- dispatch
    def dispatch(self, move, a, b):
        """move = (target start, length, displacement) for a copy run, None for a gap."""
        i = 0
        while a < b:
            while self.regions[i + 1][0] <= a:
                i += 1
            if self.region != i:
                self.region = i
                self.ws = self.we = None
            c = min(b, self.regions[i + 1][0])
            t = self.regions[i][1]
            if t == 1:
                self.thumb(move, a, c)
            elif t == 2:
                self.arm(move, a, c)
            elif t == 0 and move:
                self.pointers(move, a, c)
            elif t == 3 and move:
                self.offsets(move, a, c)
            a = c

    def _put(self, p, fmt, v, kind, lit=None):
        old = bytes(self.buf[p:p + struct.calcsize(fmt)])
        new = struct.pack(fmt, v & (0xFFFF if fmt == "<H" else 0xFFFFFFFF))
        if self.take(kind, p, old, new, lit):
            self.buf[p:p + len(new)] = new
            return True
        return False

    def pointers(self, move, a, b):
        T, L, D = move
        if D % 4:
            return
        for p in range((a + 3) & ~3, b & ~3, 4):
            if p + 4 > b:
                break
            v = self.ptr(p)
            disp = self.m.candidate(v, p - D)
            if self.take2 is not None and self.take2(p, disp is not None) and self.back_dir:
                disp = self.m.alternative(v) if disp is None else None
            if disp is None:
                continue
            mm = self.m.map(p, v + disp)
            self._put(p, self.pfmt, self.m.back(mm, p), "pointer")

    def offsets(self, move, a, b):
        T, L, D = move
        for p in range((a + 3) & ~3, b, 4):
            if p + 4 > b:
                break
            c = sext(self.w32(p), 32)
            if c == 0:
                continue
            s = p - D
            nv = self.m.map(p, p + c) - s if self.back_dir else self.m.map(p, s + c) - p
            struct.pack_into("<I", self.buf, p, nv & 0xFFFFFFFF)

    def _window_words(self, move, p):
        """At the window start inside a copy run: its words as pointers; returns where to go on."""
        end = self.we
        if move:
            self.pointers(move, p, end)
        return end

    def thumb(self, move, a, b):
        if move is None:
            d = (a + 1) & ~1
            while d + 2 <= b:
                if self.in_window(d):
                    d = self.we
                    continue
                self.clear_old_window(d)
                h = self.h16(d)
                if h & 0xF800 == 0x4800:
                    if self.take("thumb_ldr_gap", d, None, None, None):
                        self.extend((d & ~3) + (h & 0xFF) * 4 + 4)
                elif h & 0xF800 == 0xA000:
                    self.take("thumb_adr_gap", d, None, None, None)
                d += 2
            return
        T, L, D = move
        if D % 2:
            return
        if self.ws is not None and self.ws < a:
            a = (a + 3) & ~3
            self.clear_old_window(a)
        d = (a + 1) & ~1
        while d + 2 <= b:
            if self.in_window(d):
                d = self._window_words(move, d)
                continue
            self.clear_old_window(d)
            h = self.h16(d)
            s = d - D
            if 0xD000 <= h <= 0xDFFF:
                off = sext(h & 0xFF, 8) * 2 + 4
                if not T <= d + off < T + L:
                    no = self.rel(d, s, off)
                    self._put(d, "<H", (h & 0xFF00) | (((no >> 1) - 2) & 0xFF), "thumb_bcond")
            elif h & 0xF800 == 0xE000:
                off = sext(h & 0x7FF, 11) * 2 + 4
                if not T <= d + off < T + L:
                    no = self.rel(d, s, off)
                    self._put(d, "<H", 0xE000 | (((no >> 1) - 2) & 0x7FF), "thumb_b")
            elif h & 0xF800 == 0xF000:
                if d + 2 < b and (self.ws is None or d + 2 < self.ws) and d + 4 <= b:
                    n = self.h16(d + 2)
                    if n & 0xE800 == 0xE800:
                        off = ((sext(h & 0x7FF, 11) << 12) | ((n & 0x7FF) << 1)) + 4
                        if T <= d + off < T + L:
                            d += 2
                            continue
                        no = self.rel(d, s, off)
                        nh = 0xF000 | (((no - 4) >> 12) & 0x7FF)
                        nn = (n & 0xF800) | (((no >> 1) - 2) & 0x7FF)
                        old = bytes(self.buf[d:d + 4])
                        new = struct.pack("<HH", nh, nn)
                        if self.take("thumb_bl", d, old, new, None):
                            self.buf[d:d + 4] = new
                        d += 4
                        continue
            elif h & 0xF800 in (0x4800, 0xA000):
                if self.back_dir:
                    x = (d & ~3) + (h & 0xFF) * 4 + 4
                    imm = ((self.m.map(d, x) - (s & ~3)) >> 2) - 1
                else:
                    x = self.m.map(d, (s & ~3) + (h & 0xFF) * 4 + 4)
                    imm = ((x - (d & ~3)) >> 2) - 1
                kind = "thumb_ldr" if h & 0x8000 == 0 else "thumb_adr"
                done = self._put(d, "<H", (h & 0xFF00) | (imm & 0xFF), kind, x)
                if done and h & 0xF800 == 0x4800:
                    self.extend(x)
            d += 2

    def arm(self, move, a, b):
        if move is not None and move[2] % 4:
            self.ws = self.we = None
            return
        d = (a + 3) & ~3
        while d + 4 <= b:
            if self.in_window(d):
                d = self._window_words(move, d)
                continue
            self.clear_old_window(d)
            w = self.w32(d)
            ldr = (w & 0x0F5F0000) == 0x051F0000
            o = (w & 0xFFC) * (1 if w & 0x800000 else -1)
            if move is None:
                if ldr and self.take("arm_ldr_gap", d, None, None, None) and 0 < o + 8 <= 1023:
                    self.extend(d + o + 8)
                d += 4
                continue
            T, L, D = move
            s = d - D
            if (w & 0x0E000000) == 0x0A000000:
                if w >> 28 != 0xF:
                    off = sext(w & 0xFFFFFF, 24) * 4 + 8
                    no = self.rel(d, s, off)
                    self._put(d, "<I", (w & 0xFF000000) | (((no - 8) >> 2) & 0xFFFFFF), "arm_b")
                else:
                    off = sext(w & 0xFFFFFF, 24) * 4 + ((w >> 24) & 1) * 2 + 8
                    no = self.rel(d, s, off)
                    self._put(d, "<I", (w & 0xFE000000) | (((no - 8) >> 2) & 0xFFFFFF) | (((no >> 1) & 1) << 24),
                              "arm_blx")
            elif ldr:
                if self.back_dir:
                    x = d + o + 8
                    f = self.m.map(d, x) - s
                    near = 0 < o + 8 <= 1023
                else:
                    x = self.m.map(d, s + o + 8)
                    f = x - d
                    near = 0 < f <= 1023
                nw = (w & 0xFF7FF003) | (8 - f) if f - 8 < 0 else (w & 0xFF7FF003) | (f - 8) | 0x800000
                if self._put(d, "<I", nw, "arm_ldr", x) and near:
                    self.extend(x)
            d += 4


def run(buf, regions, mapper, take, segments, little=True, take2=None, backward=False):
    """segments: in target order, ('gap', a, b) or ('copy', T, L, D[, start]); little: the image's
    values are little-endian (pointer words); take2: the second selector of a ranged delta;
    backward: buf holds target bytes, turned back into the moved source bytes."""
    wk = Walker(buf, regions, mapper, take, little, take2, backward)
    for sg in segments:
        if sg[0] == "gap":
            wk.dispatch(None, sg[1], sg[2])
        else:
            # a copy run may begin inside its move (a move cut at a sector start)
            wk.dispatch((sg[1], sg[2], sg[3]), sg[4] if len(sg) > 4 else sg[1], sg[1] + sg[2])
    return buf
