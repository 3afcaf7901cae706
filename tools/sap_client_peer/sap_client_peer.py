#!/usr/bin/env python3
"""sap_client_peer: a SIM Access client (a car kit) run by a script, checking every answer
against its own model of the phone's card.

Messages (all values big-endian): MsgId, parameter count, 2 reserved; each parameter: id,
reserved, u16 length, value, zero padding to a multiple of 4."""

import argparse
import os
import random
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool_util"))
import peer_util  # noqa: E402

MSG = {
    0x00: "CONNECT_REQ", 0x01: "CONNECT_RESP", 0x02: "DISCONNECT_REQ", 0x03: "DISCONNECT_RESP",
    0x04: "DISCONNECT_IND", 0x05: "TRANSFER_APDU_REQ", 0x06: "TRANSFER_APDU_RESP",
    0x07: "TRANSFER_ATR_REQ", 0x08: "TRANSFER_ATR_RESP", 0x09: "POWER_SIM_OFF_REQ",
    0x0A: "POWER_SIM_OFF_RESP", 0x0B: "POWER_SIM_ON_REQ", 0x0C: "POWER_SIM_ON_RESP",
    0x0D: "RESET_SIM_REQ", 0x0E: "RESET_SIM_RESP", 0x0F: "TRANSFER_CARD_READER_STATUS_REQ",
    0x10: "TRANSFER_CARD_READER_STATUS_RESP", 0x11: "STATUS_IND", 0x12: "ERROR_RESP",
    0x13: "SET_TRANSPORT_PROTOCOL_REQ", 0x14: "SET_TRANSPORT_PROTOCOL_RESP",
}
MSG_ID = {v: k for k, v in MSG.items()}
PARAM = {0: "MaxMsgSize", 1: "ConnectionStatus", 2: "ResultCode", 3: "DisconnectionType",
         4: "CommandAPDU", 5: "ResponseAPDU", 6: "ATR", 7: "CardReaderStatus",
         8: "StatusChange", 9: "TransportProtocol"}
PARAM_ID = {v: k for k, v in PARAM.items()}
FIXED_LEN = {0: 2, 1: 1, 2: 1, 3: 1, 7: 1, 8: 1, 9: 1}
RESPONSE_OF = {0x00: 0x01, 0x02: 0x03, 0x05: 0x06, 0x07: 0x08, 0x09: 0x0A, 0x0B: 0x0C,
               0x0D: 0x0E, 0x0F: 0x10}

# The GSM (class 0xA0) instructions the phone recognises and answers "data not available".
GSM_INS = (0xA4, 0xF2, 0xB0, 0xD6, 0xB2, 0xDC, 0xA2, 0x32, 0x20, 0x24, 0x26, 0x28, 0x2C, 0x04,
           0x44, 0x88, 0xFA, 0xC0)

# ResultCode for a request the card status does not allow, by card status (StatusChange value).
REFUSAL = {0: 1, 1: 5, 2: 2, 3: 4, 4: 3, 5: 5}
POWERED = (1, 5)


class Fail(Exception):
    pass


def build(msg_id, params=(), pad_byte=0):
    """params: (id, bytes) pairs, or (id, bytes, declared_length) to lie about the length."""
    out = bytearray([msg_id, len(params), 0, 0])
    for p in params:
        pid, value = p[0], bytes(p[1])
        declared = p[2] if len(p) > 2 else len(value)
        out += bytes([pid, 0]) + (declared & 0xFFFF).to_bytes(2, "big") + value
        out += bytes([pad_byte]) * (-len(value) % 4)
    return bytes(out)


def fixed(pid, value):
    return (pid, value.to_bytes(FIXED_LEN[pid], "big"))


def describe(msg):
    parts = [MSG.get(msg["id"], "MSG_0x%02X" % msg["id"])]
    for pid, value in msg["params"]:
        name = PARAM.get(pid, "param%d" % pid)
        if pid in FIXED_LEN and len(value) == FIXED_LEN[pid]:
            v = int.from_bytes(value, "big")
            parts.append("%s=%s" % (name, ("0x%02X" % v) if pid == 7 else str(v)))
        else:
            parts.append("%s=%s" % (name, value.hex() or "-"))
    parts.append("(%d bytes)" % msg["size"])
    return " ".join(parts)


