// Measurement selection and preparation: carrier smoothing and the Doppler check, the
// bit-synchronisation history, the deselection rules, multipath probation and the ranking
// key, and the adaptation of the process noise.
#include <gtest/gtest.h>
#include <math.h>

#include "asstmgr/zrpe_test_glnstrings.h"
#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;
const double kMsM = 299792.458;

class SelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        truth_ = {47.4, 8.5, 450.0, 3.0, 4.0, 0.0, 30000.0, 50.0};
        obs_ = sky_.Observe(truth_, kLms, 5.0, 8);
        ASSERT_EQ(8u, obs_.size());
        sky_.Load(obs_, kLms, 5.0, 0.2);
        kf_.m_sol.lla = {truth_.lat, truth_.lon, truth_.alt};
    }
    ZrMeSigMeas& Meas(int i) { return sky_.msmt.m_otCurrMeas.m_pSigMeas[i]; }
    ZrPeSvDoppler& Dopp(int i) { return sky_.msmt.GetSvDoppler(obs_[size_t(i)].sv); }

    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
    ZrPeTestTruth truth_;
    std::vector<ZrPeTestObs> obs_;
};

TEST_F(SelTest, CarrierSmoothing) {
    // The stored record of the last epoch; this epoch comes 1000 ms later with a carrier
    // phase change that the Doppler predicts exactly unless a case says otherwise.
    const double doppler = -2.0e-6;  // s/s
    const double dphiPred = doppler * kMsM * 1000;
    struct Case {
        const char* what;
        double rawMinusPred;  // m: where the raw pseudorange lies against the carrier's prediction
        double phaseErr;      // m added to the carrier change
        uint32_t ageMs;
        bool slip, phaseValid, rrSelected;
        // expected
        bool smoothed, multipath, inconsistent;
        uint8_t prevNote = 0;  // the last epoch saw a carrier discontinuity
    } cases[] = {
        {"plain smoothing", 5.0, 0, 1000, false, true, true, true, false, false},
        {"raw 31 m above flags multipath", 31.0 / 0.99, 0, 1000, false, true, true, true, true, false},
        {"raw 31 m below restarts", -31.0 / 0.99, 0, 1000, false, true, true, false, false, false},
        {"raw 25 m below stays", -25.0 / 0.99, 0, 1000, false, true, true, true, false, false},
        {"1001 ms old restarts", 5.0, 0, 1001, false, true, true, false, false, false},
        {"carrier slip restarts", 5.0, 0, 1000, true, true, true, false, false, false},
        {"no carrier phase restarts", 5.0, 0, 1000, false, false, true, false, false, false},
        {"range rate not selected", 5.0, 0, 1000, false, true, false, false, false, false},
        {"carrier 2 m off the Doppler", 5.0, 2.0, 1000, false, true, true, false, false, true},
        {"carrier 4 m off the Doppler", 5.0, 4.0, 1000, false, true, true, false, false, true},
        {"4 m off after a discontinuity restarts quietly", 5.0, 4.0, 1000, false, true, true, false, false,
         false, 1},
        {"1 m off after a discontinuity smooths", 5.0, 1.0, 1000, false, true, true, true, false, false, 1},
    };
    const int sv = obs_[0].sv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrPeSvDoppler& prev = sky_.msmt.GetSvDoppler(sv);
        prev.timeTag = kLms - c.ageMs;
        prev.smoothedPr = 120000.0;
        prev.smoothedPrSigma = 0.001;  // w = 0.99
        prev.lastPhase = 5000.0;
        prev.integCount = 10;
        prev.carrierNote = c.prevNote;
        ZrMeSigMeas m = Meas(0);
        m.m_dRstUncSec = 20.0 / 299792458.0;
        m.m_dDoppler = doppler;
        m.m_dCarrPhaseM = 5000.0 + dphiPred + c.phaseErr;
        m.m_ulEpochCnt = 11;
        m.m_ucQuality = 0;
        m.m_otFlags.Remove(6);
        m.m_otFlags.Remove(8);
        if (c.slip) m.m_otFlags.Insert(6);
        if (c.phaseValid) m.m_otFlags.Insert(8);
        ZrPeSvDoppler d = prev;
        d.flags.Clear();
        d.flags.Insert(RR_PRESENT);
        if (c.rrSelected) d.flags.Insert(RR_SELECTED);
        const double pred = 120000.0 - (dphiPred + c.phaseErr);
        d.prMs = (pred + c.rawMinusPred) / kMsM;
        ZrPeTestLog log;
        kf_.RmvDrIfInconsistent(&m, kLms, &d);
        const double raw = d.prMs * kMsM;
        if (c.smoothed) {
            EXPECT_NEAR(0.99 * pred + 0.01 * raw, d.smoothedPr, 1e-6);
            EXPECT_LT(d.smoothedPrSigma, 20.0 * 0.02);
        } else {
            EXPECT_NEAR(raw, d.smoothedPr, 1e-6);
            EXPECT_NEAR(20.0, d.smoothedPrSigma, 1e-9);
        }
        EXPECT_EQ(m.m_dCarrPhaseM, d.lastPhase);
        EXPECT_EQ(c.multipath, m.m_ucQuality == 3);
        EXPECT_EQ(c.multipath, log.Has("<SKFNAV> etMultipathInd SvId"));
        EXPECT_EQ(c.inconsistent, log.Has("RmvDr(SvId"));
        EXPECT_EQ(c.rrSelected && !c.inconsistent, d.flags.IsMember(RR_SELECTED));
        EXPECT_EQ(c.smoothed ? c.prevNote : c.slip ? 1 : 0, d.carrierNote);
    }
}

