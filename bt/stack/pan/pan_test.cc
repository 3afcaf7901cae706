// The PAN core over BNEP and a stand-in L2CAP: role records, the role pairs accepted and
// refused, UUIDs of every size, and a NAP's forwarding between two PANU connections.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bnep_test_stubs.h"
#include "gki_test_env.h"
#include "pan_int.h"

namespace {
typedef std::vector<UINT8> Bytes;

const BD_ADDR kB = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0b};
const BD_ADDR kC = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0c};
const BD_ADDR kD = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0d};

struct St {
    UINT16 handle;
    tPAN_RESULT result;
    UINT8 local, remote;
};
struct Up {
    UINT16 handle;
    Bytes src, dst;
    Bytes payload;
    BOOLEAN forward;
};
std::vector<St> g_st;
std::vector<Up> g_up;
std::vector<std::pair<Bytes, BOOLEAN>> g_bridge;

void on_state(UINT16 h, BD_ADDR, tPAN_RESULT r, BOOLEAN, UINT8 l, UINT8 rm) {
    g_st.push_back({h, r, l, rm});
}
void on_bridge(BD_ADDR a, BOOLEAN on) {
    g_bridge.push_back({Bytes(a, a + 6), on});
}
void on_data(UINT16 h, BD_ADDR src, BD_ADDR dst, UINT16, BT_HDR* p_buf, BOOLEAN, BOOLEAN fwd) {
    const UINT8* p = (const UINT8*)(p_buf + 1) + p_buf->offset;
    g_up.push_back({h, Bytes(src, src + 6), Bytes(dst, dst + 6), Bytes(p, p + p_buf->len), fwd});
    GKI_freebuf(p_buf);
}

BT_HDR* buf_of(const Bytes& b) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 20 + b.size()));
    p->offset = 20;
    p->len = (UINT16)b.size();
    p->event = p->layer_specific = 0;
    memcpy((UINT8*)(p + 1) + 20, b.data(), b.size());
    return p;
}

// the security levels granted, as "orig|term service channel level"
std::vector<std::string> levels() {
    std::vector<std::string> out;
    for (auto& l : bt_edge::btm.levels) {
        char b[64];
        snprintf(b, sizeof b, "%s %u 0x%04x %u", l.orig ? "orig" : "term", l.service_id, (unsigned)l.mx_chan,
                 l.level);
        out.push_back(b);
    }
    return out;
}

Bytes setup_req(const Bytes& uuids) {
    Bytes b = {0x01, 0x01, (UINT8)(uuids.size() / 2)};
    b.insert(b.end(), uuids.begin(), uuids.end());
    return b;
}

class PanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        bnep_edges_reset();
        g_st.clear();
        g_up.clear();
        g_bridge.clear();
        BNEP_Init();
        ASSERT_TRUE(bt_edge::btu_timers_fire(&bnep_cb.bnep_tle));
        PAN_Init();
        tPAN_REGISTER reg = {on_state, on_bridge, NULL, on_data, NULL, NULL, NULL};
        PAN_Register(&reg);
        ASSERT_NE(nullptr, bt_edge::l2ca_registered(BNEP_PSM));
    }
    void TearDown() override { PAN_SetRole(0, NULL, NULL, NULL, NULL); }
    // a peer connects on channel cid and sends its setup request; returns the answer
    Bytes incoming(const BD_ADDR peer, UINT16 cid, const Bytes& req) {
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectInd_Cb((UINT8*)peer, cid, BNEP_PSM, 1);
        l2c_cfg_info cfg{};
        cfg.mtu_present = TRUE;
        cfg.mtu = 1691;
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigInd_Cb(cid, &cfg);
        l2c_cfg_info ok{};
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigCfm_Cb(cid, &ok);
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DataInd_Cb(cid, buf_of(req));
        auto& w = bt_edge::l2ca.writes[cid];
        return w.empty() ? Bytes{} : w.back();
    }
    void rx(UINT16 cid, const Bytes& b) {
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DataInd_Cb(cid, buf_of(b));
    }
};

const Bytes kOk = {0x01, 0x02, 0x00, 0x00};

