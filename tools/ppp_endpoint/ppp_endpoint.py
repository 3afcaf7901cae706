#!/usr/bin/env python3
"""A user-space PPP endpoint: HDLC-like framing (FCS-16, ACCM escaping), LCP and IPCP over a
byte stream, and IPv4 packets moved to and from a TUN device that it creates and configures.

This kernel has no PPP driver, so pppd cannot run; the endpoint stands in for it on both ends
of a dial-up link. Run it inside a network namespace (`unshare -Urn`) so that the TUN device
and its addresses stay private to the test.

Log lines go to stderr, one event a line; "ipcp up local A peer B dev T" marks the link ready.
"""

import argparse
import fcntl
import ipaddress
import os
import random
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import tty

FLAG, ESC = 0x7E, 0x7D
GOOD_FCS = 0xF0B8

PROTO_IP, PROTO_LCP, PROTO_IPCP = 0x0021, 0xC021, 0x8021

CONF_REQ, CONF_ACK, CONF_NAK, CONF_REJ = 1, 2, 3, 4
TERM_REQ, TERM_ACK, CODE_REJ, PROTO_REJ = 5, 6, 7, 8
ECHO_REQ, ECHO_REP, DISCARD_REQ = 9, 10, 11

LCP_MRU, LCP_ACCM, LCP_MAGIC = 1, 2, 5
IPCP_ADDRESS = 3

MIN_MRU = 128

TUNSETIFF = 0x400454CA
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000


def _fcs_table():
    table = []
    for b in range(256):
        v = b
        for _ in range(8):
            v = (v >> 1) ^ 0x8408 if v & 1 else v >> 1
        table.append(v)
    return table


FCS_TABLE = _fcs_table()


def fcs16(data, fcs=0xFFFF):
    for b in data:
        fcs = (fcs >> 8) ^ FCS_TABLE[(fcs ^ b) & 0xFF]
    return fcs


def encode_frame(protocol, payload, accm=0xFFFFFFFF, acfc=False, pfc=False):
    """One frame with its opening and closing flags. LCP always goes out with the default
    escaping and the address and control fields, whatever was negotiated."""
    if protocol == PROTO_LCP:
        accm, acfc, pfc = 0xFFFFFFFF, False, False
    head = b"" if acfc else b"\xff\x03"
    if pfc and protocol < 0x100 and protocol & 1:
        head += bytes([protocol])
    else:
        head += struct.pack(">H", protocol)
    body = head + payload
    fcs = fcs16(body) ^ 0xFFFF
    body += struct.pack("<H", fcs)
    out = bytearray([FLAG])
    for b in body:
        if b in (FLAG, ESC) or (b < 0x20 and accm >> b & 1):
            out += bytes([ESC, b ^ 0x20])
        else:
            out.append(b)
    out.append(FLAG)
    return bytes(out)


class Deframer:
    """Splits a byte stream into frames, undoing the escaping and checking the FCS. A frame
    with a bad FCS, an abort (escape then flag) or too short is dropped and counted."""

    def __init__(self, limit=4096):
        self.buf = bytearray()
        self.escaped = False
        self.limit = limit
        self.bad = 0
        self.skip = False

    def feed(self, data):
        frames = []
        for b in data:
            if b == FLAG:
                if self.escaped or self.skip:
                    if self.buf or self.skip:
                        self.bad += 1
                elif self.buf:
                    frame = self._check(bytes(self.buf))
                    if frame is None:
                        self.bad += 1
                    else:
                        frames.append(frame)
                self.buf.clear()
                self.escaped = self.skip = False
                continue
            if self.skip:
                continue
            if b == ESC:
                self.escaped = True
                continue
            if self.escaped:
                b ^= 0x20
                self.escaped = False
            if len(self.buf) >= self.limit:
                self.skip = True
                self.buf.clear()
                continue
            self.buf.append(b)
        return frames

    @staticmethod
    def _check(raw):
        if len(raw) < 4 or fcs16(raw) != GOOD_FCS:
            return None
        body = raw[:-2]
        if body[:2] == b"\xff\x03":
            body = body[2:]
        if not body:
            return None
        if body[0] & 1:
            return body[0], body[1:]
        if len(body) < 2:
            return None
        return struct.unpack(">H", body[:2])[0], body[2:]


