// ACL links from the controller's events: bring-up, one page at a time, disconnection
// from either side, busy level and the per-link requests.
#include "stack_test.h"

namespace {

std::vector<UINT8> g_bl;  // busy-level events; update events add their level after
tBTM_RSSI_RESULTS g_rssi;
int g_rssi_calls;

void on_busy(tBTM_BL_EVENT_DATA* p) {
    g_bl.push_back(p->event);
    if (p->event == BTM_BL_UPDATE_EVT) g_bl.push_back(p->update.busy_level);
}
void on_rssi(void* p) {
    g_rssi_calls++;
    g_rssi = *(tBTM_RSSI_RESULTS*)p;
}

class Acl : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        btu_cb.cmd_ctrl[0].credits = 50;
        credits_ = 50;  // every command goes out at once
        btm_cb.devcb.local_version.hci_version = 2;
        btm_cb.devcb.local_features[0] = 0xE0; /* role switch, hold, sniff */
        btm_cb.devcb.local_features[1] = 0x01; /* park */
        g_bl.clear();
        g_rssi_calls = 0;
    }
    void TearDown() override {
        BTM_RegBusyLevelNotif(NULL, NULL, 0);
        BtmStack::TearDown();
    }
    void conn_complete(UINT8 status, UINT16 handle, UINT8 n) {
        event({0x03, 11, status, (UINT8)handle, (UINT8)(handle >> 8), n, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
    }
    void features(UINT16 handle, std::vector<UINT8> f) {
        std::vector<UINT8> e = {0x0B, 11, 0, (UINT8)handle, (UINT8)(handle >> 8)};
        e.insert(e.end(), f.begin(), f.end());
        event(e);
    }
    void disc_complete(UINT16 handle, UINT8 reason) {
        event({0x05, 4, 0, (UINT8)handle, (UINT8)(handle >> 8), reason});
    }
    void page(UINT8 n) {
        BD_ADDR a;
        addr(n, a);
        ASSERT_TRUE(btsnd_hcic_create_conn(a, 0xCC18, 1, 0, 0, 1));
    }
    // pages peer n and brings the link up with the given peer features
    void link_up(UINT8 n, UINT16 handle,
                 std::vector<UINT8> f = {0xFF, 0xFF, 0x8D, 0xFE, 0x9B, 0xF9, 0x00, 0x80}) {
        page(n);
        conn_complete(0, handle, n);
        features(handle, f);
    }
};

TEST_F(Acl, LinkIsBroughtUpWithItsSettings) {
    BTM_SetDefaultLinkPolicy(0x000F);
    BTM_RegBusyLevelNotif(on_busy, NULL, BTM_BL_UPDATE_MASK);
    page(1);
    EXPECT_EQ(std::vector<UINT16>{HCI_CREATE_CONNECTION}, ops());
    conn_complete(0, 0x0042, 1);
    BD_ADDR a;
    addr(1, a);
    EXPECT_TRUE(BTM_IsAclConnectionUp(a));
    EXPECT_EQ(0x0042, BTM_GetHCIConnHandle(a));
    UINT8 role;
    EXPECT_EQ(BTM_SUCCESS, BTM_GetRole(a, &role));
    EXPECT_EQ(0, role);  // we paged: master
    // clock offset, version, features; security asks the new peer's name, and L2CAP's own
    // report of the link sets the default policy again
    EXPECT_EQ((std::vector<UINT16>{0x041F, 0x041D, 0x041B, 0x0419, 0x080D}), ops());

    event({0x0C, 8, 0, 0x42, 0x00, 0x04, 0x0F, 0x00, 0x34, 0x12});
    event({0x1C, 5, 0, 0x42, 0x00, 0x21, 0x43});  // clock offset
    features(0x0042, {0xFF, 0xFF, 0x8D, 0xFE, 0x9B, 0xF9, 0x00, 0x80});
    auto c = sent();
    ASSERT_EQ(3u, c.size());
    EXPECT_EQ(0x040F, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{0x42, 0x00, 0x18, 0xCC}), c[0].params);
    EXPECT_EQ(0x080D, c[1].op);  // Write Link Policy Settings
    EXPECT_EQ((std::vector<UINT8>{0x42, 0x00, 0x0F, 0x00}), c[1].params);
    EXPECT_EQ(0x0C37, c[2].op);  // Write Link Supervision Timeout: 32000 slots
    EXPECT_EQ((std::vector<UINT8>{0x42, 0x00, 0x00, 0x7D}), c[2].params);

    UINT8 ver;
    UINT16 manu, sub;
    EXPECT_EQ(BTM_SUCCESS, BTM_ReadRemoteVersion(a, &ver, &manu, &sub));
    EXPECT_EQ(4, ver);
    EXPECT_EQ(0x000F, manu);
    EXPECT_EQ(0x1234, sub);
    EXPECT_EQ(0x4321, BTM_ReadClockOffset(a));
    EXPECT_EQ(0xCC18, BTM_ReadPacketTypes(a));
    ASSERT_NE(nullptr, BTM_ReadRemoteFeatures(a));
    EXPECT_EQ(0x8D, BTM_ReadRemoteFeatures(a)[2]);
    EXPECT_EQ(1, BTM_GetNumAclLinks());
    EXPECT_EQ((std::vector<UINT8>{BTM_BL_CONN_EVT, BTM_BL_UPDATE_EVT, 1}), g_bl);
}

