// The position manager's pieces on epochs made with RTKLIB's orbits: the starting state, the
// seed choice and a full update to a valid filter, the output limits, the integrity
// distance and time test, tight convergence, the accuracy ladder and the small routines.
#include <gtest/gtest.h>
#include <math.h>

#include "zrpe_test_log.h"
#include "zrsettings.h"
#include "zrpe_test_sky.h"

// RTKLIB's geometry routines (the library ships without a header).
extern "C" {
// RTKLIB fills azel with azimuth then elevation, both in radians. It takes pos as latitude and
// longitude in radians with height, and e as the unit vector from receiver to satellite in
// earth-fixed axes.
double satazel(const double* pos, const double* e, double* azel);
// RTKLIB writes GDOP, PDOP, HDOP and VDOP into dop in that order, from ns azimuth and elevation
// pairs. Satellites below elmin (radians) are left out.
void dops(int ns, const double* azel, double elmin, double* dop);
}

namespace {

// The epochs lie 20 s after the sky's reference, so the tests that rebuild GPS time by hand start
// from kToe + 20 s.
const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

// Each test gets its own simulated sky with eight observed satellites loaded. The tests either
// drive the sky's own filter through kf_ or build a fresh ZrPeKF on the same assistance and
// measurement objects.
class PosMgrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last two values are the receiver's clock bias in metres and its drift in m/s. 30000
        // m is about 100.07 us and 50 m/s is about 167 ppb.
        truth_ = {47.4, 8.5, 450.0, 0.0, 0.0, 0.0, 30000.0, 50.0};
        // Dividing m/s by 0.299792458 gives ppb: 50 becomes 166.78, cut to 166 by the integer
        // cast. The lost 0.78 ppb is tiny beside the 300 ppb uncertainty set next.
        sky_.asst.m_osc.m_iOffsetPpb = int16_t(truth_.drift / 0.299792458);
        sky_.asst.m_osc.m_iUncPpb = 300;
        obs_ = sky_.Observe(truth_, kLms, 5.0, 8);
        // Later tests index obs_ directly and expect eight satellites used, so a short sky has to
        // stop the test here.
        ASSERT_EQ(8u, obs_.size());
        sky_.Load(obs_, kLms, 5.0, 0.1);
        sky_.msmt.m_bTimeValid = 1;
    }
    // An assistance position off the truth by (n, e) m, of the given age.
    void Assist(double n, double e, uint32_t ageS, double acc = 50) {
        const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
        // The offset has no down component, so the assisted altitude stays practically that of the
        // truth and only the horizontal start is wrong.
        const ZrPeNed off = {n, e, 0};
        ZrPeLla s;
        zrpe_lla_add_ned(&s, &t, &off);
        const ZrAsstPos p = {s.lat, s.lon, s.alt, acc, 50};
        kf_.SetAsstPos(&p, ageS, 2);
    }
    // Horizontal distance in metres from the filter's reference position to the truth; an altitude
    // error does not show in it.
    double ErrorM() const {
        const ZrPeLla b = {truth_.lat, truth_.lon, truth_.alt};
        return zrpe_horizontal_distance(&kf_.m_refLla, &b);
    }

    ZrPeTestSky sky_{10};
    // A reference into sky_, so sky_ has to stay declared above it: members are initialised in
    // declaration order.
    ZrPeKF& kf_ = sky_.kf;
    ZrPeTestTruth truth_;
    std::vector<ZrPeTestObs> obs_;
};

TEST_F(PosMgrTest, ResetLeavesTheFilterWithoutState) {
    ZrPeKF kf(&sky_.asst, &sky_.sp, &sky_.msmt);
    EXPECT_EQ(0u, kf.m_uInitSource);
    EXPECT_EQ(0, kf.m_bKfInitialized);
    EXPECT_EQ(0, kf.m_bKfValid);
    EXPECT_EQ(1, kf.m_bFirstPass);
    EXPECT_EQ(double(0xFFFFFFFFu), kf.m_dDtsSigmaUs) << "no time-offset sigma yet";
    for (int f : {1, 5, 11, 12, 14, 15, 19}) EXPECT_TRUE(kf.m_epochFlags.IsMember(uint32_t(f))) << f;
    for (int f : {3, 4, 7, 16, 17, 18, 20}) EXPECT_FALSE(kf.m_epochFlags.IsMember(uint32_t(f))) << f;
    EXPECT_EQ(99.0f, kf.m_dop.hdop);
    EXPECT_EQ(5, kf.m_ucMinPrForFix);
    EXPECT_EQ(4, kf.m_ucMinPrForFixLow);
    EXPECT_EQ(1, kf.m_ucDynClass);
    EXPECT_EQ(-200, kf.m_asSs[69]);
    EXPECT_DOUBLE_EQ(4.6566129e-9, kf.m_defIono.alpha[0]);
    EXPECT_EQ(-393216, kf.m_defIono.beta[3]);
    // Nothing to report: the position manager returns at once.
    ZrPeTestLog log;
    // No measurement has been processed by this filter, so the call must leave the updated flag at
    // 0 and write no log line.
    kf.PosManagerKF();
    EXPECT_EQ(0, kf.m_bUpdatedThisEpoch);
    EXPECT_EQ("", log.Text());
}

