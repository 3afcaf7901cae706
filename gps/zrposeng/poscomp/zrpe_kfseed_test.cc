// The filter's seed: how an assistance position becomes the seed, what a hostile one does,
// the history, clearing, and the elevation test against satellites from the synthetic sky.
#include <gtest/gtest.h>
#include <math.h>

#include "asstmgr/zrpe_asstposmgr.h"
#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

bool SeedFinite(const ZrPeKF& kf) {
    return isfinite(kf.m_initPos.lat) && isfinite(kf.m_initPos.lon) && isfinite(kf.m_initPos.alt) &&
           isfinite(kf.m_initPos.unc) && isfinite(kf.m_seed.x) && isfinite(kf.m_seed.y) &&
           isfinite(kf.m_seed.z);
}

TEST(KfSeed, AssistanceBecomesTheSeed) {
    // Expected sources assume that no seed was set before: the rows with an uncertainty of 100000
    // or more expect 0 because SetAsstPos does not write the source for them.
    const struct {
        uint32_t ageS;
        double horAcc, verAcc;
        uint32_t source;  // the seed's source after the call, from a cleared seed
        float unc, altSigma;
    } cases[] = {
        {3599, 50, 80, 1, 3000, 100},        {3600, 50, 300, 3, 3000, 300},
        {10, 150000, 20, 0, 150000, 100},    {10, 99999, 20, 1, 99999, 100},
        {0xFFFFFFFFu, 50, 20, 3, 3000, 100}, {0, 1e30, 1e30, 0, 1e30f, 1e30f},
        {100, 1e300, 20, 0, 3.0e38f, 100},
    };
    // A new sky for each row keeps the source of one row from showing up in the next.
    for (const auto& c : cases) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        const ZrAsstPos p = {47.4, 8.5, 450, c.horAcc, c.verAcc};
        // Kind 2 also runs ApplyRomAlmSetting, so the expected sigmas hold only while
        // m_bIgnoreRomAlm is off; with it on, each would be 50.
        kf.SetAsstPos(&p, c.ageS, 2);
        EXPECT_EQ(c.source, kf.m_initPos.source) << c.ageS << " " << c.horAcc;
        EXPECT_FLOAT_EQ(c.unc, kf.m_initPos.unc) << c.horAcc;
        EXPECT_FLOAT_EQ(c.altSigma, kf.m_altAsstSeed.sigma) << c.verAcc;
        EXPECT_EQ(2u, kf.m_altAsstSeed.source);
        EXPECT_EQ(c.source != 1, kf.m_bSeedDoubtful != 0);
        EXPECT_EQ(c.source != 0, kf.m_bSeedValid != 0);
        EXPECT_DOUBLE_EQ(47.4, kf.m_initPos.lat);
        EXPECT_TRUE(SeedFinite(kf));
        // The copies follow the call.
        EXPECT_EQ(kf.m_initPos.source, kf.m_initPosAtAsst.source);
        EXPECT_EQ(c.ageS, kf.m_uInitPosAgeAtAsst);
    }
}

TEST(KfSeed, CoarsePositionKeepsTheSourceOfAnEarlierSeed) {
    ZrPeTestSky sky;
    const ZrAsstPos fine = {47.4, 8.5, 450, 50, 50}, coarse = {48.0, 9.0, 0, 150000, 50};
    // An age of 7200 is past the 3600 limit and gives source 3. The coarse position then replaces
    // coordinates and uncertainty, but 150000 is not under 100000, so the 3 survives although its
    // age of 10 would have given 1.
    sky.kf.SetAsstPos(&fine, 7200, 0);
    ASSERT_EQ(3u, sky.kf.m_initPos.source);
    sky.kf.SetAsstPos(&coarse, 10, 2);
    EXPECT_EQ(3u, sky.kf.m_initPos.source);
    EXPECT_FLOAT_EQ(150000.0f, sky.kf.m_initPos.unc);
    EXPECT_DOUBLE_EQ(48.0, sky.kf.m_initPos.lat);
}

