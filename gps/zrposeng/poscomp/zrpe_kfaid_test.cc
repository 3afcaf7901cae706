// The filter's satellite aiding after a fix on epochs made with RTKLIB's orbits: every
// visible satellite's Doppler and code phase against the truth within three of their own
// sigmas, unverified entries verified by a consistent measurement, two minutes without one
// making an unverified entry bad, and a Doppler record of another epoch than the aid's
// leaving the entry unconfirmed with a log line.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;
const double kC = 299792458.0;

struct Fixed {
    ZrPeTestSky sky{10};
    ZrPeTestTruth truth = {47.4, 8.5, 450.0, 0.0, 0.0, 0.0, 30000.0, 50.0};
    int n = 8;
    uint32_t lms = kLms;
    // Epochs a second apart until the filter reports a valid fix within 50 m with its clock
    // drift known to 10 ppb (3 m/s), the oscillator limit of the aiding.
    bool Fix() {
        sky.asst.m_osc.m_iOffsetPpb = int16_t(truth.drift / 0.299792458);
        sky.asst.m_osc.m_iUncPpb = 300;
        sky.msmt.m_bTimeValid = 1;
        const ZrAsstPos p = {truth.lat + 0.001, truth.lon, truth.alt, 50, 50};
        sky.kf.SetAsstPos(&p, 60, 2);
        for (int i = 0; i < 60; i++, lms += 1000) {
            Epoch();
            const ZrPeKF::ZrPeRtSol& rt = sky.kf.m_rt;
            if (rt.outputValid && rt.estPosErr <= 50 && rt.driftSigma / kC <= 1e-8) return true;
        }
        return false;
    }
    void Epoch() {
        sky.Load(sky.Observe(truth, lms, 5.0, n), lms, 5.0, 0.2);
        sky.asst.m_pTime->m_uCurrentLms = lms;
        sky.kf.SetMsmt(nullptr, &sky.msmt);
    }
    // The truth at the fix: pseudorange (s, range less satellite clock) and Doppler ratio.
    void Truth(int prn, uint32_t at, double* pr, double* dop) {
        const double rx = ZrPeTestSky::kToe + (double(at) - ZrPeTestSky::kRefLms) * 0.001 - truth.bias / kC;
        double r[3], dts, rs[3];
        ZrPeTestSky::UserAt(truth, 0, r);
        const double rho = ZrPeTestSky::Range(prn, rx, r, &dts, rs);
        *pr = (rho - kC * dts) / kC;
        const double h = 0.01;
        double d1, d2;
        const double p1 = ZrPeTestSky::Range(prn, rx + h, r, &d1, nullptr);
        const double p2 = ZrPeTestSky::Range(prn, rx - h, r, &d2, nullptr);
        *dop = -((p1 - p2) / (2 * h) - kC * (d1 - d2) / (2 * h)) / kC;
    }
};

TEST(KfAiding, EveryVisibleSatelliteAgreesWithTheTruthAndIsVerified) {
    Fixed f;
    ASSERT_TRUE(f.Fix());
    ZrPeKF& kf = f.sky.kf;
    // The epochs have run the aiding already: the fix's own table holds the measured ones.
    EXPECT_GE(kf.m_kfAidOut.count, f.n);
    // Entries made afresh: every visible satellite is published once.
    while (kf.m_kfAid.m_ucCount > 0) kf.m_kfAid.RemoveFromList(kf.m_kfAid.m_entries[0].aid.svId);
    ZrPeTestLog log;
    ZrPeKfAidTable out;
    kf.m_kfAid.kfAiding(&out);
    const std::vector<ZrPeTestObs> visible = f.sky.Observe(f.truth, f.lms, 0.0, 36);
    ASSERT_GE(out.count, f.n) << log.Text() << " driftSigma " << kf.m_rt.driftSigma << " err "
                              << kf.m_rt.estPosErr;
    EXPECT_GE(out.count, (int)visible.size() - 1) << "every satellite above the horizon";
    for (int i = 0; i < out.count; i++) {
        const ZrPeKfSatAid& a = out.entry[i];
        SCOPED_TRACE(int(a.svId));
        double pr, dop;
        f.Truth(a.svId, kf.m_rt.lms, &pr, &dop);
        EXPECT_LE(fabs(a.range - pr), 3 * a.window) << a.range - pr << " s";
        EXPECT_LE(fabs(a.doppler - dop), 3 * a.dopplerUnc) << (a.doppler - dop) * 1e9 << " ppb";
        EXPECT_GE(a.elevation, -0.5);
    }
    EXPECT_NE(log.Text().find("<SKFNAVAID> KfAidingRrOsc: NbSats:"), std::string::npos);
    // The measured satellites agreed with their aids: verified. The others were never
    // measured, and the chip's clock is past 120 s: bad (published this once, not again
    // until a measurement agrees).
    int verified = 0;
    for (int i = 0; i < kf.m_kfAid.m_ucCount; i++) {
        const ZrPeKfAidEntry& e = kf.m_kfAid.m_entries[i];
        const bool measured = f.sky.msmt.m_otMeasSvs.IsMember(e.aid.svId);
        EXPECT_EQ(e.state, measured ? ZrPeKfAidEntry::kVerified : ZrPeKfAidEntry::kBad) << int(e.aid.svId);
        verified += e.state == ZrPeKfAidEntry::kVerified;
    }
    EXPECT_EQ(verified, f.n);
    // The range-aid generator got the table.
    EXPECT_EQ(f.sky.box.rangeAid.m_uKfLms, kf.m_rt.lms);
    f.lms += 1000;
    f.Epoch();
    EXPECT_EQ(kf.m_kfAidOut.count, f.n) << "the bad entries are left out";
}

