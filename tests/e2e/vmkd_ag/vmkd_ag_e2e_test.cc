// The hands-free and headset audio gateway on the emulator's air: vmkd on controller 0, a
// hands-free or headset unit (tools/bt_audio_peer) hosting controller 1, and the
// framework's SUB_AG and SUB_SCO side played by bt_framework_client. AT text passes
// through unchanged both ways, the service records are read by the unit, the voice link
// goes up and down, hostile framework requests are refused, and the captures decode.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

const char* const kA = "00:11:22:00:00:0a";  // the phone
const char* const kB = "00:11:22:00:00:0b";  // the unit
const char* const kC = "00:11:22:00:00:0c";  // a second unit
constexpr double kEmuScale = 10.0;

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

class AgAir : public ::testing::Test {
  protected:
    vmkd_air::Daemon daemon;  // its root is the daemon's and the emulator's
    e2e::TempRoot& root = daemon.root;
    std::unique_ptr<e2e::Process> emu, vmkd, fwc, peer, peer2;
    int peer_port = 0, peer2_port = 0;  // the units' controllers: kB, then kC

    std::string path(const std::string& n) const { return root.path() + "/" + n; }
    std::string cap(int c) const { return path("c" + std::to_string(c) + ".snoop"); }

    void SetUp() override {
        root.set_prop("service.qntr.bt.activation", "1");
        root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        std::string mac = "00112200000a";
        root.set_prop("persist.service.qntr.bt.mac", mac);
        emu = std::make_unique<e2e::Process>(root,
                                             std::vector<std::string>{EMU_BIN,
                                                                      "--record",
                                                                      path("emu.record"),
                                                                      "--ctl",
                                                                      path("emu.ctl"),
                                                                      "--ready-file",
                                                                      path("emu.ready"),
                                                                      "--air-record",
                                                                      path("air.record"),
                                                                      "--btsnoop",
                                                                      path("c%d.snoop"),
                                                                      "--pty",
                                                                      root.file("/dev/ttyHS0"),
                                                                      "--bdaddr",
                                                                      kA,
                                                                      "--tcp-listen",
                                                                      "127.0.0.1:0",
                                                                      "--bdaddr",
                                                                      kB,
                                                                      "--tcp-listen",
                                                                      "127.0.0.1:0",
                                                                      "--bdaddr",
                                                                      kC},
                                             std::map<std::string, std::string>{}, kEmuScale);
        ASSERT_TRUE(e2e::wait_until([&] { return root.exists("/emu.ready"); }, 5s)) << emu->output();
        for (auto& l : split_lines(root.read_file("/emu.ready"))) {
            std::istringstream in(l);
            std::string w1, n, kind, host;
            int port = 0;
            in >> w1 >> n >> kind >> host >> port;
            if (w1 == "ctl" && kind == "tcp-listen") (peer_port ? peer2_port : peer_port) = port;
        }
        ASSERT_NE(0, peer_port) << root.read_file("/emu.ready");
        vmkd = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0"},
            std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}});
        // the gateway is up once its controller set-up went out
        ASSERT_TRUE(root.wait_for_log("bta_ag_co_init: ag_vsc_pcm_config", 30s)) << vmkd->output();
        ASSERT_TRUE(e2e::wait_until([&] { return root.prop("service.qntr.bt.srv_active") == "1"; }, 30s));
        ASSERT_EQ(0u, emu_ctl("0:scan 3").find("ok"));
    }
    void TearDown() override {
        if (peer && peer->running()) peer->signal(SIGTERM);
        if (peer2 && peer2->running()) peer2->signal(SIGTERM);
        if (fwc && fwc->running()) fwc->signal(SIGTERM);
        stop_daemon();
    }
    void stop_daemon() {
        int code;
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            vmkd->wait_exit(20s, &code);
        }
        if (emu && emu->running()) {
            emu->signal(SIGTERM);
            emu->wait_exit(10s, &code);
        }
    }
    // one line to the daemon's test entry
    void entry(const std::string& line) { daemon.send(line); }
    std::string emu_ctl(const std::string& cmd) {
        std::vector<std::string> argv = {EMU_BIN, "ctl", path("emu.ctl")};
        std::istringstream in(cmd);
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        e2e::run(root, argv, &out);
        return out;
    }
    // the framework side, in the background
    void framework(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "20000"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        fwc = std::make_unique<e2e::Process>(root, argv);
    }
    // the unit, in the background
    void unit(const std::string& script, const std::vector<std::string>& opts = {}, int n = 1) {
        std::string name = n == 1 ? "unit" : "unit2";
        std::ofstream(path(name + ".txt")) << script;
        std::vector<std::string> argv = {
            PYTHON_BIN,  PEER_PY,
            "--emu",     "127.0.0.1:" + std::to_string(n == 1 ? peer_port : peer2_port),
            "--script",  path(name + ".txt"),
            "--log",     path(name + ".log"),
            "--timeout", "20000"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        (n == 1 ? peer : peer2) = std::make_unique<e2e::Process>(root, argv);
    }
    std::string unit_log() { return root.read_file("/unit.log"); }
    bool unit_accepting() {
        return e2e::wait_until([&] { return unit_log().find("step accept") != std::string::npos; }, 20s);
    }
    // both sides end; their reports go into the failure message
    ::testing::AssertionResult finish(bool with_fwc = true, bool unit_ok = true) {
        int fc = 0, uc = 0;
        bool fwc_ok = true;
        bool f_done = !with_fwc || !fwc || fwc->wait_exit(60s, &fc);
        bool u_done = !peer || peer->wait_exit(60s, &uc);
        std::string why;
        if (with_fwc && (!f_done || (fwc && ((fc == 0) != fwc_ok)))) why += "framework:\n" + fwc->output();
        if (!u_done || (peer && ((uc == 0) != unit_ok))) why += "unit:\n" + peer->output() + unit_log();
        if (why.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why << "\ndaemon:\n" << tail(vmkd->output());
    }
    static std::string long_text() {
        std::string t;
        for (int i = 0; i < 200; i++) t += "0123456789";
        return t;
    }
    static std::string tail(const std::string& s) { return s.size() > 6000 ? s.substr(s.size() - 6000) : s; }
    // the registration's features carry three-way calling when the configuration asks for it
    bool three_way() const {
        auto l = root.log_lines_with("btapp_ag_enable: features=");
        return !l.empty() && l.back().find("features=0x101e3") != std::string::npos;
    }
    size_t logged(const std::string& text) const { return root.log_lines_with(text).size(); }
    std::vector<std::string> air(const std::string& kind) const {
        std::vector<std::string> v;
        for (auto& l : split_lines(root.read_file("/air.record"))) {
            std::istringstream in(l);
            std::string ms, k;
            in >> ms >> k;
            if (k == kind) v.push_back(l);
        }
        return v;
    }
    // the unit reaches the phone and authenticates the link first, as the phone's security
    // mode asks of the side that starts
    static std::string reach() { return std::string("sdp ") + kA + " 0x1200\nauth\n"; }
    // the framework's listens: hands-free on 30, headset on 8
    std::vector<std::string> listen_steps() {
        return {"connect ag",       "register ag AG",  "connect sco",
                "register sco SCO", "ag-listen ag 30", "ag-listen ag 8"};
    }
    bool listening() {
        return root.wait_for_log("Stored listener handle", 10s) &&
               e2e::wait_until([&] { return logged("Stored listener handle") >= 2; }, 10s);
    }
    // the framework's answers to a hands-free unit's service level connection set-up
    static std::vector<std::string> slc_steps() { return vmkd_air::hands_free_slc_answers(kB); }
    // tshark reads both captures: RFCOMM and the AT commands decoded, nothing malformed
    void check_captures() {
        stop_daemon();
        for (int c : {0, 1}) {
            std::string summary = vmkd_air::sh("tshark -r '" + cap(c) + "' 2>&1");
            EXPECT_EQ(std::string::npos, summary.find("Malformed")) << "capture " << c << "\n" << summary;
            EXPECT_NE(std::string::npos, summary.find("RFCOMM")) << "capture " << c;
            std::string at = vmkd_air::sh("tshark -r '" + cap(c) + "' -Y 'bthfp' 2>&1 | wc -l");
            EXPECT_GE(atoi(at.c_str()), 8) << "capture " << c << ": bthfp packets";
            std::string brsf =
                vmkd_air::sh("tshark -r '" + cap(c) + "' -Y 'bthfp.at_cmd == \"+BRSF\"' 2>&1 | wc -l");
            EXPECT_GE(atoi(brsf.c_str()), 1) << "capture " << c << ": AT+BRSF";
        }
    }
};

TEST_F(AgAir, IncomingHandsFreePassesAtTextThroughAndCarriesTheVoiceLink) {
    std::vector<std::string> f = listen_steps();
    f.push_back(std::string("ag-accept ag ") + kB + " 30 at");
    for (auto& s : slc_steps()) f.push_back(s);
    // AT+BVRA=1 is answered by the daemon and never reaches the framework: the next bytes
    // it sees are those of AT+VGS=7
    f.push_back("ag-expect at AT+VGS=7\\r");
    f.push_back("ag-send at \\r\\nOK\\r\\n");
    // a framework answer longer than one call-in piece reaches the unit whole and in order
    f.push_back("ag-send at \\r\\n+XLONG: " + long_text() + "\\r\\n");
    f.push_back(std::string("sco-connect sco ") + kB);
    f.push_back("sco-disconnect sco");
    f.push_back("ag-wait-disconnect ag");
    framework(f);
    ASSERT_TRUE(listening()) << fwc->output();
    unit(std::string("sco-accept 0x03FF\n") + reach() + "connect " + kA + " 0x111f\n" +
         "slc\n"
         "send AT+BVRA=1\n"
         "expect ERROR\n"
         "send AT+VGS=7\n"
         "expect OK\n"
         "expect \\+XLONG: (0123456789){200}\n"
         "event sco up .* type esco\n"
         "event sco down\n"
         "disconnect\n");
    ASSERT_TRUE(finish());
    // the connection indication named the unit and channel 30, and the service level
    // connection came from the framework's notice
    EXPECT_NE(std::string::npos, fwc->output().find("CONNECT_IND addr=00:11:22:00:00:0B channel=30"))
        << fwc->output();
    EXPECT_EQ(1u, logged("btui_ag_cback( BTA_AG_CONN_EVT")) << tail(vmkd->output());
    EXPECT_GE(logged("AT+BVRA not supported."), 1u);
    // a 1.5 unit gets eSCO at once
    auto sco = air("sco");
    ASSERT_FALSE(sco.empty());
    EXPECT_NE(std::string::npos, sco[0].find("esco status 0")) << sco[0];
    check_captures();
}

// Enabling the gateway set the controller's voice and PCM interface up.
TEST_F(AgAir, EnableWritesTheVoiceSettingAndBothPcmCommands) {
    std::string voice;
    for (auto& l : split_lines(root.read_file("/emu.record"))) {
        std::istringstream in(l);
        std::string ms, c, op, len, p;
        in >> ms >> c >> op >> len >> p;
        if (c == "0" && op == "0C26") voice = p;
    }
    EXPECT_EQ("6000", voice);  // 0x0060, little-endian
    ASSERT_TRUE(e2e::wait_until(
        [&] { return emu_ctl("0:pcm").find("pcm_config 0000030300") != std::string::npos; }, 10s))
        << emu_ctl("0:pcm");
    EXPECT_NE(std::string::npos, emu_ctl("0:pcm").find("sco_pcm 0000000000"));
}

TEST_F(AgAir, ServiceRecordsReadByTheUnitAndDeletedAtDisable) {
    std::vector<std::string> f = listen_steps();
    f.push_back("open ag 120000");
    framework(f);
    ASSERT_TRUE(listening()) << fwc->output();
    unit(std::string("sdp ") + kA + " 0x111f\n" + "sdp " + kA + " 0x1112\n" + "sdp " + kA + " 0x1203\n");
    ASSERT_TRUE(finish(false));
    std::string log = unit_log();
    EXPECT_NE(std::string::npos,
              log.find(std::string("record 111f,1203 channel 1 profile 111e/0105 features ") +
                       (three_way() ? "0x0003" : "0x0002") + " network 1"))
        << log;
    EXPECT_NE(std::string::npos, log.find("record 1112,1203 channel 2 profile 1108/0102")) << log;
    // the framework switches Bluetooth off: the gateway deregisters and its records go
    std::string out;
    ASSERT_EQ(0, e2e::run(root, {FWC_BIN, "bt-disable " + std::to_string(vmkd->pid())}, &out)) << out;
    ASSERT_TRUE(root.wait_for_log("bta_ag_del_records", 20s)) << tail(vmkd->output());
    ASSERT_TRUE(e2e::wait_until([&] { return logged("bta_ag_del_records") >= 2; }, 10s));
    // both services' records went (the device manager goes off with the gateway, so
    // nothing answers on the air any more)
    EXPECT_EQ(1u, logged("bta_ag_del_records 0"));
    EXPECT_EQ(1u, logged("bta_ag_del_records 1"));
}

// The framework asks for an outgoing hands-free connection on channel 30: the unit is
// found over SDP and the framework's data channel carries its AT text. The link is lost
// in the middle of the set-up: the framework hears of the disconnection and the servers
// listen again, so the unit's next connection comes in.
TEST_F(AgAir, OutgoingOnChannel30AndLinkLossMidSetUp) {
    std::vector<std::string> f = listen_steps();
    f.push_back(std::string("ag-connect ag ") + kB + " 30 0 at");
    f.push_back("ag-expect at AT+BRSF=30\\r");
    f.push_back("ag-send at \\r\\n+BRSF: 871\\r\\n\\r\\nOK\\r\\n");
    f.push_back("ag-wait-disconnect ag timeout=60000");
    f.push_back(std::string("ag-accept ag ") + kB + " 30 at2");
    f.push_back("ag-expect at2 AT+BRSF=30\\r");
    f.push_back("ag-wait-disconnect ag");
    unit("accept\nsend AT+BRSF=30\nexpect \\+BRSF: 871\nexpect OK\nlink-down -t 60000\n");
    ASSERT_TRUE(unit_accepting()) << unit_log();
    framework(f);
    ASSERT_TRUE(e2e::wait_until([&] { return unit_log().find("step link-down") != std::string::npos; }, 30s))
        << fwc->output() << unit_log();
    ASSERT_EQ(0u, emu_ctl("1:link-loss").find("ok"));
    ASSERT_TRUE(finish(false)) << fwc->output();
    unit(reach() + "connect " + kA + " 0x111f\nsend AT+BRSF=30\nwait 200\ndisconnect\n");
    ASSERT_TRUE(finish());
    EXPECT_NE(std::string::npos, fwc->output().find("CONNECT_RSP status=0")) << fwc->output();
}

// An outgoing hands-free request to a unit that has only a headset record: the search
// falls back to the headset, the framework's channel 30 does not fit it, so the request
// is answered 3 and the connection is served as an incoming headset on 8.
TEST_F(AgAir, HeadsetOnlyUnitIsCancelledAndServedAsIncomingHeadset) {
    std::vector<std::string> f = listen_steps();
    f.push_back(std::string("ag-connect ag ") + kB + " 30 3");
    f.push_back(std::string("ag-accept ag ") + kB + " 8 at");
    f.push_back("ag-expect at AT+CKPD=200\\r");
    f.push_back("ag-send at \\r\\nOK\\r\\n");
    f.push_back("ag-wait-disconnect ag");
    unit("accept\nckpd\ndisconnect\n", {"--role", "hs"});
    ASSERT_TRUE(unit_accepting()) << unit_log();
    framework(f);
    ASSERT_TRUE(finish());
    EXPECT_GE(logged("Cancelling outgoing connection on handle"), 1u);
    // the daemon searched hands-free, then headset 1.2, then headset
    std::string ulog = unit_log();
    EXPECT_NE(std::string::npos, ulog.find("sdp request")) << ulog;
}

// Incoming calls' audio by the unit's profile version and SCO policy: a 1.5 unit gets eSCO,
// and when it refuses eSCO one plain SCO attempt follows without a close being reported;
// a 1.4 unit gets plain SCO.
TEST_F(AgAir, VoiceLinkByVersionAndRetryAsPlainSco) {
    struct Case {
        std::string version, policy, first, second;
    };
    const std::vector<Case> cases = {
        {"0x0105", "sco-refuse 0x0D esco\nsco-accept 0x03FF sco\n", " esco status 0x0D", " sco status 0x00"},
        {"0x0104", "sco-accept 0x03FF\n", " sco status 0x00", ""},
    };
    size_t seen = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.version);
        size_t closes = logged("btui_ag_cback( Event 6 ");
        std::vector<std::string> f = {"connect ag", "register ag AG", "connect sco", "register sco SCO"};
        if (seen == 0) {
            f.push_back("ag-listen ag 30");
            f.push_back("ag-listen ag 8");
        }
        f.push_back(std::string("ag-accept ag ") + kB + " 30 at");
        for (auto& s : slc_steps()) f.push_back(s);
        f.push_back(std::string("sco-connect sco ") + kB);
        f.push_back("sco-disconnect sco");
        f.push_back("ag-wait-disconnect ag");
        framework(f);
        if (seen == 0) {
            ASSERT_TRUE(listening()) << fwc->output();
        }
        unit(
            c.policy + reach() + "connect " + kA + " 0x111f\nslc\nevent sco up\nevent sco down\ndisconnect\n",
            {"--version", c.version});
        ASSERT_TRUE(finish());
        auto sco = air("sco");
        ASSERT_GE(sco.size(), seen + (c.second.empty() ? 1 : 2));
        EXPECT_NE(std::string::npos, sco[seen].find(c.first)) << sco[seen];
        if (!c.second.empty()) {
            EXPECT_NE(std::string::npos, sco[seen + 1].find(c.second)) << sco[seen + 1];
        }
        seen = sco.size();
        // one audio close: the framework's, none for the refused attempt
        EXPECT_EQ(closes + 1, logged("btui_ag_cback( Event 6 "));
    }
}

