// SCO and eSCO links: set-up, incoming requests, changes and release, driven through the
// HCI event layer; the commands checked are the ones that reach the transport's mailbox.
#include "stack_test.h"

namespace {

// Drives the SCO and eSCO calls with hand-built HCI events and checks three results: the commands
// sent, the callbacks made and the record states. The callbacks append short strings to g_calls,
// so a test can check their order as well as their content, and on_esco also copies its data to
// g_evt. The fixture prepares a controller with eSCO and clears both globals before each test. A
// test usually brings up an ACL link, makes a call, reads the commands with sent() or ops(), and
// then feeds the event that answers them.
std::vector<std::string> g_calls;  // "up N" / "down N" / "evt E N ..."
void on_up(UINT16 i) {
    g_calls.push_back("up " + std::to_string(i));
}
void on_down(UINT16 i) {
    g_calls.push_back("down " + std::to_string(i));
}
// Holds the last eSCO event by value, so a test can read it after the callback has returned.
tBTM_ESCO_EVT_DATA g_evt;
void on_esco(UINT8 e, tBTM_ESCO_EVT_DATA* p) {
    g_evt = *p;
    g_calls.push_back("evt " + std::to_string(e));
}
void on_ind(UINT16 i) {
    g_calls.push_back("ind " + std::to_string(i));
}

class Sco : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        // Fifty credits let a test send many commands without feeding a completion for each one.
        btu_cb.cmd_ctrl[0].credits = 50;
        credits_ = 50;
        btm_cb.devcb.local_features[0] = 0xC0; /* hold, sniff */
        btm_cb.esco_supported = 1;
        // The low six bits allow packet types and no EDR bit is set. Expected masks follow from
        // this value: an accepted eSCO request carries 0x003F, a SCO one 0x03C7.
        btm_cb.devcb.btm_sco_pkt_types_supported = 0x003F;
        btm_cb.devcb.local_version.hci_version = 4;
        g_calls.clear();
        memset(&g_evt, 0, sizeof g_evt);
    }
    void TearDown() override {
        // One test installs on_ind. It is taken out before the base class tears down, so it does
        // not answer requests in a later test.
        btm_set_sco_ind_cback(NULL);
        BtmStack::TearDown();
    }
    // an ACL link with handle 0x10 + n to address n, whose features byte 5 is f5
    void acl(UINT8 n, UINT8 f5 = 0xFF) {
        // Connection Complete: status 0, the handle low byte first, the address in reverse byte
        // order, link type 1 (ACL) and no encryption.
        event({0x03, 11, 0, (UINT8)(0x10 + n), 0, n, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
        // The peer's features come in a separate event. f5 is byte 5 counted from zero and decides
        // which EDR eSCO types the stack may ask for.
        event({0x0B, 11, 0, (UINT8)(0x10 + n), 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, f5, 0xFF, 0xFF});
        // Throws away the commands of the link set-up, so the next sent() shows just what the
        // test's own call caused.
        sent();
    }
    static const UINT8* a(UINT8 n) {
        // One buffer for each n, so pointers for different peers can be held together. n must be
        // below 8.
        static BD_ADDR b[8];
        addr(n, b[n]);
        return b[n];
    }
    void conn_req(UINT8 n, UINT8 link_type) {
        // The class of device also travels low byte first: the 0x40 sent last is what the owner
        // reads as dev_class[0].
        event({0x04, 10, n, 0, 0, 0xDC, 0x1B, 0x00, 0x04, 0x02, 0x40, link_type});
    }
    void sync_complete(UINT8 status, UINT16 h, UINT8 n, UINT8 link_type) {
        // After the link type come interval 6, retransmission window 2, both packet lengths 60 and
        // air mode 2. BTM_ReadEScoLinkParms is checked against the 6 and a 60.
        event({0x2C, 17, status, (UINT8)h, (UINT8)(h >> 8), n, 0, 0, 0xDC, 0x1B, 0x00, link_type, 6, 2, 60, 0,
               60, 0, 2});
    }
    void disc_complete(UINT16 h, UINT8 reason) { event({0x05, 4, 0, (UINT8)h, (UINT8)(h >> 8), reason}); }
    static UINT16 u16(const HciCmd& c, size_t i) { return (UINT16)(c.params[i] | (c.params[i + 1] << 8)); }
    static UINT32 u32(const HciCmd& c, size_t i) {
        return (UINT32)c.params[i] | ((UINT32)c.params[i + 1] << 8) | ((UINT32)c.params[i + 2] << 16) |
               ((UINT32)c.params[i + 3] << 24);
    }
};

// The mask in the command mixes two senses: bits in 0x003F allow a type, bits in 0x03C0 forbid an
// EDR type. A peer without EDR eSCO therefore gets 0x003F | 0x03C0 = 0x03FF, and one without 3
// Mb/s that is asked for 0x0008 gets 0x0008 | 0x0280 = 0x0288. SCO mode gives (0x003F & 0x0007) |
// 0x03C0 = 0x03C7. Without eSCO the allowed types move up five bits: (0x0007 & 0x0005) << 5 =
// 0x00A0.
TEST_F(Sco, PacketTypesAskedForFromLocalRequestedAndPeerCapabilities) {
    struct Case {
        const char* what;
        UINT8 esco, hci_version, mode, peer_f5, peer_prefix;
        UINT16 local, requested;
        UINT16 op, sent;
    } cases[] = {
        {"all allowed, peer without EDR eSCO", 1, 4, 2, 0x00, 0, 0x003F, 0x003F, 0x0428, 0x03FF},
        {"peer with both EDR rates", 1, 4, 2, 0xFF, 0, 0x003F, 0x003F, 0x0428, 0x003F},
        {"peer without 3 Mb/s", 1, 4, 2, 0x20, 0, 0x003F, 0x0008, 0x0428, 0x0288},
        {"the local EDR forbids are kept", 1, 4, 2, 0xFF, 0, 0x023F, 0x0038, 0x0428, 0x0238},
        {"default types", 1, 4, 2, 0xFF, 0, 0x003F, 0, 0x0428, 0x003F},
        {"HCI version 2: no EDR bits from the record", 1, 2, 2, 0xFF, 0, 0x033F, 0x0038, 0x0428, 0x0038},
        {"SCO mode keeps HV1-HV3 and forbids EDR", 1, 4, 0, 0xFF, 0, 0x003F, 0x003F, 0x0428, 0x03C7},
        {"headset of the model family: HV3 only", 1, 4, 2, 0xFF, 1, 0x003F, 0x003F, 0x0428, 0x0004},
        {"no eSCO: Add SCO with the HV bits shifted", 0, 4, 2, 0xFF, 0, 0x0007, 0x0005, 0x0407, 0x00A0},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each row starts from a fresh device manager, so the preceding row's record is gone and
        // index 0 is expected again. The values that SetUp made have to be set once more.
        btm_init();
        btu_cb.cmd_ctrl[0].credits = 50; /* each case's link set-up takes several */
        btm_cb.devcb.state = BTM_DEV_STATE_READY;
        btm_cb.esco_supported = k.esco;
        btm_cb.devcb.local_version.hci_version = k.hci_version;
        btm_cb.devcb.btm_sco_pkt_types_supported = k.local;
        btm_cb.sco_cb.desired_sco_mode = k.mode;
        BD_ADDR peer;
        addr(1, peer);
        // The event and the peer passed to BTM_CreateSco must name the same address; without an
        // ACL link to it the call would answer BTM_UNKNOWN_ADDR.
        if (k.peer_prefix) {
            static const UINT8 hs[6] = {0x02, 0xDB, 0x02, 0x00, 0x00, 0x01};
            memcpy(peer, hs, 6);
            event({0x03, 11, 0, 0x11, 0, 0x01, 0, 0, 0x02, 0xDB, 0x02, 1, 0});
        } else {
            event({0x03, 11, 0, 0x11, 0, 1, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
        }
        event({0x0B, 11, 0, 0x11, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, k.peer_f5, 0xFF, 0xFF});
        sent();
        UINT16 idx = 99;
        ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(peer, TRUE, k.requested, &idx, on_up, on_down));
        EXPECT_EQ(0, idx);
        auto c = sent();
        ASSERT_EQ(1u, c.size());
        EXPECT_EQ(k.op, c[0].op);
        EXPECT_EQ(0x11, u16(c[0], 0));
        // In the eSCO command the mask follows the handle (2 bytes), two bandwidths (8), latency
        // (2), voice setting (2) and retransmission effort (1), so it starts at 15. In Add SCO it
        // comes right after the handle.
        size_t at = k.op == 0x0428 ? 15 : 2;
        EXPECT_EQ(k.sent, u16(c[0], at)) << std::hex << u16(c[0], at);
    }
}

TEST_F(Sco, OriginatedESCOLinkUpChangedAndRemoved) {
    acl(1);
    UINT16 idx = 99;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(1), TRUE, 0x0008, &idx, on_up, on_down));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    ASSERT_EQ(0x0428, c[0].op);
    EXPECT_EQ(8000u, u32(c[0], 2));
    EXPECT_EQ(8000u, u32(c[0], 6));
    EXPECT_EQ(10, u16(c[0], 10));
    EXPECT_EQ(0x0060, u16(c[0], 12));
    EXPECT_EQ(1, c[0].params[14]);
    EXPECT_EQ(0x0008, u16(c[0], 15));
    EXPECT_EQ(1, BTM_GetNumScoLinks());
    cs(0, 0x0428);
    EXPECT_EQ(BTM_BUSY, BTM_CreateSco(a(1), TRUE, 0, &idx, on_up, on_down));  // one per peer
    // A refused call still writes the index, so a caller that keeps its index in the same variable
    // loses it; that is why idx is set back to 0 below.
    EXPECT_EQ(BTM_INVALID_SCO_INDEX, idx);
    idx = 0;
    // Registration is accepted while the record is still connecting, so the owner can have its
    // callback in place before the link is up.
    ASSERT_EQ(BTM_SUCCESS, BTM_RegForEScoEvts(0, on_esco));

    sync_complete(0, 0x0101, 1, 2);
    // Link-up is reported through on_up, although on_esco is registered by now.
    ASSERT_EQ((std::vector<std::string>{"up 0"}), g_calls);
    EXPECT_EQ(0x0101, BTM_ReadScoHandle(0));
    EXPECT_EQ(0x0008, BTM_ReadScoPacketTypes(0));
    EXPECT_TRUE(btm_is_sco_active(0x0101));
    EXPECT_TRUE(btm_is_sco_active_by_bdaddr(a(1)));
    EXPECT_EQ(0, btm_find_scb_by_handle(0x0101));
    tBTM_ESCO_DATA d;
    ASSERT_EQ(BTM_SUCCESS, BTM_ReadEScoLinkParms(0, &d));
    EXPECT_EQ(2, d.link_type);
    EXPECT_EQ(6, d.tx_interval);
    EXPECT_EQ(60, d.rx_pkt_len);
    EXPECT_EQ(0, memcmp(d.bd_addr, a(1), 6));

    tBTM_CHG_ESCO_PARAMS chg = {0x0030, 20, 2};
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ChangeEScoLinkParms(0, &chg));
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0428, c[0].op);
    EXPECT_EQ(0x0101, u16(c[0], 0));  // on the SCO handle
    EXPECT_EQ(20, u16(c[0], 10));
    EXPECT_EQ(2, c[0].params[14]);
    EXPECT_EQ(0x0030, u16(c[0], 15));
    // The caller's structure must come back unchanged, whatever mask the command carried.
    EXPECT_EQ(0x0030, chg.packet_types);
    cs(0, 0x0428);
    // Synchronous Connection Changed for handle 0x0101: interval 12, window 4, receive length 90,
    // transmit length 80. The two lengths differ so that swapping them would show.
    event({0x2D, 9, 0, 0x01, 0x01, 12, 4, 90, 0, 80, 0});
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_EQ("evt 1", g_calls[1]);
    EXPECT_EQ(0, g_evt.chg_evt.sco_inx);
    EXPECT_EQ(12, g_evt.chg_evt.tx_interval);
    EXPECT_EQ(90, g_evt.chg_evt.rx_pkt_len);
    EXPECT_EQ(80, g_evt.chg_evt.tx_pkt_len);

    ASSERT_EQ(BTM_CMD_STARTED, BTM_RemoveSco(0));
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0406, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{0x01, 0x01, 0x13}), c[0].params);
    cs(0, 0x0406);
    disc_complete(0x0101, 0x16);
    EXPECT_EQ("down 0", g_calls.back());
    EXPECT_EQ(0, BTM_GetNumScoLinks());
    EXPECT_EQ(0xFFFF, BTM_ReadScoHandle(0));
    // The reason kept is the 0x16 of the event, not the 0x13 sent in the command. Reading it also
    // clears it, so the second read gives 0xFFFF.
    EXPECT_EQ(0x16, BTM_ReadScoDiscReason());
    EXPECT_EQ(0xFFFF, BTM_ReadScoDiscReason());
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_RemoveSco(0));
}

