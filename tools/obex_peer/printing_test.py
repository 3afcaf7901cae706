#!/usr/bin/env python3
"""Tests of obex_peer's printing roles: the SOAP texts read by xmllint and lxml, and the sender
against the printer over loopback on its job, status and referenced-object channels."""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import obex_peer  # noqa: E402
import oracles  # noqa: E402
import printing  # noqa: E402
import tshark_check  # noqa: E402
from obex_peer_test import PeerCase  # noqa: E402

JOB, STATUS, REFOBJ = (u.hex().upper() for u in (printing.DIRECT_PRINTING, printing.PRINTING_STATUS,
                                                   printing.REFERENCE_OBJECTS))
LIMIT = 60

MESSAGES = [  # (operation, fields, response)
    ("GetPrinterAttributes", [], False),
    ("GetPrinterAttributes", [("RequestedPrinterAttributes", [("PrinterAttribute", "PrinterName"),
                                                              ("PrinterAttribute", "MediaLoaded")])], False),
    ("CreateJob", [("JobName", "a</JobName><Copies>99"), ("JobOriginatingUserName", "me & you"), ("Copies", 300),
                   ("Sides", "two-sided-long-edge"), ("OrientationRequested", "landscape"),
                   ("MediaSize", "iso_a4_210x297mm"), ("PrintQuality", "high"), ("CancelOnLostLink", "true")], False),
    ("GetJobAttributes", [("JobId", 7), ("RequestedJobAttributes", [("JobAttribute", "JobState")])], False),
    ("CancelJob", [("JobId", 7)], False),
    ("GetEvent", [("JobId", 7)], False),
    ("CreateJob", [("JobId", 7), ("OperationStatus", "0x0000")], True),
    ("GetEvent", [("JobId", 7), ("JobState", "printing"), ("PrinterState", "processing"),
                  ("PrinterStateReasons", "media-low"), ("OperationStatus", "0x0000")], True),
    ("GetPrinterAttributes", [("PrinterName", "x" * 63), ("MediaLoaded", [("LoadedMediumDetails", [
        ("LoadedMediumSize", "iso_a4_210x297mm"), ("LoadedMediumType", "stationery")])] * 8),
        ("OperationStatus", "0x0000")], True),
]


def norm(fields):
    return [(n, norm(v) if isinstance(v, list) else str(v)) for n, v in fields]


def envelope(text):
    return text[text.index(b"\r\n\r\n") + 4:]


