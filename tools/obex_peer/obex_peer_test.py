#!/usr/bin/env python3
"""Tests of obex_peer: its client against its server over loopback for each feature, and
Debian's obexftp as an independent client against its server."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "obex_peer.py")
sys.path.insert(0, HERE)
import obex_peer  # noqa: E402
import filetransfer as obex_peer_ft  # noqa: E402
import tshark_check  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402

FTP = "F9EC7BC4953C11D2984E525400DC9E09"
LIMIT = 60


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class PeerCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="obex_peer_")
        self.root = os.path.join(self.dir, "root")
        os.mkdir(self.root)
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.kill()
            s.wait()
            s.stderr.close()
            s.stdout.close()
        shutil.rmtree(self.dir)

    def server(self, *opts):
        s = subprocess.Popen([sys.executable, PEER, "server", "--root", self.root] + list(opts),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.servers.append(s)
        line = s.stdout.readline()  # the server announces its port once it listens
        self.assertTrue(line.startswith("listening on "), line)
        return int(line.split()[2])

    def client(self, port, script, *opts):
        r = subprocess.run([sys.executable, PEER, "client", "127.0.0.1:%d" % port] + list(opts),
                           input=script, capture_output=True, text=True, timeout=LIMIT)
        return r.returncode, r.stderr

    def data(self, name, size):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path


class Headers(unittest.TestCase):
    def test_encodings_round_trip(self):
        hs = [(obex_peer.H_NAME, "r\u00e9sum\u00e9.txt"), (obex_peer.H_TYPE, b"text/plain\0"),
              (obex_peer.H_SRM, 1), (obex_peer.H_LENGTH, 0xFFFFFFFF), (obex_peer.H_NAME, "")]
        raw = b"".join(obex_peer.encode_header(h, v) for h, v in hs)
        self.assertEqual(obex_peer.parse_headers(raw), hs)

    def test_damaged_headers_refused(self):
        for raw in (b"\x01\x00", b"\x01\x00\x09ab", b"\x48\x00\x02", b"\x01\x00\x05a\0", b"\x01\x00\x07\0a\0b",
                    b"\xc3\x00\x00", b"\x97"):
            with self.subTest(raw=raw.hex()):
                self.assertRaises(obex_peer.ProtocolError, obex_peer.parse_headers, raw)

    def test_digest_is_md5_over_nonce_colon_password(self):
        self.assertEqual(obex_peer.digest(b"", "").hex(), "853ae90f0351324bd73ea615e6487517")  # MD5(":")
        self.assertEqual(obex_peer.digest(b"1234567890123456", "secret"),
                         hashlib.md5(b"1234567890123456:secret").digest())


class ServerInProcess(unittest.TestCase):
    def test_recorded_digest_does_not_replay(self):
        import argparse
        import socket
        import threading
        with tempfile.TemporaryDirectory() as root:
            args = argparse.Namespace(root=root, respond=[], target=None, framing="stream", mtu=1024,
                                      auth="pw", srm=False, srm_wait=0)
            a, b = socket.socketpair()
            t = threading.Thread(target=obex_peer.Server(args).serve, args=(a,), daemon=True)
            t.start()
            link = obex_peer.Link(b, "stream", "test")
            fields = b"\x10\x00\x04\x00"

            def connect(headers=()):
                link.send(obex_peer.build(obex_peer.CONNECT, headers, fields), "Connect")
                pkt = link.recv()
                return pkt[0], obex_peer.parse_headers(pkt[7:])

            code, hs = connect()
            self.assertEqual(code, obex_peer.UNAUTHORIZED)
            nonce = obex_peer.parse_tlv(obex_peer.first(hs, obex_peer.H_AUTH_CHALLENGE))[0]
            answer = [(obex_peer.H_AUTH_RESPONSE, obex_peer.encode_tlv([(0, obex_peer.digest(nonce, "pw"))]))]
            self.assertEqual(connect(answer)[0], obex_peer.OK)
            code, hs = connect(answer)  # the same digest again
            self.assertEqual(code, obex_peer.UNAUTHORIZED)
            fresh = obex_peer.parse_tlv(obex_peer.first(hs, obex_peer.H_AUTH_CHALLENGE))[0]
            self.assertNotEqual(fresh, nonce)
            b.close()
            t.join(5)
            self.assertFalse(t.is_alive())
            a.close()


class Loopback(PeerCase):
    def test_put_get_both_framings(self):
        for framing, mtu, size in (("stream", "65535", 1 << 20), ("packet", "4096", 200000), ("stream", "255", 0)):
            with self.subTest(framing=framing, mtu=mtu):
                src = self.data("src" + mtu, size)
                back = os.path.join(self.dir, "back" + mtu)
                port = self.server("--framing", framing, "--mtu", mtu)
                rc, log = self.client(port, "connect\nput dir/../a%s %s\nexpect A0\nget a%s %s\ndisconnect\n"
                                      % (mtu, src, mtu, back), "--framing", framing, "--mtu", mtu)
                self.assertEqual(rc, 0, log)
                self.assertEqual(sha(os.path.join(self.root, "a" + mtu)), sha(src))
                self.assertEqual(sha(back), sha(src))

    def test_target_connection_id_and_who(self):
        port = self.server("--target", FTP)
        for script, want in (("connect target %s\nexpect A0\n" % FTP, 0),
                             ("connect\nexpect C3\n", 0),
                             ("connect target 00112233\nexpect C3\n", 0),
                             ("connect\nexpect A0\n", 1)):
            with self.subTest(script=script):
                rc, log = self.client(port, script)
                self.assertEqual(rc, want, log)
        rc, log = self.client(port, "connect target %s\n" % FTP)
        self.assertIn("Who=" + FTP.lower(), log)
        self.assertIn("Connection-Id=0x", log)
        # A request with another Connection Id is refused.
        rc, log = self.client(port, "connect target %s\nsend-raw 83 0008 CB 00000000\nexpect D3\n" % FTP)
        self.assertEqual(rc, 0, log)

    def test_authentication(self):
        port = self.server("--auth", "s3cret")
        for script, want in (("connect auth wrong\nexpect C1\n", 0),
                             ("connect\nexpect C1\n", 0),
                             ("connect auth wrong\n", 1)):
            with self.subTest(script=script):
                rc, log = self.client(port, script)
                self.assertEqual(rc, want, log)
        rc, log = self.client(port, "connect auth s3cret\nexpect A0\n")
        self.assertEqual(rc, 0, log)
        self.assertNotIn("s3cret", log)  # no password in the log
        self.assertEqual(log.count("Auth-Challenge"), 1, log)
        rc, log = self.client(port, "connect challenge s3cret\nexpect C1\nconnect auth s3cret challenge s3cret\n"
                                    "expect A0\n")
        self.assertEqual(rc, 0, log)
        rc, log = self.client(port, "connect auth s3cret challenge other\n")
        self.assertEqual(rc, 1, log)
        self.assertIn("digest does not match", log)

    def test_srm_put_and_get(self):
        src = self.data("srm", 300000)
        back = os.path.join(self.dir, "srm.back")
        for wait, framing in (("0", "stream"), ("3", "stream"), ("1", "packet")):
            with self.subTest(server_waits=wait, framing=framing):
                port = self.server("--srm", "--srm-wait", wait, "--mtu", "4096", "--framing", framing)
                rc, log = self.client(port, "connect\nsrm on\nput s %s\nexpect A0\nsrm-wait 2\nget s %s\n" % (src, back),
                                      "--mtu", "4096", "--framing", framing)
                self.assertEqual(rc, 0, log)
                self.assertEqual(sha(back), sha(src))
                self.assertEqual(sha(os.path.join(self.root, "s")), sha(src))
                srv = log.split("client> get")[0]
                # One Continue, one per wait and one releasing the stream; none after.
                self.assertEqual(srv.count("client recv Continue"), 1 if wait == "0" else 2 + int(wait) - 1, log)
                self.assertGreater(srv.count("client send Put"), 70)
                get = log.split("client> get")[1]
                self.assertEqual(get.count("client send Get"), 3, log)  # two waits, then the release
                self.assertGreater(get.count("client recv Continue"), 70)

    def test_srm_off_answers_every_packet(self):
        src = self.data("plain", 40000)
        port = self.server("--srm", "--mtu", "4096")
        rc, log = self.client(port, "connect\nsrm off\nput p %s\n" % src, "--mtu", "4096")
        self.assertEqual(rc, 0, log)
        self.assertEqual(log.count("client send Put"), log.count("client recv") - 1)

    def test_abort_discards_the_put(self):
        src = self.data("ab", 100000)
        port = self.server("--mtu", "4096")
        rc, log = self.client(port, "connect\nput x %s packets 3\nabort\nexpect A0\nput y %s\n" % (src, src),
                              "--mtu", "4096")
        self.assertEqual(rc, 0, log)
        self.assertEqual(sorted(os.listdir(self.root)), ["y"])

    def test_chosen_response_codes(self):
        src = self.data("r", 10)
        port = self.server("--respond", "put=C3", "--respond", "setpath=D3")
        rc, log = self.client(port, "connect\nput r %s\nexpect C3\nsetpath sub\nexpect D3\n" % src)
        self.assertEqual(rc, 0, log)
        rc, log = self.client(port, "connect\nput r %s\n" % src)
        self.assertEqual(rc, 1, log)
        self.assertEqual(os.listdir(self.root), [])

    def test_setpath_and_actions(self):
        src = self.data("f", 1000)
        port = self.server()
        script = ("connect\nsetpath sub\nexpect C4\nsetpath create sub\nput f %s\nsetpath up\nexpect A0\n"
                  "setpath up\nexpect C4\nsetpath sub\naction copy f g\naction move g h\naction copy f h\nexpect CC\n"
                  "action permissions h 00000707\naction move nope z\nexpect C4\n" % src)
        rc, log = self.client(port, script)
        self.assertEqual(rc, 0, log)
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "sub"))), ["f", "h"])
        self.assertEqual(sha(os.path.join(self.root, "sub", "h")), sha(src))

    def test_hostile_packets(self):
        port = self.server()
        for raw, want in (("80 0007 10 00 0400", "A0"),          # plain Connect: the baseline
                          ("80 0007 10 00 0010", "C0"),          # largest packet below 255
                          ("80 0005 10 00", "C0"),               # Connect fields cut off
                          ("83 0008 01 0009 0061", "C0"),        # Name past the packet
                          ("83 0007 01 0004 00", "C0"),          # odd text length
                          ("82 0008 01 0005 0061", "C0"),        # text not terminated
                          ("83 0004 C3", "C0"),                  # quad cut off
                          ("85 0003", "C0"),                     # SetPath without flags
                          ("10 0003", "D1")):                    # unknown opcode
            with self.subTest(raw=raw):
                script = "" if raw.startswith("80") else "connect\n"
                rc, log = self.client(port, script + "send-raw %s\nexpect %s\n" % (raw, want))
                self.assertEqual(rc, 0, log)
        for raw in ("83 0002", "83 0000 00"):  # lengths below the packet header: the stream is lost
            with self.subTest(raw=raw):
                rc, log = self.client(port, "connect\nsend-raw %s\n" % raw)
                self.assertEqual(rc, 1, log)
                self.assertIn("peer closed the connection", log)
        # Names are kept by base name: nothing lands outside the folder.
        src = self.data("evil", 10)
        rc, log = self.client(port, "connect\nput ../../evil %s\nput .. %s\nexpect C3\n" % (src, src))
        self.assertEqual(rc, 0, log)
        self.assertEqual(os.listdir(self.root), ["evil"])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.dir), "evil")))

    def test_packet_above_the_largest_refused(self):
        port = self.server("--mtu", "255")
        body = "48 %04X %s" % (3 + 300, "00" * 300)
        rc, log = self.client(port, "connect\nsend-raw 02 %04X %s\nexpect CD\nsend-raw 02 %04X %s\nexpect 90\n"
                              % (3 + 303, body, 3 + 7 + 203, "01 0007 00610000 48 %04X %s" % (203, "00" * 200)))
        self.assertEqual(rc, 0, log)

    def test_packet_framing_refuses_a_cut_packet(self):
        port = self.server("--framing", "packet")
        rc, log = self.client(port, "send-raw 80 0010 10 00 0400\n")  # says 16 bytes, carries 7
        self.assertEqual(rc, 1, log)
        self.assertIn("peer closed the connection", log)

    def test_session_requests(self):
        port = self.server("--respond", "session=A0")
        rc, log = self.client(port, "connect\nsession create\nsession timeout 30\nsession close\n")
        self.assertEqual(rc, 0, log)
        self.assertEqual(log.count("client send Session final Session-Params="), 3, log)
        port = self.server()
        rc, log = self.client(port, "connect\nsession suspend\nexpect D1\n")
        self.assertEqual(rc, 0, log)


class FileTransferExtras(PeerCase):
    CARD = b"BEGIN:VCARD\r\nVERSION:2.1\r\nN:Peer;Obex\r\nFN:Obex Peer\r\nTEL:+15550100\r\nEND:VCARD\r\n"

    def server_log(self):
        s = self.servers[-1]
        s.kill()
        s.wait()
        return s.stderr.read()

    def test_card_exchange(self):
        owner = os.path.join(self.dir, "owner.vcf")
        with open(owner, "wb") as f:
            f.write(self.CARD)
        mine = os.path.join(self.dir, "mine.vcf")
        with open(mine, "wb") as f:
            f.write(self.CARD.replace(b"Obex", b"Other"))
        theirs = os.path.join(self.dir, "theirs.vcf")
        port = self.server("--owner-card", owner)
        rc, log = self.client(port, "connect\nexchange-cards %s %s\npush-card %s pushed.vcf\n" % (mine, theirs, mine))
        self.assertEqual(rc, 0, log)
        self.assertEqual(sha(theirs), sha(owner))
        self.assertEqual(sha(os.path.join(self.root, "mine.vcf")), sha(mine))
        self.assertEqual(sha(os.path.join(self.root, "pushed.vcf")), sha(mine))
        text = self.server_log()
        pulls = [ln for ln in text.splitlines() if ln.startswith("server recv Get")]
        self.assertEqual(len(pulls), 1, text)
        self.assertIn("Type=text/x-vcard", pulls[0])
        self.assertNotIn("Name=", pulls[0])
        self.assertIn("Name='mine.vcf' Type=text/x-vcard", text)
        # No owner card: Not Found, and the client writes nothing.
        port = self.server()
        rc, log = self.client(port, "connect\npull-card %s\nexpect C4\n" % os.path.join(self.dir, "none.vcf"))
        self.assertEqual(rc, 0, log)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "none.vcf")))

    def test_pulled_card_checked(self):
        bad = os.path.join(self.dir, "bad.vcf")
        with open(bad, "wb") as f:
            f.write(b"not a card")
        port = self.server("--owner-card", bad)
        rc, log = self.client(port, "connect\npull-card %s\n" % os.path.join(self.dir, "got.vcf"))
        self.assertEqual(rc, 1, log)
        self.assertIn("does not begin with BEGIN:VCARD", log)

    def test_actions_by_id(self):
        src = self.data("f", 10)
        port = self.server()
        rc, log = self.client(port, "connect\nput f %s\naction copy f g\naction move g h\naction permissions h 1ff\n"
                                    "action-id 3 f x\nexpect C0\naction-id 0x01 h i\n" % src)
        self.assertEqual(rc, 0, log)
        self.assertEqual(sorted(os.listdir(self.root)), ["f", "i"])
        text = self.server_log()
        for want in ("Action final len=19 Action-Id=0x0 Name='f' Dest-Name='g'", "Action-Id=0x1 Name='g' Dest-Name='h'",
                     "Action-Id=0x2 Name='h' Permissions=0x1FF", "Action-Id=0x3 Name='f' Dest-Name='x'"):
            self.assertIn(want, text)

    def test_hostile_names_on_the_wire(self):
        port = self.server()
        cases = [("name", c, w) for c in obex_peer_ft.NAMES for w in ("put", "get", "delete", "setpath", "action")]
        cases += [("dest", c, "dest") for c in obex_peer_ft.DESTS]
        # An expect after each keeps the script going whatever the answer; none answers 00.
        script = "connect\n" + "".join("ftp-hostile %s %s %s\nexpect 00\n" % case for case in cases)
        rc, log = self.client(port, script)
        self.assertEqual(rc, 1, log)
        self.assertEqual(log.count("client recv"), 1 + len(cases), log)
        text = self.server_log()
        for k, c, w in cases:
            value = (obex_peer_ft.NAMES if k == "name" else obex_peer_ft.DESTS)[c]
            self.assertIn(("Dest-Name=%r" if k == "dest" else "Name=%r") % value, text)
        # Nothing left the folder: every name was kept by its base name or refused.
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x")))
        for dirpath, _, files in os.walk(self.root):
            self.assertTrue(os.path.realpath(dirpath).startswith(os.path.realpath(self.root)))
        self.assertIn("a\x01b", os.listdir(self.root))

    @oracles.need("tshark")
    def test_card_exchange_and_hostile_names_decode(self):
        owner = os.path.join(self.dir, "owner.vcf")
        with open(owner, "wb") as f:
            f.write(self.CARD)
        port = self.server("--owner-card", owner)
        rec = tshark_check.Recorder(port)
        script = "connect\nexchange-cards %s %s\n" % (owner, os.path.join(self.dir, "back.vcf"))
        script += "".join("ftp-hostile name %s %s\nexpect 00\n" % (c, w) for c in obex_peer_ft.NAMES
                          for w in ("put", "get", "action"))
        script += "".join("ftp-hostile dest %s\nexpect 00\n" % c for c in obex_peer_ft.DESTS)
        script += "action-id 3 a b\nexpect 00\ndisconnect\n"
        rc, log = self.client(rec.port, script)
        rec.close()
        self.assertEqual(rc, 1, log)  # the expects hold no answer; each request still went out
        packets = rec.packets()
        path = os.path.join(self.dir, "ftp.pcap")
        tshark_check.write_capture(path, packets)
        text = tshark_check.decode(path)
        self.assertEqual(tshark_check.problems(text), [])
        self.assertEqual(text.count("OBEX Protocol"), len(packets))
        self.assertEqual(text.count("Type: text/x-vcard"), 2)
        self.assertIn("Opcode: Action (0x06)", text)

    @oracles.need("tshark")
    def test_lying_lengths(self):
        port = self.server()
        for case, what, want in (("name-long", "put", "C0"), ("name-long", "get", "C0"), ("name-short", "put", "C0"),
                                 ("name-odd", "get", "C0"), ("name-long", "action", "C0"),
                                 ("dest-long", "action", "C0"), ("length-more", "put", "A0"),
                                 ("length-less", "put", "A0")):
            with self.subTest(case=case, what=what):
                rc, log = self.client(port, "connect\nftp-hostile lying %s %s\nexpect %s\n" % (case, what, want))
                self.assertEqual(rc, 0, log)
        text = self.server_log()
        self.assertIn("Name='lying.bin' Length=0x3E8 End-of-Body(100 bytes)", text)
        self.assertIn("Name='lying.bin' Length=0x1 End-of-Body(100 bytes)", text)
        self.assertIn("header 0x01: length 55 past the packet", text)
        self.assertIn("header 0x15: length 55 past the packet", text)
        self.assertIn("header 0x01: text not terminated", text)
        # An independent decoder finds the lying Name and Dest-Name headers malformed too.
        port = self.server()
        rec = tshark_check.Recorder(port)
        rc, log = self.client(rec.port, "connect\nftp-hostile lying name-long get\nexpect C0\n"
                                        "ftp-hostile lying dest-long action\nexpect C0\n")
        rec.close()
        self.assertEqual(rc, 0, log)
        path = os.path.join(self.dir, "lying.pcap")
        tshark_check.write_capture(path, rec.packets())
        self.assertEqual(sum("Malformed Packet: OBEX" in p for p in tshark_check.problems(tshark_check.decode(path))),
                         2)


class Obexftp(PeerCase):
    def obexftp(self, port, *args):
        return subprocess.run(["obexftp", "-n", "127.0.0.1:%d" % port] + list(args), cwd=self.dir,
                              capture_output=True, text=True, timeout=LIMIT)

    def test_put_list_get(self):
        self.assertIsNotNone(shutil.which("obexftp"), "obexftp is installed by scripts/setup")
        port = self.server("--target", FTP)
        src = self.data("payload.bin", 150000)
        r = self.obexftp(port, "-p", "payload.bin")
        self.assertEqual(sha(os.path.join(self.root, "payload.bin")), sha(src), r.stderr)
        r = self.obexftp(port, "-l")
        self.assertIn('<file name="payload.bin" size="150000"/>', r.stdout)
        r = self.obexftp(port, "-o", "back.bin", "-g", "payload.bin")
        self.assertEqual(sha(os.path.join(self.dir, "back.bin")), sha(src), r.stderr)
        r = self.obexftp(port, "-g", "missing.bin")
        self.assertEqual(r.returncode, 0xC4 & 0x7F, r.stderr)  # obexftp exits with the response code
        self.assertFalse(os.path.exists(os.path.join(self.dir, "missing.bin")))
        # SetPath: -C creates and enters a folder, -c only enters one.
        self.obexftp(port, "-C", "sub", "-p", "payload.bin")
        self.assertEqual(sha(os.path.join(self.root, "sub", "payload.bin")), sha(src))
        r = self.obexftp(port, "-c", "sub", "-l")
        self.assertIn("<parent-folder/>", r.stdout)
        self.obexftp(port, "-c", "absent", "-p", "payload.bin")
        self.assertFalse(os.path.exists(os.path.join(self.root, "absent")))
        log = self.servers[0]
        log.kill()
        log.wait()
        text = log.stderr.read()
        self.assertIn("Who=" + FTP.lower(), text)
        self.assertEqual(text.count("server recv Connect"), 7)
        self.assertIn("SetPath final len=21 flags=0x00", text)
        self.assertIn("flags=0x02 Connection-Id", text)


if __name__ == "__main__":
    unittest.main()
