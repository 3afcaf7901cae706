#!/usr/bin/env python3
"""Tests of bt_audio_peer: two peers on one emulator air (SDP, RFCOMM both ways with credits,
the hands-free unit against an audio gateway script, (e)SCO), with tshark reading the
controllers' btsnoop captures as the independent decoder."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import math
import random
import select
import struct
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "bt_audio_peer.py")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import bt_audio_peer  # noqa: E402
import oracles  # noqa: E402

EMU = os.environ.get("BT_EMU", "")
LIMIT = 30
A, B = "00:11:22:00:00:0A", "00:11:22:00:00:0B"

# The gateway's side of service level connection set-up, as an audio gateway script.
AG_SLC = r"""
accept -t 10000
expect AT\+BRSF=(\d+)
send +BRSF: {agf}
send OK
expect AT\+CIND=\?
send +CIND: ("service",(0,1)),("call",(0,1)),("callsetup",(0-3)),("callheld",(0-2))
send OK
expect AT\+CIND\?
send +CIND: 1,0,0,0
send OK
expect AT\+CMER=3,0,0,1
send OK
"""
AG_CHLD = r"""
expect AT\+CHLD=\?
send +CHLD: (0,1,2,3)
send OK
"""


class Air:
    """One emulator with a controller (TCP host transport) per address, and peers on them."""

    def __init__(self, test, *addrs):
        self.t = test
        self.dir = tempfile.mkdtemp(prefix="bt_audio_peer_")
        self.procs = []
        args = [EMU, "--ready-file", self.path("ready"), "--air-record", self.path("air"),
                "--btsnoop", self.path("c%d.snoop"), "--ctl", self.path("ctl")]
        for a in addrs:
            args += ["--tcp-listen", "127.0.0.1:0", "--bdaddr", a]
        self.emu_log = open(self.path("emu.log"), "w")
        self.emu = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.emu_log)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path("ready")):
            self.t.assertIsNone(self.emu.poll(), "emulator exited")
            self.t.assertLess(time.monotonic(), deadline, "emulator not ready")
            time.sleep(0.02)
        with open(self.path("ready")) as f:
            self.ports = [int(l.split()[4]) for l in f if l.startswith("ctl ")]
        test.addCleanup(self.close)

    def path(self, name):
        return os.path.join(self.dir, name)

    def peer(self, n, script, *opts, wait_ready=True):
        """Starts a peer on controller n with the script; returns its process."""
        sp = self.path("s%d.txt" % n)
        with open(sp, "w") as f:
            f.write(script)
        p = subprocess.Popen([sys.executable, PEER, "--emu", "127.0.0.1:%d" % self.ports[n],
                              "--script", sp, "--log", self.path("p%d.log" % n)] + list(opts),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        p.n = n
        self.procs.append(p)
        if wait_ready:
            # The peer prints its ready line once its controller is up: a bounded wait.
            if not select.select([p.stdout], [], [], 15)[0]:
                p.kill()
                self.t.fail("peer %d never became ready:\n%s" % (n, self.log(n)))
            line = p.stdout.readline()
            self.t.assertTrue(line.startswith("ready "), line + self.log(n))
        return p

    def result(self, p):
        try:
            out, _ = p.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
            self.t.fail("peer %d did not finish:\n%s" % (p.n, self.log(p.n)))
        return p.returncode, out

    def passes(self, p):
        rc, out = self.result(p)
        self.t.assertEqual(rc, 0, "peer %d: %s\n%s" % (p.n, out, self.log(p.n)))
        return self.log(p.n)

    def log(self, n):
        try:
            with open(self.path("p%d.log" % n)) as f:
                return f.read()
        except OSError:
            return ""

    def air(self):
        with open(self.path("air")) as f:
            return f.read()

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.communicate()
            p.stdout.close()
        self.emu.terminate()
        self.emu.wait()
        self.emu_log.close()
        shutil.rmtree(self.dir)


def tshark(snoop, *fields, filt=None):
    args = ["tshark", "-r", snoop, "-T", "fields"]
    for f in fields:
        args += ["-e", f]
    if filt:
        args += ["-Y", filt]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if r.returncode:
        raise AssertionError("tshark: %s" % r.stderr)
    return [l for l in r.stdout.splitlines() if l.strip()]


class Units(unittest.TestCase):
    """Pure parts: data elements, FCS."""

    def test_fcs_of_known_frames(self):
        # SABM on DLCI 0 from the initiator: 03 3f 01 with FCS 0x1c; its UA 03 73 01 with 0xd7.
        self.assertEqual(bt_audio_peer.fcs(bytes.fromhex("033f01")), 0x1C)
        self.assertEqual(bt_audio_peer.fcs(bytes.fromhex("037301")), 0xD7)
        self.assertTrue(bt_audio_peer.fcs_ok(bytes.fromhex("033f01"), 0x1C))
        self.assertFalse(bt_audio_peer.fcs_ok(bytes.fromhex("033f01"), 0x1D))

    def test_data_elements_round_trip_and_reject_bad_lengths(self):
        de = bt_audio_peer
        e, n = de.de_parse(de.de_seq([de.de_u16(0x0001), de.de_text("x" * 300), de.de_bool(True)]))
        self.assertEqual([x.v for x in e.v], [1, "x" * 300, True])
        for bad in ("35", "3505", "350319", "0a0000", "0d0102", "1a01"):
            with self.assertRaises(ValueError, msg=bad):
                de.de_parse(bytes.fromhex(bad))


class Hostile(unittest.TestCase):
    """Random and cut input at every layer, with valid frame checks where a layer has them so
    that the layers above are reached too: the peer logs and drops, it never raises."""

    class Wire:
        def __init__(self):
            self.out = []

        def sendall(self, b):
            self.out.append(bytes(b))

    def peer(self):
        o, _ = bt_audio_peer.options(["--emu", "127.0.0.1:1", "--a2dp-sink", "--avrcp-ct", "--seps", "3",
                                      "--log", os.devnull])
        p = bt_audio_peer.Peer(o)
        p.sock = self.Wire()
        p.acl_free = 1 << 30
        link = bt_audio_peer.Link(1, b"\x01\x02\x03\x04\x05\x06")
        p.links[1] = link
        chans = {}
        for cid, psm, owner in ((0x40, 1, p.sdp_server), (0x41, 3, p.rfcomm), (0x42, 0x19, p.avdtp),
                                (0x43, 0x17, p.avctp), (0x44, 0x1B, p.browse)):
            ch = bt_audio_peer.L2Chan(link, cid, psm)
            ch.rcid, ch.owner, ch.state = cid, owner, "open"
            if psm == 0x1B:
                ch.mode = ch.want_mode = 3
            link.chans[cid] = ch
            owner.on_open(ch)
            chans[psm] = ch
        chans[3].rfcomm.state = "open"
        return p, link, chans

    def acl(self, p, cid, payload, pb=0x2000):
        pdu = struct.pack("<HH", len(payload), cid) + payload
        with p.lock:  # as the reader thread holds it
            p.on_acl(struct.pack("<HH", 1 | pb, len(pdu)) + pdu)

    def test_random_frames_at_every_layer(self):
        rnd = random.Random(11)
        p, link, chans = self.peer()
        m = bt_audio_peer
        for i in range(4000):
            body = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 40)))
            kind = i % 8
            if kind == 0:  # signalling: random codes with plausible lengths
                code = rnd.choice([1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x20])
                self.acl(p, 1, bytes([code, 1]) + struct.pack("<H", len(body)) + body)
            elif kind == 1:  # SDP requests
                pid = rnd.choice([2, 4, 6, 9])
                self.acl(p, 0x40, struct.pack(">BHH", pid, 1, len(body)) + body)
            elif kind == 2:  # RFCOMM frames with a good FCS
                addr = rnd.randrange(256) | 1
                ctrl = rnd.choice([m.SABM, m.UA, m.DM, m.DISC, m.UIH]) | rnd.choice([0, m.PF])
                head = bytes([addr, ctrl, len(body) << 1 | 1]) if len(body) < 128 else None
                f = m.fcs(head[:2]) if ctrl & ~m.PF == m.UIH else m.fcs(head)
                self.acl(p, 0x41, head + body + bytes([f]))
            elif kind == 3:  # multiplexer commands on DLCI 0
                t = rnd.choice([0x83, 0xE3, 0x93, 0x53, 0x23, 0xA3, 0x63, 0x13, 0x81])
                mux = bytes([t, len(body) << 1 | 1]) + body
                head = bytes([0x03, m.UIH, len(mux) << 1 | 1])
                self.acl(p, 0x41, head + mux + bytes([m.fcs(head[:2])]))
            elif kind == 4:  # AVDTP signals
                self.acl(p, 0x42, bytes([rnd.randrange(256), rnd.randrange(0x10)]) + body)
            elif kind == 5:  # media packets
                with p.lock:
                    p.avdtp.on_media(bytes([0x80 | rnd.randrange(0x40), 96]) + body)
            elif kind == 6:  # AVCTP
                self.acl(p, 0x43, bytes([rnd.randrange(256)]) + body)
            else:  # enhanced retransmission frames with a good check
                frame = body[:2].ljust(2, b"\0") + body[2:]
                crc = m.crc16(struct.pack("<HH", len(frame) + 2, 0x44) + frame)
                self.acl(p, 0x44, frame + struct.pack("<H", crc))
            if i % 500 == 0:
                self.acl(p, 0x42, body, pb=0x1000)  # a stray continuation
        self.assertTrue(p.sock.out, "nothing was ever answered")
        # Every layer was reached, not only the checks at the bottom.
        for kind in ("sdp request", "rfcomm mux", "avdtp answer", "avctp command", "media seq", "l2cap connect"):
            self.assertTrue(any(e.startswith(kind) for e in p.events), kind)
        self.assertFalse([e for e in p.events if "internal error" in e])

    def test_cut_input_of_the_data_element_parser(self):
        de = bt_audio_peer
        whole = de.de_seq([de.de_seq([de.de_uuid16(0x0100), de.de_u16(0x19)]), de.de_text("x" * 40),
                           de.de_u32(7), de.de_seq([])])
        self.assertEqual(len(de.de_parse(whole)[0].v), 4)
        for n in range(len(whole)):
            with self.assertRaises(ValueError):
                de.de_parse(whole[:n])


@oracles.need("tshark")
class OnTheAir(unittest.TestCase):
    def setUp(self):
        if not EMU or not os.access(EMU, os.X_OK):
            self.fail("BT_EMU must name the bt_controller_emu binary (got %r)" % EMU)

    def assertClean(self, air, sdp=True):
        """Both captures decode with no malformed packet and carry SDP and RFCOMM."""
        for n in (0, 1):
            snoop = air.path("c%d.snoop" % n)
            self.assertEqual(tshark(snoop, "frame.number", filt="_ws.malformed || _ws.expert.severity >= error"), [],
                             "malformed frames in controller %d's capture" % n)
            if sdp:
                self.assertTrue(tshark(snoop, "btsdp.pdu", filt="btsdp"), "no SDP in capture %d" % n)
            self.assertTrue(tshark(snoop, "btrfcomm.dlci", filt="btrfcomm"), "no RFCOMM in capture %d" % n)

    def test_slc_ring_and_clip_with_sdp_and_tshark(self):
        air = Air(self, A, B)
        ag = air.peer(0, AG_SLC.format(agf=0x0009) + AG_CHLD +
                      "send RING\nsend +CLIP: \"5551234\",129\nlink-down -t 10000\n", "--role", "ag")
        hf = air.peer(1, "sdp %s 0x111f\nconnect %s 0x111f\nslc\nexpect RING\n"
                         "expect \\+CLIP: \"5551234\",129\ndisconnect\n" % (A, A), "--role", "hf")
        hlog = air.passes(hf)
        alog = air.passes(ag)
        self.assertIn("sdp %s record 111f,1203 channel 1 profile 111e/0105 features 0x0009 network 1" % A, hlog)
        self.assertIn("slc established ag features 9 indicators service,call,callsetup,callheld values 1,0,0,0 "
                      "hold (0,1,2,3)", hlog)
        self.assertIn("recv AT+BRSF=30", alog)
        self.assertRegex(hlog, r"acl down %s reason 0x16" % A)
        self.assertClean(air)
        # tshark reads the AT commands and answers as hands-free traffic.
        at = tshark(air.path("c1.snoop"), "bthfp.at_cmd", filt="bthfp")
        self.assertTrue(any("BRSF" in l for l in at), at)

    def test_no_chld_without_three_way_calling_on_both_sides(self):
        air = Air(self, A, B)
        ag = air.peer(0, AG_SLC.format(agf=0x0008) + "quiet 300\nlink-down -t 10000\n", "--role", "ag")
        hf = air.peer(1, "connect %s 0x111f\nslc\ndisconnect\n" % A, "--role", "hf")
        self.assertIn("hold -", air.passes(hf))
        air.passes(ag)

    def test_credits_hold_data_both_ways_in_order(self):
        air = Air(self, A, B)
        n = 25
        a_script = "accept -t 10000\n" + "".join("expect AT\\+X=%d\n" % i for i in range(n)) + \
            "".join("send +Y: %d\n" % i for i in range(n)) + "link-down -t 10000\n"
        b_script = "connect %s channel 1\n" % A + "".join("send AT+X=%d\n" % i for i in range(n)) + \
            "".join("expect \\+Y: %d\n" % i for i in range(n)) + "disconnect\n"
        ag = air.peer(0, a_script, "--role", "ag", "--credits", "2")
        hf = air.peer(1, b_script, "--role", "hf", "--credits", "1")
        blog = air.passes(hf)
        alog = air.passes(ag)
        # The gateway gave 2 credits: the unit had to hold frames and got credits back.
        self.assertIn("open dlci 2 channel 1 frame 666 credits 2/1", blog)
        self.assertRegex(blog, r"rfcomm holds \d+ frames for credits dlci 2")
        got = len(re.findall(r"rfcomm got \d+ credits dlci 2", blog))
        gave = len(re.findall(r"rfcomm gives \d+ credits dlci 2", alog))
        self.assertGreaterEqual(got, n // 2, blog)
        self.assertEqual(got, gave)
        self.assertEqual(re.findall(r"recv (AT\+X=\d+)", alog), ["AT+X=%d" % i for i in range(n)])
        # The capture shows the credit-based flow: frames with a credit field both ways.
        fc = tshark(air.path("c0.snoop"), "btrfcomm.credits", filt="btrfcomm.credits")
        self.assertGreaterEqual(len(fc), n // 2)
        self.assertClean(air, sdp=False)

    def test_long_lines_are_split_into_frames_and_kept_whole(self):
        air = Air(self, A, B)
        text = "".join(chr(0x41 + i % 26) for i in range(1800))
        ag = air.peer(0, "accept -t 10000\nexpect AT\\+LONG=%s\nlink-down -t 10000\n" % text, "--role", "ag")
        hf = air.peer(1, "connect %s channel 1\nsend AT+LONG=%s\ndisconnect\n" % (A, text), "--role", "hf",
                      "--frame", "100")
        air.passes(hf)
        air.passes(ag)
        sizes = [int(x) for x in tshark(air.path("c0.snoop"), "btrfcomm.len", filt="btrfcomm.len > 50")]
        self.assertTrue(sizes and max(sizes) == 100, sizes)

    def test_sdp_records_of_each_role(self):
        cases = [
            (("--role", "hf", "--features", "0x3f", "--channel", "3"), 0x111E,
             "record 111e,1203 channel 3 profile 111e/0105 features 0x001f network -"),
            (("--role", "hs", "--hsp12", "--channel", "2"), 0x1108,
             "record 1131,1108,1203 channel 2 profile 1108/0102 features - network -"),
            (("--role", "hs", "--channel", "4"), 0x1108,
             "record 1108,1203 channel 4 profile 1108/0102 features - network -"),
            (("--role", "ag", "--features", "0x1ff", "--version", "0x0106"), 0x111F,
             "record 111f,1203 channel 1 profile 111e/0106 features 0x001f network 1"),
            (("--role", "hsag",), 0x1112, "record 1112,1203 channel 1 profile 1108/0102 features - network -"),
        ]
        for opts, uuid, want in cases:
            with self.subTest(opts=opts):
                air = Air(self, A, B)
                srv = air.peer(0, "link-down -t 10000\n", *opts)
                cli = air.peer(1, "sdp %s 0x%04x\nsdp %s 0x1203\nsdp %s 0x1101\ndisconnect\n" % (A, uuid, A, A),
                               "--mtu", "48")
                log = air.passes(cli)
                air.passes(srv)
                self.assertEqual(len(re.findall(re.escape(want), log)), 2, log)
                self.assertIn("sdp %s no record of 0x1101" % A, log)

    def test_sco_and_esco_accepted_refused_and_disconnected(self):
        # (unit's policy, gateway's packet types, what the gateway sees, what the air record says)
        cases = [("sco-accept 0x0008", "0x033F", r"sco up %s handle \d+ type esco interval 6" % B, "esco status 0x00 pkt 0x033F"),
                 ("sco-accept", "0x03C7", r"sco up %s handle \d+ type sco interval 0" % B, "sco status 0x00 pkt 0x03C7"),
                 ("sco-refuse 0x0D", "0x033F", r"sco failed %s type esco status 0x0d" % B, "esco status 0x0D pkt 0x033F")]
        for policy, pkt, seen, rec in cases:
            with self.subTest(policy=policy, pkt=pkt):
                air = Air(self, A, B)
                up = "sco up" in seen
                ag = air.peer(0, "accept -t 10000\nsco-connect %s\nevent %s\n%ssend DONE\nlink-down -t 10000\n" % (
                    pkt, seen, "sco-disconnect\n" if up else ""), "--role", "ag")
                hf = air.peer(1, "%s\nconnect %s channel 1\nevent sco request from %s type %s\n%sexpect DONE\n"
                                 "disconnect\n" % (policy, A, A, "esco" if "esco" in rec else "sco",
                                                    "event sco up\nevent sco down\n" if up else ""), "--role", "hf")
                air.passes(hf)
                air.passes(ag)
                self.assertRegex(air.air(), r"sco c0 \d+ c1 \d+ %s" % rec if up else r"sco c0 0 c1 0 %s" % rec)

    def test_headset_button_gain_and_sco_after_refused_esco(self):
        air = Air(self, A, B)
        ag = air.peer(0, "accept -t 10000\nexpect AT\\+CKPD=200\nsend OK\nsend +VGS=9\n"
                         "sco-connect 0x033F\nevent sco failed %s type esco status 0x0d\n"
                         "sco-connect 0x03C7\nevent sco up %s handle \\d+ type sco\nsend DONE\n"
                         "link-down -t 10000\n" % (B, B), "--role", "hsag", "--channel", "2")
        hs = air.peer(1, "sco-refuse 0x0D esco\nconnect %s 0x1112\nckpd\nexpect \\+VGS=9\n"
                         "event sco request from %s type esco, refuse\nevent sco request from %s type sco, accept\n"
                         "event sco up\nexpect DONE\ndisconnect\n" % (A, A, A), "--role", "hs", "--hsp12")
        log = air.passes(hs)
        air.passes(ag)
        self.assertIn("sdp %s record 1112,1203 channel 2 profile 1108/0102" % A, log)
        self.assertIn("send AT+CKPD=200\\r", log)
        self.assertRegex(air.air(), r"sco c0 0 c1 0 esco status 0x0D pkt 0x033F(.|\n)*sco c0 \d+ c1 \d+ sco status 0x00 pkt 0x03C7")

    def test_link_loss_and_a_new_connection(self):
        air = Air(self, A, B)
        n = 20
        ag = air.peer(0, "accept -t 10000\nexpect AT\\+X=0\nevent -t 10000 acl down %s reason 0x08\n"
                         "accept -t 10000\nawait AT\\+AGAIN\nsend OK\nlink-down -t 10000\n" % B, "--role", "ag")
        hf = air.peer(1, "connect %s channel 1\n" % A + "".join("send AT+X=%d\n" % i for i in range(n)) +
                         "event -t 10000 acl down %s reason 0x08\nconnect %s channel 1\nsend AT+AGAIN\n"
                         "expect OK\ndisconnect\n" % (A, A), "--role", "hf", "--lsto", "300")
        # The link is lost once data has flowed; both ends notice it within the short
        # supervision time-out, and a new link, session and channel start from scratch.
        ctl = subprocess.run([EMU, "ctl", air.path("ctl"), "1:wait-event 0x13 3 5000"], capture_output=True, text=True, timeout=10)
        self.assertEqual(ctl.returncode, 0, ctl.stdout + ctl.stderr)
        ctl = subprocess.run([EMU, "ctl", air.path("ctl"), "1:link-loss"], capture_output=True, text=True, timeout=10)
        self.assertEqual(ctl.returncode, 0, ctl.stdout + ctl.stderr)
        hlog = air.passes(hf)
        alog = air.passes(ag)
        self.assertRegex(hlog, r"rfcomm closed dlci 2(.|\n)*acl down %s reason 0x08(.|\n)*rfcomm open dlci 2" % A)
        self.assertIn("recv AT+AGAIN", alog)
        self.assertNotIn("internal error", hlog + alog)

    def test_just_works_pairing_then_the_stored_key(self):
        air = Air(self, A, B)
        ag = air.peer(0, "accept -t 10000\nexpect AT\nsend OK\nevent -t 10000 acl down\n"
                         "accept -t 10000\nexpect AT\nsend OK\nlink-down -t 10000\n", "--role", "ag")
        hf = air.peer(1, "connect %s channel 1\nauth\nsend AT\nexpect OK\ndisconnect\n"
                         "connect %s channel 1\nauth\nsend AT\nexpect OK\ndisconnect\n" % (A, A), "--role", "hf")
        hlog = air.passes(hf)
        alog = air.passes(ag)
        # One pairing (just works: both without input and output), one key on each side, used again.
        self.assertEqual(len(re.findall(r"simple pairing %s status 0x00" % A, hlog)), 1, hlog)
        self.assertEqual(len(re.findall(r"simple pairing %s status 0x00" % B, alog)), 1, alog)
        self.assertEqual(len(re.findall(r"link key from %s type 0x04" % A, hlog)), 1)
        self.assertEqual(len(re.findall(r"authentication handle \d+ status 0x00", hlog)), 2)
        self.assertEqual(len(re.findall(r"encryption handle \d+ status 0x00 on", hlog)), 2)
        self.assertIn("io capability of %s: 3 0 0" % A, hlog)
        self.assertRegex(air.air(), r"pair c1 %s justworks" % A)

    def test_refused_channel_and_missing_service_fail_the_step(self):
        cases = [("connect %s channel 9\n" % A, "rfcomm channel 9 refused"),
                 ("connect %s 0x1112\n" % A, "no RFCOMM channel for 0x1112"),
                 ("connect 00:11:22:00:00:0C 0x111f\n", "page of 00:11:22:00:00:0C failed")]
        for script, why in cases:
            with self.subTest(why=why):
                air = Air(self, A, B)
                air.peer(0, "link-down -t 10000\n", "--role", "ag")
                rc, out = air.result(air.peer(1, script, "--role", "hf", "--timeout", "8000"))
                self.assertEqual(rc, 1)
                self.assertIn(why, out)



def tone_sbc(path, seconds=0.3, freq=1000, rate=44100):
    """A stereo tone as an .au file, encoded by the distribution's sbcenc."""
    n = int(seconds * rate)
    pcm = b"".join(struct.pack(">hh", v, v) for v in
                   (int(12000 * math.sin(2 * math.pi * freq * i / rate)) for i in range(n)))
    au = path + ".au"
    with open(au, "wb") as f:
        f.write(struct.pack(">4sIIIII", b".snd", 24, len(pcm), 3, rate, 2) + pcm)
    with open(path, "wb") as out:
        subprocess.run(["sbcenc", "-s", "8", "-B", "16", "-b", "35", "-j", au], stdout=out, check=True, timeout=30)
    with open(path, "rb") as f:
        return f.read()


