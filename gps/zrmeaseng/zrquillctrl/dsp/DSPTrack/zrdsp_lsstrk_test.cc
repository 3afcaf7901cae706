// The least-squares tracker on synthetic correlator energies: a triangle correlation and
// the coherent gain of m blocks, computed here from their closed forms.
#include "zrdsp_lsstrk.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

const double kL = 293.05224609375;
const double kWl = 0.19029367279836487;
const double kB = kL / 5.0;

// Without an owner the packet energies are the model's energies.
struct TestLss : ZrDspLssTrk {
    TestLss() : ZrDspLssTrk(nullptr) { SetParams((float)(kWl * 30.0), (float)kB, 5, 200); }
    bool AidedSvsPresent() override { return aided; }
    bool IsGlonass() override { return glonass; }
    bool aided = false;
    bool glonass = false;
};

double Tri(double u) {
    return fabs(u) >= kL ? 0.0 : 1.0 - fabs(u) / kL;
}
double Coh(u32 m, double rateErr) {
    double x = M_PI * (rateErr / kWl) * 0.005;
    if (fabs(sin(x)) < 1e-12) return m;
    return sin(m * x) / sin(x);
}

// Energies of a signal at strength ss whose range is `dr` and range rate `dv` away from
// the correlator's centre.
ZrDspLssMeas Synth(u32 m, double ss, double dr, double dv, double acqRng) {
    ZrDspLssMeas in = {};
    double sb = -10.0 * log10(19.6 * 5) - 140.0;
    double n = 200 / m;
    double A = n * pow(10.0, (ss - sb) / 10.0);
    double a = kWl * (m == 2 ? 30.0 : m == 4 ? 25.0 : 10.0);
    double gp = Coh(m, dv);
    in.m_ulPrompt = (u32)(A * gp * gp * Tri(dr) * Tri(dr) + n * m * 19.6);
    in.m_lLateMinusEarly = (s32)(A * gp * gp * (Tri(dr - kB) * Tri(dr - kB) - Tri(dr + kB) * Tri(dr + kB)));
    double lo = Coh(m, dv - a), hi = Coh(m, dv + a);
    in.m_lLowMinusHigh = (s32)(A * Tri(dr) * Tri(dr) * (lo * lo - hi * hi));
    in.m_otAcq.m_ulFlag = 1;
    in.m_otAcq.m_fRng = (float)acqRng;
    in.m_ucCoh = (u8)m;
    in.m_fSs = (float)ss;
    in.m_dAccRng = acqRng;
    in.m_bWinObtained = 1;
    in.m_dWinDopUnc = 1e-7;  // aiding too coarse to judge the estimate
    in.m_bDataWipe = m == 8;
    return in;
}

// The last interpolation step ends on the table's last entry; nothing past it is read (the
// sanitizers see a read past the table).
TEST(ZrDspLssTrk, FrequencyFactorAtTheTablesEndIsItsLastEntry) {
    for (u32 m : {2u, 4u, 8u}) {
        const s16* q = ZrDspLssTrk::AttenTable(m);
        for (double j : {12799.5, 12800.0, 12800.5, 12801.5, 20000.0}) {
            double u = j / 672.62213;
            float want = (u16)(u * 672.62213) >= 12800
                             ? (float)(q[50] / 1000.0)
                             : (float)(((double)q[50] * 255 + (double)q[49]) / 256000.0);
            EXPECT_FLOAT_EQ(ZrDspLssTrk::FreqAtten(q, u), want) << m << " " << j;
            EXPECT_FLOAT_EQ(ZrDspLssTrk::FreqAtten(q, -u), want) << m << " " << j;
        }
    }
}

TEST(ZrDspLssTrk, FrequencyTablesAreTheCoherentGain) {
    for (u32 m : {2u, 4u, 8u}) {
        const s16* q = ZrDspLssTrk::AttenTable(m);
        EXPECT_EQ(q[0], (s16)(1000 * m));
        for (u32 k = 1; k < 51; ++k) {
            double x = M_PI * 2.0 * k * 0.005;
            EXPECT_NEAR(q[k], 1000.0 * sin(m * x) / sin(x), 0.5) << m << " " << k;
        }
        EXPECT_FLOAT_EQ(ZrDspLssTrk::FreqAtten(q, 0.0), (float)m);
    }
    EXPECT_EQ(ZrDspLssTrk::AttenTable(2)[25], 1414);
    // 25 Hz in stage 3 falls half way between entries 12 and 13.
    const s16* q4 = ZrDspLssTrk::AttenTable(4);
    EXPECT_NEAR(ZrDspLssTrk::FreqAtten(q4, 25.0 * kWl), (q4[12] + q4[13]) / 2000.0, 1e-3);
    EXPECT_FLOAT_EQ(ZrDspLssTrk::FreqAtten(q4, -25.0 * kWl), ZrDspLssTrk::FreqAtten(q4, 25.0 * kWl));
    EXPECT_FLOAT_EQ(ZrDspLssTrk::FreqAtten(q4, 200.0 * kWl), q4[50] / 1000.0f);
}