// The unit opens the voice link itself: refused without a service level connection,
// accepted as eSCO with 0x033F once it is up.
TEST_F(AgAir, UnitsOwnVoiceLinkRefusedBeforeTheServiceLevelAndAcceptedAfter) {
    std::vector<std::string> f = listen_steps();
    f.push_back(std::string("ag-accept ag ") + kB + " 30 at");
    f.push_back("ag-expect at AT+BRSF=30\\r");
    f.push_back("ag-send at \\r\\n+BRSF: 871\\r\\n\\r\\nOK\\r\\n");
    for (auto& s : slc_steps())
        if (s.rfind("ag-slc", 0) == 0) f.push_back(s);
    f.push_back("sco-wait-up sco");
    f.push_back("sco-wait-down sco");
    f.push_back("ag-wait-disconnect ag");
    framework(f);
    ASSERT_TRUE(listening()) << fwc->output();
    unit(
        reach() + "connect " + kA +
        " 0x111f\nsco-connect 0x003F\nevent sco failed .* status 0x0d\nsend AT+BRSF=30\nexpect \\+BRSF: 871\n"
        "expect OK\nwait 300\nsco-connect 0x003F\nevent sco up .* type esco\nsco-disconnect\ndisconnect\n");
    ASSERT_TRUE(finish());
    auto rsp = root.read_file("/emu.record");
    // the accept carried packet types 0x033F (little-endian at the end of its parameters)
    std::string accept;
    for (auto& l : split_lines(rsp))
        if (l.find(" 0429 ") != std::string::npos) accept = l;
    ASSERT_FALSE(accept.empty()) << "no Accept Synchronous Connection Request";
    EXPECT_EQ("3f03", accept.substr(accept.size() - 4)) << accept;
    bool rejected = false;
    for (auto& l : split_lines(rsp))
        if (l.find(" 042A ") != std::string::npos || l.find(" 042a ") != std::string::npos)
            rejected = l.substr(l.size() - 2) == "0d";
    EXPECT_TRUE(rejected) << "no Reject Synchronous Connection Request with 0x0D";
}