def parse_options(data):
    """The options of a Configure packet as (type, value) pairs; None when malformed."""
    opts, i = [], 0
    while i < len(data):
        if i + 2 > len(data):
            return None
        t, n = data[i], data[i + 1]
        if n < 2 or i + n > len(data):
            return None
        opts.append((t, bytes(data[i + 2:i + n])))
        i += n
    return opts


def encode_options(opts):
    return b"".join(bytes([t, len(v) + 2]) + v for t, v in opts)


def encode_packet(code, ident, data=b""):
    return struct.pack(">BBH", code, ident, 4 + len(data)) + data


def parse_packet(data):
    if len(data) < 4:
        return None
    code, ident, length = struct.unpack(">BBH", data[:4])
    if length < 4 or length > len(data):
        return None
    return code, ident, bytes(data[4:length])


class Log:
    def __init__(self, name, stream=sys.stderr):
        self.name = name
        self.stream = stream

    def __call__(self, msg):
        self.stream.write("%s: %s\n" % (self.name, msg))
        self.stream.flush()


class ControlProtocol:
    """The option negotiation automaton shared by LCP and IPCP, with the states a link that
    opens at once needs: Req-Sent, Ack-Rcvd, Ack-Sent, Opened, Closing and Stopped."""

    REQ_SENT, ACK_RCVD, ACK_SENT, OPENED, CLOSING, STOPPED, INITIAL = range(7)
    NAMES = ("req-sent", "ack-rcvd", "ack-sent", "opened", "closing", "stopped", "initial")

    def __init__(self, ep, name, protocol, restart=1.0, max_configure=10, max_terminate=2):
        self.ep, self.name, self.protocol = ep, name, protocol
        self.restart, self.max_configure, self.max_terminate = restart, max_configure, max_terminate
        self.state = self.INITIAL
        self.ident = random.randrange(256)
        self.req_ident = None
        self.deadline = None
        self.count = 0

    # Options, filled by the subclasses.
    def our_options(self):
        return []

    def peer_options(self, opts):
        """Returns (code, options) for the peer's request: Ack with them all, Nak with
        suggestions, or Reject with the unknown ones."""
        return CONF_ACK, opts

    def nak_received(self, opts):
        pass

    def reject_received(self, opts):
        pass

    def up(self):
        pass

    def down(self):
        pass

    def unknown_code(self, code, ident, data):
        return False

    # Sending.
    def send(self, code, ident, data=b""):
        self.ep.send_frame(self.protocol, encode_packet(code, ident, data))

    def next_ident(self):
        self.ident = (self.ident + 1) & 0xFF
        return self.ident

    def send_request(self):
        self.req_ident = self.next_ident()
        self.send(CONF_REQ, self.req_ident, encode_options(self.our_options()))
        self.deadline = time.monotonic() + self.restart

    def set_state(self, state):
        if state != self.state:
            self.ep.log("%s %s -> %s" % (self.name, self.NAMES[self.state], self.NAMES[state]))
            was_open = self.state == self.OPENED
            self.state = state
            if was_open:
                self.down()
            if state == self.OPENED:
                self.deadline = None
                self.up()

    def open(self):
        self.count = self.max_configure
        self.send_request()
        self.set_state(self.REQ_SENT)

    def close(self, reason="closing"):
        if self.state in (self.INITIAL, self.STOPPED, self.CLOSING):
            return
        self.count = self.max_terminate
        self.send(TERM_REQ, self.next_ident(), reason.encode())
        self.deadline = time.monotonic() + self.restart
        self.set_state(self.CLOSING)

    def timeout(self):
        if self.deadline is None or time.monotonic() < self.deadline:
            return
        self.deadline = None
        if self.state == self.CLOSING:
            if self.count > 0:
                self.count -= 1
                self.send(TERM_REQ, self.next_ident())
                self.deadline = time.monotonic() + self.restart
            else:
                self.set_state(self.STOPPED)
                self.ep.finished(self.name + " terminate unanswered", status=1)
            return
        if self.state in (self.REQ_SENT, self.ACK_RCVD, self.ACK_SENT):
            if self.count > 0:
                self.count -= 1
                self.send_request()
                if self.state == self.ACK_RCVD:
                    self.set_state(self.REQ_SENT)
            else:
                self.set_state(self.STOPPED)
                self.ep.finished(self.name + " negotiation timed out", status=1)

    # Receiving.
    def receive(self, data):
        pkt = parse_packet(data)
        if pkt is None:
            self.ep.log("%s malformed packet dropped (%d bytes)" % (self.name, len(data)))
            return
        code, ident, body = pkt
        if self.state in (self.INITIAL, self.STOPPED):
            if code == TERM_REQ:
                self.send(TERM_ACK, ident)
            return
        if code == CONF_REQ:
            self.rcv_request(ident, body)
        elif code in (CONF_ACK, CONF_NAK, CONF_REJ):
            if ident != self.req_ident:
                return
            opts = parse_options(body)
            if opts is None:
                return
            self.rcv_answer(code, opts)
        elif code == TERM_REQ:
            self.ep.log("%s terminate requested by peer: %r" % (self.name, body))
            self.send(TERM_ACK, ident)
            self.set_state(self.STOPPED)
            # Stay a restart period so the peer reads the Ack before the line goes away.
            self.ep.finish_after("terminated by peer", self.restart)
        elif code == TERM_ACK:
            if self.state == self.CLOSING:
                self.set_state(self.STOPPED)
                self.ep.finished("terminated")
            elif self.state == self.OPENED:
                self.open()
        elif code == CODE_REJ:
            self.ep.log("%s code reject from peer" % self.name)
        elif not self.unknown_code(code, ident, body):
            self.send(CODE_REJ, self.next_ident(), data[:self.ep.peer_mru - 4])

    def rcv_request(self, ident, body):
        if self.state == self.CLOSING:
            return
        opts = parse_options(body)
        if opts is None:
            self.ep.log("%s malformed Configure-Request dropped" % self.name)
            return
        if self.state == self.OPENED:
            # The peer renegotiates: start over, ours first.
            self.set_state(self.REQ_SENT)
            self.count = self.max_configure
            self.send_request()
        code, answer = self.peer_options(opts)
        self.send(code, ident, encode_options(answer))
        if code == CONF_ACK:
            if self.state == self.ACK_RCVD:
                self.set_state(self.OPENED)
            elif self.state == self.REQ_SENT:
                self.set_state(self.ACK_SENT)
        elif self.state == self.ACK_SENT:
            self.set_state(self.REQ_SENT)

    def rcv_answer(self, code, opts):
        if code == CONF_ACK:
            if self.state == self.REQ_SENT:
                self.count = self.max_configure
                self.deadline = time.monotonic() + self.restart
                self.set_state(self.ACK_RCVD)
            elif self.state == self.ACK_SENT:
                self.set_state(self.OPENED)
            elif self.state in (self.ACK_RCVD, self.OPENED):
                self.send_request()
                self.set_state(self.REQ_SENT)
            return
        if code == CONF_NAK:
            self.nak_received(opts)
        else:
            self.reject_received(opts)
        if self.state in (self.REQ_SENT, self.ACK_SENT):
            self.send_request()
        elif self.state in (self.ACK_RCVD, self.OPENED):
            self.send_request()
            self.set_state(self.REQ_SENT)