// 2^f is taken as 1 + f ln 2, up to 16 % low; the integer part is taken toward zero, so
// a level below zero reads up to a third low. The level state's own gain closes that loop.
TEST(ZrDspLssTrk, LevelToEnergyApproximatesTheExponential) {
    for (double x = 0.0; x <= 6.0; x += 0.37) {
        double r = ZrDspLssTrk::LevelToEnergy(x) / pow(10.0, x / 5.0);
        EXPECT_LE(r, 1.0 + 1e-12) << x;
        EXPECT_GT(r, 0.84) << x;
    }
    for (double x = -4.0; x < 0.0; x += 0.37) {
        double r = ZrDspLssTrk::LevelToEnergy(x) / pow(10.0, x / 5.0);
        EXPECT_LE(r, 1.0) << x;
        EXPECT_GT(r, 0.65) << x;
    }
    EXPECT_EQ(ZrDspLssTrk::LevelToEnergy(-60.0), 0.0);  // past the register: no energy, no division by zero
}

TEST(ZrDspLssTrk, GainRowsByPredictedStrength) {
    struct Case {
        u32 stage;
        float ss;
        double k11;
    } cases[] = {{2, -146.0f, 0.00290315}, {2, -147.0f, 0.00290315}, {2, -147.5f, 0.00332681},
                 {2, -150.5f, 0.00516237}, {2, -153.0f, 0.00723823}, {2, -160.0f, 0.00871124},
                 {3, -156.0f, 0.00168632}, {3, -158.0f, 0.00958689}, {3, -159.5f, 0.0151828},
                 {4, -161.0f, 0.00690017}, {4, -162.0f, 0.00555251}, {4, -163.0f, 0.00879036}};
    for (const Case& c : cases) {
        double k[5];
        ZrDspLssTrk::Gains(c.stage, c.ss, k);
        EXPECT_DOUBLE_EQ(k[0], c.k11) << c.stage << " " << c.ss;
    }
}

// The filter closes on a signal 15 m late that drifts at 0.3 m/s against a correlator
// that stays put.
TEST(ZrDspLssTrk, ConvergesOnAKnownRangeAndRateOffset) {
    TestLss t;
    t.SetMeas(1, 1000.0, 0.0);
    ZrDspLssOut out;
    for (int k = 1; k <= 60; ++k) {
        double truth = 1015.0 + 0.3 * k;
        ZrDspLssMeas in = Synth(2, -145.0, truth - 1000.0, 0.3, 1000.0);
        t.Run(in, out, nullptr);
        ASSERT_EQ(out.m_ulKillCode, 0u) << k;
    }
    EXPECT_NEAR(out.m_dRng, 1015.0 + 18.0, 3.0);
    EXPECT_NEAR(out.m_fRngRate, 0.3, 0.15);
    EXPECT_NEAR(out.m_fSs, -145.0, 1.5);
    EXPECT_TRUE(out.m_bValid);
    EXPECT_EQ(out.m_ulValidCode, 6u);
    EXPECT_EQ(out.m_ulStatus, 2u);
    EXPECT_TRUE(out.m_bCorrPresent);
    // The correction moves the correlator toward the later signal (a negative delay step).
    EXPECT_LT(out.m_fCodeAdj, 0.0f);
    EXPECT_GE(out.m_fCodeAdj, -0.75f);
    EXPECT_NEAR(out.m_fRngRateAdj, -out.m_fRngRate, 1e-6);
    // Range RMSE from the strength, doubled while the corrections are still large.
    float base = -1.55f * out.m_fSs - 210.0f;
    bool plain = fabsf(out.m_fRngRmse - base) < 1e-3f && out.m_fRngRateRmse == 2.0f;
    bool inflated = fabsf(out.m_fRngRmse - 2.1f * base) < 1e-3f && out.m_fRngRateRmse == 4.2f;
    EXPECT_TRUE(plain || inflated) << out.m_fRngRmse << " " << base;
}

