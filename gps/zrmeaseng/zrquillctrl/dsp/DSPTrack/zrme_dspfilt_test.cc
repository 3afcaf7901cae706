// The filter aggregate in both modes: the chip's loops with the code smoother, and the
// least-squares tracker with the program updates it asks for.
#include "zrme_dspfilt.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

const double kC = 299792458.0;

struct TestFilt : ZrMeDspFilt {
    TestFilt() : ZrMeDspFilt(nullptr, nullptr, 5, 3) {
        SetParams(true, 5, 30, 1000, 5115000, 0);
        Init(1e-6, 5, 3);
    }
    bool OwnerIsFirstFix() override { return firstFix; }
    float Threshold(u32) override { return -148.0f; }
    bool firstFix = false;
};

float SnrFor(double ss) {
    return (float)pow(10.0, (ss + 140.0 + 10.0 * log10(5.0)) / 10.0);
}

ZrMeDspFiltIn HssIn(double ss, bool fit, double t) {
    ZrMeDspFiltIn in;
    in.m_fSnr = SnrFor(ss);
    in.m_fAmp = sqrtf(in.m_fSnr);
    in.m_fChanFreqHz = 1575.42f;
    in.m_dTime = t;
    in.m_bPllLock = 1;
    if (fit) in.m_otFlags.Insert(ZRME_DFI_PEAK_FIT);
    return in;
}

TEST(ZrMeDspFilt, StrongHssReportIsValid) {
    TestFilt f;
    ZrMeDspMeas m(5);
    m.m_dDoppler = 1e-6;
    m.m_fCodeOffsetSec = 1e-8f;
    ZrMeDspFiltOut out;
    f.Run(m, HssIn(-130.0, true, 100.0), out, false);
    EXPECT_NEAR(m.m_fSs, -130.0f, 0.01f);
    EXPECT_TRUE(m.m_otFlags.IsMember(5));
    EXPECT_TRUE(m.m_otFlags.IsMember(6));
    // 0.2728 / (units per second * amplitude).
    EXPECT_NEAR(m.m_fCodeUncSec, 0.2728 / (5115000.0 * sqrt(SnrFor(-130.0))), 1e-12);
    EXPECT_FALSE(out.m_otFlags.IsMember(ZRME_DFO_PROG_UPDATE));
}

TEST(ZrMeDspFilt, WeakOrUnfittedHssReportsLoseTheirFlags) {
    struct Case {
        double ss;
        bool fit;
        bool f5, f6;
        bool farUnc;
    } cases[] = {{-150.0, true, false, false, true}, {-140.0, false, false, false, false}};
    for (const Case& c : cases) {
        TestFilt f;
        ZrMeDspMeas m(5);
        if (!c.fit) {  // flags a fit would have set are taken away
            m.m_otFlags.Insert(5);
            m.m_otFlags.Insert(6);
        }
        ZrMeDspFiltOut out;
        f.Run(m, HssIn(c.ss, c.fit, 100.0), out, false);
        EXPECT_EQ(m.m_otFlags.IsMember(5), c.f5) << c.ss;
        EXPECT_EQ(m.m_otFlags.IsMember(6), c.f6) << c.ss;
        if (c.farUnc) {
            EXPECT_EQ(m.m_fCodeUncSec, 100000.0f);
            EXPECT_EQ(m.m_dDopplerUnc, 1000000.0);
        }
    }
}

// Before the first fix the code phase comes from the smoother: alternating +-10 m code
// errors around a fixed range average out, with the carrier holding the range.
TEST(ZrMeDspFilt, SmootherAveragesTheCodeBeforeTheFirstFix) {
    TestFilt f;
    f.firstFix = true;
    ZrMeDspFiltOut out;
    double code = 0.0;
    for (int k = 0; k < 40; ++k) {
        ZrMeDspMeas m(5);
        double err = (k % 2) ? 10.0 : -10.0;
        m.m_fCodeOffsetSec = (float)((30.0 + err) / kC);
        m.m_dDoppler = 1e-6;
        m.m_dDopplerUnc = 1e-9;
        m.m_ucQuality = 1;
        ZrMeDspFiltOut o;
        f.Run(m, HssIn(-135.0, true, 100.0 + k), o, false);
        code = m.m_fCodeOffsetSec * kC;
        out = o;
    }
    EXPECT_NEAR(code, 30.0, 1.0);
}

