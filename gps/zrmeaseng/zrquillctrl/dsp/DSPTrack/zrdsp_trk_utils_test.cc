// Loop coefficients against the closed-form loop parameters they encode.
#include "zrdsp_trk_utils.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

TEST(ZrDspLoopCoeffs, NineAndThreeHertzAtFiveMs) {
    ZrDspLoopCoeffs c = zrdsp_trk_loop_coeffs(5, 9.0f, 3.0f);
    // At 5 ms and 9 Hz, w = 9 * 1.2 * 0.005 = 0.054. Scaled by 2^17, w gives 7077.9 and w^2 gives
    // 382.2; w^3 scaled by 2^19 gives 82.6.
    EXPECT_EQ(c.p1, 7078u);
    EXPECT_EQ(c.p2, 382u);
    EXPECT_EQ(c.p3, 83u);
    // For the FLL, w = 3 * 1.89 * 0.005 = 0.02835, which gives 13381.9 and 536.5 before rounding.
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
        // Undoes each scale and takes the matching root, so all three values should be the same w.
        // The tolerances below widen from 1 to 5 percent because the higher powers are stored as
        // smaller integers: at 2 ms and 15 Hz, p3 is 24, rounded from 24.46.
        double w1 = c.p1 / 131072.0, w2 = sqrt(c.p2 / 131072.0), w3 = cbrt(c.p3 / 524288.0);
        double bw = w1 / (1.2 * k.t * 0.001);
        EXPECT_NEAR(bw, k.bp, 0.01 * k.bp) << k.t;
        EXPECT_NEAR(w2, w1, 0.02 * w1) << k.t;
        EXPECT_NEAR(w3, w1, 0.05 * w1) << k.t;
        double wf = c.f1 / (1048576.0 * 0.45015815);
        EXPECT_NEAR(wf / (1.89 * k.t * 0.001), k.bf, 0.01 * k.bf) << k.t;
        // f2 was divided by pi when it was encoded, so pi is multiplied back in before the root.
        EXPECT_NEAR(sqrt(c.f2 * 3.14159265358979 / 2097152.0), wf, 0.03 * wf) << k.t;
    }
}