TEST_F(PosMgrTest, SeedsByAgeRunTheUpdateAndPassTheIntegrityCheck) {
    struct Case {
        uint32_t ageS;
        uint32_t source;
        const char* log;
    } cases[] = {{3599, 1, "<SKFNAV> SKF_EST!!!\n"}, {3600, 3, "<SKFNAV> SKF_NVRAM!!!\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageS);
        // Each case needs a new filter, because once one is valid SeedFilter does nothing more and
        // returns false.
        ZrPeKF kf(&sky_.asst, &sky_.sp, &sky_.msmt);
        sky_.Load(obs_, kLms, 5.0, 0.1);
        sky_.msmt.m_bTimeValid = 1;
        // A fresh filter's time sigma is the huge value 0xFFFFFFFF. The 10 us given here stands
        // for fine time, and the epoch's time is set by hand because SeedFilter is called directly
        // instead of through SetMsmt.
        kf.m_dDtsSigmaUs = 10;
        kf.m_uEpochMeasLms = kLms;
        const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
        // The seed is 1500 m north and 1000 m west of the truth, about 1.8 km off. Ending within
        // 10 m therefore shows that the pseudoranges moved the position, not that the seed was
        // good.
        const ZrPeNed off = {1500, -1000, 0};
        ZrPeLla s;
        zrpe_lla_add_ned(&s, &t, &off);
        const ZrAsstPos p = {s.lat, s.lon, s.alt, 50, 50};
        kf.SetAsstPos(&p, c.ageS, 2);
        ZrPeTestLog log;
        // One call runs the whole chain: it picks the seed, initialises the filter, applies the
        // first pseudorange update and passes the result through the integrity check. The checks
        // below follow that order.
        EXPECT_TRUE(kf.SeedFilter()) << log.Text();
        EXPECT_TRUE(log.Has(c.log)) << log.Text();
        EXPECT_EQ(c.source, kf.m_uInitSource);
        EXPECT_TRUE(log.Has("<SKFNAV> Calling SKF 1st time w/ PR meas.")) << log.Text();
        EXPECT_EQ(1, kf.m_bUpdatedThisEpoch) << log.Text();
        EXPECT_EQ(8, kf.m_prSvsUsed.Count());
        EXPECT_EQ(8, kf.m_cNbSKFSats);
        EXPECT_TRUE(log.Has("<SKFNAV> Int QA passed, prns: ")) << log.Text();
        EXPECT_EQ(1, kf.m_bKfValid);
        EXPECT_EQ(1, kf.m_sRaimConsecAlarms) << "a pass restarts the alarm run at 1";
        const ZrPeLla b = {truth_.lat, truth_.lon, truth_.alt};
        EXPECT_LT(zrpe_horizontal_distance(&kf.m_refLla, &b), 10.0);
        EXPECT_LT(kf.m_dop.hdop, 5.0f);
        // The reported solution is the filter's, with its accuracy.
        EXPECT_NEAR(kf.m_refLla.lat, kf.m_rt.lat, 1e-12);
        EXPECT_GT(kf.m_rt.estPosErr, 0.0);
        EXPECT_LT(kf.m_rt.estPosErr, 400.0);
        // Once valid the seeding is idle.
        EXPECT_FALSE(kf.SeedFilter());
    }
}

// No Assist call is made here, so the filter has to find its own start from the Dopplers. That
// seed carries source 4, and the pseudorange update in the same call then refines it to within 15
// m.
TEST_F(PosMgrTest, WithoutASeedDopplerNavigationSeedsTheFilter) {
    ZrPeTestLog log;
    kf_.m_dDtsSigmaUs = 10;
    EXPECT_TRUE(kf_.SeedFilter()) << log.Text();
    EXPECT_TRUE(log.Has("<SKFNAV> SKF_AUTO!!!\n")) << log.Text();
    EXPECT_EQ(4u, kf_.m_uInitSource);
    EXPECT_EQ(4u, kf_.m_initPos.source);
    EXPECT_EQ(1, kf_.m_bUpdatedThisEpoch) << log.Text();
    EXPECT_LT(ErrorM(), 15.0);
    // Without time there is no Doppler navigation and nothing is initialised.
    ZrPeKF kf(&sky_.asst, &sky_.sp, &sky_.msmt);
    // A time sigma of 20000 us is 20 ms, too coarse for Doppler navigation. The attempt leaves the
    // source at 0, while m_bAutoSeed still records that an automatic seed is wanted.
    kf.m_dDtsSigmaUs = 20000;
    EXPECT_FALSE(kf.SeedFilter());
    EXPECT_EQ(0u, kf.m_uInitSource);
    EXPECT_EQ(1, kf.m_bAutoSeed);
}

// Both altitude limits and the speed limit are inclusive, so the value on the limit still gives
// output. The two kinds of excess differ in effect: altitude re-initialises the filter, while
// speed withholds the output and raises a flag without a reset.
TEST_F(PosMgrTest, OutputLimitsAltitudeAndSpeed) {
    struct Case {
        double alt, speed;
        bool valid, reinit, speedFlag;
    } cases[] = {
        {18288.0, 0, true, false, false},   {18288.5, 0, false, true, false},
        {-1000.0, 0, true, false, false},   {-1000.5, 0, false, true, false},
        {100.0, 600.0, true, false, false}, {100.0, 600.5, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alt << " m, " << c.speed << " m/s");
        // The limits apply only to an initialised filter, so each case first initialises it from a
        // stored seed.
        kf_.m_bSeedValid = 1;
        kf_.m_uSeedSource = 3;
        kf_.Initialize();
        // Cleared after Initialize so that finding it set again further down can only come from
        // the reset inside CheckOutputLimits.
        kf_.m_bAwaitingFirstPr = 0;
        kf_.m_bSpeedLimit = 0;
        kf_.m_rt.alt = c.alt;
        kf_.m_rt.speed = c.speed;
        kf_.m_rt.outputValid = 1;
        ZrPeTestLog log;
        kf_.CheckOutputLimits();
        EXPECT_EQ(c.valid, kf_.m_rt.outputValid != 0);
        EXPECT_EQ(c.reinit, log.Has("<SKFNAV> COCOM limit exceeded.")) << log.Text();
        EXPECT_EQ(c.reinit, kf_.m_bAwaitingFirstPr != 0) << "a reset filter awaits its first update";
        EXPECT_EQ(c.speedFlag, kf_.m_bSpeedLimit != 0);
        // The logged speed is a rounded one: 600.5 has to appear as 601. Printing with a plain
        // %.0f would round the half to even and give 600.
        EXPECT_EQ(c.speedFlag, log.Has("Speed limit exceeded. Speed=601 m/s No output")) << log.Text();
    }
    // Before any initialisation nothing is gated.
    ZrPeKF fresh(&sky_.asst, &sky_.sp, &sky_.msmt);
    // An altitude of 30000 m is far over the limit, yet the output stays valid because this filter
    // has not been initialised.
    fresh.m_rt.alt = 30000;
    fresh.m_rt.outputValid = 1;
    fresh.CheckOutputLimits();
    EXPECT_EQ(1, fresh.m_rt.outputValid);
}

// The permitted distance between seed and solution grows with the number of pseudoranges: with
// three the border lies between 49 and 51 km, with four between 99 and 101 km. The time offset may
// reach 90000 ms in either direction, and this test is waived once the time-of-week clock
// correction is marked as done.
TEST_F(PosMgrTest, IntegrityDistanceAndTimeOffset) {
    struct Case {
        double offKm;
        int cPr;
        double dtsMs;
        uint8_t towCorr;
        bool pass;
    } cases[] = {
        {10, 4, 90000, 0, true}, {10, 4, -90000, 0, true}, {10, 4, 90001, 0, false}, {10, 4, 90001, 1, true},
        {49, 3, 0, 0, true},     {51, 3, 0, 0, false},     {99, 4, 0, 0, true},      {101, 4, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offKm << " km, " << c.dtsMs << " ms");
        kf_.m_refLla = {truth_.lat, truth_.lon, truth_.alt};
        // The seed is moved due north only, so its horizontal distance from the reference is offKm
        // itself.
        const ZrPeNed off = {c.offKm * 1000, 0, 0};
        ZrPeLla s;
        zrpe_lla_add_ned(&s, &kf_.m_refLla, &off);
        ZrPeKF::ZrPeInitPos seed;
        seed.lat = s.lat;
        seed.lon = s.lon;
        kf_.m_counts.cPr = int8_t(c.cPr);
        kf_.m_dDtsMs = c.dtsMs;
        kf_.m_bTowClockCorr = c.towCorr;
        ZrPeTestLog log;
        EXPECT_EQ(c.pass, kf_.CheckIntQaDistance(seed)) << log.Text();
    }
}

// First all inputs are put in a passing state, then one at a time is moved out of range. The order
// matters, since each later check relies on the others still holding their passing values.
TEST_F(PosMgrTest, IntegrityAnalysisNeedsThreeSatellitesAndAConvergedFilter) {
    kf_.m_refLla = {truth_.lat, truth_.lon, 100.0};
    kf_.m_initPosForInit.lat = truth_.lat;
    kf_.m_initPosForInit.lon = truth_.lon;
    kf_.m_uInitSource = 1;
    kf_.m_bUpdated = 1;
    kf_.m_sol.maxAbsRes = 10;
    // The time offset sits exactly on its limit, so the pass with three satellites also shows that
    // 90000 ms is accepted. One millisecond more fails below.
    kf_.m_dDtsMs = 90000;
    for (int n : {2, 3}) {
        kf_.m_cNbSKFSats = int8_t(n);
        for (int i = 0; i < n; i++) kf_.m_aPostSv[i] = int8_t(obs_[size_t(i)].sv);
        // Cleared on each turn so that the failure with two satellites cannot carry over into the
        // turn with three.
        kf_.m_bSeedDoubtful = 0;
        ZrPeTestLog log;
        EXPECT_EQ(n == 3, kf_.intQAAnalysis()) << log.Text();
        EXPECT_EQ(n == 2, log.Has("Int QA failed (not enough sats)")) << log.Text();
    }
    kf_.m_dDtsMs = 90001;
    EXPECT_FALSE(kf_.intQAAnalysis());
    kf_.m_dDtsMs = 0;
    // The integrity check's altitude limit lies between 18287.0 and 18287.5 m, slightly under the
    // 18288 m at which the output is withheld.
    kf_.m_refLla.alt = 18287.0;
    EXPECT_TRUE(kf_.intQAAnalysis());
    kf_.m_refLla.alt = 18287.5;
    EXPECT_FALSE(kf_.intQAAnalysis());
    kf_.m_refLla.alt = 100;
    // Without an update in this epoch there is nothing to judge, and the analysis refuses even
    // though all else is in range.
    kf_.m_bUpdated = 0;
    EXPECT_FALSE(kf_.intQAAnalysis());
}

TEST_F(PosMgrTest, FailedIntegrityInflatesAndRejectsAStoredSeed) {
    kf_.m_P.InitZero(8, 8);
    // These two diagonal elements are the horizontal variances. A failure adds 500000 to each, so
    // 100 becomes 500100, a sigma of about 707 m, which lets the next measurements move the
    // position freely.
    kf_.m_P.E(1, 1) = kf_.m_P.E(3, 3) = 100;
    kf_.m_uInitSource = 3;
    kf_.m_bKfValid = 1;
    // A satellite used in the failed solution has to turn up in the set of integrity-failed
    // satellites afterwards.
    kf_.m_prSvsUsed.Insert(5);
    ZrPeTestLog log;
    kf_.ApplyIntQaResult(false);
    EXPECT_EQ(0, kf_.m_bKfValid);
    EXPECT_EQ(500100.0, kf_.m_P.E(1, 1));
    EXPECT_EQ(500100.0, kf_.m_P.E(3, 3));
    EXPECT_EQ(1, kf_.m_iRaimAlarm);
    EXPECT_EQ(1, kf_.m_sIntQaFails);
    EXPECT_EQ(1, kf_.m_bSeedRejected);
    EXPECT_TRUE(kf_.m_intQaFailedSvs.IsMember(5));
    EXPECT_TRUE(log.Has("<SKFNAV> Int QA failed!\n"));
    EXPECT_TRUE(log.Has("intQA fail w/ POS_NVRAM, will try doppler nav."));
    // A recent seed falls back only after five failures, with the settings byte.
    ZrSettings settings;
    sky_.asst.m_pSettings = &settings;
    kf_.m_uInitSource = 1;
    kf_.m_bSeedRejected = 0;
    kf_.m_sIntQaFails = 0;
    // The RAIM alarm run is a second way to reject the seed, so it is zeroed to let the failure
    // count alone decide here.
    kf_.m_sRaimConsecAlarms = 0;
    for (int i = 1; i <= 5; i++) {
        settings.seedFallback = 0;
        kf_.ApplyIntQaResult(false);
        EXPECT_EQ(0, kf_.m_bSeedRejected) << i;
    }
    // The first five failures were counted with the byte clear. The count restarts so that the
    // fifth failure of the second run, not its first, is the one that rejects.
    kf_.m_sIntQaFails = 0;
    settings.seedFallback = 1;
    for (int i = 1; i <= 5; i++) {
        kf_.ApplyIntQaResult(false);
        EXPECT_EQ(i == 5, kf_.m_bSeedRejected != 0) << i;
    }
}

// The recent seed's fall-back as the integrity decision takes it from the settings' byte:
// five consecutive failures, or fewer with ten consecutive RAIM alarms beside a failure; a
// stored seed falls back at its first failure whatever the byte says.
TEST_F(PosMgrTest, RecentSeedFallsBackByTheSettingsByte) {
    struct Case {
        const char* name;
        uint8_t byte;
        uint32_t source;
        int16_t failsBefore;  // consecutive integrity failures before this decision
        int16_t raimAlarms;   // consecutive RAIM alarms
        bool pass;
        bool rejected;
        bool fiveLine, raimLine;
    } cases[] = {
        {"fifth failure", 1, 1, 4, 0, false, true, true, false},
        {"fourth failure", 1, 1, 3, 0, false, false, false, false},
        {"fifth failure, byte clear", 0, 1, 4, 0, false, false, false, false},
        {"sixth failure", 1, 1, 5, 0, false, true, true, false},
        {"second failure, 10 RAIM alarms", 1, 1, 1, 10, false, true, false, true},
        {"second failure, 9 RAIM alarms", 1, 1, 1, 9, false, false, false, false},
        {"second failure, 10 RAIM alarms, byte clear", 0, 1, 1, 10, false, false, false, false},
        {"fifth failure, 10 RAIM alarms", 1, 1, 4, 10, false, true, true, true},
        {"a pass after 4 failures, 10 RAIM alarms", 1, 1, 4, 10, true, false, false, false},
        {"stored seed, first failure, byte clear", 0, 3, 0, 0, false, true, false, false},
        {"Doppler seed, fifth failure", 1, 4, 4, 10, false, false, false, false},
    };
    ZrSettings settings;
    sky_.asst.m_pSettings = &settings;
    // A failed decision inflates the covariance, so the matrix must have its size before the first
    // case.
    kf_.m_P.InitZero(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.seedFallback = c.byte;
        kf_.m_uInitSource = c.source;
        kf_.m_bSeedRejected = 0;
        kf_.m_bSeedDoubtful = 0;
        kf_.m_sIntQaFails = c.failsBefore;
        kf_.m_sRaimConsecAlarms = c.raimAlarms;
        ZrPeTestLog log;
        kf_.ApplyIntQaResult(c.pass);
        EXPECT_EQ(c.rejected, kf_.m_bSeedRejected != 0);
        EXPECT_EQ(c.fiveLine, log.Has("<SKFNAV> 5 consecutive intQA fail, rmv init pos\n")) << log.Text();
        EXPECT_EQ(c.raimLine, log.Has("<SKFNAV> 10 consecutive RAIM alarms + int QA fail, rmv init pos\n"))
            << log.Text();
        // Only a rejected recent seed writes this line. A stored seed is rejected with a message
        // of its own that names POS_NVRAM, and that text does not contain this one.
        EXPECT_EQ(c.rejected && c.source == 1, log.Has("<SKFNAV> will try doppler nav.\n"));
        if (c.source == 1) {
            EXPECT_EQ(c.rejected, kf_.m_bSeedDoubtful != 0) << "a rejected seed is doubtful";
        }
    }
    // Without settings (a filter built alone) the recent seed stays.
    sky_.asst.m_pSettings = nullptr;
    kf_.m_uInitSource = 1;
    kf_.m_bSeedRejected = 0;
    // The next failure is the fifth, which would reject the seed if the settings were present with
    // the byte set.
    kf_.m_sIntQaFails = 4;
    kf_.ApplyIntQaResult(false);
    EXPECT_EQ(0, kf_.m_bSeedRejected);
}

// The flag rises at once on a good epoch but falls only when more than 5000 ms have passed since
// the last one. Measured from 100000 ms, it still holds at 105000 and is gone at 105001.
TEST_F(PosMgrTest, TightConvergenceFallsAfterFiveSeconds) {
    kf_.m_bKfInitialized = 1;
    // The variances start at zero, so the 400 found at the end can only be the floor, a sigma of
    // 20 m.
    kf_.m_P.InitZero(8, 8);
    kf_.m_dDtsSigmaUs = 10;
    kf_.m_iRaimAlarm = 0;
    kf_.m_rt.estPosErr = 20;
    kf_.m_dop.hdop = 1.5f;
    for (auto& o : obs_) kf_.m_prSvsUsed.Insert(uint32_t(o.sv));
    sky_.msmt.m_uMeasLms = 100000;
    ZrPeTestLog log;
    kf_.UpdateTightConvergeFlag();
    ASSERT_EQ(1, kf_.m_bTightConvergeFlag) << log.Text();
    EXPECT_TRUE(log.Has("<SKFNAV> bTightConvergeFlag = true\n"));
    // No more well-determined epochs.
    kf_.m_prSvsUsed.Clear();
    for (uint32_t dt : {1000u, 5000u}) {
        sky_.msmt.m_uMeasLms = 100000 + dt;
        kf_.UpdateTightConvergeFlag();
        EXPECT_EQ(1, kf_.m_bTightConvergeFlag) << dt;
    }
    sky_.msmt.m_uMeasLms = 105001;
    kf_.UpdateTightConvergeFlag();
    EXPECT_EQ(0, kf_.m_bTightConvergeFlag);
    EXPECT_TRUE(log.Has("<SKFNAV> bTightConvergeFlag = false\n"));
    EXPECT_EQ(400.0, kf_.m_P.E(1, 1)) << "without the flag the horizontal variances have a floor";
    // Coarse time keeps it from rising.
    kf_.m_dDtsSigmaUs = 12001;
    // The satellites are put back so that the coarse time, 12001 us, is what keeps the flag down.
    for (auto& o : obs_) kf_.m_prSvsUsed.Insert(uint32_t(o.sv));
    kf_.UpdateTightConvergeFlag();
    EXPECT_EQ(0, kf_.m_bTightConvergeFlag);
}

// Up to 400 the value goes to the nearest step, so 12 gives 10 and 376 gives 400. A value midway
// may go either way: 7.5 rises to 10 while 375 falls to 350. Above 400 it is taken up to the next
// step, so 401 gives 3000 and 3001 gives 10000.
TEST_F(PosMgrTest, AccuracyLadderAndHysteresis) {
    struct Case {
        double v, q;
    } cases[] = {{7.0, 5}, {7.5, 10}, {401, 3000}, {3001, 10000}, {12, 10}, {375, 350}, {376, 400}};
    for (const Case& c : cases) {
        // A last value of -1 means that none was reported yet, which keeps the hysteresis from
        // holding the previous case's step.
        kf_.m_dQuantLast = -1;
        EXPECT_EQ(c.q, kf_.QuantizeAccuracy(c.v)) << c.v;
    }
    kf_.m_dQuantLast = -1;
    EXPECT_EQ(10, kf_.QuantizeAccuracy(10));
    // The nearest step to 13.5 is 15, but the reported 10 is held for three calls and changes on
    // the fourth, so a brief excursion does not make the output jump.
    for (int i = 0; i < 3; i++) EXPECT_EQ(10, kf_.QuantizeAccuracy(13.5)) << i;
    EXPECT_EQ(15, kf_.QuantizeAccuracy(13.5));
}

TEST_F(PosMgrTest, SmallRoutines) {
    // The position-history median.
    struct Med {
        std::vector<double> v;
        double m;
    } meds[] = {{{1, 2, 2, 3}, 2.5}, {{1, 2, 3}, 2}, {{}, 0.0}, {{3, 1}, 2}};
    for (const Med& c : meds) {
        kf_.m_iSeedHistCount = int(c.v.size());
        // Only the latitudes are filled in, because the argument true asks for the median of the
        // latitude. An empty history gives 0.0.
        for (size_t i = 0; i < c.v.size(); i++) kf_.m_aSeedHist[i].pos.lat = c.v[i];
        EXPECT_EQ(c.m, kf_.GetPosHistoryMedian(true));
    }
    // Flying at 83.3 m/s needs more than the float 83.3; high speed above 44.4.
    kf_.m_dVelVarOut = 1;
    kf_.m_rt.speedValid = 1;
    kf_.m_rt.alt = 3500;
    // As a float 83.3 is about 83.300003, so the double 83.3 does not exceed the flying limit. It
    // is well above 44.4, so high speed is confirmed while flying is not.
    kf_.m_rt.speed = 83.3;
    kf_.UpdateFlyingFlags();
    EXPECT_EQ(0, kf_.m_bFlyingConfirmed);
    EXPECT_EQ(1, kf_.m_bHighSpeedConfirmed);
    kf_.m_rt.speed = 84;
    kf_.UpdateFlyingFlags();
    EXPECT_EQ(1, kf_.m_bFlyingConfirmed);
    // First-fix minimum.
    int al = 2;
    kf_.m_dDtsSigmaUs = 10;
    ZrPeTestLog log;
    // The call may lower the caller's altitude count through the pointer: two altitude
    // measurements are cut to one, and the low minimum becomes 3 pseudoranges.
    kf_.SetMinPrForFirstFix(&al);
    EXPECT_EQ(1, al);
    EXPECT_EQ(3, kf_.m_ucMinPrForFixLow);
    EXPECT_TRUE(log.Has("cNumAlMeas>1"));
    al = 0;
    // The sigma is now 121 s, so time is practically unknown. With no fix made yet, the low
    // minimum rises to 6 pseudoranges.
    kf_.m_dDtsSigmaUs = 121000000.0;
    kf_.m_uFixCount = 0;
    kf_.SetMinPrForFirstFix(&al);
    EXPECT_EQ(6, kf_.m_ucMinPrForFixLow);
    // The stored seed becomes the fix with source 1.
    kf_.m_rt.lat = 10;
    kf_.m_rt.lon = 20;
    kf_.m_rt.alt = 30;
    // The seed takes its position from the reported fix, with an uncertainty of 3000 whatever the
    // fix's own accuracy. The copy used for initialising is updated as well.
    kf_.SetSeedFromFix();
    EXPECT_EQ(1u, kf_.m_initPos.source);
    EXPECT_EQ(3000.0f, kf_.m_initPos.unc);
    EXPECT_EQ(10.0, kf_.m_initPosForInit.lat);
}

// The tunnel's altitude aiding: only while the tunnel countdown stands at 6, for a filter past
// 30 fixes that propagates, knows its almanac and is not flying; its sigma at most 10 m.
TEST_F(PosMgrTest, TunnelExitAltitudeAidingHoldsTheAltitudeWithinTenMetres) {
    // The first two cases meet all conditions and differ only in sigma; each of the others breaks
    // a single condition, so a failing case points to the condition at fault.
    struct Case {
        const char* what;
        int16_t hold;
        uint32_t fixes;
        uint8_t noProp, ignoreAlm, flying;
        float seedSigma;
        double wantSigma;  // < 0: no measurement
    } cases[] = {
        {"countdown at 6, 31 fixes", 6, 31, 0, 0, 0, 100.0f, 10.0},
        {"a seed tighter than 10 m keeps its sigma", 6, 31, 0, 0, 0, 4.0f, 4.0},
        {"countdown at 5", 5, 31, 0, 0, 0, 100.0f, -1},
        {"countdown at 0", 0, 100, 0, 0, 0, 100.0f, -1},
        {"30 fixes", 6, 30, 0, 0, 0, 100.0f, -1},
        {"no propagation", 6, 31, 1, 0, 0, 100.0f, -1},
        {"ignoring the almanac", 6, 31, 0, 1, 0, 100.0f, -1},
        {"flying", 6, 31, 0, 0, 1, 100.0f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kf_.m_refLla = {truth_.lat, truth_.lon, truth_.alt};
        kf_.m_altAsstSeed.lat = truth_.lat;
        kf_.m_altAsstSeed.lon = truth_.lon;
        // The seed's altitude differs from the reference's 450 m, so a measured value of 432 can
        // only have come from the seed.
        kf_.m_altAsstSeed.alt = 432.0f;
        kf_.m_altAsstSeed.sigma = c.seedSigma;
        // The measurement and its flag are cleared for each case, otherwise an earlier case's
        // altitude would pass for a new one.
        kf_.m_altMeas.Clear();
        kf_.m_bAltMeasValid = 0;
        kf_.m_sTunnelHold = c.hold;
        kf_.m_uFixCount = c.fixes;
        kf_.m_bNoPropagation = c.noProp;
        kf_.m_bIgnoreRomAlm = c.ignoreAlm;
        kf_.m_bFlyingConfirmed = c.flying;
        ZrPeTestLog log;
        kf_.TunnelExitAltAiding();
        if (c.wantSigma < 0) {
            EXPECT_EQ(0, kf_.m_bAltMeasValid);
            EXPECT_FALSE(log.Has("Tunnel Exit Alt Aiding"));
            continue;
        }
        ASSERT_EQ(1, kf_.m_bAltMeasValid);
        EXPECT_EQ(SKF_MEAS_ALTITUDE, kf_.m_altMeas.kind);
        EXPECT_DOUBLE_EQ(432.0, kf_.m_altMeas.value);
        // The sigma is the smaller of the seed's and 10 m: 100 becomes 10, while 4 stays 4.
        EXPECT_DOUBLE_EQ(c.wantSigma, kf_.m_altMeas.sigma);
        EXPECT_FLOAT_EQ(float(c.wantSigma), kf_.m_fAltMeasSigma);
        char want[64];
        snprintf(want, sizeof want, "<SKFNAV>Tunnel Exit Alt Aiding:432 %.0f\n", c.wantSigma);
        EXPECT_TRUE(log.Has(want)) << log.Text();
        // The altitude count sees it, so the fix's source word carries the altitude.
        kf_.CountMeasurements(ZrUtlSet96(), true);
        // The satellite set passed in is empty, so the count of 1 comes from the altitude
        // measurement alone.
        EXPECT_EQ(1, kf_.m_counts.cAl);
    }
}

// The fix report's DOPs: without the altitude row and with fine time, those of RTKLIB's
// dops() on the same satellites seen from the same place.
TEST_F(PosMgrTest, DopsWithoutTheAltitudeRowAreRtklibs) {
    kf_.m_refLla = {truth_.lat, truth_.lon, truth_.alt};
    // Fine time is needed for the comparison, as RTKLIB's dops solves for three position
    // components and one clock term, with no further time unknown.
    kf_.m_dDtsSigmaUs = 10;
    const double rx =
        ZrPeTestSky::kToe + (double(kLms) - ZrPeTestSky::kRefLms) * 0.001 - truth_.bias / 299792458.0;
    const double pos[3] = {truth_.lat * M_PI / 180, truth_.lon * M_PI / 180, truth_.alt};
    double r[3];
    ZrPeTestSky::UserAt(truth_, 0, r);
    // Four satellites are the fewest that determine those four unknowns; larger sets check the
    // same formula with redundancy.
    for (size_t n : {4u, 6u, 8u}) {
        std::vector<double> azel;
        ZrUtlSet96 svs;
        for (size_t i = 0; i < n; i++) {
            double rs[3], dts;
            const double rho = ZrPeTestSky::Range(obs_[i].sv, rx, r, &dts, rs);
            // The line of sight from receiver to satellite, in the earth-fixed axes that satazel
            // expects.
            const double e[3] = {(rs[0] - r[0]) / rho, (rs[1] - r[1]) / rho, (rs[2] - r[2]) / rho};
            double ae[2];
            satazel(pos, e, ae);
            azel.push_back(ae[0]);
            azel.push_back(ae[1]);
            svs.Insert(uint32_t(obs_[i].sv));
        }
        double dop[4];
        dops(int(n), azel.data(), 0.0, dop);
        ZrPeDopRec d;
        kf_.cmptHDop(&d, svs, false, false, false);
        // Indices 2 and 3 are RTKLIB's HDOP and VDOP; GDOP and PDOP come before them and are not
        // compared.
        EXPECT_NEAR(dop[2], d.hdop, 1e-3) << n << " satellites";
        EXPECT_NEAR(dop[3], d.vdop, 1e-3) << n << " satellites";
        EXPECT_NEAR(0.9 * d.hdop, d.hdop09, 1e-5);
    }
}

// The start-up report: "Cold" until an assistance position has reached the filter, "Hot"
// with it, known time and four aided satellites with the sky's ephemerides.
TEST_F(PosMgrTest, StartupTypeColdThenHot) {
    {
        ZrPeTestLog log;
        kf_.ReportStartupType();
        EXPECT_TRUE(log.Has("    ZRL_Startup Type: Cold\n")) << log.Text();
        EXPECT_EQ(0, kf_.m_iStartupType);
    }
    u32 age = 0;
    // The position goes into the assistance store here and into the filter through Assist below,
    // with no offset and an age of 10 s.
    sky_.asst.m_asstPos.SetPosition({truth_.lat, truth_.lon, truth_.alt, 50, 50}, 2, nullptr, &age);
    Assist(0, 0, 10);
    // Four of the measured satellites are aided.
    for (size_t i = 0; i < 4; i++) {
        ZrPeRangeAid* e = sky_.box.rangeAid.Add(obs_[i].sv);
        ASSERT_NE(e, nullptr);
        e->flags = 1u << 1;
    }
    ZrPeTestLog log;
    kf_.ReportStartupType();
    EXPECT_TRUE(log.Has("    ZRL_Startup Type: Hot\n")) << log.Text();
    // The type is also kept as a number, 0 for the cold start above and 3 for the hot one.
    EXPECT_EQ(3, kf_.m_iStartupType);
    // The first epoch with valid time reports it once.
    ZrPeTestLog once;
    sky_.Load(obs_, kLms, 5.0, 0.1);
    // The same epoch is handed in twice: the first call has to write the report and the second
    // must not repeat it.
    kf_.SetMsmt(nullptr, &sky_.msmt);
    kf_.SetMsmt(nullptr, &sky_.msmt);
    size_t n = 0;
    // Each search starts one character past the last match, so every occurrence is counted once
    // and the loop ends when find returns npos.
    for (size_t at = once.Text().find("ZRL_Startup Type"); at != std::string::npos;
         at = once.Text().find("ZRL_Startup Type", at + 1))
        ++n;
    EXPECT_EQ(1u, n) << once.Text().substr(0, 3000);
    EXPECT_TRUE(once.Has("KFComputePosition::FIRSTTIME_TIMEVALID_FLAG curFct:"));
}

// Once the filter is valid, the time correction it hands the time manager gives GPS time
// within 1 us: the sky's chip clock runs 30000 m (100.07 us) ahead of GPS time, and the
// pseudoranges carry 0.1 m of noise.
// The least-squares fix is wanted by the settings' least-squares bit or by the filter's own
// request; with the bit set, an updated epoch also solves a least-squares fix on its
// pseudoranges.
TEST_F(PosMgrTest, LeastSquaresFixWantedByTheSettingsBit) {
    // The filter's own request is enough by itself, even with no settings object. A different bit
    // such as 0x10000 does not count, and it does no harm beside the least-squares bit.
    struct Case {
        bool settings;
        u32 psf;
        uint8_t request;
        bool wanted;
    };
    const Case cases[] = {
        {false, 0, 0, false},
        {false, 0, 1, true},
        {true, 0, 0, false},
        {true, ZR_PSF_LSQ, 0, true},
        {true, ZR_PSF_LSQ, 1, true},
        {true, 0x10000, 0, false},
        {true, 0x10000 | ZR_PSF_LSQ, 0, true},
    };
    ZrSettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "settings " << c.settings << " psf 0x" << std::hex << c.psf
                                          << " request " << int(c.request));
        sky_.asst.m_pSettings = c.settings ? &settings : nullptr;
        settings.psf = c.psf;
        kf_.m_bLsSnapshotReq = c.request;
        EXPECT_EQ(c.wanted, kf_.IsLsFixWanted());
    }
    kf_.m_bLsSnapshotReq = 0;

    for (u32 psf : {0u, u32(ZR_PSF_LSQ)}) {
        SCOPED_TRACE(::testing::Message() << "psf 0x" << std::hex << psf);
        // Each setting runs on a new sky and filter, so a least-squares fix from one turn cannot
        // appear in the other. The oscillator values are copied because SetUp gave them to sky_
        // alone.
        ZrPeTestSky sky{10};
        sky.asst.m_osc = sky_.asst.m_osc;
        sky.Load(obs_, kLms, 5.0, 0.1);
        sky.msmt.m_bTimeValid = 1;
        ZrSettings st;
        st.psf = psf;
        sky.asst.m_pSettings = &st;
        const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
        const ZrAsstPos p = {t.lat, t.lon, t.alt, 50, 50};
        sky.kf.SetAsstPos(&p, 10, 2);
        // as a time-of-week solution leaves it: the time offset known within 100 us
        sky.kf.m_dDtsSigmaUsCopy = 100;
        // The same epoch is given three times, which has to be enough to make the filter valid
        // before the least-squares result is looked at.
        for (int i = 0; i < 3; i++) sky.kf.SetMsmt(nullptr, &sky.msmt);
        ASSERT_EQ(1, sky.kf.m_bKfValid);
        if (psf) {
            ASSERT_EQ(1, sky.kf.m_lsFix.valid) << "the settings ask for least-squares fixes";
            const ZrPeLla a = {sky.kf.m_lsFix.lat, sky.kf.m_lsFix.lon, sky.kf.m_lsFix.alt};
            EXPECT_LT(zrpe_horizontal_distance(&a, &t), 10.0);
        } else {
            EXPECT_NE(1, sky.kf.m_lsFix.valid) << "no least-squares fix unless asked";
        }
    }
}