TEST_F(Sco, RefusalsAndWhatTheRecordsAllow) {
    UINT16 idx;
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_CreateSco(a(1), TRUE, 0, &idx, on_up, on_down));  // no ACL link
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_CreateSco(NULL, TRUE, 0, &idx, on_up, on_down));
    // NULL is refused for an outgoing link but valid for a listener, which then takes a request
    // from anyone.
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(NULL, FALSE, 0, &idx, on_up, on_down));
    EXPECT_EQ(0, idx);
    EXPECT_EQ(BTM_BUSY, BTM_CreateSco(NULL, FALSE, 0, &idx, on_up, on_down));  // one listener for anyone
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(2), FALSE, 0, &idx, on_up, on_down));
    EXPECT_EQ(1, idx);
    // Both records are taken, so a listener for a new peer finds no room.
    EXPECT_EQ(BTM_NO_RESOURCES, BTM_CreateSco(a(3), FALSE, 0, &idx, on_up, on_down));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(0, BTM_GetNumScoLinks());  // listening records are not links
    // a listening record is freed at once
    EXPECT_EQ(BTM_SUCCESS, BTM_RemoveSco(0));
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_RemoveSco(0));
    // Index 2 is one past the last record.
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_RemoveSco(2));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_RegForEScoEvts(0, on_esco));
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_RegForEScoEvts(2, on_esco));
    tBTM_CHG_ESCO_PARAMS chg = {0x0008, 10, 1};
    // Record 1 is in use but has no link whose parameters could change.
    EXPECT_EQ(BTM_WRONG_MODE, BTM_ChangeEScoLinkParms(1, &chg));
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SetScoPacketTypes(2, 1));
    tBTM_ESCO_DATA d;
    // The 0xAA filling makes the zero checked below meaningful: the call clears its output even
    // when it refuses.
    memset(&d, 0xAA, sizeof d);
    EXPECT_EQ(BTM_WRONG_MODE, BTM_ReadEScoLinkParms(1, &d));
    EXPECT_EQ(0, d.rx_pkt_len);
    EXPECT_EQ(0, memcmp(BTM_ReadScoBdAddr(1), a(2), 6));
    EXPECT_EQ(nullptr, BTM_ReadScoBdAddr(0));
    btm_cb.esco_supported = 0;
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_RegForEScoEvts(1, on_esco));
}