// A coherent count the stages do not have, or the long stage with the data bits left on,
// is the chip's fault: refused and counted, the programmed stage kept, the state untouched.
TEST(ZrDspLssTrk, CoherentCountsOutsideTheStagesAreRefused) {
    struct Case {
        u32 coh;
        bool wipe;
        bool refused;
    } cases[] = {{0, false, true}, {3, false, true},  {16, true, true}, {8, false, true},
                 {8, true, false}, {2, false, false}, {4, false, false}};
    for (const Case& c : cases) {
        TestLss t;
        t.SetMeas(1, 10.0, 1.0);
        ZrDspLssMeas in = Synth(c.coh == 4 || c.coh == 8 ? c.coh : 2, -140.0, 0.0, 0.0, 0.0);
        in.m_ucCoh = (u8)c.coh;
        in.m_bDataWipe = c.wipe;
        ZrDspLssOut out;
        out.m_bValid = 1;
        t.Run(in, out, nullptr);
        EXPECT_EQ(t.m_ulBadCohCnt, c.refused ? 1u : 0u) << c.coh;
        if (!c.refused) continue;
        EXPECT_FALSE(out.m_bValid) << c.coh;
        EXPECT_EQ(out.m_ulStatus, 2u) << c.coh;
        EXPECT_EQ(t.m_dRng, 10.0) << c.coh;
        EXPECT_EQ(t.m_dRngRate, 1.0) << c.coh;
    }
}

// Straight from the chip's loops to the longer stage is refused once; the next report,
// already in that stage, is judged on its own.
TEST(ZrDspLssTrk, WeakSignalMovesToTheLongerStage) {
    TestLss t;
    t.SetMeas(1, 0.0, 0.0);
    ZrDspLssOut out;
    ZrDspLssMeas in = Synth(2, -150.0, 0.0, 0.0, 0.0);
    in.m_fSs = -155.0f;
    t.Run(in, out, nullptr);
    EXPECT_EQ(out.m_ulStatus, 3u);
    EXPECT_EQ(out.m_ulValidCode, 1u);
    EXPECT_FALSE(out.m_bValid);
    EXPECT_EQ(out.m_fRngRmse, 1000.0f);
    ZrDspLssMeas v = Synth(4, -150.0, 0.0, 0.0, 0.0);
    v.m_dWinDopUnc = 2e-8;  // below -153 dBm only precise aiding vouches for the estimate
    t.Run(v, out, nullptr);
    EXPECT_EQ(out.m_ulStatus, 3u);
    EXPECT_TRUE(out.m_bValid) << out.m_ulValidCode;
    EXPECT_LT(out.m_fSs, -154.0f);
}

TEST(ZrDspLssTrk, RangeBeyondAChipKills) {
    for (u32 m : {2u, 4u}) {
        TestLss t;
        t.SetMeas(1, 1400.0, 0.0);  // one chip and more from the correlator
        ZrDspSetPair ff;
        zrdsp_set_pair_clear(ff);
        ZrDspLssOut out;
        ZrDspLssMeas in = Synth(m, m == 2 ? -145.0 : -160.0, 0.0, 0.0, 1000.0);
        in.m_fSs = m == 2 ? -145.0f : -156.0f;
        t.Run(in, out, &ff);
        EXPECT_EQ(out.m_ulKillCode, 1u);
        EXPECT_FALSE(out.m_bValid);
        EXPECT_EQ(out.m_ulValidCode, 8u);
        EXPECT_EQ(out.m_ulStatus, m == 2 ? 5u : 6u) << m;
        EXPECT_TRUE(ff.m_otFailed.IsMember(ZRDSP_FF_ATTEN));
        EXPECT_TRUE(ff.m_otFailed.IsMember(ZRDSP_FF_ATTEN_P));
        EXPECT_TRUE(ff.m_otTested.IsMember(ZRDSP_FF_ATTEN_F0 + 2));
        EXPECT_FALSE(ff.m_otFailed.IsMember(ZRDSP_FF_ATTEN_F0));
    }
}

TEST(ZrDspLssTrk, InvalidRunLengthKills) {
    struct Case {
        bool glonass;
        int limit;
    } cases[] = {{false, 26}, {true, 5}};
    for (const Case& c : cases) {
        TestLss t;
        t.glonass = c.glonass;
        t.SetMeas(1, 0.0, 0.0);
        ZrDspLssOut out;
        int killedAt = 0;
        for (int k = 1; k <= 30 && !killedAt; ++k) {
            ZrDspLssMeas in = Synth(2, -145.0, 0.0, 0.0, 0.0);
            in.m_ulPrompt = 100;  // below the prompt minimum: invalid
            t.Run(in, out, nullptr);
            if (out.m_ulKillCode == 2) killedAt = k;
            EXPECT_FALSE(out.m_bValid);
        }
        EXPECT_EQ(killedAt, c.limit) << c.glonass;
        EXPECT_EQ(out.m_ulStatus, 5u);
        EXPECT_EQ(out.m_fRngRmse, 1000.0f);
    }
}

