// The gateway's machines over the shared recorded lower edges: two instances sharing the voice link,
// the eSCO retry, closing with SCO up, discovery fall-backs, records, the port's chunks.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bta_ag_test_stubs.h"

namespace {

using bt_edge::sdp_api;
bt_edge::PortRecord& rfc = bt_edge::port;

const BD_ADDR kP1 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
const BD_ADDR kP2 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x02};
const BD_ADDR kHdq = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x03};

class AgSm : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        ag_fake.reset();
        BTA_AgEnable(BTA_AG_PARSE, ag_cback);
        ag_pump();
    }
    void TearDown() override {
        BTA_AgDisable();
        ag_pump();
        ag_fake.reset();
    }
    tBTA_AG_SCB* scb(int h) { return &bta_ag_cb.scb[h - 1]; }
    void reg(int n, UINT32 features = 0x101E2) {
        const char* names[2] = {"Headset Gateway", "Handsfree Gateway"};
        for (int i = 0; i < n; i++) BTA_AgRegister(0x60, 0x36, features, names, (UINT8)i);
        ag_pump();
    }
    // the peer connects on instance h's hands-free server and sets up the service level
    UINT16 incoming(int h, const BD_ADDR peer, UINT16 version = 0x0105) {
        UINT16 port = scb(h)->serv_handle[BTA_AG_HFP];
        rfc.peer_of[port].assign(peer, peer + BD_ADDR_LEN);
        rfc.conns.at(port).mgmt(PORT_SUCCESS, port);
        ag_pump();
        scb(h)->peer_version = version;
        send(port, "AT+BRSF=0\r");
        send(port, "AT+CMER=3,0,0,1\r");
        return port;
    }
    void send(UINT16 port, const std::string& at) {
        rfc.rx_of[port] = at;
        rfc.event_cbs.at(port)(PORT_EV_RXCHAR, port);
        ag_pump();
    }
    // the voice link the controller brought up / took down
    void sco_up(UINT16 idx) {
        ag_fake.sco_up[idx] = true;
        ag_fake.sco_conn(idx);
        ag_pump();
    }
    void sco_down(UINT16 idx) {
        ag_fake.sco_up[idx] = false;
        ag_fake.sco_addr.erase(idx);
        ag_fake.sco_disc(idx);
        ag_pump();
    }
    int count(UINT8 event) {
        return (int)std::count_if(ag_events.begin(), ag_events.end(),
                                  [&](auto& e) { return e.event == event; });
    }
    int call_index(const std::string& prefix) {
        for (size_t i = 0; i < ag_fake.calls.size(); i++)
            if (ag_fake.calls[i].rfind(prefix, 0) == 0) return (int)i;
        return -1;
    }
    UINT16 connreq(UINT16 idx, UINT8 link_type) {
        tBTM_ESCO_EVT_DATA d;
        memset(&d, 0, sizeof(d));
        d.conn_evt.sco_inx = idx;
        memcpy(d.conn_evt.bd_addr, ag_fake.sco_addr[idx].data(), BD_ADDR_LEN);
        d.conn_evt.link_type = link_type;
        ag_fake.esco_cb(BTM_ESCO_CONN_REQ_EVT, &d);
        return idx;
    }
};

