// FM tuning properties: defaults and ranges.
#include <gtest/gtest.h>

#include "gki_test_env.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

namespace {

struct Prop {
    const char* name;
    Prop(const char* n, const char* v) : name(n) { property_set(n, v); }
    ~Prop() { property_set(name, ""); }
};

TEST(FmCfg, PiMatchTimeout) {
    EXPECT_EQ(VMK_CfgGetFmPiMatchTimeout(), 48500);
    {
        Prop p("service.qntr.fm.pi_timeout_cnt", "20");
        EXPECT_EQ(VMK_CfgGetFmPiMatchTimeout(), 194000);
    }
    for (const char* bad : {"21", "0"}) {
        Prop p("service.qntr.fm.pi_timeout_cnt", bad);
        gki_test::LogCapture log;
        EXPECT_EQ(VMK_CfgGetFmPiMatchTimeout(), 48500);
        EXPECT_TRUE(log.has("Keep default value 5 = 1500ms => 48500cnt"));
    }
}

TEST(FmCfg, Thresholds) {
    EXPECT_EQ(VMK_CfgGetFmAfSnrThresh(), 16);
    {
        Prop p("service.qntr.fm.af_snrthresh", "20");
        EXPECT_EQ(VMK_CfgGetFmAfSnrThresh(), 20);
    }
    EXPECT_EQ(VMK_CfgGetFmSnrThresh(), 127);
    for (const char* bad : {"200", "-5"}) {
        Prop p("service.qntr.fm.snr_thresh", bad);
        EXPECT_EQ(VMK_CfgGetFmSnrThresh(), 32);
    }
    EXPECT_EQ(VMK_CfgGetFmAfRssiThresh(), 105);
    {
        Prop p("service.qntr.fm.af_rssithresh", "128");
        EXPECT_EQ(VMK_CfgGetFmAfRssiThresh(), 105);
    }
    {
        Prop p("service.qntr.fm.af_snrtolerance", "258");
        EXPECT_EQ(VMK_CfgGetFmAfSnrTolerance(), 2);
    }
}

TEST(FmCfg, BlendMuteRecord) {
    INT8 rec[8];
    EXPECT_EQ(VMK_CfgGetFmBlndmuteIfNeeded(rec), 0);
    const INT8 defaults[8] = {50, 35, -56, -85, 10, 30, 9, -81};
    for (int i = 0; i < 8; i++) EXPECT_EQ(rec[i], defaults[i]) << i;
    {
        Prop a("service.qntr.fm.start_mute", "-1");
        Prop b("service.qntr.fm.start_rssi", "-200");
        Prop c("service.qntr.fm.set_blndmute", "257");
        Prop d("service.qntr.fm.stop_snr", "63");
        EXPECT_EQ(VMK_CfgGetFmBlndmuteIfNeeded(rec), 1);
        EXPECT_EQ((UINT8)rec[4], 255);
        EXPECT_EQ(rec[2], -56);
        EXPECT_EQ(rec[1], 63);
    }
    {
        Prop a("service.qntr.fm.start_mute", "64");
        vmk_cfg_get_fm_blndmute_config(rec);
        EXPECT_EQ(rec[4], 10);
    }
}

}  // namespace
