// The smoother, the multipath detector and the correlation-vector containers.
#include "zrme_dspfilt_parts.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

// Builds a report that passes all three input checks; only the code range and the carrier change
// vary between tests.
ZrMeCodeCarrIn GoodIn(float code, float carrChg) {
    ZrMeCodeCarrIn in = {};
    in.m_fCodeRng = code;
    in.m_fCarrRngChg = carrChg;
    in.m_fCodeUnc = 8.0f;
    in.m_fDopUnc = 0.1f;
    in.m_fRngRate = -500.0f;
    in.m_fSs = -135.0f;
    in.m_bCodeOk = in.m_bDopOk = in.m_bPllLock = 1;
    return in;
}

// With a constant range the smoother is the running mean of the code ranges until the
// gain reaches its floor, then a first-order filter of time constant 50 reports.
TEST(ZrMeCodeCarrTrk, GainIsOneOverCountDownToItsFloor) {
    ZrMeCodeCarrTrk s;
    s.SetParams(5, 200);
    s.Reset(0.0, 0.0, 0.0, 0.0);
    ZrMeCodeCarrOut out;
    double sum = 0.0;
    for (int n = 1; n <= 50; ++n) {
        float code = (n % 2) ? 10.0f : -10.0f;
        sum += code;
        s.Run(GoodIn(code, 0.0f), out);
        ASSERT_TRUE(out.m_bValid);
        EXPECT_NEAR(out.m_dRng, sum / n, 1e-9) << n;
    }
    // Step response on the floor: the error shrinks by 0.98 per report.
    double x = out.m_dRng;
    // The 50 alternating ranges average to 0, so the steps towards 100 give 2, then 3.96, and so
    // on. The count is 51 here, which is the first one held at the floor.
    for (int n = 0; n < 100; ++n) {
        s.Run(GoodIn(100.0f, 0.0f), out);
        x = x + 0.02 * (100.0 - x);
        EXPECT_NEAR(out.m_dRng, x, 1e-6);
    }
    // The code uncertainty is the input's 8.0 times 0.25, independent of the gain.
    EXPECT_DOUBLE_EQ(out.m_dCodeUnc, 2.0);
    EXPECT_EQ(out.m_fInnovStat, 0.0f);
}

// A ramp carried by the carrier range is followed without lag; a reset keeps the gain.
TEST(ZrMeCodeCarrTrk, CarrierCarriesTheRampAndResetKeepsTheGain) {
    ZrMeCodeCarrTrk s;
    s.SetParams(5, 200);
    s.Reset(1000.0, 0.0, 0.0, 0.0);
    ZrMeCodeCarrOut out;
    for (int n = 1; n <= 200; ++n) {
        // Prediction and code range both grow by 3 per report, so the correction is about zero at
        // any gain; a lag would appear if the carrier change were left out of the prediction.
        s.Run(GoodIn((float)(1000.0 + 3.0 * n), 3.0f), out);
        EXPECT_NEAR(out.m_dRng, 1000.0 + 3.0 * n, 1e-3) << n;
    }
    s.Reset(0.0, 0.0, 0.0, 0.0);
    s.Run(GoodIn(100.0f, 0.0f), out);
    EXPECT_NEAR(out.m_dRng, 2.0, 1e-9);  // gain still 0.02
}

// Without SetParams the gain is 0.02, so a range of 100 moves the zero state to 2.
TEST(ZrMeCodeCarrTrk, ConstructedAtTheFloorAndInvalidInputCounts) {
    ZrMeCodeCarrTrk s;
    ZrMeCodeCarrOut out;
    s.Run(GoodIn(100.0f, 0.0f), out);
    EXPECT_NEAR(out.m_dRng, 2.0, 1e-9);
    s.SetParams(5, 200);
    ZrMeCodeCarrIn bad = GoodIn(50.0f, 0.0f);
    bad.m_bPllLock = 0;
    // The rejected report outputs a range of 0, yet the stored 2.0 survives and the count goes to
    // 2. The next report then gives 2 + 0.5 * (0 - 2) = 1.
    s.Run(bad, out);
    EXPECT_FALSE(out.m_bValid);
    EXPECT_EQ(out.m_dCodeUnc, 1000000.0);
    EXPECT_EQ(out.m_dDopUnc, 1000000.0);
    EXPECT_EQ(out.m_dRng, 0.0);
    s.Run(GoodIn(0.0f, 0.0f), out);  // second call: gain 1/2
    EXPECT_NEAR(out.m_dRng, 1.0, 1e-9);
}