TEST_F(PosMgrTest, ValidFilterPutsTheTimeManagerWithinAMicrosecond) {
    // The start is about 1.8 km off, so a time good to 1 us shows that position and clock bias
    // were solved together: a microsecond of clock error equals about 300 m of range.
    Assist(1500, -1000, 10);
    for (int i = 0; i < 3; i++) kf_.SetMsmt(nullptr, &sky_.msmt);
    ASSERT_EQ(1, kf_.m_bKfValid);
    ZrPeGpsTime g;
    double corr = 0, unc = 0;
    // kNoTime is the return value for having no time at all, in which case g, corr and unc would
    // say nothing useful.
    ASSERT_NE(uint32_t(ZrPeTimeManager::kNoTime),
              sky_.asst.m_pTime->GetCorrectedGpsTime(kLms, &g, &corr, &unc));
    // The chip clock reads ahead of GPS time, so its bias is subtracted: kToe + 20 s less 30000 m
    // / c, which is 100.07 us.
    const double truth =
        ZrPeTestSky::kToe + (kLms - ZrPeTestSky::kRefLms) * 0.001 - truth_.bias / 299792458.0;
    // The fields hold milliseconds, microseconds and nanoseconds. A double still resolves about a
    // tenth of a nanosecond at the size of a week in seconds, so the sum does not blur the 1 us
    // limit.
    const double t = g.msOfWeek * 0.001 + g.us * 1e-6 + g.ns * 1e-9;
    printf("time manager %.9f s, the sky's GPS time %.9f s: %.3f us off, uncertainty %.3f us\n", t, truth,
           (t - truth) * 1e6, unc * 1e6);
    EXPECT_EQ(int(ZrPeTestSky::kWeek), int(g.week));
    EXPECT_LT(fabs(t - truth), 1e-6);
    EXPECT_LT(unc, 1e-3) << "fine time";
}

