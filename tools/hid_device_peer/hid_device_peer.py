#!/usr/bin/env python3
"""A Bluetooth HID keyboard for tests: its SDP record, and its control and interrupt
channels over two loopback TCP sockets, one L2CAP SDU per write (the daemon's test entry
relays each channel of its GAP bridge to such a socket). See README.md."""

import argparse
import socket
import struct
import sys
import threading
import time

# ---- the device -------------------------------------------------------------------------

# USB HID 1.11 appendix B.1 (boot keyboard) with report id 1, the id boot reports carry.
BOOT_KEYBOARD = bytes.fromhex(
    "05010906a1018501"
    "050719e029e715002501750195088102"  # modifiers
    "950175088101"  # reserved byte
    "950575010508190129059102950175039101"  # LEDs (output)
    "95067508150025650507190029658100"  # six key codes
    "c0")

KEYBOARD_ID = 1
LED_ID = 1

# Wire values of the HID transactions (header high nibble) and their parameters.
HANDSHAKE, HID_CONTROL, GET_REPORT, SET_REPORT = 0x0, 0x1, 0x4, 0x5
GET_PROTOCOL, SET_PROTOCOL, GET_IDLE, SET_IDLE, DATA, DATC = 0x6, 0x7, 0x8, 0x9, 0xA, 0xB
HS_NAMES = {0: "SUCCESSFUL", 1: "NOT_READY", 2: "ERR_INVALID_REPORT_ID", 3: "ERR_UNSUPPORTED_REQUEST",
            4: "ERR_INVALID_PARAMETER", 0xE: "ERR_UNKNOWN", 0xF: "ERR_FATAL"}
CTRL_NAMES = {0: "NOP", 1: "HARD_RESET", 2: "SOFT_RESET", 3: "SUSPEND", 4: "EXIT_SUSPEND",
              5: "VIRTUAL_CABLE_UNPLUG"}
TYPE_NAMES = {0: "other", 1: "input", 2: "output", 3: "feature"}
TRANS_NAMES = {HANDSHAKE: "HANDSHAKE", HID_CONTROL: "HID_CONTROL", GET_REPORT: "GET_REPORT",
               SET_REPORT: "SET_REPORT", GET_PROTOCOL: "GET_PROTOCOL", SET_PROTOCOL: "SET_PROTOCOL",
               GET_IDLE: "GET_IDLE", SET_IDLE: "SET_IDLE", DATA: "DATA", DATC: "DATC"}