TEST_F(SelTest, SmoothingAcrossTheMillisecondWrap) {
    const int sv = obs_[0].sv;
    ZrPeSvDoppler& prev = sky_.msmt.GetSvDoppler(sv);
    prev.timeTag = kLms - 1000;
    prev.smoothedPr = 3.0;  // just above the wrap
    prev.smoothedPrSigma = 0.001;
    prev.lastPhase = 100.0;
    ZrMeSigMeas m = Meas(0);
    m.m_dRstUncSec = 5.0 / 299792458.0;
    m.m_dDoppler = 5.0 / (kMsM * 1000);  // the range shrinks by 5 m
    m.m_dCarrPhaseM = 105.0;
    m.m_otFlags.Insert(8);
    ZrPeSvDoppler d = prev;
    d.flags.Clear();
    d.flags.Insert(RR_SELECTED);
    d.prMs = (kMsM - 2.0) / kMsM;  // raw 2 m below the wrap
    kf_.RmvDrIfInconsistent(&m, kLms, &d);
    EXPECT_NEAR(kMsM - 2.0 + 0.99 * (-2.0 + 2.0) - 0.0, d.smoothedPr, 0.02);
    EXPECT_EQ(0, m.m_ucQuality);
}

TEST_F(SelTest, WholeMillisecondsCarryAcrossEpochs) {
    const int sv = obs_[0].sv;
    ZrPeSvDoppler& prev = sky_.msmt.GetSvDoppler(sv);
    prev.wholeMs = 72;
    prev.timeTag = kLms - 1000;
    const double x0 = double(kLms - 1000) - Meas(0).m_dRstBiasSec * 1000.0;
    prev.prMs = x0 - floor(x0);
    // The same transmit time a second later: the fraction is unchanged and the count stays.
    ZrMeSigMeas m = Meas(0);
    m.m_dRstBiasSec += 1.0;
    ZrPeSvDoppler d = prev;
    kf_.CheckSvTime(m, kLms, sv, &d);
    EXPECT_EQ(72, d.wholeMs);
    EXPECT_EQ(kLms, d.timeTag);
    // Half a millisecond on cannot be carried.
    m.m_dRstBiasSec -= 0.0005;
    d = prev;
    kf_.CheckSvTime(m, kLms, sv, &d);
    EXPECT_EQ(-1, d.wholeMs);
}