TEST_F(Sco, IncomingRequestsAnsweredByThemselvesOrByTheOwner) {
    UINT16 idx;
    // without an eSCO callback: accepted with the defaults
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(1), FALSE, 0, &idx, on_up, on_down));
    conn_req(1, 2);
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0429, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{1, 0, 0, 0xDC, 0x1B, 0x00}),
              std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 6));
    EXPECT_EQ(8000u, u32(c[0], 6));
    // The accept command starts with a six-byte address where the set-up command has a two-byte
    // handle, so each later field lies four bytes further: voice setting at 16 instead of 12,
    // packet types at 19 instead of 15.
    EXPECT_EQ(0x0060, u16(c[0], 16));
    EXPECT_EQ(0x003F, u16(c[0], 19));
    // An accepted request counts as a link at once, before the controller reports it up.
    EXPECT_EQ(1, BTM_GetNumScoLinks());
    sync_complete(0, 0x0102, 1, 2);
    EXPECT_EQ((std::vector<std::string>{"up 0"}), g_calls);
    // a SCO request is cut to HV1-HV3 with every EDR type forbidden
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(2), FALSE, 0, &idx, on_up, on_down));
    conn_req(2, 0);
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x03C7, u16(c[0], 19));
    // nobody listens for the third: rejected with limited resources
    conn_req(3, 2);
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x042A, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{3, 0, 0, 0xDC, 0x1B, 0x00, 0x0D}), c[0].params);
}

