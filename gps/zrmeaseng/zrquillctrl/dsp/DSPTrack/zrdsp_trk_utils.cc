/*
 * Turns tracking settings into nine packed program words and turns tracking reports into
 * measurements. On the way out, zrdsp_trk_program_words takes a parameter record, such as the one
 * from zrdsp_trk_default_params, derives the loop coefficients and accumulation field from it and
 * packs them with the caller's inputs. On the way back, zrdsp_trk_fill_meas converts one report to
 * Doppler, code phase and carrier phase with bounded uncertainties. The only state kept between
 * calls is the caller's ZrDspTrkCarrHist, which needs one instance per channel and reports passed
 * in order.
 */
#include "zrdsp_trk_utils.h"

#include <math.h>

#include "zrme_meas.h"

// Rounds to nearest with halves going up, so 7077.888 becomes 7078. The argument must be
// non-negative and fit in a u32, or the conversion is undefined.
static u32 Rnd(double x) {
    return (u32)floor(x + 0.5);
}

ZrDspLoopCoeffs zrdsp_trk_loop_coeffs(u32 cohMs, float pllBwHz, float fllBwHz) {
    double t = cohMs * 0.001;
    double wp = (double)pllBwHz * 1.2 * t;
    double wf = (double)fllBwHz * 1.89 * t;
    ZrDspLoopCoeffs c;
    c.p1 = Rnd(wp * 131072.0);
    c.p2 = Rnd(wp * wp * 131072.0);
    // The cube is tiny, so it gets two more fraction bits than p1 and p2: at wp = 0.054 that
    // stores 83 instead of 21.
    c.p3 = Rnd(wp * wp * wp * 524288.0);
    c.f1 = Rnd(wf * 1048576.0 * 0.45015815);
    c.f2 = Rnd(wf * wf * 2097152.0 / 3.14159265358979323846);
    return c;
}

u32 zrdsp_trk_acc_field(u32 accMs, u32 cohMs) {
    if (cohMs == 0) return 0;
    // Single precision, as the chip's own tables were built: 30 ms at 5 ms gives 5033165.
    float v = (float)accMs / (1000.0f / (float)cohMs) * 33554432.0f;
    // The mask keeps the 25 fraction bits and drops whole units. The cast truncates, so precision
    // matters: 0.15 * 2^25 is 5033164.8 exactly, but 5033165 in float.
    return (u32)v & 0x1FFFFFF;
}

ZrDspTrkParams zrdsp_trk_default_params(bool sbas) {
    ZrDspTrkParams p;
    u8 sw = sbas ? 0 : 1;
    const u8 b[9] = {0, 30, 0, 1, sw, sw, sw, (u8)(sbas ? 2 : 5), 0};
    for (u32 i = 0; i < 9; ++i) p.m_aucB[i] = b[i];
    p.m_fPllBwHz = 9.0f;
    p.m_fFllBwHz = 3.0f;
    return p;
}

void zrdsp_trk_program_words(const ZrDspTrkParams& prm, const ZrDspTrkProgIn& in, u32 w[9]) {
    // A zero coherent time becomes 5 ms, since t is a divisor below.
    u32 t = prm.m_aucB[7] ? prm.m_aucB[7] : 5;
    u32 fll = prm.m_aucB[0] ? 2 : (in.sbas ? 1 : 0);
    u32 pll = prm.m_aucB[0] ? 2 : 1;
    u32 hss = fll;
    if (in.testOverride) fll = pll = hss = 2;
    u32 bits = in.sbas ? 0 : in.bitPeriodMs / t;
    if (in.testOverride && in.overrideValue >= 20) bits = 0;
    w[0] = (fll << 30) | (pll << 28) | (((u32)(in.rptPeriodMs / t) & 0xFFF) << 16) | ((hss & 7) << 5) |
           (bits & 0x1F);
    w[1] = (1u << 27) | ((u32)(in.loopBit2 & 1) << 26) | ((u32)(in.loopBit1 & 1) << 25) |
           zrdsp_trk_acc_field(prm.m_aucB[1], t);
    bool small = in.chipType == 1 || in.chipType == 2 || in.chipType == 4;
    u32 hi = small ? (in.glonass ? 352 : 512) : (in.glonass ? 256 : 352);
    u32 lo = small ? (in.glonass ? 576 : 832) : (in.glonass ? 832 : 1248);
    w[2] = (hi << 16) | lo;
    w[3] = in.cohWordB;
    ZrDspLoopCoeffs c = zrdsp_trk_loop_coeffs(t, prm.m_fPllBwHz, prm.m_fFllBwHz);
    // Each coefficient gets 16 bits and is cut, not clamped; p1 fits only while wp stays below
    // about 0.5.
    w[4] = (c.p1 & 0xFFFF) | ((c.p2 & 0xFFFF) << 16);
    w[5] = (c.f1 & 0xFFFF) | ((c.f2 & 0xFFFF) << 16);
    w[6] = in.sbas ? 0 : in.pllLock;
    w[7] = in.sbas ? 0 : in.fllLock;
    // Bytes 5 and 4 count only when their partners, bytes 6 and 3, are set.
    w[8] = ((c.p3 & 0xFFFF) << 16) | ((u32)(prm.m_aucB[6] & 1) << 15) |
           ((u32)(prm.m_aucB[6] ? prm.m_aucB[5] & 1 : 0) << 14) | (1u << 8) |
           ((u32)(prm.m_aucB[3] & 1) << 7) | ((u32)(prm.m_aucB[3] ? prm.m_aucB[4] & 1 : 0) << 6) |
           ((u32)(prm.m_aucB[2] & 1) << 5) | 1u;
}