def oversize_descriptor(size=1021):
    """The boot keyboard led by repeated Usage Page items: a valid descriptor of `size` bytes."""
    pad = size - len(BOOT_KEYBOARD)
    if pad < 0 or pad % 2:
        raise ValueError("size must leave an even padding")
    return bytes.fromhex("0501") * (pad // 2) + BOOT_KEYBOARD


# Characters to boot keyboard usages and shift (US layout).
_PLAIN = {" ": 0x2C, "\n": 0x28, "\t": 0x2B, "-": 0x2D, "=": 0x2E, "[": 0x2F, "]": 0x30, "\\": 0x31,
          ";": 0x33, "'": 0x34, "`": 0x35, ",": 0x36, ".": 0x37, "/": 0x38}
_SHIFTED = {"_": "-", "+": "=", "{": "[", "}": "]", "|": "\\", ":": ";", '"': "'", "~": "`", "<": ",",
            ">": ".", "?": "/", "!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7",
            "*": "8", "(": "9", ")": "0"}


def usage_of(ch):
    """(usage, shift) of a character; ValueError for one the layout has not."""
    if "a" <= ch <= "z":
        return 0x04 + ord(ch) - ord("a"), False
    if "A" <= ch <= "Z":
        return 0x04 + ord(ch) - ord("A"), True
    if "1" <= ch <= "9":
        return 0x1E + ord(ch) - ord("1"), False
    if ch == "0":
        return 0x27, False
    if ch in _PLAIN:
        return _PLAIN[ch], False
    if ch in _SHIFTED:
        return usage_of(_SHIFTED[ch])[0], True
    raise ValueError("no key for %r" % ch)


def key_report(mods=0, keys=()):
    keys = list(keys)[:6]
    return bytes([KEYBOARD_ID, mods, 0] + keys + [0] * (6 - len(keys)))


def typing_reports(text):
    """The input reports (report id first) that type text: each key down, then all up."""
    out = []
    for ch in text:
        usage, shift = usage_of(ch)
        out.append(key_report(0x02 if shift else 0, [usage]))
        out.append(key_report())
    return out


# ---- SDP record -------------------------------------------------------------------------

def de_uint(v, n):
    return bytes([{1: 0x08, 2: 0x09, 4: 0x0A}[n]]) + v.to_bytes(n, "big")


def de_uuid16(v):
    return bytes([0x19]) + v.to_bytes(2, "big")


def de_bool(v):
    return bytes([0x28, 1 if v else 0])


def de_seq(*items):
    body = b"".join(items)
    if len(body) < 256:
        return bytes([0x35, len(body)]) + body
    return bytes([0x36]) + len(body).to_bytes(2, "big") + body


def de_text(b):
    if isinstance(b, str):
        b = b.encode()
    if len(b) < 256:
        return bytes([0x25, len(b)]) + b
    return bytes([0x26]) + len(b).to_bytes(2, "big") + b


def sdp_attributes(descriptor, subclass=0x40, name="HID Keyboard", country=0x21):
    """The HID record's attributes as (id, data element) in id order."""
    l2cap, hidp = 0x0100, 0x0011
    return [
        (0x0001, de_seq(de_uuid16(0x1124))),
        (0x0004, de_seq(de_seq(de_uuid16(l2cap), de_uint(0x11, 2)), de_seq(de_uuid16(hidp)))),
        (0x0005, de_seq(de_uuid16(0x1002))),
        (0x0006, de_seq(de_uint(0x656E, 2), de_uint(0x006A, 2), de_uint(0x0100, 2))),
        (0x0009, de_seq(de_seq(de_uuid16(0x1124), de_uint(0x0100, 2)))),
        (0x000D, de_seq(de_seq(de_seq(de_uuid16(l2cap), de_uint(0x13, 2)), de_seq(de_uuid16(hidp))))),
        (0x0100, de_text(name)),
        (0x0200, de_uint(0x0100, 2)),  # device release number
        (0x0201, de_uint(0x0111, 2)),  # parser version
        (0x0202, de_uint(subclass, 1)),
        (0x0203, de_uint(country, 1)),
        (0x0204, de_bool(True)),  # virtual cable
        (0x0205, de_bool(True)),  # reconnect initiate
        (0x0206, de_seq(de_seq(de_uint(0x22, 1), de_text(descriptor)))),
        (0x0207, de_seq(de_seq(de_uint(0x0409, 2), de_uint(0x0100, 2)))),
        (0x020B, de_uint(0x0100, 2)),  # profile version
        (0x020C, de_uint(0x0C80, 2)),  # supervision timeout
        (0x020D, de_bool(False)),  # normally connectable
        (0x020E, de_bool(True)),  # boot device
    ]


def sdp_words(attrs):
    """The words bt_framework_client's dm-sdp-add takes: ID=HEX of each data element."""
    return ["0x%04X=%s" % (aid, de.hex()) for aid, de in attrs]


# ---- the channels -----------------------------------------------------------------------

def describe(sdu):
    """One line for an SDU of either channel."""
    if not sdu:
        return "empty"
    t, p = sdu[0] >> 4, sdu[0] & 0x0F
    name = TRANS_NAMES.get(t, "RESERVED(%d)" % t)
    body = sdu[1:]
    if t == HANDSHAKE:
        return "HANDSHAKE %s" % HS_NAMES.get(p, str(p))
    if t == HID_CONTROL:
        return "HID_CONTROL %s" % CTRL_NAMES.get(p, str(p))
    if t in (GET_REPORT, SET_REPORT, DATA, DATC):
        extra = " size" if t == GET_REPORT and p & 0x08 else ""
        return "%s type=%s%s data=%s" % (name, TYPE_NAMES[p & 3], extra, body.hex() or "-")
    if t == SET_PROTOCOL:
        return "SET_PROTOCOL %s" % ("boot" if p & 1 == 0 else "report")
    if t == SET_IDLE:
        return "SET_IDLE data=%s" % (body.hex() or "-")
    return "%s param=%d data=%s" % (name, p, body.hex() or "-")


class Keyboard:
    """The device's answers on the control channel; out(channel, sdu) sends one SDU."""

    def __init__(self, out, log, host_mtu=672, mtu=672, hostile=()):
        self.out, self.log = out, log
        self.host_mtu, self.mtu = host_mtu, mtu
        self.hostile = set(hostile)
        self.protocol = 1  # report mode until the host asks for boot
        self.idle = 0
        self.leds = 0
        self.state = key_report()
        self.unplugged = False
        self._partial = {}  # channel: SDUs of a report still being continued
        self._lock = threading.RLock()  # the two channels' readers and the typing share the state

    def send(self, channel, header, payload=b""):
        """A message as DATA then DATC fragments when it is longer than the host's MTU; a
        fragment that fills the MTU exactly is followed by more, so an empty DATC ends it."""
        sdu = bytes([header]) + payload
        if len(sdu) <= self.host_mtu and not (len(sdu) == self.host_mtu and header >> 4 == DATA):
            self._tx(channel, sdu)
            return
        first = sdu[:self.host_mtu]
        self._tx(channel, first)
        rest = sdu[self.host_mtu:]
        cont = bytes([(DATC << 4) | (header & 0x0F)])
        step = self.host_mtu - 1
        while True:
            chunk, rest = rest[:step], rest[step:]
            self._tx(channel, cont + chunk)
            if len(chunk) < step:
                break

    def _tx(self, channel, sdu):
        self.log("tx %s %s" % (channel, describe(sdu)))
        self.out(channel, sdu)

    def handshake(self, code):
        self._tx("control", bytes([(HANDSHAKE << 4) | code]))

    def received(self, channel, sdu):
        """One SDU from the host."""
        with self._lock:
            self._received(channel, sdu)

    def _received(self, channel, sdu):
        self.log("rx %s %s" % (channel, describe(sdu)))
        if not sdu:
            return
        t, p = sdu[0] >> 4, sdu[0] & 0x0F
        # a DATA or SET_REPORT that fills our MTU goes on in DATC packets
        if channel in self._partial:
            if t != DATC:
                self.log("error %s continuation broken by %s" % (channel, TRANS_NAMES.get(t, t)))
                del self._partial[channel]
            else:
                head, body = self._partial[channel]
                body += sdu[1:]
                if len(sdu) == self.mtu:
                    self._partial[channel] = (head, body)
                    return
                del self._partial[channel]
                return self._whole(channel, head, body)
        if t in (DATA, SET_REPORT) and len(sdu) == self.mtu:
            self._partial[channel] = (sdu[0], sdu[1:])
            return
        if t == DATC:
            self.log("error %s DATC without a message" % channel)
            return
        self._whole(channel, sdu[0], sdu[1:])

    def _whole(self, channel, head, body):
        t, p = head >> 4, head & 0x0F
        if t in (DATA, SET_REPORT):
            self.log("report %s %s type=%s len=%d data=%s" % (channel, TRANS_NAMES[t], TYPE_NAMES[p & 3],
                                                             len(body), body.hex() or "-"))
        if channel == "interrupt":
            if t == DATA and p & 3 == 2 and len(body) >= 2 and body[0] == LED_ID:
                self.leds = body[1]
            return
        if "silent" in self.hostile:
            return
        if t == HID_CONTROL:
            if p == 5:
                self.unplugged = True
            elif p not in CTRL_NAMES:
                self.handshake(3)
            return
        if t == GET_REPORT:
            return self._get_report(p, body)
        if t == SET_REPORT:
            if p & 3 == 2 and body[:1] == bytes([LED_ID]) and len(body) == 2:
                self.leds = body[1]
                return self.handshake(0)
            return self.handshake(2 if p & 3 in (2, 3) else 4)
        if t == GET_PROTOCOL:
            return self.send("control", DATA << 4, bytes([self.protocol]))
        if t == SET_PROTOCOL:
            if p > 1:
                return self.handshake(4)
            self.protocol = p
            return self.handshake(0)
        if t == GET_IDLE:
            return self.send("control", DATA << 4, bytes([self.idle]))
        if t == SET_IDLE:
            if len(body) != 1:
                return self.handshake(4)
            self.idle = body[0]
            return self.handshake(0)
        if t in (DATA, DATC, HANDSHAKE):
            return  # data on the control channel is not asked for
        self.handshake(3)

    def _get_report(self, p, body):
        rtype = p & 3
        sized = bool(p & 0x08)
        if rtype == 0 or len(body) < (3 if sized else 1):
            return self.handshake(4)
        rid = body[0]
        size = int.from_bytes(body[1:3], "little") if sized else None
        if "fill-mtu" in self.hostile:
            # DATA header and report fill the host's MTU: an empty DATC must follow
            return self.send("control", (DATA << 4) | rtype, bytes([rid]) + bytes(self.host_mtu - 2))
        if rtype == 1 and rid == KEYBOARD_ID:
            report = self.state
        elif rtype == 2 and rid == LED_ID:
            report = bytes([LED_ID, self.leds])
        else:
            return self.handshake(2)
        if size is not None:
            report = report[:size]
        self.send("control", (DATA << 4) | rtype, report)

    def type_text(self, text, gap=0.02):
        for r in typing_reports(text):
            with self._lock:
                self.state = r
                self.send("interrupt", (DATA << 4) | 1, r)
            time.sleep(gap)
        self.log("typed %d characters" % len(text))


# ---- capture ----------------------------------------------------------------------------

class Capture:
    """Both channels as L2CAP traffic of one ACL link in a pcap file (H4 with direction), so
    that tshark's bthid dissector reads it: the host's side, control on PSM 0x11 and interrupt
    on PSM 0x13, each opened by a connection request and response before its first SDU."""

    LINKTYPE_H4_WITH_PHDR = 201
    HANDLE = 1
    CIDS = {"control": (0x11, 0x40), "interrupt": (0x13, 0x41)}

    def __init__(self, path):
        self.f = open(path, "wb")
        self.f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 0x40000, self.LINKTYPE_H4_WITH_PHDR))
        self.lock = threading.Lock()
        self.opened = set()
        self.n = 0
        event = struct.pack("<BHBBBBBBBB", 0, self.HANDLE, 1, 2, 3, 4, 5, 6, 1, 0)
        self._rec(struct.pack(">I", 1) + b"\x04" + struct.pack("BB", 0x03, len(event)) + event)

    def _rec(self, r):
        t = time.time()
        self.f.write(struct.pack("<IIII", int(t), int(t % 1 * 1e6), len(r), len(r)) + r)
        self.f.flush()

    def _acl(self, cid, payload, from_host):
        l2 = struct.pack("<HH", len(payload), cid) + payload
        acl = struct.pack("<HH", self.HANDLE | 0x2000, len(l2)) + l2
        self._rec(struct.pack(">I", 0 if from_host else 1) + b"\x02" + acl)

    def sdu(self, channel, sdu, from_host):
        psm, cid = self.CIDS[channel]
        with self.lock:
            if channel not in self.opened:
                self.opened.add(channel)
                ident = len(self.opened)
                self._acl(1, struct.pack("<BBHHH", 2, ident, 4, psm, cid), True)
                self._acl(1, struct.pack("<BBHHHHH", 3, ident, 8, cid, cid, 0, 0), False)
            self._acl(cid, sdu, from_host)

    def close(self):
        with self.lock:
            self.f.close()