TEST_F(AgSm, AudioOpenOnTheSecondTransfersAfterTheFirstIsDown) {
    reg(2);
    incoming(1, kP1);
    incoming(2, kP2);
    BTA_AgAudioOpen(1);
    ag_pump();
    UINT16 first = scb(1)->sco_idx;
    ASSERT_NE(first, BTM_INVALID_SCO_INDEX);
    sco_up(first);
    ASSERT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
    EXPECT_EQ(count(BTA_AG_AUDIO_OPEN_EVT), 1);

    size_t creates = ag_fake.sco_create.size();
    BTA_AgAudioOpen(2);
    ag_pump();
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CLOSE_XFER_ST);
    EXPECT_EQ(bta_ag_cb.sco.p_xfer_scb, scb(2));
    EXPECT_GE(call_index("sco_remove " + std::to_string(first)), 0);
    EXPECT_EQ(ag_fake.sco_create.size(), creates);  // nothing originated before the disconnect

    sco_down(first);
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
    EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, scb(2));
    ASSERT_FALSE(ag_fake.sco_create.empty());
    EXPECT_TRUE(ag_fake.sco_create.back().first);  // originated
    UINT16 second = scb(2)->sco_idx;
    EXPECT_EQ(0, memcmp(ag_fake.sco_addr[second].data(), kP2, BD_ADDR_LEN));
    // the first was told its audio moved
    EXPECT_NE(std::find(ag_fake.audio.begin(), ag_fake.audio.end(),
                        std::make_pair((UINT16)1, (UINT8)BTA_AG_CO_AUD_STATE_OFF_XFER)),
              ag_fake.audio.end());
    sco_up(second);
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
}

TEST_F(AgSm, IncomingEscoFromTheSecondIsAcceptedAfterTheFirstIsDown) {
    reg(2);
    incoming(1, kP1);
    incoming(2, kP2);
    BTA_AgAudioOpen(1);
    ag_pump();
    UINT16 first = scb(1)->sco_idx;
    sco_up(first);
    UINT16 listening2 = scb(2)->sco_idx;  // the second's listening link
    ASSERT_NE(listening2, BTM_INVALID_SCO_INDEX);
    connreq(listening2, BTM_LINK_TYPE_ESCO);
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_XFER_ST);
    EXPECT_TRUE(ag_fake.esco_rsp.empty());  // kept until the first is down
    sco_down(first);
    ASSERT_EQ(ag_fake.esco_rsp.size(), 1u);
    EXPECT_EQ(ag_fake.esco_rsp[0], std::make_pair((UINT16)0x033F, (UINT8)0));
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
    EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, scb(2));
}

TEST_F(AgSm, RequestsAnsweredByLinkTypeAndAddress) {
    struct Case {
        const UINT8* peer;
        bool hdq;
        bool slc;
        UINT8 link_type;
        UINT16 pkt;
        UINT8 status;
    };
    const std::vector<Case> cases = {
        {kP1, false, true, BTM_LINK_TYPE_ESCO, 0x033F, 0},
        {kP1, false, true, BTM_LINK_TYPE_SCO, 0x03C7, 0},
        {kHdq, true, true, BTM_LINK_TYPE_SCO, 0x03C4, 0},
        {kP1, false, false, BTM_LINK_TYPE_ESCO, 0, 0x0D},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.pkt);
        ag_fake.reset();
        BTA_AgEnable(BTA_AG_PARSE, ag_cback);
        ag_pump();
        reg(1);
        ag_fake.hdq = c.hdq;
        UINT16 port = scb(1)->serv_handle[BTA_AG_HFP];
        rfc.peer_of[port].assign(c.peer, c.peer + BD_ADDR_LEN);
        rfc.conns.at(port).mgmt(PORT_SUCCESS, port);
        ag_pump();
        if (c.slc) {
            send(port, "AT+BRSF=0\r");
            send(port, "AT+CMER=3,0,0,1\r");
        }
        connreq(scb(1)->sco_idx, c.link_type);
        ASSERT_EQ(ag_fake.esco_rsp.size(), 1u);
        EXPECT_EQ(ag_fake.esco_rsp[0].second, c.status);
        if (c.status == 0) {
            EXPECT_EQ(ag_fake.esco_rsp[0].first, c.pkt);
        }
        BTA_AgDisable();
        ag_pump();
    }
}