TEST_F(Sco, TheOwnersCallbackAnswersAndAFailedLinkListensAgain) {
    UINT16 idx;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(1), FALSE, 0, &idx, on_up, on_down));
    ASSERT_EQ(BTM_SUCCESS, BTM_RegForEScoEvts(idx, on_esco));
    conn_req(1, 2);
    // With an eSCO callback registered nothing is answered automatically; the controller waits
    // until the owner calls BTM_EScoConnRsp.
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ((std::vector<std::string>{"evt 2"}), g_calls);
    EXPECT_EQ(2, g_evt.conn_evt.link_type);
    EXPECT_EQ(0x40, g_evt.conn_evt.dev_class[0]);
    BTM_EScoConnRsp(idx, 0x0E, NULL);
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x042A, c[0].op);
    // The owner's status goes out as the reject reason, right after the six address bytes.
    EXPECT_EQ(0x0E, c[0].params[6]);
    BTM_EScoConnRsp(idx, 0, NULL);  // no request waits now: nothing
    EXPECT_TRUE(sent().empty());
    // the next request is accepted with the owner's parameters; the link fails and the
    // record listens again
    conn_req(1, 2);
    tBTM_ESCO_PARAMS mine = {16000, 16000, 12, 0x0063, 0x0008, 2};
    BTM_EScoConnRsp(idx, 0, &mine);
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(16000u, u32(c[0], 6));
    EXPECT_EQ(0x0063, u16(c[0], 16));
    EXPECT_EQ(0x0008, u16(c[0], 19));
    // accepted, so the record is connecting: a failure frees it
    sync_complete(0x0D, 0, 1, 2);
    EXPECT_EQ("down 0", g_calls.back());
    EXPECT_EQ(0, BTM_GetNumScoLinks());
    // an application that takes any request
    btm_set_sco_ind_cback(on_ind);
    conn_req(4, 0);
    // No listener was set up for this peer. The request takes the free record 0, and the
    // application gets the index with no automatic answer.
    EXPECT_EQ("ind 0", g_calls.back());
    EXPECT_TRUE(sent().empty());
    // The peer's address is already in the record, so the application can learn from the index
    // alone who is asking.
    EXPECT_EQ(0, memcmp(BTM_ReadScoBdAddr(0), a(4), 6));
}

