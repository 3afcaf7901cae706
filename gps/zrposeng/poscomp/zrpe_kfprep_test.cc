// Measurement preparation: what the chip hands over is refused at intake when it cannot
// be a measurement, and the solvers stay finite on what is left; the time offset from
// times of week; the satellite sets handed back to the request state machine.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

class PrepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        truth_ = {47.4, 8.5, 450.0, 3.0, 4.0, 0.0, 30000.0, 50.0};
        obs_ = sky_.Observe(truth_, kLms, 5.0, 8);
        ASSERT_GE(obs_.size(), 8u);
        kf_.m_refLla = {truth_.lat, truth_.lon, truth_.alt + 30};
        kf_.m_dBc = truth_.bias;
        kf_.m_dDtsSigmaUs = 1000;
    }
    // The chip's set of this epoch, as the measurement manager takes it in.
    ZrMeas Chip() {
        sky_.Load(obs_, kLms, 5.0, 0.2);  // the measurement fields
        ZrMeas e;
        e.m_ulTimeLms = kLms;
        for (size_t i = 0; i < obs_.size(); i++) e.m_pSigMeas[i] = sky_.msmt.m_otCurrMeas.m_pSigMeas[i];
        return e;
    }
    void Intake(const ZrMeas& e) {
        for (int sv = 1; sv <= 70; sv++) sky_.msmt.GetSvDoppler(sv) = ZrPeSvDoppler();
        sky_.msmt.CurrentDoppler(e, 32);
        kf_.PrepareMeasurements();
    }
    int Present() {
        int n = 0;
        for (int sv = 1; sv <= 70; sv++) n += sky_.msmt.GetSvDoppler(sv).flags.IsMember(PR_PRESENT);
        return n;
    }

    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
    ZrPeTestTruth truth_;
    std::vector<ZrPeTestObs> obs_;
};

TEST_F(PrepTest, HostileRecordsAreRefusedAndCounted) {
    const double nan = NAN, inf = INFINITY;
    struct Case {
        const char* what;
        std::function<void(ZrMeas&)> spoil;
        int refused;  // satellites taken out
        int present;  // satellites left
    } cases[] = {
        {"clean", [](ZrMeas&) {}, 0, 8},
        {"id 0", [](ZrMeas& e) { e.m_pSigMeas[2].m_usSvId = 0; }, 1, 7},
        {"id 71", [](ZrMeas& e) { e.m_pSigMeas[2].m_usSvId = 71; }, 1, 7},
        {"id 4000", [](ZrMeas& e) { e.m_pSigMeas[2].m_usSvId = 4000; }, 1, 7},
        {"twice", [](ZrMeas& e) { e.m_pSigMeas[8] = e.m_pSigMeas[3]; }, 1, 7},
        {"sigma 0", [](ZrMeas& e) { e.m_pSigMeas[1].m_dRstUncSec = 0; }, 1, 7},
        {"sigma negative", [](ZrMeas& e) { e.m_pSigMeas[1].m_dRstUncSec = -1e-8; }, 1, 7},
        {"sigma NaN", [&](ZrMeas& e) { e.m_pSigMeas[1].m_dRstUncSec = nan; }, 1, 7},
        {"sigma infinite", [&](ZrMeas& e) { e.m_pSigMeas[1].m_dRstUncSec = inf; }, 1, 7},
        {"Doppler sigma NaN", [&](ZrMeas& e) { e.m_pSigMeas[1].m_dDopplerErr = nan; }, 1, 7},
        {"Doppler sigma negative", [&](ZrMeas& e) { e.m_pSigMeas[1].m_dDopplerErr = -1; }, 1, 7},
        {"Doppler NaN", [&](ZrMeas& e) { e.m_pSigMeas[0].m_dDoppler = nan; }, 1, 7},
        {"time NaN", [&](ZrMeas& e) { e.m_pSigMeas[0].m_dRstBiasSec = nan; }, 1, 7},
        {"time infinite", [&](ZrMeas& e) { e.m_pSigMeas[0].m_dRstBiasSec = -inf; }, 1, 7},
        {"signal NaN", [&](ZrMeas& e) { e.m_pSigMeas[5].m_fSs = float(nan); }, 1, 7},
        {"all sigmas 0",
         [](ZrMeas& e) {
             for (int i = 0; i < 8; i++) e.m_pSigMeas[i].m_dRstUncSec = 0;
         },
         8, 0},
    };
    for (const Case& c : cases) {
        ZrPeTestLog log;
        ZrMeas e = Chip();
        c.spoil(e);
        const uint32_t before = kf_.m_uRefusedMeas;
        Intake(e);
        EXPECT_EQ(uint32_t(c.refused), kf_.m_uRefusedMeas - before) << c.what;
        EXPECT_EQ(c.present, Present()) << c.what;
        // What is left still solves, and nothing solved is NaN.
        kf_.m_refLla = {truth_.lat, truth_.lon, truth_.alt + 30};
        for (int sv = 1; sv <= 70; sv++) {
            ZrPeSvDoppler& d = sky_.msmt.GetSvDoppler(sv);
            if (d.flags.IsMember(PR_PRESENT)) d.wholeMs = int32_t(floor(obs_[0].pr / 299792.458));
        }
        ZrUtlSet96 all;
        for (int sv = 1; sv <= 70; sv++) all.Insert(uint32_t(sv));
        const int rc = kf_.LsPos(all, 0);
        EXPECT_EQ(c.present >= 4 ? 1 : 0, rc) << c.what;
        if (rc) {
            EXPECT_TRUE(isfinite(kf_.m_lsFix.lat) && isfinite(kf_.m_lsFix.lon) && isfinite(kf_.m_lsFix.alt))
                << c.what;
        }
        kf_.InitDNav();
        kf_.m_dn.startTime = 0;
        sky_.msmt.m_bTimeValid = 1;
        kf_.posManagerDN();
        EXPECT_TRUE(isfinite(kf_.m_dn.refLla.lat) && isfinite(kf_.m_dn.refLla.alt)) << c.what;
    }
}