TEST_F(PosMgrTest, CheckLsAgainstKfReinitialisesWhenItCannotTell) {
    // Starting from -1 shows that the routine writes the distance itself, 0 here, even when it has
    // nothing to compare.
    double d = -1;
    EXPECT_TRUE(kf_.CheckLsAgainstKf(&d)) << "an uninitialised filter is re-initialised";
    EXPECT_EQ(0.0, d);
}

}  // namespace

namespace {

// A minute of a standing receiver's epochs through the whole epoch: valid fixes from the
// first seconds on, each near the truth, with the accuracy it reports holding the truth.
TEST(PosMgrCycle, AMinuteOfEpochsGivesValidFixesNearTheTruth) {
    for (int n : {8, 12}) {
        SCOPED_TRACE(n);
        ZrPeTestSky sky(10);
        ZrPeTestTruth truth = {47.4, 8.5, 450.0, 0.0, 0.0, 0.0, 30000.0, 50.0};
        std::vector<ZrPeTestObs> obs;
        // (Away from the 180th meridian, where the accuracy estimate's box does not hold.)
        for (double lon = -172.5; lon < 172.5 && int(obs.size()) < n; lon += 7.5) {
            truth.lon = lon;
            // The longitude moves on in steps of 7.5 degrees until n satellites are seen at once;
            // with 12 wanted not every place will do.
            obs = sky.Observe(truth, kLms, 5.0, n);
        }
        ASSERT_EQ(size_t(n), obs.size());
        sky.asst.m_osc.m_iOffsetPpb = int16_t(truth.drift / 0.299792458);
        sky.asst.m_osc.m_iUncPpb = 300;
        ZrPeKF& kf = sky.kf;
        // The seed is 0.01 degrees north of the truth, about 1.1 km, and 60 s old, so it counts as
        // a recent position.
        const ZrAsstPos p = {truth.lat + 0.01, truth.lon, truth.alt, 50, 50};
        kf.SetAsstPos(&p, 60, 2);
        int valid = 0, held = 0, first = -1;
        ZrPeTestLog log;
        for (int i = 0; i < 60; i++) {
            const uint32_t lms = kLms + uint32_t(i) * 1000;
            sky.Load(sky.Observe(truth, lms, 5.0, n), lms, 5.0, 0.2);
            // The time manager's current local time is moved by hand to each epoch's, 1000 ms at a
            // time, to stay in step with the measurements.
            sky.asst.m_pTime->m_uCurrentLms = lms;
            kf.SetMsmt(nullptr, &sky.msmt);
            // Epochs without output are passed over, not failed; the count of valid ones is
            // checked after the loop.
            if (!kf.m_rt.outputValid) continue;
            if (first < 0) first = i;
            ++valid;
            const ZrPeLla t = {truth.lat, truth.lon, truth.alt}, r = {kf.m_rt.lat, kf.m_rt.lon, 0};
            const double e = zrpe_horizontal_distance(&t, &r);
            EXPECT_LT(e, 10.0) << i;
            held += e <= kf.m_rt.estPosErr;
        }
        EXPECT_GE(first, 0) << log.Text().substr(0, 30000);
        // The first fix may come no later than the third epoch, index 2.
        EXPECT_LE(first, 2);
        EXPECT_GE(valid, 55) << log.Text().substr(log.Text().size() > 30000 ? log.Text().size() - 30000 : 0);
        // The share expected is that of one sigma, in whole numbers: with 60 valid epochs at least
        // 40 must have their error within the reported accuracy.
        EXPECT_GE(held, valid * 68 / 100);
        // The fix counter has to match the epochs with valid output one for one; other rules, such
        // as the tunnel altitude aiding past 30 fixes, depend on it.
        EXPECT_EQ(uint32_t(valid), kf.m_uFixCount);
        EXPECT_EQ(1, kf.m_bKfValid);
    }
}

}  // namespace
