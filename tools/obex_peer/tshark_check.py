"""Test support: records the OBEX traffic between two peers through a TCP relay and has tshark
decode it, each connection laid out as an L2CAP channel of its own in an HCI capture (tshark
reads OBEX over a PSM it is told to, not over TCP)."""

import socket
import struct
import subprocess
import threading
import time

PSM = 0x1005
LINKTYPE_H4_WITH_PHDR = 201


class Recorder:
    """Listens on a port of its own and relays each connection to 127.0.0.1:target, keeping
    every chunk with its connection, direction and time."""

    def __init__(self, target):
        self.target = target
        self.chunks = []
        self.lock = threading.Lock()
        self.ls = socket.socket()
        self.ls.bind(("127.0.0.1", 0))
        self.ls.listen(4)
        self.port = self.ls.getsockname()[1]
        self.conns = 0
        self.threads = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                a, _ = self.ls.accept()
            except OSError:
                return
            b = socket.create_connection(("127.0.0.1", self.target), timeout=10)
            with self.lock:
                n = self.conns
                self.conns += 1
            for src, dst, sent in ((a, b, True), (b, a, False)):
                t = threading.Thread(target=self._pump, args=(src, dst, n, sent), daemon=True)
                t.start()
                self.threads.append(t)

    def _pump(self, src, dst, n, sent):
        while True:
            try:
                data = src.recv(1 << 16)
            except OSError:
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            with self.lock:
                self.chunks.append((time.monotonic(), n, sent, data))
            dst.sendall(data)

    def close(self, timeout=10):
        self.ls.close()
        for t in self.threads:
            t.join(timeout)

    def packets(self):
        """Whole OBEX packets as (connection, sent by the client, bytes), in the order their
        last bytes crossed."""
        bufs, out = {}, []
        with self.lock:
            chunks = list(self.chunks)
        for at, n, sent, data in chunks:
            buf = bufs.get((n, sent), b"") + data
            while len(buf) >= 3 and len(buf) >= struct.unpack_from(">H", buf, 1)[0] >= 3:
                size = struct.unpack_from(">H", buf, 1)[0]
                out.append((at, n, sent, buf[:size]))
                buf = buf[size:]
            bufs[(n, sent)] = buf
        out.sort(key=lambda p: p[0])
        return [(n, sent, pkt) for _, n, sent, pkt in out]


def write_capture(path, packets):
    def record(l2cap, handle, sent):
        acl = struct.pack("<HH", handle | 0x2000, len(l2cap)) + l2cap
        return struct.pack(">I", 0 if sent else 1) + b"\x02" + acl

    def l2(cid, payload):
        return struct.pack("<HH", len(payload), cid) + payload

    recs, opened = [], set()
    for n, sent, pkt in packets:
        # One channel id for both ends: tshark pairs a response with its request by the id.
        handle, scid, dcid = n + 1, 0x40 + n, 0x40 + n
        if n not in opened:
            opened.add(n)
            # Connection Complete: the ACL handle exists before its channels.
            event = struct.pack("<BHBBBBBBBB", 0, handle, 1, 2, 3, 4, 5, n, 1, 0)
            recs.append(struct.pack(">I", 1) + b"\x04" + struct.pack("BB", 0x03, len(event)) + event)
            recs.append(record(l2(1, struct.pack("<BBHHH", 2, n + 1, 4, PSM, scid)), handle, True))
            recs.append(record(l2(1, struct.pack("<BBHHHHH", 3, n + 1, 8, dcid, scid, 0, 0)), handle, False))
        recs.append(record(l2(dcid if sent else scid, pkt), handle, sent))
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 0x40000, LINKTYPE_H4_WITH_PHDR)
    for i, r in enumerate(recs):
        out += struct.pack("<IIII", 1 + i // 1000, (i % 1000) * 1000, len(r), len(r)) + r
    with open(path, "wb") as f:
        f.write(out)


def decode(path):
    """tshark's full decoding of the capture, OBEX on the channels' PSM."""
    r = subprocess.run(["tshark", "-r", path, "-d", "btl2cap.psm==%d,obex" % PSM, "-V"], capture_output=True,
                       text=True, errors="replace", timeout=60)
    if r.returncode != 0:
        raise AssertionError("tshark: %s" % r.stderr)
    return r.stdout


def problems(text):
    """The lines where tshark found a packet malformed or a field in error."""
    return [ln.strip() for ln in text.splitlines() if "Malformed" in ln or "[Expert Info (Error" in ln]
