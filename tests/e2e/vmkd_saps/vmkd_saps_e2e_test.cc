// The SIM Access server of daemon A, enabled by the framework client on A's framework
// socket, against the SAP client peer (a car kit) on a Java RFCOMM socket of daemon B: the
// message size negotiated, the ATR, APDUs refused by class and instruction, the reader's
// status, messages split and merged across reads, malformed ones answered ERROR_RESP, the
// framework's card status told to the client, random requests while the card status
// changes checked against the peer's model, and the silent client dropped after its
// DISCONNECT_RESP; tshark's btsap decodes every message of the peer's capture.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "vmkd_framework_sock.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;
using namespace vmkd_fw;

constexpr uint16_t kSubBts = 16;
// the 2 s disconnection timer runs in half a second; on the stack's 1 s timer list it ends
// between its first and second tick, 250 to 500 ms
constexpr double kSapScale = 4.0;

class SapsAir : public TwoDaemonsOnAir {
  protected:
    void SetUp() override {
        scale = kSapScale;
        for (auto* d : {&a, &b}) d->root.set_prop("service.qntr.bt.activation", "1");
    }
    // one run of the framework client on A's SAPS subsystem
    std::string fwc(const std::vector<std::string>& steps, int* code = nullptr) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "15000", "connect s", "register s SAPS"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        std::string out;
        int rc = e2e::run(a.root, argv, &out, {}, 60s);
        if (code) *code = rc;
        return out;
    }
};