// Whole milliseconds of 200 or more cannot be a signal's travel time.
TEST_F(PrepTest, OverlongPseudorangesAreRefused) {
    ZrMeas e = Chip();
    // One satellite's time of week 150 ms earlier: its travel time becomes over 200 ms.
    e.m_pSigMeas[4].m_dRstBiasSec -= 0.150;
    Intake(e);
    ZrPeSkfMeas m[8];
    const uint32_t before = kf_.m_uRefusedMeas;
    const int n = kf_.PackSkfMeas_FPR(m, 8);
    EXPECT_EQ(7, n);
    EXPECT_EQ(1u, kf_.m_uRefusedMeas - before);
    for (int i = 0; i < n; i++) EXPECT_NE(obs_[4].sv, m[i].svId);
}

TEST(TowOffset, SolveAndTrim) {
    ZrPeTestSky sky;
    struct Case {
        std::vector<double> v;
        bool ok;
        double dts;
    } cases[] = {
        {{3.0, 17.0}, true, 10.0},  // 14 ms apart: both within 13 ms of their mean
        {{0, 1, 20}, true, 1.0},    // 20 is 19 ms above the median 1: dropped
        {{-20, 0, 1}, true, 1.0},   // -20 is 20 ms below: dropped
        {{0, 40}, false, 0},        // one is always dropped, one value is too few
        {{5, 6, 5, 7, 30, -30}, true, 6.0},
        {{12.4}, true, 12.0},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.v;
        double out = -1;
        EXPECT_EQ(c.ok, sky.kf.SolveDtsFromTow(int(v.size()), v.data(), &out)) << c.v[0];
        if (c.ok) {
            EXPECT_EQ(c.dts, out) << c.v[0];
        }
    }
    // A single value more than 6 sigma from a valid filter's offset is not taken.
    sky.kf.m_bKfValid = 1;
    sky.kf.m_uFixCount = 1;
    sky.kf.m_dDtsMs = 0;
    sky.kf.m_dDtsSigmaUs = 1000;  // 6 sigma = 6 ms
    double one = 7, out;
    EXPECT_FALSE(sky.kf.SolveDtsFromTow(1, &one, &out));
    one = 6;
    EXPECT_TRUE(sky.kf.SolveDtsFromTow(1, &one, &out));
}