class Parser:
    """Cuts server messages out of the byte stream; a message that breaks the format raises."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data
        out = []
        while True:
            m = self._one()
            if m is None:
                return out
            out.append(m)

    def _one(self):
        b = self.buf
        if len(b) < 4:
            return None
        if b[1] > 2:
            raise Fail("server message 0x%02X declares %d parameters" % (b[0], b[1]))
        if b[2] or b[3]:
            raise Fail("server message 0x%02X has reserved bytes %02x%02x" % (b[0], b[2], b[3]))
        pos, params = 4, []
        for _ in range(b[1]):
            if len(b) < pos + 4:
                return None
            pid, length = b[pos], int.from_bytes(b[pos + 2:pos + 4], "big")
            if b[pos + 1]:
                raise Fail("parameter %d of message 0x%02X has a reserved byte" % (pid, b[0]))
            padded = length + (-length % 4)
            if len(b) < pos + 4 + padded:
                return None
            value = bytes(b[pos + 4:pos + 4 + length])
            if any(b[pos + 4 + length:pos + 4 + padded]):
                raise Fail("parameter %d of message 0x%02X has non-zero padding" % (pid, b[0]))
            if pid in FIXED_LEN and length != FIXED_LEN[pid]:
                raise Fail("parameter %s of length %d" % (PARAM[pid], length))
            params.append((pid, value))
            pos += 4 + padded
        msg = {"id": b[0], "params": params, "size": pos, "raw": bytes(b[:pos])}
        del b[:pos]
        return msg


def param(msg, name):
    pid = PARAM_ID[name]
    for p, v in msg["params"]:
        if p == pid:
            return int.from_bytes(v, "big") if pid in FIXED_LEN else v
    return None


class Card:
    """What the client expects of the phone's card and reader: the card status is the last
    StatusChange the server announced, and requests change it as the phone's card does."""

    def __init__(self, args):
        self.min, self.max = args.min, args.max
        self.atr = args.atr
        self.reader_id = args.reader_id
        self.removable = args.removable
        self.status = None        # unknown until the first STATUS_IND
        self.connected = False
        self.msg_size = args.size

    def reader_byte(self, status):
        b = self.reader_id & 7
        if self.removable:
            b |= 0x08
        elif self.reader_id == 0:
            b = 0x10
        if status in POWERED:
            b |= 0xC0
        elif status == 4:
            b |= 0x40
        return b

    def expect(self, req, status, apdu=b""):
        """(ResultCode, extra parameter, new status) for a request with the card in status."""
        powered = status in POWERED
        if req == 0x07:
            return (0, ("ATR", self.atr), status) if powered else (REFUSAL[status], None, status)
        if req == 0x05:
            if not powered:
                return REFUSAL[status], None, status
            if len(apdu) >= 2 and apdu[0] == 0xA0 and apdu[1] in GSM_INS:
                return 6, None, status
            return 1, None, status
        if req == 0x0D:
            return (0, None, 1) if powered else (REFUSAL[status], None, status)
        if req == 0x09:
            return (0, None, 4) if powered else (REFUSAL[status], None, status)
        if req == 0x0B:
            return (0, None, 5) if status == 4 else (REFUSAL[status], None, status)
        if req == 0x0F:
            return (1 if status in (0, 2) else 0), ("CardReaderStatus", self.reader_byte(status)), status
        raise ValueError(req)