// The base values 3.0 and 0.1 are within the clean limits, so the odd value alone decides each
// case.
TEST(ZrMeDetMultpth, FourReportsDecideTheIndicator) {
    struct Case {
        float odd;
        bool innov;
        u32 result;
    } cases[] = {{3.0f, true, 1},  {5.0f, true, 2},   {31.0f, true, 3},
                 {0.1f, false, 1}, {0.17f, false, 2}, {0.25f, false, 3}};
    for (const Case& c : cases) {
        ZrMeDetMultpth d;
        u32 r = 0;
        bool inflate;
        float inf;
        for (int n = 0; n < 4; ++n) {
            float is = 3.0f, cs = 0.1f;
            // The odd value goes in on the third run and the result is read after the fourth,
            // which shows that the whole ring is judged and not just the newest slot. Inflation is
            // still on then, one run after the detection.
            if (n == 2) (c.innov ? is : cs) = c.odd;
            r = d.Run(is, cs, -135.0f, true, &inflate, &inf);
        }
        EXPECT_EQ(r, c.result) << c.odd;
        EXPECT_EQ(inflate, c.result != 1) << c.odd;
    }
}

TEST(ZrMeDetMultpth, StrongWeakAndInvalidAndTheInflationWindow) {
    ZrMeDetMultpth d;
    bool inflate;
    float inf;
    // The same large statistics go in each time, so strength and validity alone change the result:
    // -126 is above -126.5 and counts as clean, while -139 is below -138 and gives 0.
    EXPECT_EQ(d.Run(50.0f, 1.0f, -126.0f, true, &inflate, &inf), 1u);
    EXPECT_EQ(d.Run(50.0f, 1.0f, -139.0f, true, &inflate, &inf), 0u);
    EXPECT_EQ(d.Run(50.0f, 1.0f, -130.0f, false, &inflate, &inf), 0u);
    EXPECT_FALSE(inflate);
    EXPECT_EQ(d.Run(50.0f, 1.0f, -130.0f, true, &inflate, &inf), 3u);
    EXPECT_TRUE(inflate);
    EXPECT_EQ(inf, 100.0f);
    int inflated = 1;
    for (int n = 0; n < 10; ++n) {
        // These strong reports return 1, yet inflation continues for four of them because the
        // window counts runs.
        d.Run(0.0f, 0.0f, -120.0f, true, &inflate, &inf);
        inflated += inflate;
    }
    EXPECT_EQ(inflated, 5);  // the detection and the four updates after it
    // Reset must clear the latch as well as the ring for the inflation to stay off in the next
    // run.
    d.Reset();
    EXPECT_EQ(d.Run(50.0f, 1.0f, -139.0f, true, &inflate, &inf), 0u);
    EXPECT_FALSE(inflate);
}

TEST(ZrDspCorrvec, GapsRepeatsAndWrappedSums) {
    ZrDspCorrvec cv(3, 7);
    u32 v[7] = {1, 2, 3, 4, 3, 2, 1};
    cv.Add(v, 7, 10);
    cv.Add(v, 7, 10);  // same second: dropped
    EXPECT_EQ(cv.Count(), 1u);
    cv.Add(v, 7, 11);
    EXPECT_EQ(cv.Count(), 2u);
    cv.Add(v, 7, 13);  // 2 s gap: emptied first
    EXPECT_EQ(cv.Count(), 1u);
    cv.Add(v, 7, 12);  // step back: emptied
    EXPECT_EQ(cv.Count(), 1u);
    // Seconds 12 to 16 pass through three slots, leaving 14, 15 and 16 with the newest in slot 1,
    // so Sum(3) has to step back across slot 0. Scaling each vector by its second shows which ones
    // were added: tap 3 gives 4 * 45 = 180.
    for (u32 t = 13; t <= 16; ++t) {
        u32 w[7];
        for (u32 i = 0; i < 7; ++i) w[i] = v[i] * t;
        cv.Add(w, 7, t);
    }
    EXPECT_EQ(cv.Count(), 3u);
    EXPECT_EQ(cv.Sum(3), 16u);
    EXPECT_EQ(cv.m_aulSum[3], 4u * (16 + 15 + 14));
    EXPECT_EQ(cv.Sum(1), 16u);
    EXPECT_EQ(cv.m_aulSum[0], 16u);
    // Second 17 reuses the slot of second 14, whose tap 3 held 56; the short vector must leave 0
    // there.
    u32 few[3] = {5, 6, 7};
    cv.Add(few, 3, 17);
    cv.Sum(1);
    EXPECT_EQ(cv.m_aulSum[3], 0u);
}

// A triangle sampled at fifth-chip taps around a chosen offset.
void Triangle(u32* v, float offset, float peak) {
    for (int i = 0; i < 7; ++i) {
        // Each tap away from the peak loses a fifth of the height, on a base of 2000. With offset
        // 0 and peak 50000, tap 3 is 52000 and tap 0 is 22000.
        double g = 1.0 - fabs(i - 3.0 - offset) / 5.0;
        v[i] = (u32)(peak * (g > 0.0 ? g : 0.0) + 2000.0);
    }
}

