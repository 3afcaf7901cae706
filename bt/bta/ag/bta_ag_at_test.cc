// The gateway in parse mode over a recorded RFCOMM port: AT lines in, answers and events out.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bta_ag_test_stubs.h"

namespace {

bt_edge::PortRecord& rfc = bt_edge::port;
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

// Each test drives the real gateway through its public calls, with fakes for the port, timers and
// SCO. Calls only post messages, so ag_pump has to run before a result can be checked.
class AgParse : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        ag_fake.reset();
        BTA_AgEnable(BTA_AG_PARSE, ag_cback);
        ag_pump();
    }
    void TearDown() override {
        // The disable is pumped through before the fakes are reset, so it still meets the state
        // the test left.
        BTA_AgDisable();
        ag_pump();
        ag_fake.reset();
    }
    // registers one instance and lets the peer connect on the given service's server
    UINT16 connect(UINT32 features, UINT16 uuid) {
        const char* names[2] = {"Headset Gateway", "Handsfree Gateway"};
        BTA_AgRegister(BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK, 0x36, features, names, 0);
        ag_pump();
        for (auto& [h, c] : rfc.conns) {
            if (c.is_server && c.uuid == uuid) {
                // The peer's address is recorded before the connect callback, so that it is there
                // when the gateway handles the connection.
                rfc.peer_of[h].assign(kPeer, kPeer + BD_ADDR_LEN);
                c.mgmt(PORT_SUCCESS, h);
                ag_pump();
                return h;
            }
        }
        return 0;
    }
    std::string send(UINT16 port, const std::string& at) {
        // The marker text equals no expected answer, so a failed connect shows up as a mismatch
        // and not as a lookup in event_cbs that throws.
        if (port == 0) return "<no port>";
        // Clearing what was sent earlier makes the return value the answer to this line alone.
        rfc.tx_of[port].clear();
        rfc.rx_of[port] = at;
        rfc.event_cbs.at(port)(PORT_EV_RXCHAR, port);
        ag_pump();
        return rfc.tx_of[port];
    }
    tBTA_AG_SCB* scb() { return &bta_ag_cb.scb[0]; }
    int count(UINT8 event) {
        int n = 0;
        for (auto& e : ag_events) n += e.event == event;
        return n;
    }
};

struct Line {
    UINT32 features;
    std::vector<std::string> before;  // lines sent first, answers not checked
    std::string line;
    std::string answer;
};

TEST_F(AgParse, HandsFreeLinesAndAnswers) {
    // The +BRSF answer is the low 11 bits of the features: 0x101E2 & 0x7FF is 0x1E2, or 482. With
    // 0x000E2 the AT+CMEE=1 is itself refused, so the later error stays plain. The 600 characters
    // are junk that outgrows the line buffer; the leading "\r" in the last case ends what is left
    // of it, and the next command is parsed normally.
    const std::vector<Line> cases = {
        {0x101E2, {}, "at+vgs=5\r", "\r\nOK\r\n"},
        {0x101E2, {}, "AT+VGS=16\r", "\r\nERROR\r\n"},
        {0x101E2 | 0x100, {"AT+CMEE=1\r"}, "AT+VGS=16\r", "\r\n+CME ERROR: 4\r\n"},
        {0x000E2, {"AT+CMEE=1\r"}, "AT+VGS=16\r", "\r\nERROR\r\n"},
        {0x101E2, {}, "AT\r", ""},
        {0x101E2, {}, "AT+BIA=,1,0\r", "\r\nOK\r\n"},
        {0x101E2, {}, "AT+BIA=2\r", "\r\nERROR\r\n"},
        {0x101E2 | 0x100, {"AT+CMEE=1\r"}, "AT+BIA=2\r", "\r\n+CME ERROR: 21\r\n"},
        {0x101E2, {}, "AT+CHLD=?\r", "\r\n+CHLD: (0,1,2,3,4)\r\n\r\nOK\r\n"},
        {0x101E2, {}, "AT+BRSF=127\r", "\r\n+BRSF: 482\r\n\r\nOK\r\n"},
        {0x101E2, {}, "AT+CMER=3,0,0,1\r", "\r\nOK\r\n"},
        {0x101E2, {}, "AT+CMER=3,0,0\r", "\r\nERROR\r\n"},
        {0x101E2, {}, "AT+XYZ\r", "\r\nERROR\r\n"},
        {0x101E2, {}, "AT+CIND=?\r", std::string("\r\n+CIND: ") + bta_ag_cfg.cind_info + "\r\n\r\nOK\r\n"},
        {0x101E2, {}, "ATD123;\r", ""},
        {0x101E2, {}, "ATD12x;\r", "\r\nERROR\r\n"},
        {0x101E2, {}, "AT+BVRA=1\r", "\r\nERROR\r\n"},
        {0x101E2 | 0x4, {}, "AT+BVRA=1\r", "\r\nOK\r\n"},
        {0x101E2, {}, "AT+VTS=12\r", "\r\nERROR\r\n"},
        {0x101E2, {}, std::string(600, 'x') + "\r", ""},
        {0x101E2, {std::string(600, 'x')}, "\rAT+VGM=3\r", "\r\nOK\r\n"},
    };
    for (const Line& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        // Every case gets a fresh gateway, so settings such as AT+CMEE=1 do not carry over to the
        // next one.
        ag_fake.reset();
        BTA_AgEnable(BTA_AG_PARSE, ag_cback);
        ag_pump();
        UINT16 port = connect(c.features, 0x111F);
        ASSERT_NE(port, 0);
        for (auto& b : c.before) send(port, b);
        EXPECT_EQ(send(port, c.line), c.answer);
        BTA_AgDisable();
        ag_pump();
    }
}