// With a coarse clock the offset comes from the times of week, within its 12 ms sigma of
// the receiver clock's true offset.
TEST_F(PrepTest, TimeOffsetFromTowMatchesTheReceiverClock) {
    for (double clockMs : {0.0, 4.0, -9.0}) {
        ZrPeTestSky sky(3000000);  // the time known to 3 s
        truth_.bias = clockMs * 299792.458;
        std::vector<ZrPeTestObs> obs = sky.Observe(truth_, kLms, 5.0, 8);
        sky.Load(obs, kLms, 5.0, 0.2);
        ZrMeas e;
        e.m_ulTimeLms = kLms;
        for (size_t i = 0; i < obs.size(); i++) e.m_pSigMeas[i] = sky.msmt.m_otCurrMeas.m_pSigMeas[i];
        sky.msmt.CurrentDoppler(e, 32);
        sky.kf.m_dDtsMs = 0;
        sky.kf.m_dDtsSigmaUs = 5e6;
        ZrPeTestLog log;
        sky.kf.PrepareMeasurements();
        EXPECT_TRUE(log.Has("<SKFNAV> Set dts from Tow")) << clockMs;
        EXPECT_EQ(12000.0, sky.kf.m_dDtsSigmaUs);
        EXPECT_NEAR(clockMs, sky.kf.m_dDtsMs, 12.0) << clockMs;
        EXPECT_EQ(1, sky.msmt.m_bTimeValid);
    }
    // A valid filter at the receiver works the offset out from the satellites' positions:
    // the same offset, to 1 us (10 us while its position error exceeds 400 m).
    for (double clockMs : {4.0, -9.0}) {
        for (float posErr : {50.0f, 500.0f}) {
            ZrPeTestSky sky(3000000);
            truth_.bias = clockMs * 299792.458;
            std::vector<ZrPeTestObs> obs = sky.Observe(truth_, kLms, 5.0, 8);
            sky.Load(obs, kLms, 5.0, 0.2);
            // One satellite still holds a time of week 30 ms older than the others'.
            sky.msmt.m_otCurrMeas.m_pSigMeas[3].m_dRstBiasSec -= 0.030;
            ZrMeas e;
            e.m_ulTimeLms = kLms;
            for (size_t i = 0; i < obs.size(); i++) e.m_pSigMeas[i] = sky.msmt.m_otCurrMeas.m_pSigMeas[i];
            sky.msmt.CurrentDoppler(e, 32);
            sky.kf.m_bKfValid = 1;
            sky.kf.m_refLla = {truth_.lat, truth_.lon, truth_.alt};
            sky.kf.m_dBc = 0;
            sky.kf.m_dDtsMs = 0;
            sky.kf.m_dDtsSigmaUs = 5e6;
            sky.kf.m_fEstPosErr = posErr;
            ZrPeTestLog log;
            sky.kf.PrepareMeasurements();
            ASSERT_TRUE(log.Has("<SKFNAV> Set dts from Tow")) << log.Text();
            EXPECT_EQ(posErr > 400 ? 10.0 : 1.0, sky.kf.m_dDtsSigmaUs);
            EXPECT_EQ(clockMs, sky.kf.m_dDtsMs) << "whole milliseconds, from the positions";
            EXPECT_EQ(sky.kf.m_dDtsMs, sky.kf.m_dDtsMsCopy);
            char old[64];
            snprintf(old, sizeof old, "<SKFNAV> old towSvId: %d\n", obs[3].sv);
            EXPECT_TRUE(log.Has(old)) << log.Text();
        }
    }
    // The time is valid below 60 s of sigma.
    ZrPeTestSky sky(0xFFFFFFFFu);
    for (double s : {59999999.0, 60000000.0}) {
        sky.kf.m_dDtsSigmaUs = s;
        sky.kf.MaybeSetDtsFromTow(kLms);
        EXPECT_EQ(s < 60000000.0 ? 1 : 0, sky.msmt.m_bTimeValid) << s;
    }
}

struct Posted {
    int count = 0;
    uint8_t signal = 0;
    static void Post(void* t, uint8_t sig, uint8_t) {
        Posted* p = static_cast<Posted*>(t);
        p->count++;
        p->signal = sig;
    }
};

