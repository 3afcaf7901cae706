// The diagnostic vendor commands' parameter layouts, as the controller receives them.
#include <gtest/gtest.h>

#include <vector>

#include "stack_test.h"
#include "zqe_vsc.h"

namespace {

class Vsc : public BtuStack {
  protected:
    void SetUp() override {
        BtuStack::SetUp();
        btu_cb.cmd_ctrl[0].credits = 100;
    }
    // the last command sent since the last call
    std::vector<UINT8> last() {
        auto all = sent_bytes();
        btu_hcif_flush_cmd_queue();
        btu_cb.cmd_ctrl[0].credits = 100;
        return all.empty() ? std::vector<UINT8>() : all.back();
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