// Short payloads and unknown addresses are refused and logged; a second connect request
// waits for the first to end, a third is answered 3 at once.
TEST_F(AgAir, HostileFrameworkRequests) {
    const std::string absent = "0c0000221100";  // 00:11:22:00:00:0C, reversed: nobody answers
    std::vector<std::string> f = listen_steps();
    for (const char* s :
         {"send ag 0x1005 AG 0b00", "send ag 0x1012 AG 0b00002211", "send ag 0x1012 AG 6655443322111e00",
          "send ag 0x1014 AG 665544", "send ag 0x1014 AG 665544332211", "send ag 0x1008 AG 0000",
          "send sco 0x1005 SCO 01", "send sco 0x1005 SCO 0b00002211001e00", "send sco 0x1008 SCO -"})
        f.push_back(s);
    f.push_back("send ag 0x1005 AG " + absent + "1e00");
    f.push_back("send ag 0x1005 AG " + absent + "1e00");
    f.push_back("ag-connect ag 00:11:22:00:00:0c 30 3 timeout=2000");
    // the first fails (page time-out), then the parked one is served and fails the same way
    f.push_back("expect ag 0x1006 03000000 30000");
    f.push_back("expect ag 0x1006 03000000 30000");
    f.push_back("quiet ag 1000");
    framework(f);
    ASSERT_TRUE(finish()) << fwc->output();
    EXPECT_EQ(logged("refused ("), 5u) << tail(vmkd->output());
    EXPECT_GE(logged("Couldn't find conn info"), 2u);
    EXPECT_GE(logged("unable to find active connection for this bdaddr"), 1u);
    EXPECT_GE(logged("no available ag_handle to bind"), 1u);
    // still serving
    EXPECT_TRUE(vmkd->running());
}