def xmllint_ok(data):
    with tempfile.NamedTemporaryFile(suffix=".xml") as f:
        f.write(data)
        f.flush()
        return subprocess.run(["xmllint", "--noout", f.name], capture_output=True, timeout=20).returncode == 0


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@oracles.need("xmllint")
class Soap(unittest.TestCase):
    def test_texts_read_back_and_pass_xmllint(self):
        for operation, fields, response in MESSAGES:
            with self.subTest(operation=operation, response=response):
                text = printing.build_soap(operation, fields, response)
                self.assertTrue(xmllint_ok(envelope(text)), text)
                name, back, head = printing.parse_soap(text)
                self.assertEqual(name, operation + ("Response" if response else ""))
                self.assertEqual(back, norm(fields))
                self.assertEqual(int(head["CONTENT-LENGTH"]), len(envelope(text)))
                self.assertEqual("SOAPACTION" in head, not response)
                printing.check_values(back)

    def test_markup_in_a_text_stays_one_field(self):
        _, back, _ = printing.parse_soap(printing.build_soap("CreateJob", [("JobName", "a</JobName><Copies>99")]))
        self.assertEqual(back, [("JobName", "a</JobName><Copies>99")])

    def test_nested_fields_read_back(self):
        fields = MESSAGES[-1][1]
        _, back, _ = printing.parse_soap(printing.build_soap("GetPrinterAttributes", fields, True))
        media = dict(back)["MediaLoaded"]
        self.assertEqual(len(media), 8)
        self.assertEqual(media[0], ("LoadedMediumDetails", [("LoadedMediumSize", "iso_a4_210x297mm"),
                                                            ("LoadedMediumType", "stationery")]))

    def test_hostile_texts_fail(self):
        fields = [("JobId", 7), ("JobState", "printing"), ("PrinterState", "idle"), ("JobName", "j")]
        for switch, why in (("soap-end-tag", "not well-formed"), ("soap-namespace", "in namespace"),
                            ("soap-long-text", "of 200 characters"), ("soap-enum", "is not one of its values")):
            with self.subTest(switch=switch):
                text = printing.build_soap("GetEvent", fields, True, (switch,))
                self.assertEqual(xmllint_ok(envelope(text)), switch != "soap-end-tag")
                with self.assertRaises(obex_peer.ProtocolError) as e:
                    printing.check_values(printing.parse_soap(text)[1])
                self.assertIn(why, str(e.exception))

    def test_broken_headers_fail(self):
        good = printing.build_soap("CancelJob", [("JobId", 1)])
        for text in (good.replace(b"CONTENT-LENGTH: ", b"CONTENT-LENGTH: 1"), good.replace(b"\r\n\r\n", b"\r\n"),
                     good.replace(b"text/xml", b"text/html"),
                     good.replace(printing.NS_ENV.encode(), b"http://example.invalid/env")):
            with self.subTest(text=text[:60]):
                self.assertRaises(obex_peer.ProtocolError, printing.parse_soap, text)

    def test_params(self):
        raw = printing.encode_params([("Offset", 100), ("Count", -1), ("JobId", 3)])
        self.assertEqual(raw.hex(), "010400000064" "0204ffffffff" "030400000003")
        self.assertEqual(printing.parse_params(raw), {"Offset": 100, "Count": 0xFFFFFFFF, "JobId": 3})
        self.assertEqual(printing.parse_params(bytes.fromhex("7f0101" "040400000010")), {"FileSize": 16})
        for bad in ("0104000000", "01020001"):
            self.assertRaises(obex_peer.ProtocolError, printing.parse_params, bytes.fromhex(bad))


class PrinterCase(PeerCase):
    def server(self, *opts):
        # Its log goes to a file: thousands of small packets would fill a pipe nobody reads.
        n = len(self.servers)
        log = open(os.path.join(self.dir, "server%d.log" % n), "w")
        s = subprocess.Popen([sys.executable, obex_peer.__file__, "server", "--root", self.root] + list(opts),
                             stdout=subprocess.PIPE, stderr=log, text=True)
        log.close()
        self.servers.append(s)
        line = s.stdout.readline()
        self.assertTrue(line.startswith("listening on "), line)
        return int(line.split()[2])

    def server_log(self, n):
        with open(os.path.join(self.dir, "server%d.log" % n)) as f:
            return f.read()

    def tearDown(self):
        for s in self.servers:
            s.kill()
            s.wait()
            s.stdout.close()
        self.servers = []
        super().tearDown()

    def client(self, port, script, *opts):
        r = subprocess.run([sys.executable, obex_peer.__file__, "client", "127.0.0.1:%d" % port] + list(opts),
                           input=script, capture_output=True, text=True, timeout=LIMIT, cwd=self.dir)
        return r.returncode, r.stderr

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()


