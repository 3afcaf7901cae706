// Two daemons on the emulator's air, each with an emulated AMP controller behind its WLAN
// driver (one amp_controller_emu process, one socket under each daemon's root): each reads
// its controller at start and lists it; A2MP discovery over the BR/EDR link finds the
// peer's AMP; its information and its assoc (read by the peer from its controller in
// fragments) are collected; a peer whose controller never reported answers with status 1;
// a bonded pair brings up a physical link for a channel that wants the AMP, the channel's
// data flows both ways through the two controllers, and it moves back to BR/EDR; a link
// the controller fails or cancels leaves the channel on BR/EDR.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

class AmpCtrlAir : public TwoDaemonsOnAir {
  protected:
    std::unique_ptr<e2e::Process> amp;
    std::string amp_rec() const { return a.root.path() + "/amp.record"; }

    // the emulated AMP controllers: one for a, and one for b unless b goes without
    void start_amp(const std::vector<std::string>& defaults, bool for_b = true) {
        std::vector<std::string> argv = {AMP_EMU_BIN, "--record", amp_rec(), "--ready-file",
                                         a.root.path() + "/amp.ready"};
        argv.insert(argv.end(), defaults.begin(), defaults.end());
        argv.push_back("--socket");
        argv.push_back(a.root.file("/dev/wlan_amp"));
        if (for_b) {
            argv.push_back("--socket");
            argv.push_back(b.root.file("/dev/wlan_amp"));
        }
        amp = std::make_unique<e2e::Process>(a.root, argv, std::map<std::string, std::string>{}, kScale);
        ASSERT_TRUE(wait_until([&] { return a.root.exists("/amp.ready"); }, 5s)) << amp->output();
    }
    // commands the emulated controller n received with that opcode
    int amp_count(int n, const std::string& op) const {
        std::ifstream f(amp_rec());
        std::string line;
        int k = 0;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string ms, c, o;
            in >> ms >> c >> o;
            k += c == std::to_string(n) && o == op;
        }
        return k;
    }
    // the parameters (hex) of the first command controller n received with that opcode
    std::string amp_params(int n, const std::string& op) const {
        std::ifstream f(amp_rec());
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string ms, c, o, len, params;
            in >> ms >> c >> o >> len >> params;
            if (c == std::to_string(n) && o == op) return params;
        }
        return "";
    }
    // events controller n sent with that code whose parameters start with params
    int evt_count(int n, const std::string& code, const std::string& params) const {
        std::ifstream f(amp_rec());
        std::string line;
        int k = 0;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string ms, c, w, e, p;
            in >> ms >> c >> w >> e >> p;
            k += c == std::to_string(n) && w == "evt" && e == code && p.rfind(params, 0) == 0;
        }
        return k;
    }
    // two bonded daemons (a physical link's keys come from the BR/EDR link key) and a
    // channel from a to b under those criteria of a and b (by default: both want the AMP);
    // a's channel id
    // the two daemons bonded, their next channels in enhanced retransmission mode
    void bonded_pair(const std::vector<std::string>& amp_args) {
        start_amp(amp_args);
        start("672:64:8:1");
        a.send("sec-app confirm=ask io=1");
        b.send("sec-app confirm=ask io=1");
        a.send(std::string("bond ") + kB);
        EXPECT_TRUE(a.wait_lines("vmkd-test: sec confirm-request", 1, 30s)) << a.proc->output();
        EXPECT_TRUE(b.wait_lines("vmkd-test: sec confirm-request", 1, 30s)) << b.proc->output();
        a.send(std::string("confirm ") + kB + " yes");
        b.send(std::string("confirm ") + kA + " yes");
        EXPECT_TRUE(a.wait_lines(std::string("vmkd-test: sec link-key ") + kB + " type 5", 1));
        EXPECT_TRUE(b.wait_lines(std::string("vmkd-test: sec link-key ") + kA + " type 5", 1));
        for (auto* d : {&a, &b}) d->send("amp-fcr 3");
    }
    std::string bonded_channel(const std::vector<std::string>& amp_args, const std::string& criteria = "3",
                               const std::string& b_criteria = "3") {
        bonded_pair(amp_args);
        b.send("amp-listen 0x1001 " + b_criteria);
        EXPECT_TRUE(b.wait_lines("vmkd-test: amp-listen -> 4097", 1)) << b.proc->output();
        a.send(std::string("amp-connect 0x1001 ") + kB + " " + criteria);
        EXPECT_TRUE(b.wait_lines("vmkd-test: amp connect ind cid", 1)) << b.proc->output();
        EXPECT_TRUE(a.wait_lines("vmkd-test: amp connect cid", 1)) << a.proc->output();
        std::string l = a.last("vmkd-test: amp connect cid");
        return l.substr(l.find("cid ") + 4, 6);
    }
    // asks d with cmd until its last line with prefix holds want
    bool shows(Daemon& d, const std::string& cmd, const std::string& prefix, const std::string& want,
               std::chrono::milliseconds limit = 30s) {
        return wait_until(
            [&] {
                size_t n = d.lines(prefix);
                d.send(cmd);
                return d.wait_lines(prefix, n + 1, 2s) && d.last(prefix).find(want) != std::string::npos;
            },
            limit);
    }
    void TearDown() override {
        stop();
        if (amp && amp->running()) {
            amp->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(amp->wait_exit(10s, &code));
        }
    }
};