TEST_F(SelTest, SyncHistory) {
    ZrMeSigMeas m = Meas(0);
    m.m_usSvId = 55;  // GLONASS
    struct Case {
        const char* what;
        bool full, partial;
        int32_t bitPeriodMs;
    } cases[] = {
        {"partial sync: 10 ms bits", false, true, 10},
        {"full sync: 20 ms bits", true, false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.m_otFlags.Remove(2);
        m.m_otFlags.Remove(3);
        if (c.partial) m.m_otFlags.Insert(2);
        if (c.full) m.m_otFlags.Insert(3);
        m.m_dRstBiasSec = 1000.0 - 0.0753;  // 75.3 ms of travel at the epoch
        ZrPeSvDoppler d;
        kf_.CheckSvTime(m, kLms, 55, &d);
        const double x = double(kLms) - m.m_dRstBiasSec * 1000.0;
        EXPECT_EQ(int32_t(x - c.bitPeriodMs * floor(x / c.bitPeriodMs)), d.bitRemMs);
    }
    // Marks lost for a while are inherited while the time of week still lines up.
    struct Later {
        const char* what;
        uint32_t afterMs;
        double towOffMs;  // the new time of week off the whole-ms step
        bool inherits;
    } later[] = {
        {"next second", 1000, 0.0, true},
        {"0.2 ms off", 1000, 0.2, true},
        {"0.3 ms off", 1000, 0.3, false},
        {"three minutes on", 180000, 0.0, false},
    };
    for (const Later& l : later) {
        SCOPED_TRACE(l.what);
        ZrMeSigMeas n = m;
        n.m_otFlags.Remove(2);
        n.m_otFlags.Remove(3);
        n.m_dRstBiasSec = m.m_dRstBiasSec + 1.0 + l.towOffMs * 1e-3;
        bool full = false, partial = true;
        kf_.CheckSyncHistory(n, kLms + l.afterMs, &full, &partial);
        EXPECT_EQ(l.inherits, full);
        EXPECT_FALSE(partial);
    }
    // Eighteen entries: once all are used a new satellite takes the oldest one.
    for (int i = 0; i < 17; i++) {
        ZrMeSigMeas s = m;
        s.m_usSvId = uint16_t(i + 1);
        bool f, p;
        kf_.CheckSyncHistory(s, kLms + 10 + uint32_t(i), &f, &p);
    }
    ZrMeSigMeas s = m;
    s.m_usSvId = 40;
    bool f, p;
    kf_.CheckSyncHistory(s, kLms + 100, &f, &p);
    int found55 = 0, found40 = 0, found1 = 0;
    for (const auto& e : kf_.m_aSync) {
        found55 += e.svId == 55;
        found40 += e.svId == 40;
        found1 += e.svId == 1;
    }
    EXPECT_EQ(0, found55) << "the GLONASS entry was the oldest";
    EXPECT_EQ(1, found40);
    EXPECT_EQ(1, found1);
}

TEST_F(SelTest, DeselectionRules) {
    // Satellites 0-1 carry flag 11, 2 is partial in time, 3 needs its milliseconds.
    Meas(0).m_otFlags.Insert(11);
    Meas(1).m_otFlags.Insert(11);
    Meas(2).m_lTimeCode = 3;
    Dopp(3).flags.Insert(PR_NEEDS_MS);
    const ZrUtlSet96 all = sky_.msmt.m_otMeasSvs;
    kf_.CountMeasurements(all, true);
    EXPECT_EQ(8, kf_.m_counts.cPr);
    EXPECT_EQ(6, kf_.m_counts.cFullPr);
    EXPECT_EQ(1, kf_.m_counts.cPrNeedsMs);
    EXPECT_EQ(1, kf_.m_cPrState2);

    // Flagged pseudoranges go only before a valid solution and below the minimum.
    kf_.m_bKfValid = 1;
    kf_.m_counts.cPr = 4;
    kf_.DeselectFlaggedPrs(false);
    EXPECT_TRUE(Dopp(0).flags.IsMember(PR_SELECTED));
    kf_.DeselectFlaggedPrs(true);
    EXPECT_FALSE(Dopp(0).flags.IsMember(PR_SELECTED));
    EXPECT_FALSE(Dopp(1).flags.IsMember(RR_SELECTED));
    EXPECT_TRUE(Dopp(2).flags.IsMember(PR_SELECTED));

    int8_t cPr = 6, cFull = 4;
    kf_.DeselectPartialPrs(&cPr, &cFull);
    EXPECT_EQ(4, cPr);
    EXPECT_FALSE(Dopp(2).flags.IsMember(PR_SELECTED));
    EXPECT_FALSE(Dopp(3).flags.IsMember(PR_SELECTED));
    EXPECT_TRUE(Dopp(4).flags.IsMember(PR_SELECTED));

    struct Drop {
        const char* what;
        uint8_t tight;
        uint32_t fixes;
        int8_t cPr, needsMs;
        int minPr;
        bool drops;
    } drops[] = {
        {"below the minimum after a fix", 0, 1, 5, 1, 6, true},
        {"at the minimum", 0, 1, 6, 1, 6, false},
        {"no fix yet", 0, 0, 5, 1, 6, false},
        {"tight convergence", 1, 1, 5, 1, 6, false},
        {"none counted", 0, 1, 5, 0, 6, false},
    };
    for (const Drop& c : drops) {
        SCOPED_TRACE(c.what);
        Dopp(5).flags.Insert(PR_SELECTED);
        Dopp(5).flags.Insert(PR_NEEDS_MS);
        kf_.m_bTightConvergeFlag = c.tight;
        kf_.m_uFixCount = c.fixes;
        int8_t n = c.cPr, ms = c.needsMs;
        kf_.DropNeedsMsPrs(&n, &ms, c.minPr);
        EXPECT_EQ(!c.drops, Dopp(5).flags.IsMember(PR_SELECTED));
        EXPECT_EQ(c.drops ? c.cPr - 1 : c.cPr, n);
    }

    // Exclusion marks what is present; restoring re-selects the chosen ones.
    kf_.ExcludeAllPr();
    kf_.ExcludeAllRr();
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(Dopp(i).flags.IsMember(PR_EXCLUDED));
        EXPECT_TRUE(Dopp(i).flags.IsMember(RR_EXCLUDED));
    }
    ZrUtlSet96 want, got;
    want.Insert(uint32_t(obs_[2].sv));
    want.Insert(69);  // not measured
    kf_.RestorePrs(&got, want);
    EXPECT_EQ(1, got.Count());
    EXPECT_TRUE(got.IsMember(uint32_t(obs_[2].sv)));
    EXPECT_TRUE(Dopp(2).flags.IsMember(PR_SELECTED));
    EXPECT_FALSE(Dopp(2).flags.IsMember(PR_EXCLUDED));
    EXPECT_TRUE(Dopp(3).flags.IsMember(PR_EXCLUDED));
    EXPECT_FALSE(Dopp(3).flags.IsMember(RR_EXCLUDED));
}