class Lcp(ControlProtocol):
    def __init__(self, ep, **kw):
        super().__init__(ep, "lcp", PROTO_LCP, **kw)
        self.magic = random.randrange(1, 1 << 32)
        self.want_accm = True
        self.want_magic = True
        self.accm = 0  # asked of the peer: what we need escaped on receipt
        self.mru = ep.mru

    def our_options(self):
        opts = []
        if self.mru != 1500:
            opts.append((LCP_MRU, struct.pack(">H", self.mru)))
        if self.want_accm:
            opts.append((LCP_ACCM, struct.pack(">I", self.accm)))
        if self.want_magic:
            opts.append((LCP_MAGIC, struct.pack(">I", self.magic)))
        return opts

    def peer_options(self, opts):
        rej = [(t, v) for t, v in opts if t not in (LCP_MRU, LCP_ACCM, LCP_MAGIC)
               or len(v) != {LCP_MRU: 2, LCP_ACCM: 4, LCP_MAGIC: 4}[t]]
        if rej:
            return CONF_REJ, rej
        nak = []
        for t, v in opts:
            if t == LCP_MRU and struct.unpack(">H", v)[0] < MIN_MRU:
                nak.append((t, struct.pack(">H", 1500)))
            elif t == LCP_MAGIC:
                m = struct.unpack(">I", v)[0]
                if m == 0 or (self.want_magic and m == self.magic):
                    # The line may be looped back: both of us pick again.
                    self.magic = random.randrange(1, 1 << 32)
                    nak.append((t, struct.pack(">I", random.randrange(1, 1 << 32))))
        if nak:
            return CONF_NAK, nak
        self.ep.peer_mru, self.ep.send_accm, self.ep.peer_magic = 1500, 0xFFFFFFFF, 0
        for t, v in opts:
            if t == LCP_MRU:
                self.ep.peer_mru = struct.unpack(">H", v)[0]
            elif t == LCP_ACCM:
                self.ep.send_accm = struct.unpack(">I", v)[0]
            elif t == LCP_MAGIC:
                self.ep.peer_magic = struct.unpack(">I", v)[0]
        return CONF_ACK, opts

    def nak_received(self, opts):
        for t, v in opts:
            if t == LCP_ACCM and len(v) == 4:
                self.accm |= struct.unpack(">I", v)[0]
            elif t == LCP_MAGIC:
                self.magic = random.randrange(1, 1 << 32)
            elif t == LCP_MRU and len(v) == 2:
                self.mru = max(MIN_MRU, min(struct.unpack(">H", v)[0], self.ep.mru))

    def reject_received(self, opts):
        for t, _ in opts:
            if t == LCP_ACCM:
                self.want_accm = False
            elif t == LCP_MAGIC:
                self.want_magic = False
            elif t == LCP_MRU:
                self.mru = 1500

    def up(self):
        self.ep.log("lcp up mru %d accm 0x%08x magic 0x%08x" %
                    (self.ep.peer_mru, self.ep.send_accm, self.magic if self.want_magic else 0))
        self.ep.echo_missed = 0
        self.ep.next_echo = None
        if self.ep.echo_interval:
            self.ep.next_echo = time.monotonic() + self.ep.echo_interval
        self.ep.ipcp.open()

    def down(self):
        self.ep.send_accm = 0xFFFFFFFF
        self.ep.next_echo = None
        if self.ep.ipcp.state == self.OPENED:
            self.ep.ipcp.set_state(self.ep.ipcp.STOPPED)

    def unknown_code(self, code, ident, body):
        if code == ECHO_REQ:
            if self.state == self.OPENED:
                magic = self.magic if self.want_magic else 0
                self.send(ECHO_REP, ident, struct.pack(">I", magic) + body[4:])
            return True
        if code == ECHO_REP:
            self.ep.echo_missed = 0
            return True
        if code == DISCARD_REQ:
            return True
        if code == PROTO_REJ:
            if len(body) >= 2:
                self.ep.log("peer rejects protocol 0x%04x" % struct.unpack(">H", body[:2]))
            return True
        return False

    def send_echo(self):
        magic = self.magic if self.want_magic else 0
        self.send(ECHO_REQ, self.next_ident(), struct.pack(">I", magic))