TEST(ZrDspCorrvecMetric, CleanTriangleIsValidAndFindsItsOffset) {
    ZrDspCorrvec cv(32, 7);
    const float offsets[] = {0.0f, 0.4f, -0.6f};
    for (float off : offsets) {
        cv.Clear();
        for (u32 t = 0; t < 4; ++t) {
            u32 v[7];
            Triangle(v, off, 50000.0f);
            cv.Add(v, 7, 100 + t);
        }
        ZrDspCorrvecMetric m(&cv);
        EXPECT_EQ(m.Evaluate(-140.0f, 5, 5).m_ulValidity, 0u);  // not enough vectors
        // Four vectors at -140 dBm have a limit of 0.095, so the 0.06 checked below is stricter
        // than validity needs. Indicator 1 is stricter still, as it requires an error of at most
        // 0.04.
        ZrDspCorrvecValidity r = m.Evaluate(-140.0f, 5, 4);
        EXPECT_EQ(r.m_ulValidity, 1u) << off;
        EXPECT_NEAR(r.m_fFit, 3.0f + off, 0.1f) << off;
        EXPECT_EQ(r.m_ulMpInd, 1u) << off;
        EXPECT_LT(r.m_fLsErr, 0.06f) << off;
    }
}

TEST(ZrDspCorrvecMetric, DistortedVectorIsInvalid) {
    ZrDspCorrvec cv(32, 7);
    u32 v[7] = {2000, 30000, 52000, 40000, 36000, 33000, 2000};  // a late shoulder
    cv.Add(v, 7, 5);
    ZrDspCorrvecMetric m(&cv);
    // The depth index at -145 dBm is 2, so a single vector is not under half of it and the limit
    // is 0.095 rather than 0.06.
    ZrDspCorrvecValidity r = m.Evaluate(-145.0f, 5, 1);
    EXPECT_EQ(r.m_ulValidity, 2u);
}

TEST(ZrDspCorrvecTables, DepthIndexThresholdsAndDepths) {
    struct D {
        float ss;
        u32 d;
    } ds[] = {{-139.9f, 1},  {-140.0f, 2},  {-147.0f, 3},  {-148.6f, 4},  {-152.0f, 8},
              {-153.5f, 10}, {-154.5f, 12}, {-157.0f, 20}, {-158.5f, 24}, {-159.0f, 32}};
    for (const D& d : ds) EXPECT_EQ(zrdsp_cv_depth_index(d.ss), d.d) << d.ss;

    struct T {
        float ss;
        u32 depth;
        float thr;
    } ts[] = {{-152.0f, 3, 0.06f},  {-152.0f, 4, 0.175f}, {-145.0f, 1, 0.095f}, {-146.0f, 2, 0.121f},
              {-150.0f, 4, 0.15f},  {-150.0f, 3, 0.06f},  {-156.0f, 20, 0.2f},  {-120.0f, 1, 0.135f},
              {-124.5f, 1, 0.135f}, {-128.0f, 1, 0.13f},  {-133.0f, 1, 0.125f}, {-136.0f, 1, 0.075f},
              {-139.5f, 1, 0.075f}};
    for (const T& t : ts)
        EXPECT_FLOAT_EQ(zrdsp_cv_ls_threshold(t.ss, t.depth), t.thr) << t.ss << " " << t.depth;

    u32 depths[6];
    ASSERT_EQ(zrdsp_cv_depths(-152.0f, 32, true, depths, 6), 6u);
    const u32 want[6] = {4, 5, 6, 6, 7, 8};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(depths[i], want[i]);
    EXPECT_EQ(zrdsp_cv_depths(-152.0f, 32, false, depths, 6), 1u);  // 5 exceeds 4
    // With two vectors held, only the first depth drops from 4 to 2; the other five stay above the
    // count, so six still come back.
    ASSERT_EQ(zrdsp_cv_depths(-152.0f, 2, true, depths, 6), 6u);
    EXPECT_EQ(depths[0], 2u);
    ASSERT_EQ(zrdsp_cv_depths(-160.0f, 32, true, depths, 6), 6u);
    // Index 32 gives 16, 19.2, 22.4, 25.6, 28.8 and 32 before rounding.
    const u32 deep[6] = {16, 19, 22, 26, 29, 32};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(depths[i], deep[i]);
}

// The -1.6 case shows that the sign of the fit is ignored. At exactly -126 dBm the strong branch
// applies, so an error of 0.5 has no effect and the indicator stays 1.
TEST(ZrDspCorrvecTables, MultipathIndicatorFromTheFit) {
    struct C {
        float ss, err, fit;
        u32 ind;
    } cs[] = {{-130.0f, 0.03f, 0.2f, 1}, {-130.0f, 0.05f, 0.2f, 2}, {-130.0f, 0.03f, 1.2f, 2},
              {-130.0f, 0.09f, 0.0f, 3}, {-130.0f, 0.0f, -1.6f, 3}, {-126.0f, 0.5f, 0.9f, 1},
              {-120.0f, 0.0f, 1.1f, 2}};
    for (const C& c : cs) EXPECT_EQ(zrdsp_cv_multipath_indicator(c.ss, c.err, c.fit), c.ind) << c.ss << c.err;
}

}  // namespace