class Link(peer_util.Inbox):
    def __init__(self, sock, log, timeout, capture=None):
        self.sock = sock
        self.capture = capture or peer_util.Capture(None)
        self.log = log
        self.timeout = timeout
        self.parser = Parser()
        self.queue = []
        self.closed = False
        self.reads = 0
        self.max_size = 0xFFFF

    def write(self, data, chunks=None, gap=0.02):
        pieces = []
        if chunks:
            pos = 0
            for n in chunks:
                if pos >= len(data):
                    break
                pieces.append(data[pos:pos + n])
                pos += n
            if pos < len(data):
                pieces.append(data[pos:])
        else:
            pieces = [data]
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(gap)   # so that each piece lands in its own read on the far side
            self.sock.sendall(piece)
        return [len(p) for p in pieces]

    def _read(self, wait):
        if self.closed:
            return False
        r, _, _ = select.select([self.sock], [], [], max(0.0, wait))
        if not r:
            return False
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
            self.log("closed by the server")
            return True
        self.reads += 1
        for m in self.parser.feed(data):
            self.capture.add(m["raw"])
            self.log("rx " + describe(m))
            if m["size"] > self.max_size:
                raise Fail("%s of %d bytes exceeds the negotiated MaxMsgSize %d"
                           % (MSG.get(m["id"], m["id"]), m["size"], self.max_size))
            self.queue.append(m)
        return True


def parse_hex(text):
    t = "".join(text.split()).replace(":", "").replace("-", "")
    return bytes.fromhex(t)


def number(text):
    return int(text, 0)


