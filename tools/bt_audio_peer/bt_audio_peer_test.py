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


if __name__ == "__main__":
    unittest.main()