ZrMeDspFiltIn LssIn(u32 coh, u32 prompt, double t) {
    ZrMeDspFiltIn in;
    in.m_otFlags.Insert(ZRME_DFI_LSS);
    in.m_otFlags.Insert(ZRME_DFI_WINDOW);
    in.m_otWin.m_dDopplerUnc = 2e-8;
    in.m_otWin.m_fSs = -150.0f;
    in.m_fSnr = SnrFor(-150.0);
    in.m_ucCoh = (u8)coh;
    in.m_ulPrompt = prompt;
    in.m_bDataWipe = coh == 8;
    in.m_dTime = t;
    return in;
}

TEST(ZrMeDspFilt, LssStatusesChooseTheProgramUpdate) {
    // A signal far below what the longest stage holds: the strength estimate falls into
    // the 8-block stage, then the run of invalid reports ends track aiding.
    TestFilt f;
    bool saw10 = false, ended = false;
    for (int k = 0; k < 40 && !ended; ++k) {
        ZrMeDspMeas m(5);
        ZrMeDspFiltOut out;
        ZrDspSetPair ff;
        zrdsp_set_pair_clear(ff);
        out.m_pFailFlags = &ff;
        ZrMeDspFiltIn in = LssIn(8, 941, 100.0 + k);
        in.m_fSnr = SnrFor(-163.0);
        in.m_otWin.m_fSs = -163.0f;
        f.Run(m, in, out, false);
        ASSERT_TRUE(out.m_otFlags.IsMember(ZRME_DFO_PROG_UPDATE));
        ASSERT_TRUE(out.m_otFlags.IsMember(ZRME_DFO_RATE_CORR));
        if (out.m_ucAccMult == 8) {
            EXPECT_EQ(out.m_fAccMs, 10.0f);
            saw10 = true;
        } else if (out.m_otFlags.IsMember(ZRME_DFO_END_AIDING)) {
            EXPECT_EQ(out.m_ucAccMult, 2);
            EXPECT_EQ(out.m_fAccMs, 30.0f);
            EXPECT_TRUE(ff.m_otFailed.IsMember(ZRDSP_FF_END_AIDING));
            ended = true;
        } else {
            EXPECT_EQ(out.m_ucAccMult, 4);
            EXPECT_EQ(out.m_fAccMs, 25.0f);
        }
        EXPECT_FALSE(m.m_otFlags.IsMember(5));
    }
    EXPECT_TRUE(saw10);
    EXPECT_TRUE(ended);
}

TEST(ZrMeDspFilt, ValidLssReportGivesCodeAndDoppler) {
    TestFilt f;
    ZrMeDspMeas m(5);
    ZrMeDspFiltOut out;
    // Prompt energy of a -145 dBm signal centred on the correlator in the 2-block stage.
    double E = pow(10.0, (-145.0 + 10.0 * log10(19.6 * 5) + 140.0) / 10.0);
    u32 prompt = (u32)(100 * E * 4 + 3920);
    ZrMeDspFiltIn in = LssIn(2, prompt, 100.0);
    in.m_fSnr = SnrFor(-145.0);
    in.m_otWin.m_fSs = -145.0f;
    in.m_fChanFreqHz = 0.0f;
    f.Run(m, in, out, false);
    EXPECT_TRUE(m.m_otFlags.IsMember(1));
    EXPECT_TRUE(m.m_otFlags.IsMember(5));
    EXPECT_TRUE(m.m_otFlags.IsMember(6));
    EXPECT_TRUE(out.m_bLssPeakFitGood);
    EXPECT_EQ(out.m_ucAccMult, 2);
    EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_DFO_CODE_ERR));
    EXPECT_NEAR(m.m_fSs, -145.0f, 1.0f);
    EXPECT_LT(fabs(m.m_dDoppler), 1e-8);
}

}  // namespace