TEST_F(AmpCtrlAir, EachDaemonReadsItsAmpControllerAtStartAndDiscoveryFindsThePeersOne) {
    start_amp({"--assoc-pad", "300", "--assoc-frag", "100"});
    start("672:64:8:1");
    for (auto* d : {&a, &b})
        EXPECT_TRUE(shows(*d, "amp-lc", "vmkd-test: amp lc ",
                          "in_use 1 state 1 lc_id 1 type 1 status 1 valid 1 bw 30000 max_assoc 600 lcs 1"))
            << d->last("vmkd-test: amp lc ") << d->proc->output();
    // the bring-up reset the controllers and read their information
    for (int n : {0, 1}) {
        EXPECT_GE(amp_count(n, "0C03"), 1) << n;
        EXPECT_GE(amp_count(n, "1409"), 1) << n;
    }
    // the BR/EDR link brings the A2MP channel, and each side keeps the other's AMP
    open_channel("672");
    for (auto* d : {&a, &b})
        EXPECT_TRUE(shows(*d, "amp-rh", "vmkd-test: amp rh ", "state 2 mtu 670 disc_id 0 rcs 1 rc0 1/1/1"))
            << d->last("vmkd-test: amp rh ");
    // a asks for the information of b's AMP, then for its assoc, which b reads from its
    // controller in fragments of 100 bytes
    int reads_before = amp_count(1, "140A");
    a.send(std::string("amp-get ") + kB + " 6");
    EXPECT_TRUE(shows(a, std::string("amp-rc ") + kB, "vmkd-test: amp rc ",
                      "id 1 type 1 status 1 state 2 info 1 bw 30000 max_assoc 600"))
        << a.last("vmkd-test: amp rc ");
    a.send(std::string("amp-get ") + kB + " 8");
    EXPECT_TRUE(shows(a, std::string("amp-rc ") + kB, "vmkd-test: amp rc ", "state 4 info 1"))
        << a.last("vmkd-test: amp rc ") << b.proc->output();
    // no channel waits for a physical link, so the assoc is not kept once it arrived
    std::string l = a.last("vmkd-test: amp rc ");
    size_t at = l.rfind(" assoc ");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(0, atoi(l.c_str() + at + 7));
    // b's assoc is longer than 300 bytes and at most 600: four to six reads
    int reads = amp_count(1, "140A") - reads_before;
    EXPECT_GE(reads, 4);
    EXPECT_LE(reads, 6);
    check_captures({"AMP Discover Request", "AMP Get Info Request", "AMP Get Info Response",
                    "AMP Get AMP Assoc Request"},
                   false, {") AMP "});
}

TEST_F(AmpCtrlAir, APeerWhoseControllerNeverReportedListsItPoweredDownAndRefusesItsRequests) {
    start_amp({}, false);
    start("672:64:8:1");
    EXPECT_TRUE(shows(a, "amp-lc", "vmkd-test: amp lc ", "in_use 1 state 1 lc_id 1 type 1 status 1 valid 1"));
    // b has no AMP controller: from start-up it lists the placeholder, powered down
    EXPECT_TRUE(shows(b, "amp-lc", "vmkd-test: amp lc ", "in_use 1 state 1 lc_id 1 type 1 status 0 valid 0"));
    open_channel("672");
    EXPECT_TRUE(shows(a, "amp-rh", "vmkd-test: amp rh ", "state 2 mtu 670 disc_id 0 rcs 1 rc0 1/1/0"))
        << a.last("vmkd-test: amp rh ");
    EXPECT_TRUE(shows(b, "amp-rh", "vmkd-test: amp rh ", "state 2 mtu 670 disc_id 0 rcs 1 rc0 1/1/1"))
        << b.last("vmkd-test: amp rh ");
    // b answers Get Info with status 1: a marks that controller failed
    a.send(std::string("amp-get ") + kB + " 6");
    EXPECT_TRUE(
        shows(a, std::string("amp-rc ") + kB, "vmkd-test: amp rc ", "id 1 type 1 status 0 state 5 info 0"))
        << a.last("vmkd-test: amp rc ");
    // and b asked nothing of a controller it does not have, while a's was never asked
    // for an assoc
    EXPECT_EQ(0, amp_count(0, "140A"));
}