TEST_F(PanTest, RoleRecords) {
    EXPECT_EQ(PAN_FAILURE, PAN_SetRole(8, NULL, NULL, NULL, NULL));
    UINT8 mask[3] = {0, 0, 0x12};
    ASSERT_EQ(PAN_SUCCESS, PAN_SetRole(PAN_ROLE_NAP_SERVER | PAN_ROLE_CLIENT, mask, NULL, NULL, "Mine"));
    ASSERT_EQ(2u, bt_edge::sdp_api.records.size());
    auto& nap = bt_edge::sdp_api.records[pan_cb.pan_nap_sdp_handle];
    EXPECT_EQ((Bytes{4, 'M', 'i', 'n', 'e', 0}), nap[0x0100]);
    EXPECT_EQ((Bytes{4, 'P', 'u', 'b', 'l', 'i', 'c', ' ', 'N', 'A', 'P', 0}), nap[0x0101]);
    EXPECT_EQ((Bytes{1, 0, 1}), nap[0x030A]);
    EXPECT_EQ((Bytes{1, 0, 5}), nap[0x030B]);
    EXPECT_EQ((Bytes{1, 0x00, 0x13, 0x12, 0xD0}), nap[0x030C]);
    EXPECT_EQ((Bytes{1, 0xFF}), nap[0x0008]);
    EXPECT_EQ((Bytes{6,    0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x0F, 0x35, 0x0E, 0x19, 0x00,
                     0x0F, 0x09, 0x01, 0x00, 0x35, 0x06, 0x09, 0x08, 0x00, 0x09, 0x08, 0x06}),
              nap[0x0004]);
    auto& panu = bt_edge::sdp_api.records[pan_cb.pan_user_sdp_handle];
    EXPECT_EQ((Bytes{4, 'P', 'A', 'N', ' ', 'U', 's', 'e', 'r', ' ', 'S', 'e', 'r', 'v', 'i', 'c', 'e', 0}),
              panu[0x0100]);
    EXPECT_EQ((Bytes{1, 0, 0}), panu[0x030A]);
    EXPECT_EQ(0u, panu.count(0x030B));
    EXPECT_EQ((std::vector<std::string>{"orig 27 0x1116 18", "term 27 0x1116 18", "orig 25 0x1115 0",
                                        "term 25 0x1115 0"}),
              levels());
    // switching the PANU role off deletes its record only
    ASSERT_EQ(PAN_SUCCESS, PAN_SetRole(PAN_ROLE_NAP_SERVER, mask, NULL, NULL, NULL));
    EXPECT_EQ(1u, bt_edge::sdp_api.records.size());
    EXPECT_EQ(0u, pan_cb.pan_user_sdp_handle);
}