TEST(ZrDspLssTrk, EstimateAgainstPreciseAiding) {
    struct Case {
        double dopOff;
        u32 code;
    } cases[] = {{1.1e-7, 7}, {0.9e-7, 0}, {-1.1e-7, 7}};
    for (const Case& c : cases) {
        TestLss t;
        t.SetMeas(1, 0.0, 0.0);
        ZrDspLssOut out;
        ZrDspLssMeas in = Synth(2, -145.0, 0.0, 0.0, 0.0);
        in.m_dWinDopUnc = 2e-8;  // 6e-8 raised to the 1e-7 floor
        in.m_dWinDop = c.dopOff;
        t.Run(in, out, nullptr);
        EXPECT_EQ(out.m_ulValidCode, c.code) << c.dopOff;
        EXPECT_EQ(out.m_bValid, c.code == 0) << c.dopOff;
    }
}

TEST(ZrDspLssTrk, AidingNeededOnceAidedSvsAppeared) {
    TestLss t;
    t.SetMeas(1, 0.0, 0.0);
    ZrDspLssOut out;
    ZrDspLssMeas in = Synth(2, -145.0, 0.0, 0.0, 0.0);
    in.m_bWinObtained = 0;
    t.Run(in, out, nullptr);
    EXPECT_TRUE(out.m_bValid);  // no aiding yet: tracking on its own is allowed
    t.aided = true;
    ZrDspSetPair ff;
    zrdsp_set_pair_clear(ff);
    t.Run(in, out, &ff);
    EXPECT_EQ(out.m_ulValidCode, 13u);
    EXPECT_EQ(out.m_ulKillCode, 5u);
    EXPECT_EQ(out.m_ulStatus, 5u);
    EXPECT_TRUE(ff.m_otFailed.IsMember(ZRDSP_FF_NEED_AID));
    t.aided = false;  // cleared for good
    t.Run(in, out, nullptr);
    EXPECT_EQ(out.m_ulKillCode, 5u);
}

// The energies are a little stronger than the strength handed in, so that the ten-report
// energy average clears its limit.
TEST(ZrDspLssTrk, LongStagesNeedEnergyAndStrength) {
    TestLss t;
    t.SetMeas(1, 0.0, 0.0);
    ZrDspLssOut out;
    ZrDspLssMeas in = Synth(4, -150.0, 0.0, 0.0, 0.0);
    in.m_fSs = -156.0f;
    in.m_dWinDopUnc = 2e-8;
    t.Run(in, out, nullptr);
    EXPECT_TRUE(out.m_bValid) << out.m_ulValidCode;
    EXPECT_EQ(out.m_ulStatus, 3u);
    // Too little energy over the ten reports.
    TestLss e;
    e.SetMeas(1, 0.0, 0.0);
    ZrDspLssMeas weak = Synth(4, -156.0, 0.0, 0.0, 0.0);
    weak.m_fSs = -156.0f;
    weak.m_ulPrompt = 1000;  // well under the noise floor
    weak.m_dWinDopUnc = 2e-8;
    e.Run(weak, out, nullptr);
    EXPECT_EQ(out.m_ulValidCode, 10u);
    // A GLONASS signal without wipe-off may not stay below -154 dBm in stage 3.
    TestLss g;
    g.glonass = true;
    g.SetMeas(1, 0.0, 0.0);
    g.Run(in, out, nullptr);
    EXPECT_EQ(out.m_ulValidCode, 11u);
    EXPECT_EQ(out.m_fRngRmse, 1000.0f);
    // Stage 4 needs the data wipe-off; its first report starts from -158.5 dBm and so
    // asks for stage 3 next.
    TestLss d;
    d.SetMeas(1, 0.0, 0.0);
    ZrDspLssMeas w = Synth(8, -154.0, 0.0, 0.0, 0.0);
    w.m_fSs = -163.0f;
    w.m_dWinDopUnc = 2e-8;
    d.Run(w, out, nullptr);
    EXPECT_TRUE(out.m_bValid) << out.m_ulValidCode;
    EXPECT_GT(out.m_fSs, -161.0f);
    EXPECT_EQ(out.m_ulStatus, 3u);
}

}  // namespace