TEST(KfAiding, TwoMinutesUnmeasuredMakeAnUnverifiedEntryBad) {
    Fixed f;
    ZrPeKfAid& aid = f.sky.kf.m_kfAid;
    ASSERT_TRUE(aid.AddToList(12));
    ZrPeKfAidEntry* e = aid.Find(12);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, ZrPeKfAidEntry::kUnverified);
    aid.KfSatAid(e, 100000, 1, true, 5, 5);  // measured but not consistent: stays
    EXPECT_EQ(e->state, ZrPeKfAidEntry::kUnverified);
    aid.KfSatAid(e, 220000, 1, false, 5, 5);  // exactly 120 s later
    EXPECT_EQ(e->state, ZrPeKfAidEntry::kUnverified);
    aid.KfSatAid(e, 220001, 1, false, 5, 5);
    EXPECT_EQ(e->state, ZrPeKfAidEntry::kBad);
    e->consistent = 1;
    aid.KfSatAid(e, 321000, 1, true, 5, 5);
    EXPECT_EQ(e->state, ZrPeKfAidEntry::kVerified);
    // A new ephemeris issue drops it back.
    aid.KfSatAid(e, 322000, 1, true, 6, 5);
    EXPECT_EQ(e->state, ZrPeKfAidEntry::kUnverified);
    // Thirty-seven satellites: the last finds no room.
    for (int sv = 13; sv < 13 + 35; sv++) ASSERT_TRUE(aid.AddToList(sv)) << sv;
    ZrPeTestLog log;
    EXPECT_FALSE(aid.AddToList(60));
    EXPECT_NE(log.Text().find("ZrPeKfAid::AddToList(60) no room 36 > 36"), std::string::npos);
    aid.RemoveFromList(12);
    EXPECT_EQ(aid.m_ucCount, 35);
    EXPECT_EQ(aid.Find(12), nullptr);
    EXPECT_NE(aid.Find(47), nullptr);
}

TEST(KfAiding, ADopplerRecordOfAnotherEpochIsNotCompared) {
    Fixed f;
    ASSERT_TRUE(f.Fix());
    ZrPeKF& kf = f.sky.kf;
    kf.m_kfAid.kfAiding(nullptr);
    const int sv = f.sky.Observe(f.truth, f.lms, 5.0, 1)[0].sv;
    ZrPeKfAidEntry* e = kf.m_kfAid.Find(sv);
    ASSERT_NE(e, nullptr);
    ZrPeSvDoppler d = f.sky.msmt.GetSvDoppler(sv);
    d.timeTag = e->aidTime - 1000;
    ZrPeTestLog log;
    e->consistent = 1;
    kf.m_kfAid.CompareMsmtWithPrevAid(e, f.sky.msmt.GetMeas(uint16_t(sv), true), kf.m_rt.drift / kC, d,
                                      kf.m_dBc / kC * 1000.0);
    EXPECT_EQ(e->consistent, 0);
    EXPECT_NE(log.Text().find("not compared"), std::string::npos);
    // The record of the aid's own epoch agrees.
    kf.m_kfAid.CompareMsmtWithPrevAid(e, f.sky.msmt.GetMeas(uint16_t(sv), true), kf.m_rt.drift / kC,
                                      f.sky.msmt.GetSvDoppler(sv), kf.m_dBc / kC * 1000.0);
    EXPECT_EQ(e->consistent, 1) << log.Text();
}

}  // namespace