TEST_F(AgSm, RefusedEscoIsRetriedOnceAsScoWithoutAClose) {
    reg(1);
    incoming(1, kP1, 0x0105);
    BTA_AgAudioOpen(1);
    ag_pump();
    ASSERT_FALSE(ag_fake.esco_mode.empty());
    EXPECT_EQ(ag_fake.esco_mode.back().first, BTM_LINK_TYPE_ESCO);
    EXPECT_TRUE(scb(1)->retry_with_sco_only);
    sco_down(scb(1)->sco_idx);  // it never came up
    EXPECT_EQ(ag_fake.esco_mode.back().first, BTM_LINK_TYPE_SCO);
    EXPECT_TRUE(ag_fake.sco_create.back().first);
    EXPECT_EQ(count(BTA_AG_AUDIO_CLOSE_EVT), 0);
    // the plain SCO attempt failing too is reported
    sco_down(scb(1)->sco_idx);
    EXPECT_EQ(count(BTA_AG_AUDIO_CLOSE_EVT), 1);
}

TEST_F(AgSm, OlderUnitGetsPlainSco) {
    reg(1);
    incoming(1, kP1, 0x0104);
    BTA_AgAudioOpen(1);
    ag_pump();
    ASSERT_FALSE(ag_fake.esco_mode.empty());
    EXPECT_EQ(ag_fake.esco_mode.back().first, BTM_LINK_TYPE_SCO);
    EXPECT_FALSE(scb(1)->retry_with_sco_only);
}

TEST_F(AgSm, CloseWithScoUpClosesScoThenRfcomm) {
    reg(1);
    UINT16 port = incoming(1, kP1);
    BTA_AgAudioOpen(1);
    ag_pump();
    UINT16 idx = scb(1)->sco_idx;
    sco_up(idx);
    ag_fake.calls.clear();
    BTA_AgClose(1);
    ag_pump();
    EXPECT_GE(call_index("sco_remove"), 0);
    EXPECT_LT(call_index("rfc_remove " + std::to_string(port)), 0);  // not before SCO is down
    sco_down(idx);
    int r = call_index("rfc_remove " + std::to_string(port));
    EXPECT_GE(r, 0);
    EXPECT_GT(r, call_index("sco_remove"));
}

TEST_F(AgSm, AudioCloseWithoutALinkDoesNothing) {
    reg(1);
    incoming(1, kP1);
    ag_fake.calls.clear();
    scb(1)->sco_idx = BTM_INVALID_SCO_INDEX;
    BTA_AgAudioClose(1);
    ag_pump();
    EXPECT_LT(call_index("sco_remove"), 0);
}

// a discovery database of records {uuid, channel, version}
struct Rec {
    UINT16 uuid, scn, version;
};
// the records the next search's end finds, each under its own service only
void fill_db(const std::vector<Rec>& recs) {
    static std::vector<tSDP_DISC_REC> r;
    r.assign(recs.size(), tSDP_DISC_REC{});
    sdp_api.db.clear();
    sdp_api.service.clear();
    sdp_api.rfcomm.clear();
    sdp_api.version.clear();
    for (size_t i = 0; i < recs.size(); i++) {
        r[i].p_next_rec = i + 1 < recs.size() ? &r[i + 1] : nullptr;
        sdp_api.db.push_back(&r[i]);
        sdp_api.service[&r[i]] = recs[i].uuid;
        sdp_api.rfcomm[&r[i]] = (UINT8)recs[i].scn;
        sdp_api.version[&r[i]] = recs[i].version;
    }
}

