"""A small inflater that can stop at any input byte and report where it stands.

Python's zlib gives no access to its decoder state, but a compressed-image delta carries,
per flash sector, the state the device's inflater is in when its input stops at the sector's
start, so that it can resume there after a power cut. This inflater follows the classic
zlib decoder state machine step for step (one decoding path, bytes pulled into the bit
buffer only when a step needs more bits), so that its state at any input position is the
one the device's inflater has there, and writes it in the device's checkpoint layout.

Checkpoint (little-endian):
  [0]  u16 length of the rest (33 + m)
  [2]  u8 mode (numbering below), [3] u8 extra bits pending, [4] u8 wrap
  [5]  u32 bit buffer, [9] u32 bit count
  [13] u32 length, [17] u32 distance, [21] u32 last-block flag
  [25] 4 bytes: the last four input bytes of the latest call given at least four
  [29] 4 bytes left 0
  [33] u16 m; [35] u32 bit buffer and [39] u32 bit count as they stood when the current
       block's three header bits had been loaded, then m - 8 bytes: the block's header
       bytes read so far (replayed on restore to rebuild the code tables).
"""

import struct

HEAD, FLAGS, TIME, OS, EXLEN, EXTRA, NAME, COMMENT, HCRC, DICTID, DICT = range(11)
TYPE, TYPEDO, STORED, COPY, TABLE, LENLENS, CODELENS = range(11, 18)
LEN, LENEXT, DIST, DISTEXT, MATCH, LIT, CHECK, LENGTH, DONE, BAD, MEM, SYNC = range(18, 30)

MODE_NAMES = ["HEAD", "FLAGS", "TIME", "OS", "EXLEN", "EXTRA", "NAME", "COMMENT", "HCRC", "DICTID",
              "DICT", "TYPE", "TYPEDO", "STORED", "COPY", "TABLE", "LENLENS", "CODELENS", "LEN",
              "LENEXT", "DIST", "DISTEXT", "MATCH", "LIT", "CHECK", "LENGTH", "DONE", "BAD", "MEM",
              "SYNC"]

CHECKPOINT_FIXED = 35  # bytes before the replay bit state
HEADER_AREA = 504  # header bytes a checkpoint can hold

_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
_LBASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
          131, 163, 195, 227, 258]
_LEXT = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
_DBASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
          2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
_DEXT = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13]
WINDOW = 1 << 15


class InflateError(Exception):
    pass


class _Code:
    """A canonical Huffman code, decoded from the low bits of the bit buffer (LSB first)."""

    def __init__(self, lengths):
        self.table = {}
        self.maxlen = max(lengths) if lengths else 0
        self.minlen = min([n for n in lengths if n] or [1])
        count = [0] * 16
        for n in lengths:
            count[n] += 1
        count[0] = 0
        left = 1
        for n in range(1, 16):
            left = (left << 1) - count[n]
            if left < 0:
                raise InflateError("over-subscribed code")
        code, nxt = 0, [0] * 16
        for n in range(1, 16):
            code = (code + count[n - 1]) << 1
            nxt[n] = code
        for sym, n in enumerate(lengths):
            if n:
                c = nxt[n]
                nxt[n] += 1
                rev = int(format(c, "0%db" % n)[::-1], 2)
                self.table[(n, rev)] = sym

    def decode(self, hold, bits):
        """(symbol, length) when the available bits hold a whole code, else None."""
        table = self.table
        for n in range(self.minlen, min(bits, self.maxlen) + 1):
            s = table.get((n, hold & ((1 << n) - 1)))
            if s is not None:
                return s, n
        if bits >= self.maxlen:
            raise InflateError("invalid code")
        return None


_FIXED = None


