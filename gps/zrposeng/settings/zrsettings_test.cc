/*
 * Checks the defaults, the plan table, the psf word, the satellite exclusion and the printed text
 * of ZrSettings. Where log text matters, a sink is installed before the calls that write it.
 * Values that must stop the program are tried through exit checks, which run in a child process.
 */
#include "zrsettings.h"

#include <gtest/gtest.h>

#include "zrutl_test_sink.h"

namespace {

TEST(ZrSettings, Defaults) {
    ZrSettings s;
    EXPECT_EQ(s.freqPlan, 1u);
    // This 10 MHz comes from the constructor's closing SetFreqPlan(1), as the plain assignments
    // leave the field at 0.
    EXPECT_EQ(s.refClockHz, 10000000u);
    EXPECT_EQ(s.rfType, 1u);
    EXPECT_EQ(s.oscKind, 3u);
    EXPECT_EQ(s.logFacMask, 7u);
    EXPECT_EQ(s.logPriMask, 0xFFu);
    EXPECT_EQ(s.features.Count(), 3);
    EXPECT_TRUE(s.features.IsMember(1) && s.features.IsMember(6) && s.features.IsMember(8));
    EXPECT_EQ(s.farStart.trustPosSec, 10800u);
    EXPECT_EQ(s.wait4UserTimeoutMs, 16000u);
    EXPECT_EQ(s.cntinThird, 2000);
    EXPECT_EQ(s.clockVariationScale, 1.0);
    EXPECT_EQ(s.GetSeedFallback(), 0);
}

TEST(ZrSettings, FrequencyPlans) {
    struct Case {
        u32 plan;
        u32 ref;
        u32 cntin;
        u8 input;
        f64 cntinAcc;
    } cases[] = {{45, 25310000, 10000000, 0, 1e-7},
                 {14, 26000000, 10000000, 0, 1e-7},
                 {39, 26000000, 1625000, 1, 3e-7},
                 {42, 10000000, 10000000, 1, 5e-7},
                 {24, 19200000, 26000000, 1, 1e-7}};
    for (auto& c : cases) {
        ZrSettings s;
        s.SetFreqPlan(c.plan);
        EXPECT_EQ(s.freqPlan, c.plan);
        EXPECT_EQ(s.refClockHz, c.ref) << c.plan;
        EXPECT_EQ(s.cntinClockHz, c.cntin) << c.plan;
        EXPECT_EQ(s.cntinInput, c.input) << c.plan;
        // Exact comparison of doubles works here because the value is copied from an equal literal
        // without arithmetic.
        EXPECT_EQ(s.cntinAcc, c.cntinAcc) << c.plan;
        EXPECT_EQ(s.refClockAcc, 2e-6);
    }
    // Plans the reader accepts by name but the chip does not have (0, 40) are refused
    // without stopping the engine: the previous plan stays.
    ZrTestSink sink;
    ZrTestLog log(&sink);
    // 0 and 40 are the filler entries and 46 is the first number past the table.
    for (u32 bad : {0u, 40u, 46u}) {
        ZrSettings s;
        // Plan 14 differs from the default plan 1, so the checks can tell a kept plan from a reset
        // one.
        s.SetFreqPlan(14);
        s.SetFreqPlan(bad);
        EXPECT_EQ(s.freqPlan, 14u);
        EXPECT_EQ(s.refClockHz, 26000000u);
    }
    EXPECT_NE(sink.All().find("SetFreqPlan(40) refused, keeping plan 14"), std::string::npos);
}

TEST(ZrSettings, PsfFeaturesAndSatellites) {
    ZrSettings s;
    s.SetPsf(0x10008);
    EXPECT_EQ(s.clockVariationScale, 3.0);
    s.SetLeastSquares(true);
    EXPECT_TRUE(s.IsLeastSquaresEnabled());
    EXPECT_EQ(s.psf, 0x11008u);
    s.SetLeastSquares(false);
    EXPECT_EQ(s.psf, 0x10008u);
    s.SetFeature(4, true);
    s.SetFeature(6, false);
    EXPECT_TRUE(s.features.IsMember(4));
    EXPECT_FALSE(s.features.IsMember(6));
    ZrUtlSet96 all;
    for (u32 i = 1; i <= 70; ++i) all.Insert(i);
    // Flag 1 covers ids 33 to 51, which are 19 ids; the neighbours 32 and 52 check both ends of
    // the range.
    s.excludeConstellation[1] = 1;
    s.SetEnabledSvs(all);
    EXPECT_TRUE(s.enabledSvs.IsMember(32));
    EXPECT_FALSE(s.enabledSvs.IsMember(33));
    EXPECT_FALSE(s.enabledSvs.IsMember(51));
    EXPECT_TRUE(s.enabledSvs.IsMember(52));
    EXPECT_EQ(s.enabledSvs.Count(), 70 - 19);
    // The low three bits are 3 here, above the limit of 2; in the next line both clock variation
    // bits are set, giving 24.
    EXPECT_EXIT(s.SetPsf(0x10003), testing::ExitedWithCode(2), "zrsettings.cc");
    EXPECT_EXIT(s.SetPsf(0x10018), testing::ExitedWithCode(2), "zrsettings.cc");
}

TEST(ZrSettings, PrintAndQualityTest) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    ZrSettings s;
    s.SetFreqPlan(23);
    s.SetPsf(0x10000 | 0x2 | 0x40 | 0x200);
    s.Print(6);
    std::string all = sink.All();
    EXPECT_NE(all.find("ZR_RF_TYPE(1) ZR_FREQ_PLAN(23) - 16800,2000,100,G,26000,TCXO, 0 dB 0.0 dB"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("FeatureSet 01 06 08 \n"), std::string::npos);
    EXPECT_NE(all.find("PSF 0x10242\n"), std::string::npos);
    EXPECT_NE(all.find("PSF SS low\n"), std::string::npos);
    EXPECT_NE(all.find("PSF Lower detection thresholds used\n"), std::string::npos);
    EXPECT_NE(all.find("PSF analog IF output: glonass\n"), std::string::npos);
    s.PickXevQaTest(1234);
    EXPECT_EQ(s.qaSat1, 0);
    s.EnableXevQaTest();
    s.PickXevQaTest(1234);
    EXPECT_NE(s.qaSat1, 0);
    // The smallest possible error is (0 * 90 + 10) * 100 = 1000.
    EXPECT_GE(s.qaError, 1000u);
    u16 first = s.qaSat1;
    s.PickXevQaTest(99);  // chosen once
    EXPECT_EQ(s.qaSat1, first);
}

}  // namespace
