// Controller low power: the sleep delay and the BT_WAKE line (through the rfkill node of
// the test root), and the UART speed command.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "btapp_modules.h"
#include "btm_api.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "gki_test_env.h"
#include "hci_edge.h"
#include "hcisu.h"
#include "upio.h"

UINT8 hcilp_sleep_state_for_test(void);
BOOLEAN HCILP_IsEnabled(void);

namespace {

std::string wake_node() {
    std::ifstream f(gki_test::root() + "/sys/class/rfkill/rfkill1/state");
    std::string s;
    std::getline(f, s);
    return s;
}

class Lp : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string d = gki_test::root() + "/sys/class/rfkill/rfkill1";
        ASSERT_EQ(system(("mkdir -p " + d).c_str()), 0);
        std::ofstream(d + "/state") << "x";
        std::ofstream(d + "/type") << "bt_wake";
        bt_edge::adopt_stack_task();
        bt_edge::fresh_btu();
        btm_init();
        gki_cb.task[HCI_TASK].sync_made = 0;
        btu_cb.cmd_ctrl[0].credits = 10;
        UPIO_Init(nullptr);
        HCILP_Init(0);
        GKI_init_timer_list(&hcisu_quick_timer_queue);
    }
    void TearDown() override {
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        gki_cb.task[HCI_TASK].state = TASK_DEAD;
        GKI_init();
    }
    // The controller answers the sleep-mode command with the given status.
    std::vector<UINT8> complete_last(UINT8 status) {
        std::vector<UINT8> cmd;
        bt_edge::take_hci_out([&](BT_HDR* p) {
            if (bt_edge::is_cmd(p)) cmd = bt_edge::hci_bytes(p);
        });
        if (cmd.size() >= 2) {
            UINT8 ev[6] = {0x0E, 4, 1, cmd[0], cmd[1], status};
            bt_edge::hci_event(0, ev, sizeof ev, GKI_POOL_ID_2);
        }
        return cmd;
    }
    UINT8 cfg(UINT8 mode, UINT8 idle) {
        UINT8 c[14] = {0, mode, idle, 2, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
        memcpy(cfg_, c, sizeof c);
        return 0;
    }
    UINT8 cfg_[14];
};

int g_result = -1;
void result_cb(UINT8 r) {
    g_result = r;
}

TEST_F(Lp, EnableSendsSleepModeAndTheHandshakeMovesTheWakeLine) {
    cfg(1, 2);
    g_result = -1;
    HCILP_Enable(cfg_, result_cb);
    auto cmd = complete_last(0);
    EXPECT_EQ(cmd, std::vector<UINT8>({0x27, 0xFC, 10, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(g_result, 0);
    EXPECT_TRUE(HCILP_IsEnabled());
    HCILP_WakeupBTDevice();  // before a write: asserted (active low: "1" into the node)
    EXPECT_EQ(wake_node(), "1");
    HCILP_AllowBTDeviceSleep();  // the write is not done yet
    EXPECT_EQ(hcilp_sleep_state_for_test(), 1);
    HCILP_IsTxDoneCplted(1);  // now the 5-tick delay runs
    EXPECT_EQ(hcilp_sleep_state_for_test(), 2);
    ASSERT_NE(hcisu_quick_timer_queue.first, nullptr);
    EXPECT_EQ(hcisu_quick_timer_queue.first->ticks, 5);
    hcilp_do_allow_dev_sleep();
    EXPECT_EQ(wake_node(), "0");  // released
    EXPECT_EQ(hcilp_sleep_state_for_test(), 3);
}

TEST_F(Lp, DelayRoundsDownAndModeThreeLeavesTheLineAlone) {
    cfg(1, 3);
    HCILP_Enable(cfg_, nullptr);
    complete_last(0);
    HCILP_IsTxDoneCplted(1);
    HCILP_AllowBTDeviceSleep();
    ASSERT_NE(hcisu_quick_timer_queue.first, nullptr);
    EXPECT_EQ(hcisu_quick_timer_queue.first->ticks, 7);  // 3 x 2.5, rounded down

    HCILP_Init(0);  // takes the running delay off the list
    EXPECT_EQ(hcisu_quick_timer_queue.first, nullptr);
    std::ofstream(gki_test::root() + "/sys/class/rfkill/rfkill1/state") << "x";
    cfg(3, 2);
    HCILP_Enable(cfg_, nullptr);
    complete_last(0);
    HCILP_WakeupBTDevice();
    HCILP_IsTxDoneCplted(1);
    HCILP_AllowBTDeviceSleep();
    hcilp_do_allow_dev_sleep();
    EXPECT_EQ(wake_node(), "x");
}

TEST_F(Lp, RefusedSleepModeReportsFailure) {
    cfg(1, 2);
    g_result = -1;
    HCILP_Enable(cfg_, result_cb);
    complete_last(0x0C);
    EXPECT_EQ(g_result, 1);
}

TEST_F(Lp, SpeedChangeCommand) {
    g_result = -1;
    EXPECT_TRUE(HCIUTIL_UpdateBaudRate(14, 0, result_cb));
    auto cmd = complete_last(0);
    EXPECT_EQ(cmd, std::vector<UINT8>({0x18, 0xFC, 6, 0x00, 0x00, 0xC0, 0xC6, 0x2D, 0x00}));
    EXPECT_EQ(g_result, 0);
    EXPECT_FALSE(HCIUTIL_UpdateBaudRate(16, 0, result_cb));
}

}  // namespace