def _fixed():
    global _FIXED
    if _FIXED is None:
        _FIXED = (_Code([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8), _Code([5] * 30))
    return _FIXED


class _NeedInput(Exception):
    pass


class Inflater:
    def __init__(self, wrap=0, window=b""):
        """wrap 1: zlib header and trailer; 0: raw deflate. window: output that came before
        (matches may reach back into it)."""
        self.mode = HEAD
        self.last = 0
        self.wrap = wrap
        self.hold = 0
        self.bits = 0
        self.length = 0
        self.offset = 0
        self.extra = 0
        self.trailer = b"\0\0\0\0"
        self.cap_hold = 0
        self.cap_bits = 0
        self.header = bytearray()  # header bytes of the current block read so far
        self.capturing = False
        self.replay = False
        self.out = bytearray(window[-WINDOW:])
        self.base = len(self.out)
        self.lcode = self.dcode = None
        self.nlen = self.ndist = self.ncode = self.have = 0
        self.lens = [0] * 320
        self.consumed = 0
        self.block_ends = []  # input bytes consumed when each block's end was decoded
        self._in = b""
        self._pos = 0

    # -- bit buffer --------------------------------------------------------------------

    def _pull(self):
        if self._pos >= len(self._in):
            raise _NeedInput()
        b = self._in[self._pos]
        self._pos += 1
        if self.capturing:
            self.header.append(b)
        self.hold |= b << self.bits
        self.bits += 8

    def _need(self, n):
        while self.bits < n:
            self._pull()

    def _take(self, n):
        v = self.hold & ((1 << n) - 1)
        self.hold >>= n
        self.bits -= n
        return v

    def _symbol(self, code):
        while True:
            r = code.decode(self.hold, self.bits)
            if r is not None:
                return r
            self._pull()

    # -- decoding ----------------------------------------------------------------------

    def _tables_built(self):
        # A replayed header only rebuilds the tables: the bits after it are restored from
        # the checkpoint, so nothing past the header may be decoded here.
        if self.replay:
            self.hold = self.bits = 0
            raise _NeedInput()

    def output(self):
        """Bytes produced so far (the window given at the start excluded)."""
        return bytes(self.out[self.base:])

    def feed(self, data):
        """Decode all of data (as far as the stream goes); returns True at the stream's end."""
        data = bytes(data)
        if len(data) >= 4:
            self.trailer = data[-4:]
        self._in, self._pos = data, 0
        try:
            self._run()
        except _NeedInput:
            pass
        self.consumed += self._pos
        return self.mode == DONE

    def unused(self):
        """Input of the latest call after the stream's end."""
        return self._in[self._pos:]

    def _run(self):
        while True:
            m = self.mode
            if m == HEAD:
                if self.wrap == 0:
                    self.mode = TYPEDO
                    continue
                self._need(16)
                h = self.hold & 0xFFFF
                if ((h & 0xFF) << 8 | h >> 8) % 31 or h & 0xF != 8 or ((h >> 4) & 0xF) + 8 > 15:
                    raise InflateError("incorrect header check")
                self._take(16)
                self.mode = DICTID if h & 0x2000 else TYPE
                self.hold = self.bits = 0
            elif m == DICTID:
                self._need(32)
                self.hold = self.bits = 0
                self.mode = DICT
            elif m == DICT:
                raise InflateError("preset dictionary asked for")
            elif m in (TYPE, TYPEDO):
                if self.last:
                    self._take(self.bits & 7)
                    self.mode = CHECK
                    continue
                self._need(3)
                # The code tables are rebuilt from here on restore: keep the bit state and
                # the header bytes that follow.
                self.cap_hold, self.cap_bits = self.hold & 0xFFFFFFFF, self.bits
                self.header = bytearray()
                self.capturing = False
                self.last = self._take(1)
                t = self._take(2)
                if t == 0:
                    self.mode = STORED
                elif t == 1:
                    self.lcode, self.dcode = _fixed()
                    self.mode = LEN
                    self._tables_built()
                elif t == 2:
                    self.capturing = True
                    self.mode = TABLE
                else:
                    raise InflateError("invalid block type")
            elif m == STORED:
                self._take(self.bits & 7)
                self._need(32)
                if (self.hold & 0xFFFF) != ((self.hold >> 16) ^ 0xFFFF):
                    raise InflateError("invalid stored block lengths")
                self.length = self.hold & 0xFFFF
                self.hold = self.bits = 0
                self.mode = COPY
            elif m == COPY:
                if self.length:
                    n = min(self.length, len(self._in) - self._pos)
                    if n == 0:
                        raise _NeedInput()
                    self.out += self._in[self._pos:self._pos + n]
                    self._pos += n
                    self.length -= n
                    continue
                self.mode = TYPE
                self.block_ends.append(self.consumed + self._pos)
            elif m == TABLE:
                self._need(14)
                self.nlen = self._take(5) + 257
                self.ndist = self._take(5) + 1
                self.ncode = self._take(4) + 4
                if self.nlen > 286 or self.ndist > 30:
                    raise InflateError("too many length or distance symbols")
                self.have = 0
                self.lens = [0] * 320
                self.mode = LENLENS
            elif m == LENLENS:
                while self.have < self.ncode:
                    self._need(3)
                    self.lens[_ORDER[self.have]] = self._take(3)
                    self.have += 1
                self.lcode = _Code(self.lens[:19])
                self.have = 0
                self.mode = CODELENS
            elif m == CODELENS:
                total = self.nlen + self.ndist
                while self.have < total:
                    sym, n = self._symbol(self.lcode)
                    if sym < 16:
                        self._take(n)
                        self.lens[self.have] = sym
                        self.have += 1
                        continue
                    if sym == 16:
                        self._need(n + 2)
                        self._take(n)
                        if self.have == 0:
                            raise InflateError("invalid bit length repeat")
                        val, rep = self.lens[self.have - 1], 3 + self._take(2)
                    elif sym == 17:
                        self._need(n + 3)
                        self._take(n)
                        val, rep = 0, 3 + self._take(3)
                    else:
                        self._need(n + 7)
                        self._take(n)
                        val, rep = 0, 11 + self._take(7)
                    if self.have + rep > total:
                        raise InflateError("invalid bit length repeat")
                    for _ in range(rep):
                        self.lens[self.have] = val
                        self.have += 1
                self.lcode = _Code(self.lens[:self.nlen])
                self.dcode = _Code(self.lens[self.nlen:total])
                self.capturing = False
                self.mode = LEN
                self._tables_built()
            elif m == LEN:
                sym, n = self._symbol(self.lcode)
                self._take(n)
                if sym < 256:
                    self.out.append(sym)
                elif sym == 256:
                    self.mode = TYPE
                    self.block_ends.append(self.consumed + self._pos)
                else:
                    if sym > 285:
                        raise InflateError("invalid literal/length code")
                    self.length = _LBASE[sym - 257]
                    self.extra = _LEXT[sym - 257]
                    self.mode = LENEXT
            elif m == LENEXT:
                if self.extra:
                    self._need(self.extra)
                    self.length += self._take(self.extra)
                self.mode = DIST
            elif m == DIST:
                sym, n = self._symbol(self.dcode)
                if sym > 29:
                    raise InflateError("invalid distance code")
                self._take(n)
                self.offset = _DBASE[sym]
                self.extra = _DEXT[sym]
                self.mode = DISTEXT
            elif m == DISTEXT:
                if self.extra:
                    self._need(self.extra)
                    self.offset += self._take(self.extra)
                if self.offset > len(self.out):
                    raise InflateError("invalid distance too far back")
                self.mode = MATCH
            elif m == MATCH:
                src = len(self.out) - self.offset
                for i in range(self.length):
                    self.out.append(self.out[src + i])
                self.length = 0
                self.mode = LEN
            elif m == CHECK:
                if self.wrap:
                    self._need(32)
                    self.hold = self.bits = 0
                self.mode = DONE
            elif m == DONE:
                return
            else:
                raise InflateError("invalid mode %d" % m)

    # -- checkpoints -------------------------------------------------------------------

    def checkpoint(self):
        """The state, in the checkpoint layout, as it stands after the latest call."""
        hdr = bytes(self.header)
        if len(hdr) > HEADER_AREA:
            raise InflateError("block header longer than the checkpoint area")
        m = 8 + len(hdr)
        body = struct.pack("<BBBIIIII4s4sHII", self.mode, self.extra, self.wrap, self.hold & 0xFFFFFFFF,
                           self.bits, self.length, self.offset, self.last, self.trailer, b"\0" * 4, m,
                           self.cap_hold, self.cap_bits)
        return struct.pack("<H", len(body) + len(hdr)) + body + hdr

    @classmethod
    def restore(cls, ckpt, window=b""):
        """A fresh inflater in the state a checkpoint reports, with the output that came
        before it as window."""
        f = parse_checkpoint(ckpt)
        inf = cls(wrap=0, window=window)
        inf.hold, inf.bits = f["replay_hold"], f["replay_bits"]
        inf.replay = True
        inf.feed(f["saved"])
        inf.replay = False
        inf.consumed = 0
        inf.mode, inf.last, inf.wrap = f["mode"], f["last"], f["wrap"]
        inf.hold, inf.bits = f["hold"], f["bits"]
        inf.length, inf.offset, inf.extra = f["length"], f["offset"], f["extra"]
        inf.trailer = f["trailer"]
        return inf


def parse_checkpoint(ckpt):
    """The fields of a checkpoint; InflateError when they do not hold together."""
    if len(ckpt) < CHECKPOINT_FIXED + 8:
        raise InflateError("checkpoint too short")
    (rest,) = struct.unpack_from("<H", ckpt, 0)
    if rest + 2 > len(ckpt):
        raise InflateError("checkpoint length past its area")
    mode, extra, wrap, hold, bits, length, offset, last, trailer, _, m, rh, rb = struct.unpack_from(
        "<BBBIIIII4s4sHII", ckpt, 2)
    if mode > SYNC:
        raise InflateError("mode out of range")
    if bits > 32 or rb > 32:
        raise InflateError("bit count over 32")
    if m < 8 or CHECKPOINT_FIXED + m > rest + 2:
        raise InflateError("saved input longer than the checkpoint")
    return {"mode": mode, "last": last, "wrap": wrap, "hold": hold, "bits": bits, "length": length,
            "offset": offset, "extra": extra, "trailer": trailer, "m": m, "replay_hold": rh,
            "replay_bits": rb, "saved": bytes(ckpt[CHECKPOINT_FIXED + 8:CHECKPOINT_FIXED + m])}
