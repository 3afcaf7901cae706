#!/usr/bin/env python3
"""obex_peer: an OBEX client or server over a TCP stream, driven for tests.

  obex_peer.py client HOST:PORT [--framing stream|packet] [--mtu N] [SCRIPT]
  obex_peer.py server [--port P] --root DIR [--framing ...] [--mtu N] [--respond OP=CODE]...
                      [--auth PASSWORD] [--target HEX] [--srm] [--srm-wait N]

Every packet sent and received is logged on standard error in a readable form. See README.md.
"""

import argparse
import hashlib
import os
import secrets
import select
import shutil
import socket
import struct
import sys
import threading
import time

# Request opcodes (final bit 0x80 included where the request is always final).
CONNECT, DISCONNECT, PUT, GET, SETPATH, ACTION, SESSION, ABORT = 0x80, 0x81, 0x02, 0x03, 0x85, 0x06, 0x87, 0xFF
FINAL = 0x80
OPNAMES = {0x00: "Connect", 0x01: "Disconnect", 0x02: "Put", 0x03: "Get", 0x05: "SetPath", 0x06: "Action",
           0x07: "Session", 0x7F: "Abort"}

# Response codes (final bit set).
CONTINUE, OK, CREATED = 0x90, 0xA0, 0xA1
BAD_REQUEST, UNAUTHORIZED, FORBIDDEN, NOT_FOUND = 0xC0, 0xC1, 0xC3, 0xC4
NOT_ACCEPTABLE, TOO_LARGE, NOT_IMPLEMENTED, UNAVAILABLE = 0xC6, 0xCD, 0xD1, 0xD3
RESPNAMES = {0x90: "Continue", 0xA0: "OK", 0xA1: "Created", 0xA6: "Partial Content", 0xC0: "Bad Request", 0xC1: "Unauthorized",
             0xC3: "Forbidden", 0xC4: "Not Found", 0xC6: "Not Acceptable", 0xCC: "Precondition Failed",
             0xCD: "Request Entity Too Large", 0xD0: "Internal Server Error", 0xD1: "Not Implemented",
             0xD3: "Service Unavailable"}

# Header identifiers; the top two bits give the encoding.
H_COUNT, H_NAME, H_TYPE, H_LENGTH, H_TIME, H_DESCRIPTION = 0xC0, 0x01, 0x42, 0xC3, 0x44, 0x05
H_TARGET, H_HTTP, H_BODY, H_END_BODY, H_WHO, H_CONN_ID = 0x46, 0x47, 0x48, 0x49, 0x4A, 0xCB
H_APP_PARAMS, H_AUTH_CHALLENGE, H_AUTH_RESPONSE, H_CREATOR, H_WAN_UUID = 0x4C, 0x4D, 0x4E, 0xCF, 0x50
H_OBJECT_CLASS, H_SESSION_PARAMS, H_SESSION_SEQ, H_ACTION_ID = 0x51, 0x52, 0x93, 0x94
H_DEST_NAME, H_PERMISSIONS, H_SRM, H_SRMP = 0x15, 0xD6, 0x97, 0x98
HNAMES = {0xC0: "Count", 0x01: "Name", 0x42: "Type", 0xC3: "Length", 0x44: "Time", 0x05: "Description",
          0x46: "Target", 0x47: "HTTP", 0x48: "Body", 0x49: "End-of-Body", 0x4A: "Who", 0xCB: "Connection-Id",
          0x4C: "App-Params", 0x4D: "Auth-Challenge", 0x4E: "Auth-Response", 0xCF: "Creator-Id",
          0x50: "WAN-UUID", 0x51: "Object-Class", 0x52: "Session-Params", 0x93: "Session-Seq",
          0x94: "Action-Id", 0x15: "Dest-Name", 0xD6: "Permissions", 0x97: "SRM", 0x98: "SRM-Params"}

# Byte-sequence headers whose bytes are text (a type, an XML object) and are logged as such.
SHOWN_AS_TEXT = {H_TYPE}

SRM_DISABLE, SRM_ENABLE, SRM_SUPPORTED = 0x00, 0x01, 0x02
SRMP_WAIT = 0x01
ACTIONS = {"copy": 0x00, "move": 0x01, "permissions": 0x02}
SESSION_OPS = {"create": 0x00, "close": 0x01, "suspend": 0x02, "resume": 0x03, "timeout": 0x04}
FOLDER_LISTING = b"x-obex/folder-listing\0"
VCARD = b"text/x-vcard\0"
MIN_MTU, MAX_MTU = 255, 0xFFFF
TIMEOUT = 10.0
PACKET_REST = 1.0
ABORT_QUIET = 1.0  # how long an answer to a request outstanding at an Abort may still take


class ObexError(Exception):
    pass


class ProtocolError(ObexError):
    """A packet whose fields or headers do not add up."""


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---- headers ----------------------------------------------------------------------------------

def encode_header(hi, value):
    kind = hi >> 6
    if kind == 0:
        raw = (value.encode("utf-16-be") + b"\0\0") if value else b""
        return struct.pack(">BH", hi, 3 + len(raw)) + raw
    if kind == 1:
        return struct.pack(">BH", hi, 3 + len(value)) + value
    if kind == 2:
        return struct.pack(">BB", hi, value)
    return struct.pack(">BI", hi, value)