TEST_F(AmpCtrlAir, AnAssocLongerThanTheControllerDeclaredFailsThePeersRequest) {
    start_amp({});
    start("672:64:8:1");
    for (auto* d : {&a, &b})
        ASSERT_TRUE(shows(*d, "amp-lc", "vmkd-test: amp lc ", "status 1 valid 1 bw 30000 max_assoc 600"));
    open_channel("672");
    ASSERT_TRUE(shows(a, "amp-rh", "vmkd-test: amp rh ", "state 2 mtu 670 disc_id 0 rcs 1 rc0 1/1/1"));
    a.send(std::string("amp-get ") + kB + " 6");
    ASSERT_TRUE(shows(a, std::string("amp-rc ") + kB, "vmkd-test: amp rc ", "state 2 info 1"));
    // b's controller returns one byte more than it declared: b refuses to pass it on
    std::string out;
    e2e::run(a.root, {AMP_EMU_BIN, "ctl", b.root.file("/dev/wlan_amp"), "fault", "oversize-assoc", "on"},
             &out);
    ASSERT_NE(std::string::npos, out.find("ok")) << out;
    a.send(std::string("amp-get ") + kB + " 8");
    EXPECT_TRUE(shows(a, std::string("amp-rc ") + kB, "vmkd-test: amp rc ", "state 5 info 1"))
        << a.last("vmkd-test: amp rc ");
    EXPECT_TRUE(b.wait_lines("!!! AMP MGR: the size of ASSOC is bigger than declared 600.", 1, 10s))
        << b.proc->output();
    // and it asked its controller nothing more after that read
    EXPECT_GE(amp_count(1, "140A"), 1);
    std::string l = a.last("vmkd-test: amp rc ");
    EXPECT_NE(std::string::npos, l.find(" assoc 0")) << l;
}

TEST_F(AmpCtrlAir, AControllerLostAndBackIsAnnouncedToThePeerBothTimes) {
    start_amp({});
    start("672:64:8:1");
    for (auto* d : {&a, &b}) ASSERT_TRUE(shows(*d, "amp-lc", "vmkd-test: amp lc ", "status 1 valid 1"));
    open_channel("672");
    ASSERT_TRUE(shows(a, "amp-rh", "vmkd-test: amp rh ", "state 2 mtu 670 disc_id 0 rcs 1 rc0 1/1/1"));
    int resets = amp_count(1, "0C03");
    // b's driver sockets fail: b loses its controller, opens the driver again and brings
    // the controller up once more
    std::string out;
    e2e::run(a.root, {AMP_EMU_BIN, "ctl", b.root.file("/dev/wlan_amp"), "fault", "sock-error"}, &out);
    ASSERT_NE(std::string::npos, out.find("ok")) << out;
    ASSERT_TRUE(wait_until([&] { return amp_count(1, "0C03") > resets; }, 30s)) << b.proc->output();
    EXPECT_TRUE(shows(b, "amp-lc", "vmkd-test: amp lc ", "in_use 1 state 1 lc_id 1 type 1 status 1 valid 1"))
        << b.last("vmkd-test: amp lc ");
    EXPECT_TRUE(shows(a, "amp-rh", "vmkd-test: amp rh ", "rcs 1 rc0 1/1/1")) << a.last("vmkd-test: amp rh ");
    stop();
    // a received b's Change Notify twice: the controller powered down, then back at status 1,
    // each answered with a Change Response of the same identifier
    std::string got = sh("tshark -r '" + cap(0) +
                         "' -Y 'btamp.cmd_code == 4 && frame.p2p_dir == 1' -T fields -e btamp.cmd_ident "
                         "-e btamp.ctrl_status 2>/dev/null");
    std::vector<std::string> lines;
    std::istringstream in(got);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // (under load the controller coming back can be announced a second time at the same
    // status: the peer is never told anything but down, then up)
    ASSERT_GE(lines.size(), 2u) << got;
    EXPECT_NE(std::string::npos, lines[0].find("1,0")) << got;
    for (size_t i = 1; i < lines.size(); i++) EXPECT_NE(std::string::npos, lines[i].find("1,1")) << got;
    std::string answered = sh("tshark -r '" + cap(0) +
                              "' -Y 'btamp.cmd_code == 5 && frame.p2p_dir == 0' -T fields -e btamp.cmd_ident "
                              "2>/dev/null");
    for (auto& l : lines) {
        std::string id = l.substr(0, l.find('\t'));
        EXPECT_NE(std::string::npos, answered.find(id)) << id << " in " << answered;
    }
}

}  // namespace

