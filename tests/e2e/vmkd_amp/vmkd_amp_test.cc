// Two daemons on the emulator's air, driven through their test entries: channels opened
// through the AMP manager's interface with no AMP controller present run on BR/EDR, in
// basic mode and in enhanced retransmission mode, carry data both ways with the same
// SHA-256 at both ends and close from either end; the A2MP fixed channel comes up in
// enhanced retransmission mode and carries every A2MP message. The captures decode in
// tshark without a malformed packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

class AmpAir : public TwoDaemonsOnAir {
  protected:
    std::string bcid;  // the channel's CID at b (the A2MP channel may hold b's first one)
    // a opens a channel to b through the manager; both ends see it open on BR/EDR
    std::string open_amp_channel(const std::string& mode) {
        a.send("amp-fcr " + mode);
        b.send("amp-fcr " + mode);
        b.send("amp-listen 0x1001");
        EXPECT_TRUE(b.wait_lines("vmkd-test: amp-listen -> 4097", 1)) << b.proc->output();
        a.send(std::string("amp-connect 0x1001 ") + kB);
        EXPECT_TRUE(a.wait_lines("vmkd-test: amp connect cid", 1));
        std::string l = a.last("vmkd-test: amp connect cid");
        // a client-only registration of a dynamic PSM is given a virtual one
        EXPECT_NE(std::string::npos, l.find("psm 0x1002")) << l;
        std::string cid = l.substr(l.find("cid ") + 4, 6);
        EXPECT_NE("0x0000", cid) << a.proc->output();
        EXPECT_TRUE(a.wait_lines("vmkd-test: amp open cid " + cid, 1)) << a.proc->output();
        EXPECT_TRUE(b.wait_lines("vmkd-test: amp connect ind cid", 1)) << b.proc->output();
        std::string li = b.last("vmkd-test: amp connect ind cid");
        bcid = li.substr(li.find("cid ") + 4, 6);
        EXPECT_TRUE(b.wait_lines("vmkd-test: amp open cid " + bcid, 1)) << b.proc->output();
        return cid;
    }
    std::string received(Daemon& d, const std::string& cid, unsigned n) {
        return d.received(cid, n, 120s, "amp");
    }
    void exchange(const std::string& cid, unsigned n) {
        a.send("amp-write " + cid + " " + std::to_string(n));
        b.send("amp-write " + bcid + " " + std::to_string(n));
        std::string sent = " bytes " + std::to_string(n);
        ASSERT_TRUE(a.wait_lines("vmkd-test: amp sent cid " + cid + sent, 1, 120s)) << a.proc->output();
        ASSERT_TRUE(b.wait_lines("vmkd-test: amp sent cid " + bcid + sent, 1, 120s)) << b.proc->output();
        std::string sa = Daemon::sha_of(a.last("vmkd-test: amp sent cid"));
        std::string sb = Daemon::sha_of(b.last("vmkd-test: amp sent cid"));
        EXPECT_EQ(64u, sa.size());
        EXPECT_EQ(sa, received(b, bcid, n));
        EXPECT_EQ(sb, received(a, cid, n));
    }
};

TEST_F(AmpAir, BasicModeChannelOnBrEdrCarriesDataBothWaysAndClosesFromTheOpener) {
    start("672:64:8:1");
    std::string cid = open_amp_channel("0");
    // basic mode keeps a channel on BR/EDR for good
    EXPECT_NE(std::string::npos, a.last("vmkd-test: amp open cid " + cid).find("mode 0 criteria 0x00000000"));
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: amp open cid " + bcid).find("mode 0 criteria 0x00000000"));
    exchange(cid, 200000);
    a.send("amp-disc " + cid);
    EXPECT_TRUE(a.wait_lines("vmkd-test: amp disconnect cfm cid " + cid + " result 0", 1))
        << a.proc->output();
    EXPECT_TRUE(b.wait_lines("vmkd-test: amp disconnect ind cid " + bcid + " ack 1", 1)) << b.proc->output();
    // both blocks are gone
    a.send("amp-state " + cid);
    b.send("amp-state " + bcid);
    EXPECT_TRUE(a.wait_lines("vmkd-test: amp state cid " + cid + " none", 1));
    EXPECT_TRUE(b.wait_lines("vmkd-test: amp state cid " + bcid + " none", 1));
    check_captures({"Connection Request", "Connection Response", "Configure Request", "Configure Response",
                    "Disconnection Request", "Disconnection Response"});
}

