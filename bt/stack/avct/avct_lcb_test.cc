// AVCTP connections over a stand-in L2CAP: opening as initiator and acceptor, both sides
// opening at once, the browsing channel's MTU, closing, and the interface's refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "avct_int.h"
#include "btm_int.h"
#include "gki_test_env.h"
#include "l2c_api.h"
#include "l2ca_edge.h"

// The tests push AVCTP from both sides: through the AVCT_ calls from above, and through the two
// L2CAP callback tables, control and browsing, from below. What AVCTP asks of L2CAP collects in
// bt_edge::l2ca, which the g_ references read, and what it reports to its user collects in g_ev
// through ctrl_cback. A channel counts as open once its connect callback and then configure() have
// run, in that order. SetUp clears g_ev and resets the recorder, and tests that walk a table call
// it again for each row.
const l2c_appl_info* avct_l2c_appl_info(BOOLEAN browse);

namespace {
typedef std::vector<UINT8> Bytes;
struct Ev {
    UINT8 h, evt;
    UINT16 result;
};
std::vector<Ev> g_ev;
// what AVCTP asked of L2CAP
auto& g_rsp = bt_edge::l2ca.rsps;  // lcid, result
auto& g_disc = bt_edge::l2ca.discs;
auto& g_dereg = bt_edge::l2ca.deregistered;
auto& g_cfg_rsp_mtu = bt_edge::l2ca.cfg_rsp_mtu;
auto& g_cfg_rsp_result = bt_edge::l2ca.cfg_rsp_result;
auto& g_out = bt_edge::l2ca.out;
auto& g_connects = bt_edge::l2ca.connects;
}  // namespace

void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
    return TRUE;
}
void DispAvct(BT_HDR*, BOOLEAN) {}