def parse_headers(data):
    """Walks the headers, refusing any that runs past the packet."""
    out, i = [], 0
    while i < len(data):
        hi = data[i]
        kind = hi >> 6
        if kind in (0, 1):
            if i + 3 > len(data):
                raise ProtocolError("header 0x%02X: length cut off" % hi)
            n = struct.unpack_from(">H", data, i + 1)[0]
            if n < 3 or i + n > len(data):
                raise ProtocolError("header 0x%02X: length %d past the packet" % (hi, n))
            raw = data[i + 3:i + n]
            if kind == 0:
                if raw and (len(raw) % 2 or raw[-2:] != b"\0\0"):
                    raise ProtocolError("header 0x%02X: text not terminated" % hi)
                try:
                    value = raw[:-2].decode("utf-16-be") if raw else ""
                except UnicodeDecodeError:
                    raise ProtocolError("header 0x%02X: bad text" % hi) from None
            else:
                value = bytes(raw)
            i += n
        elif kind == 2:
            if i + 2 > len(data):
                raise ProtocolError("header 0x%02X: byte cut off" % hi)
            value, i = data[i + 1], i + 2
        else:
            if i + 5 > len(data):
                raise ProtocolError("header 0x%02X: quad cut off" % hi)
            value, i = struct.unpack_from(">I", data, i + 1)[0], i + 5
        out.append((hi, value))
    return out


def first(headers, hi, default=None):
    for h, v in headers:
        if h == hi:
            return v
    return default


def encode_tlv(items):
    return b"".join(struct.pack(">BB", t, len(v)) + v for t, v in items)


def parse_tlv(data):
    out, i = {}, 0
    while i < len(data):
        if i + 2 > len(data) or i + 2 + data[i + 1] > len(data):
            raise ProtocolError("tag-length-value item past its header")
        out[data[i]] = bytes(data[i + 2:i + 2 + data[i + 1]])
        i += 2 + data[i + 1]
    return out


def digest(nonce, password):
    return hashlib.md5(nonce + b":" + password.encode()).digest()


def describe(headers):
    parts = []
    for hi, v in headers:
        name = HNAMES.get(hi, "0x%02X" % hi)
        if hi in (H_BODY, H_END_BODY):
            parts.append("%s(%d bytes)" % (name, len(v)))
        elif hi in (H_AUTH_CHALLENGE, H_AUTH_RESPONSE):
            # Digests and nonces would let a reader replay or attack the password: show only the tags.
            try:
                parts.append("%s(tags %s)" % (name, ",".join("%d" % t for t in parse_tlv(v))))
            except ProtocolError:
                parts.append("%s(%d bytes, damaged)" % (name, len(v)))
        elif isinstance(v, str):
            parts.append("%s=%r" % (name, v))
        elif isinstance(v, bytes):
            shown = (v.rstrip(b"\0").decode("utf-8", "replace").replace("\n", " ") if hi in SHOWN_AS_TEXT
                     else v.hex())
            parts.append("%s=%s" % (name, shown))
        else:
            parts.append("%s=0x%X" % (name, v))
    return " ".join(parts)


# ---- packets and framing ----------------------------------------------------------------------

def build(code, headers=(), extra=b""):
    body = extra + b"".join(encode_header(h, v) for h, v in headers)
    return struct.pack(">BH", code, 3 + len(body)) + body


class Capture:
    """Records the OBEX packets of one connection as a btsnoop file (H4), each inside ACL, L2CAP and
    RFCOMM frames as they would cross a Bluetooth link, so that tshark decodes the session. The
    client is the side that opened the L2CAP channel and the RFCOMM channel."""

    CID, CHANNEL, FRAME = 0x0040, 5, 1000
    EPOCH_US = 0x00DCDDB30F2F8000  # btsnoop stamps count microseconds from year 0

    def __init__(self, path, initiator):
        # The audio peer already speaks RFCOMM: its frame check is the one the frames need.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bt_audio_peer"))
        from bt_audio_peer import fcs
        self.fcs = fcs
        self.f = open(path, "wb")
        self.initiator = initiator
        self.f.write(b"btsnoop\0" + struct.pack(">II", 1, 1002))
        # The link the channel rides on: Connection Complete (status 0, handle 1, the far end's
        # address 00:11:22:00:00:0A little-endian, an ACL link, no encryption).
        event = struct.pack("<BH", 0, 0x0001) + bytes.fromhex("0a0000221100") + b"\x01\x00"
        self._record(b"\x04\x03" + bytes([len(event)]) + event, True, 0x02)
        # L2CAP Connection Request for RFCOMM (PSM 3) from the initiator, and its Response.
        self._l2cap(0x0001, struct.pack("<BBHHH", 0x02, 1, 4, 3, self.CID), not initiator)
        self._l2cap(0x0001, struct.pack("<BBHHHHH", 0x03, 1, 8, self.CID, self.CID, 0, 0), initiator)
        for dlci in (0, self.CHANNEL << 1):
            self._rfcomm(dlci, 0x3F, b"", False, True)  # SABM with poll, from the initiator
            self._rfcomm(dlci, 0x73, b"", True, False)  # UA with final, from the responder

    def _record(self, data, received, flags=0):
        stamp = int(time.time() * 1e6) + self.EPOCH_US
        self.f.write(struct.pack(">IIIIq", len(data), len(data), flags | (1 if received else 0), 0, stamp) + data)

    def _l2cap(self, cid, payload, received):
        acl = struct.pack("<HH", 0x0001 | 0x2000, 4 + len(payload)) + struct.pack("<HH", len(payload), cid) + payload
        self._record(b"\x02" + acl, received)

    def _rfcomm(self, dlci, control, info, from_responder, command):
        # C/R: commands of the initiator and responses of the responder carry 1.
        cr = 1 if command != from_responder else 0
        addr = (dlci << 2) | (cr << 1) | 1
        head = bytes([addr, control])
        n = len(info)
        length = bytes([(n << 1) | 1]) if n < 128 else struct.pack("<H", n << 1)
        fcs = self.fcs(head if control == 0xEF else head + length)
        self._l2cap(self.CID, head + length + info + bytes([fcs]), from_responder == self.initiator)

    def obex(self, pkt, received):
        from_responder = received == self.initiator
        for i in range(0, len(pkt), self.FRAME):
            self._rfcomm(self.CHANNEL << 1, 0xEF, pkt[i:i + self.FRAME], from_responder, True)
        self.f.flush()

    def close(self):
        self.f.close()