@oracles.need("xmllint")
class Loopback(PrinterCase):
    def test_job_over_small_packets(self):
        port = self.server("--profile", "printer", "--mtu", "300", "--media-loaded", "8")
        doc = self.data("doc.txt", 1 << 20)
        rc, log = self.client(port, "connect target %s\nget-printer-attributes attrs.xml\n"
                              "create-job job.xml JobName=report Copies=2\nsend-document doc.txt text/plain job last "
                              "name doc.txt\nget-job-attributes ja.xml last\ndisconnect\n" % JOB, "--mtu", "300")
        self.assertEqual(rc, 0, log)
        self.assertEqual(sha(os.path.join(self.root, "job1-doc.txt")), sha(doc))
        attrs = self.read("attrs.xml")
        self.assertTrue(xmllint_ok(envelope(attrs)))
        _, fields, _ = printing.parse_soap(attrs)
        self.assertEqual([n for n, _ in fields], list(printing.PRINTER_ATTRIBUTES) + ["OperationStatus"])
        self.assertEqual(len(dict(fields)["MediaLoaded"]), 8)
        # The answer ran over several packets, and so did each request.
        get = log.split("client> get-printer-attributes")[1].split("client> create-job")[0]
        self.assertGreater(get.count("client recv Continue"), 5, get)
        create = log.split("client> create-job")[1].split("client> send-document")[0]
        self.assertGreater(create.count("client send Get Connection-Id"), 1, create)
        self.assertIn("End-of-Body(0 bytes)", create)
        self.assertIn("JobState=completed JobName=report", log)

    def test_status_channel_beside_the_job_channel(self):
        port = self.server("--profile", "printer")
        status = subprocess.Popen([sys.executable, obex_peer.__file__, "client", "127.0.0.1:%d" % port],
                                  stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=self.dir)
        try:
            status.stdin.write("connect target %s\nget-event e0.xml 1\nexpect FF\n" % STATUS)
            status.stdin.flush()  # no job yet: OperationStatus not found, a failed command
            seen = ""
            while "client> expect FF" not in seen:
                line = status.stderr.readline()
                self.assertTrue(line, seen)
                seen += line
            self.assertIn("JobState=unknown", seen)
            rc, log = self.client(port, "connect target %s\ncreate-job j.xml JobName=a\nget-event e.xml 1\nexpect C3\n"
                                  % JOB)
            self.assertEqual(rc, 0, log)
            status.stdin.write("get-event e1.xml 1\ncreate-job j.xml\nexpect C3\n")
            status.stdin.close()
            seen = status.stderr.read()
            self.assertEqual(status.wait(timeout=LIMIT), 1, seen)  # the expect FF above did not hold
            self.assertIn("GetEvent: JobId=1 JobState=waiting PrinterState=idle", seen)
        finally:
            status.kill()
            status.wait()
            status.stderr.close()
        self.assertTrue(xmllint_ok(envelope(self.read("e1.xml"))))

    def test_cancel_and_refusals(self):
        port = self.server("--profile", "printer")
        doc = self.data("d", 100)
        logs = []
        for script in ("connect target %s\nexpect C3\n" % "F9EC7BC4953C11D2984E525400DC9E09",
                       "connect target %s\ncreate-job j.xml\ncancel-job c.xml last\nsend-document d text/plain job "
                       "last\nexpect C4\nsend-document d text/plain job 99\nexpect C4\ncancel-job c.xml 99\nexpect FF\n"
                       % JOB,
                       "connect target %s\nsend-document d text/plain\nexpect C3\nref-get d 0 1 r\nexpect C3\n" % STATUS,
                       "connect target %s\nref-get d 0 1 r\nexpect C3\n" % JOB):
            with self.subTest(script=script):
                rc, log = self.client(port, script)
                self.assertEqual(rc, 1 if "expect FF" in script else 0, log)
                logs.append(log)
        self.assertIn("CancelJob: OperationStatus 0x0406", logs[1])
        self.assertEqual(sorted(os.listdir(self.root)), [])
        rc, log = self.client(port, "connect target %s\nsend-document d text/plain name ../../x\n" % JOB)
        self.assertEqual(rc, 0, log)
        self.assertEqual(os.listdir(self.root), ["x"])  # a simple push, kept by base name
        self.assertEqual(sha(os.path.join(self.root, "x")), sha(doc))

    def test_referenced_objects(self):
        with open(os.path.join(self.root, "pic.jpg"), "wb") as f:
            f.write(bytes(range(250)))
        port = self.server("--profile", "printer")
        rc, log = self.client(port, "connect target %s\nref-get pic.jpg 100 50 a\nref-get pic.jpg 100 -1 b\n"
                              "ref-get ../pic.jpg 0 -1 c\nref-get gone.jpg 0 -1 d\nexpect C4\n" % REFOBJ)
        self.assertEqual(rc, 0, log)
        self.assertEqual(self.read("a"), bytes(range(100, 150)))
        self.assertEqual(self.read("b"), bytes(range(100, 250)))
        self.assertIn("referenced object of 150 bytes: Length=150 FileSize=250", log)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "d")))

    def test_hostile_printer(self):
        for switch, why in (("soap-end-tag", "not well-formed"), ("soap-namespace", "in namespace"),
                            ("soap-long-text", "of 200 characters"), ("soap-enum", "is not one of its values")):
            with self.subTest(switch=switch):
                port = self.server("--profile", "printer", "--hostile", switch)
                rc, log = self.client(port, "connect target %s\nget-printer-attributes a.xml\n" % JOB)
                self.assertEqual(rc, 1, log)
                self.assertIn(why, log)

    def test_requests_checked(self):
        port = self.server("--profile", "printer")
        good = printing.build_soap("CreateJob", [("JobName", "j")])

        def raw_get(text):
            pkt = obex_peer.build(obex_peer.GET | obex_peer.FINAL, [(obex_peer.H_TYPE, printing.T_SOAP),
                                                                    (obex_peer.H_END_BODY, text)])
            return "send-raw %s\n" % pkt.hex()

        for switch in printing.SOAP_HOSTILE:
            if switch in ("soap-long-text", "soap-enum"):
                fields = [("JobName", "j"), ("Sides", "one-sided")]
            else:
                fields = [("JobName", "j")]
            with self.subTest(switch=switch):
                rc, log = self.client(port, "connect target %s\nsoap-hostile %s\ncreate-job j.xml %s\nexpect C0\n"
                                      % (JOB, switch, " ".join("%s=%s" % f for f in fields)))
                self.assertEqual(rc, 0, log)
        for text in (good.replace(b"#CreateJob", b"#CancelJob"), good.replace(b"JobName", b"JobNumber"),
                     good.replace(b"CONTENT-LENGTH: ", b"CONTENT-LENGTH: 9"),
                     printing.build_soap("Reboot", [])):
            with self.subTest(text=text[-120:]):
                rc, log = self.client(port, "connect target %s\n%sexpect C0\n" % (JOB, raw_get(text)))
                self.assertEqual(rc, 0, log)
        rc, log = self.client(port, "connect target %s\n%sexpect A0\n" % (JOB, raw_get(good)))
        self.assertEqual(rc, 0, log)
        text = self.server_log(0)
        self.assertEqual(text.count("server: job "), 1, text)  # only the sound request made a job


