#!/usr/bin/env python3
"""bt_audio_peer: a hands-free or headset unit (or an audio gateway) that is the host of one
controller of bt_controller_emu, run by a line script. See README.md."""

import argparse
import os
import re
import socket
import struct
import sys
import threading
import time

T0 = time.monotonic()
SCALE = float(os.environ.get("PLATFORM_TIME_SCALE", "1") or "1")
if SCALE <= 0:
    SCALE = 1.0


class ScriptError(Exception):
    pass


def ms():
    return (time.monotonic() - T0) * 1000.0


def addr_text(b):
    return ":".join("%02X" % x for x in reversed(b))


def addr_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError("bad address %r" % text)
    return bytes(int(p, 16) for p in reversed(parts))


def num(text):
    return int(text, 0)


def show(data):
    """A received or sent text with its control characters visible."""
    out = []
    for c in data:
        if c == 0x0D:
            out.append("\\r")
        elif c == 0x0A:
            out.append("\\n")
        elif c == 0x5C:
            out.append("\\\\")
        elif 0x20 <= c < 0x7F:
            out.append(chr(c))
        else:
            out.append("\\x%02x" % c)
    return "".join(out)


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


# ---------------------------------------------------------------------------------------------
# SDP data elements (big-endian)

BASE_UUID = bytes.fromhex("0000000000001000800000805F9B34FB")


def uuid128(u):
    if isinstance(u, int):
        return struct.pack(">I", u) + BASE_UUID[4:]
    return bytes(u)


def de_header(dtype, size):
    """Type descriptor and length for a variable-size element."""
    if size < 0x100:
        return bytes([dtype << 3 | 5, size])
    if size < 0x10000:
        return bytes([dtype << 3 | 6]) + struct.pack(">H", size)
    return bytes([dtype << 3 | 7]) + struct.pack(">I", size)


def de_uint(v, n):
    idx = {1: 0, 2: 1, 4: 2, 8: 3}[n]
    return bytes([1 << 3 | idx]) + v.to_bytes(n, "big")


def de_u8(v):
    return de_uint(v, 1)


def de_u16(v):
    return de_uint(v, 2)


def de_u32(v):
    return de_uint(v, 4)


def de_uuid16(v):
    return bytes([3 << 3 | 1]) + struct.pack(">H", v)


def de_text(s):
    b = s.encode("utf-8")
    return de_header(4, len(b)) + b


def de_bool(v):
    return bytes([5 << 3, 1 if v else 0])


def de_seq(items):
    body = b"".join(items)
    return de_header(6, len(body)) + body


class DE:
    """A parsed data element: type number and value (int, bytes, str, bool or a list)."""

    __slots__ = ("t", "v", "n")

    def __init__(self, t, v, n=0):
        self.t = t
        self.v = v
        self.n = n  # the value's size in bytes

    def __repr__(self):
        return "DE(%d,%r)" % (self.t, self.v)


def de_parse(buf, pos=0, end=None, depth=0):
    """Parses one element at pos; returns (DE, next position). Raises ValueError on bad input."""
    if end is None:
        end = len(buf)
    if depth > 16:
        raise ValueError("data elements nested too deep")
    if pos >= end:
        raise ValueError("data element missing")
    d = buf[pos]
    t, si = d >> 3, d & 7
    pos += 1
    if t == 0:
        return DE(0, None), pos
    if si < 5:
        n = 1 << si
    else:
        ln = {5: 1, 6: 2, 7: 4}[si]
        if pos + ln > end:
            raise ValueError("data element length cut")
        n = int.from_bytes(buf[pos:pos + ln], "big")
        pos += ln
    if pos + n > end:
        raise ValueError("data element longer than its container")
    raw = bytes(buf[pos:pos + n])
    if t in (1, 2):
        if si >= 5:
            raise ValueError("integer with a length field")
        v = int.from_bytes(raw, "big", signed=(t == 2))
    elif t == 3:
        if n not in (2, 4, 16):
            raise ValueError("bad UUID size")
        v = raw
    elif t in (4, 8):
        v = raw.decode("utf-8", "replace")
    elif t == 5:
        v = bool(raw[0]) if n else False
    elif t in (6, 7):
        v = []
        p = pos
        while p < pos + n:
            e, p = de_parse(buf, p, pos + n, depth + 1)
            v.append(e)
    else:
        raise ValueError("unknown data element type %d" % t)
    return DE(t, v, n), pos + n


def de_uuids(e, out):
    if e.t == 3:
        out.add(uuid128(int.from_bytes(e.v, "big")) if len(e.v) < 16 else e.v)
    elif e.t in (6, 7):
        for x in e.v:
            de_uuids(x, out)


def short_uuid(u):
    if u[4:] == BASE_UUID[4:]:
        v = int.from_bytes(u[:4], "big")
        return "%04x" % v if v < 0x10000 else "%08x" % v
    return u.hex()


# ---------------------------------------------------------------------------------------------
# Service records

def record(handle, classes, channel=None, profile=None, name="", extra=None, psm=None):
    attrs = {0x0000: de_u32(handle), 0x0001: de_seq([de_uuid16(c) for c in classes])}
    if channel is not None:
        attrs[0x0004] = de_seq([de_seq([de_uuid16(0x0100)]),
                                de_seq([de_uuid16(0x0003), de_u8(channel)])])
    elif psm is not None:
        attrs[0x0004] = de_seq([de_seq([de_uuid16(0x0100), de_u16(psm)]), extra.pop("proto")])
    attrs[0x0005] = de_seq([de_uuid16(0x1002)])
    attrs[0x0006] = de_seq([de_u16(0x656E), de_u16(0x006A), de_u16(0x0100)])
    if profile:
        attrs[0x0009] = de_seq([de_seq([de_uuid16(profile[0]), de_u16(profile[1])])])
    if name:
        attrs[0x0100] = de_text(name)
    for k, v in (extra or {}).items():
        attrs[k] = v
    return attrs


def record_uuids(attrs):
    out = set()
    for v in attrs.values():
        e, _ = de_parse(v)
        de_uuids(e, out)
    return out


# ---------------------------------------------------------------------------------------------
# RFCOMM frame check sequence (TS 07.10: reflected CRC-8, polynomial x^8 + x^2 + x + 1)

CRC_TABLE = []
for _i in range(256):
    _c = _i
    for _ in range(8):
        _c = (_c >> 1) ^ 0xE0 if _c & 1 else _c >> 1
    CRC_TABLE.append(_c)


def crc16(data):
    """L2CAP's frame check: CRC-16 x^16 + x^15 + x^2 + 1, bit-reversed, initial value 0."""
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


def fcs(data):
    c = 0xFF
    for b in data:
        c = CRC_TABLE[c ^ b]
    return 0xFF - c


def fcs_ok(data, f):
    c = 0xFF
    for b in data:
        c = CRC_TABLE[c ^ b]
    return CRC_TABLE[c ^ f] == 0xCF


SABM, UA, DM, DISC, UIH = 0x2F, 0x63, 0x0F, 0x43, 0xEF
PF = 0x10
M_PN, M_TEST, M_FCON, M_FCOFF, M_MSC, M_NSC, M_RPN, M_RLS = (0x80, 0x20, 0xA0, 0x60, 0xE0,
                                                              0x10, 0x90, 0x50)
MUX_NAMES = {M_PN: "PN", M_TEST: "TEST", M_FCON: "FCON", M_FCOFF: "FCOFF", M_MSC: "MSC",
             M_NSC: "NSC", M_RPN: "RPN", M_RLS: "RLS"}


class L2Chan:
    def __init__(self, link, lcid, psm):
        self.link = link
        self.lcid = lcid
        self.rcid = 0
        self.psm = psm
        self.state = "wait-connect"
        self.in_mtu = link.mtu
        self.out_mtu = 672
        self.conf_out = False  # our request answered with success
        self.conf_in = False  # their request answered by us with success
        self.owner = None  # the upper layer: on_open(ch), on_data(ch, data), on_close(ch)
        self.rfcomm = None  # the RFCOMM session on a PSM 3 channel
        self.want_mode = 0  # 3: enhanced retransmission mode, in both directions
        self.mode = 0
        self.mps_out = 1000
        self.tx_seq = 0
        self.next_rx = 0
        self.sdu = None  # an SDU being reassembled: [expected length, bytes]
        self.remote_win = 63  # I-frames the far side takes before it acknowledges
        self.acked = 0  # the far side's last ReqSeq
        self.tx_queue = []  # (SAR, payload) waiting for the far side's window
        self.result = None
        self.ident = 0


class Link:
    def __init__(self, handle, addr):
        self.handle = handle
        self.addr = addr
        self.rx = b""  # L2CAP reassembly
        self.rx_len = -1
        self.chans = {}
        self.rfcomm = None
        self.sdp_rsp = None
        self.encrypted = False
        self.mtu = 672  # the L2CAP MTU we offer


class Dlc:
    def __init__(self, sess, dlci):
        self.sess = sess
        self.dlci = dlci
        self.state = "closed"
        self.cfc = False
        self.tx_credits = 0
        self.rx_credits = 0
        self.init_credits = 0
        self.mtu = 127
        self.pending = []  # frames held for credits
        self.msc_done = False
        self.lines = b""


class Session:
    """One RFCOMM multiplexer on an L2CAP channel."""

    def __init__(self, chan, initiator):
        self.chan = chan
        self.initiator = initiator
        self.state = "closed"
        self.dlcs = {}