#ifndef VMKD_NO_TEST_ENTRY
// The gateway parsing AT commands itself (two instances, through the test entry): a table
// of the unit's lines and the daemon's answers, then an incoming call's ring.
TEST_F(AgAir, ParseModeAnswersTheUnitsLines) {
    ASSERT_TRUE(root.wait_for_log("vmkd-test: listening", 10s));
    entry("ag-parse 2 0x101E3");
    ASSERT_TRUE(e2e::wait_until([&] { return logged("vmkd-test: ag evt 1 handle") >= 2; }, 10s))
        << tail(vmkd->output());
    entry("scan 3");
    struct Line {
        std::string send, answer;  // answer: a regex, or empty for none
    };
    const std::vector<Line> table = {
        {"at+vgs=5", "OK"},
        {"AT+VGS=16", "ERROR"},
        {"AT+CMEE=1", "OK"},
        {"AT+VGS=16", "\\+CME ERROR: 4"},
        {"AT", ""},
        {"AT+BIA=,1,0", "OK"},
        {"AT+BIA=2", "\\+CME ERROR: 21"},
        {"AT+BVRA=1", "\\+CME ERROR: 4"},
        {"AT+CKPD=200", "\\+CME ERROR: 4"},  // not a hands-free command
        {"AT+CLIP=1", "OK"},
    };
    std::string script = reach() + "connect " + kA + " 0x111f\nslc\n";
    for (auto& l : table) {
        script += "send " + l.send + "\n";
        script += l.answer.empty() ? "quiet 300\n" : "expect " + l.answer + "\n";
    }
    // 600 characters without an end are dropped, with what follows them on that line
    script += "send-raw " + std::string(600, 'x') + "\nsend AT+VGM=3\nquiet 300\nsend AT+VGM=4\nexpect OK\n";
    // the call's set-up indicator, then the ring with the caller's number
    script += "expect \\+CIEV: 2,1\nexpect RING\nexpect \\+CLIP: \"5551234\",129\ndisconnect\n";
    unit(script, {"--features", "30"});
    ASSERT_TRUE(e2e::wait_until(
        [&] { return unit_log().find("step expect \\+CIEV: 2,1") != std::string::npos; }, 30s))
        << unit_log();
    entry("ag-result 1 11 129 \"5551234\"");
    ASSERT_TRUE(finish(false));
    EXPECT_EQ(1u, logged("vmkd-test: ag conn handle 1"));
    EXPECT_NE(std::string::npos, unit_log().find("slc established")) << unit_log();
    // the application heard the speaker gain and the microphone gain of the valid lines
    EXPECT_GE(logged("vmkd-test: ag evt 7 handle 1 num 5"), 1u);
    EXPECT_GE(logged("vmkd-test: ag evt 8 handle 1 num 4"), 1u);
    EXPECT_EQ(0u, logged("vmkd-test: ag evt 8 handle 1 num 3"));
}