namespace {

TEST_F(AmpCtrlAir, ABondedPairBringsUpAPhysicalLinkAndItsChannelCarriesDataBothWaysOnTheAmp) {
    std::string cid = bonded_channel({});
    // discovery finds b's AMP, its information and assoc are read, and a creates the
    // physical link, which b accepts; each controller reports Physical Link Complete
    EXPECT_TRUE(wait_until([&] { return amp_count(0, "0435") >= 1 && amp_count(1, "0436") >= 1; }, 60s))
        << a.proc->output() << b.proc->output();
    // Physical Link Complete with status 0 from both controllers
    EXPECT_TRUE(
        wait_until([&] { return evt_count(0, "40", "00") >= 1 && evt_count(1, "40", "00") >= 1; }, 60s));
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", "OPERATIONAL", 60s))
        << a.last("vmkd-test: amp state cid");
    // the dedicated 802.11 key a gave its controller (Create) and b gave its own (Accept):
    // {handle, length 32, link key type, key}
    std::string ka = amp_params(0, "0435"), kb = amp_params(1, "0436");
    ASSERT_EQ(70u, ka.size()) << ka;
    ASSERT_EQ(70u, kb.size()) << kb;
    EXPECT_EQ("20", ka.substr(2, 2));
    EXPECT_EQ(ka.substr(4), kb.substr(4));
    // computed apart from the same BR/EDR link key, from the Link Key Notification in a's
    // capture; the stack holds keys in the reverse of their HCI byte order
    std::string lk = sh("tshark -r '" + cap(0) +
                        "' -Y 'bthci_evt.code == 0x18' -T fields -e bthci_evt.link_key 2>/dev/null");
    lk = lk.substr(0, lk.find_first_of("\r\n"));
    ASSERT_EQ(32u, lk.size()) << lk;
    auto reversed = [](const std::string& hex) {
        std::string r;
        for (size_t i = hex.size(); i >= 2; i -= 2) r += hex.substr(i - 2, 2);
        return r;
    };
    std::string oracle = sh(std::string("python3 '") + AMP_KEY_ORACLE + "' " + reversed(lk));
    std::vector<std::string> keys;
    std::istringstream oin(oracle);
    for (std::string l; std::getline(oin, l);) keys.push_back(l);
    ASSERT_EQ(4u, keys.size()) << oracle;  // GAMP_LK, 802.11, ECMA-368, GAMP_LK refreshed
    EXPECT_EQ(keys[1], reversed(ka.substr(6)));
    // data both ways over the AMP: each controller carries the host's data as its own ACL
    // traffic, hands it to the other, and gives the blocks back with Number Of Completed
    // Data Blocks
    std::string li = b.last("vmkd-test: amp connect ind cid");
    std::string bcid = li.substr(li.find("cid ") + 4, 6);
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp open cid " + bcid, 1)) << b.proc->output();
    const unsigned n = 20000;
    a.send("amp-write " + cid + " " + std::to_string(n));
    b.send("amp-write " + bcid + " " + std::to_string(n));
    std::string sent = " bytes " + std::to_string(n);
    ASSERT_TRUE(a.wait_lines("vmkd-test: amp sent cid " + cid + sent, 1, 120s)) << a.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp sent cid " + bcid + sent, 1, 120s)) << b.proc->output();
    auto received = [&](Daemon& d, const std::string& c) { return d.received(c, n, 120s, "amp"); };
    std::string sa = Daemon::sha_of(a.last("vmkd-test: amp sent cid"));
    std::string sb = Daemon::sha_of(b.last("vmkd-test: amp sent cid"));
    EXPECT_EQ(64u, sa.size());
    EXPECT_EQ(sa, received(b, bcid));
    EXPECT_EQ(sb, received(a, cid));
    for (int c : {0, 1}) {
        EXPECT_GE(amp_count(c, "acl"), 1) << c;
        EXPECT_GE(amp_count(c, "acl-rx"), 1) << c;
        EXPECT_GE(evt_count(c, "48", ""), 1) << c;  // Number Of Completed Data Blocks
    }
    // moved back to BR/EDR, the channel still carries data, and no more through the AMP
    a.send("amp-move " + cid + " 0");
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 60s))
        << a.last("vmkd-test: amp state cid") << a.proc->output();
    EXPECT_TRUE(shows(b, "amp-state " + bcid, "vmkd-test: amp state cid", " BR_EDR ", 60s))
        << b.last("vmkd-test: amp state cid");
    int on_amp = amp_count(0, "acl");
    a.send("amp-write " + cid + " 3000");
    EXPECT_TRUE(a.wait_lines("vmkd-test: amp sent cid " + cid + " bytes 3000", 1, 60s)) << a.proc->output();
    EXPECT_EQ(on_amp, amp_count(0, "acl"));
    check_captures({"Move Channel Request", "Move Channel Response", "Move Channel Confirmation",
                    "Move Channel Confirmation Response"},
                   false, {") AMP "});
}

// record lines of controller n that begin with the words given (after "<ms> <n>")
static int rec_lines(const std::string& record, int n, const std::string& words) {
    std::ifstream f(record);
    int k = 0;
    for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        std::string ms, c;
        in >> ms >> c;
        std::string rest;
        std::getline(in, rest);
        k += c == std::to_string(n) && rest.rfind(" " + words, 0) == 0;
    }
    return k;
}

// b's bytes received on its channel equal what a sent (by their digests)
static bool same_data(Daemon& a, Daemon& b, const std::string& cid, const std::string& bcid, unsigned n) {
    a.send("amp-write " + cid + " " + std::to_string(n));
    std::string sent = "vmkd-test: amp sent cid " + cid + " bytes " + std::to_string(n);
    if (!a.wait_lines(sent, 1, 60s)) return false;
    std::string want = Daemon::sha_of(a.last(sent));
    return want.size() == 64 && want == b.received(bcid, n, 60s, "amp");
}