// A discrete third-order loop built from the coefficients: a phase ramp (frequency step)
// leaves no steady-state error, and so does a phase acceleration (frequency ramp).
TEST(ZrDspLoopCoeffs, ThirdOrderLoopFollowsFrequencyStepAndRamp) {
    ZrDspLoopCoeffs c = zrdsp_trk_loop_coeffs(5, 9.0f, 3.0f);
    // The factors 2.4 and 1.1 belong to this test's loop and are not part of the encoded
    // coefficients; only the fixed-point scales are undone.
    double k1 = c.p1 / 131072.0 * 2.4, k2 = c.p2 / 131072.0 * 1.1, k3 = c.p3 / 524288.0;
    for (int kind = 0; kind < 2; ++kind) {
        double nco = 0.0, f = 0.0, a = 0.0, err = 0.0;
        // Only the error of the last step is checked, so the run must be long enough for the
        // starting transient to die out.
        for (int n = 0; n < 4000; ++n) {
            double truth = kind == 0 ? 0.01 * n : 1e-5 * n * n;
            err = truth - nco;
            // Three accumulators are chained, and each uses the value just updated before it. For
            // the frequency ramp, a settles at the constant second difference of the truth, 2e-5,
            // which lets err fall to zero.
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
    // 10 / 500 * 2^25 is about 671088.6, so this case shows that the field is truncated and not
    // rounded.
    EXPECT_EQ(zrdsp_trk_acc_field(10, 2), 671088u);
    EXPECT_EQ(zrdsp_trk_acc_field(0, 5), 0u);
}

}  // namespace

namespace {

// A GPS input on which the tests build their variations. The empty initialiser leaves sbas,
// glonass and the test override off. The two lock words differ, as do the two loop bits, so a
// swapped pair would show up in the word checks.
ZrDspTrkProgIn GpsIn() {
    ZrDspTrkProgIn in = {};
    in.chipType = 1;
    in.rptPeriodMs = 1000;
    in.bitPeriodMs = 20;
    in.cohWordB = 0x12345678;
    in.pllLock = 0x00110022;
    in.fllLock = 0x00330044;
    in.loopBit1 = 0;
    in.loopBit2 = 1;
    return in;
}

TEST(ZrDspTrkProgram, GpsProgramWordByWord) {
    u32 w[9];
    zrdsp_trk_program_words(zrdsp_trk_default_params(false), GpsIn(), w);
    EXPECT_EQ(w[0] >> 30, 0u);        // FLL switch
    EXPECT_EQ((w[0] >> 28) & 3, 1u);  // PLL switch
    // The report period is counted in coherent intervals: 1000 / 5 = 200. The bit period below is
    // counted the same way, 20 / 5 = 4.
    EXPECT_EQ((w[0] >> 16) & 0xFFF, 200u);
    EXPECT_EQ((w[0] >> 8) & 0xFF, 0u);
    EXPECT_EQ(w[0] & 0x1F, 4u);
    EXPECT_EQ(w[1] >> 27, 1u);
    EXPECT_EQ((w[1] >> 26) & 1, 1u);
    EXPECT_EQ((w[1] >> 25) & 1, 0u);
    EXPECT_EQ(w[1] & 0x1FFFFFF, 5033165u);
    EXPECT_EQ(w[2], (512u << 16) | 832u);
    EXPECT_EQ(w[3], 0x12345678u);
    EXPECT_EQ(w[4], 7078u | (382u << 16));
    EXPECT_EQ(w[5], 13382u | (537u << 16));
    EXPECT_EQ(w[6], 0x00110022u);
    EXPECT_EQ(w[7], 0x00330044u);
    EXPECT_EQ(w[8] >> 16, 83u);
    // Bits 8 and 0 are constant, and the two switch pairs come from default bytes 3 to 6, all 1
    // here. Bit 5 stays clear because byte 2 is 0.
    EXPECT_EQ(w[8] & 0xFFFF, (1u << 15) | (1u << 14) | (1u << 8) | (1u << 7) | (1u << 6) | 1u);
}

TEST(ZrDspTrkProgram, SbasGlonassChipsAndTestOverride) {
    ZrDspTrkProgIn s = GpsIn();
    s.sbas = true;
    // With the 2 ms SBAS coherent time this would give a bit count of 1, so the zero expected
    // below comes from the SBAS rule and not from the division.
    s.bitPeriodMs = 2;
    u32 w[9];
    zrdsp_trk_program_words(zrdsp_trk_default_params(true), s, w);
    EXPECT_EQ((w[0] >> 16) & 0xFFF, 500u);
    EXPECT_EQ(w[0] & 0x1F, 0u);
    EXPECT_EQ(w[0] >> 30, 1u);
    EXPECT_EQ((w[0] >> 5) & 7, 1u);
    // The input still carries the non-zero GPS lock words, so these zeros show that SBAS
    // suppresses them.
    EXPECT_EQ(w[6], 0u);
    EXPECT_EQ(w[7], 0u);
    EXPECT_EQ(w[8] & 0xFFFF, (1u << 8) | (1u << 7) | 1u);  // switch pairs off for SBAS
    // Type 2 shares its word 2 values with types 1 and 4; types 3 and 5 take the other set.
    struct Chip {
        u32 type;
        bool glo;
        u32 w2;
    } chips[] = {
        {2, true, (352u << 16) | 576u}, {3, false, (352u << 16) | 1248u}, {5, true, (256u << 16) | 832u}};
    for (const Chip& c : chips) {
        ZrDspTrkProgIn in = GpsIn();
        in.chipType = c.type;
        in.glonass = c.glo;
        zrdsp_trk_program_words(zrdsp_trk_default_params(false), in, w);
        EXPECT_EQ(w[2], c.w2) << c.type;
    }
    ZrDspTrkProgIn t = GpsIn();
    t.testOverride = true;
    // 20 is the smallest override value that clears the bit count, which would otherwise be 4
    // here.
    t.overrideValue = 20;
    zrdsp_trk_program_words(zrdsp_trk_default_params(false), t, w);
    // Both two-bit switches read 2, which makes binary 1010 in the top four bits.
    EXPECT_EQ(w[0] >> 28, 0xAu);
    EXPECT_EQ((w[0] >> 5) & 7, 2u);
    EXPECT_EQ(w[0] & 0x1F, 0u);
}

// Kinds with gain -1 also subtract the two earlier corrections: kind 3 gives -0.4 - 0.1 - 0.05 =
// -0.55. Kinds 1 and 4 only scale the value, so their non-zero history must have no effect, and
// kind 5 has gain 0.
TEST(ZrDspTrkAiding, CodeCorrectionsByKind) {
    struct Case {
        u32 kind;
        double v;
        float last, prev, out;
    } cases[] = {{3, 0.4, 0.1f, 0.05f, -0.55f}, {0, 1.0, 0.0f, 0.0f, -1.0f}, {1, 1.0, 0.3f, 0.3f, -0.2f},
                 {4, 2.0, 0.5f, 0.5f, -0.3f},   {5, 3.0, 0.5f, 0.5f, 0.0f},  {6, -0.5, 0.1f, 0.0f, 0.4f}};
    for (const Case& c : cases)
        EXPECT_NEAR(zrdsp_trk_code_correction(c.kind, c.v, c.last, c.prev), c.out, 1e-6) << c.kind;
}

// The first row sits exactly on -126, where the strict comparison still gives 1. In the fifth row
// dor is below 0.29, so the large tar and fit values are ignored. The last two rows give 0 for a
// level under -147 and for SBAS.
TEST(ZrDspTrkMeas, MultipathIndicator) {
    struct Case {
        float ss, tar, dor, fit;
        bool sbas;
        u32 ind;
    } cases[] = {{-126.0f, 0.9f, 0.9f, 2.0f, false, 1},     {-130.0f, 0.3f, 0.5f, 0.0f, false, 2},
                 {-130.0f, 0.6f, 0.5f, 0.0f, false, 3},     {-130.0f, 0.1f, 0.5f, 1.2f, false, 3},
                 {-130.0f, 0.9f, 0.2f, 2.0f, false, 1},     {-130.0f, 0.1f, NAN, 0.0f, false, 1},
                 {-130.0f, 0.3f, INFINITY, 0.0f, false, 2}, {-148.0f, 0.9f, 0.9f, 2.0f, false, 0},
                 {-130.0f, 0.9f, 0.9f, 2.0f, true, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(zrdsp_trk_multipath_indicator(c.ss, c.tar, c.dor, c.fit, c.sbas), c.ind)
            << c.ss << " " << c.tar;
}

}  // namespace

#include "zrme_meas.h"

namespace {

// A report with round results: an SNR of 25 has amplitude 5, the fit lies on the centre tap of 7,
// and the carrier difference is 990 cycles.
ZrDspTrkMeasIn MeasIn() {
    ZrDspTrkMeasIn in = {};
    in.chanFreqHz = 1575.42;  // 1e-6 of the carrier
    in.hssFreq = 0.005f;      // 1 Hz at 5 ms
    in.cohMs = 5;
    in.carrierHz = 1575.42e6;
    in.snr = 25.0f;
    in.fitPos = 3.0f;
    in.delays = 7;
    in.centring = true;
    in.codeUnitsPerSec = 5115000;
    in.refCarrCycles = 1000.0;
    in.carrAcc = 10.0;
    in.wavelength = 0.19029367279836487;
    return in;
}

TEST(ZrDspTrkMeas, DopplerCodeAndCarrier) {
    ZrDspTrkCarrHist h = {0.0f, 0};
    ZrMeDspMeas m(5);
    zrdsp_trk_fill_meas(MeasIn(), h, m);
    EXPECT_NEAR(m.m_dDoppler, (1575.42 + 1.0) / 1575.42e6, 1e-15);
    // 1.1e-9 / 5 is 2.2e-10, still above the 1e-10 floor.
    EXPECT_NEAR(m.m_dDopplerUnc, 2.2e-10, 1e-16);
    EXPECT_NEAR(m.m_fCodeOffsetSec, 0.0, 1e-12);  // fit at the centre tap
    ZrDspTrkMeasIn late = MeasIn();
    late.fitPos = 3.5f;  // half a fifth-chip after the replica
    ZrMeDspMeas ml(5);
    ZrDspTrkCarrHist hl = {0.0f, 0};
    zrdsp_trk_fill_meas(late, hl, ml);
    EXPECT_NEAR(ml.m_fCodeOffsetSec, 0.5 / 5115000.0, 1e-12);
    EXPECT_NEAR(m.m_fCodeUncSec, 0.2728 / (5115000.0 * 5.0), 1e-12);
    EXPECT_NEAR(m.m_dCarrPhaseM, 990.0 * 0.19029367279836487, 1e-9);
    EXPECT_TRUE(m.m_otFlags.IsMember(7));
    EXPECT_TRUE(m.m_otFlags.IsMember(1));
    EXPECT_EQ(m.m_ulClass, 4u);
    // The history has no growth yet, so only the amplitude term remains: 0.01 / 5 = 0.002.
    EXPECT_NEAR(m.m_fCarrPhaseUncM, 0.002f, 1e-6);
    // Floors: a strong signal's uncertainties stop at their limits.
    ZrDspTrkMeasIn s = MeasIn();
    // The amplitude is 10000, which puts all three computed uncertainties below their floors.
    s.snr = 1e8f;
    s.fitPos = 4.0f;
    ZrMeDspMeas ms(5);
    zrdsp_trk_fill_meas(s, h, ms);
    EXPECT_DOUBLE_EQ(ms.m_dDopplerUnc, 1.0e-10);
    EXPECT_FLOAT_EQ(ms.m_fCodeUncSec, 6.67e-9f);
    EXPECT_FLOAT_EQ(ms.m_fCarrPhaseUncM, 1.6e-5f);
    EXPECT_NEAR(ms.m_fCodeOffsetSec, 1.0 / 5115000.0, 1e-13);  // one fifth-chip after tap 3
}

TEST(ZrDspTrkMeas, CarrierUncertaintyGrowsWhileUnlocked) {
    ZrDspTrkCarrHist h = {0.0f, 0};
    ZrDspTrkMeasIn in = MeasIn();
    ZrMeDspMeas m(5);
    // This locked report sets m_bWasLocked; without it the unlocked reports below would add no
    // growth.
    zrdsp_trk_fill_meas(in, h, m);  // locked
    in.pllUnlock = true;
    for (int k = 1; k <= 3; ++k) {
        ZrMeDspMeas u(5);
        zrdsp_trk_fill_meas(in, h, u);
        EXPECT_FALSE(u.m_otFlags.IsMember(7));
        // The growth is added under the square root, 0.04 per report, so the first unlocked report
        // already gives about 0.2.
        EXPECT_NEAR(u.m_fCarrPhaseUncM, sqrt(4e-6 + 0.04 * k), 1e-5) << k;
    }
    // A PLL re-initialisation forgets the lock: the growth stops until the next lock.
    in.pllReinit = true;
    ZrMeDspMeas r(5);
    zrdsp_trk_fill_meas(in, h, r);
    in.pllReinit = false;
    zrdsp_trk_fill_meas(in, h, r);
    // Three reports in the loop and the one carrying the re-initialisation make 4 * 0.04; the
    // report after it adds nothing.
    EXPECT_NEAR(h.m_fGrowth, 0.16f, 1e-6);
    in.pllUnlock = false;
    ZrMeDspMeas l(5);
    zrdsp_trk_fill_meas(in, h, l);
    EXPECT_EQ(h.m_fGrowth, 0.0f);
    EXPECT_NEAR(l.m_fCarrPhaseUncM, 0.002f, 1e-6);
    // Least-squares reports leave flag 1 to the filter.
    in.lss = true;
    // A fresh measurement is needed because zrdsp_trk_fill_meas inserts flags but never removes
    // them, so a reused one would still hold flag 1.
    ZrMeDspMeas q(5);
    zrdsp_trk_fill_meas(in, h, q);
    EXPECT_EQ(q.m_ulClass, 1u);
    EXPECT_FALSE(q.m_otFlags.IsMember(1));
}

}  // namespace