TEST_F(Sco, ARequestWaitsForTheLinkToLeaveSniffEvenWhenTheModeChangeFails) {
    acl(1);
    event({0x14, 6, 0, 0x11, 0, 2, 0x20, 0});  // the link is in sniff
    sent();
    UINT16 idx;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(1), TRUE, 0, &idx, on_up, on_down));
    EXPECT_EQ(0, idx);
    EXPECT_EQ(SCO_ST_PEND_UNPARK, btm_cb.sco_cb.sco_db[0].state);
    EXPECT_EQ((std::vector<UINT16>{0x0804}), ops());  // the power manager leaves sniff
    // The mode change reports failure and the link is still in sniff. The held request must go out
    // all the same, or the record would stay in SCO_ST_PEND_UNPARK.
    event({0x14, 6, 0x0C, 0x11, 0, 2, 0x20, 0});
    EXPECT_EQ((std::vector<UINT16>{0x0428}), ops());
    EXPECT_EQ(SCO_ST_CONNECTING, btm_cb.sco_cb.sco_db[0].state);
}

TEST_F(Sco, ARoleSwitchPendingHoldsTheRequestUntilTheRoleChange) {
    acl(1);
    UINT16 idx;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(1), TRUE, 0, &idx, on_up, on_down));
    sent();
    sync_complete(0x32, 0, 1, 2);
    // Status 0x32 puts the record on hold instead of failing it, so the owner hears nothing. The
    // set-up is sent again once the role change on ACL handle 0x11 is reported.
    EXPECT_EQ(SCO_ST_PEND_ROLECHANGE, btm_cb.sco_cb.sco_db[0].state);
    EXPECT_TRUE(g_calls.empty());
    btm_sco_chk_pend_rolechange(0x11);
    EXPECT_EQ((std::vector<UINT16>{0x0428}), ops());
    // a collision leaves the record as it is; another failure frees it
    sync_complete(0x23, 0, 1, 2);
    EXPECT_EQ(SCO_ST_CONNECTING, btm_cb.sco_cb.sco_db[0].state);
    sync_complete(0x04, 0, 1, 2);
    EXPECT_EQ((std::vector<std::string>{"down 0"}), g_calls);
    // an ACL role switch under way holds a new request too
    btm_cb.acl_db[btm_handle_to_acl_index(0x11)].rs_st = 1;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(1), TRUE, 0, &idx, on_up, on_down));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(SCO_ST_PEND_ROLECHANGE, btm_cb.sco_cb.sco_db[0].state);
    EXPECT_EQ(BTM_SUCCESS, BTM_RemoveSco(idx));  // not yet asked for: freed at once
}

