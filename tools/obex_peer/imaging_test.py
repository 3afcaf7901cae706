#!/usr/bin/env python3
"""Tests of obex_peer's imaging roles: the objects against the RELAX NG schemas with xmllint,
the application parameters, and the initiator against the responder over loopback."""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import imaging  # noqa: E402
import obex_peer  # noqa: E402
import oracles  # noqa: E402
import tshark_check  # noqa: E402
from obex_peer_test import PeerCase  # noqa: E402

T = {name: uu.hex().upper() for name, uu in imaging.TARGETS.items()}


def png(w, h):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    raw = b"".join(b"\0" + bytes([x % 256 for x in range(w * 3)]) for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def xmllint(kind, data):
    """The schema check by libxml2's own command-line tool: True when the object validates."""
    with tempfile.NamedTemporaryFile(suffix=".xml") as f:
        f.write(data)
        f.flush()
        r = subprocess.run(["xmllint", "--noout", "--relaxng", os.path.join(imaging.SCHEMAS, kind + ".rng"), f.name],
                           capture_output=True, text=True, timeout=20)
    return r.returncode == 0


GOOD = [
    ("image-descriptor", imaging.image_descriptor("JPEG", "1280*960", 500000)),
    ("image-descriptor", imaging.image_descriptor("PNG", "160*120-640*480", maxsize=9000, transformation="crop")),
    ("image-descriptor", imaging.image_descriptor("USR-RAW", "100**-400*300")),
    ("image-handles-descriptor", imaging.handles_descriptor()),
    ("image-handles-descriptor", imaging.handles_descriptor("20010101T000000*20021231T235959Z", "*20020101T000000",
                                                            "JPEG", "0*0-1600*1200")),
    ("attachment-descriptor", imaging.attachment_descriptor("note.txt", 120, "text/plain", "UTF-8",
                                                            "20110305T140709Z")),
    ("images-listing", imaging.images_listing([])),
    ("images-listing", imaging.images_listing([("%07d" % i, "20110305T140709Z", None) for i in range(1, 101)])),
    ("image-properties", imaging.image_properties("1000001", "a & <b>.jpg", {"encoding": "JPEG", "pixel": "640*480",
                                                                              "size": 4294967295},
                                                  [{"encoding": "JPEG", "pixel": "160*120", "transformation":
                                                    "stretch crop"}],
                                                  [{"content-type": "text/plain", "name": "n.txt", "size": 5}])),
    ("imaging-capabilities", imaging.imaging_capabilities()),
]

BAD = [  # each breaks one rule of its object
    ("image-descriptor", b'<image-descriptor version="1.0"><image pixel="640*480"/></image-descriptor>'),
    ("image-descriptor", b'<image-descriptor version="2.0"><image encoding="JPEG" pixel="640*480"/>'
                         b'</image-descriptor>'),
    ("image-descriptor", imaging.image_descriptor("JPEG", "640x480")),
    ("image-descriptor", imaging.image_descriptor("TIFF", "640*480")),
    ("image-descriptor", imaging.image_descriptor("JPEG", "640*480", imaging.HUGE)),
    ("image-descriptor", imaging.image_descriptor("JPEG", "640*480", 4294967296)),
    ("image-descriptor", imaging.image_descriptor("JPEG", "640*480", -1)),
    ("image-descriptor", imaging.image_descriptor("JPEG", "640*480", transformation="rotate")),
    ("image-handles-descriptor", imaging.handles_descriptor(created="2001-01-01")),
    ("attachment-descriptor", imaging.attachment_descriptor("n.txt", 5, "plain")),
    ("images-listing", imaging.images_listing([("10000001", None, None)])),
    ("images-listing", imaging.images_listing([("100001", None, None)])),
    ("images-listing", b'<images-listing version="1.0"><image handle="1000001" size="3"/></images-listing>'),
    ("image-properties", imaging.image_properties("1000001", None, {"encoding": "JPEG", "pixel": "1*1-2*2"})),
    ("image-properties", imaging.image_properties("1000001", None, {"encoding": "JPEG", "pixel": "640*480",
                                                                     "size": imaging.HUGE})),
    ("imaging-capabilities", imaging.imaging_capabilities(huge=True)),
]


@oracles.need("xmllint")
class Objects(unittest.TestCase):
    def test_built_objects_pass_their_schemas(self):
        for kind, data in GOOD:
            with self.subTest(kind=kind, data=data[:80]):
                self.assertTrue(xmllint(kind, data), data)
                imaging.check(kind, data)  # and lxml's own check agrees

    def test_broken_objects_fail_their_schemas(self):
        for kind, data in BAD:
            with self.subTest(kind=kind, data=data[-90:]):
                self.assertFalse(xmllint(kind, data), data)
                self.assertRaises(obex_peer.ProtocolError, imaging.check, kind, data)

    def test_text_is_escaped_and_reads_back(self):
        data = imaging.image_properties("1000001", 'a"</image-properties>&', {"encoding": "JPEG", "pixel": "1*1"})
        self.assertEqual(imaging.check("image-properties", data).get("friendly-name"), 'a"</image-properties>&')

    def test_listing_reads_back(self):
        entries = [("%07d" % i, "20110305T140709Z", "20110306T000000") for i in range(1, 101)]
        root = imaging.check("images-listing", imaging.images_listing(entries))
        self.assertEqual([(e.get("handle"), e.get("created"), e.get("modified")) for e in root], entries)


class Params(unittest.TestCase):
    ITEMS = [("NbReturnedHandles", 10), ("ListStartOffset", 3), ("LatestCapturedImages", 1)]

    def test_round_trip_and_layout(self):
        raw = imaging.encode_params(self.ITEMS)
        self.assertEqual(raw.hex(), "0102000a02020003030101")
        self.assertEqual(imaging.parse_params(raw), dict(self.ITEMS))
        sid = bytes(range(16))
        self.assertEqual(imaging.parse_params(imaging.encode_params([("ServiceID", sid), ("EndFlag", 1)])),
                         {"ServiceID": sid, "EndFlag": 1})

    def test_unknown_tags_and_order_are_harmless(self):
        for hostile in (("params-unknown",), ("params-order",), ("params-unknown", "params-order")):
            with self.subTest(hostile=hostile):
                raw = imaging.encode_params(self.ITEMS, hostile)
                self.assertNotEqual(raw, imaging.encode_params(self.ITEMS))
                self.assertEqual(imaging.parse_params(raw), dict(self.ITEMS))

    def test_lying_lengths_refused(self):
        for hostile in ("params-long", "params-short"):
            with self.subTest(hostile=hostile):
                raw = imaging.encode_params(self.ITEMS, (hostile,))
                self.assertRaises(obex_peer.ProtocolError, imaging.parse_params, raw)
        for raw in ("01", "0103000a00", "0101ff", "0402000a"):
            with self.subTest(raw=raw):
                self.assertRaises(obex_peer.ProtocolError, imaging.parse_params, bytes.fromhex(raw))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@oracles.need("xmllint")
class Loopback(PeerCase):
    def setUp(self):
        super().setUp()
        self.photo = os.path.join(self.dir, "photo.png")
        with open(self.photo, "wb") as f:
            f.write(png(64, 48))
        self.thumb = os.path.join(self.dir, "thumb.png")
        with open(self.thumb, "wb") as f:
            f.write(png(8, 6))

    def client(self, port, script, *opts):
        r = subprocess.run([sys.executable, obex_peer.__file__, "client", "127.0.0.1:%d" % port] + list(opts),
                           input=script, capture_output=True, text=True, timeout=60, cwd=self.dir)
        return r.returncode, r.stderr

    def out(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.out(name), "rb") as f:
            return f.read()

    def test_push_then_pull(self):
        port = self.server("--profile", "imaging")
        rc, log = self.client(port, "connect target %s\ncapabilities caps.xml\nput-image photo.png %s\n"
                              "put-thumbnail last %s\nput-attachment last note.txt %s\ndisconnect\n"
                              "connect target %s\nimages-list list.xml count 5\nimage-properties 1000001 props.xml\n"
                              "get-image 1000001 %s\nget-thumbnail 1000001 %s\ndelete-image 1000001\n"
                              "get-image 1000001 %s\nexpect C4\nimages-list empty.xml\n"
                              % (T["ImagePush"], self.photo, self.thumb, self.thumb, T["ImagePull"], self.out("back"),
                                 self.out("thm"), self.out("gone")), )
        self.assertEqual(rc, 0, log)
        self.assertIn("client: image handle 1000001", log)
        self.assertEqual(sha(self.out("back")), sha(self.photo))
        self.assertEqual(sha(self.out("thm")), sha(self.thumb))
        self.assertFalse(os.path.exists(self.out("gone")))
        for name, kind in (("caps.xml", "imaging-capabilities"), ("list.xml", "images-listing"),
                           ("props.xml", "image-properties"), ("empty.xml", "images-listing")):
            self.assertTrue(xmllint(kind, self.read(name)), name)
        self.assertEqual(imaging.check("images-listing", self.read("list.xml"))[0].get("handle"), "1000001")
        native = imaging.check("image-properties", self.read("props.xml")).find("native")
        self.assertEqual((native.get("pixel"), native.get("size")), ("64*48", str(os.path.getsize(self.photo))))
        self.assertEqual(len(imaging.check("images-listing", self.read("empty.xml"))), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.root, ".attachments", "1000001", "note.txt")))

    def test_listing_window_and_count(self):
        for i in range(7):
            with open(os.path.join(self.root, "img%d.png" % i), "wb") as f:
                f.write(png(4, 4))
        port = self.server("--profile", "imaging")
        rc, log = self.client(port, "connect target %s\nimages-list a.xml count 3 offset 2\nimages-list b.xml count 0\n"
                              "images-list c.xml count 10 encoding JPEG\n" % T["ImagePull"])
        self.assertEqual(rc, 0, log)
        handles = [e.get("handle") for e in imaging.check("images-listing", self.read("a.xml"))]
        self.assertEqual(handles, ["1000003", "1000004", "1000005"])
        self.assertIn("listing of 0 images, NbReturnedHandles 7", log)  # count 0 asks only how many
        self.assertEqual(len(imaging.check("images-listing", self.read("c.xml"))), 0)  # PNGs filtered out

    def test_targets_and_operations(self):
        with open(os.path.join(self.root, "a.png"), "wb") as f:
            f.write(png(4, 4))
        port = self.server("--profile", "imaging")
        for script in ("connect target F9EC7BC4953C11D2984E525400DC9E09\nexpect C3\n",
                       "connect\nexpect C3\n",
                       "connect target %s\nput-image x.png %s\nexpect C3\n" % (T["ImagePull"], self.photo),
                       "connect target %s\npartial-image a.png 0 10 %s\nexpect C3\n" % (T["ImagePull"],
                                                                                       self.out("p")),
                       "connect target %s\nimages-list l.xml\nexpect C3\n" % T["ImagePush"],
                       "connect target %s\nexpect C3\n" % (T["ReferencedObjects"][:-2] + "00"),
                       "connect target %s\nremote-display next\nremote-display next\n"
                       "remote-display select 1000009\nexpect C4\n" % T["RemoteDisplay"]):
            with self.subTest(script=script):
                rc, log = self.client(port, script)
                self.assertEqual(rc, 0, log)
        self.assertFalse(os.path.exists(self.out("p")))

    def test_remote_display_and_thumbnail_request(self):
        for i in range(3):
            with open(os.path.join(self.root, "img%d.png" % i), "wb") as f:
                f.write(png(4, 4))
        port = self.server("--profile", "imaging", "--ask-thumbnail")
        rc, log = self.client(port, "connect target %s\nremote-display next\nremote-display next\n"
                              "remote-display previous\nremote-display previous\nremote-display select 1000003\n"
                              "remote-display current\nput-image new.png %s\nput-thumbnail last %s\n"
                              "get-status\nexpect C3\n" % (T["RemoteDisplay"], self.photo, self.thumb))
        self.assertEqual(rc, 0, log)
        shown = [ln.split()[-1] for ln in log.splitlines() if ln.startswith("client: displayed")]
        self.assertEqual(shown, ["1000001", "1000002", "1000001", "1000003", "1000003", "1000003"])
        self.assertIn("client recv Partial Content 0xA6", log)  # the responder wants the thumbnail
        self.assertEqual(sha(os.path.join(self.root, ".thumbnails", "1000004")), sha(self.thumb))
        rc, log = self.client(port, "connect target %s\nget-status\nexpect C4\n" % T["AdvancedImagePrinting"])
        self.assertEqual(rc, 0, log)  # no print yet: nothing to report

    def test_partial_image(self):
        with open(os.path.join(self.root, "ref.jpg"), "wb") as f:
            f.write(bytes(range(120)))
        port = self.server("--profile", "imaging")
        rc, log = self.client(port, "connect target %s\npartial-image ref.jpg 100 50 %s\n"
                              "partial-image ref.jpg 10 20 %s\npartial-image nothere.jpg 0 1 %s\nexpect C4\n"
                              % (T["ReferencedObjects"], self.out("tail"), self.out("mid"), self.out("none")))
        self.assertEqual(rc, 0, log)
        self.assertIn("partial image of 20 bytes: PartialFileLength=20 TotalFileSize=120 EndFlag=1", log)
        self.assertIn("partial image of 20 bytes: PartialFileLength=20 TotalFileSize=120 EndFlag=0", log)
        self.assertEqual(self.read("tail"), bytes(range(100, 120)))
        self.assertEqual(self.read("mid"), bytes(range(10, 30)))

    def test_start_print_pulls_over_the_secondary_connection(self):
        secondary = os.path.join(self.dir, "initiator")
        os.mkdir(secondary)
        with open(os.path.join(secondary, "ref.jpg"), "wb") as f:
            f.write(os.urandom(10000))
        order = self.out("order")
        with open(order, "w") as f:
            f.write('[HDR]\nGEN REV = 01.10\n[JOB]\nPRT PID = 001\nPRT TYP = STD\nPRT QTY = 001\n'
                    'IMG SRC = "ref.jpg"\n')
        sport = free_port()
        port = self.server("--profile", "imaging", "--secondary", "127.0.0.1:%d" % sport, "--partial-size", "3000")
        script = "connect target %s\nstart-print %s\nget-status\nexpect 90\n" % (T["AdvancedImagePrinting"], order)
        p = subprocess.Popen([sys.executable, obex_peer.__file__, "client", "127.0.0.1:%d" % port],
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        p.stdin.write(script)
        p.stdin.flush()
        # The initiator's referenced-objects server comes up only now: the status must still say Continue.
        seen = ""
        while "client> expect 90" not in seen:
            line = p.stderr.readline()
            self.assertTrue(line, seen)  # the client ended before its status
            seen += line
        self.server("--profile", "imaging", "--root", secondary, "--port", str(sport))
        p.stdin.write("await-status 20\nexpect A0\n")
        p.stdin.close()
        log = p.stderr.read()
        self.assertEqual(p.wait(timeout=30), 0, log)
        p.stderr.close()
        self.assertEqual(sha(os.path.join(self.root, ".printed", "ref.jpg")), sha(os.path.join(secondary, "ref.jpg")))

    def test_hostile_responder(self):
        with open(os.path.join(self.root, "a.png"), "wb") as f:
            f.write(png(4, 4))
        for switch, script, why in (
                ("listing-extra", "images-list l.xml count 2\n", "entries, 2 asked"),
                ("huge-numbers", "capabilities c.xml\n", "does not match its schema"),
                ("huge-numbers", "image-properties 1000001 p.xml\n", "does not match its schema"),
                ("handle-long", "images-list l.xml\n", "does not match its schema"),
                ("params-long", "images-list l.xml\n", "past its header"),
                ("params-short", "images-list l.xml\n", "of 1 bytes, not 2")):
            with self.subTest(switch=switch, script=script):
                port = self.server("--profile", "imaging", "--hostile", switch)
                rc, log = self.client(port, "connect target %s\n%s" % (T["ImagePull"], script))
                self.assertEqual(rc, 1, log)
                self.assertIn(why, log)
        port = self.server("--profile", "imaging", "--hostile", "handle-long")
        rc, log = self.client(port, "connect target %s\nput-image x.png %s\n" % (T["ImagePush"], self.photo))
        self.assertEqual(rc, 1, log)
        self.assertIn("PutImage answered Img-Handle '110000010'", log)
        # Unknown tags and another order are read as they should be.
        port = self.server("--profile", "imaging", "--hostile", "params-unknown", "--hostile", "params-order")
        rc, log = self.client(port, "connect target %s\nimages-list l.xml count 1\n" % T["ImagePull"])
        self.assertEqual(rc, 0, log)

    def test_hostile_initiator(self):
        with open(os.path.join(self.root, "a.png"), "wb") as f:
            f.write(png(4, 4))
        port = self.server("--profile", "imaging")
        pull, push = T["ImagePull"], T["ImagePush"]
        for script in ("connect target %s\nimg-hostile params-long\nimages-list l.xml\nexpect C0\n" % pull,
                       "connect target %s\nimg-hostile params-short\nimages-list l.xml\nexpect C0\n" % pull,
                       "connect target %s\nimg-hostile params-unknown params-order\nimages-list l.xml count 1\n"
                       "expect A0\n" % pull,
                       "connect target %s\nimg-hostile handle-long\nget-image 1000001 %s\nexpect C4\n"
                       % (pull, self.out("x")),
                       "connect target %s\nimg-hostile huge-numbers\nimages-list l.xml\nexpect C0\n" % pull,
                       "connect target %s\nimg-hostile huge-numbers\nput-image h.png %s\nexpect C0\n"
                       % (push, self.photo),
                       "connect target %s\nimg-hostile huge-numbers\nput-image h.png %s\nexpect C0\n"
                       "img-hostile off\nput-image h.png %s\nexpect A0\n" % (push, self.photo, self.photo)):
            with self.subTest(script=script):
                rc, log = self.client(port, script)
                self.assertEqual(rc, 0, log)
        self.assertEqual(sorted(os.listdir(self.root)), ["a.png", "h.png"])


# How tshark names the services' Targets: an independent reading of the UUIDs.
TSHARK_NAMES = {"ImagePush": "Basic Imaging Profile - Push", "ImagePull": "Basic Imaging Profile - Pull",
                "AdvancedImagePrinting": "Basic Imaging Profile - Advanced Printing",
                "AutomaticArchive": "Basic Imaging Profile - Automativ Archive",
                "RemoteCamera": "Basic Imaging Profile - Remote Camera",
                "RemoteDisplay": "Basic Imaging Profile - Remote Display",
                "ReferencedObjects": "Basic Imaging Profile- Referenced Objects"}


@oracles.need("tshark")
class Tshark(PeerCase):
    def test_targets_named(self):
        packets = [(0, True, obex_peer.build(obex_peer.CONNECT, [(obex_peer.H_TARGET, imaging.TARGETS[name])],
                                             b"\x10\x00\x10\x00")) for name in TSHARK_NAMES]
        path = os.path.join(self.dir, "targets.pcap")
        tshark_check.write_capture(path, packets)
        text = tshark_check.decode(path)
        for name, shown in TSHARK_NAMES.items():
            self.assertIn("%s: %s" % (imaging.TARGETS[name].hex(), shown), text)

    def test_traffic_decodes(self):
        with open(os.path.join(self.root, "ref.jpg"), "wb") as f:
            f.write(bytes(range(120)))
        photo = os.path.join(self.dir, "p.png")
        with open(photo, "wb") as f:
            f.write(png(100, 80))
        port = self.server("--profile", "imaging", "--mtu", "4096")
        rec = tshark_check.Recorder(port)
        script = ("connect target %s\nput-image p.png %s\nput-thumbnail last %s\ndisconnect\n"
                  "connect target %s\nimages-list %s count 5 offset 0\nimage-properties 1000002 %s\n"
                  "get-image 1000002 %s\ndisconnect\nconnect target %s\npartial-image ref.jpg 100 50 %s\n"
                  "disconnect\n" % (T["ImagePush"], photo, photo, T["ImagePull"], *(os.path.join(self.dir, n) for n in
                                                                                     ("l", "pp", "b")),
                                    T["ReferencedObjects"], os.path.join(self.dir, "r")))
        rc, log = self.client(rec.port, script, "--mtu", "4096")
        rec.close()
        self.assertEqual(rc, 0, log)
        packets = rec.packets()
        self.assertGreater(len(packets), 20)
        path = os.environ.get("KEEP_PCAP") or os.path.join(self.dir, "imaging.pcap")
        tshark_check.write_capture(path, packets)
        text = tshark_check.decode(path)
        self.assertEqual(tshark_check.problems(text), [])
        self.assertEqual(text.count("OBEX Protocol"), len(packets))
        for want in ("Number of Returned Handles: 5", "List Start Offset: 0", "Partial File Length: 50",
                     "Partial File Start Offset: 100", "Total File Size: 120", "End Flag: True",
                     "Type: x-bt/img-listing", "Type: x-bt/img-properties"):
            self.assertTrue(want in text, want)


if __name__ == "__main__":
    unittest.main()