namespace {

BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

void ctrl_cback(UINT8 h, UINT8 evt, UINT16 result, BD_ADDR) {
    g_ev.push_back({h, evt, result});
}

class AvctLcb : public ::testing::Test {
  protected:
    const l2c_appl_info* ctl = avct_l2c_appl_info(FALSE);
    const l2c_appl_info* br = avct_l2c_appl_info(TRUE);
    void SetUp() override {
        GKI_init();
        // Registering comes before the reset, so what it asks of L2CAP is not in the record the
        // tests read.
        AVCT_Register(48, 2000, 0);
        avct_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
        g_ev.clear();
        bt_edge::l2ca_reset();
    }
    void TearDown() override {
        // the browsing channel asks for enhanced retransmission
        for (UINT8 mode : bt_edge::l2ca.ertm_modes) EXPECT_EQ(mode, 3);
    }
    UINT8 conn(UINT8 role, UINT8 control = 0, UINT16 pid = 0x110E) {
        tAVCT_CONN_CREATE cc = {ctrl_cback, NULL, pid, role, control};
        UINT8 h = 0xFF;
        // EXPECT is needed here, since ASSERT returns without a value and this method must return
        // a handle.
        EXPECT_EQ(AVCT_CreateConn(&h, &cc, kPeer), AVCT_SUCCESS);
        return h;
    }
    // Runs both halves of L2CAP configuration: the peer's request carrying its MTU, then the
    // peer's answer to ours, zeroed so that its result is 0.
    void configure(const l2c_appl_info* a, UINT16 lcid, UINT16 mtu) {
        l2c_cfg_info c;
        memset(&c, 0, sizeof(c));
        c.mtu_present = TRUE;
        c.mtu = mtu;
        a->pL2CA_ConfigInd_Cb(lcid, &c);
        memset(&c, 0, sizeof(c));
        a->pL2CA_ConfigCfm_Cb(lcid, &c);
    }
    // A result of 0xFFFF matches any result. The search covers everything since g_ev was last
    // cleared, so it shows that an event came, not when.
    bool has(UINT8 evt, UINT16 result = 0xFFFF) {
        for (auto& e : g_ev)
            if (e.evt == evt && (result == 0xFFFF || e.result == result)) return true;
        return false;
    }
};

TEST_F(AvctLcb, RegisterKeepsTheLeastMtus) {
    // Both values lie below the floors: 20 is raised to 48 and 100 to 335.
    AVCT_Register(20, 100, 0);
    EXPECT_EQ(avct_cb.mtu, 48);
    EXPECT_EQ(avct_cb.mtu_br, 335);
    AVCT_Deregister();
    EXPECT_EQ(g_dereg, (std::vector<UINT16>{AVCT_PSM}));  // the browsing PSM stays
}

TEST_F(AvctLcb, InitiatorOpensSendsAndCloses) {
    UINT8 h = conn(AVCT_INT);
    ASSERT_EQ(g_connects, 1);
    ctl->pL2CA_ConnectCfm_Cb(0x40, 0);
    configure(ctl, 0x40, 48);
    ASSERT_TRUE(has(AVCT_CONNECT_CFM_EVT, 0));
    EXPECT_EQ(AVCT_GetPeerMtu(h), 48);
    // a second connection with the same PID on the link is refused
    tAVCT_CONN_CREATE cc = {ctrl_cback, NULL, 0x110E, AVCT_INT, 0};
    UINT8 h2;
    EXPECT_EQ(AVCT_CreateConn(&h2, &cc, kPeer), AVCT_PID_IN_USE);
    // 100 bytes at MTU 48: start (44), continue (47), end (9)
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    p->offset = 16;
    p->len = 100;
    // layer_specific picks the channel: 1 sends on control, and the browsing test below sets 2.
    p->layer_specific = 1;
    ASSERT_EQ(AVCT_MsgReq(h, 3, AVCT_CMD, p), AVCT_SUCCESS);
    ASSERT_EQ(g_out.size(), 3u);
    // Headers fill the packets to the MTU: 44 + 4 and 47 + 1 make 48, and the last has 9 + 1 = 10.
    EXPECT_EQ(g_out[0].b.size(), 48u);
    EXPECT_EQ(g_out[0].b[1], 3);  // packets counted in the start
    EXPECT_EQ(g_out[1].b.size(), 48u);
    EXPECT_EQ(g_out[2].b.size(), 10u);
    EXPECT_EQ(AVCT_MsgReq(h, 0, 0, NULL), AVCT_NO_RESOURCES);
    ASSERT_EQ(AVCT_RemoveConn(h), AVCT_SUCCESS);
    ASSERT_EQ(g_disc.back(), 0x40);
    // AVCT_RemoveConn only asks L2CAP to disconnect. The confirm ends the connection, after which
    // the handle is refused.
    ctl->pL2CA_DisconnectCfm_Cb(0x40, 0);
    EXPECT_TRUE(has(AVCT_DISCONNECT_CFM_EVT));
    EXPECT_EQ(AVCT_RemoveConn(h), AVCT_BAD_HANDLE);
}

TEST_F(AvctLcb, AcceptorTakesThePeersChannel) {
    UINT8 h = conn(AVCT_ACP);
    ctl->pL2CA_ConnectInd_Cb(kPeer, 0x41, AVCT_PSM, 1);
    ASSERT_EQ(g_rsp.back(), (std::pair<UINT16, UINT16>(0x41, 0)));
    configure(ctl, 0x41, 672);
    ASSERT_TRUE(has(AVCT_CONNECT_IND_EVT));
    EXPECT_EQ(g_ev.back().h, h);
    ctl->pL2CA_DisconnectInd_Cb(0x41, TRUE);
    EXPECT_TRUE(has(AVCT_DISCONNECT_IND_EVT));
    // the acceptor is kept for a later connection
    EXPECT_NE(avct_ccb_by_idx(h), nullptr);
}

// Both sides opening at once.
TEST_F(AvctLcb, CollisionTakesTheIncomingChannelWithTheFlagElseRefusesIt) {
    struct {
        UINT8 control;
        UINT16 rsp;
        bool out_dropped;
    } rows[] = {{AVCT_CONTROL_ACCEPT_COLLISION, 0, true}, {0, 4, false}};
    for (auto& r : rows) {
        SetUp();
        UINT8 h = conn(AVCT_INT, r.control);
        ctl->pL2CA_ConnectInd_Cb(kPeer, 0x45, AVCT_PSM, 2);
        ASSERT_EQ(g_rsp.back(), (std::pair<UINT16, UINT16>(0x45, r.rsp)));
        if (!r.out_dropped) continue;
        configure(ctl, 0x45, 100);
        ASSERT_TRUE(has(AVCT_CONNECT_CFM_EVT, 0));
        // our own channel goes as it connects
        ctl->pL2CA_ConnectCfm_Cb(0x40, 0);
        // The whole list is compared, so 0x45, the channel in use, must not have been disconnected
        // too.
        ASSERT_EQ(g_disc, (std::vector<UINT16>{0x40}));
        EXPECT_EQ(AVCT_GetPeerMtu(h), 100);
    }
}

TEST_F(AvctLcb, BrowsingMtuCappedAndSmallRefused) {
    // 2000 is cut to 1689 and the response says so; 1000 is taken as it is, with no MTU in the
    // response; 334 is one short of 335, so it is refused with 335 as the counter-offer and the
    // channel does not open.
    struct {
        UINT16 asked, used, rsp_mtu, result;
        bool opens;
    } rows[] = {{2000, 1689, 1689, 0, true}, {1000, 1000, 0, 0, true}, {334, 0, 335, 1, false}};
    for (auto& r : rows) {
        SetUp();
        UINT8 h = conn(AVCT_INT);
        ctl->pL2CA_ConnectCfm_Cb(0x40, 0);
        configure(ctl, 0x40, 672);
        ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_INT), AVCT_SUCCESS);
        ASSERT_EQ(g_connects, 2);
        br->pL2CA_ConnectCfm_Cb(0x41, 0);
        configure(br, 0x41, r.asked);
        EXPECT_EQ(g_cfg_rsp_mtu.back(), r.rsp_mtu);
        EXPECT_EQ(g_cfg_rsp_result.back(), r.result);
        EXPECT_EQ(has(AVCT_BROWSE_CONN_CFM_EVT, 0), r.opens);
        if (r.opens) {
            EXPECT_EQ(AVCT_GetBrowseMtu(h), r.used);
        }
    }
}