TEST_F(SelTest, NeededCountAndExternalLocation) {
    struct Case {
        uint32_t fixes, elapsedMs, sinceFixMs;
        uint8_t tight;
        int need;
    } cases[] = {
        {0, 15000, 0, 0, 6}, {0, 15001, 0, 0, 5}, {3, 0, 10000, 0, 6}, {3, 0, 10001, 0, 5}, {3, 0, 0, 1, 2},
    };
    for (const Case& c : cases) {
        kf_.m_uFixCount = c.fixes;
        kf_.m_uReqElapsedMs = c.elapsedMs;
        kf_.m_uLastFixLms = kLms - c.sinceFixMs;
        kf_.m_bTightConvergeFlag = c.tight;
        EXPECT_EQ(c.need, kf_.GetNeededPrCount()) << c.fixes << " " << c.elapsedMs << " " << c.sinceFixMs;
    }
    struct Loc {
        ZrPeKF::ExtLocUse x;
        int8_t cLoc;
    } locs[] = {
        {{1, 0, 0, 50, 30}, 1}, {{1, 1, 0, 50, 30}, 0}, {{1, 1, 1, 50, 30}, 1},
        {{0, 0, 0, 50, 30}, 0}, {{1, 0, 0, 0, 30}, 0},  {{1, 0, 0, 50, 100000}, 0},
    };
    for (const Loc& l : locs) {
        kf_.m_extLoc = l.x;
        kf_.CountMeasurements(sky_.msmt.m_otMeasSvs, true);
        EXPECT_EQ(l.cLoc, kf_.m_counts.cLoc);
    }
}

