#!/usr/bin/env python3
"""bnep_peer: a scripted BNEP peer on an L2CAP channel relayed one SDU per read and write.

BNEP packet: type (bit 7: extension headers follow, bits 0-6 the type), then by type
  0 general Ethernet: dst 6, src 6, protocol 2   1 control: control type 1, its fields
  2 compressed: protocol 2   3 source only: src 6, protocol 2   4 destination only: dst 6, protocol 2
then the extension headers (type byte with bit 7 for "another follows", length 1, bytes),
then the payload. Multi-byte values are big-endian."""

import argparse
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool_util"))
import peer_util  # noqa: E402

TYPES = {0: "GENERAL_ETHERNET", 1: "CONTROL", 2: "COMPRESSED_ETHERNET",
         3: "COMPRESSED_ETHERNET_SOURCE_ONLY", 4: "COMPRESSED_ETHERNET_DEST_ONLY"}
CONTROLS = {0: "COMMAND_NOT_UNDERSTOOD", 1: "SETUP_CONNECTION_REQUEST",
            2: "SETUP_CONNECTION_RESPONSE", 3: "FILTER_NET_TYPE_SET",
            4: "FILTER_NET_TYPE_RESPONSE", 5: "FILTER_MULTI_ADDR_SET",
            6: "FILTER_MULTI_ADDR_RESPONSE"}
CONTROL_ID = {v: k for k, v in CONTROLS.items()}
TYPE_ID = {v: k for k, v in TYPES.items()}
ROLE_UUID = {"panu": 0x1115, "nap": 0x1116, "gn": 0x1117}
BASE_UUID_TAIL = bytes.fromhex("00001000800000805f9b34fb")


class Fail(Exception):
    pass


def parse_addr(text):
    t = text.replace(":", "").replace("-", "")
    if len(t) != 12:
        raise Fail("bad address %r" % text)
    return bytes.fromhex(t)


def addr_str(b):
    return ":".join("%02X" % x for x in b)


def parse_hex(text):
    t = "".join(text.split()).replace(":", "").replace(",", "")
    return b"" if t in ("", "-") else bytes.fromhex(t)


def number(text):
    return int(text, 0)


def uuid_bytes(value, size):
    """A 16-bit or 32-bit UUID in a field of size bytes: 16 on the base UUID, any other size
    (to send what must be refused) as the low bytes of the value."""
    if size == 16:
        return value.to_bytes(4, "big") + BASE_UUID_TAIL
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "big")


def uuid_value(b):
    """A UUID of 2, 4 or 16 bytes as a 32-bit value when it is on the base UUID, else None."""
    if len(b) in (2, 4):
        return int.from_bytes(b, "big")
    if len(b) == 16 and b[4:] == BASE_UUID_TAIL:
        return int.from_bytes(b[:4], "big")
    return None


def control_len(data, pos):
    """The length of the control message at pos, or None when it is cut short."""
    if pos >= len(data):
        return None
    t = data[pos]
    if t == 0:
        n = 2
    elif t == 1:
        if pos + 1 >= len(data):
            return None
        n = 2 + 2 * data[pos + 1]
    elif t in (2, 4, 6):
        n = 3
    elif t in (3, 5):
        if pos + 3 > len(data):
            return None
        n = 3 + int.from_bytes(data[pos + 1:pos + 3], "big")
    else:
        return len(data) - pos   # unknown: the rest
    return n if pos + n <= len(data) else None


