#!/usr/bin/env python3
"""Tests of obex_peer's message access client against its own message access server role and
its notification server: listings checked by xmllint against the schemas, messages read back
by the bMessage reader, pushes, status changes, event reports, and the hostile requests."""

import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "obex_peer.py")
SCHEMAS = os.path.join(HERE, "schemas")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import bmsg  # noqa: E402
import msgaccess  # noqa: E402
import obex_peer as ob  # noqa: E402
import oracles  # noqa: E402

LIMIT = 30
INBOX = "connect target mas\nsetpath telecom\nsetpath msg\nsetpath inbox\n"


def xmllint(schema, path):
    how = "--dtdvalid" if schema.endswith(".dtd") else "--relaxng"
    r = subprocess.run(["xmllint", "--noout", how, os.path.join(SCHEMAS, schema), path],
                       capture_output=True, text=True, timeout=LIMIT)
    return r.returncode, r.stderr


class Peer:
    """One server of a profile and a client to run scripts against it."""

    def __init__(self, *server_opts):
        self.dir = tempfile.mkdtemp(prefix="map_")
        self.srv = subprocess.Popen([sys.executable, PEER, "server", "--root", self.dir] + list(server_opts),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.srv.stdout.readline()
        if not line.startswith("listening on "):
            self.close()
            raise AssertionError("server did not start: %r" % line)
        self.port = int(line.split()[2])
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for text in self.srv.stdout:
            self.lines.put(text)
        self.lines.put(None)

    def run(self, script, *opts):
        r = subprocess.run([sys.executable, PEER, "client", "127.0.0.1:%d" % self.port] + list(opts),
                           input=script, capture_output=True, text=True, timeout=LIMIT, cwd=self.dir)
        return r.returncode, r.stderr

    def line(self, prefix, timeout=10.0):
        """The server's next standard output line starting with prefix, within timeout."""
        end = time.monotonic() + timeout
        while True:
            try:
                text = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no %r line from the server within %.0f s" % (prefix, timeout)) from None
            if text is None:
                raise AssertionError("the server ended before a %r line" % prefix)
            if text.startswith(prefix):
                return text.strip()

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def close(self):
        self.srv.kill()
        self.srv.wait()
        self.srv.stdout.close()
        self.srv.stderr.close()
        shutil.rmtree(self.dir)


class BmsgObjects(unittest.TestCase):
    def test_written_objects_read_back(self):
        cases = [("SMS_GSM", "Hello & <bye>", 1), ("EMAIL", "Subject: Grüße\r\n\r\nline two", 3),
                 ("MMS", "日本語", 2), ("SMS_CDMA", "", 1)]
        for type_, text, depth in cases:
            with self.subTest(type=type_, depth=depth):
                data = bmsg.write(text, [("Anna", "+491")], [("Bo", "+492"), ("Cy", "+493")], type_, depth=depth)
                obj = bmsg.read(data)
                self.assertEqual(obj["type"], type_)
                self.assertEqual(obj["text"], text.replace("\n", "\r\n").replace("\r\r", "\r"))
                self.assertEqual([c["name"] for c in obj["originators"]], ["Anna"])
                self.assertEqual([c["tel"] for c in obj["recipients"]], [["+492"], ["+493"]])
                self.assertEqual(obj["depth"], depth)
                # LENGTH counts BEGIN:MSG, the text and END:MSG with their line ends.
                body = ("BEGIN:MSG\r\n" + obj["text"] + "\r\nEND:MSG\r\n").encode()
                self.assertEqual(obj["length"], len(body))

    def test_broken_objects_are_refused(self):
        good = bmsg.write("hi", [("A", "1")], [("B", "2")])
        cases = {
            "no-begin": bmsg.write("hi", [("A", "1")], [("B", "2")], begin=False),
            "deep": bmsg.write("hi", [("A", "1")], [("B", "2")], depth=4),
            "very-deep": bmsg.write("hi", [], [("B", "2")], depth=5000),
            "no-end": good.replace(b"END:BMSG\r\n", b""),
            "no-msg-end": good.replace(b"END:MSG\r\n", b""),
            "body-outside": good.replace(b"BEGIN:BENV\r\n", b"", 1).replace(b"END:BENV\r\n", b"", 1),
            "bad-type": good.replace(b"TYPE:SMS_GSM", b"TYPE:FAX"),
            "bad-version": good.replace(b"VERSION:1.0", b"VERSION:9"),
            "bad-length": good.replace(b"LENGTH:", b"LENGTH:x"),
            "stray": good.replace(b"STATUS:UNREAD\r\n", b"STATUS:UNREAD\r\nGARBAGE\r\n"),
            "not-utf8": good.replace(b"hi", b"\xff\xfe"),
        }
        for name, data in cases.items():
            with self.subTest(case=name):
                with self.assertRaises(bmsg.BmsgError):
                    bmsg.read(data)

    def test_many_envelopes_in_one_object(self):
        data = bmsg.write("x", [("A", "1")], [("B", "2")], benv_count=10000)
        obj = bmsg.read(data)
        self.assertEqual(obj["depth"], 1)
        self.assertEqual(len(obj["recipients"]), 10000)

    def test_command_line(self):
        d = tempfile.mkdtemp(prefix="bmsg_")
        try:
            out = os.path.join(d, "m.bmsg")
            w = subprocess.run([sys.executable, os.path.join(HERE, "bmsg.py"), "write", out, "--from", "Anna;+491",
                                "--to", "Bo;+492", "--text", "hi there", "--type", "EMAIL"], timeout=LIMIT)
            self.assertEqual(w.returncode, 0)
            r = subprocess.run([sys.executable, os.path.join(HERE, "bmsg.py"), "read", out], capture_output=True,
                               text=True, timeout=LIMIT)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('"text": "hi there"', r.stdout)
            self.assertIn('"type": "EMAIL"', r.stdout)
            w = subprocess.run([sys.executable, os.path.join(HERE, "bmsg.py"), "write", out, "--no-begin"],
                               timeout=LIMIT)
            r = subprocess.run([sys.executable, os.path.join(HERE, "bmsg.py"), "read", out], capture_output=True,
                               text=True, timeout=LIMIT)
            self.assertEqual(r.returncode, 1)
            self.assertIn("BEGIN:BMSG", r.stderr)
        finally:
            shutil.rmtree(d)


class AppParams(unittest.TestCase):
    def test_round_trip_and_lies(self):
        app, own = msgaccess.options(["max", "10", "offset", "2", "mask", "3", "originator", "Bo", "folder", "x"])
        items = msgaccess.parse_app(app)
        self.assertEqual(items[0x01], b"\x00\x0a")
        self.assertEqual(items[0x02], b"\x00\x02")
        self.assertEqual(items[0x10], b"\x00\x00\x00\x03")
        self.assertEqual(items[0x08], b"Bo\0")
        self.assertEqual(own, {"folder": "x"})
        lying, _ = msgaccess.options(["max", "10", "lie", "1", "40"])
        with self.assertRaises(msgaccess.ob.ProtocolError):
            msgaccess.parse_app(lying)
        short, _ = msgaccess.options(["max", "10", "lie", "1", "1"])
        with self.assertRaises(msgaccess.ob.ProtocolError):
            msgaccess.parse_app(short)  # a two-byte item said to be one byte


@oracles.need("xmllint")
class Browsing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = Peer("--profile", "mas", "--messages", "40", "--seed", "3")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()

    def test_folder_listings(self):
        script = ("connect target mas\nsetpath telecom\nsetpath msg\nmap-folders all.xml\n"
                  "map-expect FolderListingSize 5\nmap-folders none.xml max 0\nmap-expect FolderListingSize 5\n"
                  "map-folders win.xml offset 2 max 3\nsetpath up\nmap-folders up.xml\ndisconnect\n")
        rc, log = self.peer.run(script)
        self.assertEqual(rc, 0, log)
        for f in ("all.xml", "win.xml", "up.xml"):
            code, err = xmllint("map-folder-listing.rng", self.peer.path(f))
            self.assertEqual(code, 0, err)
        names = [e.get("name") for e in ET.parse(self.peer.path("all.xml")).getroot()]
        self.assertEqual(names, list(msgaccess.FOLDERS))
        self.assertEqual([e.get("name") for e in ET.parse(self.peer.path("win.xml")).getroot()], names[2:5])
        self.assertEqual(self.peer.read("none.xml"), b"")
        self.assertEqual([e.get("name") for e in ET.parse(self.peer.path("up.xml")).getroot()], ["msg"])

    def test_message_listing_and_mask(self):
        rc, log = self.peer.run(INBOX + "map-list all.xml max 40\nmap-expect MessagesListingSize 40\n"
                                "map-expect NewMessage 1\nmap-list some.xml mask 5 offset 10 max 5 subject 8\n"
                                "map-list size.xml max 0\nmap-expect MessagesListingSize 40\n")
        self.assertEqual(rc, 0, log)
        self.assertRegex(log, r"MSETime=\d{8}T\d{6}\+0000")
        for f in ("all.xml", "some.xml"):
            code, err = xmllint("map-msg-listing.dtd", self.peer.path(f))
            self.assertEqual(code, 0, err)
        # The schema can fail: a listing with a type no message has.
        with open(self.peer.path("all.xml"), encoding="utf-8") as f:
            broken = f.read().replace('type="SMS_GSM"', 'type="FAX"', 1)
        with open(self.peer.path("broken.xml"), "w", encoding="utf-8") as f:
            f.write(broken)
        self.assertNotEqual(xmllint("map-msg-listing.dtd", self.peer.path("broken.xml"))[0], 0)
        msgs = ET.parse(self.peer.path("all.xml")).getroot().findall("msg")
        self.assertEqual(len(msgs), 40)
        subjects = [m.get("subject") for m in msgs]
        self.assertTrue(any("&" in s for s in subjects) and any("<" in s for s in subjects))
        self.assertTrue(any("ü" in s for s in subjects))
        some = ET.parse(self.peer.path("some.xml")).getroot().findall("msg")
        self.assertEqual(len(some), 5)
        for m, full in zip(some, msgs[10:15]):
            self.assertEqual(set(m.keys()), {"handle", "subject", "sender_name"})  # mask bits 0 and 2
            self.assertEqual(m.get("handle"), full.get("handle"))
            self.assertEqual(m.get("subject"), full.get("subject")[:8])
        self.assertEqual(self.peer.read("size.xml"), b"")

    def test_filters(self):
        rc, log = self.peer.run(INBOX + "map-list all.xml\nmap-list sms.xml types 0x0E\nmap-list unread.xml read 1\n"
                                "map-list from.xml originator Eve\nmap-list prio.xml priority 1\n"
                                "map-list period.xml begin 20261201T120000 end 20261202T000000\n")
        self.assertEqual(rc, 0, log)
        msgs = ET.parse(self.peer.path("all.xml")).getroot().findall("msg")

        def handles(f):
            return [m.get("handle") for m in ET.parse(self.peer.path(f)).getroot().findall("msg")]
        self.assertEqual(handles("sms.xml"), [m.get("handle") for m in msgs if m.get("type") == "SMS_GSM"])
        self.assertEqual(handles("unread.xml"), [m.get("handle") for m in msgs if m.get("read") == "no"])
        self.assertEqual(handles("from.xml"), [m.get("handle") for m in msgs if m.get("sender_name") == "Eve"])
        self.assertEqual(handles("prio.xml"), [m.get("handle") for m in msgs if m.get("priority") == "yes"])
        self.assertEqual(handles("period.xml"),
                         [m.get("handle") for m in msgs if "20261201T120000" <= m.get("datetime") < "20261202T000000"])
        self.assertTrue(handles("sms.xml") and handles("unread.xml") and handles("period.xml"))

    def test_get_message(self):
        rc, log = self.peer.run(INBOX + "map-list all.xml max 3\n")
        self.assertEqual(rc, 0, log)
        first = ET.parse(self.peer.path("all.xml")).getroot().find("msg")
        h = first.get("handle")
        rc, log = self.peer.run(INBOX + "map-get %s m.bmsg\nmap-expect FractionDeliver none\n"
                                "map-get %s f.bmsg fraction first\nmap-expect FractionDeliver 1\n"
                                "map-get %s n.bmsg charset none\nexpect c0\n"
                                "map-get 12345678901234567 l.bmsg\nexpect c0\nmap-get FFFF x.bmsg\nexpect c4\n"
                                % (h, h, h))
        self.assertEqual(rc, 0, log)
        obj = bmsg.read(self.peer.read("m.bmsg"))
        self.assertEqual(obj["originators"][0]["name"], first.get("sender_name"))
        self.assertTrue(obj["text"].startswith(first.get("subject")))
        self.assertEqual(self.peer.read("m.bmsg"), self.peer.read("f.bmsg"))
        self.assertFalse(os.path.exists(self.peer.path("n.bmsg")))

    def test_hostile_setpath_and_lies(self):
        rc, log = self.peer.run("connect target mas\nsetpath telecom/msg\nexpect c0\nsetpath ..\nexpect c0\n"
                                "setpath telecom\nsetpath msg\nsetpath inbox\nmap-list a.xml max 3 lie 1 30\n"
                                "expect c0\nmap-list b.xml app-raw 0104000a\nexpect c0\nsetpath nowhere\n"
                                "expect c4\n")
        self.assertEqual(rc, 0, log)

    def test_wrong_target_refused(self):
        rc, log = self.peer.run("connect target mns\nexpect c3\n")
        self.assertEqual(rc, 0, log)


@oracles.need("tshark")
class Tshark(unittest.TestCase):
    def test_recorded_session_decodes_as_message_access(self):
        peer = Peer("--profile", "mas", "--messages", "20")
        try:
            cap = peer.path("cap.btsnoop")
            rc, log = peer.run(INBOX + "map-list l.xml max 5 mask 3 originator Eve subject 10\n"
                               "map-get 20000100001 m.bmsg fraction first\ndisconnect\n", "--capture", cap)
            self.assertEqual(rc, 0, log)
            r = subprocess.run(["tshark", "-r", cap, "-d", "btrfcomm.dlci==10,obex", "-V"], capture_output=True,
                               text=True, timeout=LIMIT)
            self.assertEqual(r.returncode, 0, r.stderr)
            out = r.stdout
            self.assertTrue("Target: Message Access Profile - Message Access Service" in out, "no MAS Target")
            # The size counts what the filter selects: here every entry of the listing.
            listed = len(ET.parse(peer.path("l.xml")).getroot().findall("msg"))
            self.assertGreater(listed, 0)
            self.assertIn("Messages Listing Size: %d " % listed, out)
            for field in ("Max List Count: 5 ", "Filter Originator: Eve", "Subject Length: 10 ",
                          "New Message: True", "Fraction Deliver: Last", "Charset: UTF-8"):
                self.assertTrue(field in out, field)
            self.assertRegex(out, r"MSE Time: \d{8}T\d{6}\+0000")
            self.assertFalse("Malformed" in out, "tshark found a malformed packet")
        finally:
            peer.close()


class Pushing(unittest.TestCase):
    def setUp(self):
        self.peer = Peer("--profile", "mas", "--messages", "4")

    def tearDown(self):
        self.peer.close()

    def test_push_then_read_back_and_mark(self):
        with open(self.peer.path("out.bmsg"), "wb") as f:
            f.write(bmsg.write("Pushed: a & b < c — ü " + "z" * 600, [("Me", "+4915100000")], [("Bo", "+492")]))
        rc, log = self.peer.run("connect target mas\nsetpath telecom\nsetpath msg\n"
                                "map-push out.bmsg folder outbox chunk 300\nmap-expect handle 20000200000\n"
                                "setpath outbox\nmap-list o.xml\nmap-get 20000200000 back.bmsg\n"
                                "map-status last read 1\nmap-status last delete 1\nsetpath up\nsetpath deleted\n"
                                "map-list d.xml\nmap-update-inbox\nmap-notify on\nmap-status 99 read 1\nexpect c4\n")
        self.assertEqual(rc, 0, log)
        self.assertGreaterEqual(log.count("client send Put "), 3)  # the push over several packets
        self.assertIn("client: message handle 20000200000", log)
        back = bmsg.read(self.peer.read("back.bmsg"))
        self.assertTrue(back["text"].startswith("Pushed: a & b < c"))
        self.assertEqual(back["recipients"][0]["tel"], ["+492"])
        d = ET.parse(self.peer.path("d.xml")).getroot().findall("msg")
        self.assertEqual([m.get("handle") for m in d], ["20000200000"])
        self.assertEqual(d[0].get("read"), "yes")
        self.assertEqual(ET.parse(self.peer.path("o.xml")).getroot().findall("msg")[0].get("handle"), "20000200000")

    def test_hostile_pushes_refused(self):
        cases = {"plain": bmsg.write("x", [("A", "1")], [("B", "2")], begin=False),
                 "deep": bmsg.write("x", [("A", "1")], [("B", "2")], depth=40),
                 "text": b"hello\r\n"}
        for name, data in cases.items():
            with open(self.peer.path(name), "wb") as f:
                f.write(data)
        script = "connect target mas\nsetpath telecom\nsetpath msg\n" + "".join(
            "map-push %s folder outbox\nexpect c0\n" % n for n in cases) + \
            "map-push plain folder outbox charset none\nexpect c0\nsetpath outbox\nmap-list o.xml\n"
        rc, log = self.peer.run(script)
        self.assertEqual(rc, 0, log)
        self.assertEqual(ET.parse(self.peer.path("o.xml")).getroot().findall("msg"), [])


@oracles.need("xmllint")
class Notifications(unittest.TestCase):
    def test_event_reports_saved(self):
        peer = Peer("--profile", "mns")
        try:
            rc, log = peer.run("connect target mns\nmap-event NewMessage 20000100001 TELECOM/MSG/INBOX msgtype SMS_GSM "
                               "instance 1\nmap-event MessageShift 2A telecom/msg/sent old telecom/msg/outbox\n"
                               "disconnect\n")
            self.assertEqual(rc, 0, log)
            one = peer.line("event-report 1")
            self.assertIn("instance=1 type=NewMessage handle=20000100001 folder=TELECOM/MSG/INBOX msg_type=SMS_GSM",
                          one)
            two = peer.line("event-report 2")
            self.assertIn("old_folder=telecom/msg/outbox", two)
            for n in (1, 2):
                code, err = xmllint("map-event-report.rng", peer.path("event-%d.xml" % n))
                self.assertEqual(code, 0, err)
            peer.line("mns disconnect")
        finally:
            peer.close()

    def test_unknown_switch_refused(self):
        r = subprocess.run([sys.executable, PEER, "server", "--root", tempfile.gettempdir(), "--profile", "mns",
                            "--hostile", "abort-slient"], capture_output=True, text=True, timeout=LIMIT)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("unknown notification server switch abort-slient", r.stderr)

    def test_held_answer(self):
        peer = Peer("--profile", "mns", "--hold-put", "300")
        try:
            link = raw_connect(peer.port, msgaccess.MNS_TARGET)
            report = msgaccess.event_report("NewMessage", "1", "inbox")
            start = time.monotonic()
            link.send(ob.build(ob.PUT | ob.FINAL, [(ob.H_TYPE, msgaccess.T_EVENT), (ob.H_APP_PARAMS, b"\x0f\x01\x00"),
                                                   (ob.H_END_BODY, report)]), "put")
            self.assertEqual(link.recv()[0], ob.OK)
            self.assertGreaterEqual(time.monotonic() - start, 0.3)  # never sooner than held
        finally:
            peer.close()

    def test_report_over_several_packets(self):
        peer = Peer("--profile", "mns", "--mtu", "255")
        try:
            link = raw_connect(peer.port, msgaccess.MNS_TARGET)
            report = msgaccess.event_report("NewMessage", "20000100001", "TELECOM/MSG/INBOX" + "/x" * 100)
            # The headers alone first, then the body in two parts, as a sender may split it.
            link.send(ob.build(ob.PUT, [(ob.H_TYPE, msgaccess.T_EVENT), (ob.H_APP_PARAMS, b"\x0f\x01\x03")]), "head")
            self.assertEqual(link.recv()[0], ob.CONTINUE)
            link.send(ob.build(ob.PUT, [(ob.H_BODY, report[:100])]), "body")
            self.assertEqual(link.recv()[0], ob.CONTINUE)
            link.send(ob.build(ob.PUT | ob.FINAL, [(ob.H_END_BODY, report[100:])]), "end")
            self.assertEqual(link.recv()[0], ob.OK)
            self.assertEqual(peer.line("mns put packet 1").split(" at=")[0],
                             "mns put packet 1 final=0 headers=Type,App-Params body=0")
            self.assertIn("final=0 headers=Body body=100", peer.line("mns put packet 2"))
            self.assertIn("final=1 headers=End-of-Body body=%d" % (len(report) - 100), peer.line("mns put packet 3"))
            self.assertIn("instance=3 type=NewMessage", peer.line("event-report 1"))
            with open(peer.path("event-1.xml"), "rb") as f:
                self.assertEqual(f.read(), report)
        finally:
            peer.close()

    def test_refusals(self):
        peer = Peer("--profile", "mns")
        try:
            link = raw_connect(peer.port, msgaccess.MNS_TARGET)
            report = msgaccess.event_report("NewMessage", "1", "inbox")
            cases = [("no instance", [(ob.H_TYPE, msgaccess.T_EVENT), (ob.H_END_BODY, report)], ob.BAD_REQUEST),
                     ("wrong type", [(ob.H_TYPE, b"x-bt/message\0"), (ob.H_APP_PARAMS, b"\x0f\x01\x00"),
                                     (ob.H_END_BODY, report)], ob.BAD_REQUEST),
                     ("not xml", [(ob.H_TYPE, msgaccess.T_EVENT), (ob.H_APP_PARAMS, b"\x0f\x01\x00"),
                                  (ob.H_END_BODY, b"<MAP-event-report")], ob.BAD_REQUEST),
                     ("lying", [(ob.H_TYPE, msgaccess.T_EVENT), (ob.H_APP_PARAMS, b"\x0f\x09\x00"),
                                (ob.H_END_BODY, report)], ob.BAD_REQUEST),
                     ("good", [(ob.H_TYPE, msgaccess.T_EVENT), (ob.H_APP_PARAMS, b"\x0f\x01\x02"),
                               (ob.H_END_BODY, report)], ob.OK)]
            for name, headers, want in cases:
                with self.subTest(case=name):
                    link.send(ob.build(ob.PUT | ob.FINAL, headers), name)
                    self.assertEqual(link.recv()[0], want)
            self.assertIn("instance=2", peer.line("event-report 1"))
            link.sock.close()
            rc, log = peer.run("connect target mas\nexpect c3\n")
            self.assertEqual(rc, 0, log)
        finally:
            peer.close()

    def test_silent_put_abort_and_disconnect(self):
        peer = Peer("--profile", "mns", "--hostile", "put-silent", "--hostile", "abort-silent",
                    "--hostile", "disconnect-silent")
        try:
            link = raw_connect(peer.port, msgaccess.MNS_TARGET)
            peer.line("mns connected")
            report = msgaccess.event_report("NewMessage", "1", "inbox")
            link.send(ob.build(ob.PUT | ob.FINAL, [(ob.H_TYPE, msgaccess.T_EVENT), (ob.H_APP_PARAMS, b"\x0f\x01\x00"),
                                                   (ob.H_END_BODY, report)]), "put")
            peer.line("put unanswered")
            link.send(ob.build(ob.ABORT), "abort")
            peer.line("abort unanswered")
            link.send(ob.build(ob.DISCONNECT), "disconnect")
            peer.line("disconnect unanswered")
            # Nothing was answered: the socket holds no byte.
            self.assertFalse(link.pending())
            link.sock.close()
            peer.line("mns closed")
        finally:
            peer.close()


def raw_connect(port, target):
    sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
    link = ob.Link(sock, "stream", "test")
    link.send(ob.build(ob.CONNECT, [(ob.H_TARGET, target)], struct.pack(">BBH", 0x10, 0, 4096)), "connect")
    pkt = link.recv()
    if pkt[0] != ob.OK:
        raise AssertionError("connect answered 0x%02X" % pkt[0])
    return link


if __name__ == "__main__":
    unittest.main()
