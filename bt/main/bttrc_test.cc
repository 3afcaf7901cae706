// Trace levels: the layer-id map, properties and the boot file's "bt.trace" lines.
#include <gtest/gtest.h>

#include "bt_trace.h"
#include "bttrc_setters.h"
#include "gki.h"
#include "gki_test_env.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

namespace {

class Trc : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const tBTTRC_FUNC_MAP* r = bttrc_set_level_map; r->trc_name; r++) {
            char n[PROPERTY_KEY_MAX];
            snprintf(n, sizeof n, "service.qntr.bt.%s", r->trc_name);
            property_set(n, "");
        }
        appl_trace_level = 2;
    }
};

TEST_F(Trc, MapShape) {
    EXPECT_EQ(bttrc_map_size, 23);
    for (int i = 0; i + 1 < 22; i++)
        EXPECT_LT(bttrc_set_level_map[i].layer_id_end, bttrc_set_level_map[i + 1].layer_id_start);
    EXPECT_EQ(bttrc_set_level_map[22].layer_id_start, 0);
}

TEST_F(Trc, LevelListRangesAndQueries) {
    tBTTRC_LEVEL l[] = {{18, 3}, {0, 0}};
    BTA_SysSetTraceLevel(l);
    EXPECT_EQ(l[0].level, 3);
    EXPECT_EQ(BTM_SetTraceLevel(255), 3);

    UINT8 l2 = L2CA_SetTraceLevel(255);
    tBTTRC_LEVEL q[] = {{4, 255}, {0, 0}};
    BTA_SysSetTraceLevel(q);
    EXPECT_EQ(q[0].level, l2);
    EXPECT_EQ(L2CA_SetTraceLevel(255), l2);

    gki_test::LogCapture log;
    tBTTRC_LEVEL none[] = {{25, 3}, {1, 4}, {8, 4}, {63, 4}, {0, 0}};
    BTA_SysSetTraceLevel(none);
    EXPECT_FALSE(log.has("BTA_SysSetTraceLevel"));
    EXPECT_EQ(none[0].level, 3);

    tBTTRC_LEVEL app[] = {{55, 4}, {3, 1}, {0, 0}};
    BTA_SysSetTraceLevel(app);
    EXPECT_EQ(appl_trace_level, 4);
    EXPECT_EQ(BTU_SetTraceLevel(255), 1);
    EXPECT_TRUE(log.has("BTA_SysSetTraceLevel( id:55, level:4 ): setting/reading"));
}

TEST_F(Trc, PropertiesNeedTheSwitch) {
    property_set("service.qntr.bt.TRC_L2CAP", "7");
    EXPECT_EQ(vmk_cfg_get_trace_prop(), 0);
    EXPECT_NE(L2CA_SetTraceLevel(255), 7);
    property_set("service.qntr.bt.TRC_BTAPP", "5");
    property_set("service.qntr.bt.TRC_L2CAP", "a");
    gki_test::LogCapture log;
    EXPECT_EQ(vmk_cfg_get_trace_prop(), 1);
    EXPECT_EQ(appl_trace_level, 5);
    EXPECT_EQ(L2CA_SetTraceLevel(255), 10);
    EXPECT_TRUE(log.has("[bttrc] Set Trace Levels for 2 modules. map size: 23"));
}

TEST_F(Trc, BootTraceLines) {
    EXPECT_EQ(vmk_cfg_set_trace_conf(4, "bt.trace", "TRC_NOPE:3"), -1);
    EXPECT_EQ(vmk_cfg_set_trace_conf(4, "bt.trace", " TRC_BTM:3"), -1);  // a blank belongs to the name
    EXPECT_EQ(vmk_cfg_set_trace_conf(4, "bt.trace", ""), -1);
    EXPECT_EQ(vmk_cfg_set_trace_conf(4, "bt.trace", "TRC_HCI"), 1);
    EXPECT_EQ(BTU_SetTraceLevel(255), 0);
    EXPECT_EQ(vmk_cfg_set_trace_conf(4, "bt.trace", "TRC_L2CAP:5"), 1);
    EXPECT_EQ(L2CA_SetTraceLevel(255), 5);
    // a level that is no hex number is refused and the level kept
    EXPECT_EQ(vmk_cfg_set_trace_conf(4, "bt.trace", "TRC_L2CAP:zz"), -1);
    EXPECT_EQ(vmk_cfg_set_trace_conf(4, "bt.trace", "TRC_L2CAP:3 "), -1);
    EXPECT_EQ(L2CA_SetTraceLevel(255), 5);
}

TEST_F(Trc, InitUsesBootEntriesOnlyWithoutSwitch) {
    auto fill = [] {
        zqe_appl_cfg.p_conf_params = (tVMK_CFG_ENTRY*)GKI_os_malloc(VMK_CFG_ENTRY_BLOCK_SIZE);
        zqe_appl_cfg.p_conf_params[0] = {4, "TRC_BTM:5"};
        zqe_appl_cfg.p_conf_params[1] = {2, "12"};
        zqe_appl_cfg.p_conf_params[2] = {0, ""};
    };
    BTM_SetTraceLevel(2);
    fill();
    gki_test::LogCapture log;
    ZQE_InitTraceLevels();
    EXPECT_EQ(BTM_SetTraceLevel(255), 5);
    EXPECT_EQ(zqe_appl_cfg.p_conf_params, nullptr);
    EXPECT_TRUE(log.has("ZQE_InitTraceLevels(): freed p_conf_params"));

    BTM_SetTraceLevel(2);
    property_set("service.qntr.bt.TRC_BTAPP", "3");
    fill();
    ZQE_InitTraceLevels();
    EXPECT_EQ(BTM_SetTraceLevel(255), 2);  // properties win, the boot entries are dropped
    EXPECT_EQ(appl_trace_level, 3);
    EXPECT_EQ(zqe_appl_cfg.p_conf_params, nullptr);

    property_set("service.qntr.bt.TRC_BTAPP", "");
    ZQE_InitTraceLevels();
    EXPECT_TRUE(log.has("[bttrc] using compile default trace settings"));
}

TEST(LogMsg, PrioritiesAndLimits) {
    gki_test::LogCapture log;
    LogMsg(7, "sev seven");
    LogMsg(3, "sev three");
    LogMsg(4, "sev four");
    LogMsg(1, "sev one");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" E "), std::string::npos);
    EXPECT_NE(lines[1].find(" I "), std::string::npos);
    EXPECT_NE(lines[2].find(" D "), std::string::npos);
    EXPECT_NE(lines[3].find(" W "), std::string::npos);
    std::string big(2000, 'q');
    gki_test::LogCapture l2;
    LogMsg(0, "%s", big.c_str());
    ScrLog(0, "%s", big.c_str());
    auto two = l2.lines();
    ASSERT_EQ(two.size(), 2u);
    auto text = [](const std::string& l) { return l.substr(l.find(": ") + 2); };
    EXPECT_EQ(text(two[0]), std::string(1011, 'q'));
    EXPECT_EQ(text(two[1]).size(), 1023u);
    EXPECT_EQ(text(two[1]).substr(13), std::string(1010, 'q'));
}

}  // namespace