# ---- running ----------------------------------------------------------------------------

def parse_hostport(s):
    host, _, port = s.rpartition(":")
    return host or "127.0.0.1", int(port)


class Link:
    """The two channels as sockets, each SDU one send / one recv."""

    def __init__(self, log, capture=None):
        self.log = log
        self.capture = capture
        self.socks = {}
        self.lock = threading.Lock()
        self.closed = threading.Event()

    def out(self, channel, sdu):
        with self.lock:
            s = self.socks.get(channel)
        if s is None:
            self.log("error %s not connected, %d bytes dropped" % (channel, len(sdu)))
            return
        if self.capture:
            self.capture.sdu(channel, sdu, False)
        try:
            s.sendall(sdu)
        except OSError as e:
            self.log("error %s send: %s" % (channel, e))
        time.sleep(0.005)  # keep SDUs apart on the stream

    def add(self, channel, sock):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.lock:
            self.socks[channel] = sock

    def reader(self, channel, kb, maxsdu):
        s = self.socks[channel]
        while True:
            try:
                sdu = s.recv(maxsdu)
            except OSError:
                sdu = b""
            if not sdu:
                self.log("closed %s" % channel)
                with self.lock:
                    self.socks.pop(channel, None)
                    if not self.socks:
                        self.closed.set()
                return
            if self.capture:
                self.capture.sdu(channel, sdu, True)
            kb.received(channel, sdu)

    def close(self):
        with self.lock:
            socks = list(self.socks.items())
            self.socks.clear()
        for ch, s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def commands(kb, link, log):
    """Standard input's lines until its end or "close": "type TEXT", "unplug",
    "send control|interrupt HEX" (one SDU as it is, for what the host must refuse)."""
    for line in sys.stdin:
        words = line.rstrip("\n").split(" ", 1)
        cmd, rest = words[0], words[1] if len(words) > 1 else ""
        try:
            if cmd == "type":
                kb.type_text(rest)
            elif cmd == "unplug":
                kb._tx("control", bytes([(HID_CONTROL << 4) | 5]))
            elif cmd == "send":
                ch, _, hexes = rest.partition(" ")
                if ch not in ("control", "interrupt"):
                    raise ValueError("no channel %r" % ch)
                kb._tx(ch, bytes.fromhex(hexes))
            elif cmd == "close":
                log("ok close")
                break
            elif cmd:
                raise ValueError("unknown command %r" % cmd)
        except ValueError as e:
            log("error %s" % e)
            continue
        log("ok %s" % cmd)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    sub = ap.add_subparsers(dest="cmd", required=True)
    sp = sub.add_parser("sdp", help="print the record's attributes as dm-sdp-add words")
    sp.add_argument("--subclass", type=lambda v: int(v, 0), default=0x40)
    sp.add_argument("--descriptor", help="report descriptor in hex (default: the boot keyboard)")
    sp.add_argument("--hostile", action="append", default=[])
    rp = sub.add_parser("run", help="be the keyboard on its two channels")
    rp.add_argument("--control", help="HOST:PORT to connect the control channel to")
    rp.add_argument("--interrupt", help="HOST:PORT to connect the interrupt channel to")
    rp.add_argument("--listen", action="store_true", help="listen on two ports instead of connecting")
    rp.add_argument("--mtu", type=int, default=672, help="the largest SDU this side receives")
    rp.add_argument("--host-mtu", type=int, default=672, help="the largest SDU the host receives")
    rp.add_argument("--type", dest="text", help="type this text once both channels are up")
    rp.add_argument("--type-delay", type=float, default=0.5, help="seconds between up and typing")
    rp.add_argument("--unplug", action="store_true", help="send VIRTUAL_CABLE_UNPLUG after typing")
    rp.add_argument("--linger", type=float, default=30.0, help="seconds to stay after typing")
    rp.add_argument("--hostile", action="append", default=[],
                    help="early-interrupt, silent, fill-mtu (repeatable)")
    rp.add_argument("--capture", help="record both channels as a pcap file tshark decodes")
    rp.add_argument("--stdin", action="store_true",
                    help="then take commands from standard input, one a line (type, unplug, send, close)")
    a = ap.parse_args(argv)

    out_lock = threading.Lock()

    def log(line):
        with out_lock:  # whole lines from the readers and the typing
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    if a.cmd == "sdp":
        d = bytes.fromhex(a.descriptor) if a.descriptor else BOOT_KEYBOARD
        if "oversize-descriptor" in a.hostile:
            d = oversize_descriptor()
        print(" ".join(sdp_words(sdp_attributes(d, a.subclass))))
        return 0

    bad = set(a.hostile) - {"early-interrupt", "silent", "fill-mtu"}
    if bad:
        ap.error("unknown hostile switch %s" % ",".join(sorted(bad)))
    if a.mtu < 48 or a.host_mtu < 48:
        ap.error("an MTU below 48 is not allowed by the profile")
    link = Link(log, Capture(a.capture) if a.capture else None)
    kb = Keyboard(link.out, log, host_mtu=a.host_mtu, mtu=a.mtu, hostile=a.hostile)
    order = ["interrupt", "control"] if "early-interrupt" in a.hostile else ["control", "interrupt"]
    if a.listen:
        listeners = {}
        for ch in ("control", "interrupt"):
            ls = socket.socket()
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            ls.bind(("127.0.0.1", 0))
            ls.listen(1)
            listeners[ch] = ls
        log("listening control %d interrupt %d" % (listeners["control"].getsockname()[1],
                                                  listeners["interrupt"].getsockname()[1]))
        for ch in ("control", "interrupt"):
            s, _ = listeners[ch].accept()
            listeners[ch].close()
            link.add(ch, s)
            log("%s connected" % ch)
    else:
        if not a.control or not a.interrupt:
            ap.error("run needs --control and --interrupt, or --listen")
        for ch in order:
            s = socket.create_connection(parse_hostport(a.control if ch == "control" else a.interrupt), 10)
            s.settimeout(None)
            link.add(ch, s)
            log("%s connected" % ch)
            time.sleep(0.05)
    for ch in ("control", "interrupt"):
        threading.Thread(target=link.reader, args=(ch, kb, 65536), daemon=True).start()
    if a.text is not None:
        if link.closed.wait(a.type_delay):
            return 1
        kb.type_text(a.text)
    if a.unplug:
        kb._tx("control", bytes([(HID_CONTROL << 4) | 5]))
    if a.stdin:
        commands(kb, link, log)
    else:
        link.closed.wait(a.linger)
    link.close()
    if link.capture:
        link.capture.close()
    log("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