TEST(KfSeed, HostilePositionsAreRefused) {
    const double nan = NAN, inf = INFINITY;
    // Each row spoils one field, in the order latitude, longitude, altitude, horizontal and
    // vertical accuracy. The altitude rows lie half a unit outside the accepted range of -10000 to
    // 100000.
    const ZrAsstPos cases[] = {
        {90.5, 8, 0, 50, 50},      {-91, 8, 0, 50, 50},       {47, 180.5, 0, 50, 50},  {47, -181, 0, 50, 50},
        {nan, 8, 0, 50, 50},       {47, nan, 0, 50, 50},      {47, 8, nan, 50, 50},    {47, 8, inf, 50, 50},
        {47, 8, 0, nan, 50},       {47, 8, 0, 50, nan},       {47, 8, 0, inf, 50},     {47, 8, 0, -inf, 50},
        {47, 8, -10000.5, 50, 50}, {47, 8, 100000.5, 50, 50}, {47, 8, -1e215, 50, 50},
    };
    for (const auto& p : cases) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        // A good position goes in first, so a refusal shows as an unchanged latitude and source
        // and a history that still holds one entry.
        const ZrAsstPos good = {47.4, 8.5, 450, 50, 50};
        kf.SetAsstPos(&good, 10, 2);
        kf.SetAsstPos(&p, 10, 2);
        EXPECT_DOUBLE_EQ(47.4, kf.m_initPos.lat) << p.lat << " " << p.lon << " " << p.alt << " " << p.horAcc;
        EXPECT_EQ(1u, kf.m_initPos.source);
        EXPECT_EQ(1, kf.m_iSeedHistCount);
        EXPECT_TRUE(SeedFinite(kf));
        // The assistance-position manager keeps none of them either, from any source.
        for (uint32_t src : {ZRPE_POS_FROM_NVRAM, ZRPE_POS_FROM_AGPS}) {
            ZrPeAsstPosMgr mgr(&kf, sky.asst.m_pTime);
            mgr.SetPosition(p, src, nullptr, nullptr);
            ZrAsstPos out;
            EXPECT_FALSE(mgr.GetPosition(&out));
        }
        // The manager was given the filter, so this also shows that its refusal passed nothing on.
        EXPECT_DOUBLE_EQ(47.4, kf.m_initPos.lat);
    }
    // On the edges of the graticule and with accuracies not given, the position is taken.
    for (const ZrAsstPos& p : {ZrAsstPos{90, 180, 100000, 0, 0}, ZrAsstPos{-90, -180, -10000, -5, -5}}) {
        ZrPeTestSky sky;
        sky.kf.SetAsstPos(&p, 10, 2);
        EXPECT_DOUBLE_EQ(p.lat, sky.kf.m_initPos.lat);
        // Accuracies of 0 and -5 both end at the floor of 3000, which is under 100000, so the age
        // of 10 gives source 1.
        EXPECT_EQ(1u, sky.kf.m_initPos.source);
        EXPECT_TRUE(SeedFinite(sky.kf));
    }
}

TEST(KfSeed, HistoryHoldsTenAndRestartsAfterAClear) {
    ZrPeTestSky sky;
    ZrPeKF& kf = sky.kf;
    // Latitudes run from 40 to 50. The tenth call, i = 9, fills the last slot with 49 and the
    // eleventh is dropped.
    for (int i = 0; i < 11; i++) {
        const ZrAsstPos p = {40.0 + i, 8, 0, 50, 50};
        kf.SetAsstPos(&p, uint32_t(i), 2);
    }
    EXPECT_EQ(10, kf.m_iSeedHistCount);
    EXPECT_DOUBLE_EQ(49.0, kf.m_aSeedHist[9].pos.lat);
    EXPECT_EQ(9u, kf.m_aSeedHist[9].ageS);
    // Without a restart the seed is cleared but no request is raised.
    kf.ClearSeedPosition(false);
    EXPECT_EQ(0, kf.m_bClearSeedRequest);
    const ZrAsstPos p = {10, 8, 0, 50, 50};
    kf.SetAsstPos(&p, 5, 0);
    // The count restarts at the first position accepted after the clear, which then sits in slot
    // 0.
    EXPECT_EQ(1, kf.m_iSeedHistCount);
    EXPECT_DOUBLE_EQ(10.0, kf.m_aSeedHist[0].pos.lat);
    EXPECT_EQ(0, kf.m_aSeedHist[0].kind);
}