CONFIG = "0100" + "07060000" + "21150235"  # media transport; SBC 44.1 kHz joint stereo, 16 blocks, 8 subbands, loudness


@oracles.need("tshark", "sbcenc", "sbcdec")
class Audio(unittest.TestCase):
    def setUp(self):
        if not EMU or not os.access(EMU, os.X_OK):
            self.fail("BT_EMU must name the bt_controller_emu binary (got %r)" % EMU)

    def test_sink_answers_every_signal_and_keeps_the_media_frames(self):
        air = Air(self, A, B)
        src = tone_sbc(air.path("tone.sbc"))
        sink = air.peer(0, "media-count -t 10000 1\nlink-down -t 10000\n", "--a2dp-sink", "--media",
                        air.path("got.sbc"))
        script = """avdtp-connect {A}
avdtp DISCOVER - accept 0408
avdtp GET_CAPABILITIES 04 accept 010007060000ffff0235
avdtp GET_ALL_CAPABILITIES 04 accept 010007060000ffff02350800
avdtp GET_CONFIGURATION 04 reject 31
avdtp SET_CONFIGURATION 0404{cfg} accept -
avdtp SET_CONFIGURATION 0404{cfg} reject 0013
avdtp GET_CONFIGURATION 04 accept {cfg}
avdtp START 04 reject 0431
avdtp-media refused 4
avdtp OPEN 04 accept -
avdtp-media
avdtp START 04 accept -
media-send {tone} 5
avdtp SUSPEND 04 accept -
avdtp START 04 accept -
avdtp CLOSE 04 accept -
avdtp-media-close
disconnect
""".format(A=A, cfg=CONFIG, tone=air.path("tone.sbc"))
        src_peer = air.peer(1, script, "--a2dp-sink")
        slog = air.passes(src_peer)
        klog = air.passes(sink)
        with open(air.path("got.sbc"), "rb") as f:
            self.assertEqual(f.read(), src, "the sink's file differs from the frames sent")
        seqs = [int(x) for x in re.findall(r"media seq (\d+) ts", klog)]
        self.assertEqual(seqs, list(range(len(seqs))))
        self.assertGreater(len(seqs), 3)
        self.assertRegex(klog, r"media seq 1 ts 640 ssrc 0x1 pt 96 frames 5 sbc 5 bytes")
        self.assertIn("media sent", slog)
        r = subprocess.run(["sbcdec", "-f", air.path("got.au"), air.path("got.sbc")], capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(os.path.getsize(air.path("got.au")), 40000)
        for n in (0, 1):
            snoop = air.path("c%d.snoop" % n)
            self.assertEqual(tshark(snoop, "frame.number", filt="_ws.malformed || _ws.expert.severity >= error"), [])
            sigs = tshark(snoop, "btavdtp.signal_id", filt="btavdtp.signal_id")
            # Each command and its answer, in the script's order.
            order = [1, 2, 0x0C, 4, 3, 3, 4, 7, 6, 7, 9, 7, 8]
            self.assertEqual(sigs, ["0x%02x" % x for x in order for _ in (0, 1)])

    def test_rejects_of_bad_commands(self):
        air = Air(self, A, B)
        cases = [
            ("SET_CONFIGURATION", "0404" + "0100", "reject", "071a"),          # no codec
            ("SET_CONFIGURATION", "0404" + "0100" + "0706000021150235" + "0900", "reject", "0917"),
            ("SET_CONFIGURATION", "0c04" + CONFIG, "reject", "0012"),          # no SEP 3
            ("SET_CONFIGURATION", "0404" + "0100" + "070600", "reject", "0711"),  # codec cut short
            ("GET_CAPABILITIES", "", "reject", "11"),
            ("START", "0408", "reject", "0431"),
            ("START", "30", "reject", "3012"),
            ("0x0e", "", "general-reject", ""),
            ("DISCOVER", "", "accept", "04080808"),
        ]
        sink = air.peer(0, "link-down -t 10000\n", "--a2dp-sink", "--seps", "2")
        script = "avdtp-connect %s\n" % A + "".join("avdtp %s %s %s %s\n" % (s, p or "-", r, e or "-")
                                                     for s, p, r, e in cases) + "disconnect\n"
        air.passes(air.peer(1, script, "--a2dp-sink"))
        air.passes(sink)

    def test_told_answers_and_fragments_out_of_order(self):
        air = Air(self, A, B)
        sink = air.peer(0, "avdtp-answer START reject -\navdtp-answer GET_CAPABILITIES accept 0100 always\n"
                           "link-down -t 10000\n", "--a2dp-sink", "--seps", "2")
        caps = "07060000" + "ffff0235" * 20  # long enough for several packets of 20 bytes
        script = """avdtp-connect {A}
avdtp START 04 reject -
avdtp START 04 reject 0431
avdtp GET_CAPABILITIES 04 accept 0100
avdtp GET_CAPABILITIES 08 accept 0100
avdtp-fragments SET_CONFIGURATION 0404{caps} 20 0,1,3,2,4
avdtp-fragments SET_CONFIGURATION 0404{caps} 20 2
avdtp-fragments SET_CONFIGURATION 0404{ok} 20
event avdtp accept SET_CONFIGURATION
avdtp GET_CONFIGURATION 04 accept {ok}
disconnect
""".format(A=A, caps=caps, ok=CONFIG)
        log = air.passes(air.peer(1, script, "--a2dp-sink"))
        klog = air.passes(sink)
        self.assertIn("avdtp answer START reject -, as told", klog)
        self.assertIn("avdtp: stray continue packet dropped", klog)
        self.assertIn("avdtp sent SET_CONFIGURATION label 4 in 5 packets, order 0,1,3,2,4", log)
        # Out of order the pieces join wrongly: the codec element is refused, or the message is cut.
        self.assertRegex(klog, r"avdtp command SET_CONFIGURATION label 4 0404")
        self.assertRegex(klog, r"avdtp command SET_CONFIGURATION label 6 0404%s" % CONFIG)

    def test_a_silent_sink_leaves_commands_unanswered(self):
        air = Air(self, A, B)
        sink = air.peer(0, "avdtp-silent on\nevent -t 10000 avdtp DISCOVER left unanswered\navdtp-silent off\n"
                           "link-down -t 10000\n", "--a2dp-sink")
        src = air.peer(1, "avdtp-connect %s\navdtp -t 300 DISCOVER - none\navdtp DISCOVER - accept 0408\n"
                          "disconnect\n" % A, "--a2dp-sink")
        self.assertIn("avdtp no answer, as expected", air.passes(src))
        air.passes(sink)
        # and a step that expects silence fails when an answer comes
        air = Air(self, A, B)
        sink = air.peer(0, "link-down -t 10000\n", "--a2dp-sink")
        rc, out = air.result(air.peer(1, "avdtp-connect %s\navdtp DISCOVER - none\n" % A, "--a2dp-sink"))
        self.assertEqual(rc, 1)
        self.assertIn("answer accept 0408", out)

    def test_signals_longer_than_the_mtu_go_in_fragments(self):
        air = Air(self, A, B)
        sink = air.peer(0, "link-down -t 10000\n", "--a2dp-sink", "--seps", "30")
        want = "".join("%02x08" % (i << 2) for i in range(1, 31))
        log = air.passes(air.peer(1, "avdtp-connect %s\navdtp DISCOVER - accept %s\n"
                                     "avdtp-raw 3c0101\navdtp-raw 3801\navdtp DISCOVER - accept %s\ndisconnect\n"
                                     % (A, want, want), "--a2dp-sink", "--mtu", "48"))
        klog = air.passes(sink)
        self.assertNotIn("frames do not match", klog)
        self.assertIn("avdtp accept DISCOVER label 0 %s" % want, log)
        # A stray end is dropped; a start that never ends is restarted by the next one.
        self.assertIn("avdtp: stray end packet dropped", klog)
        starts = tshark(air.path("c0.snoop"), "btavdtp.packet_type", filt="btavdtp.packet_type == 1")
        self.assertGreaterEqual(len(starts), 2)
        self.assertEqual(tshark(air.path("c0.snoop"), "frame.number", filt="_ws.malformed"), [])

    def test_remote_control_unit_info_pass_through_and_fragments(self):
        air = Air(self, A, B)
        ct = air.peer(0, "link-down -t 10000\n", "--avrcp-ct")
        big = "0048" + "00" + "001958" + "00" * 96
        log = air.passes(air.peer(1, "avrcp-connect %s\navrcp-unit-info 0x08\navrcp-pass 0x44 press 0x08\n"
                                     "avrcp pid=0x1234 01ff30ffffffffff ipid\navrcp %s 0x08\ndisconnect\n"
                                     % (A, big), "--avrcp-ct", "--mtu", "48"))
        air.passes(ct)
        self.assertIn("avrcp response ctype 0x08 " + big[2:], log)
        self.assertEqual(tshark(air.path("c1.snoop"), "frame.number", filt="_ws.malformed"), [])
        ops = tshark(air.path("c1.snoop"), "btavrcp.opcode", filt="btavrcp")
        self.assertTrue(ops, "tshark found no AVRCP")

    def test_browsing_channel_in_enhanced_retransmission_mode(self):
        air = Air(self, A, B)
        # An MPS of 50 cuts the long PDU into 15 segments: more than the window of 10, so the
        # sender has to wait for acknowledgements.
        ct = air.peer(0, "link-down -t 10000\n", "--avrcp-ct", "--mps", "50")
        # GetFolderItems of the player list, then one asking 172 attributes: 701 bytes.
        small = "71000a" + "00" + "00000000" + "00000009" + "00"
        big = "71%04x" % (10 + 4 * 172) + "00" + "00000000" + "00000009" + "ac" + \
            "".join("%08x" % (i % 8 + 1) for i in range(172))
        log = air.passes(air.peer(1, "sdp %s 0x110e\navrcp-browse-connect %s\navrcp-browse %s a0000100\n"
                                     "avrcp-browse %s a0000100\ndisconnect\n" % (A, A, small, big), "--avrcp-ct"))
        klog = air.passes(ct)
        self.assertRegex(log, r"sdp %s record 110e,110f channel - profile 110e/0104 features 0x0041" % A)
        self.assertRegex(log, r"l2cap open psm 0x001b cid 0x\w+ mtu 2000/2000 ertm mps 50")
        self.assertRegex(klog, r"l2cap open psm 0x001b cid 0x\w+ mtu 2000/2000 ertm mps 1000")
        self.assertIn("avctp browsing command label 1 pid 0x110e " + big, klog)
        self.assertIn("avrcp browse response a0000100", log)
        self.assertNotIn("ertm:", klog + log)
        for n in (0, 1):
            snoop = air.path("c%d.snoop" % n)
            # tshark decodes the first segment of an SDU as if it were the whole of it; every
            # other frame, the frame checks included, must decode cleanly.
            self.assertEqual(tshark(snoop, "frame.number", filt="(_ws.malformed || _ws.expert.severity >= error)"
                                    " && !(btl2cap.control_sar == 1)"), [])
            self.assertEqual(tshark(snoop, "btavrcp.pdu_id", filt="btavrcp && btl2cap.control_sar == 0"),
                             ["0x71", "0xa0", "0xa0"])
        # The long PDU in segments: a start announcing 704 bytes (AVCTP header and PDU), continuations, an end.
        sar = tshark(air.path("c1.snoop"), "btl2cap.control_sar", filt="btl2cap.control_sar != 0")
        self.assertEqual(sar, ["0x0001"] + ["0x0003"] * 13 + ["0x0002"])
        self.assertEqual(tshark(air.path("c1.snoop"), "btl2cap.sdulength", filt="btl2cap.sdulength"), ["704"])

if __name__ == "__main__":
    unittest.main()