// A channel on BR/EDR asked to move waits for its physical link, which both controllers
// hold: when the wait runs out the link is given up, the channel is back on BR/EDR and its
// data crosses there, none through the AMP.
TEST_F(AmpCtrlAir, AChannelWaitingForAHeldPhysicalLinkFallsBackToBrEdrAndCarriesData) {
    std::string cid = bonded_channel({"--fault", "plink-hold"}, "0", "1");
    std::string li = b.last("vmkd-test: amp connect ind cid");
    std::string bcid = li.substr(li.find("cid ") + 4, 6);
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp open cid " + bcid, 1)) << b.proc->output();
    ASSERT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 30s))
        << a.last("vmkd-test: amp state cid");
    a.send("amp-move " + cid + " 3");
    // the link a creates is held by its controller; the channel waits for it, moving, in
    // the substate that waits for the link's creation
    ASSERT_TRUE(wait_until([&] { return rec_lines(amp_rec(), 0, "fault plink-hold") >= 1; }, 60s))
        << a.proc->output();
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", "MOVING subst 3 ", 10s))
        << a.last("vmkd-test: amp state cid");
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 60s))
        << a.last("vmkd-test: amp state cid") << a.proc->output();
    EXPECT_EQ(1u, a.lines("Return to BR/EDR on move timeout in substate 0x03")) << a.proc->output();
    // a gave the held link up (Disconnect Physical Link); no link ever completed
    EXPECT_TRUE(wait_until([&] { return amp_count(0, "0437") >= 1; }, 30s));
    EXPECT_EQ(0, evt_count(0, "40", "00") + evt_count(1, "40", "00"));
    EXPECT_TRUE(same_data(a, b, cid, bcid, 3000));
    EXPECT_EQ(0, amp_count(0, "acl"));
}

// A channel that may only use the AMP waits for the physical link its controller holds;
// the remote host goes (the BR/EDR link is lost): the client hears its connection failed
// (254), and the channel's identifier is free again.
TEST_F(AmpCtrlAir, AnAmpOnlyChannelWaitingWhenTheRemoteHostGoesFails) {
    bonded_pair({"--fault", "plink-hold"});
    ASSERT_FALSE(HasFailure());
    b.send("amp-listen 0x1001 1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp-listen -> 4097", 1)) << b.proc->output();
    a.send(std::string("amp-connect 0x1001 ") + kB + " 6");
    ASSERT_TRUE(a.wait_lines("vmkd-test: amp connect cid", 1)) << a.proc->output();
    std::string l = a.last("vmkd-test: amp connect cid");
    std::string cid = l.substr(l.find("cid ") + 4, 6);
    ASSERT_NE("0x0000", cid) << l;
    ASSERT_TRUE(wait_until([&] { return rec_lines(amp_rec(), 0, "fault plink-hold") >= 1; }, 60s))
        << a.proc->output();
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", "WAITING", 10s))
        << a.last("vmkd-test: amp state cid");
    EXPECT_EQ(0u, a.lines("vmkd-test: amp connect cfm cid"));
    ASSERT_EQ(0u, emu_ctl("0:link-loss").find("ok"));
    ASSERT_TRUE(a.wait_lines("vmkd-test: amp connect cfm cid " + cid + " result 254", 1, 60s))
        << a.proc->output();
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", "none", 10s))
        << a.last("vmkd-test: amp state cid");
    EXPECT_EQ(0u, b.lines("vmkd-test: amp connect ind cid"));
    EXPECT_EQ(0, evt_count(0, "40", "00"));
    // released with its host, not by its own wait running out
    EXPECT_EQ(0u, a.lines("AMP_USE_AMP_ONLY -> can't use BR/EDR")) << a.proc->output();
}

// field of a "key value" pair in a test-entry line
static std::string word_after(const std::string& line, const std::string& key) {
    auto at = line.find(" " + key + " ");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
}

// L2CAP signalling commands in a capture that tshark's display filter selects
static int l2cap_cmds(const std::string& capture, const std::string& filter) {
    std::string got =
        sh("tshark -r '" + capture + "' -Y '" + filter + "' -T fields -e btl2cap.cmd_code 2>/dev/null");
    int n = 0;
    std::istringstream in(got);
    for (std::string l; std::getline(in, l);) n += !l.empty();
    return n;
}