TEST_F(SelTest, MultipathProbationAndRankKey) {
    const ZrPeLla here = kf_.m_sol.lla;
    auto put = [&](int slot, int sv, uint32_t agoMs, double northM, int32_t disc, int16_t ss) {
        ZrPeLla p;
        const ZrPeNed off = {northM, 0, 0};
        zrpe_lla_add_ned(&p, &here, &off);
        kf_.m_aMpProbation[slot] = {int8_t(sv),
                                    int32_t(kLms - agoMs),
                                    int32_t(lround(p.lat * 1e6)),
                                    int32_t(lround(p.lon * 1e6)),
                                    disc,
                                    ss};
    };
    put(0, 3, 20000, 10, 40, -140);
    put(1, 4, 300000, 0, 40, -140);  // too old
    put(2, 5, 5000, 160, 40, -140);  // moved away
    put(3, 6, 20000, 0, 80, -140);   // same time, larger discrepancy
    put(4, 7, 20000, 0, 80, -150);   // same again, weaker
    put(5, 8, 1000, 0, 10, -130);    // newest
    put(6, obs_[0].sv, 1000, 0, 10, -130);
    Meas(0).m_lTimeCode = 1;  // a current measurement with code 1 counts as moved away
    ZrPeMpProbationSv out[12];
    ZrPeTestLog log;
    ASSERT_EQ(4, kf_.GetMpProbationSvs(out));
    EXPECT_EQ(8, out[0].svId);
    EXPECT_EQ(7, out[1].svId);
    EXPECT_EQ(6, out[2].svId);
    EXPECT_EQ(3, out[3].svId);
    for (int i = 4; i < 12; i++) EXPECT_EQ(0, out[i].svId);
    EXPECT_TRUE(log.Has("<SKFNAV> Mp Probation SvIds:8 7 6 3 \n")) << log.Text();

    // The key: signal classes, then the probation age, then the Doppler uncertainty.
    ZrMeSigMeas m = Meas(1);
    m.m_fSs = -130;
    m.m_lTimeCode = 0;
    m.m_dDopplerErr = 0.5 / 299792458.0;
    struct Key {
        int sv;
        float ss;
        int32_t code;
        double want;
    } keys[] = {
        {20, -130, 0, 0.5},           // not on probation: n = 10
        {8, -130, 0, 1e4 * 9 + 0.5},  // 1 s: rounds to 0, taken as 1
        {3, -130, 0, 1e4 * 8 + 0.5},  // 20 s: n = 2
        {20, -145, 0, 1e5 + 0.5},     // time code 0 below -140
        {20, -145, 2, 0.5},          {20, -155, 2, 1e6 + 0.5},
    };
    for (const Key& k : keys) {
        m.m_usSvId = uint16_t(k.sv);
        m.m_fSs = k.ss;
        m.m_lTimeCode = k.code;
        EXPECT_NEAR(k.want, kf_.GetMeasRankKey(m, out, 4), 1e-4) << k.sv << " " << k.ss;
    }
    // Older than 90 s gives n = 9 at most.
    kf_.m_aMpProbation[0].lms = int32_t(kLms - 120000);
    kf_.m_aMpProbation[0].lat = int32_t(lround(here.lat * 1e6));
    ASSERT_EQ(4, kf_.GetMpProbationSvs(out));
    m.m_usSvId = 3;
    m.m_fSs = -130;
    EXPECT_NEAR(1e4 * 1 + 0.5, kf_.GetMeasRankKey(m, out, 4), 1e-4);
}