TEST_F(AgParse, EnhancedCallControlOnlyAboveVersionOneFour) {
    for (UINT16 version : {0x0104, 0x0105}) {
        SCOPED_TRACE(version);
        ag_fake.reset();
        BTA_AgEnable(BTA_AG_PARSE, ag_cback);
        ag_pump();
        UINT16 port = connect(0x101E2 | 0x80, 0x111F);
        // The version is set after connecting and before AT+CHLD=?, which is when the handler
        // reads it. AT+BRSF=64 gives the peer's side of enhanced call control; the version then
        // decides alone between the two lists.
        scb()->peer_version = version;
        send(port, "AT+BRSF=64\r");
        std::string want = version > 0x0104 ? "(0,1,1x,2,2x,3,4)" : "(0,1,2,3,4)";
        EXPECT_EQ(send(port, "AT+CHLD=?\r"), "\r\n+CHLD: " + want + "\r\n\r\nOK\r\n");
        BTA_AgDisable();
        ag_pump();
    }
}

TEST_F(AgParse, ServiceLevelConnection) {
    UINT16 port = connect(0x101E2, 0x111F);
    ASSERT_NE(port, 0);
    EXPECT_EQ(count(BTA_AG_OPEN_EVT), 1);
    EXPECT_EQ(count(BTA_AG_CONN_EVT), 0);
    // A peer feature value of 0 has no three-way calling, so AT+CMER completes the connection and
    // no AT+CHLD=? is needed.
    send(port, "AT+BRSF=0\r");
    send(port, "AT+CMER=3,0,0,1\r");
    EXPECT_EQ(count(BTA_AG_CONN_EVT), 1);
    EXPECT_TRUE(bta_sys_edge::frame.timers.find(&scb()->timer) == bta_sys_edge::frame.timers.end());
}

TEST_F(AgParse, NoExchangeGivesConnectionAfterTimeout) {
    UINT16 port = connect(0x101E2, 0x111F);
    ASSERT_NE(port, 0);
    auto it = bta_sys_edge::frame.timers.find(&scb()->timer);
    ASSERT_NE(it, bta_sys_edge::frame.timers.end());
    EXPECT_EQ(it->second.type, BTA_AG_SVC_TOUT_EVT);
    EXPECT_EQ(it->second.timeout, 5000);
    EXPECT_EQ(count(BTA_AG_CONN_EVT), 0);
    // The timer is fired by hand, so the test does not wait the five seconds.
    ASSERT_TRUE(ag_fire(&scb()->timer));
    ag_pump();
    EXPECT_EQ(count(BTA_AG_CONN_EVT), 1);
}

TEST_F(AgParse, CommandsReachTheApplication) {
    UINT16 port = connect(0x101E2, 0x111F);
    send(port, "AT+VGS=7\r");
    ASSERT_FALSE(ag_events.empty());
    EXPECT_EQ(ag_events.back().event, BTA_AG_SPK_EVT);
    EXPECT_EQ(ag_events.back().num, 7);
    send(port, "AT+CHLD=2\r");
    EXPECT_EQ(ag_events.back().event, BTA_AG_AT_CHLD_EVT);
    EXPECT_EQ(ag_events.back().str, "2");
    // The "2" after the "1" is read as a call index. This peer has sent no AT+BRSF, so the gateway
    // refuses it.
    EXPECT_EQ(send(port, "AT+CHLD=12\r"), "\r\nERROR\r\n");  // an index needs enhanced call control
    send(port, "ATD>12;\r");
    EXPECT_EQ(ag_events.back().event, BTA_AG_AT_D_EVT);
    // The application gets the argument as sent, with the ">" and the semicolon.
    EXPECT_EQ(ag_events.back().str, ">12;");
}