class Ipcp(ControlProtocol):
    def __init__(self, ep, **kw):
        super().__init__(ep, "ipcp", PROTO_IPCP, **kw)
        self.local = ep.local
        self.peer = None

    def our_options(self):
        return [(IPCP_ADDRESS, self.local.packed)]

    def peer_options(self, opts):
        rej = [(t, v) for t, v in opts if t != IPCP_ADDRESS or len(v) != 4]
        if rej:
            return CONF_REJ, rej
        for _, v in opts:
            addr = ipaddress.IPv4Address(v)
            want = self.ep.peer_addr
            if want is not None and addr != want:
                return CONF_NAK, [(IPCP_ADDRESS, want.packed)]
            if want is None and int(addr) == 0:
                # We have nothing to offer the peer: it has to know its own address.
                return CONF_REJ, [(IPCP_ADDRESS, v)]
            self.peer = addr
        if not opts:
            self.peer = self.ep.peer_addr
        return CONF_ACK, opts

    def nak_received(self, opts):
        for t, v in opts:
            if t == IPCP_ADDRESS and len(v) == 4:
                addr = ipaddress.IPv4Address(v)
                if self.ep.local_fixed and addr != self.ep.local:
                    self.ep.log("ipcp peer offers %s, keeping %s" % (addr, self.ep.local))
                else:
                    self.local = addr

    def reject_received(self, opts):
        for t, _ in opts:
            if t == IPCP_ADDRESS:
                self.ep.log("ipcp peer rejects our address option")

    def up(self):
        if self.peer is None or int(self.local) == 0:
            self.ep.log("ipcp up without addresses (local %s peer %s)" % (self.local, self.peer))
            self.ep.finished("no addresses negotiated", status=1)
            return
        self.ep.ip_up(self.local, self.peer)

    def down(self):
        self.ep.ip_down()


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    ifr = struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI)
    got = fcntl.ioctl(fd, TUNSETIFF, ifr)
    return fd, got[:16].rstrip(b"\0").decode()