TEST_F(SelTest, BitsNeededAndTowCapable) {
    kf_.UpdateBitsNeeded(5, -1, false);
    EXPECT_FALSE(kf_.m_bitsNeeded.IsMember(5));
    kf_.UpdateBitsNeeded(5, -1, true);
    EXPECT_TRUE(kf_.m_bitsNeeded.IsMember(5));
    kf_.UpdateBitsNeeded(5, 7, false);
    EXPECT_FALSE(kf_.m_bitsNeeded.IsMember(5));
    ZrUtlSet96 tow;
    ZrMeSigMeas m = Meas(0);
    m.m_otFlags.Remove(5);
    kf_.NoteTowCapableSv(m, 9, &tow);
    EXPECT_TRUE(tow.IsEmpty());
    EXPECT_EQ(0, kf_.m_bTowClockCorr);
    m.m_otFlags.Insert(5);
    kf_.NoteTowCapableSv(m, 9, &tow);
    EXPECT_TRUE(tow.IsMember(9));
    EXPECT_EQ(1, kf_.m_bTowClockCorr);
    // Without a seed, before the integrity check, a strong satellite without bit timing
    // asks for bits through the walk.
    kf_.m_bSeedValid = 0;
    kf_.m_bKfValid = 0;
    for (int i = 0; i < 8; i++) Meas(i).m_otFlags.Remove(3), Meas(i).m_otFlags.Remove(2);
    Meas(0).m_fSs = -140;
    Meas(1).m_fSs = -150;
    ZrPeTestLog log;
    kf_.PrepareMeasurements();
    EXPECT_TRUE(kf_.m_bitsNeeded.IsMember(uint32_t(obs_[0].sv)));
    EXPECT_FALSE(kf_.m_bitsNeeded.IsMember(uint32_t(obs_[1].sv)));
    EXPECT_TRUE(log.Has("<SKFNAV> bitsNeeded for SvIds: ")) << log.Text();
}

TEST_F(SelTest, SbasStrength) {
    ZrMeSigMeas m = Meas(0);
    m.m_usSvId = 40;
    m.m_fSs = -135;
    kf_.CheckSbasStrength(&m);
    EXPECT_EQ(1, m.m_ucQuality);
    m.m_fSs = -135.5f;
    kf_.CheckSbasStrength(&m);
    EXPECT_EQ(0, m.m_ucQuality);
    m.m_usSvId = 5;
    m.m_ucQuality = 2;
    kf_.CheckSbasStrength(&m);
    EXPECT_EQ(2, m.m_ucQuality);
}

