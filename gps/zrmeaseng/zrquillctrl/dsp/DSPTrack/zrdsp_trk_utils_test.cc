// Loop coefficients against the closed-form loop parameters they encode.
#include "zrdsp_trk_utils.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

TEST(ZrDspLoopCoeffs, NineAndThreeHertzAtFiveMs) {
    ZrDspLoopCoeffs c = zrdsp_trk_loop_coeffs(5, 9.0f, 3.0f);
    EXPECT_EQ(c.p1, 7078u);
    EXPECT_EQ(c.p2, 382u);
    EXPECT_EQ(c.p3, 83u);
    EXPECT_EQ(c.f1, 13382u);
    EXPECT_EQ(c.f2, 537u);
}

// The coefficients are the loop's natural frequency times T in fixed point: w, w^2 and
// w^3 for the PLL. Recovering w from each must give the same bandwidth back.
TEST(ZrDspLoopCoeffs, CoefficientsEncodeOneNaturalFrequency) {
    struct Case {
        u32 t;
        float bp, bf;
    } cases[] = {{5, 9.0f, 3.0f}, {2, 15.0f, 5.0f}, {5, 18.0f, 6.0f}, {10, 4.0f, 2.0f}};
    for (const Case& k : cases) {
        ZrDspLoopCoeffs c = zrdsp_trk_loop_coeffs(k.t, k.bp, k.bf);
        double w1 = c.p1 / 131072.0, w2 = sqrt(c.p2 / 131072.0), w3 = cbrt(c.p3 / 524288.0);
        double bw = w1 / (1.2 * k.t * 0.001);
        EXPECT_NEAR(bw, k.bp, 0.01 * k.bp) << k.t;
        EXPECT_NEAR(w2, w1, 0.02 * w1) << k.t;
        EXPECT_NEAR(w3, w1, 0.05 * w1) << k.t;
        double wf = c.f1 / (1048576.0 * 0.45015815);
        EXPECT_NEAR(wf / (1.89 * k.t * 0.001), k.bf, 0.01 * k.bf) << k.t;
        EXPECT_NEAR(sqrt(c.f2 * 3.14159265358979 / 2097152.0), wf, 0.03 * wf) << k.t;
    }
}

// A discrete third-order loop built from the coefficients: a phase ramp (frequency step)
// leaves no steady-state error, and so does a phase acceleration (frequency ramp).
TEST(ZrDspLoopCoeffs, ThirdOrderLoopFollowsFrequencyStepAndRamp) {
    ZrDspLoopCoeffs c = zrdsp_trk_loop_coeffs(5, 9.0f, 3.0f);
    double k1 = c.p1 / 131072.0 * 2.4, k2 = c.p2 / 131072.0 * 1.1, k3 = c.p3 / 524288.0;
    for (int kind = 0; kind < 2; ++kind) {
        double nco = 0.0, f = 0.0, a = 0.0, err = 0.0;
        for (int n = 0; n < 4000; ++n) {
            double truth = kind == 0 ? 0.01 * n : 1e-5 * n * n;
            err = truth - nco;
            a += k3 * err;
            f += k2 * err + a;
            nco += f + k1 * err;
        }
        EXPECT_LT(fabs(err), 1e-6) << kind;
    }
}

TEST(ZrDspLoopCoeffs, AccumulationField) {
    EXPECT_EQ(zrdsp_trk_acc_field(30, 5), 5033165u);
    EXPECT_EQ(zrdsp_trk_acc_field(25, 5), (u32)(25.0f / 200.0f * 33554432.0f));
    EXPECT_EQ(zrdsp_trk_acc_field(10, 2), 671088u);
    EXPECT_EQ(zrdsp_trk_acc_field(0, 5), 0u);
}

}  // namespace