TEST(KfSeed, ClearingTheSeed) {
    ZrPeTestSky sky;
    ZrPeKF& kf = sky.kf;
    // Set before SetAsstPos, which reads the user dynamics during the call and derives the motion
    // flags from them.
    sky.asst.m_asstPos.SetUserDyn(ZRPE_DYN_HIGH_SPEED);
    // A vertical accuracy of 500 gives a sigma of 500, so the 100 expected after the clear proves
    // a reset. The age of 7200 gives source 3, which makes the seed doubtful.
    const ZrAsstPos p = {47.4, 8.5, 450, 50, 500};
    kf.SetAsstPos(&p, 7200, 2);
    EXPECT_EQ(1, kf.m_bHighSpeedConfirmed);
    EXPECT_EQ(1, kf.m_bSeedDoubtful);
    ZrPeTestLog log;
    kf.ClearSeedPosition(true);
    EXPECT_EQ(0u, kf.m_initPos.source);
    EXPECT_FLOAT_EQ(3000.0f, kf.m_initPos.unc);
    EXPECT_DOUBLE_EQ(0.0, kf.m_initPos.lat);
    EXPECT_FLOAT_EQ(100.0f, kf.m_altAsstSeed.sigma);
    EXPECT_EQ(0, kf.m_bSeedDoubtful);
    EXPECT_EQ(0, kf.m_bHighSpeedConfirmed);
    EXPECT_EQ(0, kf.m_bSeedValid);
    EXPECT_EQ(0u, kf.m_initPosForInit.source);
    EXPECT_EQ(1, kf.m_bClearSeedRequest);
}

TEST(KfSeed, StoredPositionEndsTheWaitForTheFirstFix) {
    for (int kind : {0, 2}) {
        ZrPeTestSky sky;
        const ZrAsstPos p = {47.4, 8.5, 450, 50, 50};
        sky.kf.SetAsstPos(&p, 10, kind);
        EXPECT_EQ(kind != 0, sky.kf.m_bAwaitingFirstFix != 0) << kind;
    }
}

TEST(KfSeed, ElevationRule) {
    // The limit lies between -2.999, which truncates to -2, and -3.0.
    const struct {
        double el;
        bool rejects;
    } cases[] = {{0, false},   {-2.0, false}, {-2.5, false}, {-2.999, false},
                 {-3.0, true}, {-3.1, true},  {-90, true}};
    for (const auto& c : cases) EXPECT_EQ(c.rejects, zrpe_seed_el_rejects(c.el)) << c.el;
}

TEST(KfSeed, SeedOnTheFarSideOfTheEarthIsDiscarded) {
    ZrPeTestSky sky;
    ZrPeKF& kf = sky.kf;
    const ZrPeTestTruth truth = {47.4, 8.5, 450.0, 0, 0, 0, 30000.0, 50.0};
    const auto obs = sky.Observe(truth, kLms, 5.0, 8);
    // The later count of 8 rejected satellites rests on having exactly eight here.
    ASSERT_EQ(8u, obs.size());
    sky.Load(obs, kLms, 5.0, 0.1);
    ZrUtlSet96 svs;
    for (const auto& o : obs) svs.Insert(uint32_t(o.sv));
    // A seed near the truth keeps every satellite above the horizon.
    const ZrAsstPos near = {47.41, 8.52, 400, 50, 50};
    kf.SetAsstPos(&near, 7200, 0);
    // Kind 0 has just cleared this flag. Without setting it again, CheckSeedElevation would return
    // 0 at once and the expectation below would pass without testing anything.
    kf.m_bAwaitingFirstFix = 1;
    EXPECT_EQ(0, kf.CheckSeedElevation(svs, kLms));
    EXPECT_EQ(3u, kf.m_initPos.source);
    // The antipode puts them all below it.
    const ZrAsstPos far = {-47.4, -171.5, 0, 50, 50};
    kf.SetAsstPos(&far, 7200, 0);
    kf.m_bAwaitingFirstFix = 1;
    ZrPeTestLog log;
    EXPECT_EQ(8, kf.CheckSeedElevation(svs, kLms));
    EXPECT_EQ(0u, kf.m_initPos.source);
    EXPECT_EQ(0, kf.m_bSeedValid);
    EXPECT_EQ(1, kf.m_bClearSeedRequest);
    EXPECT_TRUE(log.Has("wrong initial pos, discard initial pos!"));
    // Once the first fix is in, the test is not made.
    kf.SetAsstPos(&far, 7200, 0);
    kf.m_bAwaitingFirstFix = 0;
    // The seed is as wrong as before, yet it keeps its source 3 because the check returns before
    // it looks at a satellite.
    EXPECT_EQ(0, kf.CheckSeedElevation(svs, kLms));
    EXPECT_EQ(3u, kf.m_initPos.source);
}

}  // namespace