TEST_F(AgSm, DiscoveryFallsBackToTheHeadset) {
    struct Case {
        std::vector<std::vector<Rec>> answers;  // the database each search finds
        std::vector<UINT16> searched;
        int status;  // open status, -1: RFCOMM opened
        UINT8 service;
    };
    const std::vector<Case> cases = {
        {{{{0x111E, 3, 0x0105}}}, {0x111E}, -1, BTA_AG_HFP},
        // a headset whose record is only under 0x1108: found inside the 0x1131 answer
        {{{}, {{0x1108, 4, 0x0102}}}, {0x111E, 0x1131}, -1, BTA_AG_HSP},
        // nothing under 0x1131: searched again as 0x1108
        {{{}, {}, {{0x1108, 5, 0x0100}}}, {0x111E, 0x1131, 0x1108}, -1, BTA_AG_HSP},
        {{{}, {}, {}}, {0x111E, 0x1131, 0x1108}, BTA_AG_FAIL_SDP, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.searched.size());
        ag_fake.reset();
        BTA_AgEnable(BTA_AG_PARSE, ag_cback);
        ag_pump();
        reg(1);
        ag_fake.calls.clear();
        BTA_AgOpen(1, kP1, 0x36, 0x60);
        ag_pump();
        std::vector<UINT16> searched;
        for (auto& db : c.answers) {
            ASSERT_NE(sdp_api.search_cb, nullptr);
            ASSERT_EQ(sdp_api.search_uuids.size(), 1u);
            searched.push_back(sdp_api.search_uuids[0]);
            fill_db(db);
            tSDP_DISC_CMPL_CB* cb = sdp_api.search_cb;
            sdp_api.search_cb = nullptr;
            cb(SDP_SUCCESS);
            ag_pump();
            if (sdp_api.search_cb == nullptr) break;
        }
        EXPECT_EQ(searched, c.searched);
        EXPECT_EQ(scb(1)->p_disc_db, nullptr);
        if (c.status < 0) {
            EXPECT_EQ(scb(1)->conn_service, c.service);
            // the outgoing connection asks for the given security
            int sec = call_index(std::string("sec out id ") + (c.service == BTA_AG_HFP ? "29" : "12") +
                                 " flags 36");
            EXPECT_GE(sec, 0);
            EXPECT_GE(call_index("rfc_create"), sec);
        } else {
            ASSERT_FALSE(ag_events.empty());
            EXPECT_EQ(ag_events.back().event, BTA_AG_OPEN_EVT);
            EXPECT_EQ(ag_events.back().status, c.status);
            EXPECT_EQ(scb(1)->state, BTA_AG_INIT_ST);
        }
        BTA_AgDisable();
        ag_pump();
    }
}

TEST_F(AgSm, CloseDuringDiscoveryFreesTheDatabaseOnTheLateResult) {
    reg(1);
    BTA_AgOpen(1, kP1, 0x36, 0x60);
    ag_pump();
    ASSERT_NE(scb(1)->p_disc_db, nullptr);
    BTA_AgClose(1);
    ag_pump();
    EXPECT_EQ(scb(1)->state, BTA_AG_INIT_ST);
    fill_db({{0x111E, 3, 0x0105}});
    sdp_api.search_cb(SDP_SUCCESS);
    ag_pump();
    EXPECT_EQ(scb(1)->p_disc_db, nullptr);
    EXPECT_EQ(scb(1)->state, BTA_AG_INIT_ST);
    EXPECT_LT(call_index("rfc_create 111f scn 3 client"), 0);
}

TEST_F(AgSm, RecordsOfBothServicesAndTheirRemoval) {
    reg(1);
    ASSERT_EQ(sdp_api.lines.size(), 2u);
    UINT32 hs = bta_ag_cb.profile[BTA_AG_HSP].sdp_handle, hf = bta_ag_cb.profile[BTA_AG_HFP].sdp_handle;
    const std::vector<std::string> want_hf = {
        "protocols 0100 0003:1", "classes 111f 1203",
        "profile 111e 0105",     std::string("attr 0100 type 4:Handsfree Gateway") + '\0',
        "attr 0301 type 1:01",   "attr 0311 type 1:0002",
        "uuids 0005 1002"};
    EXPECT_EQ(sdp_api.lines[hf], want_hf);
    const std::vector<std::string> want_hs = {
        "protocols 0100 0003:2", "classes 1112 1203", "profile 1108 0102",
        std::string("attr 0100 type 4:Headset Gateway") + '\0', "uuids 0005 1002"};
    EXPECT_EQ(sdp_api.lines[hs], want_hs);
    // three-way calling and the codec bit
    ag_fake.reset();
    BTA_AgEnable(BTA_AG_PARSE, ag_cback);
    ag_pump();
    reg(1, 0x101E3 | 0x200);
    EXPECT_EQ(sdp_api.lines[bta_ag_cb.profile[BTA_AG_HFP].sdp_handle][5], "attr 0311 type 1:0023");
    // a second instance keeps the records while the first goes
    reg(1);
    BTA_AgDeregister(1);
    ag_pump();
    EXPECT_EQ(sdp_api.lines.size(), 2u);
    BTA_AgDeregister(2);
    ag_pump();
    EXPECT_TRUE(sdp_api.lines.empty());
    EXPECT_GE(call_index("free_scn 2"), 0);
    EXPECT_GE(call_index("sec_clr 12"), 0);
    EXPECT_GE(call_index("sec_clr 29"), 0);
    EXPECT_GE(call_index("remove_uuid 111f"), 0);
}