def list_bytes(texts):
    """What the phone's flattened capability message spends on a list: per entry a node of two
    32-bit words, a 32-bit length and the text with its terminator (cut to 127 characters)."""
    return sum(8 + 4 + min(len(t), 127) + 1 for t in texts)


def supported(fields, name):
    return [v for _, v in dict(fields)[name]] if dict(fields)[name] else []


@oracles.need("xmllint")
class LongLists(PrinterCase):
    def attributes(self, *opts, script_rc=0):
        port = self.server("--profile", "printer", *opts)
        rc, log = self.client(port, "connect target %s\nget-printer-attributes attrs.xml\ndisconnect\n" % JOB)
        self.assertEqual(rc, script_rc, log)
        attrs = self.read("attrs.xml")
        self.assertTrue(xmllint_ok(envelope(attrs)))
        return printing.parse_soap(attrs)[1], log

    def test_lists_grow_past_one_capability_message(self):
        fields, log = self.attributes("--media-sizes", "150", "--doc-formats", "7", "--image-formats", "0",
                                      "--media-types", "34")
        sizes = supported(fields, "MediaSizesSupported")
        docs = supported(fields, "DocumentFormatsSupported")
        self.assertEqual(len(sizes), 150)
        self.assertEqual(len(set(sizes)), 150)
        self.assertEqual(sizes[:3], ["iso_a4_210x297mm", "na_letter_8.5x11in", "custom_peer2_102x152mm"])
        self.assertEqual(docs[:2], ["application/vnd.pwg-xhtml-print+xml:1.0", "text/plain"])
        self.assertEqual(docs[4:], ["application/x-peer-doc-%d" % i for i in (4, 5, 6)])
        self.assertEqual(supported(fields, "ImageFormatsSupported"), [])
        self.assertEqual(supported(fields, "MediaTypesSupported"), list(printing.MEDIA_TYPES))
        self.assertGreater(list_bytes(sizes) + list_bytes(docs), 4112)
        # Every entry the printer made still passes the request checks (texts of at most 63).
        printing.check_values(fields)
        self.assertIn("client: GetPrinterAttributes", log)
        self.assertIn("lists of 7 document formats, 150 media sizes, 0 image formats, 34 media types",
                      self.server_log(0))

    def test_short_lists_and_long_entries(self):
        # Entries of 200 characters are more than a request check allows: the sender saves the
        # answer, then fails the command.
        fields, log = self.attributes("--doc-formats", "1", "--media-sizes", "3", "--image-formats", "3",
                                      "--entry-length", "200", script_rc=1)
        self.assertIn("of 200 characters", log)
        self.assertEqual(supported(fields, "DocumentFormatsSupported"), ["application/vnd.pwg-xhtml-print+xml:1.0"])
        sizes = supported(fields, "MediaSizesSupported")
        self.assertEqual(sizes[:2], ["iso_a4_210x297mm", "na_letter_8.5x11in"])
        self.assertEqual(len(sizes[2]), 200)
        self.assertTrue(sizes[2].startswith("custom_peer2_102x152mm"))
        images = supported(fields, "ImageFormatsSupported")
        self.assertEqual([len(t) for t in images], [10, 9, 200])
        self.assertEqual(len(supported(fields, "MediaTypesSupported")), 2)

    def test_bad_lengths_refused(self):
        for opts, why in ((["--media-sizes", "-1"], "--media-sizes must not be negative"),
                          (["--media-types", "35"], "--media-types: at most 34")):
            with self.subTest(opts=opts):
                r = subprocess.run([sys.executable, obex_peer.__file__, "server", "--root", self.root,
                                    "--profile", "printer"] + opts, capture_output=True, text=True, timeout=LIMIT)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(why, r.stderr)