float zrdsp_trk_code_correction(u32 kind, double value, float last, float prev) {
    static const double gains[7] = {-1.0, -0.2, -1.0, -1.0, -0.15, 0.0, -1.0};
    if (kind > 6) return 0.0f;
    double g = gains[kind];
    double c = value * g;
    // A full correction takes back what the last two, not yet seen in this report, moved.
    if (g == -1.0) c -= (double)last + (double)prev;
    return (float)c;
}

u32 zrdsp_trk_multipath_indicator(float ss, float tarrick, float dorvanse, float fit, bool sbas) {
    if (sbas || ss < -147.0f) return 0;
    // A NaN would fail the 0.29 comparison below, so a non-finite value is replaced by one that
    // passes it.
    if (!isfinite(dorvanse)) dorvanse = 1.0f;
    if (ss < -126.0f && dorvanse >= 0.29f) {
        if (fabsf(fit) > 1.0f || tarrick > 0.5f) return 3;
        if (tarrick > 0.2f) return 2;
    }
    return 1;
}

void zrdsp_trk_fill_meas(const ZrDspTrkMeasIn& in, ZrDspTrkCarrHist& h, ZrMeDspMeas& m) {
    double t = in.cohMs ? in.cohMs : 5;
    double amp = sqrt(in.snr > 0.0f ? in.snr : 0.0f);
    m.m_dDoppler = (in.chanFreqHz + in.hssFreq * 1000.0 / t) / in.carrierHz;
    double du = amp > 0.0 ? 1.1e-9 / amp : 1.0;
    m.m_dDopplerUnc = du < 1.0e-10 ? 1.0e-10 : du;
    // The centre tap of an odd tap count is delays / 2 rounded down (tap 3 of 7).
    double pos = in.fitPos - (in.centring ? (double)(in.delays / 2) : 0.0);
    double cups = in.codeUnitsPerSec ? in.codeUnitsPerSec : 1;
    m.m_fCodeOffsetSec = (float)(pos / cups);
    double cu = amp > 0.0 ? 0.2728 / (cups * amp) : 1.0;
    m.m_fCodeUncSec = (float)(cu < 6.67e-9 ? 6.67e-9 : cu);
    m.m_dCarrPhaseM = (in.refCarrCycles - in.carrAcc) * in.wavelength;
    if (!in.pllUnlock) {
        m.m_otFlags.Insert(7);
        // Growth is cleared only by a lock that finds m_bWasLocked at 0, which means the first
        // lock or one after a PLL re-initialisation.
        if (!h.m_bWasLocked) h.m_fGrowth = 0.0f;
        h.m_bWasLocked = 1;
    } else if (h.m_bWasLocked) {
        h.m_fGrowth += 0.04f;
    }
    // This comes after the growth step, so the report that carries the re-initialisation still
    // adds its 0.04.
    if (in.pllReinit && !in.fllReinit) h.m_bWasLocked = 0;
    double a = amp > 0.0 ? 0.01 / amp : 1.0;
    double cpu = sqrt(a * a + h.m_fGrowth);
    m.m_fCarrPhaseUncM = (float)(cpu < 1.6e-5 ? 1.6e-5 : cpu > 0.999 ? 0.999 : cpu);
    if (!in.lss) {
        m.m_ulClass = 4;
        m.m_otFlags.Insert(1);
    } else {
        m.m_ulClass = 1;
    }
}