class Client:
    def __init__(self, link, card, args, log):
        self.link = link
        self.card = card
        self.args = args
        self.log = log
        self.neg_size = None

    # ----- single requests, each checked against the model -----
    def send(self, data, chunks=None, label=None):
        sizes = self.link.write(data, chunks)
        try:
            m = Parser().feed(data)
        except Fail:
            m = []
        if m and sum(x["size"] for x in m) == len(data):
            for x in m:
                self.link.capture.add(x["raw"])
        else:
            self.link.capture.add(data)
        writes = (" in writes " + ",".join(map(str, sizes))) if len(sizes) > 1 else ""
        if label is None and len(m) > 1:
            # One line per message, then how they went out together.
            for x in m:
                self.log("tx " + describe(x))
            self.log("tx %d messages, %d bytes, %s" % (len(m), len(data), writes.strip() or "in one write"))
            return
        what = label
        if what is None:
            what = describe(m[0]) if len(m) == 1 else "%d bytes" % len(data)
        self.log("tx %s%s" % (what, writes))

    def status_watch(self, msg):
        """STATUS_IND changes the model at any time."""
        v = param(msg, "StatusChange")
        if v is None:
            raise Fail("STATUS_IND without StatusChange")
        self.card.status = v

    def wait_answer(self, req_id, timeout=None, allow_busy=False):
        """Waits for the answer to request req_id, taking STATUS_IND on the way; returns the
        answer and the card statuses it may have been given under."""
        want = RESPONSE_OF[req_id]
        seen = [self.card.status]

        def pred(m):
            return m["id"] in (want, 0x11, 0x12)

        while True:
            m = self.link.take(pred, timeout)
            if m is None:
                raise Fail("no %s %s" % (MSG[want], "(link closed)" if self.link.closed else "in time"))
            if m["id"] == 0x11:
                self.status_watch(m)
                seen.append(self.card.status)
                continue
            if m["id"] == 0x12:
                raise Fail("ERROR_RESP to %s" % MSG[req_id])
            return m, seen

    def check_request(self, req_id, apdu=b"", chunks=None, expect_result=None):
        params = [(4, apdu)] if req_id == 0x05 else []
        self.send(build(req_id, params), chunks)
        return self.judge(req_id, apdu, self.wait_answer(req_id), expect_result)

    def judge(self, req_id, apdu, answer, expect_result=None, allow_busy=False):
        m, seen = answer
        seen = [st for st in seen if st is not None]
        if not self.card.connected:
            # Before a successful connect a request gets its response with ConnectionStatus.
            if param(m, "ConnectionStatus") is None or len(m["params"]) != 1:
                raise Fail("%s before connect: want one ConnectionStatus" % MSG[m["id"]])
            return m
        if allow_busy and len(m["params"]) == 1 and param(m, "ConnectionStatus") is not None:
            return m
        result = param(m, "ResultCode")
        if result is None:
            raise Fail("%s without ResultCode" % MSG[m["id"]])
        if expect_result is not None and result != expect_result:
            raise Fail("%s ResultCode %d, want %d" % (MSG[m["id"]], result, expect_result))
        if self.card.status is None:
            return m
        # The latest status first: when the answer fits it, the request came after the change.
        for st in reversed(seen):
            want_result, extra, new_status = self.card.expect(req_id, st, apdu)
            if result != want_result:
                continue
            if extra is not None:
                name, value = extra
                if param(m, name) != value:
                    continue
                if len(m["params"]) != 2:
                    continue
            elif len(m["params"]) != 1:
                continue
            if seen[-1] == st:
                self.card.status = new_status
            return m
        wants = []
        for st in seen:
            r, extra, _ = self.card.expect(req_id, st, apdu)
            wants.append("ResultCode %d%s (card status %d)" % (
                r, "" if extra is None else " %s=%s" % (extra[0], extra[1].hex() if isinstance(extra[1], bytes) else "0x%02X" % extra[1]), st))
        raise Fail("%s: got %s, want %s" % (MSG[req_id], describe(m), " or ".join(wants)))

    def connect(self, size, chunks=None, expect_status=None):
        self.send(build(0x00, [fixed(0, size)]), chunks)
        m, _ = self.wait_answer(0x00)
        st = param(m, "ConnectionStatus")
        got_max = param(m, "MaxMsgSize")
        if st is None:
            raise Fail("CONNECT_RESP without ConnectionStatus")
        if size < self.card.min:
            want = (3, self.card.min)
        elif size > self.card.max:
            want = (2, self.card.max)
        else:
            want = (0, None)
        if expect_status is not None:
            want = (expect_status, want[1] if expect_status in (2, 3) else None)
        if st == 4 and want[0] == 0 and expect_status is None:
            want = (4, None)    # a call is going on: no card status until it ends
        if (st, got_max) != want:
            raise Fail("CONNECT_REQ %d: got %s, want ConnectionStatus %d%s" % (
                size, describe(m), want[0], "" if want[1] is None else " MaxMsgSize %d" % want[1]))
        if st == 0:
            self.card.connected = True
            self.neg_size = size
            self.link.max_size = size
            before = self.card.status
            ind = self.link.take(lambda x: x["id"] == 0x11)
            if ind is None:
                raise Fail("no STATUS_IND after CONNECT_RESP 0")
            self.status_watch(ind)
            # The phone resets the card for a new client: 1, unless the card is out.
            want_st = 3 if before == 3 else 1
            if self.card.status != want_st:
                raise Fail("STATUS_IND %d after connect, want %d" % (self.card.status, want_st))
        elif st == 4:
            self.card.connected = True
            self.neg_size = size
            self.link.max_size = size
        return m

    def disconnect(self, silent=False, wait_close=None, after=None):
        self.send(build(0x02))
        m, _ = self.wait_answer(0x02)
        if m["params"]:
            raise Fail("DISCONNECT_RESP with parameters")
        self.card.connected = False
        self.link.max_size = 0xFFFF
        if silent:
            t0 = time.monotonic()
            limit = wait_close if wait_close is not None else self.link.timeout
            while not self.link.closed and time.monotonic() - t0 < limit:
                self.link._read(limit - (time.monotonic() - t0))
                for x in self.link.queue:
                    raise Fail("%s after DISCONNECT_RESP" % MSG.get(x["id"], x["id"]))
            if not self.link.closed:
                raise Fail("still open %.1f s after DISCONNECT_RESP" % limit)
            took = time.monotonic() - t0
            self.log("closed %.2f s after DISCONNECT_RESP" % took)
            if after is not None and not after[0] <= took * 1000 <= after[1]:
                raise Fail("closed after %d ms, want %d to %d" % (took * 1000, after[0], after[1]))

    # ----- random sequences -----
    def random_apdu(self, rng):
        kind = rng.randrange(4)
        if kind == 0:
            ins = rng.choice(GSM_INS)
            head = bytes([0xA0, ins])
        elif kind == 1:
            ins = rng.choice([i for i in range(256) if i not in GSM_INS])
            head = bytes([0xA0, ins])
        else:
            head = bytes([rng.choice([c for c in range(256) if c != 0xA0]), rng.randrange(256)])
        room = max(0, min(self.neg_size or 64, 64) - 8 - 2)
        return head + bytes(rng.randrange(256) for _ in range(rng.randrange(room + 1)))

    def random(self, seed, count):
        rng = random.Random(seed)
        reqs = [0x07, 0x05, 0x0D, 0x09, 0x0B, 0x0F]
        for i in range(count):
            req = rng.choice(reqs)
            apdu = self.random_apdu(rng) if req == 0x05 else b""
            chunks = None
            if rng.random() < 0.25:
                size = 4 + (8 + len(apdu) + (-len(apdu) % 4) if req == 0x05 else 0)
                chunks = sorted(rng.sample(range(1, size), min(size - 1, rng.randrange(1, 4))))
                chunks = [b - a for a, b in zip([0] + chunks, chunks)]
            self.check_request(req, apdu, chunks)
        self.log("random seed %d: %d requests agree, card status %s" % (seed, count, self.card.status))


