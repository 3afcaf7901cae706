// The HCI command layer: credits, copies and completions, the time-out, event checks.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btm_api.h"
#include "hcimsgs.h"
#include "stack_test.h"

namespace {

int g_handler_calls;

// L2CAP's side of the links, recorded: the ACL link's completion reaches it after security
tBTU_L2C_HANDLERS make_l2c_recorder() {
    tBTU_L2C_HANDLERS h;
    memset(&h, 0, sizeof h);
    h.l2c_link_hci_conn_comp = [](UINT8, UINT16, BD_ADDR) { g_handler_calls++; };
    return h;
}
const tBTU_L2C_HANDLERS l2c_recorder = make_l2c_recorder();

class Hcif : public BtuStack {
  protected:
    void init_layers() override {
        btm_init();
        btu_register_l2c_handlers(&l2c_recorder);
    }
    void SetUp() override {
        BtuStack::SetUp();
        btm_cb_state_up();
    }
    // outside a reset, so that the start-up rule of the credits does not apply
    static void btm_cb_state_up();
    std::vector<UINT16> sent() { return ops(); }
    void event(const std::vector<UINT8>& bytes) {
        bt_edge::hci_event(0, bytes.data(), bytes.size(), GKI_POOL_ID_2);
    }
    void cc(UINT8 credits, UINT16 op, std::vector<UINT8> ret = {0}) {
        std::vector<UINT8> e = {0x0E, (UINT8)(3 + ret.size()), credits, (UINT8)op, (UINT8)(op >> 8)};
        e.insert(e.end(), ret.begin(), ret.end());
        event(e);
    }
    void cs(UINT8 status, UINT8 credits, UINT16 op) {
        event({0x0F, 4, status, credits, (UINT8)op, (UINT8)(op >> 8)});
    }
    tBTU_CMD_CTRL& c0() { return btu_cb.cmd_ctrl[0]; }
};

}  // namespace

#include "btm_int.h"
void Hcif::btm_cb_state_up() {
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
}