TEST_F(AgSm, LongServiceNameIsCut) {
    std::string longname(50, 'n');
    const char* names[2] = {longname.c_str(), "x"};
    BTA_AgRegister(0x20, 0, 0, names, 0);
    ag_pump();
    auto& rec = sdp_api.lines[bta_ag_cb.profile[BTA_AG_HSP].sdp_handle];
    ASSERT_GE(rec.size(), 4u);
    EXPECT_EQ(rec[3], "attr 0100 type 4:" + std::string(35, 'n') + '\0');
}

TEST_F(AgSm, PortIsReadInChunksUntilAShortOne) {
    reg(1);
    UINT16 port = incoming(1, kP1);
    rfc.tx_of[port].clear();
    // the command straddles the first 512-byte read
    std::string junk(505, 'x');
    send(port, junk + "\rAT+VGS=5\r");
    EXPECT_EQ(rfc.tx_of[port], "\r\nOK\r\n");
    EXPECT_TRUE(rfc.rx_of[port].empty());
}

TEST_F(AgSm, CallInTextIsCutIntoPiecesInOrder) {
    reg(1);
    UINT16 port = incoming(1, kP1);
    rfc.tx_of[port].clear();
    std::string text;
    for (int i = 0; i < 2000; i++) text += (char)('a' + i % 26);
    bta_ag_ci_rx_write(1, text.data(), (UINT16)text.size());
    EXPECT_EQ(bta_sys_edge::frame.held.size(), 2u);
    ag_pump();
    EXPECT_EQ(rfc.tx_of[port], text);
}

TEST_F(AgSm, PassThroughHandsRawBytesOutAndSlcReadyConnects) {
    BTA_AgDisable();
    ag_pump();
    ag_fake.reset();
    BTA_AgEnable(BTA_AG_PASS_THROUGH, ag_cback);
    ag_pump();
    reg(1);
    UINT16 port = scb(1)->serv_handle[BTA_AG_HFP];
    ASSERT_NE(rfc.data_cbs[port], nullptr);
    rfc.peer_of[port].assign(kP1, kP1 + BD_ADDR_LEN);
    rfc.conns.at(port).mgmt(PORT_SUCCESS, port);
    ag_pump();
    char at[] = "AT+BRSF=30\r";
    rfc.data_cbs[port](port, at, (UINT16)strlen(at));
    ASSERT_EQ(ag_fake.raw.size(), 1u);
    EXPECT_EQ(ag_fake.raw[0], at);
    EXPECT_EQ(count(BTA_AG_CONN_EVT), 0);
    bta_ag_ci_slc_ready(1);
    ag_pump();
    EXPECT_EQ(count(BTA_AG_CONN_EVT), 1);
}

TEST_F(AgSm, ResultToEveryOpenInstanceOnlyReachesOpenOnes) {
    reg(2);
    UINT16 port = incoming(1, kP1);
    rfc.tx_of[port].clear();
    tBTA_AG_RES_DATA d;
    memset(&d, 0, sizeof(d));
    d.num = 4;
    BTA_AgResult(BTA_AG_HANDLE_ALL, BTA_AG_SPK_RES, &d);
    ag_pump();
    EXPECT_EQ(rfc.tx_of[port], "\r\n+VGS: 4\r\n");
    EXPECT_EQ(scb(2)->state, BTA_AG_INIT_ST);
}

}  // namespace