REQUEST_WORDS = {"atr": 0x07, "apdu": 0x05, "reset": 0x0D, "power-off": 0x09, "power-on": 0x0B,
                 "reader-status": 0x0F}


def kv(words):
    out, rest = {}, []
    for w in words:
        if "=" in w:
            k, v = w.split("=", 1)
            out[k] = v
        else:
            rest.append(w)
    return out, rest


def run_step(cl, words):
    link, log = cl.link, cl.log
    cmd, rest = words[0], words[1:]
    opts, rest = kv(rest)
    chunks = [number(x) for x in opts["split"].split(",")] if "split" in opts else None
    timeout = number(opts["timeout"]) / 1000.0 if "timeout" in opts else None
    result = number(opts["result"]) if "result" in opts else None
    if cmd == "connect":
        cl.connect(number(rest[0]) if rest else cl.args.size, chunks,
                   number(opts["status"]) if "status" in opts else None)
    elif cmd in REQUEST_WORDS:
        apdu = parse_hex("".join(rest)) if cmd == "apdu" else b""
        cl.check_request(REQUEST_WORDS[cmd], apdu, chunks, result)
    elif cmd == "disconnect":
        silent = "silent" in rest
        after = None
        if "after" in opts:
            lo, _, hi = opts["after"].partition("-")
            after = (number(lo), number(hi or lo))
        cl.disconnect(silent, timeout, after)
    elif cmd == "merge":
        # merge [split=..] REQ [HEX] ; REQ ... : every message in one write (or the chunks).
        groups, cur = [], []
        for w in rest:
            if w == ";":
                groups.append(cur)
                cur = []
            else:
                cur.append(w)
        if cur:
            groups.append(cur)
        reqs, data = [], b""
        for g in groups:
            req = REQUEST_WORDS.get(g[0])
            if req is None:
                raise Fail("merge takes requests only, not %s" % g[0])
            apdu = parse_hex("".join(g[1:])) if req == 0x05 else b""
            reqs.append((req, apdu))
            data += build(req, [(4, apdu)] if req == 0x05 else [])
        cl.send(data, chunks)
        # The first is answered from the card; those behind it may be refused as busy.
        for i, (req, apdu) in enumerate(reqs):
            cl.judge(req, apdu, cl.wait_answer(req), None, allow_busy=i > 0)
    elif cmd == "random":
        cl.random(number(rest[0]), number(rest[1]))
    elif cmd == "expect":
        name = rest[0]
        mid = MSG_ID.get(name, None)
        if mid is None:
            mid = number(name)
        want = {k: v for k, v in opts.items() if k != "timeout"}

        def pred(m):
            if m["id"] != mid:
                return False
            for k, v in want.items():
                got = param(m, k)
                if got is None:
                    return False
                if isinstance(got, bytes):
                    if got != parse_hex(v):
                        return False
                elif got != number(v):
                    return False
            return True

        m = link.take(pred, timeout)
        if m is None:
            raise Fail("no %s %s" % (name, " ".join("%s=%s" % i for i in want.items())))
        if m["id"] == 0x11:
            cl.status_watch(m)
        if m["id"] == 0x01 and param(m, "ConnectionStatus") in (0, 4):
            cl.card.connected = True
    elif cmd == "drain":
        link.drain((number(rest[0]) if rest else 300) / 1000.0)
        for m in link.queue:
            if m["id"] == 0x11:
                cl.status_watch(m)
        link.queue.clear()
    elif cmd == "quiet":
        ms = number(rest[0]) if rest else 500
        link.drain(ms / 1000.0)
        if link.queue:
            raise Fail("%s within %d ms" % (MSG.get(link.queue[0]["id"], link.queue[0]["id"]), ms))
    elif cmd == "closed":
        ms = number(rest[0]) if rest else int(link.timeout * 1000)
        t0 = time.monotonic()
        link.drain(ms / 1000.0)
        if not link.closed:
            raise Fail("still open after %d ms" % ms)
        log("closed after %.2f s" % (time.monotonic() - t0))
    elif cmd == "open":
        ms = number(rest[0]) if rest else 300
        link.drain(ms / 1000.0)
        if link.closed:
            raise Fail("closed within %d ms" % ms)
    elif cmd == "hostile":
        hostile(cl, rest, chunks)
    elif cmd == "send":
        # send MSG [PARAM=HEX ...]: any message, parameters in the order given.
        mid = MSG_ID.get(rest[0]) if rest[0] in MSG_ID else number(rest[0])
        params = []
        for w in words[2:]:
            if "=" in w:
                k, v = w.split("=", 1)
                if k in ("split",):
                    continue
                pid = PARAM_ID[k] if k in PARAM_ID else number(k)
                params.append((pid, parse_hex(v)))
        cl.send(build(mid, params), chunks)
    elif cmd == "raw":
        data = parse_hex("".join(rest))
        cl.send(data, chunks, "raw %s" % data.hex())
    elif cmd == "status":
        # status N: the client's model takes this card status (as after a framework change
        # announced out of band).
        cl.card.status = number(rest[0])
    elif cmd == "sleep":
        link.drain(number(rest[0]) / 1000.0)
    elif cmd == "echo":
        log(" ".join(rest))
    elif cmd == "close":
        link.sock.close()
        link.closed = True
        log("closed")
    else:
        raise Fail("unknown step %r" % cmd)