def run_ip(*args):
    r = subprocess.run(["ip"] + list(args), capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("ip %s: %s" % (" ".join(args), r.stderr.strip()))


class Endpoint:
    def __init__(self, rfd, wfd, args, log):
        self.rfd, self.wfd, self.log = rfd, wfd, log
        self.mru = args.mru
        self.local = args.local
        self.local_fixed = int(args.local) != 0
        self.peer_addr = args.peer
        self.tun_name = args.tun
        self.tun = None
        self.peer_mru = 1500
        self.send_accm = 0xFFFFFFFF
        self.peer_magic = 0
        self.echo_interval = args.echo_interval
        self.echo_failures = args.echo_failures
        self.echo_missed = 0
        self.next_echo = None
        self.deframer = Deframer(limit=max(self.mru, 1500) + 8)
        self.out = bytearray()
        self.done = None
        self.status = 0
        self.finish_at = None
        self.lcp = Lcp(self, restart=args.restart)
        self.ipcp = Ipcp(self, restart=args.restart)
        self.stats = {"ip_in": 0, "ip_out": 0}

    def send_frame(self, protocol, payload):
        self.out += encode_frame(protocol, payload, self.send_accm)

    def finished(self, why, status=0):
        if self.done is None:
            self.log("link down: %s" % why)
            self.done = why
            self.status = status

    def finish_after(self, why, delay):
        if self.finish_at is None:
            self.finish_at = (time.monotonic() + delay, why)

    def ip_up(self, local, peer):
        if self.tun is None:
            self.tun, self.tun_name = open_tun(self.tun_name)
            os.set_blocking(self.tun, False)
        run_ip("addr", "flush", "dev", self.tun_name)
        run_ip("addr", "add", str(local), "peer", "%s/32" % peer, "dev", self.tun_name)
        run_ip("link", "set", self.tun_name, "mtu", str(min(self.peer_mru, self.mru)), "up")
        self.log("ipcp up local %s peer %s dev %s" % (local, peer, self.tun_name))

    def ip_down(self):
        if self.tun is not None:
            run_ip("link", "set", self.tun_name, "down")
            self.log("ipcp down")

    def on_frame(self, protocol, payload):
        if protocol == PROTO_LCP:
            self.lcp.receive(payload)
            return
        if self.lcp.state != Lcp.OPENED:
            return  # nothing but LCP before the link is up
        if protocol == PROTO_IPCP:
            self.ipcp.receive(payload)
        elif protocol == PROTO_IP:
            if self.ipcp.state == Ipcp.OPENED and self.tun is not None:
                self.stats["ip_in"] += 1
                try:
                    os.write(self.tun, payload)
                except OSError as e:
                    self.log("tun write: %s" % e)
        else:
            body = struct.pack(">H", protocol) + payload
            self.lcp.send(PROTO_REJ, self.lcp.next_ident(), body[:self.peer_mru - 4])

    def on_tun(self):
        while True:
            try:
                pkt = os.read(self.tun, 65536)
            except BlockingIOError:
                return
            if not pkt or pkt[0] >> 4 != 4:
                continue  # only IPv4 was negotiated
            if len(pkt) > self.peer_mru:
                self.log("packet of %d bytes over the peer's MRU dropped" % len(pkt))
                continue
            self.stats["ip_out"] += 1
            self.send_frame(PROTO_IP, pkt)

    def tick(self):
        if self.finish_at is not None and time.monotonic() >= self.finish_at[0]:
            self.finished(self.finish_at[1])
        self.lcp.timeout()
        self.ipcp.timeout()
        if self.next_echo is not None and time.monotonic() >= self.next_echo:
            if self.echo_missed >= self.echo_failures:
                self.finished("peer not answering echoes", status=1)
                return
            self.echo_missed += 1
            self.lcp.send_echo()
            self.next_echo = time.monotonic() + self.echo_interval

    def run(self, stop_flag):
        self.lcp.open()
        closing_at = None
        while True:
            if stop_flag[0] and closing_at is None:
                closing_at = time.monotonic()
                self.lcp.close("user request")
                if self.lcp.state != Lcp.CLOSING:
                    self.finished("stopped")
            self.flush()
            if self.done is not None and not self.out:
                break
            rl = [self.rfd] + ([self.tun] if self.tun is not None and self.ipcp.state == Ipcp.OPENED
                               else [])
            wl = [self.wfd] if self.out else []
            try:
                r, w, _ = select.select(rl, wl, [], 0.1)
            except InterruptedError:
                continue
            if self.rfd in r:
                try:
                    data = os.read(self.rfd, 65536)
                except OSError as e:
                    data = b""
                    self.log("read: %s" % e)
                if not data:
                    self.out.clear()
                    # A peer that hangs up once termination has begun ends the link cleanly.
                    if self.finish_at is not None:
                        self.finished(self.finish_at[1])
                    elif self.lcp.state == Lcp.CLOSING:
                        self.finished("terminated (peer hung up)")
                    else:
                        self.finished("end of stream", status=0 if self.lcp.state == Lcp.STOPPED else 1)
                    break
                for proto, payload in self.deframer.feed(data):
                    self.on_frame(proto, payload)
            if self.tun is not None and self.tun in r:
                self.on_tun()
            self.tick()
        self.log("exit ip in %d out %d bad frames %d" %
                 (self.stats["ip_in"], self.stats["ip_out"], self.deframer.bad))
        return self.status

    def flush(self):
        while self.out:
            try:
                n = os.write(self.wfd, self.out)
            except BlockingIOError:
                return
            except OSError as e:
                self.log("write: %s" % e)
                self.out.clear()
                self.finished("write failed")
                return
            del self.out[:n]


def local_name(name):
    """The address of a framework local socket: abstract, scoped by the platform root the way
    the platform layer scopes it."""
    root = os.environ.get("PLATFORM_ROOT", "")
    return "\0" + (root + ":" + name if root else name)


def connect_local(name):
    import socket
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(local_name(name))
    except OSError:
        s.close()
        raise
    return s


def address(text):
    return ipaddress.IPv4Address(text)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("helper", nargs="*", metavar="pppd LOCAL:PEER [SOCKET]",
                   help="the dial-up helper's form: addresses, and the framework data socket "
                        "to connect to")
    src = p.add_mutually_exclusive_group()
    src.add_argument("--device", help="a serial device or pty to run on (default stdin/stdout)")
    src.add_argument("--fd", type=int, help="an inherited descriptor to run on")
    src.add_argument("--socket", help="a framework local socket name to connect to (abstract, "
                     "scoped by $PLATFORM_ROOT)")
    p.add_argument("--local", type=address, default=address("0.0.0.0"),
                   help="our address (0.0.0.0: take the one the peer offers)")
    p.add_argument("--peer", type=address, help="the address the peer must take")
    p.add_argument("--tun", default="ppp%d", help="TUN device name (default ppp%%d)")
    p.add_argument("--mru", type=int, default=1500)
    p.add_argument("--restart", type=float, default=1.0, help="restart timer, seconds")
    p.add_argument("--echo-interval", type=float, default=0.0,
                   help="send LCP echoes this often (0: never)")
    p.add_argument("--echo-failures", type=int, default=3)
    p.add_argument("--name", default="ppp_endpoint", help="prefix of the log lines")
    args = p.parse_intermixed_args(argv)
    if args.helper:
        if args.helper[0] != "pppd" or len(args.helper) not in (2, 3) or args.helper[1].count(":") != 1:
            p.error("the helper form is: pppd LOCAL:PEER [SOCKET]")
        try:
            local, peer = (address(a) for a in args.helper[1].split(":"))
        except ValueError:
            p.error("bad addresses %r" % args.helper[1])
        args.local, args.peer = local, peer
        if len(args.helper) == 3:
            if args.device or args.fd is not None or args.socket:
                p.error("the helper's socket and --device/--fd/--socket exclude each other")
            args.socket = args.helper[2]
    if not MIN_MRU <= args.mru <= 16384:
        p.error("--mru must be between %d and 16384" % MIN_MRU)
    log = Log(args.name)

    saved = None
    if args.device:
        fd = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
        rfd = wfd = fd
    elif args.fd is not None:
        rfd = wfd = args.fd
    elif args.socket:
        try:
            sock = connect_local(args.socket)
        except OSError as e:
            log("cannot connect to %s: %s" % (args.socket, e))
            return 1
        rfd = wfd = sock.detach()
    else:
        rfd, wfd = sys.stdin.fileno(), sys.stdout.fileno()
    for fd in {rfd, wfd}:
        if os.isatty(fd):
            saved = (fd, termios.tcgetattr(fd))
            tty.setraw(fd)
        os.set_blocking(fd, False)

    stop = [False]

    def on_signal(*_):
        stop[0] = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    ep = Endpoint(rfd, wfd, args, log)
    try:
        return ep.run(stop)
    except (OSError, RuntimeError) as e:
        log("error: %s" % e)
        return 1
    finally:
        if saved:
            try:
                termios.tcsetattr(saved[0], termios.TCSANOW, saved[1])
            except termios.error:
                pass


if __name__ == "__main__":
    sys.exit(main())