class Peer:
    def __init__(self, opts):
        self.o = opts
        self.lock = threading.RLock()
        self.cond = threading.Condition(self.lock)
        self.events = []  # every logged line, for the `event` step
        self.lines = []  # lines received on the audio connection
        self.sock = None
        self.out = open(opts.log, "a", buffering=1) if opts.log else sys.stderr
        self.cmd_credits = 1
        self.cmd_queue = []
        self.cmd_waiting = {}
        self.acl_mtu = 1021
        self.acl_free = 8
        self.acl_queue = []
        self.acl_out = {}  # ACL packets per handle the controller has not completed yet
        self.links = {}
        self.sco = {}
        self.next_cid = 0x0040
        self.next_ident = 1
        self.pending_sig = {}
        self.keys = {}
        self.bdaddr = b"\0" * 6
        self.sco_policy = {"esco": ("accept", None), "sco": ("accept", None)}
        self.dlc = None  # the audio connection the script's send/expect use
        self.closed = False
        self.records = {}
        self.servers = {}  # RFCOMM server channel -> purpose
        self.sdp_found = []
        self.next_handle = 0x00010000
        self.setup_records()
        self.sdp_server = SdpServer(self)
        self.sdp_client = SdpClient(self)
        self.rfcomm = Rfcomm(self)
        self.avdtp = Avdtp(self) if opts.a2dp_sink else None
        self.avctp = Avctp(self) if opts.avrcp_ct else None
        self.browse = Avctp(self, browsing=True) if opts.avrcp_ct else None
        self.cur_link = None
        self.had_link = False

    # -- logging ---------------------------------------------------------------------------

    def log(self, text):
        with self.lock:
            self.out.write("%9.1f %s\n" % (ms(), text))
            self.out.flush()
            self.events.append(text)
            self.cond.notify_all()

    # -- service records -------------------------------------------------------------------

    def add_record(self, attrs):
        h = self.next_handle
        self.next_handle += 1
        attrs[0x0000] = de_u32(h)
        self.records[h] = attrs
        return h

    def setup_records(self):
        o = self.o
        ch = o.channel
        if o.role == "hf":
            self.add_record(record(0, [0x111E, 0x1203], ch, (0x111E, o.version), "Hands-Free unit",
                                   {0x0311: de_u16(o.features & 0x1F)}))
        elif o.role == "hs":
            classes = [0x1131, 0x1108, 0x1203] if o.hsp12 else [0x1108, 0x1203]
            self.add_record(record(0, classes, ch, (0x1108, 0x0102), "Headset",
                                   {0x0302: de_bool(True)}))
        elif o.role == "ag":
            self.add_record(record(0, [0x111F, 0x1203], ch, (0x111E, o.version),
                                   "Voice gateway",
                                   {0x0301: de_u8(1), 0x0311: de_u16(o.features & 0x1F)}))
        elif o.role == "hsag":
            self.add_record(record(0, [0x1112, 0x1203], ch, (0x1108, 0x0102), "Headset gateway"))
        self.servers[ch] = o.role
        if o.a2dp_sink:
            self.add_record({
                0x0001: de_seq([de_uuid16(0x110B)]),
                0x0004: de_seq([de_seq([de_uuid16(0x0100), de_u16(0x0019)]),
                                de_seq([de_uuid16(0x0019), de_u16(o.avdtp_version)])]),
                0x0005: de_seq([de_uuid16(0x1002)]),
                0x0009: de_seq([de_seq([de_uuid16(0x110D), de_u16(0x0102)])]),
                0x0100: de_text("Audio sink"),
                0x0311: de_u16(0x0001)})
        if o.avrcp_ct:
            self.add_record({
                0x0001: de_seq([de_uuid16(0x110E), de_uuid16(0x110F)]),
                0x0004: de_seq([de_seq([de_uuid16(0x0100), de_u16(0x0017)]),
                                de_seq([de_uuid16(0x0017), de_u16(0x0103)])]),
                0x0005: de_seq([de_uuid16(0x1002)]),
                0x0009: de_seq([de_seq([de_uuid16(0x110E), de_u16(0x0104)])]),
                0x000D: de_seq([de_seq([de_seq([de_uuid16(0x0100), de_u16(0x001B)]),
                                        de_seq([de_uuid16(0x0017), de_u16(0x0103)])])]),
                0x0100: de_text("Remote control"),
                0x0311: de_u16(0x0041)})  # category 1, browsing

    # -- HCI transport ---------------------------------------------------------------------

    def open(self):
        host, _, port = self.o.emu.rpartition(":")
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection((host or "127.0.0.1", int(port)), timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(None)
        self.sock.sendall(struct.pack("<I", 115200))
        threading.Thread(target=self.reader, daemon=True).start()

    def write(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            self.log("hci write failed: %s" % e)

    def reader(self):
        buf = b""
        try:
            while True:
                d = self.sock.recv(65536)
                if not d:
                    break
                buf += d
                while buf:
                    t = buf[0]
                    if t == 4 and len(buf) >= 3 and len(buf) >= 3 + buf[2]:
                        n = 3 + buf[2]
                        pkt, buf = buf[1:n], buf[n:]
                        with self.lock:
                            self.on_event(pkt[0], pkt[2:])
                    elif t == 2 and len(buf) >= 5:
                        n = 5 + struct.unpack_from("<H", buf, 3)[0]
                        if len(buf) < n:
                            break
                        pkt, buf = buf[1:n], buf[n:]
                        with self.lock:
                            self.on_acl(pkt)
                    elif t == 3 and len(buf) >= 4:
                        n = 4 + buf[3]
                        if len(buf) < n:
                            break
                        buf = buf[n:]
                    elif t in (2, 3, 4):
                        break
                    else:
                        self.log("hci: unexpected byte 0x%02x, dropped" % t)
                        buf = buf[1:]
        except OSError:
            pass
        except Exception as e:  # a bug must show in the log, not kill the peer silently
            import traceback
            self.log("internal error: %s" % traceback.format_exc().replace("\n", " | "))
        self.log("hci closed")
        with self.lock:
            self.closed = True
            self.cond.notify_all()

    # -- HCI commands ----------------------------------------------------------------------

    def cmd(self, opcode, params=b"", cb=None):
        """Queues a command; cb(opcode, event, params) runs on its Command Complete/Status."""
        self.cmd_queue.append((opcode, bytes(params), cb))
        self.cmd_flush()

    def cmd_flush(self):
        while self.cmd_credits > 0 and self.cmd_queue:
            opcode, params, cb = self.cmd_queue.pop(0)
            self.cmd_credits -= 1
            self.cmd_waiting.setdefault(opcode, []).append(cb)
            self.write(bytes([1]) + struct.pack("<HB", opcode, len(params)) + params)

    def cmd_wait(self, opcode, params=b"", timeout=5.0):
        box = []

        def done(op, ev, p):
            box.append((ev, p))
            self.cond.notify_all()

        with self.lock:
            self.cmd(opcode, params, done)
            if not self.cond.wait_for(lambda: box or self.closed, timeout):
                raise ScriptError("no answer to HCI command 0x%04x" % opcode)
            if not box:
                raise ScriptError("controller gone")
            return box[0]

    def cmd_ok(self, opcode, params=b""):
        ev, p = self.cmd_wait(opcode, params)
        if not p or p[0] != 0:
            raise ScriptError("HCI command 0x%04x failed: status 0x%02x" % (opcode, p[0] if p else -1))
        return p

    def cmd_done(self, opcode, ev, p):
        cbs = self.cmd_waiting.get(opcode)
        cb = cbs.pop(0) if cbs else None
        if cb:
            cb(opcode, ev, p)
        elif ev == 0x0F and p and p[0]:
            self.log("hci command 0x%04x status 0x%02x" % (opcode, p[0]))

    def bring_up(self):
        self.cmd_ok(0x0C03)
        p = self.cmd_ok(0x1009)
        self.bdaddr = p[1:7]
        p = self.cmd_ok(0x1005)
        self.acl_mtu, _, self.acl_free, _ = struct.unpack_from("<HBHH", p, 1)
        self.cmd_ok(0x0C01, bytes.fromhex("ffffffffffbfff3d"))
        self.cmd_ok(0x0C56, b"\x01")
        name = self.o.name.encode()[:247]
        self.cmd_ok(0x0C13, name + b"\0" * (248 - len(name)))
        cod = {"hf": 0x200408, "hs": 0x200404, "ag": 0x5A020C, "hsag": 0x5A020C}[self.o.role]
        self.cmd_ok(0x0C24, cod.to_bytes(3, "little"))
        self.cmd_ok(0x0C26, struct.pack("<H", 0x0060))
        self.cmd_ok(0x0C18, struct.pack("<H", 0x0C80))  # 2 s: a missing unit fails a step soon
        self.cmd_ok(0x0C1A, b"\x03")
        self.log("up %s role %s channel %d acl %d/%d" % (addr_text(self.bdaddr), self.o.role,
                                                          self.o.channel, self.acl_mtu,
                                                          self.acl_free))

    # -- HCI events ------------------------------------------------------------------------

    def on_event(self, code, p):
        if code == 0x0E and len(p) >= 3:
            self.cmd_credits = p[0]
            op = struct.unpack_from("<H", p, 1)[0]
            if op:
                self.cmd_done(op, code, p[3:])
            self.cmd_flush()
        elif code == 0x0F and len(p) >= 4:
            self.cmd_credits = p[1]
            op = struct.unpack_from("<H", p, 2)[0]
            if op:
                self.cmd_done(op, code, p[0:1])
            self.cmd_flush()
        elif code == 0x13 and len(p) >= 1:
            for i in range(p[0]):
                if len(p) < 5 + 4 * i:
                    break
                h, n = struct.unpack_from("<HH", p, 1 + 4 * i)
                if h in self.links:
                    n = min(n, self.acl_out.get(h, 0))
                    self.acl_out[h] = self.acl_out.get(h, 0) - n
                    self.acl_free += n
            self.acl_flush()
        elif code == 0x04 and len(p) >= 10:
            a, ltype = p[0:6], p[9]
            if ltype == 1:
                self.log("acl request from %s" % addr_text(a))
                self.cmd(0x0409, a + b"\x01")
            else:
                self.sco_request(a, ltype)
        elif code == 0x03 and len(p) >= 11:
            st, h, a, ltype = p[0], struct.unpack_from("<H", p, 1)[0], p[3:9], p[9]
            if ltype == 1:
                if st == 0:
                    self.links[h] = Link(h, a)
                    self.links[h].mtu = self.o.mtu
                    self.had_link = True
                    if self.o.lsto:
                        # Only the master may set it; as slave the controller refuses, which is logged.
                        self.cmd(0x0C37, struct.pack("<HH", h, max(1, int(self.o.lsto / 0.625))))
                    self.cur_link = self.links[h]
                    self.log("acl up %s handle %d" % (addr_text(a), h))
                else:
                    self.log("acl failed %s status 0x%02x" % (addr_text(a), st))
            else:
                self.sco_complete(st, h, a, ltype, None)
        elif code == 0x2C and len(p) >= 10:
            st, h, a, ltype = p[0], struct.unpack_from("<H", p, 1)[0], p[3:9], p[9]
            self.sco_complete(st, h, a, ltype, p[10:])
        elif code == 0x2D and len(p) >= 3:
            self.log("sco changed status 0x%02x handle %d" % (p[0], struct.unpack_from("<H", p, 1)[0]))
        elif code == 0x05 and len(p) >= 4:
            st, h, reason = p[0], struct.unpack_from("<H", p, 1)[0], p[3]
            if h in self.sco:
                del self.sco[h]
                self.log("sco down handle %d reason 0x%02x" % (h, reason))
            elif h in self.links:
                self.link_gone(self.links.pop(h), reason)
        elif code == 0x17 and len(p) >= 6:
            a = bytes(p[0:6])
            if a in self.keys:
                self.cmd(0x040B, a + self.keys[a])
            else:
                self.cmd(0x040C, a)
        elif code == 0x18 and len(p) >= 22:
            self.keys[bytes(p[0:6])] = bytes(p[6:22])
            self.log("link key from %s type 0x%02x" % (addr_text(p[0:6]), p[22] if len(p) > 22 else 0))
        elif code == 0x16 and len(p) >= 6:
            pin = self.o.pin.encode()
            self.cmd(0x040D, p[0:6] + bytes([len(pin)]) + pin + b"\0" * (16 - len(pin)))
        elif code == 0x31 and len(p) >= 6:
            self.cmd(0x042B, p[0:6] + bytes([self.o.io, 0, self.o.auth]))
        elif code == 0x32 and len(p) >= 9:
            self.log("io capability of %s: %d %d %d" % (addr_text(p[0:6]), p[6], p[7], p[8]))
        elif code == 0x33 and len(p) >= 6:
            self.cmd(0x042C, p[0:6])
        elif code == 0x34 and len(p) >= 6:
            self.cmd(0x042F, p[0:6])
        elif code == 0x36 and len(p) >= 7:
            self.log("simple pairing %s status 0x%02x" % (addr_text(p[1:7]), p[0]))
        elif code == 0x06 and len(p) >= 3:
            self.log("authentication handle %d status 0x%02x" % (struct.unpack_from("<H", p, 1)[0], p[0]))
        elif code == 0x08 and len(p) >= 4:
            h = struct.unpack_from("<H", p, 1)[0]
            if h in self.links:
                self.links[h].encrypted = bool(p[3])
            self.log("encryption handle %d status 0x%02x %s" % (h, p[0], "on" if p[3] else "off"))
        elif code == 0x10:
            self.log("hardware error 0x%02x" % (p[0] if p else 0))

    # -- SCO / eSCO ------------------------------------------------------------------------

    def sco_request(self, a, ltype):
        kind = "esco" if ltype == 2 else "sco"
        what, arg = self.sco_policy[kind]
        self.log("sco request from %s type %s, %s" % (addr_text(a), kind, what))
        if what == "accept":
            pkt = arg if arg is not None else 0x03FF
            self.cmd(0x0429, a + struct.pack("<IIHHBH", 8000, 8000, 0xFFFF, 0x0060, 0xFF, pkt))
        elif what == "refuse":
            self.cmd(0x042A, a + bytes([arg if arg is not None else 0x0D]))
        # "ignore": no answer, the controller's accept time-out ends it

    def sco_complete(self, st, h, a, ltype, rest):
        kind = "esco" if ltype == 2 else "sco"
        if st == 0:
            self.sco[h] = (a, kind)
            extra = ""
            if rest and len(rest) >= 7:
                extra = " interval %d window %d rx %d tx %d air 0x%02x" % (
                    rest[0], rest[1], struct.unpack_from("<H", rest, 2)[0],
                    struct.unpack_from("<H", rest, 4)[0], rest[6])
            self.log("sco up %s handle %d type %s%s" % (addr_text(a), h, kind, extra))
        else:
            self.log("sco failed %s type %s status 0x%02x" % (addr_text(a), kind, st))

    # -- ACL and L2CAP ---------------------------------------------------------------------

    def acl_send(self, link, cid, payload):
        pdu = struct.pack("<HH", len(payload), cid) + payload
        first = True
        while True:
            part, pdu = pdu[:self.acl_mtu], pdu[self.acl_mtu:]
            pb = 0x2000 if first else 0x1000
            self.acl_queue.append(bytes([2]) + struct.pack("<HH", link.handle | pb, len(part)) + part)
            first = False
            if not pdu:
                break
        self.acl_flush()

    def acl_flush(self):
        while self.acl_free > 0 and self.acl_queue:
            self.acl_free -= 1
            pkt = self.acl_queue.pop(0)
            h = struct.unpack_from("<H", pkt, 1)[0] & 0x0FFF
            self.acl_out[h] = self.acl_out.get(h, 0) + 1
            self.write(pkt)

    def on_acl(self, pkt):
        hf, n = struct.unpack_from("<HH", pkt)
        h, pb = hf & 0x0FFF, (hf >> 12) & 3
        data = pkt[4:4 + n]
        link = self.links.get(h)
        if link is None:
            self.log("acl data on unknown handle %d dropped" % h)
            return
        if pb in (0, 2):
            if link.rx:
                self.log("l2cap: start while %d bytes were pending, dropped them" % len(link.rx))
            link.rx = data
        elif pb == 1:
            if not link.rx:
                self.log("l2cap: stray continuation dropped")
                return
            link.rx += data
        while len(link.rx) >= 4:
            ln, cid = struct.unpack_from("<HH", link.rx)
            if len(link.rx) < 4 + ln:
                return
            frame, link.rx = link.rx[4:4 + ln], link.rx[4 + ln:]
            if cid == 1:
                self.on_signal(link, frame)
            else:
                ch = link.chans.get(cid)
                if ch is None or ch.state != "open":
                    self.log("l2cap data on closed cid 0x%04x dropped" % cid)
                elif ch.mode == 3:
                    self.ertm_rx(ch, frame)
                elif len(frame) > ch.in_mtu:
                    self.log("l2cap: %d bytes over our MTU %d dropped" % (len(frame), ch.in_mtu))
                else:
                    ch.owner.on_data(ch, frame)

    def sig(self, link, code, body, ident=None):
        if ident is None:
            ident = self.next_ident
            self.next_ident = self.next_ident % 255 + 1
        self.acl_send(link, 1, struct.pack("<BBH", code, ident, len(body)) + body)
        return ident

    def on_signal(self, link, frame):
        pos = 0
        while pos + 4 <= len(frame):
            code, ident, ln = struct.unpack_from("<BBH", frame, pos)
            body = frame[pos + 4:pos + 4 + ln]
            pos += 4 + ln
            if len(body) < ln:
                self.log("l2cap: signal cut short")
                return
            self.on_sig(link, code, ident, body)

    def chan_by_rcid(self, link, rcid):
        for ch in link.chans.values():
            if ch.rcid == rcid:
                return ch
        return None

    def on_sig(self, link, code, ident, b):
        if code == 0x02 and len(b) >= 4:  # connection request
            psm, scid = struct.unpack_from("<HH", b)
            owner = self.psm_owner(psm)
            if owner is None:
                self.log("l2cap connect psm 0x%04x refused" % psm)
                self.sig(link, 0x03, struct.pack("<HHHH", 0, scid, 2, 0), ident)
                return
            why = owner.refuse(link) if hasattr(owner, "refuse") else 0
            if why:
                self.log("l2cap connect psm 0x%04x refused %d" % (psm, why))
                self.sig(link, 0x03, struct.pack("<HHHH", 0, scid, why, 0), ident)
                return
            ch = L2Chan(link, self.alloc_cid(), psm)
            ch.rcid = scid
            ch.owner = owner
            ch.want_mode = 3 if getattr(owner, "ertm", False) else 0
            if getattr(owner, "mtu", 0):
                ch.in_mtu = owner.mtu
            ch.state = "config"
            link.chans[ch.lcid] = ch
            self.log("l2cap connect psm 0x%04x cid 0x%04x from %s" % (psm, ch.lcid, addr_text(link.addr)))
            self.sig(link, 0x03, struct.pack("<HHHH", ch.lcid, scid, 0, 0), ident)
            self.send_config(ch)
        elif code == 0x03 and len(b) >= 8:  # connection response
            dcid, scid, result, status = struct.unpack_from("<HHHH", b)
            ch = link.chans.get(scid)
            if ch is None or ch.state != "wait-connect":
                return
            if result == 1:
                return
            if result != 0:
                ch.state = "closed"
                ch.result = result
                del link.chans[scid]
                self.log("l2cap connect psm 0x%04x refused %d" % (ch.psm, result))
                self.cond.notify_all()
                return
            ch.rcid = dcid
            ch.state = "config"
            self.send_config(ch)
        elif code == 0x04 and len(b) >= 4:  # configuration request
            dcid, flags = struct.unpack_from("<HH", b)
            ch = link.chans.get(dcid)
            if ch is None:
                self.sig(link, 0x01, struct.pack("<HHH", 2, dcid, 0), ident)
                return
            result, opts = self.parse_config(ch, b[4:])
            self.sig(link, 0x05, struct.pack("<HHH", ch.rcid, flags & 1, result) + opts, ident)
            if result == 0 and not flags & 1:
                ch.conf_in = True
                self.check_open(ch)
        elif code == 0x05 and len(b) >= 6:  # configuration response
            scid, flags, result = struct.unpack_from("<HHH", b)
            ch = link.chans.get(scid)
            if ch is None:
                return
            if result == 0:
                ch.conf_out = True
                self.check_open(ch)
            else:
                self.log("l2cap config of cid 0x%04x refused %d" % (ch.lcid, result))
                self.l2_disconnect(ch)
        elif code == 0x06 and len(b) >= 4:  # disconnection request
            dcid, scid = struct.unpack_from("<HH", b)
            self.sig(link, 0x07, struct.pack("<HH", dcid, scid), ident)
            ch = link.chans.pop(dcid, None)
            if ch:
                self.l2_closed(ch)
        elif code == 0x07 and len(b) >= 4:
            dcid, scid = struct.unpack_from("<HH", b)
            ch = link.chans.pop(scid, None)
            if ch:
                self.l2_closed(ch)
        elif code == 0x08:
            self.sig(link, 0x09, b, ident)
        elif code == 0x0A and len(b) >= 2:
            itype = struct.unpack_from("<H", b)[0]
            if itype == 1:
                self.sig(link, 0x0B, struct.pack("<HHH", 1, 0, 672), ident)
            elif itype == 2:
                # Enhanced retransmission mode and the FCS option for the browsing channel.
                self.sig(link, 0x0B, struct.pack("<HHI", 2, 0, 0x28 if self.avctp else 0), ident)
            else:
                self.sig(link, 0x0B, struct.pack("<HH", itype, 1), ident)
        elif code in (0x01, 0x09, 0x0B):
            if code == 0x01:
                self.log("l2cap command reject %s" % b.hex())
        else:
            self.log("l2cap signal 0x%02x not understood" % code)
            self.sig(link, 0x01, struct.pack("<H", 0), ident)

    def rfc_option(self, ch, response):
        # Retransmission and monitor time-outs go in responses only; requests carry zero.
        return struct.pack("<BBBBBHHH", 0x04, 9, 3, 10, 3, 2000 if response else 0,
                           12000 if response else 0, min(ch.in_mtu, self.o.mps))

    def parse_config(self, ch, opts):
        pos = 0
        unknown = b""
        bad = b""
        ertm = False
        while pos + 2 <= len(opts):
            t, ln = opts[pos], opts[pos + 1]
            v = opts[pos + 2:pos + 2 + ln]
            if t & 0x7F == 0x01 and ln == 2:
                ch.out_mtu = struct.unpack("<H", v)[0]
            elif t & 0x7F == 0x04 and ln >= 9 and v[0] == 3 and ch.want_mode == 3:
                ertm = True
                ch.remote_win = max(1, min(63, v[1]))
                ch.mps_out = max(1, struct.unpack_from("<H", v, 7)[0])
            elif t & 0x7F == 0x04 and ln >= 1 and v[0] != 0:
                bad = bytes([0x04, 9, 0]) + b"\0" * 8
            elif t & 0x7F in (0x02, 0x03, 0x05, 0x06, 0x07):
                pass
            elif not t & 0x80:
                unknown += bytes([t])
            pos += 2 + ln
        if unknown:
            return 3, unknown
        if ch.want_mode == 3 and not ertm:
            return 1, self.rfc_option(ch, False)
        if bad:
            return 1, bad
        if ertm:
            return 0, self.rfc_option(ch, True)
        return 0, b""

    def send_config(self, ch):
        opts = struct.pack("<BBH", 1, 2, ch.in_mtu)
        if ch.want_mode == 3:
            opts += self.rfc_option(ch, False)
        self.sig(ch.link, 0x04, struct.pack("<HH", ch.rcid, 0) + opts)

    def check_open(self, ch):
        if ch.conf_in and ch.conf_out and ch.state == "config":
            ch.state = "open"
            ch.mode = ch.want_mode
            self.log("l2cap open psm 0x%04x cid 0x%04x mtu %d/%d%s" % (
                ch.psm, ch.lcid, ch.in_mtu, ch.out_mtu, " ertm mps %d" % ch.mps_out if ch.mode == 3 else ""))
            ch.owner.on_open(ch)
            self.cond.notify_all()

    def alloc_cid(self):
        c = self.next_cid
        self.next_cid = 0x0040 + (self.next_cid - 0x003F) % 0xFF00
        return c

    def l2_connect(self, link, psm, owner, timeout=5.0, want_mode=0, mtu=0):
        ch = L2Chan(link, self.alloc_cid(), psm)
        ch.owner = owner
        ch.want_mode = want_mode
        if mtu:
            ch.in_mtu = mtu
        link.chans[ch.lcid] = ch
        self.sig(link, 0x02, struct.pack("<HH", psm, ch.lcid))
        if not self.cond.wait_for(lambda: ch.state in ("open", "closed") or self.closed, timeout):
            raise ScriptError("l2cap connect psm 0x%04x timed out" % psm)
        if ch.state != "open":
            raise ScriptError("l2cap connect psm 0x%04x failed (%s)" % (psm, ch.result))
        return ch

    def l2_disconnect(self, ch):
        if ch.state in ("open", "config"):
            ch.state = "closing"
            self.sig(ch.link, 0x06, struct.pack("<HH", ch.rcid, ch.lcid))

    def l2_closed(self, ch):
        was = ch.state
        ch.state = "closed"
        self.log("l2cap closed psm 0x%04x cid 0x%04x" % (ch.psm, ch.lcid))
        if was in ("open", "closing") and ch.owner:
            ch.owner.on_close(ch)
        self.cond.notify_all()

    def link_gone(self, link, reason):
        # The controller frees the buffers of a link that is gone, and what waits for it is lost.
        self.acl_free += self.acl_out.pop(link.handle, 0)
        self.acl_queue = [x for x in self.acl_queue if struct.unpack_from("<H", x, 1)[0] & 0x0FFF != link.handle]
        for ch in list(link.chans.values()):
            self.l2_closed(ch)
        link.chans.clear()
        for h, (a, _) in list(self.sco.items()):
            if a == link.addr:
                del self.sco[h]
        self.log("acl down %s reason 0x%02x" % (addr_text(link.addr), reason))

    def l2_write(self, ch, data):
        if ch.state != "open":
            return False
        if ch.mode == 3:
            self.ertm_write(ch, data)
        else:
            self.acl_send(ch.link, ch.rcid, data)
        return True

    # Enhanced retransmission mode: sequenced I-frames with segmentation and a CRC-16 frame
    # check; every I-frame received is acknowledged at once by an RR. Nothing is lost on
    # the emulator's air unless a test asks for it, so frames are never retransmitted.

    def ertm_frame(self, ch, body):
        hdr = struct.pack("<HH", len(body) + 2, ch.rcid)
        self.acl_send(ch.link, ch.rcid, body + struct.pack("<H", crc16(hdr + body)))

    def ertm_i(self, ch, sar, payload):
        ch.tx_queue.append((sar, payload))
        self.ertm_flush(ch)

    def ertm_flush(self, ch):
        # Only as many unacknowledged frames as the far side's window takes.
        while ch.tx_queue and (ch.tx_seq - ch.acked) % 64 < ch.remote_win:
            sar, payload = ch.tx_queue.pop(0)
            ctrl = ch.tx_seq << 1 | ch.next_rx << 8 | sar << 14
            ch.tx_seq = (ch.tx_seq + 1) % 64
            self.ertm_frame(ch, struct.pack("<H", ctrl) + payload)

    def ertm_write(self, ch, sdu):
        mps = ch.mps_out
        if len(sdu) <= mps:
            self.ertm_i(ch, 0, sdu)
            return
        first = max(1, mps - 2)
        self.ertm_i(ch, 1, struct.pack("<H", len(sdu)) + sdu[:first])
        rest = sdu[first:]
        while rest:
            part, rest = rest[:mps], rest[mps:]
            self.ertm_i(ch, 3 if rest else 2, part)

    def ertm_rx(self, ch, frame):
        if len(frame) < 4:
            self.log("l2cap ertm: frame too short, dropped")
            return
        body = frame[:-2]
        if crc16(struct.pack("<HH", len(frame), ch.lcid) + body) != struct.unpack_from("<H", frame, len(frame) - 2)[0]:
            self.log("l2cap ertm: bad FCS, frame dropped")
            return
        ctrl = struct.unpack_from("<H", body)[0]
        ch.acked = (ctrl >> 8) & 0x3F
        self.ertm_flush(ch)
        if ctrl & 1:
            if ctrl & 0x10:  # a poll: answer with the final bit
                self.ertm_frame(ch, struct.pack("<H", 1 | 0x80 | ch.next_rx << 8))
            return
        txseq, sar, payload = (ctrl >> 1) & 0x3F, ctrl >> 14, body[2:]
        if txseq != ch.next_rx:
            self.log("l2cap ertm: frame %d out of sequence (expected %d), rejected" % (txseq, ch.next_rx))
            self.ertm_frame(ch, struct.pack("<H", 1 | 1 << 2 | ch.next_rx << 8))
            return
        ch.next_rx = (ch.next_rx + 1) % 64
        self.ertm_frame(ch, struct.pack("<H", 1 | ch.next_rx << 8))
        sdu = None
        if sar == 0:
            sdu = payload
        elif sar == 1:
            if len(payload) < 2:
                self.log("l2cap ertm: start without its length, dropped")
                return
            ch.sdu = [struct.unpack_from("<H", payload)[0], payload[2:]]
        elif ch.sdu is None:
            self.log("l2cap ertm: segment without a start, dropped")
            return
        else:
            ch.sdu[1] += payload
            if sar == 2:
                want, sdu = ch.sdu
                ch.sdu = None
                if len(sdu) != want:
                    self.log("l2cap ertm: SDU of %d bytes announced as %d, dropped" % (len(sdu), want))
                    return
        if sdu is not None:
            if len(sdu) > ch.in_mtu:
                self.log("l2cap: %d bytes over our MTU %d dropped" % (len(sdu), ch.in_mtu))
                return
            ch.owner.on_data(ch, sdu)

    def psm_owner(self, psm):
        if psm == 0x0001:
            return self.sdp_server
        if psm == 0x0003:
            return self.rfcomm
        if psm == 0x0019 and self.avdtp:
            return self.avdtp
        if psm == 0x0017 and self.avctp:
            return self.avctp
        if psm == 0x001B and self.avctp:
            return self.browse
        return None

    def on_rfcomm_data(self, d, data):
        if self.dlc is None:
            self.dlc = d
        if d is not self.dlc:
            self.log("rfcomm data on dlci %d (not the audio connection): %s" % (d.dlci, show(data)))
            return
        d.lines += data
        while True:
            m = re.search(rb"[\r\n]", d.lines)
            if not m:
                break
            line, d.lines = d.lines[:m.start()], d.lines[m.end():]
            if line:
                text = line.decode("latin-1")
                self.lines.append(text)
                self.log("recv %s" % show(line))
        self.cond.notify_all()

    # -- links -----------------------------------------------------------------------------

    def link_to(self, a, timeout=10.0):
        for l in self.links.values():
            if l.addr == a:
                return l
        box = []

        def status(op, ev, p):
            box.append(p[0])
            self.cond.notify_all()

        self.cmd(0x0405, a + struct.pack("<HBBHB", 0xCC18, 1, 0, 0, 1), status)

        def ready():
            return self.closed or (box and box[0] != 0) or any(l.addr == a for l in self.links.values()) \
                or any(e.startswith("acl failed %s" % addr_text(a)) for e in self.events[mark:])

        mark = len(self.events)
        if not self.cond.wait_for(ready, timeout):
            raise ScriptError("page of %s timed out" % addr_text(a))
        for l in self.links.values():
            if l.addr == a:
                return l
        raise ScriptError("page of %s failed" % addr_text(a))


# ---------------------------------------------------------------------------------------------
# SDP server and client

class SdpServer:
    def __init__(self, peer):
        self.p = peer

    def on_open(self, ch):
        pass

    def on_close(self, ch):
        pass

    def on_data(self, ch, data):
        p = self.p
        if len(data) < 5:
            return
        pid, tid, plen = struct.unpack_from(">BHH", data)
        body = data[5:5 + plen]
        try:
            if len(body) != plen:
                raise SdpError(4)
            if pid == 0x02:
                rsp = self.search(ch, body)
            elif pid == 0x04:
                rsp = self.attr(ch, body)
            elif pid == 0x06:
                rsp = self.search_attr(ch, body)
            else:
                raise SdpError(3)
            p.log("sdp request 0x%02x answered" % pid)
            p.l2_write(ch, struct.pack(">BHH", pid + 1, tid, len(rsp)) + rsp)
        except SdpError as e:
            p.log("sdp request 0x%02x error %d" % (pid, e.code))
            p.l2_write(ch, struct.pack(">BHHH", 0x01, tid, 2, e.code))

    def pattern(self, body, pos):
        try:
            e, pos = de_parse(body, pos)
        except ValueError:
            raise SdpError(3)
        if e.t != 6 or not e.v or len(e.v) > 12:
            raise SdpError(3)
        want = set()
        de_uuids(e, want)
        return want, pos

    def ids(self, body, pos):
        try:
            e, pos = de_parse(body, pos)
        except ValueError:
            raise SdpError(3)
        if e.t != 6 or not e.v:
            raise SdpError(3)
        ranges = []
        for x in e.v:
            if x.t != 1:
                raise SdpError(3)
            if x.n == 4:
                ranges.append((x.v >> 16, x.v & 0xFFFF))
            elif x.n == 2:
                ranges.append((x.v, x.v))
            else:
                raise SdpError(3)
        return ranges, pos

    def matches(self, want):
        out = []
        for h in sorted(self.p.records):
            if want <= record_uuids(self.p.records[h]):
                out.append(h)
        return out

    def attr_list(self, attrs, ranges):
        items = []
        for k in sorted(attrs):
            if any(lo <= k <= hi for lo, hi in ranges):
                items.append(de_u16(k) + attrs[k])
        return de_seq(items)

    def cont(self, body, pos):
        if pos >= len(body):
            raise SdpError(3)
        n = body[pos]
        if n == 0:
            return 0
        if n != 2 or pos + 3 > len(body):
            raise SdpError(5)
        return struct.unpack_from(">H", body, pos + 1)[0]

    def chunk(self, ch, full, off, maxb):
        if off > len(full):
            raise SdpError(5)
        room = max(1, min(maxb, ch.out_mtu - 5 - 2 - 3))
        part = full[off:off + room]
        nxt = off + len(part)
        c = b"\x02" + struct.pack(">H", nxt) if nxt < len(full) else b"\x00"
        return struct.pack(">H", len(part)) + part + c

    def search(self, ch, body):
        want, pos = self.pattern(body, 0)
        if pos + 2 > len(body):
            raise SdpError(3)
        maxn = struct.unpack_from(">H", body, pos)[0]
        off = self.cont(body, pos + 2)
        hs = self.matches(want)[:maxn]
        if off > len(hs):
            raise SdpError(5)
        room = max(1, (ch.out_mtu - 5 - 4 - 3) // 4)
        part = hs[off:off + room]
        nxt = off + len(part)
        c = b"\x02" + struct.pack(">H", nxt) if nxt < len(hs) else b"\x00"
        return struct.pack(">HH", len(hs), len(part)) + b"".join(struct.pack(">I", h) for h in part) + c

    def attr(self, ch, body):
        if len(body) < 6:
            raise SdpError(3)
        h, maxb = struct.unpack_from(">IH", body)
        if maxb < 7:
            raise SdpError(3)
        ranges, pos = self.ids(body, 6)
        off = self.cont(body, pos)
        if h not in self.p.records:
            raise SdpError(2)
        return self.chunk(ch, self.attr_list(self.p.records[h], ranges), off, maxb)

    def search_attr(self, ch, body):
        want, pos = self.pattern(body, 0)
        if pos + 2 > len(body):
            raise SdpError(3)
        maxb = struct.unpack_from(">H", body, pos)[0]
        if maxb < 7:
            raise SdpError(3)
        ranges, pos = self.ids(body, pos + 2)
        off = self.cont(body, pos)
        full = de_seq([self.attr_list(self.p.records[h], ranges) for h in self.matches(want)])
        return self.chunk(ch, full, off, maxb)


class SdpError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class SdpClient:
    def __init__(self, peer):
        self.p = peer
        self.rsp = []

    def on_open(self, ch):
        pass

    def on_close(self, ch):
        self.p.cond.notify_all()

    def on_data(self, ch, data):
        self.rsp.append(data)
        self.p.cond.notify_all()

    def query(self, link, uuid, timeout=5.0):
        """ServiceSearchAttribute for one UUID, all attributes; returns the parsed records."""
        p = self.p
        ch = p.l2_connect(link, 0x0001, self)
        full = b""
        cont = b"\x00"
        tid = 1
        try:
            while True:
                pat = de_seq([de_uuid16(uuid)]) if uuid < 0x10000 else de_seq(
                    [bytes([3 << 3 | 4]) + uuid128(uuid)])
                body = pat + struct.pack(">H", 0xFFFF) + de_seq([de_u32(0x0000FFFF)]) + cont
                self.rsp = []
                p.l2_write(ch, struct.pack(">BHH", 0x06, tid, len(body)) + body)
                if not p.cond.wait_for(lambda: self.rsp or ch.state != "open", timeout):
                    raise ScriptError("sdp query timed out")
                if not self.rsp:
                    raise ScriptError("sdp channel closed")
                r = self.rsp[0]
                if len(r) < 5:
                    raise ScriptError("sdp answer too short")
                pid, rtid, plen = struct.unpack_from(">BHH", r)
                if pid == 0x01:
                    raise ScriptError("sdp error %d" % struct.unpack_from(">H", r, 5)[0])
                if pid != 0x07 or rtid != tid or len(r) < 7:
                    raise ScriptError("sdp answer 0x%02x tid %d unexpected" % (pid, rtid))
                n = struct.unpack_from(">H", r, 5)[0]
                full += r[7:7 + n]
                cont = r[7 + n:]
                if not cont or cont[0] > 16 or len(cont) != cont[0] + 1:
                    raise ScriptError("sdp continuation state malformed")
                tid += 1
                if cont[0] == 0:
                    break
        finally:
            p.l2_disconnect(ch)
        try:
            e, _ = de_parse(full)
        except ValueError as x:
            raise ScriptError("sdp answer malformed: %s" % x)
        recs = []
        for lst in e.v:
            attrs = {}
            it = lst.v
            for i in range(0, len(it) - 1, 2):
                attrs[it[i].v] = it[i + 1]
            recs.append(attrs)
        return recs


def describe(attrs):
    """Service classes, RFCOMM channel, profile versions and features of a parsed record."""
    classes = []
    c = attrs.get(0x0001)
    if c and c.t == 6:
        classes = [short_uuid(uuid128(int.from_bytes(x.v, "big")) if len(x.v) < 16 else x.v)
                   for x in c.v if x.t == 3]
    channel = None
    pd = attrs.get(0x0004)
    if pd and pd.t == 6:
        for proto in pd.v:
            if proto.t == 6 and len(proto.v) >= 2 and proto.v[0].t == 3 and \
                    int.from_bytes(proto.v[0].v, "big") == 0x0003 and proto.v[1].t == 1:
                channel = proto.v[1].v
    profiles = []
    bp = attrs.get(0x0009)
    if bp and bp.t == 6:
        for d in bp.v:
            if d.t == 6 and len(d.v) >= 2 and d.v[0].t == 3:
                profiles.append("%s/%04x" % (short_uuid(uuid128(int.from_bytes(d.v[0].v, "big"))), d.v[1].v))
    feat = attrs.get(0x0311)
    net = attrs.get(0x0301)
    return classes, channel, profiles, (feat.v if feat else None), (net.v if net else None)


# ---------------------------------------------------------------------------------------------
# RFCOMM

class Rfcomm:
    def __init__(self, peer):
        self.p = peer
        self.credits = peer.o.credits
        self.frame = peer.o.frame

    # frames ---------------------------------------------------------------------------------

    def cr(self, s, command):
        # Commands from the initiator and responses from the responder carry C/R = 1.
        return 1 if command == s.initiator else 0

    def send_frame(self, s, dlci, ctrl, data=b"", command=True, credits=None):
        addr = 1 | self.cr(s, command) << 1 | dlci << 2
        if credits is not None:
            ctrl |= PF
        n = len(data)
        ln = bytes([n << 1 | 1]) if n < 128 else struct.pack("<H", n << 1)
        head = bytes([addr, ctrl])
        f = fcs(head) if ctrl & ~PF == UIH else fcs(head + ln)
        body = (bytes([credits]) if credits is not None else b"") + data
        self.p.l2_write(s.chan, head + ln + body + bytes([f]))

    def mux(self, s, mtype, value, command=True):
        t = mtype | 1 | (2 if command else 0)
        self.send_frame(s, 0, UIH, bytes([t, len(value) << 1 | 1]) + value)

    def on_open(self, ch):
        if ch.rfcomm is None:
            ch.rfcomm = Session(ch, initiator=False)
            ch.link.rfcomm = ch.rfcomm

    def on_close(self, ch):
        s = ch.rfcomm
        if s:
            for d in s.dlcs.values():
                if d.state != "closed":
                    d.state = "closed"
                    self.p.log("rfcomm closed dlci %d" % d.dlci)
            s.state = "closed"
            if ch.link.rfcomm is s:
                ch.link.rfcomm = None
        self.p.cond.notify_all()

    def on_data(self, ch, f):
        p = self.p
        s = ch.rfcomm
        if len(f) < 4:
            p.log("rfcomm: frame too short")
            return
        addr, ctrl = f[0], f[1]
        dlci = addr >> 2
        if f[2] & 1:
            n, pos = f[2] >> 1, 3
        else:
            if len(f) < 5:
                p.log("rfcomm: frame too short")
                return
            n, pos = struct.unpack_from("<H", f, 2)[0] >> 1, 4
        kind = ctrl & ~PF
        if not fcs_ok(f[:2] if kind == UIH else f[:pos], f[-1]):
            p.log("rfcomm: bad FCS, frame dropped")
            return
        d = s.dlcs.get(dlci)
        credit = None
        if kind == UIH and ctrl & PF and dlci and d is not None and d.cfc:
            if pos >= len(f) - 1:
                p.log("rfcomm: credit byte missing")
                return
            credit = f[pos]
            pos += 1
        data = f[pos:len(f) - 1]
        if len(data) != n:
            p.log("rfcomm: length %d but %d bytes" % (n, len(data)))
            return
        if kind == SABM:
            self.on_sabm(s, dlci)
        elif kind == UA:
            if dlci == 0:
                s.state = "open"
            elif d is not None:
                if d.state == "opening":
                    d.state = "open"
                    p.log("rfcomm open dlci %d channel %d frame %d%s" % (
                        dlci, dlci >> 1, d.mtu, " credits %d/%d" % (d.tx_credits, d.rx_credits) if d.cfc else ""))
                    self.mux(s, M_MSC, bytes([dlci << 2 | 3, 0x8D]))
                elif d.state == "closing":
                    d.state = "closed"
                    p.log("rfcomm closed dlci %d" % dlci)
            p.cond.notify_all()
        elif kind == DM:
            if d is not None:
                d.state = "closed"
                p.log("rfcomm refused dlci %d" % dlci)
            elif dlci == 0:
                s.state = "closed"
            p.cond.notify_all()
        elif kind == DISC:
            self.send_frame(s, dlci, UA | PF, command=False)
            if dlci == 0:
                s.state = "closed"
                for x in s.dlcs.values():
                    if x.state != "closed":
                        x.state = "closed"
                        p.log("rfcomm closed dlci %d" % x.dlci)
            elif d is not None and d.state != "closed":
                d.state = "closed"
                p.log("rfcomm closed dlci %d" % dlci)
            p.cond.notify_all()
        elif kind == UIH:
            if dlci == 0:
                self.on_mux(s, data)
                return
            if d is None or d.state != "open":
                p.log("rfcomm data on closed dlci %d dropped" % dlci)
                return
            if credit is not None:
                d.tx_credits += credit
                p.log("rfcomm got %d credits dlci %d, now %d" % (credit, dlci, d.tx_credits))
                self.flush(d)
            if data:
                if d.cfc:
                    d.rx_credits -= 1
                    if d.rx_credits < 0:
                        p.log("rfcomm: frame beyond the credits given dlci %d" % dlci)
                    if d.rx_credits <= d.init_credits // 2:
                        give = d.init_credits - d.rx_credits
                        d.rx_credits += give
                        p.log("rfcomm gives %d credits dlci %d" % (give, dlci))
                        self.send_frame(s, dlci, UIH, credits=give)
                p.on_rfcomm_data(d, data)
        else:
            p.log("rfcomm: control 0x%02x ignored" % ctrl)

    def on_sabm(self, s, dlci):
        p = self.p
        if dlci == 0:
            s.state = "open"
            self.send_frame(s, 0, UA | PF, command=False)
            p.log("rfcomm session up")
            return
        ch = dlci >> 1
        # The D bit names the side that owns the server channel: 1 when it is the initiator's.
        mine = (dlci & 1) == (1 if s.initiator else 0)
        if s.state != "open" or ch not in p.servers or not mine:
            p.log("rfcomm connect dlci %d refused" % dlci)
            self.send_frame(s, dlci, DM | PF, command=False)
            return
        d = s.dlcs.get(dlci)
        if d is None:
            d = s.dlcs[dlci] = Dlc(s, dlci)
        d.state = "open"
        self.send_frame(s, dlci, UA | PF, command=False)
        p.log("rfcomm open dlci %d channel %d frame %d%s" % (
            dlci, ch, d.mtu, " credits %d/%d" % (d.tx_credits, d.rx_credits) if d.cfc else ""))
        self.mux(s, M_MSC, bytes([dlci << 2 | 3, 0x8D]))
        if p.dlc is None or p.dlc.state == "closed":
            p.dlc = d
        p.cond.notify_all()

    def on_mux(self, s, data):
        p = self.p
        if len(data) < 2:
            return
        t = data[0]
        mtype, command = t & 0xFC, bool(t & 2)
        n, pos = data[1] >> 1, 2
        if not data[1] & 1:
            if len(data) < 3:
                return
            n, pos = (data[1] >> 1) | data[2] << 7, 3
        v = data[pos:pos + n]
        name = MUX_NAMES.get(mtype, "0x%02x" % mtype)
        p.log("rfcomm mux %s %s %s" % (name, "command" if command else "response", v.hex()))
        if not command:
            if mtype == M_PN and len(v) >= 8:
                d = s.dlcs.get(v[0] & 0x3F)
                if d:
                    d.cfc = (v[1] >> 4) == 0xE
                    d.mtu = min(d.mtu, struct.unpack_from("<H", v, 4)[0])
                    if d.cfc:
                        d.tx_credits = v[7] & 7
                    d.pn_done = True
            elif mtype == M_MSC and len(v) >= 1:
                d = s.dlcs.get(v[0] >> 2)
                if d:
                    d.msc_done = True
            p.cond.notify_all()
            return
        if mtype == M_PN and len(v) >= 8:
            dlci = v[0] & 0x3F
            d = s.dlcs.get(dlci)
            if d is None:
                d = s.dlcs[dlci] = Dlc(s, dlci)
            want = struct.unpack_from("<H", v, 4)[0]
            d.mtu = max(1, min(want, self.frame, s.chan.out_mtu - 6))
            if (v[1] >> 4) == 0xF:
                d.cfc = True
                d.tx_credits = v[7] & 7
                d.init_credits = d.rx_credits = self.credits
            reply = bytes([dlci, 0xE0 if d.cfc else 0x00, v[2], 0]) + struct.pack("<H", d.mtu) + \
                bytes([0, self.credits if d.cfc else 0])
            self.mux(s, M_PN, reply, command=False)
        elif mtype == M_MSC:
            self.mux(s, M_MSC, v, command=False)
        elif mtype == M_RPN:
            # A query (DLCI alone) gets the defaults: 9600 baud, 8 data bits, no flow control.
            self.mux(s, M_RPN, v if len(v) >= 8 else bytes(v[:1]) + bytes([3, 3, 0, 0x11, 0x13, 0xFF, 0x3F]),
                     command=False)
        elif mtype in (M_RLS, M_TEST, M_FCON, M_FCOFF):
            self.mux(s, mtype, v, command=False)
        else:
            self.mux(s, M_NSC, bytes([t]), command=False)

    def flush(self, d):
        while d.pending and (not d.cfc or d.tx_credits > 0):
            chunk = d.pending.pop(0)
            if d.cfc:
                d.tx_credits -= 1
            self.send_frame(d.sess, d.dlci, UIH, chunk)

    def write(self, d, data):
        for i in range(0, len(data), d.mtu):
            d.pending.append(data[i:i + d.mtu])
        if d.cfc and d.tx_credits == 0 and d.pending:
            self.p.log("rfcomm holds %d frames for credits dlci %d" % (len(d.pending), d.dlci))
        self.flush(d)

    # outgoing -------------------------------------------------------------------------------

    def connect(self, link, channel, timeout=5.0):
        p = self.p
        s = link.rfcomm
        if s is None or s.state != "open":
            ch = p.l2_connect(link, 0x0003, self)
            s = Session(ch, initiator=True)
            ch.rfcomm = s
            link.rfcomm = s
            s.state = "opening"
            self.send_frame(s, 0, SABM | PF)
            if not p.cond.wait_for(lambda: s.state != "opening" or p.closed, timeout):
                raise ScriptError("rfcomm session: no UA")
            if s.state != "open":
                raise ScriptError("rfcomm session refused")
        dlci = channel << 1 | (0 if s.initiator else 1)
        d = s.dlcs[dlci] = Dlc(s, dlci)
        d.mtu = max(1, min(self.frame, s.chan.out_mtu - 6))
        d.init_credits = d.rx_credits = self.credits
        d.pn_done = False
        self.mux(s, M_PN, bytes([dlci, 0xF0, 7, 0]) + struct.pack("<H", d.mtu) + bytes([0, self.credits]))
        if not p.cond.wait_for(lambda: d.pn_done or p.closed or s.state != "open", timeout):
            raise ScriptError("rfcomm: no PN answer")
        if not d.cfc:
            d.init_credits = d.rx_credits = 0
        d.state = "opening"
        self.send_frame(s, dlci, SABM | PF)
        if not p.cond.wait_for(lambda: d.state != "opening" or p.closed, timeout):
            raise ScriptError("rfcomm dlci %d: no answer" % dlci)
        if d.state != "open":
            raise ScriptError("rfcomm channel %d refused" % channel)
        p.dlc = d
        return d

    def disconnect(self, d, timeout=5.0):
        p = self.p
        s = d.sess
        # What waits for credits goes out first.
        p.cond.wait_for(lambda: not d.pending or d.state != "open" or p.closed, timeout)
        if d.state == "open":
            d.state = "closing"
            self.send_frame(s, d.dlci, DISC | PF)
            p.cond.wait_for(lambda: d.state == "closed" or p.closed, timeout)
        if s.state == "open" and all(x.state == "closed" for x in s.dlcs.values()):
            s.state = "closing"
            self.send_frame(s, 0, DISC | PF)
            p.cond.wait_for(lambda: s.state != "closing" or p.closed, timeout)
            p.l2_disconnect(s.chan)
            p.cond.wait_for(lambda: s.chan.state == "closed" or p.closed, timeout)


# ---------------------------------------------------------------------------------------------
# AVDTP: an A2DP sink's signalling acceptor (and initiator of raw commands) and media receiver

AVDTP_SIGNALS = {0x01: "DISCOVER", 0x02: "GET_CAPABILITIES", 0x03: "SET_CONFIGURATION",
                 0x04: "GET_CONFIGURATION", 0x05: "RECONFIGURE", 0x06: "OPEN", 0x07: "START",
                 0x08: "CLOSE", 0x09: "SUSPEND", 0x0A: "ABORT", 0x0B: "SECURITY_CONTROL",
                 0x0C: "GET_ALL_CAPABILITIES", 0x0D: "DELAYREPORT"}
AVDTP_BY_NAME = {v: k for k, v in AVDTP_SIGNALS.items()}
MSG_NAMES = {0: "command", 1: "general-reject", 2: "accept", 3: "reject"}


def sbc_frame_len(h):
    """Length of the SBC frame whose header starts h (at least 3 bytes), or 0 when it is none."""
    if len(h) < 3 or h[0] != 0x9C:
        return 0
    blocks = (4, 8, 12, 16)[(h[1] >> 4) & 3]
    mode = (h[1] >> 2) & 3
    subbands = 8 if h[1] & 1 else 4
    chans = 1 if mode == 0 else 2
    bitpool = h[2]
    if mode in (0, 1):
        bits = blocks * chans * bitpool
    else:
        bits = (subbands if mode == 3 else 0) + blocks * bitpool
    return 4 + (4 * subbands * chans) // 8 + (bits + 7) // 8


class Sep:
    def __init__(self, seid, caps):
        self.seid = seid
        self.caps = caps
        self.state = "idle"
        self.config = b""
        self.int_seid = 0


class Avdtp:
    def __init__(self, peer):
        self.p = peer
        o = peer.o
        self.seps = {i: Sep(i, o.sbc_caps) for i in range(1, o.seps + 1)}
        self.sig = None  # the signalling channel
        self.media = None
        self.rx = b""  # fragments of a signal
        self.rx_head = None
        self.label = 0
        self.answers = []
        self.out = open(o.media, "wb") if o.media else None
        self.packets = 0
        self.silent = False  # commands get no answer at all
        self.told = {}  # signal -> (answer kind, payload, always): answers the script chose

    def caps_of(self, sep, all_caps):
        caps = bytes([0x01, 0]) + bytes([0x07, 6, 0x00, 0x00]) + sep.caps
        if all_caps and self.p.o.avdtp_version >= 0x0103:
            caps += bytes([0x08, 0])  # delay reporting
        return caps

    # channels -------------------------------------------------------------------------------

    def refuse(self, link):
        """A transport channel is taken only as the signalling channel or after an OPEN."""
        if self.sig is None or self.sig.state != "open":
            return 0
        if self.media is None and any(s.state == "opening" for s in self.seps.values()):
            return 0
        return 4  # no resources

    def on_open(self, ch):
        p = self.p
        if self.sig is None or self.sig.state != "open":
            self.sig = ch
            p.log("avdtp signalling channel open")
        elif any(s.state == "opening" for s in self.seps.values()) and self.media is None:
            self.media = ch
            for s in self.seps.values():
                if s.state == "opening":
                    s.state = "open"
            p.log("avdtp media channel open")
        else:
            p.log("avdtp: transport channel without an OPEN, closed")
            p.l2_disconnect(ch)

    def on_close(self, ch):
        p = self.p
        if ch is self.media:
            self.media = None
            p.log("avdtp media channel closed after %d packets" % self.packets)
            for s in self.seps.values():
                if s.state in ("open", "streaming", "closing"):
                    s.state = "idle" if s.state == "closing" else "configured"
        elif ch is self.sig:
            self.sig = None
            for s in self.seps.values():
                s.state = "idle"
            p.log("avdtp signalling channel closed")
        p.cond.notify_all()

    def on_data(self, ch, data):
        if ch is self.media:
            self.on_media(data)
        elif ch is self.sig:
            self.on_signal(data)

    # media ----------------------------------------------------------------------------------

    def on_media(self, d):
        p = self.p
        if len(d) < 12 or d[0] >> 6 != 2:
            p.log("media: packet of %d bytes is no RTP, dropped" % len(d))
            return
        cc = d[0] & 0x0F
        pos = 12 + 4 * cc
        if d[0] & 0x10:
            if len(d) < pos + 4:
                p.log("media: extension header cut, dropped")
                return
            pos += 4 + 4 * struct.unpack_from(">H", d, pos + 2)[0]
        end = len(d)
        if d[0] & 0x20:
            end -= d[-1]
        if pos >= end:
            p.log("media: no payload, dropped")
            return
        seq, ts, ssrc = struct.unpack_from(">HII", d, 2)
        hdr = d[pos]
        frames = hdr & 0x0F
        body = d[pos + 1:end]
        n, off = 0, 0
        while off < len(body):
            ln = sbc_frame_len(body[off:off + 3])
            if not ln or off + ln > len(body):
                break
            n += 1
            off += ln
        self.packets += 1
        p.log("media seq %d ts %d ssrc 0x%x pt %d frames %d sbc %d bytes %d%s" % (
            seq, ts, ssrc, d[1] & 0x7F, frames, n, len(body),
            "" if n == frames and off == len(body) else " (frames do not match the header)"))
        if self.out:
            self.out.write(body[:off])
            self.out.flush()

    # signalling -----------------------------------------------------------------------------

    def send_signal(self, label, mtype, sig, payload):
        """One message, in fragments when it does not fit the channel's MTU."""
        ch = self.sig
        if ch is None:
            return
        mtu = ch.out_mtu
        if 2 + len(payload) <= mtu:
            self.p.l2_write(ch, bytes([label << 4 | mtype, sig]) + payload)
            return
        # Fragments of an even size keep the 2-byte entries of a DISCOVER answer whole, so that
        # analysers that decode each fragment on its own stay in step.
        first = (mtu - 3) & ~1
        step = (mtu - 1) & ~1
        rest = payload[first:]
        nosp = 1 + (len(rest) + step - 1) // step
        self.p.l2_write(ch, bytes([label << 4 | 1 << 2 | mtype, nosp, sig]) + payload[:first])
        while rest:
            part, rest = rest[:step], rest[step:]
            self.p.l2_write(ch, bytes([label << 4 | (3 if not rest else 2) << 2 | mtype]) + part)

    def on_signal(self, d):
        p = self.p
        if not d:
            return
        label, ptype, mtype = d[0] >> 4, (d[0] >> 2) & 3, d[0] & 3
        if ptype == 0:
            if len(d) < 2:
                p.log("avdtp: signal without an id dropped")
                return
            self.handle(label, mtype, d[1] & 0x3F, d[2:])
        elif ptype == 1:
            if len(d) < 3:
                p.log("avdtp: start packet cut, dropped")
                return
            if self.rx_head is not None:
                p.log("avdtp: new start packet while one was pending, restarted")
            self.rx_head = [label, mtype, d[2] & 0x3F, d[1] - 1]
            self.rx = d[3:]
        else:
            if self.rx_head is None or self.rx_head[0] != label:
                p.log("avdtp: stray %s packet dropped" % ("continue" if ptype == 2 else "end"))
                return
            self.rx += d[1:]
            self.rx_head[3] -= 1
            if ptype == 3:
                lab, mt, sig, left = self.rx_head
                self.rx_head = None
                if left != 0:
                    p.log("avdtp: %d packets announced but %d missing" % (left, left))
                self.handle(lab, mt, sig, self.rx)

    def handle(self, label, mtype, sig, payload):
        p = self.p
        name = AVDTP_SIGNALS.get(sig, "0x%02x" % sig)
        p.log("avdtp %s %s label %d %s" % (MSG_NAMES[mtype], name, label, payload.hex() or "-"))
        if mtype != 0:
            self.answers.append((label, mtype, sig, payload))
            p.cond.notify_all()
            return
        if self.silent:
            p.log("avdtp %s left unanswered" % name)
            return
        told = self.told.get(sig)
        if told:
            kind, body, always = told
            if not always:
                del self.told[sig]
            if kind == "none":
                p.log("avdtp %s left unanswered, as told" % name)
            else:
                self.send_signal(label, {"accept": 2, "reject": 3, "general-reject": 1}[kind], sig, body)
                p.log("avdtp answer %s %s %s, as told" % (name, kind, body.hex() or "-"))
            return
        try:
            rsp = self.accept(sig, payload)
        except AvdtpReject as r:
            self.send_signal(label, 3, sig, r.payload)
            p.log("avdtp answer %s reject %s" % (name, r.payload.hex() or "-"))
            return
        if rsp is None:
            self.send_signal(label, 1, sig, b"")
            p.log("avdtp answer %s general-reject" % name)
            return
        self.send_signal(label, 2, sig, rsp)
        p.log("avdtp answer %s accept %s" % (name, rsp.hex() or "-"))

    def sep_of(self, payload, with_category=False):
        if len(payload) < 1:
            raise AvdtpReject(bytes([0x00, 0x11]) if with_category else bytes([0x11]))
        sep = self.seps.get(payload[0] >> 2)
        if sep is None:
            raise AvdtpReject(bytes([0x00, 0x12]) if with_category else bytes([0x12]))
        return sep

    def check_caps(self, caps):
        """The category and error of the first bad capability, or None."""
        pos = 0
        seen = set()
        while pos < len(caps):
            if pos + 2 > len(caps) or pos + 2 + caps[pos + 1] > len(caps):
                return (caps[pos], 0x11)
            cat, ln = caps[pos], caps[pos + 1]
            v = caps[pos + 2:pos + 2 + ln]
            if cat not in (1, 2, 3, 4, 5, 6, 7, 8):
                return (cat, 0x17)
            if cat == 1 and ln != 0:
                return (cat, 0x18)
            if cat == 7 and (ln < 2 or v[0] >> 4 != 0 or v[1] != 0 or ln != 6):
                return (cat, 0x1A)
            seen.add(cat)
            pos += 2 + ln
        if 7 not in seen:
            return (0x07, 0x1A)
        return None

    def accept(self, sig, payload):
        """The accept payload of a command, or None for a signal it does not know; raises
        AvdtpReject with the reject payload."""
        seps = self.seps
        if sig == 0x01:
            return b"".join(bytes([s.seid << 2 | (2 if s.state != "idle" else 0), 0x00 << 4 | 1 << 3])
                            for s in seps.values())
        if sig in (0x02, 0x0C):
            s = self.sep_of(payload)
            return self.caps_of(s, sig == 0x0C)
        if sig == 0x03:
            if len(payload) < 2:
                raise AvdtpReject(bytes([0x00, 0x11]))
            s = self.sep_of(payload, True)
            if s.state != "idle":
                raise AvdtpReject(bytes([0x00, 0x13]))
            bad = self.check_caps(payload[2:])
            if bad:
                raise AvdtpReject(bytes(bad))
            s.config = payload[2:]
            s.int_seid = payload[1] >> 2
            s.state = "configured"
            return b""
        if sig == 0x04:
            s = self.sep_of(payload)
            if s.state == "idle":
                raise AvdtpReject(bytes([0x31]))
            return s.config
        if sig == 0x05:
            s = self.sep_of(payload, True)
            if s.state != "open":
                raise AvdtpReject(bytes([0x00, 0x31]))
            caps = payload[1:]
            pos = 0
            while pos + 2 <= len(caps):
                if caps[pos] != 7:
                    raise AvdtpReject(bytes([caps[pos], 0x29]))
                pos += 2 + caps[pos + 1]
            s.config = bytes([0x01, 0]) + caps
            return b""
        if sig == 0x06:
            s = self.sep_of(payload)
            if s.state != "configured":
                raise AvdtpReject(bytes([0x31]))
            s.state = "opening"
            return b""
        if sig in (0x07, 0x09):
            want = "open" if sig == 0x07 else "streaming"
            if not payload:
                raise AvdtpReject(bytes([0x00, 0x11]))
            for b in payload:
                s = seps.get(b >> 2)
                if s is None:
                    raise AvdtpReject(bytes([b, 0x12]))
                if s.state != want:
                    raise AvdtpReject(bytes([b, 0x31]))
            for b in payload:
                seps[b >> 2].state = "streaming" if sig == 0x07 else "open"
            return b""
        if sig == 0x08:
            s = self.sep_of(payload)
            if s.state not in ("open", "streaming"):
                raise AvdtpReject(bytes([0x31]))
            s.state = "closing"
            return b""
        if sig == 0x0A:
            s = self.sep_of(payload)
            s.state = "idle"
            if self.media is not None:
                self.p.l2_disconnect(self.media)
            return b""
        if sig == 0x0B:
            self.sep_of(payload)
            raise AvdtpReject(bytes([0x19]))
        if sig == 0x0D:
            self.sep_of(payload)
            raise AvdtpReject(bytes([0x00, 0x19]))
        return None

    # as initiator ---------------------------------------------------------------------------

    def command(self, sig, payload, timeout):
        p = self.p
        if self.sig is None or self.sig.state != "open":
            raise ScriptError("no AVDTP signalling channel")
        label = self.label
        self.label = (self.label + 1) % 16
        self.answers = [a for a in self.answers if a[0] != label]
        p.log("avdtp send %s label %d %s" % (AVDTP_SIGNALS.get(sig, "0x%02x" % sig), label, payload.hex() or "-"))
        self.send_signal(label, 0, sig, payload)
        if not p.cond.wait_for(lambda: any(a[0] == label for a in self.answers) or self.sig is None, timeout):
            raise ScriptError("no answer to AVDTP signal 0x%02x" % sig)
        for a in self.answers:
            if a[0] == label:
                self.answers.remove(a)
                return a
        raise ScriptError("signalling channel closed")


class MediaOwner:
    """The upper layer of a media channel this side opened."""

    def __init__(self, av):
        self.av = av

    def on_open(self, ch):
        pass

    def on_data(self, ch, data):
        self.av.on_media(data)

    def on_close(self, ch):
        self.av.media = None
        self.av.p.log("avdtp media channel closed after %d packets" % self.av.packets)
        self.av.p.cond.notify_all()


class AvdtpReject(Exception):
    def __init__(self, payload):
        super().__init__(payload.hex())
        self.payload = payload


# ---------------------------------------------------------------------------------------------
# AVCTP and AVRCP: a controller's control channel

AVRCP_PID = 0x110E


class Avctp:
    def __init__(self, peer, browsing=False):
        self.p = peer
        self.browsing = browsing
        self.ertm = browsing  # the browsing channel runs in enhanced retransmission mode
        self.mtu = peer.o.browse_mtu if browsing else 0
        self.what = "browsing" if browsing else "control"
        self.ch = None
        self.label = 0
        self.answers = []
        self.rx = None

    def on_open(self, ch):
        if self.ch is None or self.ch.state != "open":
            self.ch = ch
            self.p.log("avctp %s channel open" % self.what)
        else:
            self.p.log("avctp: second %s channel closed" % self.what)
            self.p.l2_disconnect(ch)

    def on_close(self, ch):
        if ch is self.ch:
            self.ch = None
            self.p.log("avctp %s channel closed" % self.what)
        self.p.cond.notify_all()

    def on_data(self, ch, d):
        p = self.p
        if not d:
            return
        label, ptype, cr, ipid = d[0] >> 4, (d[0] >> 2) & 3, (d[0] >> 1) & 1, d[0] & 1
        if ptype == 0:
            if len(d) < 3:
                p.log("avctp: message cut, dropped")
                return
            pid, msg = struct.unpack_from(">H", d, 1)[0], d[3:]
        elif ptype == 1:
            if len(d) < 4:
                p.log("avctp: start packet cut, dropped")
                return
            self.rx = [label, cr, ipid, struct.unpack_from(">H", d, 2)[0], d[4:], d[1] - 1]
            return
        else:
            if self.rx is None or self.rx[0] != label:
                p.log("avctp: stray continue/end dropped")
                return
            self.rx[4] += d[1:]
            self.rx[5] -= 1
            if ptype == 2:
                return
            label, cr, ipid, pid, msg, _ = self.rx
            self.rx = None
        p.log("avctp %s%s label %d pid 0x%04x%s %s" % ("browsing " if self.browsing else "",
                                                       "response" if cr else "command", label, pid,
                                                       " ipid" if ipid else "", msg.hex() or "-"))
        if cr:
            self.answers.append((label, ipid, pid, msg))
            p.cond.notify_all()
            return
        if pid != AVRCP_PID:
            self.send(label, 1, b"", pid=pid, ipid=1)
            return
        if self.browsing:
            # No media player to browse: General Reject, invalid command.
            self.send(label, 1, bytes([0xA0, 0, 1, 0x00]))
            return
        # A controller only: every command is not implemented, its frame sent back.
        if len(msg) >= 3:
            self.send(label, 1, bytes([0x08]) + msg[1:])

    def send(self, label, cr, msg, pid=AVRCP_PID, ipid=0):
        ch = self.ch
        mtu = ch.out_mtu
        if 3 + len(msg) <= mtu or self.browsing:  # browsing messages are never fragmented
            self.p.l2_write(ch, bytes([label << 4 | cr << 1 | ipid]) + struct.pack(">H", pid) + msg)
            return
        first = mtu - 4
        rest = msg[first:]
        n = 1 + (len(rest) + mtu - 2) // (mtu - 1)
        self.p.l2_write(ch, bytes([label << 4 | 1 << 2 | cr << 1 | ipid, n]) + struct.pack(">H", pid) + msg[:first])
        while rest:
            part, rest = rest[:mtu - 1], rest[mtu - 1:]
            self.p.l2_write(ch, bytes([label << 4 | (3 if not rest else 2) << 2 | cr << 1 | ipid]) + part)

    def command(self, msg, timeout, pid=AVRCP_PID):
        p = self.p
        if self.ch is None or self.ch.state != "open":
            raise ScriptError("no AVCTP %s channel" % self.what)
        label = self.label
        self.label = (self.label + 1) % 16
        p.log("avctp send label %d pid 0x%04x %s" % (label, pid, msg.hex()))
        self.send(label, 0, msg, pid=pid)
        if not p.cond.wait_for(lambda: any(a[0] == label for a in self.answers) or self.ch is None, timeout):
            raise ScriptError("no AVCTP response")
        for a in self.answers:
            if a[0] == label:
                self.answers.remove(a)
                return a
        raise ScriptError("control channel closed")


# ---------------------------------------------------------------------------------------------
# The unit: lines on the audio connection, the script that drives it

def parse_timeout(words, default):
    if len(words) >= 2 and words[0] == "-t":
        return num(words[1]) / 1000.0, words[2:]
    return default, words


class Script:
    """Runs the steps of a line script against a Peer (see README.md for the steps)."""

    def __init__(self, peer, timeout):
        self.p = peer
        self.timeout = timeout
        self.line_pos = 0
        self.event_pos = 0

    def run(self, lines, name):
        n = 0
        for i, raw in enumerate(lines, 1):
            step = raw.rstrip("\r\n")
            if not step.strip() or step.lstrip().startswith("#"):
                continue
            n += 1
            self.p.log("step %s" % step.strip())
            try:
                self.step(step.strip())
            except ScriptError as e:
                self.p.log("FAIL %s:%d: %s: %s" % (name, i, step.strip(), e))
                print("FAIL %s:%d: %s: %s" % (name, i, step.strip(), e), flush=True)
                return 1
            except (ValueError, IndexError, struct.error) as e:
                self.p.log("FAIL %s:%d: %s: bad step (%s)" % (name, i, step.strip(), e))
                print("FAIL %s:%d: %s: bad step (%s)" % (name, i, step.strip(), e), flush=True)
                return 1
        self.p.log("PASS %d steps" % n)
        print("PASS %d steps" % n, flush=True)
        return 0

    # helpers ---------------------------------------------------------------------------------

    def link(self):
        p = self.p
        if p.dlc is not None and p.dlc.sess.chan.link.handle in p.links:
            return p.dlc.sess.chan.link
        if p.cur_link is not None and p.cur_link.handle in p.links:
            return p.cur_link
        if p.links:
            return list(p.links.values())[-1]
        raise ScriptError("no link")

    def next_line(self, timeout):
        p = self.p
        if not p.cond.wait_for(lambda: len(p.lines) > self.line_pos or p.closed, timeout):
            raise ScriptError("no line within %d ms" % (timeout * 1000))
        if len(p.lines) <= self.line_pos:
            raise ScriptError("controller gone")
        line = p.lines[self.line_pos]
        self.line_pos += 1
        return line

    def expect(self, regex, timeout):
        line = self.next_line(timeout)
        m = re.fullmatch(regex, line)
        if not m:
            raise ScriptError("got %r" % line)
        return m

    def await_line(self, regex, timeout, fail=None):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ScriptError("no line matching %r in time" % regex)
            line = self.next_line(left)
            m = re.fullmatch(regex, line)
            if m:
                return m
            if fail and re.fullmatch(fail, line):
                raise ScriptError("got %r" % line)

    def event(self, regex, timeout):
        p = self.p
        rx = re.compile(regex)
        found = []

        def look():
            while self.event_pos < len(p.events):
                e = p.events[self.event_pos]
                self.event_pos += 1
                if rx.search(e) and not e.startswith("step "):
                    found.append(e)
                    return True
            return p.closed

        if not p.cond.wait_for(look, timeout) or not found:
            raise ScriptError("no event matching %r in time" % regex)
        return found[0]

    def send(self, data):
        p = self.p
        d = p.dlc
        if d is None or d.state != "open":
            raise ScriptError("no audio connection")
        p.log("send %s" % show(data))
        p.rfcomm.write(d, data)

    def framed(self, text):
        if self.p.o.role in ("ag", "hsag"):
            return b"\r\n" + text.encode("latin-1") + b"\r\n"
        return text.encode("latin-1") + b"\r"

    # steps -----------------------------------------------------------------------------------

    def step(self, step):
        p = self.p
        word, _, rest = step.partition(" ")
        args = rest.split()
        with p.lock:
            if word == "send":
                self.send(self.framed(rest))
            elif word == "send-raw":
                self.send(unescape(rest))
            elif word in ("expect", "await"):
                t, w = parse_timeout(args, self.timeout)
                regex = rest.split(None, 2)[2] if w is not args else rest
                if word == "expect":
                    self.expect(regex, t)
                else:
                    self.await_line(regex, t)
            elif word == "event":
                t, w = parse_timeout(args, self.timeout)
                regex = rest.split(None, 2)[2] if w is not args else rest
                self.event(regex, t)
            elif word == "quiet":
                t = num(args[0]) / 1000.0 if args else 0.5
                if p.cond.wait_for(lambda: len(p.lines) > self.line_pos, t):
                    raise ScriptError("got %r" % p.lines[self.line_pos])
            elif word == "wait":
                p.cond.wait_for(lambda: p.closed, num(args[0]) / 1000.0 / SCALE)
            elif word == "sdp":
                link = p.link_to(addr_bytes(args[0]))
                p.cur_link = link
                recs = p.sdp_client.query(link, num(args[1]))
                for rec in recs:
                    self.log_record(link, rec)
                if not recs:
                    p.log("sdp %s no record of 0x%04x" % (addr_text(link.addr), num(args[1])))
            elif word == "connect":
                a = addr_bytes(args[0])
                link = p.link_to(a)
                p.cur_link = link
                if args[1] == "channel":
                    ch = num(args[2])
                else:
                    ch = None
                    for rec in p.sdp_client.query(link, num(args[1])):
                        _, c, _, _, _ = self.log_record(link, rec)
                        if c is not None and ch is None:
                            ch = c
                    if ch is None:
                        raise ScriptError("no RFCOMM channel for 0x%04x" % num(args[1]))
                p.dlc = None
                p.rfcomm.connect(link, ch)
                p.log("connected %s channel %d" % (addr_text(a), ch))
            elif word == "accept":
                t, _ = parse_timeout(args, self.timeout)
                if not p.cond.wait_for(lambda: (p.dlc is not None and p.dlc.state == "open") or p.closed, t):
                    raise ScriptError("no connection within %d ms" % (t * 1000))
                if p.dlc is None:
                    raise ScriptError("controller gone")
                p.cur_link = p.dlc.sess.chan.link
            elif word in ("sco-accept", "sco-refuse", "sco-ignore"):
                kinds = ("esco", "sco")
                if args and args[-1] in kinds:
                    kinds = (args.pop(),)
                what = word[4:]
                arg = num(args[0]) if args and what != "ignore" else (0x0D if what == "refuse" else None)
                for k in kinds:
                    p.sco_policy[k] = (what, arg)
            elif word == "sco-connect":
                link = self.link()
                pkt = num(args[0]) if args else 0x003F
                mark = len(p.events)
                ev, st = p.cmd_wait(0x0428, struct.pack("<HIIHHBH", link.handle, 8000, 8000, 0xFFFF,
                                                         0x0060, 0xFF, pkt))
                if st[0]:
                    p.log("sco failed status 0x%02x" % st[0])
                    return
                ok = p.cond.wait_for(lambda: any(e.startswith(("sco up", "sco failed"))
                                                 for e in p.events[mark:]) or p.closed, self.timeout)
                if not ok:
                    raise ScriptError("no synchronous connection result")
            elif word == "sco-disconnect":
                hs = list(p.sco)
                if not hs:
                    raise ScriptError("no synchronous link")
                for h in hs:
                    p.cmd(0x0406, struct.pack("<HB", h, 0x13))
                if not p.cond.wait_for(lambda: not any(h in p.sco for h in hs) or p.closed, self.timeout):
                    raise ScriptError("synchronous link still up")
            elif word == "auth":
                link = self.link()
                mark = len(p.events)
                p.cmd(0x0411, struct.pack("<H", link.handle))
                if not p.cond.wait_for(lambda: any(e.startswith("authentication handle %d" % link.handle)
                                                   for e in p.events[mark:]) or p.closed, self.timeout):
                    raise ScriptError("authentication did not end")
                p.cmd(0x0413, struct.pack("<HB", link.handle, 1))
                if not p.cond.wait_for(lambda: link.encrypted or p.closed, self.timeout):
                    raise ScriptError("encryption did not start")
            elif word == "rfcomm-close":
                if p.dlc is None:
                    raise ScriptError("no audio connection")
                p.rfcomm.disconnect(p.dlc)
            elif word == "disconnect":
                link = self.link()
                if p.dlc is not None and p.dlc.state == "open":
                    p.rfcomm.disconnect(p.dlc)
                p.cmd(0x0406, struct.pack("<HB", link.handle, 0x13))
                if not p.cond.wait_for(lambda: link.handle not in p.links or p.closed, self.timeout):
                    raise ScriptError("link still up")
            elif word == "closed":
                t, _ = parse_timeout(args, self.timeout)
                if not p.cond.wait_for(lambda: p.dlc is None or p.dlc.state == "closed" or p.closed, t):
                    raise ScriptError("audio connection still open")
            elif word == "link-down":
                t, _ = parse_timeout(args, self.timeout)
                if not p.cond.wait_for(lambda: (p.had_link and not p.links) or p.closed, t):
                    raise ScriptError("link still up")
            elif word.startswith(("avdtp", "media-", "avrcp")):
                self.av_step(word, args)
            elif word == "slc":
                self.slc()
            elif word == "ckpd":
                self.send(self.framed("AT+CKPD=200"))
                self.await_line(r"OK", self.timeout, fail=r"ERROR|\+CME ERROR.*")
            else:
                raise ScriptError("unknown step")

    def av_step(self, word, args):
        p = self.p
        t, args = parse_timeout(args, self.timeout)
        if word.startswith(("avdtp", "media-")):
            av = p.avdtp
            if av is None:
                raise ScriptError("not an A2DP sink (--a2dp-sink)")
        else:
            av = p.avctp
            if av is None:
                raise ScriptError("not a remote control (--avrcp-ct)")
        if word in ("avdtp-connect", "avrcp-connect"):
            link = p.link_to(addr_bytes(args[0]))
            p.cur_link = link
            ch = p.l2_connect(link, 0x0019 if word == "avdtp-connect" else 0x0017, av)
            if (av.sig if word == "avdtp-connect" else av.ch) is not ch:
                raise ScriptError("channel taken as another one")
        elif word == "avdtp-media":
            link = self.link()
            av.media = "connecting"
            try:
                ch = p.l2_connect(link, 0x0019, MediaOwner(av), t)
            except ScriptError as e:
                av.media = None
                m = re.search(r"failed \((\d+)\)", str(e))
                if args and args[0] == "refused" and m and (len(args) < 2 or num(args[1]) == int(m.group(1))):
                    p.log("avdtp media channel refused %s, as expected" % m.group(1))
                    return
                raise
            av.media = ch
            if args and args[0] == "refused":
                raise ScriptError("the media channel was accepted")
            p.log("avdtp media channel open")
        elif word == "avdtp-media-close":
            if av.media is None or av.media == "connecting":
                raise ScriptError("no media channel")
            ch = av.media
            p.l2_disconnect(ch)
            if not p.cond.wait_for(lambda: ch.state == "closed" or p.closed, t):
                raise ScriptError("media channel still open")
        elif word == "avdtp":
            # avdtp SIGNAL HEX|- [accept|reject|general-reject [HEX]]
            sig = AVDTP_BY_NAME.get(args[0].upper())
            sig = num(args[0]) if sig is None else sig
            payload = b"" if len(args) < 2 or args[1] == "-" else bytes.fromhex(args[1])
            if len(args) > 2 and args[2] == "none":
                try:
                    label, mtype, rsig, body = av.command(sig, payload, t)
                except ScriptError as e:
                    if "no answer" not in str(e):
                        raise
                    p.log("avdtp no answer, as expected")
                    return
                raise ScriptError("answer %s %s" % (MSG_NAMES[mtype], body.hex() or "-"))
            label, mtype, rsig, body = av.command(sig, payload, t)
            got = MSG_NAMES[mtype]
            if len(args) > 2:
                if got != args[2]:
                    raise ScriptError("answer %s %s" % (got, body.hex() or "-"))
                if len(args) > 3 and body.hex() != (args[3].lower() if args[3] != "-" else ""):
                    raise ScriptError("answer %s %s" % (got, body.hex() or "-"))
        elif word == "avdtp-silent":
            av.silent = args[0] == "on"
        elif word == "avdtp-answer":
            # avdtp-answer SIGNAL accept|reject|general-reject|none [HEX|-] [always]
            sig = AVDTP_BY_NAME.get(args[0].upper())
            sig = num(args[0]) if sig is None else sig
            always = args[-1] == "always"
            if always:
                args = args[:-1]
            if args[1] not in ("accept", "reject", "general-reject", "none"):
                raise ScriptError("unknown answer %s" % args[1])
            body = bytes.fromhex(args[2]) if len(args) > 2 and args[2] != "-" else b""
            av.told[sig] = (args[1], body, always)
        elif word == "avdtp-fragments":
            # avdtp-fragments SIGNAL HEX SIZE [ORDER]: a command in start/continue/end packets
            # of SIZE bytes, written in ORDER (packet numbers from 0, comma-separated).
            if av.sig is None:
                raise ScriptError("no AVDTP signalling channel")
            sig = AVDTP_BY_NAME.get(args[0].upper())
            sig = num(args[0]) if sig is None else sig
            payload = bytes.fromhex(args[1]) if args[1] != "-" else b""
            size = num(args[2])
            if size < 4:
                raise ScriptError("fragments of at least 4 bytes")
            label = av.label
            av.label = (av.label + 1) % 16
            first, step = size - 3, size - 1
            rest = payload[first:]
            pieces = [rest[i:i + step] for i in range(0, len(rest), step)] or [b""]
            pkts = [bytes([label << 4 | 1 << 2, 1 + len(pieces), sig]) + payload[:first]]
            for i, piece in enumerate(pieces):
                pkts.append(bytes([label << 4 | (3 if i == len(pieces) - 1 else 2) << 2]) + piece)
            order = [int(x) for x in args[3].split(",")] if len(args) > 3 else range(len(pkts))
            for i in order:
                if not 0 <= i < len(pkts):
                    raise ScriptError("no packet %d of %d" % (i, len(pkts)))
                p.l2_write(av.sig, pkts[i])
            p.log("avdtp sent %s label %d in %d packets, order %s" % (
                AVDTP_SIGNALS.get(sig, "0x%02x" % sig), label, len(pkts), ",".join(str(i) for i in order)))
        elif word == "avdtp-raw":
            if av.sig is None:
                raise ScriptError("no AVDTP signalling channel")
            p.l2_write(av.sig, bytes.fromhex("".join(args)))
        elif word == "media-send":
            self.media_send(av, args[0], num(args[1]) if len(args) > 1 else 4)
        elif word == "media-count":
            n = num(args[0])
            if not p.cond.wait_for(lambda: av.packets >= n or p.closed, t):
                raise ScriptError("%d media packets, not %d" % (av.packets, n))
        elif word == "avrcp-unit-info":
            self.avrcp(av, bytes([0x01, 0xFF, 0x30]) + b"\xff" * 5, args, t)
        elif word == "avrcp-pass":
            op = num(args[0])
            rel = 0x80 if len(args) > 1 and args[1] == "release" else 0
            self.avrcp(av, bytes([0x00, 0x48, 0x7C, rel | op, 0]), args[2:] if len(args) > 1 else [], t)
        elif word == "avrcp":
            pid = AVRCP_PID
            if args and args[0].startswith("pid="):
                pid = num(args.pop(0)[4:])
            self.avrcp(av, bytes.fromhex(args[0]), args[1:], t, pid)
        elif word == "avrcp-raw":
            if av.ch is None:
                raise ScriptError("no AVCTP control channel")
            p.l2_write(av.ch, bytes.fromhex("".join(args)))
        elif word == "avrcp-browse-connect":
            link = p.link_to(addr_bytes(args[0]))
            p.cur_link = link
            ch = p.l2_connect(link, 0x001B, p.browse, t, want_mode=3, mtu=p.o.browse_mtu)
            if p.browse.ch is not ch:
                raise ScriptError("channel taken as another one")
        elif word == "avrcp-browse":
            label, ipid, rpid, body = p.browse.command(bytes.fromhex(args[0]), t)
            p.log("avrcp browse response%s %s" % (" ipid" if ipid else "", body.hex() or "-"))
            if len(args) > 1 and body.hex() != args[1].lower():
                raise ScriptError("response %s" % (body.hex() or "-"))
        else:
            raise ScriptError("unknown step")

    def avrcp(self, av, msg, want, t, pid=AVRCP_PID):
        label, ipid, rpid, body = av.command(msg, t, pid)
        if body[:1]:
            self.p.log("avrcp response ctype 0x%02x%s %s" % (body[0] & 0x0F, " ipid" if ipid else "", body[1:].hex()))
        else:
            self.p.log("avrcp response%s empty" % (" ipid" if ipid else ""))
        if want:
            got = "ipid" if ipid else ("0x%02x" % (body[0] & 0x0F) if body else "-")
            if got != want[0].lower():
                raise ScriptError("response %s %s" % (got, body.hex() or "-"))

    def media_send(self, av, path, per):
        """RTP packets of `per` SBC frames from an SBC file, sequence from 0, time stamps in
        samples (blocks x subbands per frame), SSRC 1, payload type 96."""
        p = self.p
        if av.media is None or av.media == "connecting" or av.media.state != "open":
            raise ScriptError("no media channel")
        with open(path, "rb") as f:
            data = f.read()
        frames = []
        pos = 0
        while pos < len(data):
            ln = sbc_frame_len(data[pos:pos + 3])
            if not ln or pos + ln > len(data):
                raise ScriptError("%s: no SBC frame at byte %d" % (path, pos))
            frames.append(data[pos:pos + ln])
            pos += ln
        seq = ts = 0
        room = av.media.out_mtu - 13
        i = 0
        while i < len(frames):
            chunk = []
            size = 0
            while i < len(frames) and len(chunk) < min(per, 15) and size + len(frames[i]) <= room:
                chunk.append(frames[i])
                size += len(frames[i])
                i += 1
            if not chunk:
                raise ScriptError("an SBC frame does not fit the media MTU")
            h = chunk[0]
            samples = (4, 8, 12, 16)[(h[1] >> 4) & 3] * (8 if h[1] & 1 else 4)
            p.l2_write(av.media, struct.pack(">BBHII", 0x80, 96, seq, ts, 1) + bytes([len(chunk)]) + b"".join(chunk))
            seq = (seq + 1) & 0xFFFF
            ts = (ts + samples * len(chunk)) & 0xFFFFFFFF
        p.log("media sent %d frames in %d packets" % (len(frames), seq))

    def log_record(self, link, rec):
        classes, ch, profiles, feat, net = describe(rec)
        self.p.log("sdp %s record %s channel %s profile %s features %s network %s" % (
            addr_text(link.addr), ",".join(classes) or "-", ch if ch is not None else "-",
            ",".join(profiles) or "-", "0x%04x" % feat if feat is not None else "-",
            net if net is not None else "-"))
        return classes, ch, profiles, feat, net

    def slc(self):
        """The hands-free side of service level connection set-up."""
        p = self.p
        t = self.timeout
        bad = r"ERROR|\+CME ERROR.*"
        self.send(self.framed("AT+BRSF=%d" % p.o.features))
        ag = int(self.await_line(r"\+BRSF: ?(\d+)", t, bad).group(1))
        self.await_line(r"OK", t, bad)
        self.send(self.framed("AT+CIND=?"))
        names = self.await_line(r"\+CIND: ?(.*)", t, bad).group(1)
        self.await_line(r"OK", t, bad)
        self.send(self.framed("AT+CIND?"))
        values = self.await_line(r"\+CIND: ?([0-9, ]*)", t, bad).group(1)
        self.await_line(r"OK", t, bad)
        self.send(self.framed("AT+CMER=3,0,0,1"))
        self.await_line(r"OK", t, bad)
        chld = "-"
        if p.o.features & 0x02 and ag & 0x01:
            self.send(self.framed("AT+CHLD=?"))
            chld = self.await_line(r"\+CHLD: ?(.*)", t, bad).group(1)
            self.await_line(r"OK", t, bad)
        inds = re.findall(r'\("([^"]*)"', names)
        p.log("slc established ag features %d indicators %s values %s hold %s" % (
            ag, ",".join(inds), values.replace(" ", ""), chld))


def options(argv=None):
    """The command line, checked; a bad one exits with code 2."""
    ap = argparse.ArgumentParser(prog="bt_audio_peer", description=__doc__)
    ap.add_argument("--emu", required=True, help="HOST:PORT of a controller's --tcp-listen")
    ap.add_argument("--role", choices=("hf", "hs", "ag", "hsag"), default="hf")
    ap.add_argument("--channel", type=num, default=1, help="our RFCOMM server channel")
    ap.add_argument("--version", type=num, default=0x0105, help="profile version in our record")
    ap.add_argument("--features", type=num, default=None, help="AT+BRSF features (and 0x0311)")
    ap.add_argument("--hsp12", action="store_true", help="headset record with 0x1131")
    ap.add_argument("--name", default="AUDIO PEER")
    ap.add_argument("--credits", type=num, default=7, help="RFCOMM credits we give (1..7)")
    ap.add_argument("--frame", type=num, default=666, help="largest RFCOMM frame we offer")
    ap.add_argument("--mtu", type=num, default=672, help="L2CAP MTU we offer (48..65535)")
    ap.add_argument("--lsto", type=num, default=0, help="link supervision time-out, ms, set on links it masters")
    ap.add_argument("--pin", default="0000")
    ap.add_argument("--io", type=num, default=3, help="simple pairing IO capability")
    ap.add_argument("--auth", type=num, default=0, help="simple pairing authentication requirements")
    ap.add_argument("--a2dp-sink", action="store_true", help="an A2DP sink (record 0x110B, AVDTP)")
    ap.add_argument("--avdtp-version", type=num, default=0x0103)
    ap.add_argument("--sbc-caps", default="ffff0235", help="the sink SEP's SBC information (4 bytes hex)")
    ap.add_argument("--seps", type=num, default=1, help="how many SBC sink SEPs (SEIDs 1..N)")
    ap.add_argument("--media", help="file that receives the SBC frames of the media packets")
    ap.add_argument("--avrcp-ct", action="store_true", help="an AVRCP controller (record 0x110E)")
    ap.add_argument("--browse-mtu", type=num, default=2000, help="L2CAP MTU it asks on the browsing channel")
    ap.add_argument("--mps", type=num, default=1000, help="largest enhanced retransmission PDU it takes")
    ap.add_argument("--log", help="log file (default standard error)")
    ap.add_argument("--timeout", type=num, default=5000, help="default step time-out, ms")
    ap.add_argument("--script", default="-", help="script file, - for standard input")
    o = ap.parse_args(argv)
    if o.features is None:
        o.features = 0x0009 if o.role == "ag" else 0x001E
    try:
        o.sbc_caps = bytes.fromhex(o.sbc_caps)
    except ValueError:
        o.sbc_caps = b""
    if len(o.sbc_caps) != 4 or not 1 <= o.seps <= 32:
        ap.error("--sbc-caps takes 4 bytes of hex, --seps 1..32")
    if not 0 <= o.lsto <= 40000:
        ap.error("--lsto 0..40000 ms")
    if not 48 <= o.browse_mtu <= 65535 or not 4 <= o.mps <= 65533:
        ap.error("--browse-mtu 48..65535, --mps 4..65533")
    if not 1 <= o.credits <= 7 or not 1 <= o.channel <= 30 or o.frame < 1 or not 48 <= o.mtu <= 65535:
        ap.error("--credits 1..7, --channel 1..30, --frame > 0, --mtu 48..65535")
    return o, ap


def main(argv=None):
    o, ap = options(argv)
    try:
        lines = sys.stdin.readlines() if o.script == "-" else open(o.script).readlines()
    except OSError as e:
        ap.error("script: %s" % e)
    peer = Peer(o)
    try:
        peer.open()
        peer.bring_up()
    except (OSError, ScriptError) as e:
        print("FAIL bring-up: %s" % e, flush=True)
        return 1
    print("ready %s" % addr_text(peer.bdaddr), flush=True)
    return Script(peer, o.timeout / 1000.0).run(lines, o.script)


if __name__ == "__main__":
    sys.exit(main())