TEST_F(AgParse, RingRepeatsWithCallerNumber) {
    UINT16 port = connect(0x101E2, 0x111F);
    send(port, "AT+CLIP=1\r");
    tBTA_AG_RES_DATA d;
    memset(&d, 0, sizeof(d));
    strcpy(d.str, "\"5551234\"");
    // The type 129 lies within 128 to 175, so it is passed on unchanged.
    d.num = 129;
    rfc.tx_of[port].clear();
    BTA_AgResult(1, BTA_AG_IN_CALL_RES, &d);
    ag_pump();
    EXPECT_EQ(rfc.tx_of[port], "\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n");
    auto it = bta_sys_edge::frame.timers.find(&scb()->timer);
    ASSERT_NE(it, bta_sys_edge::frame.timers.end());
    EXPECT_EQ(it->second.type, BTA_AG_RING_TOUT_EVT);
    EXPECT_EQ(it->second.timeout, 4000);
    rfc.tx_of[port].clear();
    ASSERT_TRUE(ag_fire(&scb()->timer));
    ag_pump();
    EXPECT_EQ(rfc.tx_of[port], "\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n");
    // Answering the call has to stop the repeat timer, or the peer would go on ringing during the
    // call.
    BTA_AgResult(1, BTA_AG_IN_CALL_CONN_RES, nullptr);
    ag_pump();
    EXPECT_TRUE(bta_sys_edge::frame.timers.find(&scb()->timer) == bta_sys_edge::frame.timers.end());
}

TEST_F(AgParse, InBandRingWaitsForAudio) {
    UINT16 port = connect(0x101E2 | 0x8, 0x111F);
    send(port, "AT+BRSF=0\r");
    send(port, "AT+CMER=3,0,0,1\r");  // service level up: SCO may be taken
    rfc.tx_of[port].clear();
    tBTA_AG_RES_DATA d;
    memset(&d, 0, sizeof(d));
    BTA_AgResult(1, BTA_AG_IN_CALL_RES, &d);
    ag_pump();
    EXPECT_EQ(rfc.tx_of[port], "\r\n+CIEV: 2,1\r\n");  // no RING before SCO
    ASSERT_FALSE(ag_fake.sco_create.empty());
    EXPECT_TRUE(ag_fake.sco_create.back().first);
    // SCO is marked up before the connect callback, which lets the held RING go out.
    ag_fake.sco_up[bta_ag_cb.sco.cur_idx] = true;
    ag_fake.sco_conn(bta_ag_cb.sco.cur_idx);
    ag_pump();
    EXPECT_EQ(rfc.tx_of[port], "\r\n+CIEV: 2,1\r\n\r\nRING\r\n");
}

TEST_F(AgParse, LongCallerNumberIsCut) {
    UINT16 port = connect(0x101E2, 0x111F);
    send(port, "AT+CLIP=1\r");
    tBTA_AG_RES_DATA d;
    memset(&d, 0, sizeof(d));
    // 513 digits leave no room for ",145", so the number must lose its end while the type stays
    // whole.
    memset(d.str, '7', 513);
    d.num = 145;
    BTA_AgResult(1, BTA_AG_IN_CALL_RES, &d);
    ag_pump();
    std::string clip = scb()->clip;
    EXPECT_LT(clip.size(), sizeof(scb()->clip));
    EXPECT_EQ(clip.substr(clip.size() - 4), ",145");
    EXPECT_EQ(clip.find_first_not_of('7'), clip.size() - 4);
}

TEST_F(AgParse, HeadsetGainAndKeypad) {
    UINT16 port = connect(0x101E2, 0x1112);
    ASSERT_NE(port, 0);
    // No AT exchange is needed here, unlike on the hands-free server.
    EXPECT_EQ(count(BTA_AG_CONN_EVT), 1);  // a headset is connected at once
    EXPECT_EQ(send(port, "AT+CKPD=200\r"), "\r\nOK\r\n");
    EXPECT_EQ(ag_events.back().event, BTA_AG_AT_CKPD_EVT);
    EXPECT_EQ(send(port, "AT+CKPD=199\r"), "\r\nERROR\r\n");
    tBTA_AG_RES_DATA d;
    memset(&d, 0, sizeof(d));
    d.num = 9;
    rfc.tx_of[port].clear();
    BTA_AgResult(1, BTA_AG_SPK_RES, &d);
    ag_pump();
    // The headset form has "=" where a hands-free peer would get ":".
    EXPECT_EQ(rfc.tx_of[port], "\r\n+VGS= 9\r\n");
}

TEST_F(AgParse, ThirdRegistrationIsRefused) {
    const char* names[2] = {"a", "b"};
    for (int i = 0; i < 3; i++) BTA_AgRegister(BTA_HFP_SERVICE_MASK, 0, 0, names, (UINT8)i);
    ag_pump();
    EXPECT_EQ(count(BTA_AG_REGISTER_EVT), 2);
}

TEST_F(AgParse, OutOfRangeEventChangesNothing) {
    connect(0x101E2, 0x111F);
    UINT8 st = scb()->state;
    // The message is built by hand to carry an event number outside the gateway's own range. After
    // bta_sys_sendmsg the buffer belongs to the receiver and is not touched again.
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    p->event = 0x0517;
    p->layer_specific = 1;
    bta_sys_sendmsg(p);
    ag_pump();
    EXPECT_EQ(scb()->state, st);
}

}  // namespace