// Two units connected to two instances: opening audio on the second takes the first's link
// down before the second's is originated; an eSCO request of the first then waits for the
// second's link to go and is accepted.
TEST_F(AgAir, VoiceLinkMovesBetweenTwoInstances) {
    ASSERT_TRUE(root.wait_for_log("vmkd-test: listening", 10s));
    entry("ag-parse 2 0x101E3");
    ASSERT_TRUE(e2e::wait_until([&] { return logged("vmkd-test: ag evt 1 handle") >= 2; }, 10s));
    entry("scan 3");
    const std::string call = "sco-accept 0x03FF\n" + reach() + "connect " + kA + " 0x111f\nslc\n";
    // the first unit, once its link moved away and the phone sends it a gain, opens eSCO itself
    unit(call +
         "event -t 30000 sco up\nevent -t 30000 sco down\nexpect -t 30000 \\+VGS: 9\nsco-connect 0x003F\n"
         "event -t 20000 sco up\nclosed -t 30000\n");
    ASSERT_TRUE(e2e::wait_until([&] { return logged("vmkd-test: ag conn handle") >= 1; }, 30s)) << unit_log();
    unit(call + "event -t 30000 sco up\nclosed -t 30000\n", {}, 2);
    ASSERT_TRUE(e2e::wait_until([&] { return logged("vmkd-test: ag conn handle") >= 2; }, 30s))
        << root.read_file("/unit2.log");
    std::string first = root.log_lines_with("vmkd-test: ag conn handle")[0];
    int h1 = first.find("handle 1") != std::string::npos ? 1 : 2;
    entry("ag-audio " + std::to_string(h1) + " open");
    ASSERT_TRUE(e2e::wait_until([&] { return unit_log().find("sco up 00:") != std::string::npos; }, 20s))
        << unit_log();
    entry("ag-audio " + std::to_string(3 - h1) + " open");
    ASSERT_TRUE(e2e::wait_until(
        [&] { return root.read_file("/unit2.log").find("sco up 00:") != std::string::npos; }, 20s))
        << root.read_file("/unit2.log") << unit_log();
    // in the air's order: the first unit's voice link, its disconnection, the second's link
    int up1 = -1, down1 = -1, up2 = -1, i = 0;
    for (auto& l : split_lines(root.read_file("/air.record"))) {
        if (l.find(" sco c0 ") != std::string::npos && l.find(" c1 ") != std::string::npos && up1 < 0)
            up1 = i;
        if (l.find(" sco c0 ") != std::string::npos && l.find(" c2 ") != std::string::npos && up2 < 0)
            up2 = i;
        if (l.find(" disc c1 ") != std::string::npos && up1 >= 0 && down1 < 0) down1 = i;
        i++;
    }
    EXPECT_GE(up1, 0);
    EXPECT_GT(down1, up1);
    std::string lines;
    for (auto& l : split_lines(root.read_file("/air.record")))
        if (l.find(" sco ") != std::string::npos || l.find(" disc ") != std::string::npos) lines += l + "\n";
    EXPECT_GT(up2, down1) << lines;
    // the second has the audio; the first unit's own eSCO request waits until the
    // second's link is down, then is accepted
    size_t xfer = logged("Begin XFER");
    entry("ag-result " + std::to_string(h1) + " 0 9");
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            auto u = unit_log();
            return u.find("sco up 00:") != u.rfind("sco up 00:");
        },
        20s))
        << unit_log() << tail(vmkd->output());
    EXPECT_EQ(xfer + 1, logged("Begin XFER"));
    int down2 = -1, up1again = -1;
    i = 0;
    lines.clear();
    for (auto& l : split_lines(root.read_file("/air.record"))) {
        if (l.find(" sco ") != std::string::npos || l.find(" disc ") != std::string::npos) lines += l + "\n";
        if (l.find(" disc c2 ") != std::string::npos && i > up2 && down2 < 0) down2 = i;
        if (l.find(" sco c1 ") != std::string::npos && l.find("status 0x00") != std::string::npos)
            up1again = i;
        i++;
    }
    EXPECT_GT(down2, up2) << lines;
    EXPECT_GT(up1again, down2) << lines;
    entry("ag-parse 1 0x101E3");  // ends both connections
}
#endif

