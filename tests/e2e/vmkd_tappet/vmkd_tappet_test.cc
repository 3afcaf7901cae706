// The card exchange between two daemons, each driven by bt_framework_client as the
// framework's one-touch sharing: they find each other by the hash in their EIR, confirm it on
// the exchange's channel and push a file across, which the other side stores and reports with
// its path; alone, a phone reports the search and its end.
#include <gtest/gtest.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

const char kFolder[] = "/data/data/com.quintora.bt.app.opp";

// the test entry's GAP bridge socket of a daemon's root
int bridge_socket(const std::string& root, const std::string& name) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string full = root + ":" + name;
    memcpy(a.sun_path + 1, full.data(), full.size());
    if (connect(s, (sockaddr*)&a, (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + full.size())) != 0) {
        close(s);
        return -1;
    }
    return s;
}

class TappetAir : public TwoDaemonsOnAir {
  protected:
    std::unique_ptr<e2e::Process> fa, fb;
    void TearDown() override {
        for (auto* f : {fa.get(), fb.get()})
            if (f && f->running()) f->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    void up() {
        for (auto* d : {&a, &b}) {
            d->root.set_prop("service.qntr.bt.activation", "1");
            d->root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
            sh("mkdir -p '" + d->root.path() + kFolder + "' '" + d->root.path() + "/sdcard'");
        }
        start("672:64:8:1");
        for (auto* d : {&a, &b})
            ASSERT_TRUE(d->wait_lines("VMK_IF_RegisterSubSystem result = 0 vmk_if_tappet_handle", 1, 30s))
                << d->proc->output();
    }
    std::unique_ptr<e2e::Process> framework(Daemon& d, const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "60000", "connect t", "register t TAPPET"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<e2e::Process>(d.root, argv);
    }
    static void ends(e2e::Process& f, const std::string& who, const std::string& log) {
        int code = -1;
        bool ended = f.wait_exit(90s, &code);
        EXPECT_TRUE(ended && code == 0) << who << ":\n" << f.output() << log;
    }
};

TEST_F(TappetAir, TwoPhonesFindEachOtherAndAFileArrivesWithItsPath) {
    ASSERT_NO_FATAL_FAILURE(up());
    // A sends a photo, B its card: the borrowed servers take both
    std::string src = a.root.path() + "/sdcard/photo.jpg";
    sh("head -c 20000 /dev/urandom > '" + src + "'");
    std::string want = sh("sha256sum '" + src + "' | cut -c1-64").substr(0, 64);
    std::string card = b.root.path() + "/sdcard/me.vcf";
    sh("printf 'BEGIN:VCARD\\r\\nVERSION:2.1\\r\\nN:Phone;B\\r\\nEND:VCARD\\r\\n' > '" + card + "'");
    std::string want_card = sh("sha256sum '" + card + "' | cut -c1-64").substr(0, 64);
    // A (the smaller address) first: B then finds it advertising and, greater, connects at once
    fa = framework(a, {"tappet-enable t", "tappet-wait t SEARCH_STARTED_EVT timeout=10000",
                       "tappet-wait t CONNECTED_EVT timeout=35000", "tappet-send t /sdcard/photo.jpg",
                       "tappet-wait t TXRX_STATUS_EVT kind=2 status=0 timeout=30000",
                       "tappet-wait t TXRX_STATUS_EVT kind=3 path~me.vcf timeout=30000",
                       "tappet-wait t FINISHED_EVT timeout=30000"});
    ASSERT_TRUE(wait_until([&] { return fa->output().find("SEARCH_STARTED_EVT") != std::string::npos; }, 10s))
        << fa->output();
    fb = framework(b, {"tappet-enable t", "tappet-wait t SEARCH_STARTED_EVT timeout=10000",
                       "tappet-wait t CONNECTED_EVT timeout=35000", "tappet-send t /sdcard/me.vcf",
                       "tappet-wait t TXRX_STATUS_EVT kind=2 status=0 timeout=30000",
                       "tappet-wait t TXRX_STATUS_EVT kind=3 path~photo.jpg timeout=30000",
                       "tappet-disable t", "tappet-wait t FINISHED_EVT timeout=10000"});
    ends(*fb, "B", b.proc->output());
    ends(*fa, "A", a.proc->output());
    // B (the greater address) connected at once; A took B's channel on its acceptor
    EXPECT_GE(b.lines("This side wins race, connect to peer"), 1u) << b.proc->output();
    EXPECT_GE(a.lines("BUSAPP acceptor sends back hash"), 1u) << a.proc->output();
    EXPECT_EQ(0u, a.lines("BUSAPP initiator connected")) << a.proc->output();
    std::string rx = fb->output();
    auto at = rx.find("kind=3");
    ASSERT_NE(std::string::npos, at) << rx;
    std::string line = rx.substr(at, rx.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(std::string("path=\"") + kFolder + "/photo.jpg\"")) << line;
    EXPECT_EQ(std::string::npos, line.find("//")) << line;
    std::string got = b.root.path() + kFolder + "/photo.jpg";
    EXPECT_EQ(want, sh("sha256sum '" + got + "' | cut -c1-64").substr(0, 64));
    std::string got_card = a.root.path() + kFolder + "/me.vcf";
    EXPECT_EQ(want_card, sh("sha256sum '" + got_card + "' | cut -c1-64").substr(0, 64));
    // the object push server is given back to its normal user on both sides
    for (auto* d : {&a, &b}) EXPECT_GE(d->lines("bta_busapp_restore()"), 1u);
    // tshark: the hash messages on PSM 0x5AE1 carry the display name in UTF-16
    stop();
    std::string payloads =
        sh("tshark -r '" + cap(0) +
           "' -Y 'btl2cap.psm == 0x5ae1 && btl2cap.payload' -T fields -e btl2cap.payload 2>&1");
    EXPECT_NE(std::string::npos, payloads.find("42005400200054006100700070006500740"))
        << "\"BT Tappet\" in UTF-16 in the hash messages: " << payloads;
    EXPECT_NE(std::string::npos, payloads.find("06001c060004"))
        << payloads;  // a request: 10 + 18 bytes of data
    EXPECT_NE(std::string::npos, payloads.find("80001c060004")) << payloads;  // and its answer
}

TEST_F(TappetAir, NoPeerGivesSearchStartedThenFinished) {
    ASSERT_NO_FATAL_FAILURE(up());
    fa = framework(a, {"tappet-enable t", "tappet-wait t SEARCH_STARTED_EVT timeout=10000",
                       "tappet-no t CONNECTED_EVT 2000", "tappet-wait t FINISHED_EVT timeout=40000"});
    ends(*fa, "A", a.proc->output());
    EXPECT_EQ(0u, b.lines("BUS acceptor connected")) << b.proc->output();
}

// A phone of another application reaches A's exchange channel and sends a hash request that
// does not match: A closes that channel at once (within 2 s here) instead of leaving it open,
// and the attempt ends.
TEST_F(TappetAir, ANonMatchingHashRequestHasItsChannelClosed) {
    ASSERT_NO_FATAL_FAILURE(up());
    fa = framework(a, {"tappet-enable t", "tappet-wait t SEARCH_STARTED_EVT timeout=10000",
                       "tappet-wait t FINISHED_EVT timeout=40000"});
    ASSERT_TRUE(wait_until([&] { return fa->output().find("SEARCH_STARTED_EVT") != std::string::npos; }, 10s))
        << fa->output();
    b.send(std::string("gap-bridge 0x5AE1 ") + kA + " stranger");
    ASSERT_TRUE(b.wait_lines("vmkd-test: gap open handle", 1, 10s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("BUS acceptor connected and waiting for hash data", 1, 5s)) << a.proc->output();
    int s = -1;
    ASSERT_TRUE(wait_until([&] { return (s = bridge_socket(b.root.path(), "stranger")) >= 0; }, 10s));
    // a request (0x06) of length 7 with the hash item of another name
    const uint8_t req[] = {0x06, 0x00, 0x07, 0x06, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ((ssize_t)sizeof req, send(s, req, sizeof req, 0));
    EXPECT_TRUE(b.wait_lines("vmkd-test: gap closed handle", 1, 2s)) << b.proc->output() << a.proc->output();
    close(s);
    EXPECT_EQ(0u, a.lines("BUSAPP acceptor sends back hash")) << a.proc->output();
    EXPECT_GE(a.lines("BUSAPP received hash:0x12345678"), 1u) << a.proc->output();
    ends(*fa, "A", a.proc->output());
}

// A third phone pairing with A while A's exchange window is open gets A's normal
// authentication requirement: the lowered one is for the exchange's peer only, and A has none.
TEST_F(TappetAir, AThirdPhonePairingDuringTheWindowKeepsTheNormalRequirement) {
    scale = 2.0;  // the 30 s window lasts 15 s: room for a whole pairing
    ASSERT_NO_FATAL_FAILURE(up());
    auto adm = std::make_unique<e2e::Process>(
        a.root, std::vector<std::string>{FWC_BIN, "-t", "60000", "connect dm", "register dm DTUN",
                                         "dm-auto dm confirm accept", "dm-mode dm connectable",
                                         std::string("dm-wait dm AUTH_COMP addr=") + kB + " timeout=40000"});
    ASSERT_TRUE(wait_until([&] { return adm->output().find("registered DTUN") != std::string::npos; }, 10s))
        << adm->output();
    fa = framework(a, {"tappet-enable t", "tappet-wait t SEARCH_STARTED_EVT timeout=10000",
                       "tappet-wait t FINISHED_EVT timeout=40000"});
    ASSERT_TRUE(wait_until([&] { return fa->output().find("SEARCH_STARTED_EVT") != std::string::npos; }, 10s))
        << fa->output();
    fb = std::make_unique<e2e::Process>(
        b.root, std::vector<std::string>{FWC_BIN, "-t", "60000", "connect dm", "register dm DTUN",
                                         "dm-auto dm confirm accept", std::string("dm-bond dm ") + kA,
                                         std::string("dm-wait dm AUTH_COMP addr=") + kA + " timeout=40000"});
    ends(*fb, "B", b.proc->output());
    int code = -1;
    EXPECT_TRUE(adm->wait_exit(60s, &code) && code == 0) << adm->output();
    // the pairing ran inside the window, and A's answer kept its protection
    EXPECT_EQ(0u, a.lines("BTA_BUSAPP_SEARCH_COMP_EVT")) << "the window closed before the pairing";
    EXPECT_GE(a.lines("io mitm:"), 1u) << a.proc->output();
    EXPECT_EQ(0u, a.lines("Overriding auth_req")) << a.proc->output();
    EXPECT_EQ(0u, a.lines("io mitm: 0 ")) << a.last("io mitm:");
    adm->signal(SIGTERM);
    ends(*fa, "A", a.proc->output());
}

// A third phone, C, that reaches A's object push server while A's exchange window holds it:
// its push is refused and nothing of it is stored, while B, the exchange's peer, still gets
// its push through in the same window. Three daemons on one emulated air.
class TappetThree : public TappetAir {
  protected:
    Daemon c;
    static constexpr const char* kC = "00:11:22:00:00:0c";
    void TearDown() override {
        if (c.proc && c.proc->running()) {
            c.proc->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(c.proc->wait_exit(20s, &code));
        }
        TappetAir::TearDown();
    }
    void up3() {
        for (auto* d : {&a, &b}) {
            d->root.set_prop("service.qntr.bt.activation", "1");
            d->root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
            sh("mkdir -p '" + d->root.path() + kFolder + "' '" + d->root.path() + "/sdcard'");
        }
        std::vector<std::string> argv = {EMU_BIN,
                                         "--record",
                                         rec(),
                                         "--ctl",
                                         ctl(),
                                         "--ready-file",
                                         a.root.path() + "/emu.ready",
                                         "--buffers",
                                         "672:64:8:1",
                                         "--btsnoop",
                                         a.root.path() + "/c%d.snoop"};
        Daemon* all[3] = {&a, &b, &c};
        const char* addr[3] = {kA, kB, kC};
        for (int i = 0; i < 3; i++) {
            argv.push_back("--pty");
            argv.push_back(all[i]->root.file("/dev/ttyHS0"));
            argv.push_back("--bdaddr");
            argv.push_back(addr[i]);
        }
        emu = std::make_unique<e2e::Process>(a.root, argv, std::map<std::string, std::string>{}, scale);
        ASSERT_TRUE(wait_until([&] { return a.root.exists("/emu.ready"); }, 5s)) << emu->output();
        for (int i = 0; i < 3; i++) {
            std::string mac = addr[i];
            mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
            all[i]->root.set_prop("persist.service.qntr.bt.mac", mac);
            all[i]->proc = std::make_unique<e2e::Process>(
                all[i]->root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0"},
                std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}}, scale);
        }
        for (auto* d : all) {
            ASSERT_TRUE(wait_until([&] { return d->root.prop("service.qntr.bt.srv_active") == "1"; }, 30s))
                << d->proc->output();
            ASSERT_TRUE(d->root.wait_for_log("vmkd-test: listening", 10s));
        }
        for (int i : {0, 1, 2}) ASSERT_TRUE(wait_until([&] { return count(i, "FC79") >= 1; }, 30s));
        for (int i : {0, 1, 2}) ASSERT_EQ(0u, emu_ctl(std::to_string(i) + ":scan 2").find("ok"));
        for (auto* d : {&a, &b})
            ASSERT_TRUE(d->wait_lines("VMK_IF_RegisterSubSystem result = 0 vmk_if_tappet_handle", 1, 30s))
                << d->proc->output();
    }
};

TEST_F(TappetThree, AThirdPhonesPushToTheBorrowedServerIsRefused) {
    scale = 2.0;  // the 30 s window lasts 15 s: room for C's attempt, then the exchange
    ASSERT_NO_FATAL_FAILURE(up3());
    sh("head -c 5000 /dev/urandom > '" + b.root.path() + "/sdcard/note.txt'");
    std::string want = sh("sha256sum '" + b.root.path() + "/sdcard/note.txt' | cut -c1-64").substr(0, 64);
    // A's window opens: its object push server is the exchange's from here on
    fa = framework(a, {"tappet-enable t", "tappet-wait t SEARCH_STARTED_EVT timeout=10000",
                       "tappet-wait t CONNECTED_EVT timeout=35000",
                       "tappet-wait t TXRX_STATUS_EVT kind=3 path~note.txt timeout=40000",
                       "tappet-wait t FINISHED_EVT timeout=30000"});
    ASSERT_TRUE(wait_until([&] { return fa->output().find("SEARCH_STARTED_EVT") != std::string::npos; }, 10s))
        << fa->output();
    ASSERT_TRUE(a.wait_lines("BTA BUSAPP OP Server enabled", 1, 10s)) << a.proc->output();
    // C finds that server by SDP and pushes to it through its relay
    c.send(std::string("sdp-search ") + kA + " 0x1105 1");
    ASSERT_TRUE(c.wait_lines("vmkd-test: sdp done", 1, 30s)) << c.proc->output();
    std::smatch m;
    std::string r = c.last("vmkd-test: sdp rec 0");
    ASSERT_TRUE(std::regex_search(r, m, std::regex("rfcomm (\\d+) .*name com.quintora.bt.app.tappet")))
        << r << c.proc->output();
    for (auto* d : {&a, &c}) d->send("sec-app confirm=yes");
    c.send(std::string("obx-relay ") + kA + " " + m[1].str() + " 0");
    ASSERT_TRUE(c.wait_lines("vmkd-test: obx relay listening tcp", 1)) << c.proc->output();
    int port = relay_port(c);
    ASSERT_GT(port, 0);
    std::string intruder = c.root.path() + "/intruder.txt";
    sh("head -c 3000 /dev/urandom > '" + intruder + "'");
    std::string out =
        sh("printf 'connect\\nput intruder.txt " + intruder +
           "\\ndisconnect\\n' | timeout 30 python3 " OBEX_PEER " client 127.0.0.1:" + std::to_string(port) +
           " 2>&1; echo exit=$?");
    // A's window is for the exchange's peer alone: C's connection is closed before its object
    // is taken, and nothing of it is stored
    EXPECT_NE(std::string::npos, out.find("client: put failed")) << out;
    EXPECT_NE(std::string::npos, out.find("exit=1")) << out;
    EXPECT_TRUE(a.wait_lines("BTA BUSAPP Server Connection Closed.", 1, 10s)) << out << a.proc->output();
    EXPECT_EQ(0u, a.lines("intruder.txt")) << a.proc->output();
    ASSERT_TRUE(c.wait_lines("vmkd-test: obx relay closed", 1, 30s)) << c.proc->output();
    // then B, the exchange's peer, once A's inquiry answer carries the exchange's vendor item
    // (the emulated air answers an inquiry with what stood when it began): its push in the
    // same window lands
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream f(rec());
            for (std::string l; std::getline(f, l);)
                if (l.find(" 0 0C52 ") != std::string::npos && l.find("09ff1e0f0004") != std::string::npos)
                    return true;
            return false;
        },
        10s))
        << "A's extended inquiry response never carried the exchange's item";
    fb = framework(b, {"tappet-enable t", "tappet-wait t SEARCH_STARTED_EVT timeout=10000",
                       "tappet-wait t CONNECTED_EVT timeout=35000", "tappet-send t /sdcard/note.txt",
                       "tappet-wait t TXRX_STATUS_EVT kind=2 status=0 timeout=30000", "tappet-disable t",
                       "tappet-wait t FINISHED_EVT timeout=10000"});
    ends(*fb, "B", b.proc->output());
    ends(*fa, "A", a.proc->output());
    EXPECT_EQ(want, sh("sha256sum '" + a.root.path() + kFolder + "/note.txt' | cut -c1-64").substr(0, 64));
    EXPECT_EQ("", sh("find '" + a.root.path() + "' -name 'intruder*'"));
}

}  // namespace