// In flight mode the satellites outside the keep set go back to be reset, and signal 0x54
// goes to the request state machine, only once it has registered as the target.
TEST(SvsToReset, FlightModePostsOnlyToARegisteredTarget) {
    ZrPeTestSky sky;
    sky.kf.m_toReset.Insert(7);
    ZrUtlSet96 s = sky.kf.TakeSvsToReset();
    EXPECT_TRUE(s.IsMember(7));
    EXPECT_EQ(1u, s.Count());
    EXPECT_TRUE(sky.kf.TakeSvsToReset().IsEmpty());
    sky.kf.SetFlightMode(1, 0);
    sky.kf.m_flightKeep.Insert(3);
    s = sky.kf.TakeSvsToReset();  // no target registered: no post, no crash
    EXPECT_EQ(69u, s.Count());
    EXPECT_FALSE(s.IsMember(3));
    Posted p;
    sky.kf.SetEventTarget(&p, &Posted::Post);
    sky.kf.TakeSvsToReset();
    EXPECT_EQ(1, p.count);
    EXPECT_EQ(0x54, p.signal);
    sky.kf.SetFlightMode(0, 0);
    sky.kf.TakeSvsToReset();
    EXPECT_EQ(1, p.count);
}

TEST_F(PrepTest, GhostsAndBitTiming) {
    Intake(Chip());
    // Every signal at or below -154.5 dBm: everything goes, and re-acquisition is asked
    // for once per latch.
    for (int i = 0; i < 8; i++) sky_.msmt.m_otCurrMeas.m_pSigMeas[i].m_fSs = -154.5f;
    for (int pass = 0; pass < 2; pass++) {
        ZrPeTestLog log;
        int8_t cPr = 8, cRr = 8;
        kf_.RemoveGhosts(&cPr, &cRr, 4);
        EXPECT_EQ(0, cPr);
        EXPECT_EQ(0, cRr);
        EXPECT_EQ(pass == 0, log.Has("Reacquire all channels sent"));
        EXPECT_TRUE(log.Has("<SKFNAV>Removed All Measurements - Ghosts\n"));
        EXPECT_EQ(pass == 0 ? 70u : 0u, kf_.TakeSvsToReacquire().Count());
        EXPECT_EQ(0, Present());
        Intake(Chip());
        for (int i = 0; i < 8; i++) sky_.msmt.m_otCurrMeas.m_pSigMeas[i].m_fSs = -154.5f;
    }
    // One strong signal: at rest only the weak ones go, and only while too few are left.
    Intake(Chip());
    for (int i = 0; i < 8; i++) sky_.msmt.m_otCurrMeas.m_pSigMeas[i].m_fSs = i < 5 ? -130.0f : -155.0f;
    int8_t cPr = 8, cRr = 8;
    kf_.RemoveGhosts(&cPr, &cRr, 8);
    EXPECT_EQ(5, cPr);
    EXPECT_EQ(5, cRr);

    // Bit timing on the first pass: SBAS and satellites without bit time are excluded;
    // fewer than 3 with bit time among more than 4 pseudoranges gives the rule up.
    Intake(Chip());
    kf_.m_bFirstPass = kf_.m_bRequireBitTiming = 1;
    for (int i = 0; i < 8; i++) sky_.msmt.GetSvDoppler(obs_[size_t(i)].sv).bitRemMs = i < 4 ? 5 : -1;
    int good, npr;
    kf_.ApplyBitSyncRequirement(&good, &npr);
    EXPECT_EQ(4, good);
    EXPECT_EQ(8, npr);
    EXPECT_TRUE(sky_.msmt.GetSvDoppler(obs_[5].sv).flags.IsMember(PR_EXCLUDED));
    EXPECT_EQ(1, kf_.m_bRequireBitTiming);
    // Three with bit time are fewer than a first fix without an altitude takes: given up too,
    // as are two; with four or five pseudoranges in all it is kept.
    struct Case {
        int withBits, present;
        bool givenUp;
    };
    for (const Case& c :
         {Case{3, 8, true}, Case{2, 8, true}, Case{3, 5, true}, Case{3, 4, false}, Case{2, 4, false}}) {
        Intake(Chip());
        kf_.m_bFirstPass = kf_.m_bRequireBitTiming = 1;
        for (int i = 0; i < 8; i++) {
            ZrPeSvDoppler& d = sky_.msmt.GetSvDoppler(obs_[size_t(i)].sv);
            d.bitRemMs = i < c.withBits ? 5 : -1;
            if (i >= c.present) d.flags.Remove(PR_PRESENT);
        }
        kf_.ApplyBitSyncRequirement(&good, &npr);
        EXPECT_EQ(c.withBits, good) << c.withBits << " of " << c.present;
        EXPECT_EQ(c.present, npr) << c.withBits << " of " << c.present;
        EXPECT_EQ(c.givenUp ? 0 : 1, kf_.m_bRequireBitTiming) << c.withBits << " of " << c.present;
        EXPECT_EQ(!c.givenUp, sky_.msmt.GetSvDoppler(obs_[3].sv).flags.IsMember(PR_EXCLUDED))
            << c.withBits << " of " << c.present;
    }
}