TEST_F(SelTest, ProcessNoiseAdapts) {
    kf_.m_P.InitZero(8, 8);
    for (int i = 1; i <= 8; i++) kf_.m_P.E(i, i) = 1;
    kf_.m_dAccel = 0.1;
    kf_.m_dDriftRate = 2.5;
    kf_.m_dSpeedOut = 5;
    // While the first pass is pending nothing adapts; the next epoch only remembers.
    kf_.m_bFirstPass = 1;
    kf_.AdaptProcessNoise();
    EXPECT_EQ(1, kf_.m_bFirstEpochMark);
    kf_.m_bFirstPass = 0;
    kf_.m_x[1] = 3, kf_.m_x[3] = 4;  // 5 m/s
    kf_.m_x[5] = 10;
    kf_.AdaptProcessNoise();
    EXPECT_EQ(0, kf_.m_bFirstEpochMark);
    EXPECT_EQ(5.0, kf_.m_dPrevSpeed);
    EXPECT_EQ(0.1, kf_.m_dAccel);
    // One second later at 7 m/s: a = alpha 0.1 + (1 - alpha) 2.
    kf_.m_dDt = 1.0;
    kf_.m_x[1] = 0, kf_.m_x[3] = 7;
    kf_.m_x[5] = 10 + 0.299792458;  // 1 ppb/s
    kf_.AdaptProcessNoise();
    const double alpha = 0.49658530379141;
    EXPECT_NEAR(alpha * 0.1 + (1 - alpha) * 2.0, kf_.m_dAccel, 1e-12);
    EXPECT_NEAR(0.0333 * 1.0 + (1 - 0.0333) * 2.5, kf_.m_dDriftRate, 1e-9);

    struct Case {
        const char* what;
        double prevSpeed, speed, dt, speedOut, pvel;
        uint8_t hold, rare;
        double want;  // the acceleration after
    } cases[] = {
        {"clamped up to 3", 0, 40, 1, 20, 1, 0, 0, 3.0},
        {"slowing keeps its sign", 10, 9.9, 1, 9.9, 1, 0, 0, -0.25},
        {"fast: lower 0.5", 12, 12, 1, 12, 1, 0, 0, -0.5},
        {"standing still: lower 0.01", 0, 0, 1, 0.1, 1, 0, 0, -0.01},
        {"hold: lower 0.3", 0, 0, 1, 0.1, 1, 1, 0, -0.3},
        {"velocity uncertain: lower 0.1, a kept", 0, 0, 1, 5, 20, 0, 0, -0.1},
        {"short interval: lower 0.1", 1, 1, 0.05, 5, 1, 0, 0, -0.1},
        {"rare-fix mode", 0, 40, 1, 20, 1, 0, 1, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kf_.m_dAccel = 0;
        kf_.m_fAccel = 0;
        kf_.m_bBraking = 0;
        kf_.m_dPrevSpeed = c.prevSpeed;
        kf_.m_x[1] = 0, kf_.m_x[3] = c.speed;
        kf_.m_dDt = c.dt;
        kf_.m_dSpeedOut = c.speedOut;
        kf_.m_P.E(2, 2) = kf_.m_P.E(4, 4) = c.pvel;
        kf_.m_bHold = c.hold;
        kf_.m_bRareFixMode = c.rare;
        kf_.AdaptProcessNoise();
        EXPECT_NEAR(c.want, kf_.m_dAccel, 1e-12);
    }
}

TEST_F(SelTest, HardBrakingWidensTheBound) {
    kf_.m_bFirstPass = 0;  // a running filter, past its first update
    kf_.m_P.InitZero(8, 8);
    for (int i = 1; i <= 8; i++) kf_.m_P.E(i, i) = 1;
    kf_.m_ucDynClass = 1;
    kf_.m_bSlow = 1;  // the bound would be 0.5
    kf_.m_dSpeedOut = 10;
    kf_.m_dDt = 1;
    kf_.m_uCurLms = 100000;
    kf_.m_dPrevSpeed = 20;
    kf_.m_x[1] = 0, kf_.m_x[3] = 12;  // -8 m/s in a second
    kf_.m_dAccel = 0;
    kf_.AdaptProcessNoise();
    EXPECT_NEAR(-3.0, kf_.m_dAccel, 1e-12) << "braking allows up to 3";
    EXPECT_EQ(100000u, kf_.m_uBrakeLms);
    // 6 s later a gentle slowing falls back to the slow bound.
    kf_.m_uCurLms = 106000;
    kf_.m_dPrevSpeed = 12;
    kf_.m_x[3] = 11;
    kf_.m_dAccel = -3;
    kf_.m_fAccel = -1;
    kf_.AdaptProcessNoise();
    EXPECT_NEAR(-0.5, kf_.m_dAccel, 1e-12);
}

}  // namespace