def hostile(cl, rest, chunks):
    what = rest[0]
    args = [number(x) for x in rest[1:]]
    size = cl.neg_size or cl.card.max
    if what == "over-size":
        # A CommandAPDU whose message is larger than the negotiated MaxMsgSize (by N, default 1).
        over = args[0] if args else 1
        n = size + over - 8
        # 0xFF after the instruction: should the server take the rest for new messages, they
        # are parse errors (255 parameters), never requests.
        apdu = bytes([0xA0, 0xA4]) + b"\xff" * max(0, n - 2)
        cl.send(build(0x05, [(4, apdu)]), chunks, "TRANSFER_APDU_REQ CommandAPDU of %d bytes "
                "(message %d, MaxMsgSize %d)" % (len(apdu), 8 + len(apdu) + (-len(apdu) % 4), size))
    elif what == "pad-wrap":
        # A CommandAPDU declaring LEN (default 65533: padded to 4 it no longer fits 16 bits),
        # followed by SENT value bytes (default none).
        length = args[0] if args else 65533
        sent = args[1] if len(args) > 1 else 0
        data = bytes([0x05, 1, 0, 0, 4, 0]) + length.to_bytes(2, "big") + b"\xff" * sent
        cl.send(data, chunks, "TRANSFER_APDU_REQ declaring CommandAPDU length %d, %d value bytes"
                % (length, sent))
    elif what == "params":
        n = args[0] if args else 3
        data = bytes([0x07, n, 0, 0]) + b"".join(build(0, [fixed(2, 0)])[4:] for _ in range(n))
        cl.send(data, chunks, "TRANSFER_ATR_REQ declaring %d parameters" % n)
    elif what == "param-id":
        pid = args[0] if args else 9
        cl.send(build(0x05, [(pid, b"\xA0\xA4")]), chunks,
                "TRANSFER_APDU_REQ with parameter id %d" % pid)
    elif what == "fixed-len":
        # A MaxMsgSize parameter of LEN bytes (default 8).
        n = args[0] if args else 8
        cl.send(build(0x00, [(0, bytes(n))]), chunks, "CONNECT_REQ with a %d-byte MaxMsgSize" % n)
    elif what == "lying":
        # A CommandAPDU whose length says LEN but only the given bytes follow before the next
        # message (default 200 declared, 4 sent, then an ATR request).
        length = args[0] if args else 200
        data = bytes([0x05, 1, 0, 0, 4, 0]) + length.to_bytes(2, "big") + b"\xA0\xA4\x00\x00"
        cl.send(data, chunks, "TRANSFER_APDU_REQ declaring %d bytes, 4 sent" % length)
    else:
        raise Fail("unknown hostile switch %r" % what)