@oracles.need("tshark")
class Tshark(PrinterCase):
    def test_traffic_decodes(self):
        with open(os.path.join(self.root, "pic.jpg"), "wb") as f:
            f.write(bytes(range(250)))
        self.data("doc.txt", 20000)
        port = self.server("--profile", "printer", "--mtu", "2048")
        rec = tshark_check.Recorder(port)
        rc, log = self.client(rec.port, "connect target %s\nget-printer-attributes a.xml\ncreate-job j.xml JobName=t\n"
                              "send-document doc.txt text/plain job last name doc.txt\ndisconnect\n"
                              "connect target %s\nget-event e.xml 1\ndisconnect\n"
                              "connect target %s\nref-get pic.jpg 100 -1 r\ndisconnect\n" % (JOB, STATUS, REFOBJ),
                              "--mtu", "2048")
        rec.close()
        self.assertEqual(rc, 0, log)
        packets = rec.packets()
        path = os.environ.get("KEEP_PCAP") or os.path.join(self.dir, "printing.pcap")
        tshark_check.write_capture(path, packets)
        text = tshark_check.decode(path)
        self.assertEqual(tshark_check.problems(text), [])
        self.assertEqual(text.count("OBEX Protocol"), len(packets))
        for want in ("Basic Printing Profile - Direct Printing Service", "Basic Printing Profile - Printing Status",
                     "Basic Printing Profile - Direct Printing Referenced Objects Service", "Type: x-obex/bt-SOAP",
                     "Type: x-obex/referencedobject", "Job ID: 1 ", "Offset: 100 ", "Count: -1", "File Size: 250"):
            self.assertTrue(want in text, want)


if __name__ == "__main__":
    unittest.main()