namespace {

// Orbits from long-term data are remembered; one that turns unhealthy raises the alert, and
// the flush after many integrity failures raises it for every one of them.
TEST(SvDataQa, LongTermOrbitsAreWatched) {
    ZrPeTestSky sky;
    const uint32_t lms = ZrPeTestSky::kRefLms + 20000;
    sky.asst.m_gpsEph.InvalidateEph(7);
    ASSERT_TRUE(zrpe_test_store_eph(sky.asst.m_gpsEph, 7, ZrPeTestSky::kToe, 3));
    EXPECT_TRUE(sky.kf.IsSvDataUsable(7, lms));
    EXPECT_TRUE(sky.kf.IsSvDataUsable(8, lms));
    EXPECT_TRUE(sky.kf.m_xevSvs.IsMember(7));
    EXPECT_FALSE(sky.kf.m_xevSvs.IsMember(8)) << "a broadcast orbit";
    EXPECT_TRUE(sky.kf.m_xevSvsSeen.IsMember(7));
    EXPECT_FALSE(sky.asst.m_xeo.IsSatBad(0, 7));
    ZrPeTestLog log;
    sky.kf.FlushSvDataQa();
    EXPECT_TRUE(sky.asst.m_xeo.IsSatBad(0, 7));
    EXPECT_FALSE(sky.asst.m_xeo.IsSatBad(0, 8));
    EXPECT_TRUE(log.Has("<SKFNAV> XEV QA alert! Bad XEV for sv (0,7)")) << log.Text();
    EXPECT_TRUE(sky.kf.m_xevSvsSeen.IsEmpty());

    int32_t iode = 0, iodc = 0;
    ASSERT_TRUE(sky.kf.GetEphIssue(8, &iode, &iodc));
    ZrPeEph e;
    ASSERT_TRUE(sky.asst.m_gpsEph.DecodeEph(8, &e, 0, nullptr));
    EXPECT_EQ(int32_t(e.iode), iode);
    EXPECT_EQ(int32_t(e.iodc), iodc);
    EXPECT_FALSE(sky.kf.GetEphIssue(40, &iode, &iodc));
    EXPECT_EQ(-1, iode);
    EXPECT_EQ(-1, iodc);
    EXPECT_FALSE(sky.kf.GetEphIssue(55, &iode, &iodc)) << "no GLONASS ephemeris";
}

}  // namespace

namespace {

// A GLONASS set has no issue numbers: the aid table sees its update flag as both outputs,
// and nothing at all once the set is out of its interval.
TEST(EphIssue, GlonassUpdateFlag) {
    struct Case {
        unsigned p4;
        int32_t fromTbS;
        bool found;
        int32_t mark;
    } const kCases[] = {
        {0, 60, true, -1}, {1, 60, true, 1}, {1, -1700, true, 1}, {0, 1801, false, -1}, {1, 1801, false, -1}};
    for (const Case& c : kCases) {
        ZrPeTestSky sky;
        ZrPeTimeManager& tm = *sky.asst.m_pTime;
        tm.m_state.glnsValid = 1;
        tm.m_state.tauGpsValid = 1;
        tm.m_state.tauGps = 0;
        tm.m_uCurrentLms = ZrPeTestSky::kRefLms;
        ZrPeTestGlnRaw r;
        memset(&r, 0, sizeof r);
        r.pos[0] = -14256.3271;
        r.pos[1] = 5321.1503;
        r.pos[2] = 21012.4312;
        r.vel[1] = -3.0122161;
        r.n = 9;
        r.m = 1;
        r.p4 = c.p4;
        ZrPeTestGlnTimes(&tm.m_conv, ZrPeTestSky::kWeek, int(ZrPeTestSky::kToe), &r);
        ZrMeGlnsString str[4];
        ZrPeTestGlnStrings(r, -4, str);
        for (int i = 0; i < 4; i++) sky.asst.m_glnEph.SetString(str[i], uint32_t(i + 1));
        // tb is the 15-minute boundary at the reference LMS.
        sky.msmt.m_uMeasLms = uint32_t(int64_t(ZrPeTestSky::kRefLms) + int64_t(c.fromTbS) * 1000);
        int32_t iode = 0, iodc = 0;
        EXPECT_EQ(c.found, sky.kf.GetEphIssue(55, &iode, &iodc)) << c.p4 << " " << c.fromTbS;
        EXPECT_EQ(c.mark, iode) << c.p4 << " " << c.fromTbS;
        EXPECT_EQ(c.mark, iodc) << c.p4 << " " << c.fromTbS;
    }
}

}  // namespace