def open_link(args):
    if args.tcp:
        host, port = args.tcp.rsplit(":", 1)
        s = socket.create_connection((host, int(port)), timeout=5)
        s.settimeout(None)
        return s
    if args.listen or args.listen_port:
        lname = args.listen or "qntr.bt.vmkif.%d" % args.listen_port
        return peer_util.accept_local(lname, socket.SOCK_STREAM, args.accept_timeout,
                                      lambda: print("listening on %s" % lname, flush=True))
    name = args.socket or ("qntr.bt.vmkif.%d" % args.port if args.port else None)
    if name:
        return peer_util.connect_local(name)
    if args.fd is not None:
        return socket.socket(fileno=args.fd)
    raise Fail("no link: give --socket, --port, --listen, --tcp or --fd")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("steps", nargs="*", help="steps, each one argument (after -f's)")
    p.add_argument("-f", "--file", help="script file, one step a line ('-': standard input)")
    p.add_argument("-t", "--timeout", type=int, default=5000, help="answer time-out, ms")
    p.add_argument("--socket", help="framework local socket to connect to (scoped by $PLATFORM_ROOT)")
    p.add_argument("--port", type=int, help="connect to qntr.bt.vmkif.PORT")
    p.add_argument("--listen", help="listen on this local socket for one connection")
    p.add_argument("--listen-port", type=int, help="listen on qntr.bt.vmkif.PORT")
    p.add_argument("--accept-timeout", type=float, default=20.0)
    p.add_argument("--tcp", help="HOST:PORT of a relay to connect to")
    p.add_argument("--fd", type=int, help="an inherited connected socket")
    p.add_argument("--min", type=int, default=32, help="smallest MaxMsgSize the server takes")
    p.add_argument("--max", type=int, default=300, help="largest MaxMsgSize the server takes")
    p.add_argument("--size", type=int, default=256, help="MaxMsgSize of 'connect' with no size")
    p.add_argument("--atr", type=parse_hex, default=parse_hex("01033F00C0"),
                   help="the ATR the card gives (hex)")
    p.add_argument("--reader-id", type=int, default=3)
    p.add_argument("--removable", action="store_true")
    p.add_argument("--name", default="sap", help="prefix of the output lines")
    p.add_argument("--capture", help="write every whole message sent and received to this pcap")
    args = p.parse_args(argv)

    def log(text):
        print("%s: %s" % (args.name, text), flush=True)

    lines = peer_util.script_lines(args.file, args.steps)
    if not lines:
        p.error("no steps")
    try:
        sock = open_link(args)
    except (OSError, Fail) as e:
        log("FAIL cannot open the link: %s" % e)
        return 1
    link = Link(sock, log, args.timeout / 1000.0, peer_util.Capture(args.capture))
    cl = Client(link, Card(args), args, log)
    if not peer_util.run_steps(lines, lambda w: run_step(cl, w), log,
                               (Fail, OSError, ValueError, IndexError, KeyError)):
        return 1
    log("PASS %d steps" % len(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