def decode_control(b):
    """A control message as (name, fields dict, text)."""
    t = b[0]
    name = CONTROLS.get(t, "CONTROL_0x%02X" % t)
    f = {"control": t}
    if t == 0:
        f["unknown"] = b[1]
        text = "type=0x%02X" % b[1]
    elif t == 1:
        size = b[1]
        dst, src = b[2:2 + size], b[2 + size:2 + 2 * size]
        f.update(size=size, dst=uuid_value(dst), src=uuid_value(src))
        show = lambda u: ("0x%04X" % uuid_value(u)) if uuid_value(u) is not None and size != 16 else u.hex()
        text = "uuid_size=%d dst=%s src=%s" % (size, show(dst), show(src))
    elif t in (2, 4, 6):
        f["code"] = int.from_bytes(b[1:3], "big")
        text = "code=0x%04X" % f["code"]
    elif t in (3, 5):
        n = int.from_bytes(b[1:3], "big")
        body = b[3:3 + n]
        w = 4 if t == 3 else 12
        ranges = []
        for i in range(0, len(body) - len(body) % w, w):
            a, z = body[i:i + w // 2], body[i + w // 2:i + w]
            ranges.append(("0x%04X-0x%04X" % (int.from_bytes(a, "big"), int.from_bytes(z, "big")))
                          if t == 3 else "%s-%s" % (addr_str(a), addr_str(z)))
        f.update(list_len=n, ranges=",".join(ranges) or "-", count=len(ranges))
        text = "list_len=%d ranges=%s%s" % (n, f["ranges"], " odd=%d" % (n % w) if n % w else "")
    else:
        text = "bytes=%s" % b[1:].hex()
    return name, f, text


def decode(sdu):
    """An SDU as a frame dict, or raises Fail with what is wrong."""
    if not sdu:
        raise Fail("empty SDU")
    ext_flag, t = sdu[0] & 0x80, sdu[0] & 0x7F
    pos = 1
    fr = {"kind": TYPES.get(t, "TYPE_0x%02X" % t), "type": t, "exts": [], "len": len(sdu)}
    heads = {0: 14, 2: 2, 3: 8, 4: 8}
    if t == 1:
        n = control_len(sdu, pos)
        if n is None:
            raise Fail("control message cut short: %s" % sdu.hex())
        name, f, text = decode_control(sdu[pos:pos + n])
        fr.update(f)
        fr["kind"], fr["text"] = name, text
        pos += n
    elif t in heads:
        if len(sdu) < 1 + heads[t]:
            raise Fail("%s header cut short: %d bytes" % (fr["kind"], len(sdu)))
        h = sdu[1:1 + heads[t]]
        if t == 0:
            fr["dst"], fr["src"] = addr_str(h[0:6]), addr_str(h[6:12])
        elif t == 3:
            fr["src"] = addr_str(h[0:6])
        elif t == 4:
            fr["dst"] = addr_str(h[0:6])
        fr["proto"] = int.from_bytes(h[-2:], "big")
        pos += heads[t]
    else:
        raise Fail("unknown BNEP type 0x%02X" % t)
    more = ext_flag
    while more:
        if pos + 2 > len(sdu):
            raise Fail("extension header cut short")
        et, el = sdu[pos], sdu[pos + 1]
        if pos + 2 + el > len(sdu):
            raise Fail("extension of %d bytes past the SDU" % el)
        fr["exts"].append((et & 0x7F, bytes(sdu[pos + 2:pos + 2 + el])))
        more = et & 0x80
        pos += 2 + el
    fr["payload"] = bytes(sdu[pos:])
    if t == 1 and fr["payload"]:
        fr["trailing"] = len(fr["payload"])
    return fr


def describe(fr):
    parts = [fr["kind"]]
    if "text" in fr:
        parts.append(fr["text"])
    for k in ("dst", "src"):
        if k in fr and fr["type"] != 1:
            parts.append("%s=%s" % (k, fr[k]))
    if "proto" in fr:
        parts.append("proto=0x%04X" % fr["proto"])
    for et, eb in fr["exts"]:
        if et == 0 and eb:
            name, _, text = decode_control(eb)
            parts.append("ext=control:%s %s" % (name, text))
        else:
            parts.append("ext=0x%02X:%s" % (et, eb.hex() or "-"))
    if fr["type"] != 1:
        parts.append("payload=%d:%s" % (len(fr["payload"]), fr["payload"][:32].hex() or "-"))
    elif fr.get("trailing"):
        parts.append("trailing=%d" % fr["trailing"])
    parts.append("(%d bytes)" % fr["len"])
    return " ".join(parts)


def encode_exts(exts):
    out = b""
    for i, (et, eb) in enumerate(exts):
        out += bytes([(et & 0x7F) | (0x80 if i + 1 < len(exts) else 0), len(eb)]) + eb
    return out


def frame(t, head, payload=b"", exts=()):
    return bytes([t | (0x80 if exts else 0)]) + head + encode_exts(exts) + payload


class Peer(peer_util.Inbox):
    def __init__(self, sock, args, log):
        self.sock = sock
        self.args = args
        self.log = log
        self.timeout = args.timeout / 1000.0
        self.capture = peer_util.Capture(args.capture)
        self.queue = []
        self.closed = False
        self.t0 = time.monotonic()
        self.filters = args.filter_answer
        self.setup_answer = args.setup_answer
        self.bad = 0
        self.local = parse_addr(args.addr)

    def elapsed(self):
        return time.monotonic() - self.t0

    def write(self, sdu, what):
        self.sock.send(sdu)
        self.capture.add(sdu)
        try:
            text = describe(decode(sdu))
        except Fail:
            text = "raw %s" % sdu.hex()
        self.log("tx %s%s" % (text, (" " + what) if what else ""))

    def _read(self, wait):
        if self.closed:
            return False
        r, _, _ = select.select([self.sock], [], [], max(0.0, wait))
        if not r:
            return False
        try:
            sdu = self.sock.recv(65536)
        except (ConnectionResetError, OSError):
            sdu = b""
        if not sdu:
            self.closed = True
            self.log("t=%.3f closed by the far end" % self.elapsed())
            return True
        self.capture.add(sdu)
        t = self.elapsed()
        try:
            fr = decode(sdu)
        except Fail as e:
            self.bad += 1
            self.log("t=%.3f rx BAD %s (%d bytes)" % (t, e, len(sdu)))
            self.queue.append({"kind": "BAD", "type": -1, "t": t, "exts": [], "len": len(sdu),
                               "payload": sdu})
            return True
        fr["t"] = t
        self.log("t=%.3f rx %s" % (t, describe(fr)))
        self.queue.append(fr)
        self.auto_answer(fr)
        return True

    def auto_answer(self, fr):
        """Answers what a BNEP peer must answer: setup requests, filter sets (as the policy
        says) and control types it does not know, also inside extension headers."""
        msgs = []
        if fr["type"] == 1:
            msgs.append(fr)
        for et, eb in fr["exts"]:
            if et == 0 and eb:
                n = control_len(eb, 0)
                if n is not None:
                    name, f, _ = decode_control(eb[:n])
                    f["kind"] = name
                    msgs.append(f)
        for m in msgs:
            c = m["control"]
            if c == 1:
                code = self.setup_code(m) if self.setup_answer is None else self.setup_answer
                self.write(frame(1, bytes([2]) + code.to_bytes(2, "big")), "(answer)")
            elif c in (3, 5):
                if self.filters == "off":
                    self.log("filter set left unanswered")
                    continue
                code = 0 if self.filters == "on" else number(self.filters)
                self.write(frame(1, bytes([c + 1]) + code.to_bytes(2, "big")), "(answer)")
            elif c not in CONTROLS:
                self.write(frame(1, bytes([0, c])), "(answer)")

    def setup_code(self, m):
        if m["size"] not in (2, 4, 16):
            return 3
        ours = ROLE_UUID[self.args.role]
        if m["dst"] != ours:
            return 1
        if m["src"] not in ROLE_UUID.values():
            return 2
        return 0


def kv(words):
    opts, rest = {}, []
    for w in words:
        if "=" in w and not w.startswith("="):
            k, v = w.split("=", 1)
            if k == "ext":
                opts.setdefault("ext", []).append(v)
            else:
                opts[k] = v
        else:
            rest.append(w)
    return opts, rest


def parse_exts(values):
    out = []
    for v in values or ():
        t, _, h = v.partition(":")
        out.append((number(t), parse_hex(h)))
    return out


def payload_of(rest, opts):
    if "size" in opts:
        n = number(opts["size"])
        return bytes((i * 7 + 1) & 0xFF for i in range(n))
    return parse_hex("".join(rest))


def matches(fr, want):
    for k, v in want.items():
        if k == "payload":
            if fr.get("payload") != parse_hex(v):
                return False
        elif k == "ext":
            if len(fr["exts"]) != number(v):
                return False
        elif k in ("dst", "src") and fr.get("type") != 1:
            if fr.get(k) != addr_str(parse_addr(v)):
                return False
        elif k == "ranges":
            if fr.get(k) != v:
                return False
        else:
            got = fr.get(k)
            if got is None or got != number(v):
                return False
    return True


def ranges_net(words, count):
    out = b""
    if count is not None:
        for i in range(count):
            out += (0x0800 + 2 * i).to_bytes(2, "big") + (0x0800 + 2 * i).to_bytes(2, "big")
    for w in words:
        a, _, z = w.partition("-")
        out += number(a).to_bytes(2, "big") + number(z or a).to_bytes(2, "big")
    return out


def ranges_multi(words, count):
    out = b""
    if count is not None:
        for i in range(count):
            a = bytes([0x01, 0x00, 0x5E, 0, 0, i])
            out += a + a
    for w in words:
        a, _, z = w.partition("-")
        out += parse_addr(a) + parse_addr(z or a)
    return out


def run_step(peer, words):
    cmd = words[0]
    opts, rest = kv(words[1:])
    timeout = number(opts["timeout"]) / 1000.0 if "timeout" in opts else None
    exts = parse_exts(opts.get("ext"))
    wait = opts.get("wait", "yes") != "no"
    log = peer.log
    if cmd == "setup":
        size = number(opts.get("size", "2"))
        dst, src = number(rest[0]), number(rest[1])
        head = bytes([1, size]) + uuid_bytes(dst, size) + uuid_bytes(src, size)
        peer.write(frame(1, head, exts=exts), "")
        if wait:
            expect_control(peer, 2, opts, timeout, 0)
    elif cmd in ("filter-net", "filter-multi"):
        c = 3 if cmd == "filter-net" else 5
        count = number(opts["count"]) if "count" in opts else None
        body = (ranges_net if c == 3 else ranges_multi)(rest, count)
        n = number(opts["list-len"]) if "list-len" in opts else len(body)
        peer.write(frame(1, bytes([c]) + n.to_bytes(2, "big") + body, exts=exts), "")
        if wait:
            expect_control(peer, c + 1, opts, timeout, 0)
    elif cmd in ("general", "compressed", "src-only", "dst-only"):
        i = 0
        head = b""
        if cmd in ("general", "dst-only"):
            head += parse_addr(rest[i])
            i += 1
        if cmd in ("general", "src-only"):
            head += parse_addr(rest[i]) if rest[i] != "self" else peer.local
            i += 1
        head += number(rest[i]).to_bytes(2, "big")
        t = {"general": 0, "compressed": 2, "src-only": 3, "dst-only": 4}[cmd]
        peer.write(frame(t, head, payload_of(rest[i + 1:], opts), exts), "")
    elif cmd == "control":
        # control HEX [ext=...]: any control message
        peer.write(frame(1, parse_hex("".join(rest)), exts=exts), "")
    elif cmd == "raw":
        peer.write(parse_hex("".join(rest)), "")
    elif cmd == "expect":
        kind = rest[0]
        want = {k: v for k, v in opts.items() if k not in ("timeout", "ext")}
        if "ext" in opts:
            want["ext"] = opts["ext"][0]
        fr = peer.take(lambda f: f["kind"] == kind and matches(f, want), timeout)
        if fr is None:
            raise Fail("no %s %s%s" % (kind, " ".join("%s=%s" % i for i in want.items()),
                                       " (link closed)" if peer.closed else ""))
    elif cmd == "repeats":
        # repeats KIND N [gap=MIN-MAX (ms)] [timeout=MS]: N of KIND arrive (those already
        # queued count), each gap between two within MIN..MAX.
        kind, n = rest[0], number(rest[1])
        got = []
        end = time.monotonic() + (timeout if timeout is not None else peer.timeout)
        while len(got) < n:
            fr = peer.take(lambda f: f["kind"] == kind, max(0.0, end - time.monotonic()))
            if fr is None:
                raise Fail("%d of %d %s in time" % (len(got), n, kind))
            got.append(fr["t"])
        gaps = [int((b - a) * 1000) for a, b in zip(got, got[1:])]
        log("%d %s, gaps %s ms" % (n, kind, ",".join(map(str, gaps)) or "-"))
        if "gap" in opts:
            lo, _, hi = opts["gap"].partition("-")
            for g in gaps:
                if not number(lo) <= g <= number(hi or lo):
                    raise Fail("gap of %d ms outside %s" % (g, opts["gap"]))
    elif cmd == "quiet":
        ms = number(rest[0]) if rest else 500
        kind = rest[1] if len(rest) > 1 else None
        peer.drain(ms / 1000.0)
        for f in peer.queue:
            if kind is None or f["kind"] == kind:
                raise Fail("%s within %d ms" % (f["kind"], ms))
    elif cmd == "drain":
        peer.drain((number(rest[0]) if rest else 300) / 1000.0)
        peer.queue.clear()
    elif cmd == "answer-filters":
        peer.filters = rest[0]
        log("filter sets: %s" % rest[0])
    elif cmd == "answer-setup":
        peer.setup_answer = None if rest[0] == "auto" else number(rest[0])
    elif cmd == "closed":
        ms = number(rest[0]) if rest else int(peer.timeout * 1000)
        peer.drain(ms / 1000.0)
        if not peer.closed:
            raise Fail("still open after %d ms" % ms)
    elif cmd == "open":
        ms = number(rest[0]) if rest else 300
        peer.drain(ms / 1000.0)
        if peer.closed:
            raise Fail("closed within %d ms" % ms)
    elif cmd == "sleep":
        peer.drain(number(rest[0]) / 1000.0)
    elif cmd == "echo":
        log(" ".join(words[1:]))
    elif cmd == "close":
        peer.sock.close()
        peer.closed = True
        log("closed")
    else:
        raise Fail("unknown step %r" % cmd)


def expect_control(peer, control, opts, timeout, default_code):
    name = CONTROLS[control]
    fr = peer.take(lambda f: f["kind"] == name, timeout)
    if fr is None:
        raise Fail("no %s%s" % (name, " (link closed)" if peer.closed else " in time"))
    want = number(opts["code"]) if "code" in opts else default_code
    if opts.get("code") != "any" and fr["code"] != want:
        raise Fail("%s code 0x%04X, want 0x%04X" % (name, fr["code"], want))


def open_link(args):
    kind = socket.SOCK_SEQPACKET if args.seqpacket else socket.SOCK_STREAM
    if args.tcp:
        host, port = args.tcp.rsplit(":", 1)
        s = socket.create_connection((host, int(port)), timeout=5)
        s.settimeout(None)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s
    if args.listen:
        return peer_util.accept_local(
            args.listen, kind, args.accept_timeout,
            lambda: print("%s: listening on %s" % (args.name, args.listen), flush=True))
    if args.socket:
        return peer_util.connect_local(args.socket, kind)
    if args.fd is not None:
        return socket.socket(fileno=args.fd)
    raise Fail("no link: give --socket, --listen, --tcp or --fd")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("steps", nargs="*")
    p.add_argument("-f", "--file", help="script, one step a line ('-': standard input)")
    p.add_argument("-t", "--timeout", type=int, default=5000, help="answer time-out, ms")
    p.add_argument("--socket", help="local socket to connect to (scoped by $PLATFORM_ROOT)")
    p.add_argument("--listen", help="local socket to listen on for one connection")
    p.add_argument("--accept-timeout", type=float, default=20.0)
    p.add_argument("--seqpacket", action="store_true", help="the local socket keeps SDU bounds")
    p.add_argument("--tcp", help="HOST:PORT of a relay")
    p.add_argument("--fd", type=int, help="an inherited connected socket")
    p.add_argument("--role", choices=sorted(ROLE_UUID), default="panu",
                   help="the service a setup request must name as its destination")
    p.add_argument("--setup-answer", type=lambda v: int(v, 0),
                   help="answer every setup request with this code")
    p.add_argument("--filter-answer", default="on",
                   help="on (code 0), off (leave unanswered) or a code")
    p.add_argument("--addr", default="00:11:22:33:44:55", help="our address ('self' in steps)")
    p.add_argument("--capture", help="write every SDU to this pcap (user link type 147)")
    p.add_argument("--hold", type=int, default=0,
                   help="after the last step keep reading (and answering) for MS")
    p.add_argument("--name", default="bnep")
    args = p.parse_args(argv)

    def log(text):
        print("%s: %s" % (args.name, text), flush=True)

    lines = peer_util.script_lines(args.file, args.steps)
    if not lines and not args.hold:
        p.error("no steps")
    try:
        sock = open_link(args)
    except (OSError, Fail) as e:
        log("FAIL cannot open the link: %s" % e)
        return 1
    peer = Peer(sock, args, log)
    if not peer_util.run_steps(lines, lambda w: run_step(peer, w), log,
                               (Fail, OSError, ValueError, IndexError, KeyError)):
        return 1
    if args.hold:
        peer.drain(args.hold / 1000.0)
    log("PASS %d steps, %d bad frames" % (len(lines), peer.bad))
    return 0


if __name__ == "__main__":
    sys.exit(main())