TEST_F(Acl, PacketTypesFollowVersionAndPeerFeatures) {
    struct {
        const char* what;
        UINT8 hci_version;
        std::vector<UINT8> peer;
        UINT16 want;
    } cases[] = {
        {"2.0, multi-slot peer", 2, {0x03, 0, 0, 0, 0, 0, 0, 0}, 0xCC18},
        {"2.0, single-slot peer", 2, {0x00, 0, 0, 0, 0, 0, 0, 0}, 0x0018},
        {"2.0, three-slot only", 2, {0x01, 0, 0, 0, 0, 0, 0, 0}, 0x0C18},
        {"EDR, full EDR peer", 4, {0x03, 0, 0, 0x06, 0x80, 0x01, 0, 0}, 0xCC18},
        {"EDR, peer without EDR", 4, {0x03, 0, 0, 0x00, 0, 0, 0, 0}, 0xFF1E},
        {"EDR, 2 Mb/s single-slot EDR", 4, {0x03, 0, 0, 0x02, 0, 0, 0, 0}, 0xFF1C},
    };
    UINT8 n = 1;
    for (auto& c : cases) {
        btm_cb.devcb.local_version.hci_version = c.hci_version;
        link_up(n, (UINT16)(0x10 + n), c.peer);
        BD_ADDR a;
        addr(n, a);
        EXPECT_EQ(c.want, BTM_ReadPacketTypes(a)) << c.what;
        auto s = sent();
        bool found = false;
        for (auto& h : s)
            if (h.op == 0x040F)
                found =
                    h.params == std::vector<UINT8>{(UINT8)(0x10 + n), 0, (UINT8)c.want, (UINT8)(c.want >> 8)};
        EXPECT_TRUE(found) << c.what;
        disc_complete((UINT16)(0x10 + n), 0x13);
        n++;
    }
}

TEST_F(Acl, LargestPayloadOfTheLinkPacketTypes) {
    link_up(1, 0x20);
    BD_ADDR a, none;
    addr(1, a);
    addr(9, none);
    struct {
        UINT16 mask;
        UINT16 want;
    } cases[] = {
        {0xFF1E, 339},  // every EDR type forbidden, DH5 allowed
        {0xCC18, 1021}, {0x3F1E, 183}, {0x3316, 27}, {0x0000, 0}, {0x330E, 17}, {0x220C, 679},
    };
    for (auto& c : cases) {
        btm_cb.acl_db[btm_handle_to_acl_index(0x20)].pkt_types_mask = c.mask;
        EXPECT_EQ(c.want, btm_get_max_packet_size(a)) << std::hex << c.mask;
    }
    EXPECT_EQ(0, btm_get_max_packet_size(none));
}

TEST_F(Acl, OnePageAtATime) {
    page(1);
    page(2);
    EXPECT_EQ(std::vector<UINT16>{HCI_CREATE_CONNECTION}, ops());  // the second waits
    page(1);
    EXPECT_EQ(std::vector<UINT16>{HCI_CREATE_CONNECTION}, ops());  // the address being paged goes at once
    conn_complete(0, 0x30, 1);
    auto c = sent();
    std::vector<HciCmd> pages;
    for (auto& h : c)
        if (h.op == HCI_CREATE_CONNECTION) pages.push_back(h);
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(2, pages[0].params[0]);  // now peer 2's page
    conn_complete(0x04, 0xFFFF, 2);    // page time-out
    BD_ADDR b;
    addr(2, b);
    EXPECT_FALSE(BTM_IsAclConnectionUp(b));
    EXPECT_FALSE(btm_cb.paging);
    page(3);
    EXPECT_EQ(std::vector<UINT16>{HCI_CREATE_CONNECTION}, ops());
}

TEST_F(Acl, DisconnectionAndLinkLossCleanUp) {
    BTM_RegBusyLevelNotif(on_busy, NULL, 0);
    struct {
        const char* what;
        UINT8 reason;
    } cases[] = {{"peer hung up", 0x13}, {"we hung up", 0x16}, {"link loss", 0x08}};
    UINT8 n = 1;
    for (auto& c : cases) {
        // a peer of its own each time: a known peer's features are not asked again
        link_up(n, 0x40);
        sent();
        BD_ADDR a;
        addr(n++, a);
        ASSERT_TRUE(BTM_IsAclConnectionUp(a)) << c.what;
        g_bl.clear();
        disc_complete(0x40, c.reason);
        EXPECT_FALSE(BTM_IsAclConnectionUp(a)) << c.what;
        EXPECT_EQ(0, BTM_GetNumAclLinks()) << c.what;
        EXPECT_EQ(c.reason, btm_get_acl_disc_reason_code()) << c.what;
        EXPECT_EQ(std::vector<UINT8>{BTM_BL_DISCN_EVT}, g_bl) << c.what;
    }
}