TEST_F(PanTest, IncomingUuidsAndRoles) {
    ASSERT_EQ(PAN_SUCCESS, PAN_SetRole(PAN_ROLE_NAP_SERVER, NULL, NULL, NULL, NULL));
    const Bytes base_nap = {0, 0, 0x11, 0x16, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    const Bytes base_panu = {0, 0, 0x11, 0x15, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    Bytes other_base = base_panu;
    other_base[15] = 0xFC;
    struct Case {
        Bytes uuids;  // local then remote
        Bytes answer;
    } cases[] = {
        {{0x11, 0x15, 0x11, 0x15}, {0x01, 0x02, 0x00, 0x01}},  // a local PANU: only NAP is on
        {{0x11, 0x17, 0x11, 0x15}, {0x01, 0x02, 0x00, 0x01}},  // GN likewise
        {{0x11, 0x16, 0x11, 0x20}, {0x01, 0x02, 0x00, 0x02}},  // a remote outside the roles
        {{0x00, 0x00, 0x11, 0x16, 0x00, 0x01, 0x11, 0x15},
         {0x01, 0x02, 0x00, 0x02}},  // a 32-bit with an upper half
        {[&] {
             Bytes b = base_nap;
             b.insert(b.end(), other_base.begin(), other_base.end());
             return b;
         }(),
         {0x01, 0x02, 0x00, 0x02}},
        {[&] {
             Bytes b = base_nap;
             b.insert(b.end(), base_panu.begin(), base_panu.end());
             return b;
         }(),
         kOk},
    };
    UINT16 cid = 0x50;
    for (auto& c : cases) {
        SCOPED_TRACE(cid);
        EXPECT_EQ(c.answer, incoming(kB, cid, setup_req(c.uuids)));
        if (c.answer != kOk) bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DisconnectInd_Cb(cid, FALSE);
        cid++;
    }
    ASSERT_EQ(1u, g_st.size());
    EXPECT_EQ(PAN_SUCCESS, g_st[0].result);
    EXPECT_EQ(PAN_ROLE_NAP_SERVER, g_st[0].local);
    EXPECT_EQ(PAN_ROLE_CLIENT, g_st[0].remote);
    EXPECT_EQ((std::vector<std::pair<Bytes, BOOLEAN>>{{Bytes(kB, kB + 6), TRUE}}), g_bridge);
}

TEST_F(PanTest, NapForwardsBetweenItsUsers) {
    ASSERT_EQ(PAN_SUCCESS, PAN_SetRole(PAN_ROLE_NAP_SERVER, NULL, NULL, NULL, NULL));
    ASSERT_EQ(kOk, incoming(kB, 0x40, setup_req({0x11, 0x16, 0x11, 0x15})));
    ASSERT_EQ(kOk, incoming(kC, 0x41, setup_req({0x11, 0x16, 0x11, 0x15})));
    ASSERT_EQ(2u, g_st.size());
    bt_edge::l2ca.writes.clear();
    // a broadcast from B goes to C (source B kept) and up with forward true
    rx(0x40, {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x06, 0x01, 0x02});
    ASSERT_EQ(1u, bt_edge::l2ca.writes[0x41].size());
    EXPECT_EQ((Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x11, 0x22, 0x00, 0x00, 0x0b, 0x08, 0x06,
                     0x01, 0x02}),
              bt_edge::l2ca.writes[0x41][0]);
    EXPECT_TRUE(bt_edge::l2ca.writes[0x40].empty());
    ASSERT_EQ(1u, g_up.size());
    EXPECT_TRUE(g_up[0].forward);
    EXPECT_EQ(Bytes(kB, kB + 6), g_up[0].src);
    // a unicast from B to C goes to C only (a source-only header: C is that channel's peer)
    rx(0x40, {0x04, 0x00, 0x11, 0x22, 0x00, 0x00, 0x0c, 0x08, 0x00, 0x45});
    ASSERT_EQ(2u, bt_edge::l2ca.writes[0x41].size());
    EXPECT_EQ((Bytes{0x03, 0x00, 0x11, 0x22, 0x00, 0x00, 0x0b, 0x08, 0x00, 0x45}),
              bt_edge::l2ca.writes[0x41][1]);
    EXPECT_EQ(1u, g_up.size());
    // to this device: up only
    rx(0x41, {0x02, 0x08, 0x00, 0x46});
    ASSERT_EQ(2u, g_up.size());
    EXPECT_EQ((Bytes{0x46}), g_up[1].payload);
    // our own writes: unicast by handle, broadcast to both
    UINT8 d[1] = {7};
    BD_ADDR bc = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(PAN_SUCCESS, PAN_Write(2, (UINT8*)kC, bt_edge::btm.local_addr, 0x0800, d, 1, FALSE));
    EXPECT_EQ((Bytes{0x02, 0x08, 0x00, 7}), bt_edge::l2ca.writes[0x41].back());
    EXPECT_EQ(PAN_SUCCESS, PAN_Write(1, bc, bt_edge::btm.local_addr, 0x0806, d, 1, FALSE));
    EXPECT_EQ(1u, bt_edge::l2ca.writes[0x40].size());
    EXPECT_EQ(4u, bt_edge::l2ca.writes[0x41].size());
    EXPECT_EQ(PAN_FAILURE, PAN_Write(5, (UINT8*)kC, NULL, 0x0800, d, 1, FALSE));
    // closing one calls the bridge off
    EXPECT_EQ(PAN_SUCCESS, PAN_Disconnect(1));
    EXPECT_EQ(Bytes(kB, kB + 6), g_bridge.back().first);
    EXPECT_FALSE(g_bridge.back().second);
    EXPECT_EQ(PAN_FAILURE, PAN_Disconnect(1));
}

TEST_F(PanTest, PanuConnectionsAreExclusive) {
    ASSERT_EQ(PAN_SUCCESS, PAN_SetRole(PAN_ROLE_NAP_SERVER | PAN_ROLE_CLIENT, NULL, NULL, NULL, NULL));
    UINT16 h;
    EXPECT_EQ(PAN_FAILURE, PAN_Connect((UINT8*)kB, PAN_ROLE_GN_SERVER, PAN_ROLE_CLIENT, &h));
    EXPECT_EQ(PAN_FAILURE, PAN_Connect((UINT8*)kB, PAN_ROLE_NAP_SERVER, PAN_ROLE_NAP_SERVER, &h));
    EXPECT_EQ(PAN_FAILURE, PAN_Connect((UINT8*)kB, PAN_ROLE_CLIENT, 3, &h));
    ASSERT_EQ(kOk, incoming(kB, 0x40, setup_req({0x11, 0x16, 0x11, 0x15})));
    ASSERT_EQ(kOk, incoming(kC, 0x41, setup_req({0x11, 0x16, 0x11, 0x15})));
    EXPECT_EQ(PAN_CONN_FAILED_PANU_BUSY, PAN_Connect((UINT8*)kD, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &h));
    EXPECT_EQ(PAN_INVALID_HANDLE, h);
    EXPECT_EQ(PAN_CONN_FAILED_PANU_BUSY, PAN_Connect((UINT8*)kB, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &h));
    // a third user is fine for the NAP, a PANU request is not
    EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x01}), incoming(kD, 0x42, setup_req({0x11, 0x15, 0x11, 0x16})));
    // role 0 closes everything
    ASSERT_EQ(PAN_SUCCESS, PAN_SetRole(0, NULL, NULL, NULL, NULL));
    EXPECT_EQ(0, pan_cb.num_conns);
    EXPECT_TRUE(bt_edge::sdp_api.records.empty());
}