namespace {

TEST_F(Hcif, CreditsHoldAndReleaseCommands) {
    btsnd_hcic_read_bd_addr();
    btsnd_hcic_read_local_features();
    btsnd_hcic_read_buffer_size();
    EXPECT_EQ(sent(), std::vector<UINT16>({0x1009}));
    EXPECT_EQ(c0().pending_q.count, 2);
    cc(2, 0x1009, {0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(sent(), std::vector<UINT16>({0x1003, 0x1005}));
    EXPECT_EQ(c0().credits, 0);
    EXPECT_EQ(c0().sent_q.count, 2);
}

TEST_F(Hcif, NopTakesCreditsAndNoCopy) {
    btsnd_hcic_read_bd_addr();
    sent();
    cc(0, 0x0000, {});
    EXPECT_EQ(c0().credits, 0);
    EXPECT_EQ(c0().sent_q.count, 1);
}

TEST_F(Hcif, CompletionMatchesItsOwnCopy) {
    c0().credits = 5;
    btsnd_hcic_read_country_code();
    btsnd_hcic_read_page_tout();
    EXPECT_EQ(sent().size(), 2u);
    cc(5, 0x0C17, {0x00, 0x00, 0x20});  // the second copy
    ASSERT_EQ(c0().sent_q.count, 1);
    BT_HDR* left = (BT_HDR*)GKI_getfirst(&c0().sent_q);
    UINT8* d = (UINT8*)(left + 1) + left->offset;
    EXPECT_EQ(d[0] | (d[1] << 8), 0x1007);
    EXPECT_TRUE(c0().cmd_timer.active);
    cc(5, 0x1007, {0x00, 0x00});
    EXPECT_EQ(c0().sent_q.count, 0);
    EXPECT_FALSE(c0().cmd_timer.active);
}

TEST_F(Hcif, StatusMismatchConsumesTheHeadCopy) {
    c0().credits = 5;
    btsnd_hcic_read_bd_addr();
    sent();
    gki_test::LogCapture log;
    cs(0, 5, 0x0401);
    EXPECT_TRUE(log.has("Event mismatch opcode=401 cmd opcode=1009"));
    EXPECT_EQ(c0().sent_q.count, 0);
}

UINT8 g_vsc_status;
UINT16 g_vsc_len;
int g_vsc_calls;
void vsc_cb(tBTM_VSC_CMPL* r) {
    g_vsc_calls++;
    g_vsc_status = r->p_param_buf[0];
    g_vsc_len = r->param_len;
}

TEST_F(Hcif, TimeoutCompletesTheCommandWith1F) {
    g_vsc_calls = 0;
    UINT8 st_seen = 0xEE;
    static UINT8* p_seen = &st_seen;
    BTM_RegisterForDeviceStatusNotif([](UINT8 s) { *p_seen = s; });
    BTM_VendorSpecificCommand(0x006E, 0, nullptr, vsc_cb);
    btsnd_hcic_read_bd_addr();  // waits for the credit
    EXPECT_EQ(sent(), std::vector<UINT16>({0xFC6E}));
    gki_test::LogCapture log;
    btu_hcif_cmd_timeout(0);
    EXPECT_EQ(g_vsc_calls, 1);
    EXPECT_EQ(g_vsc_status, 0x1F);
    EXPECT_EQ(g_vsc_len, 1);
    EXPECT_EQ(st_seen, BTM_DEV_STATUS_CMD_TOUT);
    EXPECT_TRUE(log.has("# WARNING : BTU HCI(id=0) command timeout. opcode=0xfc6e"));
    EXPECT_EQ(log.count("######################################################################"), 2);
    EXPECT_EQ(sent(), std::vector<UINT16>({0x1009}));  // the next command goes at once
    // a second expiry with nothing waiting only logs
    c0().sent_q.count = 0;
    GKI_init_q(&c0().sent_q);
    btu_hcif_cmd_timeout(0);
    EXPECT_EQ(c0().credits, 1);
}

TEST_F(Hcif, ResetIsNeitherCopiedNorTimed) {
    btm_cb.devcb.state = 0;
    btu_hcif_flush_cmd_queue();
    EXPECT_EQ(c0().credits, 0);
    btsnd_hcic_reset(0);  // the start-up rule lets it out without a credit
    EXPECT_EQ(sent(), std::vector<UINT16>({0x0C03}));
    EXPECT_EQ(c0().sent_q.count, 0);
    EXPECT_FALSE(c0().cmd_timer.active);
}

// Calls of the handlers the events below would reach: the stored-key read's callback, and
// L2CAP's connection handlers, whose stand-ins this test replaces to count them.
void keys_cb(void*) {
    g_handler_calls++;
}

TEST_F(Hcif, ShortEventsAreDropped) {
    // a command waits for its completion, and a stored-key read for its keys
    btsnd_hcic_read_bd_addr();
    ASSERT_EQ(sent(), std::vector<UINT16>({0x1009}));
    ASSERT_EQ(BTM_ReadStoredLinkKey(nullptr, keys_cb), BTM_SUCCESS);
    ASSERT_EQ(c0().credits, 0);
    ASSERT_EQ(c0().sent_q.count, 1);
    g_handler_calls = 0;
    // a Command Complete too short to hold an opcode, a Return Link Keys with no keys and
    // one that claims more keys than it carries: none may reach a handler or crash
    event({0x0E, 1, 1});
    event({0x15, 1, 0});
    event({0x15, 3, 5, 0, 0});
    event({0x03, 2, 0, 1});
    event({0x0E, 200, 1, 2, 3});  // length beyond the buffer's payload
    EXPECT_EQ(g_handler_calls, 0);
    EXPECT_EQ(btm_cb.sco_cb.sco_disc_reason, 0xFFFF);  // nor the SCO link handler
    // the completion handler did not run: no credit came, the copy still waits and the
    // key read stays held
    EXPECT_EQ(c0().credits, 0);
    EXPECT_EQ(c0().sent_q.count, 1);
    EXPECT_EQ(c0().pending_q.count, 1);
    EXPECT_TRUE(sent().empty());

    // whole events of the same kinds do reach them
    std::vector<UINT8> keys = {0x15, 23, 1};
    for (int i = 0; i < 22; i++) keys.push_back((UINT8)i);
    event(keys);
    EXPECT_EQ(g_handler_calls, 1);
    event({0x03, 11, 0, 1, 0, 1, 2, 3, 4, 5, 6, 1, 0});  // an ACL link: security, then L2CAP
    EXPECT_EQ(g_handler_calls, 2);
    const BD_ADDR peer = {6, 5, 4, 3, 2, 1};
    ASSERT_NE(btm_find_dev(peer), nullptr);  // security took the link
    EXPECT_EQ(btm_find_dev(peer)->hci_handle, 1);
    cc(1, 0x1009, {0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(sent(), std::vector<UINT16>({0x0C0D}));  // the credit lets the held key read out
}

TEST_F(Hcif, RefusalsAreLoggedWithOpcodeAndStatus) {
    struct Case {
        bool by_status;
        UINT16 op;
        UINT8 status;
        const char* line;  // nullptr: nothing logged
    } cases[] = {
        {false, 0x1005, 0x12, "HCI(id=0) command 0x1005 refused by the controller: status 0x12"},
        {false, 0xFC01, 0x0C, "HCI(id=0) command 0xfc01 refused by the controller: status 0x0c"},
        {true, 0xFC51, 0x01, "HCI(id=0) command 0xfc51 refused by the controller: status 0x01"},
        {true, 0x0401, 0x0C, "HCI(id=0) command 0x0401 refused by the controller: status 0x0c"},
        {false, 0x1005, 0x00, nullptr},
        {true, 0x0401, 0x00, nullptr},
        {true, 0x0000, 0x01, nullptr},  // a no-op names no command
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        gki_test::LogCapture log;
        if (c.by_status)
            cs(c.status, 1, c.op);
        else
            cc(1, c.op, {c.status});
        if (c.line)
            EXPECT_TRUE(log.has(c.line));
        else
            EXPECT_EQ(log.count("refused by the controller"), 0);
        sent();
    }
}

TEST_F(Hcif, LastBringupReadStopsTheStepTimer) {
    // features accepted: the device is up and the last vendor read leaves no timer behind;
    // features refused: the timer stays to repeat the features step
    for (UINT8 features_status : {0x00, 0x12}) {
        SCOPED_TRACE(features_status);
        btm_cb.devcb.state = BTM_DEV_STATE_WAIT_FEATURES;
        btm_cb.devcb.retry_count = 5;
        btm_get_local_features();
        EXPECT_EQ(sent(), std::vector<UINT16>({0xFC6E}));
        cc(1, 0xFC6E, {0, 1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_EQ(sent(), std::vector<UINT16>({0x1003}));
        cc(1, 0x1003, {features_status, 0xFF, 0xFE, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83});
        EXPECT_EQ(sent(), std::vector<UINT16>({0xFC1D}));
        cc(1, 0xFC1D, {0, 0, 4, 0, 0, 0});
        if (features_status == 0) {
            // the device is up: security switches simple pairing on with its events, then
            // results with RSSI and EIR are asked for and the scans made interlaced
            for (UINT16 op : {0x0C56, 0x0C01, 0x0C45, 0x0C47, 0x0C43}) {
                EXPECT_EQ(sent(), std::vector<UINT16>({op}));
                cc(1, op);
            }
        }
        EXPECT_EQ(sent(), std::vector<UINT16>({0xFC79}));
        EXPECT_TRUE(btm_cb.devcb.reset_timer.active);
        cc(1, 0xFC79, {0, 'Q'});
        EXPECT_EQ(btm_cb.devcb.reset_timer.active != 0, features_status != 0);
        btu_stop_timer(&btm_cb.devcb.reset_timer);
        sent();
    }
}

TEST_F(Hcif, LostLinkTakesTheDeviceDownAndItsReturnResets) {
    static UINT8 seen;
    seen = 0xEE;
    BTM_RegisterForDeviceStatusNotif([](UINT8 s) { seen = s; });
    btsnd_hcic_read_bd_addr();
    btsnd_hcic_read_buffer_size();  // waits for the credit
    EXPECT_EQ(sent(), std::vector<UINT16>({0x1009}));
    EXPECT_TRUE(c0().cmd_timer.active);
    btm_ctrl_link_change(FALSE);
    EXPECT_EQ(seen, BTM_DEV_STATUS_DOWN);
    EXPECT_FALSE(BTM_IsDeviceUp());
    // nothing is left to wait for an answer that cannot come
    EXPECT_EQ(c0().sent_q.count, 0);
    EXPECT_EQ(c0().pending_q.count, 0);
    EXPECT_FALSE(c0().cmd_timer.active);
    EXPECT_FALSE(btm_cb.devcb.reset_timer.active);
    btm_ctrl_link_change(TRUE);
    EXPECT_EQ(sent(), std::vector<UINT16>({0x0C03}));
    EXPECT_TRUE(btm_cb.devcb.reset_timer.active);
    btu_stop_timer(&btm_cb.devcb.reset_timer);
}

}  // namespace