TEST_F(SapsAir, CarKitSessionAgainstTheServer) {
    start("672:64:8:1");
    for (auto* d : {&a, &b})
        ASSERT_TRUE(wait_until(
            [&] {
                return d->proc->output().find("kv_if_dm_cback ev BTA_JV_ENABLE_EVT") != std::string::npos;
            },
            30s))
            << d->proc->output();
    ASSERT_TRUE(a.root.wait_for_log("registered subsystem SAPS", 30s)) << a.proc->output();

    int code = -1;
    std::string out = fwc({"saps-enable s", "saps-wait s ENABLE_EVT"}, &code);
    ASSERT_EQ(0, code) << out << a.proc->output();
    ASSERT_TRUE(a.root.wait_for_log("SIM ACCESS SERVER enabled, service name:SIM Access", 10s));

    // B finds the server's channel and name
    ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));
    b.send(std::string("sdp-search ") + kA + " 0x112D 1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", 1, 30s)) << b.proc->output();
    std::string rec = b.last("vmkd-test: sdp rec 0");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rec, m, std::regex("rfcomm (\\d+) .*name SIM Access"))) << rec;
    int channel = atoi(m[1].str().c_str());
    for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");

    // A's framework hears of the client
    e2e::Process opened(a.root, {FWC_BIN, "-t", "30000", "connect s", "register s SAPS",
                                 "saps-wait s OPEN_EVT addr=00:11:22:00:00:0B"});
    ASSERT_TRUE(wait_until([&] { return opened.output().find("registered SAPS") != std::string::npos; }, 10s))
        << opened.output();

    // B's Java socket to A's channel
    Framework fb;
    ASSERT_TRUE(fb.attach(b.root.path(), kSubBts));
    Bytes p, r;
    p.push_back((uint8_t)channel);
    const uint8_t addr_a[6] = {0x0a, 0x00, 0x00, 0x22, 0x11, 0x00};  // least significant first
    p.insert(p.end(), addr_a, addr_a + 6);
    for (int32_t v : {0, 0, 0, 300}) put32(p, v);
    fb.send(0x117D, p);
    ASSERT_TRUE(fb.wait(0x117E, &r, 60s)) << b.proc->output();
    ASSERT_EQ(20u, r.size());
    ASSERT_EQ(0, r[0]) << b.proc->output();
    int32_t port_b = get32(r, 5);
    // as B's framework: the connection's end is acknowledged, which closes the data channel
    std::atomic<bool> stop{false}, disc{false};
    std::thread acker([&] {
        Bytes ind;
        while (!stop && !fb.wait(0x1181, &ind, 200ms)) {
        }
        if (ind.size() != 9) return;
        disc = true;
        Bytes ack = {0};
        put32(ack, get32(ind, 1));
        put32(ack, get32(ind, 5));
        fb.send(0x1182, ack);
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{stop, acker};
    int rc = -1;
    ASSERT_TRUE(opened.wait_exit(30s, &rc));
    EXPECT_EQ(0, rc) << opened.output();

    const std::string capture = b.root.path() + "/sap.pcap";
    std::vector<std::string> argv = {PYTHON_BIN,
                                     SAP_PEER,
                                     "--port",
                                     std::to_string(port_b),
                                     "-t",
                                     "15000",
                                     "--capture",
                                     capture,
                                     "connect 20 status=3",
                                     "connect 400 status=2",
                                     "connect 256 status=0",
                                     "atr",
                                     "apdu A0 A4 00 00 02 3F 00 result=6",
                                     "apdu 00 A4 00 00 02 3F 00 result=1",
                                     "apdu A0 12 00 00 00 result=1",
                                     "reader-status result=0",
                                     "apdu A0 F2 00 00 16 split=3,6",
                                     "atr split=1,1,1",
                                     "merge reader-status ; atr ; apdu A0 B0 00 00 04",
                                     "merge split=6,9 atr ; reader-status",
                                     "hostile over-size",
                                     "expect ERROR_RESP",
                                     "drain 500",
                                     "hostile pad-wrap",
                                     "expect ERROR_RESP",
                                     "drain 500",
                                     "hostile params",
                                     "expect ERROR_RESP",
                                     "drain 300",
                                     "power-off result=0",
                                     "power-on result=0",
                                     "power-on result=5",
                                     "echo PHASE-REMOVE",
                                     "expect STATUS_IND StatusChange=3 timeout=20000",
                                     "reset result=4",
                                     "reader-status result=0",
                                     "echo PHASE-INSERT",
                                     "expect STATUS_IND StatusChange=4 timeout=20000",
                                     "atr result=3",
                                     "power-on result=0",
                                     "echo PHASE-RANDOM",
                                     "random 7 600",
                                     "echo PHASE-RANDOM-DONE",
                                     "disconnect silent timeout=6000 after=200-3000"};
    e2e::Process peer(b.root, argv, {}, 1.0);
    auto peer_said = [&](const std::string& what, std::chrono::milliseconds limit = 60s) {
        return wait_until([&] { return peer.output().find(what) != std::string::npos; }, limit);
    };
    ASSERT_TRUE(peer_said("sap: PHASE-REMOVE")) << peer.output() << a.proc->output();
    out = fwc({"saps-card-status s 3"}, &code);
    EXPECT_EQ(0, code) << out;
    ASSERT_TRUE(peer_said("sap: PHASE-INSERT")) << peer.output();
    out = fwc({"saps-card-status s 4"}, &code);
    EXPECT_EQ(0, code) << out;
    ASSERT_TRUE(peer_said("sap: PHASE-RANDOM")) << peer.output();
    // the card changes under the client's requests
    for (const char* st : {"1", "3", "4", "5", "2", "1"}) {
        if (peer.output().find("PHASE-RANDOM-DONE") != std::string::npos) break;
        out = fwc({std::string("saps-card-status s ") + st, "drain s 150"}, &code);
        EXPECT_EQ(0, code) << out;
    }
    ASSERT_TRUE(peer.wait_exit(90s, &rc)) << peer.output();
    std::string po = peer.output();

    EXPECT_EQ(0, rc) << po << a.proc->output();
    EXPECT_NE(std::string::npos, po.find("sap: PASS")) << po;
    // the answers as they came
    for (const char* line : {"rx CONNECT_RESP ConnectionStatus=3 MaxMsgSize=32",
                             "rx CONNECT_RESP ConnectionStatus=2 MaxMsgSize=300",
                             "rx CONNECT_RESP ConnectionStatus=0", "rx STATUS_IND StatusChange=1",
                             "ATR=01033f00c0", "CardReaderStatus=0xC3", "rx STATUS_IND StatusChange=3",
                             "rx STATUS_IND StatusChange=4", "in one write", "in writes", "requests agree"})
        EXPECT_NE(std::string::npos, po.find(line)) << line << "\n" << po;
    // some of the card's changes came while the random requests ran
    size_t r0 = po.find("sap: PHASE-RANDOM\n"), r1 = po.find("PHASE-RANDOM-DONE");
    ASSERT_TRUE(r0 != std::string::npos && r1 != std::string::npos) << po;
    EXPECT_NE(std::string::npos, po.substr(r0, r1 - r0).find("rx STATUS_IND")) << po.substr(r0, 3000);
    // the server dropped the silent client
    std::smatch took;
    ASSERT_TRUE(std::regex_search(po, took, std::regex("closed ([0-9.]+) s after DISCONNECT_RESP")))
        << po
        << a.proc->output().substr(a.proc->output().size() > 20000 ? a.proc->output().size() - 20000 : 0);
    EXPECT_GE(atof(took[1].str().c_str()), 0.2);
    EXPECT_TRUE(a.root.wait_for_log("BTA_SC_CLOSE_EVT", 10s)) << a.proc->output();
    EXPECT_TRUE(disc);

    // every message the peer sent and received, decoded by tshark's btsap
    const std::string uat = "-o 'uat:user_dlts:\"User 0 (DLT=147)\",\"btsap\",\"0\",\"\",\"0\",\"\"'";
    std::string all = sh("tshark -r '" + capture + "' -T fields -e frame.number 2>/dev/null");
    std::string rows = sh("tshark -r '" + capture + "' " + uat +
                          " -T fields -E separator=, -e btsap.msg_id -e _ws.malformed 2>/dev/null");
    size_t frames = 0, decoded = 0, malformed = 0;
    std::istringstream fa(all), fr(rows);
    for (std::string l; std::getline(fa, l);) frames += !l.empty() && isdigit((unsigned char)l[0]);
    for (std::string l; std::getline(fr, l);) {
        if (l.rfind("0x", 0) != 0) continue;
        decoded++;
        if (l.size() > 5 && l.substr(4) != ",") {
            // only the peer's requests may be: its hostile ones, and random APDUs whose bytes
            // the GSM decoder under btsap takes apart; never a message of the server
            malformed++;
            EXPECT_TRUE(l.rfind("0x05,", 0) == 0 || l.rfind("0x07,", 0) == 0) << l;
        }
    }
    EXPECT_GT(frames, 1000u) << all.substr(0, 500);
    EXPECT_EQ(frames, decoded) << rows.substr(0, 2000);
    EXPECT_LT(malformed, frames / 4) << rows;
    std::string v = sh("tshark -r '" + capture + "' " + uat + " 2>&1");
    for (const char* name : {"CONNECT_RESP", "STATUS_IND", "TRANSFER_ATR_RESP", "TRANSFER_APDU_RESP",
                             "TRANSFER_CARD_READER_STATUS_RESP", "ERROR_RESP", "DISCONNECT_RESP",
                             "RESET_SIM_RESP", "POWER_SIM_ON_RESP", "POWER_SIM_OFF_RESP"})
        EXPECT_NE(std::string::npos, v.find(name)) << name << "\n" << v.substr(0, 3000);

    // disabled from the framework
    out = fwc({"saps-disable s", "saps-wait s DISABLE_EVT"}, &code);
    EXPECT_EQ(0, code) << out << a.proc->output();
}

}  // namespace