TEST_F(PanTest, PanuConnectsOut) {
    ASSERT_EQ(PAN_SUCCESS, PAN_SetRole(PAN_ROLE_CLIENT, NULL, NULL, NULL, NULL));
    UINT16 h = 0;
    ASSERT_EQ(PAN_SUCCESS, PAN_Connect((UINT8*)kB, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &h));
    EXPECT_EQ(1, h);
    ASSERT_EQ(1u, bt_edge::btm.out_services.size());
    EXPECT_EQ(25, bt_edge::btm.out_services[0]);
    EXPECT_EQ((UINT32)0x1116, bt_edge::btm.out_chans[0]);
    UINT16 cid = bnep_cb.bcb[0].l2cap_cid;
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectCfm_Cb(cid, 0);
    l2c_cfg_info cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1691;
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigInd_Cb(cid, &cfg);
    l2c_cfg_info ok{};
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigCfm_Cb(cid, &ok);
    EXPECT_EQ((Bytes{0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15}), bt_edge::l2ca.writes[cid].back());
    rx(cid, kOk);
    ASSERT_EQ(1u, g_st.size());
    EXPECT_EQ(PAN_ROLE_CLIENT, g_st[0].local);
    EXPECT_TRUE(g_bridge.empty());
    // a PANU's writes go to its one connection whatever the handle
    UINT8 d[1] = {9};
    EXPECT_EQ(PAN_SUCCESS, PAN_Write(6, (UINT8*)kD, NULL, 0x0800, d, 1, FALSE));
    EXPECT_EQ((Bytes{0x04, 0x00, 0x11, 0x22, 0x00, 0x00, 0x0d, 0x08, 0x00, 9}),
              bt_edge::l2ca.writes[cid].back());
    // everything received on a PANU connection goes up, not forward
    rx(cid, {0x03, 0x00, 0x11, 0x22, 0x00, 0x00, 0x0d, 0x08, 0x00, 0x01});
    ASSERT_EQ(1u, g_up.size());
    EXPECT_FALSE(g_up[0].forward);
    // a failed connection is reported with roles 0 and frees the block
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DisconnectInd_Cb(cid, FALSE);
    ASSERT_EQ(2u, g_st.size());
    EXPECT_EQ(BNEP_CONN_DISCONNECTED, g_st[1].result);
    EXPECT_EQ(0, g_st[1].local);
    EXPECT_EQ(0, pan_cb.num_conns);
    EXPECT_EQ(PAN_FAILURE, PAN_Write(1, (UINT8*)kB, NULL, 0x0800, d, 1, FALSE));
}
}  // namespace
