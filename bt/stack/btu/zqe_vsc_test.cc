// The diagnostic vendor commands' parameter layouts, as the controller receives them.
#include <gtest/gtest.h>

#include <vector>

#include "btu.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "gki_test_env.h"
#include "hcisu.h"
#include "zqe_vsc.h"

namespace {

class Vsc : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        ZQE_Init();
        BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
        gki_adopt_thread(BTU_TASK, "BTU");
        gki_cb.task[HCI_TASK].state = TASK_READY;
        gki_cb.task[HCI_TASK].sync_made = 0;
        btu_cb.cmd_ctrl[0].credits = 100;
    }
    void TearDown() override {
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        gki_cb.task[HCI_TASK].state = TASK_DEAD;
        GKI_init();
    }
    std::vector<UINT8> last() {
        std::vector<UINT8> out;
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(HCI_TASK, TASK_MBOX_2)) != nullptr) {
            UINT8* d = (UINT8*)(p + 1) + p->offset;
            if ((p->event & 0xFF00) == 0x2000) out.assign(d, d + p->len);
            GKI_freebuf(p);
        }
        btu_hcif_flush_cmd_queue();
        btu_cb.cmd_ctrl[0].credits = 100;
        return out;
    }
};

TEST_F(Vsc, Layouts) {
    std::vector<UINT8> data(300, 0xAB);
    EXPECT_EQ(zqe_vsc_write_ram(0x85D00, 300, data.data(), nullptr), 0);
    auto w = last();
    EXPECT_EQ(w[2], 255);
    EXPECT_EQ(w.size(), 3u + 255u);
    QTX70XX_write_uart_clock_setting(7, nullptr);
    EXPECT_EQ(last(), std::vector<UINT8>({0x45, 0xFC, 1, 1}));
    QTX70XX_set_pcm_mute(1, 1);
    EXPECT_EQ(last(), std::vector<UINT8>({0x5E, 0xFC, 1, 3}));
    QTX70XX_set_pcm_mute(0, 1);
    EXPECT_EQ(last(), std::vector<UINT8>({0x5E, 0xFC, 1, 2}));
    zqe_vsc_super_poke_armmem(0x1234, 5, nullptr);
    EXPECT_EQ(last(), std::vector<UINT8>({0x0A, 0xFC, 9, 5, 0x34, 0x12, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(zqe_vsc_write_local_features(nullptr, nullptr), 5);
    EXPECT_TRUE(last().empty());
    UINT8 table[1 + 2 * 20] = {20};
    QTX70XX_write_rf_reprogramming_table(table, nullptr);
    EXPECT_EQ(last()[2], 27);  // cut to 13 entries
}

}  // namespace