// The tunnel detector: lost after the timeout (6000 ms in a vehicle when every signal is
// weak, else 14000 ms), re-acquisition asked for once per latch, the hold of 6 epochs.
TEST_F(PrepTest, TunnelEntry) {
    struct Case {
        uint8_t dynClass;
        float level;
        uint32_t sinceStrong;
        bool tunnel;
    } cases[] = {
        {0, -160.0f, 14000, false}, {0, -160.0f, 14001, true}, {1, -160.0f, 6000, false},
        {1, -160.0f, 6001, true},   {2, -150.0f, 6001, false}, {2, -150.0f, 14001, true},
        {0, -160.0f, 7000, false},  // at rest the configured timeout holds
    };
    for (const Case& c : cases) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        sky.Load(obs_, kLms, 5.0, 0.2);
        for (size_t i = 0; i < obs_.size(); i++) sky.msmt.m_otCurrMeas.m_pSigMeas[i].m_fSs = c.level;
        kf.m_ucDynClass = c.dynClass;
        kf.m_uFixCount = 3;
        kf.m_uLastStrongLms = kLms - c.sinceStrong;
        ZrPeTestLog log;
        kf.CheckTunnelEntry();
        EXPECT_EQ(c.tunnel, kf.m_bTunnel != 0) << int(c.dynClass) << " " << c.sinceStrong;
        EXPECT_EQ(c.tunnel, log.Has("Tunnel Entry"));
        EXPECT_EQ(c.tunnel ? 70u : 0u, kf.TakeSvsToReacquire().Count());
        if (!c.tunnel) continue;
        EXPECT_EQ(6, kf.m_sTunnelHold);
        // Still lost: no second request while the latch holds; the hold counts down.
        ZrPeTestLog again;
        kf.CheckTunnelEntry();
        EXPECT_FALSE(again.Has("Tunnel Entry"));
        EXPECT_EQ(0u, kf.TakeSvsToReacquire().Count());
    }
    // Before any fix the flag is set without asking for re-acquisition.
    ZrPeTestSky sky;
    sky.Load(obs_, kLms, 5.0, 0.2);
    sky.kf.CheckTunnelEntry();
    EXPECT_EQ(1, sky.kf.m_bTunnel);
    EXPECT_EQ(0u, sky.kf.TakeSvsToReacquire().Count());
}

// The first-fix rule drops the lowest satellite only when it is weak, low and not needed.
TEST_F(PrepTest, LowestElevationForTheFirstFix) {
    struct Case {
        int lowEl;
        float lowLevel;
        float others;
        int cFull;
        bool removed;
    } cases[] = {
        {8, -145.0f, -130.0f, 8, true},    // low and weak: goes
        {8, -140.0f, -130.0f, 8, false},   // -140 dBm is not weak
        {11, -145.0f, -130.0f, 8, false},  // above 10 degrees
        {10, -145.0f, -130.0f, 8, true},   // 10 degrees is low
        {8, -145.0f, -141.0f, 8, false},   // the strongest is weaker than -140 dBm
        {8, -145.0f, -130.0f, 5, false},   // full pseudoranges would fall below the minimum
    };
    for (const Case& c : cases) {
        sky_.Load(obs_, kLms, 5.0, 0.2);
        for (size_t i = 0; i < obs_.size(); i++) {
            sky_.msmt.GetSvDoppler(obs_[i].sv).elevation = int16_t(i == 7 ? c.lowEl : 30 + i);
            sky_.msmt.m_otCurrMeas.m_pSigMeas[i].m_fSs = i == 7 ? c.lowLevel : c.others;
        }
        int8_t cPr = 8, cFull = int8_t(c.cFull);
        kf_.m_ucMinPrForFix = 5;
        kf_.RemoveLowestElPrForFF(&cPr, &cFull);
        EXPECT_EQ(c.removed, sky_.msmt.GetSvDoppler(obs_[7].sv).flags.IsNotMember(PR_SELECTED))
            << c.lowEl << " " << c.lowLevel << " " << c.others << " " << c.cFull;
        EXPECT_EQ(c.removed ? 7 : 8, cPr);
    }
}

}  // namespace
