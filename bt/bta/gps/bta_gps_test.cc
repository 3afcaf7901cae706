// The GPS core power module against the frame's hardware manager in one stack task.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bta_gps_api.h"
#include "bta_sys_int.h"
#include "stack_test.h"

namespace {

// Runs the GPS power module with real message passing. API calls post to the stack task's mailbox,
// pump() feeds the messages to bta_sys_event until none is left, and the callbacks record each
// report in g_ev. A test therefore has to pump after a call before it looks at the results.
struct Ev {
    int who;
    UINT8 evt;
    int status;
};
std::vector<Ev> g_ev;
void cb_a(UINT8 evt, void* p) {
    // -1 lies outside the range of UINT8, so a report without a status cannot be mistaken for one
    // that carries it.
    g_ev.push_back({1, evt, p ? *(UINT8*)p : -1});
}
void cb_b(UINT8 evt, void* p) {
    g_ev.push_back({2, evt, p ? *(UINT8*)p : -1});
}

class Gps : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        bta_sys_init();
        // Messages must go to the task whose mailbox pump() empties.
        bta_sys_cb.task_id = BTU_TASK;
        bta_sys_cb.hw_state = BTA_SYS_HW_ON;
        // Bluetooth is the only active module at the start, so the GPS bit begins clear.
        bta_sys_cb.active_modules = 1u << BTA_SYS_HW_BLUETOOTH;
        g_ev.clear();
    }
    void TearDown() override {
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != nullptr) GKI_freebuf(p);
        BtmStack::TearDown();
    }
    void pump() {
        // Handling a message can post another one. The limit turns an endless exchange into a
        // failure instead of a hang.
        for (int i = 0; i < 100; i++) {
            BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2);
            if (p == nullptr) return;
            bta_sys_event(p);
        }
        FAIL() << "the mailbox never drained";
    }
};

TEST_F(Gps, EnableReportsOnAndAnEnableWithoutCallbackReportsToTheEarlierOne) {
    ASSERT_EQ(BTA_GpsEnable(cb_a), 0);
    pump();
    ASSERT_EQ(g_ev.size(), 1u);
    EXPECT_EQ(g_ev[0].who, 1);
    EXPECT_EQ(g_ev[0].evt, 0);
    EXPECT_EQ(g_ev[0].status, 0);
    EXPECT_NE(bta_sys_cb.active_modules & (1u << BTA_SYS_HW_GPS), 0u);
    // A null callback leaves the stored one in place, so the report goes to cb_a again.
    ASSERT_EQ(BTA_GpsEnable(nullptr), 0);
    pump();
    ASSERT_EQ(g_ev.size(), 2u);
    EXPECT_EQ(g_ev[1].who, 1);
    // a new callback replaces it
    BTA_GpsEnable(cb_b);
    pump();
    ASSERT_EQ(g_ev.size(), 3u);
    EXPECT_EQ(g_ev[2].who, 2);
}

TEST_F(Gps, DisableReportsOffToTheStoredCallback) {
    BTA_GpsEnable(cb_a);
    pump();
    g_ev.clear();
    // Disable returns 1 once the message is posted, the reverse of enable, which returns 0.
    EXPECT_NE(BTA_GpsDisable(), 0);
    pump();
    ASSERT_EQ(g_ev.size(), 1u);
    EXPECT_EQ(g_ev[0].evt, 1);
    EXPECT_EQ(g_ev[0].status, -1);
    EXPECT_EQ(bta_sys_cb.active_modules & (1u << BTA_SYS_HW_GPS), 0u);
}

TEST_F(Gps, AnUnknownEventIsFreedByTheFrame) {
    BTA_GpsEnable(cb_a);
    pump();
    ASSERT_NE(bta_sys_cb.reg[BTA_ID_GPS], nullptr);
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    memset(p, 0, sizeof *p);
    // The module id sits in the upper byte; 7 lies beyond the two events the module defines.
    p->event = (UINT16)(BTA_ID_GPS << 8 | 0x07);
    EXPECT_TRUE(bta_sys_cb.reg[BTA_ID_GPS]->hdl_event(p));
    // The handler returns TRUE to leave the message to its caller. Here the test calls it
    // directly, so the test frees it.
    GKI_freebuf(p);
}

// Nothing in the daemon enables module 4 on its own: the hardware-error recovery, which
// cycles the active modules, never reaches it.
TEST_F(Gps, HardwareErrorRecoveryLeavesAnInactiveGpsCoreAlone) {
    BTA_GpsEnable(cb_a);
    pump();
    BTA_GpsDisable();
    pump();
    // Drops the on and off reports, so that anything found later comes from the recovery.
    g_ev.clear();
    bta_sys_hw_send(BTA_SYS_ERROR_EVT, BTA_SYS_HW_BLUETOOTH);
    pump();
    EXPECT_TRUE(g_ev.empty());
    EXPECT_EQ(bta_sys_cb.active_modules & (1u << BTA_SYS_HW_GPS), 0u);
}

}  // namespace