// The gateway's records read by another daemon's own SDP client (B searches A).
class AgRecordsByAnotherDaemon : public vmkd_air::TwoDaemonsOnAir {};

TEST_F(AgRecordsByAnotherDaemon, BothRecordsWithTheirChannelsAndNames) {
    a.root.set_prop("service.qntr.bt.activation", "1");
    a.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
    start("1021:64:8:1");
    ASSERT_TRUE(a.root.wait_for_log("bta_ag_co_init: ag_vsc_pcm_config", 30s)) << a.proc->output();
    // the framework's listens make the phone connectable again
    e2e::Process fw(a.root, {FWC_BIN, "connect ag", "register ag AG", "ag-listen ag 30", "ag-listen ag 8",
                             "open ag 30000"});
    ASSERT_TRUE(a.root.wait_for_log("Stored listener handle 0x3 rfcomm_chan 8", 10s)) << fw.output();
    struct Case {
        std::string uuid, rfcomm, name;
    };
    size_t done = 0;
    for (const Case& c :
         {Case{"0x111f", "rfcomm 1 ", "Handsfree Gateway"}, Case{"0x1112", "rfcomm 2 ", "Headset Gateway"}}) {
        SCOPED_TRACE(c.uuid);
        b.send(std::string("sdp-search ") + vmkd_air::kA + " " + c.uuid + " 1");
        ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", ++done, 30s)) << b.proc->output();
        EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp done").find("recs 1"))
            << b.last("vmkd-test: sdp done");
        std::string rec = b.last("vmkd-test: sdp rec 0");
        EXPECT_NE(std::string::npos, rec.find(c.rfcomm)) << rec;
        EXPECT_NE(std::string::npos, rec.find("name " + c.name)) << rec;
        EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp class rec 0").find("value " + c.uuid))
            << b.last("vmkd-test: sdp class rec 0");
    }
    fw.signal(SIGTERM);
}

}  // namespace
