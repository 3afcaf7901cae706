// What the request handlers ask of the filter: the accuracy mask for the present
// conditions and the early-report waiver, from the state an epoch leaves on the filter.
#include <gtest/gtest.h>
#include <math.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

// The test sky's satellites whose broadcast orbit stays valid two hours on.
std::vector<int> LongValid(ZrPeTestSky& sky) {
    // An hour before the orbits' reference time: two hours on is still within their fit.
    sky.asst.m_pTime->m_uCurrentLms = ZrPeTestSky::kRefLms - 3600000;
    // Broadcast orbits for the first eight; the rest stay assistance orbits not yet verified.
    for (int sv = 1; sv <= 8; sv++) {
        sky.asst.m_gpsEph.InvalidateEph(sv);
        EXPECT_TRUE(zrpe_test_store_eph(sky.asst.m_gpsEph, sv, ZrPeTestSky::kToe, 2));
    }
    std::vector<int> svs;
    for (int sv = 1; sv <= 32; sv++)
        if (sky.asst.m_gpsEph.IsEphLongValid(sv)) svs.push_back(sv);
    return svs;
}

TEST(KfReqIf, MaskBeforeAGoodFixFollowsConvergenceAndRecentOrbits) {
    const struct {
        const char* name;
        bool tight;
        int recent;  // used satellites with a long-valid orbit
        uint32_t elapsedMs;
        int16_t mask;
        const char* line;
    } cases[] = {
        {"converged, two recent", true, 2, 60000, 50, nullptr},
        {"converged, three recent, 18001 ms", true, 3, 18001, 400, "<SKFNAV> VLM 3 recent BE\n"},
        {"converged, three recent, 18000 ms", true, 3, 18000, 50, nullptr},
        {"not converged", false, 0, 0, 100, "GetDynamicAccyMask: tight flag, 100\n"},
        {"not converged, four recent", false, 4, 20000, 400, "<SKFNAV> VLM 4 recent BE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        const std::vector<int> recent = LongValid(sky);
        ASSERT_GE(recent.size(), 4u);
        kf.m_bTightConvergeFlag = c.tight;
        kf.m_rt.posSvs.Clear();
        for (int i = 0; i < c.recent; i++) kf.m_rt.posSvs.Insert(uint32_t(recent[size_t(i)]));
        // A used satellite without an orbit does not count.
        for (int sv = 1; sv <= 32; sv++)
            if (!sky.asst.m_gpsEph.IsEphLongValid(sv)) {
                kf.m_rt.posSvs.Insert(uint32_t(sv));
                break;
            }
        ZrPeTestLog log;
        EXPECT_EQ(c.mask, kf.GetDynamicAccyMask(0, c.elapsedMs, false));
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        }
        // The handlers' entry: no good fix yet is the handler flag clear.
        EXPECT_EQ(uint32_t(c.mask), GetDynamicAccyMask(&kf, 0, c.elapsedMs, 0));
    }
}

TEST(KfReqIf, MaskAfterAGoodFixFollowsHeadingAndTunnel) {
    const struct {
        const char* name;
        bool taken;  // a satellite was taken this epoch
        bool extOnly;
        double heading, smHeading;  // rad, of the previous reported solution
        bool tunnel;
        int16_t reqMask;
        int16_t mask;
    } cases[] = {
        {"satellites taken", true, false, 0, 1, false, 0, 50},
        {"none taken, steady heading", false, false, 0.10, 0.10 + 0.0872, false, 0, 50},
        {"none taken, turning", false, false, 0.10, 0.10 + 0.0873, false, 0, 30},
        {"none taken, turning across north", false, false, 6.20, 0.05, false, 0, 30},
        {"none taken, external only", false, true, 0, 1, false, 0, 400},
        {"tunnel, small request mask", true, false, 0, 0, true, 100, 200},
        {"tunnel, request mask at the tunnel's", true, false, 0, 0, true, 200, 50},
        {"no tunnel", true, false, 0, 0, false, 100, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        kf.m_bTightConvergeFlag = 1;
        kf.m_svsTaken.Clear();
        if (c.taken) kf.m_svsTaken.Insert(3);
        kf.m_bExtOnly = c.extOnly;
        kf.m_rtPrev.heading = c.heading;
        kf.m_rtPrev.smHeading = c.smHeading;
        kf.m_bTunnel = c.tunnel;
        // Far from every terrain tile: no terrain altitude at the position.
        kf.m_uConfig |= ZrPeKF::kCfgNoTerrainAid;
        ZrPeTestLog log;
        EXPECT_EQ(c.mask, kf.GetDynamicAccyMask(c.reqMask, 1000, true));
        EXPECT_EQ(c.mask == 200, log.Has("GetDynamicAccyMask: tunnel flag, 200\n")) << log.Text();
        EXPECT_EQ(uint32_t(c.mask), GetDynamicAccyMask(&kf, c.reqMask, 1000, 3));
    }
    EXPECT_EQ(50u, GetDynamicAccyMask(nullptr, 0, 0, 0));
}

TEST(KfReqIf, EarlyReportWaiver) {
    const struct {
        const char* name;
        int goodFixes;
        uint8_t flag;
        int cPr, cPrState2;
        int strong;  // measured satellites above -140 dBm
        bool trusted;
        uint32_t elapsedMs;
        bool waived;
        int16_t margin;
    } cases[] = {
        {"few satellites, early", 0, 1, 5, 0, 0, false, 8999, true, 0},
        {"few satellites, 9000 ms", 0, 1, 5, 0, 0, false, 9000, false, 0},
        {"six satellites, early", 0, 1, 6, 0, 0, false, 100, false, 0},
        {"trusted external location", 0, 1, 4, 0, 0, true, 100, false, 0},
        {"good fixes and the flag", 2, 1, 4, 3, 6, false, 100, false, 0},
        {"four strong, late", 0, 1, 7, 2, 4, false, 60000, true, 1000},
        {"three strong, late", 0, 1, 7, 2, 3, false, 60000, false, 0},
        {"four strong, eight satellites", 0, 1, 8, 2, 4, false, 60000, false, 0},
        {"four strong, one with a time", 0, 1, 7, 1, 4, false, 60000, false, 0},
        {"four strong, good fixes without the flag", 3, 0, 7, 2, 4, false, 60000, false, 1000},
        {"four strong, trusted", 0, 1, 7, 2, 4, true, 60000, false, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        std::vector<ZrPeTestObs> obs;
        for (int i = 0; i < 8; i++) obs.push_back({i + 1, 2.1e7, 0, 1000, 45});
        sky.Load(obs, ZrPeTestSky::kRefLms, 5, 0.1);
        for (int i = 0; i < 8; i++)
            sky.msmt.m_otCurrMeas.m_pSigMeas[i].m_fSs = i < c.strong ? -139.9f : -140.0f;
        kf.m_counts.cPr = int8_t(c.cPr);
        kf.m_cPrState2 = int8_t(c.cPrState2);
        kf.m_bExtLocTrusted = c.trusted;
        int16_t margin = 0;
        EXPECT_EQ(c.waived, ZrPeKF::IsAccyMaskWaived(&kf, c.elapsedMs, &margin, c.goodFixes, c.flag));
        EXPECT_EQ(c.margin, margin);
    }
    int16_t margin = 7;
    EXPECT_FALSE(ZrPeKF::IsAccyMaskWaived(nullptr, 0, &margin, 0, 0));
    EXPECT_EQ(7, margin);
}

}  // namespace