TEST_F(Acl, RemoveSendsDisconnectOnTheLinkHandle) {
    link_up(1, 0x41);
    sent();
    BD_ADDR a;
    addr(1, a);
    EXPECT_EQ(BTM_SUCCESS, btm_remove_acl(a));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0406, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{0x41, 0x00, 0x13}), c[0].params);
}

TEST_F(Acl, FifthLinkIsNotRecordedAndResetTakesAllDown) {
    for (UINT8 n = 1; n <= 5; n++) {
        conn_complete(0, (UINT16)n, n);  // incoming: we are slave
    }
    EXPECT_EQ(4, btm_handle_to_acl_index(5));
    BD_ADDR a;
    addr(5, a);
    EXPECT_FALSE(BTM_IsAclConnectionUp(a));
    addr(4, a);
    EXPECT_TRUE(BTM_IsAclConnectionUp(a));
    UINT8 role;
    BTM_GetRole(a, &role);
    EXPECT_EQ(1, role);
    btm_acl_device_down();
    for (UINT8 n = 1; n <= 4; n++) {
        addr(n, a);
        EXPECT_FALSE(BTM_IsAclConnectionUp(a)) << (int)n;
    }
}

TEST_F(Acl, SupervisionTimeoutIsWrittenOnlyAsMaster) {
    conn_complete(0, 0x50, 1);  // incoming: slave
    features(0x50, {0x03, 0, 0, 0, 0, 0, 0, 0});
    for (auto& h : sent()) EXPECT_NE(0x0C37, h.op);
    BD_ADDR a;
    addr(1, a);
    EXPECT_EQ(BTM_SUCCESS, BTM_SetLinkSuperTout(a, 8000));
    EXPECT_TRUE(ops().empty());
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SetLinkSuperTout((const UINT8*)"\1\2\3\4\5\6", 8000));
}

TEST_F(Acl, LinkPolicyDropsWhatTheControllerLacks) {
    btm_cb.devcb.local_features[0] = 0x80; /* sniff only */
    btm_cb.devcb.local_features[1] = 0;
    link_up(1, 0x51);
    sent();
    BD_ADDR a;
    addr(1, a);
    UINT16 pol = 0x000F;
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetLinkPolicy(a, &pol));
    EXPECT_EQ(0x0004, pol);
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ((std::vector<UINT8>{0x51, 0x00, 0x04, 0x00}), c[0].params);
}

TEST_F(Acl, RssiOneAtATime) {
    link_up(1, 0x60);
    sent();
    BD_ADDR a;
    addr(1, a);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadRSSI(a, on_rssi));
    EXPECT_EQ(BTM_BUSY, BTM_ReadRSSI(a, on_rssi));
    cc(HCI_READ_RSSI, {0, 0x60, 0x00, 0xF6});
    ASSERT_EQ(1, g_rssi_calls);
    EXPECT_EQ(0, g_rssi.status);
    EXPECT_EQ(-10, g_rssi.rssi);
    EXPECT_EQ(0, memcmp(g_rssi.rem_bda, a, 6));
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadRSSI(a, on_rssi));
    cc(HCI_READ_RSSI, {0x02, 0x60, 0x00, 0x00});
    EXPECT_EQ(BTM_ERR_PROCESSING, g_rssi.status);
    EXPECT_EQ(0x02, g_rssi.hci_status);
    BD_ADDR none;
    addr(9, none);
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_ReadRSSI(none, on_rssi));
}

TEST(AclScn, ServerChannelNumbers) {
    memset(btm_cb.btm_scn, 0, sizeof btm_cb.btm_scn);
    EXPECT_EQ(2, BTM_AllocateSCN());
    EXPECT_FALSE(BTM_TryAllocateSCN(2));
    EXPECT_FALSE(BTM_TryAllocateSCN(31));
    EXPECT_FALSE(BTM_TryAllocateSCN(1));
    EXPECT_TRUE(BTM_TryAllocateSCN(3));
    EXPECT_EQ(4, BTM_AllocateSCN());
    for (UINT8 n = 5; n <= 31; n++) EXPECT_EQ(n, BTM_AllocateSCN());
    EXPECT_EQ(0, BTM_AllocateSCN());
    EXPECT_TRUE(BTM_FreeSCN(3));
    EXPECT_FALSE(BTM_FreeSCN(32));
    EXPECT_EQ(3, BTM_AllocateSCN());
}

}  // namespace