TEST_F(AmpCtrlAir, AChannelOpenedOnBrEdrMovesToTheAmpCarriesItsDataThereAndMovesBack) {
    // a: criteria 0, the channel opens on BR/EDR and stays there until it is asked to move;
    // b: it may use the AMP once a physical link is up, without asking to move itself
    std::string cid = bonded_channel({}, "0", "1");
    std::string li = b.last("vmkd-test: amp connect ind cid");
    std::string bcid = li.substr(li.find("cid ") + 4, 6);
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp open cid " + bcid, 1)) << b.proc->output();
    ASSERT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 30s))
        << a.last("vmkd-test: amp state cid");
    EXPECT_EQ(0, amp_count(0, "0435") + amp_count(1, "0435"));
    EXPECT_EQ(0, amp_count(0, "acl"));
    // asked to move: a physical link comes up and the channel moves onto it, on both sides
    a.send("amp-move " + cid + " 3");
    EXPECT_TRUE(
        wait_until([&] { return evt_count(0, "40", "00") >= 1 && evt_count(1, "40", "00") >= 1; }, 60s))
        << a.proc->output();
    ASSERT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", "OPERATIONAL", 60s))
        << a.last("vmkd-test: amp state cid");
    ASSERT_TRUE(shows(b, "amp-state " + bcid, "vmkd-test: amp state cid", "OPERATIONAL", 60s))
        << b.last("vmkd-test: amp state cid");
    // its data now goes through the two AMP controllers as data blocks
    int on_amp = amp_count(0, "acl"), rx = amp_count(1, "acl-rx");
    a.send("amp-write " + cid + " 8000");
    ASSERT_TRUE(a.wait_lines("vmkd-test: amp sent cid " + cid + " bytes 8000", 1, 60s)) << a.proc->output();
    std::string want = Daemon::sha_of(a.last("vmkd-test: amp sent cid " + cid + " bytes 8000"));
    EXPECT_TRUE(wait_until([&] { return amp_count(1, "acl-rx") > rx; }, 30s));
    EXPECT_GT(amp_count(0, "acl"), on_amp);
    EXPECT_GE(evt_count(0, "48", ""), 1);  // Number Of Completed Data Blocks
    // b got all of it, unchanged
    EXPECT_EQ(64u, want.size());
    EXPECT_EQ(want, b.received(bcid, 8000, 60s, "amp"));
    // and back to BR/EDR
    a.send("amp-move " + cid + " 0");
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 60s))
        << a.last("vmkd-test: amp state cid");
    EXPECT_TRUE(shows(b, "amp-state " + bcid, "vmkd-test: amp state cid", " BR_EDR ", 60s))
        << b.last("vmkd-test: amp state cid");
    on_amp = amp_count(0, "acl");
    a.send("amp-write " + cid + " 1000");
    EXPECT_TRUE(a.wait_lines("vmkd-test: amp sent cid " + cid + " bytes 1000", 1, 60s)) << a.proc->output();
    EXPECT_EQ(on_amp, amp_count(0, "acl"));
    check_captures({"Move Channel Request", "Move Channel Response", "Move Channel Confirmation",
                    "Move Channel Confirmation Response"},
                   false, {") AMP "});
    // a asked twice (to the AMP, back to BR/EDR): in a's capture it sent Move Channel
    // Request and Confirmation twice, and b answered each with a successful Move Channel
    // Response (perhaps after a pending one) and a Confirmation Response
    EXPECT_EQ(2, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x0e && frame.p2p_dir == 0"));
    EXPECT_EQ(
        2, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x0f && frame.p2p_dir == 1 && btl2cap.move_result == 0"));
    EXPECT_EQ(0, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x0f && btl2cap.move_result > 1"));
    EXPECT_EQ(2, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x10 && frame.p2p_dir == 0"));
    EXPECT_EQ(2, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x11 && frame.p2p_dir == 1"));
    EXPECT_EQ(0, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x0e && frame.p2p_dir == 1"));
}

// the scaled ms of the first (or last) record line of controller n with that word
static long amp_ms(const std::string& record, int n, const std::string& what, bool last) {
    std::ifstream f(record);
    std::string line;
    long at = -1;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string ms, c, w;
        in >> ms >> c >> w;
        if (c != std::to_string(n) || w != what) continue;
        at = atol(ms.c_str());
        if (!last) break;
    }
    return at;
}

// An OBEX Get over L2CAP moved to the AMP on the way: the client and the server are told of
// the move with the AMP's controller id, and the object still arrives whole.
TEST_F(AmpCtrlAir, AnObexChannelMovedToTheAmpMidGetReportsTheController) {
    start_amp({});
    start("672:64:8:1");
    a.send("sec-app confirm=ask io=1");
    b.send("sec-app confirm=ask io=1");
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec confirm-request", 1, 30s)) << a.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: sec confirm-request", 1, 30s)) << b.proc->output();
    a.send(std::string("confirm ") + kB + " yes");
    b.send(std::string("confirm ") + kA + " yes");
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec link-key ") + kB + " type 5", 1));
    ASSERT_TRUE(b.wait_lines(std::string("vmkd-test: sec link-key ") + kA + " type 5", 1));
    std::string folder = b.root.path() + "/obex";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    b.send("obx-server 0 root=" + folder + " target=ftp srm=1 psm=0x1005 mtu=1000");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx server h", 1)) << b.proc->output();
    // 1 MiB in B's folder to get back
    sh("head -c 1048576 /dev/urandom > '" + folder + "/obj.bin'");
    std::string want = sh("sha256sum '" + folder + "/obj.bin' | cut -c1-64").substr(0, 64);
    a.send(std::string("obx-connect ") + kB + " 0 target=ftp srm=1 psm=0x1005 mtu=1000");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx connect rsp 0x20", 1, 60s)) << a.proc->output();
    std::string l = a.last("vmkd-test: obx connect rsp 0x20");
    std::string cid = l.substr(l.find("cid ") + 4, 6);
    a.send("obx-get obj.bin");
    a.send("amp-move " + cid + " 3");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx client moved", 1, 60s)) << a.proc->output();
    EXPECT_EQ(std::string::npos, a.last("vmkd-test: obx client moved").find("ctrl 0"))
        << a.last("vmkd-test: obx client moved");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx srv moved", 1, 60s)) << b.proc->output();
    EXPECT_EQ(std::string::npos, b.last("vmkd-test: obx srv moved").find("ctrl 0"))
        << b.last("vmkd-test: obx srv moved");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx get done", 1, 60s)) << a.proc->output();
    std::string got = a.last("vmkd-test: obx get done");
    EXPECT_NE(std::string::npos, got.find("rsp 0x20 bytes 1048576")) << got;
    EXPECT_EQ(want, Daemon::sha_of(got));
}

// The AMP manager's physical-link status reaches the device-manager adaptation: a link that
// comes up raises the daemon's scheduling level (the CPU governor's file takes "n"), and
// when it goes, after its last channel moved back and its idle time ran out, the level
// comes back ("y"); each change is logged with the link's state.
TEST_F(AmpCtrlAir, APhysicalLinkUpAndGoneRaisesAndRestoresTheSchedulingLevel) {
    const char* kGovernor = "/sys/devices/system/cpu/cpufreq/qtx80417/dvfs";
    const std::string up = "btapp_dm_handle_events(BTA_DM_AMP_PHY_LINK_STATUS_EVT:state: 1)";
    const std::string gone = "btapp_dm_handle_events(BTA_DM_AMP_PHY_LINK_STATUS_EVT:state: 0)";
    a.root.write_file(kGovernor, "y");
    a.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");  // the adaptation's event lines too
    std::string cid = bonded_channel({}, "0");
    EXPECT_EQ(0u, a.lines(up));
    a.send("amp-move " + cid + " 3");
    ASSERT_TRUE(wait_until([&] { return evt_count(0, "40", "00") >= 1; }, 60s)) << a.proc->output();
    ASSERT_TRUE(a.wait_lines(up, 1, 30s)) << a.proc->output();
    EXPECT_TRUE(wait_until([&] { return a.root.read_file(kGovernor) == "n"; }, 10s))
        << a.root.read_file(kGovernor);
    EXPECT_EQ(0u, a.lines(gone));
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", "OPERATIONAL", 60s));
    a.send("amp-move " + cid + " 0");
    ASSERT_TRUE(a.wait_lines(gone, 1, 60s)) << a.proc->output();
    EXPECT_TRUE(wait_until([&] { return a.root.read_file(kGovernor) == "y"; }, 10s))
        << a.root.read_file(kGovernor);
    EXPECT_EQ(1u, a.lines(up));
    EXPECT_EQ(0u, a.lines("BTAPP_BtNiceChange() failed"));
}

TEST_F(AmpCtrlAir, AnAutoSwitchChannelMovesToTheAmpUnderTrafficAndBackWhenItStops) {
    // a's channel may switch by itself (bit 31), to a physical link it creates; b's uses
    // the AMP once a link is up, without moving by itself
    std::string cid = bonded_channel({}, "0x80000003", "1");
    std::string li = b.last("vmkd-test: amp connect ind cid");
    std::string bcid = li.substr(li.find("cid ") + 4, 6);
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp open cid " + bcid, 1)) << b.proc->output();
    for (auto* d : {&a, &b}) d->send("amp-as-threshold 20000 2000");
    ASSERT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 30s))
        << a.last("vmkd-test: amp state cid");
    EXPECT_EQ(0, amp_count(0, "0435"));
    // traffic above the BR/EDR threshold: the channel moves to the AMP
    a.send("amp-write " + cid + " 40000");
    ASSERT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", "OPERATIONAL", 90s))
        << a.last("vmkd-test: amp state cid") << a.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: amp sent cid " + cid + " bytes 40000", 1, 90s)) << a.proc->output();
    // traffic stopped: it moves back, no sooner than the AMP's counting window after its
    // last data (nine one-second periods at least)
    EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 90s))
        << a.last("vmkd-test: amp state cid") << a.proc->output();
    EXPECT_TRUE(shows(b, "amp-state " + bcid, "vmkd-test: amp state cid", " BR_EDR ", 30s))
        << b.last("vmkd-test: amp state cid");
    long last_data = amp_ms(amp_rec(), 0, "acl", true);
    long gone = amp_ms(amp_rec(), 0, "043A", false);  // its logical link is disconnected
    ASSERT_GE(last_data, 0);
    ASSERT_GE(gone, 0);
    EXPECT_GE(gone - last_data, 8000) << last_data << " " << gone;
    check_captures({"Move Channel Request", "Move Channel Response", "Move Channel Confirmation",
                    "Move Channel Confirmation Response"},
                   false, {") AMP "});
    // a moved it both ways by itself: two Requests and Confirmations from a, each answered
    // by b with a successful Response and a Confirmation Response
    EXPECT_EQ(2, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x0e && frame.p2p_dir == 0"));
    EXPECT_EQ(
        2, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x0f && frame.p2p_dir == 1 && btl2cap.move_result == 0"));
    EXPECT_EQ(0, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x0f && btl2cap.move_result > 1"));
    EXPECT_EQ(2, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x10 && frame.p2p_dir == 0"));
    EXPECT_EQ(2, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x11 && frame.p2p_dir == 1"));
    EXPECT_EQ(0, l2cap_cmds(cap(0), "btl2cap.cmd_code == 0x0e && frame.p2p_dir == 1"));
}

// A physical link that fails or is cancelled by the controller leaves the channel on BR/EDR,
// open and carrying data there.
class AmpFailAir : public AmpCtrlAir {
  protected:
    void failing_link(const char* fault, const char* code, const char* params) {
        std::string cid = bonded_channel({"--fault", fault});
        EXPECT_TRUE(
            wait_until([&] { return evt_count(0, code, params) + evt_count(1, code, params) >= 1; }, 60s));
        EXPECT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 60s))
            << a.last("vmkd-test: amp state cid");
        EXPECT_EQ(0, evt_count(0, "40", "00") + evt_count(1, "40", "00"));
        a.send("amp-write " + cid + " 3000");
        EXPECT_TRUE(a.wait_lines("vmkd-test: amp sent cid " + cid + " bytes 3000", 1, 60s))
            << a.proc->output();
        EXPECT_EQ(0, amp_count(0, "acl"));
    }
};

TEST_F(AmpFailAir, APhysicalLinkThatFailsLeavesTheChannelOnBrEdr) {
    failing_link("plink-fail", "40", "1f");
}

TEST_F(AmpFailAir, APhysicalLinkTheControllerCancelsLeavesTheChannelOnBrEdr) {
    failing_link("plink-cancel", "42", "00");
}

// b is still accepting the physical link a creates (b's controller holds it) when a Create
// Channel Request for b's AMP arrives: b keeps it, unanswered, and the client's connect
// indication comes once b's Physical Link Complete has come, with the request's signalling
// identifier; b's Create Channel Response carries it too.
TEST_F(AmpCtrlAir, ACreateChannelRequestWhileAcceptingThePhysicalLinkIsAnsweredOnceItIsUp) {
    std::string cid = bonded_channel({}, "0", "1");
    std::string psm = word_after(a.last("vmkd-test: amp connect cid"), "psm");
    ASSERT_FALSE(psm.empty());
    ASSERT_TRUE(shows(a, "amp-state " + cid, "vmkd-test: amp state cid", " BR_EDR ", 30s));
    ASSERT_TRUE(shows(a, std::string("amp-rc ") + kB, "vmkd-test: amp rc id", " status 1 "));
    std::string rc_id = word_after(a.last("vmkd-test: amp rc id"), "id");
    std::string out;
    e2e::run(a.root, {AMP_EMU_BIN, "ctl", b.root.file("/dev/wlan_amp"), "fault", "plink-hold"}, &out);
    ASSERT_NE(std::string::npos, out.find("ok")) << out;
    // the move makes a create the link; b accepts it and its controller holds it
    a.send("amp-move " + cid + " 3");
    ASSERT_TRUE(wait_until([&] { return rec_lines(amp_rec(), 1, "fault plink-hold") >= 1; }, 60s))
        << b.proc->output();
    a.send(std::string("amp-create ") + psm + " " + kB + " " + rc_id);
    ASSERT_TRUE(a.wait_lines("vmkd-test: amp create cid", 1)) << a.proc->output();
    ASSERT_NE("0x0000", word_after(a.last("vmkd-test: amp create cid"), "cid"));
    ASSERT_TRUE(shows(b, "amp-held", "vmkd-test: amp held", " id ")) << b.proc->output();
    std::string held_id = word_after(b.last("vmkd-test: amp held"), "id");
    // held: no connect indication beyond the first channel's, no Physical Link Complete
    EXPECT_EQ(1u, b.lines("vmkd-test: amp connect ind cid"));
    EXPECT_EQ(0, evt_count(1, "40", ""));
    e2e::run(a.root, {AMP_EMU_BIN, "ctl", b.root.file("/dev/wlan_amp"), "plink-release"}, &out);
    ASSERT_NE(std::string::npos, out.find("ok")) << out;
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp connect ind cid", 2, 60s)) << b.proc->output();
    EXPECT_GE(evt_count(1, "40", "00"), 1);
    auto inds = b.root.log_lines_with("vmkd-test: amp connect ind cid");
    EXPECT_EQ(held_id, word_after(inds[1], "id")) << inds[1];
    EXPECT_TRUE(shows(b, "amp-held", "vmkd-test: amp held", " none"));
    stop();
    // the identifier a gave its Create Channel Request, and b's answer to it
    std::string reqs =
        sh("tshark -r '" + cap(0) +
           "' -Y 'btl2cap.cmd_code == 0x0c && frame.p2p_dir == 0' -T fields -e btl2cap.cmd_ident "
           "2>/dev/null");
    std::istringstream in(reqs);
    std::string first;
    std::getline(in, first);
    ASSERT_FALSE(first.empty()) << reqs;
    EXPECT_EQ(std::stoul(first, nullptr, 0), std::stoul(held_id)) << reqs;
    std::string rsps =
        sh("tshark -r '" + cap(1) +
           "' -Y 'btl2cap.cmd_code == 0x0d && frame.p2p_dir == 0 && btl2cap.result == 0' -T fields "
           "-e btl2cap.cmd_ident 2>/dev/null");
    EXPECT_NE(std::string::npos, rsps.find(first)) << rsps;
}

}  // namespace