TEST_F(Sco, ASCOOnlyControllerAppliesThePacketTypesAgainWhenAListenerConnects) {
    btm_cb.esco_supported = 0;
    btm_cb.devcb.btm_sco_pkt_types_supported = 0x0007;
    ASSERT_EQ(BTM_SUCCESS, BTM_SetEScoMode(2, NULL));
    // The call succeeds, yet the mode stays at 0 because this controller cannot do eSCO.
    EXPECT_EQ(0, btm_cb.sco_cb.desired_sco_mode);  // eSCO is not there
    tBTM_ESCO_PARAMS d;
    EXPECT_EQ(0, btm_read_def_esco_mode(&d));
    EXPECT_EQ(0x0007, d.packet_types);
    EXPECT_EQ(0, d.retrans_effort);
    UINT16 idx;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a(1), FALSE, 0x0004, &idx, on_up, on_down));
    conn_req(1, 0);
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0429, c[0].op);  // answered, without eSCO, with the HCI 1.2+ command
    // This link comes up through Connection Complete with link type 0, not through the synchronous
    // event of the other tests.
    event({0x03, 11, 0, 0x21, 0, 1, 0, 0, 0xDC, 0x1B, 0x00, 0, 0});
    EXPECT_EQ((std::vector<std::string>{"up 0"}), g_calls);
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x040F, c[0].op);
    // Handle 0x0021, then the local types in the older layout: 0x0007 << 5 = 0x00E0.
    EXPECT_EQ((std::vector<UINT8>{0x21, 0, 0xE0, 0}), c[0].params);
    EXPECT_EQ(0, btm_cb.sco_cb.sco_db[0].esco.data.link_type);
}

TEST_F(Sco, DefaultModeAndTheVoicePathVendorCommands) {
    tBTM_ESCO_PARAMS p = {1, 2, 3, 4, 0x0038, 5};
    BTM_SetEScoMode(2, &p);
    tBTM_ESCO_PARAMS d;
    EXPECT_EQ(2, btm_read_def_esco_mode(&d));
    EXPECT_EQ(0, memcmp(&p, &d, sizeof d));
    // Mode 0 ignores the values in p and returns to the built-in ones, as the reads below show.
    BTM_SetEScoMode(0, &p);
    EXPECT_EQ(0, btm_read_def_esco_mode(&d));
    EXPECT_EQ(8000u, d.tx_bw);
    EXPECT_EQ(0x03F8, d.packet_types);
    EXPECT_EQ(0, d.retrans_effort);

    EXPECT_EQ(BTM_SUCCESS, BTM_SetWBSCodec(2));
    EXPECT_EQ(BTM_SUCCESS, BTM_SetWBSCodec(1));
    auto c = sent();
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ(0xFC7E, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{1, 2, 0}), c[0].params);
    EXPECT_EQ((std::vector<UINT8>{0}), c[1].params);

    // The rows run in order against one remembered setting, and a command goes out just when the
    // path changes: the second 2 in a row sends nothing, and the refused 3 leaves the setting
    // alone. Going from 2 to 0 sends the same bytes as going from 2 to 1.
    struct Step {
        UINT8 codec, result;
        std::vector<UINT8> sent;  // empty: nothing
    } steps[] = {
        {0, BTM_SUCCESS, {}},           {2, BTM_SUCCESS, {0, 1, 1, 1}}, {2, BTM_SUCCESS, {}},
        {3, BTM_ILLEGAL_VALUE, {}},     {1, BTM_SUCCESS, {0, 1, 0, 1}}, {1, BTM_SUCCESS, {}},
        {2, BTM_SUCCESS, {0, 1, 1, 1}}, {0, BTM_SUCCESS, {0, 1, 0, 1}},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.codec);
        EXPECT_EQ(s.result, BTM_ConfigI2SPCM(s.codec));
        c = sent();
        if (s.sent.empty()) {
            EXPECT_TRUE(c.empty());
        } else {
            ASSERT_EQ(1u, c.size());
            EXPECT_EQ(0xFC6D, c[0].op);
            EXPECT_EQ(s.sent, c[0].params);
        }
    }
    EXPECT_EQ(BTM_NO_RESOURCES, BTM_ConfigScoPath(0, NULL, NULL, FALSE));
}

}  // namespace