class Link:
    """One OBEX connection over TCP. Packets are cut out of the stream by their length field; with
    packet framing, as behind a relay that hands over whole packets, a packet whose bytes stop
    arriving before its length is reached is a framing error instead of a wait."""

    def __init__(self, sock, framing, who):
        self.sock, self.framing, self.who = sock, framing, who
        self.capture = None
        self.buf = b""

    def send(self, pkt, note):
        log("%s send %s len=%d" % (self.who, note, len(pkt)))
        if self.capture:
            self.capture.obex(pkt, False)
        self.sock.sendall(pkt)

    def _fill(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            raise ObexError("no packet within %.0f s" % timeout)
        data = self.sock.recv(1 << 17)
        if not data:
            raise EOFError("peer closed the connection")
        self.buf += data

    def _rest(self, timeout):
        # TCP may still cut a relayed packet, but its rest follows at once: a packet left
        # incomplete for longer was never whole.
        return PACKET_REST if self.framing == "packet" else timeout

    def pending(self):
        if self.buf:
            return True
        r, _, _ = select.select([self.sock], [], [], 0)
        return bool(r)

    def recv(self, timeout=TIMEOUT):
        while len(self.buf) < 3:
            self._fill(timeout)
            timeout = self._rest(timeout)
        n = struct.unpack_from(">H", self.buf, 1)[0]
        if n < 3:
            raise ProtocolError("packet length %d below its own header" % n)
        while len(self.buf) < n:
            try:
                self._fill(self._rest(timeout))
            except ObexError:
                if self.framing != "packet":
                    raise
                raise ProtocolError("framing: a packet of %d bytes, only %d arrived" % (n, len(self.buf))) from None
        pkt, self.buf = self.buf[:n], self.buf[n:]
        if self.capture:
            self.capture.obex(pkt, True)
        return pkt


def resp_name(code):
    return "%s 0x%02X" % (RESPNAMES.get(code, "response"), code)


# ---- client -----------------------------------------------------------------------------------

class Client:
    def __init__(self, link, mtu):
        self.link, self.mtu = link, mtu
        self.peer_mtu = MIN_MTU
        self.conn_id = None
        self.srm = False
        self.srm_waits = 0
        self.last = None
        self.failed_expect = False
        self.app_answer = None  # the phonebook answers of the latest pull, when it was one
        self.img_hostile = set()
        self.soap_hostile = set()

    def request(self, code, headers=(), extra=b"", wait=True, connect=False):
        h = list(headers)
        if self.conn_id is not None and code not in (CONNECT, ABORT):
            h.insert(0, (H_CONN_ID, self.conn_id))
        pkt = build(code, h, extra)
        name = OPNAMES.get(code & 0x7F, "0x%02X" % code) + (" final" if code & FINAL and code not in
                                                             (CONNECT, DISCONNECT, SETPATH, ABORT) else "")
        self.link.send(pkt, "%s %s" % (name, describe(h)))
        return self.response(connect) if wait else None

    def response(self, connect=False):
        pkt = self.link.recv()
        code, extra = pkt[0], b""
        body = pkt[3:]
        if connect:
            if len(body) < 4:
                raise ProtocolError("Connect response without its fields")
            extra, body = body[:4], body[4:]
        headers = parse_headers(body)
        note = " version=0x%02X flags=0x%02X mtu=%d" % struct.unpack(">BBH", extra) if extra else ""
        log("client recv %s len=%d%s %s" % (resp_name(code), len(pkt), note, describe(headers)))
        self.last = code
        return code, extra, headers

    def connect(self, target=None, password=None, challenge=None, userid=None):
        base = [(H_TARGET, target)] if target else []
        extra = struct.pack(">BBH", 0x10, 0, self.mtu)
        nonce = None
        headers = list(base)
        if challenge is not None:
            nonce = secrets.token_bytes(16)
            headers.append((H_AUTH_CHALLENGE, encode_tlv([(0, nonce)])))
        code, rx, rh = self.request(CONNECT, headers, extra, connect=True)
        if code == UNAUTHORIZED and first(rh, H_AUTH_CHALLENGE) is not None and password is not None:
            theirs = parse_tlv(first(rh, H_AUTH_CHALLENGE)).get(0)
            if theirs is None:
                raise ProtocolError("challenge without a nonce")
            items = [(0, digest(theirs, password))] + ([(1, userid.encode())] if userid else []) + [(2, theirs)]
            headers.append((H_AUTH_RESPONSE, encode_tlv(items)))
            code, rx, rh = self.request(CONNECT, headers, extra, connect=True)
        if code == OK:
            self.peer_mtu = max(MIN_MTU, struct.unpack(">BBH", rx)[2])
            self.conn_id = first(rh, H_CONN_ID)
            if target and first(rh, H_WHO) != target:
                log("client: Who %s does not answer Target %s" % (first(rh, H_WHO), target.hex()))
                self.last = -1
            if nonce is not None:
                ans = parse_tlv(first(rh, H_AUTH_RESPONSE, b""))
                if ans.get(0) != digest(nonce, challenge):
                    log("client: the server's digest does not match")
                    self.last = -1
        return self.last

    def _srm_headers(self):
        h = []
        if self.srm:
            h.append((H_SRM, SRM_ENABLE))
        return h

    def put(self, name, path, packets=None):
        with open(path, "rb") as f:
            data = f.read()
        room = self.peer_mtu - 3 - 5 - 3 - 2  # packet header, Connection Id, body header, SRM
        head = [(H_NAME, name), (H_LENGTH, len(data))] + self._srm_headers()
        first_room = room - len(encode_header(H_NAME, name)) - 5
        if first_room < 1:
            raise ObexError("name too long for the peer's packet size")
        srm_on, waiting, off, sent = False, True, 0, 0
        chunks = []
        off = min(first_room, len(data))
        chunks.append(data[:off])
        while off < len(data):
            chunks.append(data[off:off + room])
            off += room
        for i, chunk in enumerate(chunks):
            last = i == len(chunks) - 1
            hdr = (head if i == 0 else []) + [(H_END_BODY if last else H_BODY, chunk)]
            code = PUT | FINAL if last else PUT
            expect_reply = last or not srm_on or waiting
            r = self.request(code, hdr, wait=expect_reply)
            sent += 1
            if r is None:
                if self.link.pending():
                    r = self.response()
                    if r[0] != CONTINUE:
                        return r[0]
                    waiting = first(r[2], H_SRMP) == SRMP_WAIT
                if packets is not None and sent >= packets:
                    return self.last
                continue
            rcode, _, rh = r
            if last or rcode != CONTINUE:
                return rcode
            if i == 0 and first(rh, H_SRM) == SRM_ENABLE and self.srm:
                srm_on = True
            waiting = first(rh, H_SRMP) == SRMP_WAIT
            if packets is not None and sent >= packets:
                return self.last
        return self.last

    def abort_now(self, outstanding):
        """Sends an Abort in the middle of a Get and reads what comes back: the Abort's answer, and
        before it perhaps the answer to a request still outstanding. The last answer counts."""
        self.request(ABORT, wait=False)
        codes = [self.response()[0]]
        while codes[-1] == CONTINUE:  # pushed on before the Abort arrived
            codes.append(self.response()[0])
        # The outstanding request is answered already when a Continue came before the Abort's answer.
        if outstanding and len(codes) == 1:
            r, _, _ = select.select([self.link.sock], [], [], ABORT_QUIET) if not self.link.buf else ([1], 0, 0)
            if r:
                codes.append(self.response()[0])
        log("client: answers after the Abort: %s" % " ".join("0x%02X" % c for c in codes))
        self.last = codes[-1]
        return self.last

    def get(self, name, path, type_=None, headers=None, abort_after=None):
        if headers is None:
            headers = ([(H_NAME, name)] if name else []) + ([(H_TYPE, type_)] if type_ else [])
        hdr = list(headers) + self._srm_headers()
        waits = self.srm_waits
        self.srm_waits = 0
        if waits:
            hdr.append((H_SRMP, SRMP_WAIT))
            waits -= 1
        out = bytearray()
        if abort_after == 0:
            self.request(GET | FINAL, hdr, wait=False)
            return self.abort_now(True)
        code, _, rh = self.request(GET | FINAL, hdr)
        answers = 1
        srm_on = self.srm and first(rh, H_SRM) == SRM_ENABLE
        while True:
            if self.app_answer is not None:
                import pbap
                pbap.note_answer(self, rh)
            for h, v in rh:
                if h in (H_BODY, H_END_BODY):
                    out += v
            if code != CONTINUE:
                break
            if abort_after is not None and answers >= abort_after:
                return self.abort_now(srm_on)
            answers += 1
            if srm_on and not waits and self.srm_waits_done(hdr):
                code, _, rh = self.response()
                continue
            nxt = []
            if waits:
                nxt.append((H_SRMP, SRMP_WAIT))
                waits -= 1
            hdr = nxt
            code, _, rh = self.request(GET | FINAL, nxt)
        if code == OK:
            with open(path, "wb") as f:
                f.write(out)
        return code

    def get_object(self, headers, body=b""):
        """A Get whose request may carry a body: sent over non-final Gets, then a final Get with an
        empty End-of-Body. Returns the code, the data and every other header answered."""
        hdr = list(headers)
        if body:
            off = 0
            while off < len(body):
                room = self.peer_mtu - 3 - 5 - 3 - sum(len(encode_header(h, v)) for h, v in hdr)
                if room < 1:
                    raise ObexError("headers too long for the peer's packet size")
                chunk = body[off:off + room]
                off += len(chunk)
                code, _, rh = self.request(GET, hdr + [(H_BODY, chunk)])
                hdr = []
                if code != CONTINUE:
                    return code, b"", rh
            hdr.append((H_END_BODY, b""))
        out, answered = bytearray(), []
        code, _, rh = self.request(GET | FINAL, hdr)
        while True:
            for h, v in rh:
                if h in (H_BODY, H_END_BODY):
                    out += v
                else:
                    answered.append((h, v))
            if code != CONTINUE:
                return code, bytes(out), answered
            code, _, rh = self.request(GET | FINAL, [])

    def put_object(self, headers, data):
        """A Put of data (None: no body at all, as a delete) with these headers in its first
        packet. Returns the final code and its headers."""
        hdr = list(headers)
        if data is None:
            code, _, rh = self.request(PUT | FINAL, hdr)
            return code, rh
        off = 0
        while True:
            room = self.peer_mtu - 3 - 5 - 3 - sum(len(encode_header(h, v)) for h, v in hdr)
            if room < 1 and data:
                raise ObexError("headers too long for the peer's packet size")
            chunk = data[off:off + max(room, 0)]
            off += len(chunk)
            last = off >= len(data)
            code, _, rh = self.request(PUT | FINAL if last else PUT, hdr + [(H_END_BODY if last else H_BODY, chunk)])
            hdr = []
            if last or code != CONTINUE:
                return code, rh

    @staticmethod
    def srm_waits_done(last_hdr):
        # The server holds its stream while our latest request asked it to wait.
        return first(last_hdr, H_SRMP) != SRMP_WAIT


def shown(words):
    """A script line as the log shows it: passwords and user ids masked."""
    out = list(words)
    if out and out[0] == "connect":
        for i in range(1, len(out) - 1):
            if out[i] in ("auth", "challenge", "userid") and i % 2 == 1:
                out[i + 1] = "***"
    return out


def run_client(args):
    host, _, port = args.address.rpartition(":")
    sock = socket.create_connection((host or "127.0.0.1", int(port)), timeout=TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    cl = Client(Link(sock, args.framing, "client"), args.mtu)
    if args.capture:
        cl.link.capture = Capture(args.capture, True)
    source = open(args.script) if args.script else sys.stdin

    def commands():
        # Read as the script runs, so that a test can feed standard input step by step.
        for text in source:
            words = text.split("#")[0].split()
            if words:
                yield words

    lines = commands()
    words = next(lines, None)
    failed = False
    while words is not None:
        cmd, rest = words[0], words[1:]
        log("client> " + " ".join(shown(words)))
        try:
            code = client_command(cl, cmd, rest)
        except (ObexError, EOFError, OSError) as e:
            log("client: %s: %s" % (cmd, e))
            code = cl.last = -1
        words = next(lines, None)
        if cmd == "expect":
            continue
        following = words[0] if words else None
        if code is not None and following != "expect" and code not in (OK, CREATED, CONTINUE):
            log("client: %s failed (%s)" % (cmd, resp_name(code) if code >= 0 else "error"))
            failed = True
            break
    if failed or cl.failed_expect:
        return 1
    return 0


def client_command(cl, cmd, rest):
    if cmd == "connect":
        opts = dict(zip(rest[::2], rest[1::2]))
        target = opts.get("target")
        if target == "pbap":
            import pbap
            target = pbap.TARGET.hex()
        elif target in ("mas", "mns"):
            import msgaccess
            target = (msgaccess.MAS_TARGET if target == "mas" else msgaccess.MNS_TARGET).hex()
        return cl.connect(bytes.fromhex(target) if target else None, opts.get("auth"), opts.get("challenge"),
                          opts.get("userid"))
    if cmd == "put":
        packets = int(rest[3]) if len(rest) > 3 and rest[2] == "packets" else None
        return cl.put(rest[0], rest[1], packets)
    if cmd == "get":
        cl.app_answer = None
        return cl.get(rest[0], rest[1])
    # pull-card FILE alone is the owner card pull of the file transfer commands; with a NAME
    # before FILE it is the phonebook's single card pull.
    if cmd in ("pull-pb", "pull-list", "expect-size", "expect-missed") or cmd == "pull-card" and len(rest) >= 2:
        import pbap
        if cmd.startswith("expect"):
            return pbap.expect_answer(cl, cmd, rest)
        return pbap.pull(cl, cmd, rest)
    if cmd == "list":
        cl.app_answer = None
        return cl.get(rest[1] if len(rest) > 1 else "", rest[0], FOLDER_LISTING)
    if cmd == "setpath":
        flags = 0x02
        words = list(rest)
        if words and words[0] == "up":
            flags |= 0x01
            words.pop(0)
        if words and words[0] == "create":
            flags &= ~0x02
            words.pop(0)
        hdr = [(H_NAME, "" if words[0] == "/" else words[0])] if words else []
        return cl.request(SETPATH, hdr, bytes([flags, 0]))[0]
    if cmd == "action":
        hdr = [(H_ACTION_ID, ACTIONS[rest[0]]), (H_NAME, rest[1])]
        if rest[0] == "permissions":
            hdr.append((H_PERMISSIONS, int(rest[2], 16)))
        else:
            hdr.append((H_DEST_NAME, rest[2]))
        return cl.request(ACTION | FINAL, hdr)[0]
    if cmd == "session":
        items = [(5, bytes([SESSION_OPS[rest[0]]]))]
        if rest[0] in ("create", "resume"):
            items.append((1, secrets.token_bytes(16)))
        if rest[0] == "timeout":
            items.append((4, struct.pack(">I", int(rest[1]))))
        return cl.request(SESSION, [(H_SESSION_PARAMS, encode_tlv(items))])[0]
    if cmd == "abort":
        return cl.request(ABORT)[0]
    if cmd == "disconnect":
        code = cl.request(DISCONNECT)[0]
        cl.conn_id = None
        return code
    if cmd == "send-raw":
        raw = bytes.fromhex("".join(rest))
        cl.link.send(raw, "raw %s" % raw.hex())
        return cl.response(connect=raw[:1] == b"\x80")[0]
    if cmd == "expect":
        want = int(rest[0], 16)
        if cl.last != want:
            log("client: expected 0x%02X, got %s" % (want, resp_name(cl.last) if cl.last is not None and
                                                     cl.last >= 0 else "an error"))
            cl.failed_expect = True
        return None
    if cmd == "srm":
        cl.srm = rest[0] == "on"
        return None
    if cmd == "srm-wait":
        cl.srm_waits = int(rest[0]) if rest else 1
        return None
    if cmd not in COMMANDS:
        load_roles()  # only when a script needs them: lxml takes a while to load
    if cmd in COMMANDS:
        return COMMANDS[cmd](cl, rest)
    raise ObexError("unknown command %r" % cmd)


# ---- server -----------------------------------------------------------------------------------

# Commands and server profiles that the role modules add.
COMMANDS = {}
PROFILES = {}


class Server:
    concurrent = False  # a profile that needs several channels at once takes each in a thread

    def __init__(self, args, shared=None):
        self.args = args
        self.root = os.path.realpath(args.root) if args.root else None
        self.respond = {}
        for item in args.respond:
            op, _, code = item.partition("=")
            self.respond[op.lower()] = int(code, 16)
        self.target = bytes.fromhex(args.target) if args.target else None
        self.targets = {self.target}
        self.owner_card = getattr(args, "owner_card", None)
        self.shared = {}

    def serve(self, sock):
        self.link = Link(sock, self.args.framing, "server")
        if getattr(self.args, "capture", None):
            if getattr(self, "capture", None):
                self.capture.close()
            self.capture = self.link.capture = Capture(self.args.capture, False)  # the latest connection
        self.cwd = []
        self.conn_id = None
        self.connected = False
        self.peer_mtu = MIN_MTU
        self.nonce = None
        self.op = None  # ongoing multi-packet Put or Get
        self.cur = None
        self.conn_target = None
        while True:
            try:
                pkt = self.link.recv(timeout=None)
            except EOFError:
                log("server: connection closed")
                return
            except ObexError as e:
                # Without a length we trust, the stream cannot be followed any further.
                log("server: %s: closing" % e)
                return
            try:
                if not self.handle(pkt):
                    return
            except ProtocolError as e:
                log("server: %s" % e)
                self.op = None
                self.reply(BAD_REQUEST)

    def reply(self, code, headers=(), extra=b""):
        if self.cur == CONNECT and not extra:
            extra = struct.pack(">BBH", 0x10, 0, self.args.mtu)  # every answer to a Connect has its fields
        pkt = build(code, headers, extra)
        note = " version=0x%02X flags=0x%02X mtu=%d" % struct.unpack(">BBH", extra) if extra else ""
        self.link.send(pkt, "%s%s %s" % (resp_name(code), note, describe(headers)))

    def folder(self):
        return os.path.join(self.root, *self.cwd)

    def handle(self, pkt):
        code, body = pkt[0], pkt[3:]
        self.cur = code
        base = code & 0x7F
        extra = b""
        if code == CONNECT:
            if len(body) < 4:
                raise ProtocolError("Connect without its fields")
            extra, body = body[:4], body[4:]
        elif base == 0x05:
            if len(body) < 2:
                raise ProtocolError("SetPath without its flags")
            extra, body = body[:2], body[2:]
        headers = parse_headers(body)
        note = ""
        if code == CONNECT:
            note = " version=0x%02X flags=0x%02X mtu=%d" % struct.unpack(">BBH", extra)
        elif base == 0x05:
            note = " flags=0x%02X" % extra[0]
        name = OPNAMES.get(base, "opcode 0x%02X" % code)
        log("server recv %s%s len=%d%s %s" % (name, " final" if code & FINAL and code != ABORT else "",
                                             len(pkt), note, describe(headers)))
        if len(pkt) > self.args.mtu:
            self.op = None
            self.reply(TOO_LARGE)
            return True
        opname = name.lower()
        if opname in self.respond and not (self.op and code != ABORT):
            self.op = None
            self.reply(self.respond[opname])
            return True
        if code == CONNECT:
            return self.on_connect(extra, headers)
        if code == ABORT:
            self.abort_op()
            self.reply(OK)
            return True
        cid = first(headers, H_CONN_ID)
        if cid is not None and cid != self.conn_id:
            self.op = None
            self.reply(UNAVAILABLE)
            return True
        if not self.connected and code != DISCONNECT:
            self.reply(FORBIDDEN)
            return True
        if code == DISCONNECT:
            self.abort_op()
            self.reply(OK)
            self.connected = False
            return True
        if base == PUT:
            return self.on_put(code, headers)
        if base == GET:
            return self.on_get(code, headers)
        if base == 0x05:
            return self.on_setpath(extra[0], headers)
        if base == ACTION:
            return self.on_action(headers)
        self.reply(NOT_IMPLEMENTED)
        return True

    def on_connect(self, extra, headers):
        version, flags, mtu = struct.unpack(">BBH", extra)
        if mtu < MIN_MTU:
            self.reply(BAD_REQUEST)
            return True
        if self.args.auth is not None:
            ans = first(headers, H_AUTH_RESPONSE)
            ok = False
            if ans is not None and self.nonce is not None:
                items = parse_tlv(ans)
                ok = secrets.compare_digest(items.get(0, b""), digest(self.nonce, self.args.auth))
                self.nonce = None  # each nonce answers one Connect only
            if not ok:
                # A fresh nonce every time, so a recorded digest is worth nothing.
                self.nonce = secrets.token_bytes(16)
                self.reply(UNAUTHORIZED, [(H_AUTH_CHALLENGE, encode_tlv([(0, self.nonce), (1, b"\0")]))],
                           struct.pack(">BBH", 0x10, 0, self.args.mtu))
                return True
        target = first(headers, H_TARGET)
        if target not in self.targets:
            self.reply(FORBIDDEN, extra=struct.pack(">BBH", 0x10, 0, self.args.mtu))
            return True
        self.peer_mtu = mtu
        self.connected = True
        self.conn_target = target
        out = []
        if target is not None:
            self.conn_id = secrets.randbelow(0xFFFFFFFE) + 1
            out += [(H_CONN_ID, self.conn_id), (H_WHO, target)]
        theirs = first(headers, H_AUTH_CHALLENGE)
        if theirs is not None:
            nonce = parse_tlv(theirs).get(0)
            if nonce is None or self.args.auth is None:
                self.reply(UNAUTHORIZED, extra=struct.pack(">BBH", 0x10, 0, self.args.mtu))
                self.connected = False
                return True
            out.append((H_AUTH_RESPONSE, encode_tlv([(0, digest(nonce, self.args.auth)), (2, nonce)])))
        self.reply(OK, out, struct.pack(">BBH", 0x10, 0, self.args.mtu))
        return True

    def abort_op(self):
        if self.op and self.op["kind"] == "put":
            self.op["file"].close()
            os.unlink(self.op["tmp"])
        self.op = None

    def safe_name(self, name):
        base = os.path.basename((name or "").replace("\\", "/"))
        if base in ("", ".", "..") or "\0" in base:
            return None
        return base

    def srm_reply(self, headers):
        """Whether this request turns SRM on, and the headers that say so."""
        if self.args.srm and first(headers, H_SRM) == SRM_ENABLE:
            return True, [(H_SRM, SRM_ENABLE)]
        return False, []

    # A profile's server takes its Puts whole in memory and answers them in put_object.
    object_puts = False

    def put_object(self, headers, body, has_body):
        return NOT_IMPLEMENTED, []

    def on_object_put(self, code, headers):
        if self.op is None or self.op["kind"] != "objput":
            self.abort_op()
            self.op = {"kind": "objput", "headers": [], "body": bytearray(), "has_body": False}
        op = self.op
        for h, v in headers:
            if h in (H_BODY, H_END_BODY):
                op["body"] += v
                op["has_body"] = True
            else:
                op["headers"].append((h, v))
        if not code & FINAL:
            self.reply(CONTINUE)
            return True
        self.op = None
        rcode, out = self.put_object(op["headers"], bytes(op["body"]), op["has_body"])
        self.reply(rcode, out)
        return True

    def on_put(self, code, headers):
        if self.object_puts:
            return self.on_object_put(code, headers)
        if self.op is None or self.op["kind"] != "put":
            self.abort_op()
            name = self.safe_name(first(headers, H_NAME))
            if name is None:
                self.reply(BAD_REQUEST if first(headers, H_NAME) is None else FORBIDDEN)
                return True
            path = os.path.join(self.folder(), name)
            tmp = path + ".part"
            srm, out = self.srm_reply(headers)
            self.op = {"kind": "put", "path": path, "tmp": tmp, "file": open(tmp, "wb"), "srm": srm,
                       "waits": self.args.srm_wait, "first": out}
        op = self.op
        for h, v in headers:
            if h in (H_BODY, H_END_BODY):
                op["file"].write(v)
        if code & FINAL:
            op["file"].close()
            os.replace(op["tmp"], op["path"])
            self.op = None
            self.reply(OK)
            return True
        out, op["first"] = op["first"], []
        if not op["srm"]:
            self.reply(CONTINUE, out)
        elif out or op["waits"] > 0 or op.get("waited"):
            # The first answer carries SRM; while waits remain every packet is answered, and the one
            # after the last wait releases the client's stream.
            if op["waits"] > 0:
                out.append((H_SRMP, SRMP_WAIT))
                op["waits"] -= 1
                op["waited"] = True
            else:
                op["waited"] = False
            self.reply(CONTINUE, out)
        return True

    def listing(self):
        rows = ['<?xml version="1.0"?>', '<!DOCTYPE folder-listing SYSTEM "obex-folder-listing.dtd">',
                '<folder-listing version="1.0">']
        if self.cwd:
            rows.append("<parent-folder/>")
        for n in sorted(os.listdir(self.folder())):
            if n.endswith(".part"):
                continue
            esc = n.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
            p = os.path.join(self.folder(), n)
            if os.path.isdir(p):
                rows.append('<folder name="%s"/>' % esc)
            else:
                rows.append('<file name="%s" size="%d"/>' % (esc, os.path.getsize(p)))
        rows.append("</folder-listing>")
        return ("\n".join(rows) + "\n").encode()

    def serve_get(self, headers):
        """The answer to a whole Get request: (code, headers, data), data None for none."""
        type_ = first(headers, H_TYPE)
        if type_ == FOLDER_LISTING:
            data = self.listing()
        elif type_ == VCARD and first(headers, H_NAME) is None:
            # The default owner card: pulled by its type alone.
            if not self.owner_card:
                return NOT_FOUND, [], None
            with open(self.owner_card, "rb") as f:
                data = f.read()
        else:
            name = self.safe_name(first(headers, H_NAME))
            path = os.path.join(self.folder(), name) if name else None
            if path is None or not os.path.isfile(path):
                return NOT_FOUND, [], None
            with open(path, "rb") as f:
                data = f.read()
        return OK, [(H_LENGTH, len(data))], data

    def on_get(self, code, headers):
        if self.op is None or self.op["kind"] != "get":
            if self.op is None or self.op["kind"] != "getreq":
                self.abort_op()
                self.op = {"kind": "getreq", "headers": [], "body": bytearray()}
            req = self.op
            for h, v in headers:
                if h in (H_BODY, H_END_BODY):
                    req["body"] += v
                else:
                    req["headers"].append((h, v))
            if not code & FINAL:
                self.reply(CONTINUE)  # more request headers are coming
                return True
            self.op = None
            rcode, out, data = self.serve_get(req["headers"] + [(H_BODY, bytes(req["body"]))])
            if data is None:
                self.reply(rcode, out)
                return True
            srm, sout = self.srm_reply(req["headers"])
            self.op = {"kind": "get", "data": data, "off": 0, "srm": srm, "first": sout + out}
        op = self.op
        if not code & FINAL:
            self.reply(CONTINUE)  # more request headers are coming
            return True
        room = self.peer_mtu - 3 - 3 - 2 - 5 - 2
        while True:
            wait = first(headers, H_SRMP) == SRMP_WAIT
            out, op["first"] = op["first"], []
            room_now = max(0, room - sum(len(encode_header(h, v)) for h, v in out))
            chunk = op["data"][op["off"]:op["off"] + room_now]
            op["off"] += len(chunk)
            if op["off"] >= len(op["data"]):
                self.op = None
                self.reply(OK, out + [(H_END_BODY, chunk)])
                return True
            self.reply(CONTINUE, out + [(H_BODY, chunk)])
            if not op["srm"] or wait:
                return True
            if self.link.pending():
                # The client may speak up mid-stream: an Abort, or a request asking us to wait.
                return True
            headers = []

    def on_setpath(self, flags, headers):
        name = first(headers, H_NAME)
        if flags & 0x01:
            if not self.cwd:
                self.reply(NOT_FOUND)
                return True
            self.cwd.pop()
        if name:
            base = self.safe_name(name)
            if base is None:
                self.reply(FORBIDDEN)
                return True
            p = os.path.join(self.folder(), base)
            if not os.path.isdir(p):
                if flags & 0x02 or os.path.exists(p):
                    self.reply(NOT_FOUND)
                    return True
                os.mkdir(p)
            self.cwd.append(base)
        elif name is not None and not flags & 0x01:
            self.cwd = []  # an empty name goes back to the root
        self.reply(OK)
        return True

    def on_action(self, headers):
        action = first(headers, H_ACTION_ID)
        src = self.safe_name(first(headers, H_NAME))
        if action not in ACTIONS.values() or src is None:
            self.reply(BAD_REQUEST)
            return True
        sp = os.path.join(self.folder(), src)
        if not os.path.isfile(sp):
            self.reply(NOT_FOUND)
            return True
        if action == ACTIONS["permissions"]:
            if first(headers, H_PERMISSIONS) is None:
                self.reply(BAD_REQUEST)
                return True
            log("server: permissions 0x%08X for %s" % (first(headers, H_PERMISSIONS), src))
            self.reply(OK)
            return True
        dst = self.safe_name(first(headers, H_DEST_NAME))
        if dst is None:
            self.reply(BAD_REQUEST)
            return True
        dp = os.path.join(self.folder(), dst)
        if os.path.exists(dp):
            self.reply(0xCC)  # Precondition Failed: never overwrite
            return True
        (shutil.copyfile if action == ACTIONS["copy"] else os.rename)(sp, dp)
        self.reply(OK)
        return True


def serve_one(srv, sock):
    log("server: connection")
    try:
        srv.serve(sock)
    except OSError as e:
        log("server: %s" % e)
    finally:
        if srv.__dict__.get("op"):
            srv.abort_op()
        sock.close()


def run_server(args):
    if args.phonebook:
        import pbap
        cls = pbap.PhonebookServer
    else:
        cls = PROFILES.get(args.profile, Server)
    srv = cls(args)
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", args.port))
    ls.listen(4)
    print("listening on %d" % ls.getsockname()[1], flush=True)
    while True:
        sock, _ = ls.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if cls.concurrent and not args.once:
            # Each channel its own state; the profile's shared state (handles, jobs) is common.
            threading.Thread(target=serve_one, args=(cls(args, srv.shared), sock), daemon=True).start()
            continue
        serve_one(srv, sock)
        if args.once:
            return 0


def main(argv=None):
    p = argparse.ArgumentParser(description="OBEX client or server over TCP for tests")
    sub = p.add_subparsers(dest="role", required=True)
    for role in ("client", "server"):
        s = sub.add_parser(role)
        s.add_argument("--framing", choices=("stream", "packet"), default="stream")
        s.add_argument("--mtu", type=int, default=MAX_MTU)
        s.add_argument("--capture")
        if role == "client":
            s.add_argument("address")
            s.add_argument("script", nargs="?")
        else:
            s.add_argument("--port", type=int, default=0)
            s.add_argument("--root")
            s.add_argument("--phonebook")
            s.add_argument("--respond", action="append", default=[])
            s.add_argument("--auth")
            s.add_argument("--target")
            s.add_argument("--srm", action="store_true")
            s.add_argument("--srm-wait", type=int, default=0)
            s.add_argument("--once", action="store_true")
            s.add_argument("--profile", choices=("plain", "imaging", "printer", "mas", "mns"), default="plain")
            s.add_argument("--owner-card")
            s.add_argument("--hostile", action="append", default=[])
            s.add_argument("--secondary")
            s.add_argument("--partial-size", type=int, default=4000)
            s.add_argument("--ask-thumbnail", action="store_true")
            s.add_argument("--media-loaded", type=int, default=2)
            s.add_argument("--messages", type=int, default=40)
            s.add_argument("--seed", type=int, default=1)
            s.add_argument("--hold-put", type=int, default=0)
    args = p.parse_args(argv)
    if not MIN_MTU <= args.mtu <= MAX_MTU:
        p.error("--mtu must be %d to %d" % (MIN_MTU, MAX_MTU))
    if args.role == "server" and not (args.root or args.phonebook):
        p.error("the server needs --root or --phonebook")
    if args.role == "server" and args.phonebook and args.profile != "plain":
        p.error("--phonebook is a role of its own, without --profile")
    if args.role == "server" and args.hostile and args.profile == "plain":
        p.error("--hostile belongs to a profile (imaging, printer or mns)")
    if args.role == "server" and args.profile != "plain":
        load_roles()
    return run_client(args) if args.role == "client" else run_server(args)


def load_lxml():
    try:
        from lxml import etree
    except ImportError:  # a Python of its own ahead of the distribution's on the PATH
        sys.path.append("/usr/lib/python3/dist-packages")
        from lxml import etree
    return etree


def switch_command(attr, allowed, what):
    """A script command setting the client's hostile switches of one role: names, or off."""
    def cmd(cl, rest):
        bad = [w for w in rest if w not in allowed and rest != ["off"]]
        if bad:
            raise ObexError("unknown %s switch %s" % (what, " ".join(bad)))
        setattr(cl, attr, set() if rest == ["off"] else set(rest))
        return None
    return cmd


def load_roles():
    if PROFILES:
        return
    import imaging
    COMMANDS.update(imaging.COMMANDS)
    PROFILES["imaging"] = imaging.ImagingServer
    import printing
    COMMANDS.update(printing.COMMANDS)
    PROFILES["printer"] = printing.PrinterServer
    import filetransfer
    COMMANDS.update(filetransfer.COMMANDS)
    import msgaccess
    msgaccess.install()


if __name__ == "__main__":
    # The role modules import this file by its name: run that one, not a second copy.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import obex_peer
    sys.exit(obex_peer.main())