TEST_F(AvctLcb, BrowsingMessageBeforeTheChannelOpensIt) {
    UINT8 h = conn(AVCT_INT);
    ctl->pL2CA_ConnectCfm_Cb(0x40, 0);
    configure(ctl, 0x40, 672);
    AVCT_CreateBrowse(h, AVCT_ACP);  // allowed, not opened
    EXPECT_EQ(g_connects, 1);
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    p->offset = 16;
    p->len = 5;
    p->layer_specific = 2;
    ASSERT_EQ(AVCT_MsgReq(h, 7, AVCT_CMD, p), AVCT_SUCCESS);
    EXPECT_EQ(g_connects, 2);
    // The message waits for the channel and goes out once configuration ends: 5 bytes of payload
    // and a 3-byte header make 8.
    EXPECT_TRUE(g_out.empty());
    br->pL2CA_ConnectCfm_Cb(0x41, 0);
    configure(br, 0x41, 1000);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].b.size(), 8u);
    // Label 7 sits in the high four bits; a single packet and a command leave the rest 0.
    EXPECT_EQ(g_out[0].b[0], 7 << 4);
}

TEST_F(AvctLcb, PeerBrowsingWithoutALinkRefused) {
    br->pL2CA_ConnectInd_Cb(kPeer, 0x44, AVCT_BR_PSM, 3);
    EXPECT_EQ(g_rsp.back(), (std::pair<UINT16, UINT16>(0x44, 4)));
}

}  // namespace