TEST_F(AmpAir, ErtmChannelOnBrEdrCarriesDataBothWaysAndClosesFromTheAcceptor) {
    start("672:64:8:1");
    std::string cid = open_amp_channel("3 16 20 600");
    EXPECT_NE(std::string::npos, a.last("vmkd-test: amp open cid " + cid).find("state BR_EDR mode 3"));
    EXPECT_NE(std::string::npos, b.last("vmkd-test: amp open cid " + bcid).find("state BR_EDR mode 3"));
    exchange(cid, 200000);
    b.send("amp-disc " + bcid);
    EXPECT_TRUE(b.wait_lines("vmkd-test: amp disconnect cfm cid " + bcid + " result 0", 1))
        << b.proc->output();
    EXPECT_TRUE(a.wait_lines("vmkd-test: amp disconnect ind cid " + cid + " ack 1", 1)) << a.proc->output();
    check_captures({"Connection Request", "Configure Request", "[I] Start SDU", "[S] Receiver Ready",
                    "Disconnection Request"},
                   true, {"[I] Start SDU[Malformed Packet]"});
}

// what tshark reads of the A2MP frames of a capture: "number code identifier length frame-length"
static std::vector<std::vector<long>> a2mp_frames(const std::string& cap, const std::string& dir) {
    std::string out =
        sh("tshark -r '" + cap + "' -Y 'btamp && frame.p2p_dir == " + dir +
           "' -T fields -e frame.number -e btamp.cmd_code -e btamp.cmd_ident -e btamp.cmd_length "
           "-e frame.len 2>/dev/null");
    std::vector<std::vector<long>> r;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::istringstream f(l);
        std::vector<long> v;
        for (std::string w; f >> w;) v.push_back(strtol(w.c_str(), nullptr, 0));
        if (v.size() == 5) r.push_back(v);
    }
    return r;
}

TEST_F(AmpAir, TheA2mpChannelOpensInErtmAndCarriesEveryMessage) {
    start("672:64:8:1");
    open_amp_channel("0");
    // the A2MP channel came up with the link: each side knows the other as a remote host,
    // has had its Discover Request answered and keeps the peer's AMP (id 1, 802.11), still
    // powered down while no AMP controller reported
    for (auto* d : {&a, &b}) {
        ASSERT_TRUE(wait_until(
            [&] {
                size_t n = d->lines("vmkd-test: amp rh ");
                d->send("amp-rh");
                return d->wait_lines("vmkd-test: amp rh ", n + 1, 2s) &&
                       d->last("vmkd-test: amp rh ").find("state 2 mtu 670 disc_id 0 rcs 1 rc0 1/1/0") !=
                           std::string::npos;
            },
            20s))
            << d->proc->output();
    }
    for (int code = 1; code <= 13; code++) {
        a.send(std::string("amp-a2mp ") + kB + " " + std::to_string(code));
        EXPECT_TRUE(a.wait_lines("vmkd-test: amp-a2mp -> 1", (size_t)code)) << code << a.proc->output();
    }
    // b refuses an unknown code and a Get Info Request without its controller id, each with
    // a Command Reject carrying the identifier it refuses
    a.send(std::string("amp-a2mp-raw ") + kB + " 0e310000");
    a.send(std::string("amp-a2mp-raw ") + kB + " 06320000");
    EXPECT_TRUE(a.wait_lines("vmkd-test: amp-a2mp-raw -> 1", 2));
    EXPECT_TRUE(b.wait_lines("AMP - bad cmd code: 0x0e", 1)) << b.proc->output();
    stop();
    // every message a sent is in a's capture with the code, identifier and length it was
    // built with, in an enhanced-retransmission frame of CID 3 (header, control, FCS)
    auto sent = a2mp_frames(cap(0), "0");
    std::vector<long> codes;
    for (auto& f : sent) {
        codes.push_back(f[1]);
        EXPECT_EQ(1 + 4 + 4 + 2 + 4 + f[3] + 2, f[4]) << "frame " << f[0];
    }
    for (long c = 1; c <= 13; c++) EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), c)) << c;
    auto rejects = a2mp_frames(cap(1), "0");
    int rejected = 0;
    for (auto& f : rejects) rejected += f[1] == 1 && (f[2] == 0x31 || f[2] == 0x32) && f[3] == 2;
    EXPECT_EQ(2, rejected);
    // the A2MP channel is an enhanced-retransmission one: I-frames with FCS, and S-frames
    for (int c : {0, 1}) {
        std::string q =
            "tshark -r '" + cap(c) + "' -Y 'btl2cap.cid == 0x0003 && btl2cap.fcs' 2>/dev/null | wc -l";
        EXPECT_GE(atoi(sh(q).c_str()), c == 0 ? 15 : 3);
        q = "tshark -r '" + cap(c) +
            "' -Y 'btl2cap.cid == 0x0003 && btl2cap.control_type == 1' 2>/dev/null | wc -l";
        EXPECT_GE(atoi(sh(q).c_str()), 1);
    }
    // tshark's A2MP decoder reads the FCS as part of a message whose tail has a length of
    // its own (controller lists, assocs): those frames were checked field by field above
    check_captures(
        {"AMP Discover Request", "AMP Command Reject", "AMP Change Response", "AMP Get Info Request",
         "AMP Get Info Response", "AMP Get AMP Assoc Request", "AMP Create Physical Link Response",
         "AMP Disconnect Physical Link Request", "AMP Disconnect Physical Link Response"},
        false, {") AMP "});
}

}  // namespace
