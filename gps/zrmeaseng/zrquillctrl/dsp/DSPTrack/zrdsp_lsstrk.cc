/*
 * Tracks the range, range rate and signal level of one weak satellite signal, taking one energy
 * report for each call of Run. A report's coherent count picks one of three stages, each with its
 * own gains, attenuation table and tap setup. Run predicts the state over the report, compares the
 * energies this predicts with the measured ones, corrects the state with fixed gains, then judges
 * the result and writes the output. An LssCycle carries the intermediate values between these
 * steps, while the tracker object keeps what must last from one report to the next. SetParams must
 * come before the first Run, which the constructor sees to, and SetMeas or Reset supplies a new
 * starting point.
 */
#include "zrdsp_lsstrk.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "zrutl_log.h"

static void zrdsp_lsstrk_hook() {}

namespace {

const double kC = 299792458.0;
// One code chip in metres, the speed of light over the chip rate: 1.023 MHz for GPS and 511 kHz
// for GLONASS. Beyond this distance a tap has no correlation left.
const double kChipGps = 293.05224609375;
const double kChipGlo = 586.677978515625;

struct GainRow {
    float ss;  // the row applies at and above this predicted strength
    // k11 to k22 turn the two difference innovations into range and rate corrections, with cross
    // terms. k33 acts on the level alone.
    double k11, k12, k21, k22, k33;
    // Weights of the innovation test in JudgeValidity. Just stage 2 runs that test, so the other
    // two tables hold zeros here.
    float v, D, W, U, C;
};

// Rows must stay in falling order of strength, since PickGain takes the first one that matches.
// The last row catches all weaker signals. PickGain has the row counts written in, so a row added
// or removed here must be matched there.
const GainRow kLss[] = {
    {-147.0f, 0.00290315, 0.000249349, 2.40605e-05, 0.000934236, 0.000100359, 0.5f, 1.46935e-06f,
     3.60746e-08f, 8.2994e-07f, -4.17495e-08f},
    {-148.0f, 0.00332681, 0.000327983, 3.1266e-05, 0.00116733, 0.000114631, 0.6875f, 1.73223e-06f,
     5.58724e-08f, 1.04572e-06f, -4.99419e-08f},
    {-149.0f, 0.00382622, 0.000431833, 4.06486e-05, 0.00145429, 0.000130405, 0.6875f, 2.00703e-06f,
     8.61385e-08f, 1.29815e-06f, -5.90251e-08f},
    {-150.0f, 0.00442651, 0.000570194, 5.2989e-05, 0.00180435, 0.000147814, 0.785714f, 2.28557e-06f,
     1.31831e-07f, 1.58652e-06f, -6.90412e-08f},
    {-151.0f, 0.00516237, 0.000756614, 6.94289e-05, 0.00222593, 0.000167054, 0.6875f, 2.55928e-06f,
     1.99579e-07f, 1.90752e-06f, -8.01032e-08f},
    {-152.0f, 0.00607988, 0.00101092, 9.16413e-05, 0.00272498, 0.000188427, 0.814815f, 2.82023e-06f,
     2.97554e-07f, 2.25514e-06f, -9.24096e-08f},
    {-153.0f, 0.00723823, 0.00136171, 0.000122038, 0.00330263, 0.000212409, 0.758621f, 3.06202e-06f,
     4.34642e-07f, 2.62082e-06f, -1.06215e-07f},
    {-1e9f, 0.00871124, 0.00184899, 0.000163981, 0.00395314, 0.000239736, 0.733333f, 3.28029e-06f,
     6.18657e-07f, 2.99416e-06f, -1.21738e-07f},
};
const GainRow kVlss[] = {
    {-157.0f, 0.00168632, 0.00110551, 5.88462e-05, 0.000236607, 2.87409e-05, 0, 0, 0, 0, 0},
    {-159.0f, 0.00958689, 0.00235278, 0.00011935, 0.00040116, 0.000203906, 0, 0, 0, 0, 0},
    {-1e9f, 0.0151828, 0.00371772, 0.000187903, 0.000513809, 0.000319428, 0, 0, 0, 0, 0},
};
const GainRow kDlss[] = {
    {-161.33f, 0.00690017, 0.000968519, 2.27603e-05, 0.000151877, 0.000159407, 0, 0, 0, 0, 0},
    {-162.66f, 0.00555251, 0.00135533, 3.15927e-05, 8.96436e-05, 0.000117512, 0, 0, 0, 0, 0},
    {-1e9f, 0.00879036, 0.00212038, 4.90197e-05, 0.000117935, 0.000185668, 0, 0, 0, 0, 0},
};

// In stage 2 a strength of -150.5 fails the -150 row and takes the -151 row, so k11 is 0.00516237.
// The last row is returned without comparing its threshold.
const GainRow& PickGain(u32 stage, float ss) {
    const GainRow* t = stage == 2 ? kLss : stage == 3 ? kVlss : kDlss;
    u32 n = stage == 2 ? 8 : 3;
    for (u32 i = 0; i + 1 < n; ++i)
        if (ss >= t[i].ss) return t[i];
    return t[n - 1];
}

// Amplitude of m coherent sums added up under a frequency error, sin(m x) / sin(x), in
// thousandths. The rows are for m = 2, 4 and 8. The largest entry is 8000, so s16 is wide enough.
struct Tables {
    s16 q[3][ZrDspLssTrk::TABLE];
    Tables() {
        const u32 ms[3] = {2, 4, 8};
        for (u32 s = 0; s < 3; ++s)
            for (u32 k = 0; k < ZrDspLssTrk::TABLE; ++k) {
                // At zero error the formula is 0 / 0; its limit is m.
                if (k == 0) {
                    q[s][k] = (s16)(1000 * ms[s]);
                    continue;
                }
                // This is pi * k / 100, so entry 50 lies at pi / 2 and the divisor sin(x) is
                // nonzero for k from 1 to 50. For m = 2 and k = 25 the ratio is 1.41421, stored as
                // 1414.
                double x = M_PI * (2.0 * k) * 0.005;
                // floor with the added half rounds negative entries to the nearest value too; a
                // bare cast would pull them towards zero. Negative values occur for m = 4 and 8,
                // past the first null.
                q[s][k] = (s16)floor(1000.0 * sin(ms[s] * x) / sin(x) + 0.5);
            }
    }
};
const Tables kTables;

// Code-range attenuation of a tap: 0 and invalid beyond one chip.
double RangeAtten(double u, double L, bool* valid) {
    // Triangular falloff: a quarter chip of error leaves 0.75. Exactly one chip gives 0 and still
    // counts as valid.
    double r = 1.0 - fabs(u) / L;
    if (r < 0.0) {
        *valid = false;
        return 0.0;
    }
    return r;
}

}  // namespace

// The pointer leads into the shared static table, so nothing is to be freed. Any m other than 2 or
// 4 gets the row for 8.
const s16* ZrDspLssTrk::AttenTable(u32 m) {
    return kTables.q[m == 2 ? 0 : m == 4 ? 1 : 2];
}

// k needs room for five values. The innovation test weights are not part of the copy.
void ZrDspLssTrk::Gains(u32 stage, float ss, double* k) {
    const GainRow& r = PickGain(stage, ss);
    k[0] = r.k11;
    k[1] = r.k12;
    k[2] = r.k21;
    k[3] = r.k22;
    k[4] = r.k33;
}

float ZrDspLssTrk::FreqAtten(const s16* q, double u) {
    // Scales the rate error so that 256 units make one table step, about 0.38 m/s. An error of 1.0
    // gives 672: step 2 with remainder 160, so q[2] weighs 96 and q[3] weighs 160. The sign is
    // dropped because the curve is symmetric.
    double a = fabs(u) * 672.62213;
    // Saturates first, as converting a double too large for u16 is undefined.
    u16 j = a >= 65535.0 ? 65535 : (u16)a;
    // At j = 12800 the interpolation would weigh an entry past the table's last by 0: that
    // is the last entry itself.
    if (j < 12800) {
        u32 lo = j / 256, f = j % 256;
        // The divisor takes out both the 256 of the weights and the 1000 of the table scale.
        return (float)(((double)q[lo + 1] * f + (double)q[lo] * (256 - f)) / 256000.0);
    }
    // From about 19 m/s of error on, the last entry is held.
    return (float)(q[50] / 1000.0);
}

// Computes about 10^(x3 / 5): the constant is log2(10) / 5, the whole part becomes a power of two
// and the fraction uses 2^f = 1 + f ln 2. For x3 = 2, y is 1.329, so the result is 1.228 * 2 =
// 2.456 against an exact 2.512.
double ZrDspLssTrk::LevelToEnergy(double x3) {
    double y = x3 * 0.664385618977472;
    // The limits keep the conversion to s32 within range.
    if (y > 1e6) y = 1e6;
    if (y < -1e6) y = -1e6;
    s32 whole = (s32)y;
    s8 i = (s8)whole;
    // The whole part was cut towards zero, so f has the sign of y and base stays above 0.3 even
    // for negative levels.
    double f = y - whole;
    double base = 1.0 + f * M_LN2;
    u32 a = i < 0 ? (u32)(-(s32)i) : (u32)i;
    // A power of two past the register width reads as zero; a division by it is
    // taken as no energy rather than a division by zero.
    if (a >= 32) return 0.0;
    double p = (double)(1u << a);
    return i < 0 ? base / p : base * p;
}

ZrDspLssTrk::ZrDspLssTrk(ZrDspBase* owner) : m_pOwner(owner) {
    CheckPatch(zrdsp_lsstrk_hook);
    m_bGlonass = owner && owner->m_bIsGlonass;
    // Starting setup: side offsets from a 30 Hz shift at a 0.19 m wavelength, taps a fifth of a
    // GPS chip apart, and 200 blocks of 5 ms, which make a report of one second.
    SetParams(0.19029367279836487f * 30.0f, (float)(kChipGps / 5.0), 5, 200);
    m_dRng = m_dRngRate = 0.0;
    // A placeholder. SetParams has set the previous stage to 1, so the first Run replaces this
    // level with one from the report's strength before it is used.
    m_dX3 = -100000.0;
    m_ulAcqFlag = 1;
    m_ulRunCnt = 0;
    m_bReset = 0;
}

bool ZrDspLssTrk::OwnerIsFirstFix() {
    return m_pOwner && m_pOwner->IsFirstFix();
}

// Without an owner or an aiding filter the answer is no, and the tracker goes on as one that has
// not been aided yet.
bool ZrDspLssTrk::AidedSvsPresent() {
    return m_pOwner && m_pOwner->m_pAidFilter && m_pOwner->m_pAidFilter->GetAidedSvs().IsNotEmpty();
}

// Without an owner the energies come already in the tracker's units.
float ZrDspLssTrk::NoisePower(u32 column) {
    // The constant equals the numerator of m_dEgyScale in SetParams, so a tracker without an owner
    // scales its energies by 1.
    return m_pOwner ? m_pOwner->GetNoisePower(m_ucCohMs, column)
                    : (float)(19.6 * 16133 * 0.007934048224136863);
}

bool ZrDspLssTrk::IsGlonass() {
    return m_bGlonass;
}

// Derives the constants that follow from the report layout and also restarts the bookkeeping:
// ring, invalid count, aiding latch and previous stage. Range, rate and level are left alone.
void ZrDspLssTrk::SetParams(float sideOffsetLss, float metresPerDelay, u8 cohMs, u16 blocks) {
    m_ulNoAidYet = 2;
    // Zero falls back to 5 ms. This has to be set before the NoisePower calls, which read it.
    m_ucCohMs = cohMs ? cohMs : 5;
    float n0 = NoisePower(0), n1 = NoisePower(1);
    m_fNoiseRatio = n1 != 0.0f ? n0 / n1 : 1.0f;
    m_fNa = 5.0f;
    m_fNb = 19.6f;
    // References that turn a level into a strength, S = 2 * x3 + reference. With 5 ms they are
    // about -153.98 and -159.91; the acquisition flag decides which one applies.
    m_fSa = (float)(-10.0 * log10(5.0 * m_ucCohMs) - 140.0);
    m_fSb = (float)(-10.0 * log10(19.6 * m_ucCohMs) - 140.0);
    m_afFloor[0] = (-163.5f - m_fSa) / 2.0f;
    m_afFloor[1] = (-163.5f - m_fSb) / 2.0f;
    m_afFloor[2] = (-166.5f - m_fSa) / 2.0f;
    m_afFloor[3] = (-166.5f - m_fSb) / 2.0f;
    // Half the difference between the two references, about 2.97. Moving x3 by this much when the
    // flag changes leaves the strength as it was.
    m_fLevelShift = (float)(5.0 * log10(19.6 / 5.0));
    memset(m_aulRing, 0, sizeof(m_aulRing));
    m_ulEgyLimit = 21000;
    m_ucRingIdx = 0;
    m_dPromptMin = 2000.0000389;
    m_ulPrevStage = 1;
    // Counts invalid reports in a row; RunKillTests ends the track when there are too many.
    m_usInvalidCnt = 0;
    // Brings the report's energies to the noise level the stage constants are written for. A noise
    // power of zero is replaced by 1 to avoid the division by zero.
    m_dEgyScale = 19.6 * 16133 * 0.007934048224136863 / (n0 != 0.0f ? n0 : 1.0f);
    // Seconds covered by one report: 200 blocks of 5 ms make 1.0.
    m_dDuration = blocks * m_ucCohMs * 0.001;
    static const char* const names[3] = {"LssTrk", "VLssTrk", "DLssTrk"};
    static const float side[3] = {30.0f, 25.0f, 10.0f};
    for (u32 s = 0; s < 3; ++s) {
        Stage& st = m_aotStage[s];
        // Gives 2, 4 and 8 for the entries that Run addresses as stages 2, 3 and 4.
        u8 m = (u8)(2u << s);
        st.m_pcName = names[s];
        st.m_fSideOffset = sideOffsetLss * side[s] / 30.0f;
        st.m_fTapSpacing = metresPerDelay;
        // Integer division, so blocks that do not fill a group are dropped. 200 blocks give 100,
        // 50 and 25 sums.
        st.m_usN = (u16)(blocks / m);
        st.m_pTable = AttenTable(m);
        st.m_ucM = m;
        // Expected noise in the prompt energy. With 200 blocks it is 1000 here and 3920 below, the
        // same for all three stages since 2, 4 and 8 divide 200.
        st.m_dNoiseA = st.m_usN * m * 5.0;
        st.m_dNoiseB = st.m_usN * m * 19.6;
    }
    strcpy(m_acValidText, "Valid");
    strcpy(m_acKillText, "No Kill");
}

// Starts from a new acquisition. Setting the previous stage to 1 makes the next Run seed the level
// again and also arms the stage 2 entry test in JudgeValidity.
void ZrDspLssTrk::SetMeas(u32 flag, double rng, double rngRate) {
    m_dRng = rng;
    m_dRngRate = rngRate;
    m_dX3 = -100000.0;
    m_ulAcqFlag = flag;
    m_ulPrevStage = 1;
}

// Unlike SetMeas this keeps the previous stage and the flag, so just the level is seeded again and
// a running energy ring goes on.
void ZrDspLssTrk::Reset(double rng, double rngRate) {
    m_dRng = rng;
    m_dRngRate = rngRate;
    m_bReset = 1;
}

// Inverse of S = 2 * x3 + reference. Strengths at or below -154 all start from -158.5. With the
// flag clear and 5 ms, -150 seeds about 1.99 and -156 seeds about -2.26.
void ZrDspLssTrk::SetAtten(float ss, u32 flag) {
    float x = ss > -154.0f ? ss : -158.5f;
    m_dX3 = (x - (flag ? m_fSb : m_fSa)) * 0.5;
}

namespace {

// What one report's run carries from step to step.
struct LssCycle {
    u32 stage;
    const ZrDspLssTrk::Stage* st;
    const char* nm;
    u32 flag;
    int svi, ch;
    // Added to twice the level to give a strength.
    float ref;
    double noise;
    double d, g;        // report duration, range acceleration
    double rP, vP, xP;  // predicted state
    double E;
    // Strength before the correction, used to pick the gains; S below is the one after it.
    float sPred;
    double b;  // tap spacing
    bool okP, okE, okL, attenOk;
    // Scaled prompt energy, then measured minus predicted for late-early, low-high and prompt.
    double y3, w1, w2, w3;
    // Points into the static gain tables.
    const GainRow* K;
    double dr, dv;
    float S;
    // The stage the strength calls for. It is reported as status; the stage that really runs next
    // follows the next report's coherent count.
    u32 next;
    // skip marks a result that gets no RMSE estimate.
    bool valid, skip;
    u32 code;
    float Q;
    float rngRmse, rateRmse;
    bool inflate;
    u32 kill, status;
};

// The stage from the coherent-length code; 0 (with the refusal written out) for a code the
// tracker has no stage for.
u32 SelectStage(ZrDspLssTrk& t, const ZrDspLssMeas& in, ZrDspLssOut& out) {
    u32 stage = 0;
    switch (in.m_ucCoh) {
        case 2:
            stage = 2;
            break;
        case 4:
            stage = 3;
            break;
        case 8:
            // The long stage runs only with the data wiped off.
            if (in.m_bDataWipe) stage = 4;
            break;
        default:
            break;
    }
    if (stage == 0) {
        // The count is the chip's: an estimate from any other is refused, and the stage
        // programmed stays.
        ++t.m_ulBadCohCnt;
        ZR_LOG(119, "LssTrk %i %i %.3f coherent count %u refused (wipe-off %c, %lu so far)\n",
               (int)in.m_ucSvId, (int)in.m_cChan, in.m_dTime, (unsigned)in.m_ucCoh,
               in.m_bDataWipe ? 'T' : 'F', (unsigned long)t.m_ulBadCohCnt);
        out = ZrDspLssOut();
        // With no stage run since SetParams or SetMeas, the report answers stage 2.
        out.m_ulStatus = t.m_ulPrevStage >= 2 && t.m_ulPrevStage <= 4 ? t.m_ulPrevStage : 2;
    }
    return stage;
}

// The level seeded again where it must be, then the state predicted over one report and the
// signal energy and strength it predicts.
void PredictState(ZrDspLssTrk& t, const ZrDspLssMeas& in, LssCycle& c) {
    // Seeding must come before the prediction below, which would otherwise carry the placeholder
    // or the old level.
    if (t.m_ulPrevStage == 1 || t.m_bReset) {
        t.SetAtten(in.m_fSs, c.flag);
        t.m_bReset = 0;
    }
    // When the flag goes from 1 to 0 the reference rises by about 5.93, so the level drops by 2.97
    // and the strength stays put; the other way round it rises.
    if (c.flag != t.m_ulAcqFlag) t.m_dX3 += t.m_ulAcqFlag == 1 ? -t.m_fLevelShift : t.m_fLevelShift;

    // Prediction over one report.
    c.d = t.m_dDuration;
    c.g = in.m_fRngAccel;
    ZR_LOG(119, "LssTrkAux5 %i %i %.3f  m_otKalStateEstVec(1)%f  (2)%f   (3)%f\n", c.svi, c.ch, in.m_dTime,
           t.m_dRng, t.m_dRngRate, t.m_dX3);
    // The range moves with the old rate alone; the acceleration enters just through the rate.
    c.rP = t.m_dRng + c.d * t.m_dRngRate;
    c.vP = t.m_dRngRate + c.g * c.d;
    c.xP = t.m_dX3;
    ZR_LOG(119, "LssTrkAux6 %i %i %.3f   otKalStatePredVec(1)%f  (2)%f   (3)%f\n", c.svi, c.ch, in.m_dTime,
           c.rP, c.vP, c.xP);
    c.E = ZrDspLssTrk::LevelToEnergy(c.xP);
    c.sPred = (float)(2.0 * c.xP + c.ref);
}

// The attenuation factors, the measurement the prediction makes and the innovation against
// the report's energies.
void Innovate(ZrDspLssTrk& t, const ZrDspLssMeas& in, LssCycle& c, ZrDspSetPair* ff) {
    const ZrDspLssTrk::Stage& st = *c.st;
    double L = t.IsGlonass() ? kChipGlo : kChipGps;
    double b = st.m_fTapSpacing, a = st.m_fSideOffset;
    c.b = b;
    // Errors are taken against the range and rate the report was measured at, not against the
    // previous estimate.
    double e = c.rP - in.m_otAcq.m_fRng;
    // RangeAtten can only clear these marks, so they must start out true.
    c.okP = c.okE = c.okL = true;
    double Rp = RangeAtten(e, L, &c.okP);
    if (!c.okP)
        ZR_LOG(119, "LssTrkPromptRngAttenErr RngPred %f AcqRng %f\n ", c.rP, (double)in.m_otAcq.m_fRng);
    // The early tap sits one spacing above the acquisition range and the late tap one below. For
    // GPS with an error of a tenth of a chip and taps a fifth apart, early keeps 0.9 and late 0.7.
    double Re = RangeAtten(e - b, L, &c.okE);
    if (!c.okE) ZR_LOG(119, "LssTrkEarlyRngAttenErr RngPred %f AcqRng %f\n ", c.rP, in.m_otAcq.m_fRng + b);
    double Rl = RangeAtten(e + b, L, &c.okL);
    if (!c.okL) ZR_LOG(119, "LssTrkLateRngAttenErr RngPred %f AcqRng %f\n", c.rP, in.m_otAcq.m_fRng - b);
    c.attenOk = c.okP && c.okE && c.okL;
    // The caller may pass no fault record at all.
    if (ff) {
        zrdsp_set_pair_update(*ff, ZRDSP_FF_ATTEN_P, !c.okP);
        zrdsp_set_pair_update(*ff, ZRDSP_FF_ATTEN_P + 1, !c.okE);
        zrdsp_set_pair_update(*ff, ZRDSP_FF_ATTEN_P + 2, !c.okL);
        // These three entries are cleared on each run, as FreqAtten has no failing case.
        for (u32 k = 0; k < 3; ++k) zrdsp_set_pair_update(*ff, ZRDSP_FF_ATTEN_F0 + k, false);
    }
    double v = c.vP - in.m_otAcq.m_fRngRate;
    // Table lookups at the predicted rate error and at one side offset to either side of it.
    double Fp = ZrDspLssTrk::FreqAtten(st.m_pTable, v), F1 = ZrDspLssTrk::FreqAtten(st.m_pTable, v + a),
           F2 = ZrDspLssTrk::FreqAtten(st.m_pTable, v - a);
    double A = st.m_usN * c.E;
    // Energies go with the square of amplitude. With the factors 0.9 and 0.7 the bracket is 0.81 -
    // 0.49 = 0.32, positive when the predicted range lies beyond the acquisition range.
    double z1 = A * Fp * Fp * (Re * Re - Rl * Rl);
    double z2 = A * Rp * Rp * (F2 * F2 - F1 * F1);
    // Noise is added to the prompt alone; in the two differences its expected share cancels.
    double z3 = A * Fp * Fp * Rp * Rp + c.noise;
    double y1 = in.m_lLateMinusEarly * t.m_dEgyScale;
    double y2 = in.m_lLowMinusHigh * t.m_dEgyScale;
    c.y3 = in.m_ulPrompt * t.m_dEgyScale;
    c.w1 = y1 - z1;
    c.w2 = y2 - z2;
    c.w3 = c.y3 - z3;
}

// The gain update, the level floor, the strength estimate and the next stage.
void UpdateState(ZrDspLssTrk& t, const ZrDspLssMeas& in, LssCycle& c) {
    // The gains follow the predicted strength, so the report being judged does not choose its own
    // weight.
    const GainRow& K = PickGain(c.stage, c.sPred);
    c.K = &K;
    c.dr = K.k11 * c.w1 + K.k12 * c.w2;
    c.dv = K.k21 * c.w1 + K.k22 * c.w2;
    t.m_dRng = c.rP + c.dr;
    t.m_dRngRate = c.vP + c.dv;
    t.m_dX3 = c.xP + K.k33 * c.w3;
    ZR_LOG(119, "LssTrkAux7 %i %i %.3f  m_otKalStateEstVec(1)%f  (2)%f   (3)%f\n", c.svi, c.ch, in.m_dTime,
           t.m_dRng, t.m_dRngRate, t.m_dX3);
    // A floor on the level that puts the strength at -166.5 with the data wiped off and at -163.5
    // without, so a run of empty reports cannot drive it down without end.
    float fl = in.m_bDataWipe ? (-166.5f - c.ref) / 2.0f : (-163.5f - c.ref) / 2.0f;
    if (t.m_dX3 < fl) t.m_dX3 = fl;
    float S = (float)(2.0 * t.m_dX3 + c.ref);
    c.S = S;

    // A strength of exactly -154 or -161 keeps the current stage. Stage 4 is proposed just when
    // the data is wiped off, and a strong signal leaves it by way of stage 3.
    if (c.stage == 2)
        c.next = S < -154.0f ? 3 : 2;
    else if (c.stage == 3)
        c.next = S > -154.0f ? 2 : (S < -161.0f && in.m_bDataWipe) ? 4 : 3;
    else
        c.next = S > -161.0f ? 3 : 4;
}

// The validity tests, each naming its reason in the validity text.
void JudgeValidity(ZrDspLssTrk& t, const ZrDspLssMeas& in, LssCycle& c, ZrDspSetPair* ff) {
    const float S = c.S;
    c.valid = true;
    c.skip = false;
    c.code = 0;
    c.Q = 0.0f;
    strcpy(t.m_acValidText, "Valid");
    // Tests run in order and a later failure replaces the code and text of an earlier one, so the
    // output names the last reason found.
    auto invalid = [&](u32 code) {
        c.valid = false;
        c.code = code;
    };
    // A one-way latch: once aided satellites have been seen, tracking without an aiding window is
    // refused until SetParams sets it again.
    if (t.m_ulNoAidYet && t.AidedSvsPresent()) t.m_ulNoAidYet = 0;
    if (in.m_bWinObtained) {
        // Three times the Doppler uncertainty, as a fraction of the speed of light and never below
        // 1e-7, which is about 30 m/s of range rate.
        double q = 3.0 * in.m_dWinDopUnc;
        if (q < 1e-7) q = 1e-7;
        // The window is narrow enough to check the estimate against it. A wider one cannot confirm
        // the estimate, so the branches below decide by strength and the group flag.
        if (q <= 1.2e-7) {
            // Doppler has the opposite sign to range rate.
            double est = t.m_dRngRate / -kC;
            if (fabs(est - in.m_dWinDop) > q) {
                invalid(7);
                snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_BIG_DIFF_IN_AID_VS_EST %.1f %.1f",
                         (est - in.m_dWinDop) * 1e9, q * 1e9);
            }
        } else if (S < -153.0f) {
            invalid(4);
            snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_BIG_AID_RMSE_AND_SIG_STR_TOO_LOW %.1f %f",
                     q * 1e9, (double)S);
        } else if (in.m_bGroupFlag) {
            invalid(5);
            snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_BIG_AID_RMSE_AND_POSITION_COMPUTED %.1f ",
                     q * 1e9);
        } else {
            // Sets a code but leaves the result valid, so a nonzero code alone does not mean
            // failure.
            c.code = 6;
            snprintf(t.m_acValidText, sizeof(t.m_acValidText), "GOOD_BIG_AID_RMSE %.1f ", q * 1e9);
        }
    } else if (!t.m_ulNoAidYet) {
        invalid(13);
        snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_NEED_AID_TO_TRK_BUT_NOT_AVAIL ");
        if (ff) zrdsp_set_pair_update(*ff, ZRDSP_FF_NEED_AID, true);
    }
    if (!c.attenOk) {
        invalid(8);
        snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_MEAS_ATTEN_FACTOR %s",
                 !c.okP   ? "Prompt"
                 : !c.okE ? "Early"
                          : "Late");
    }
    if (c.stage == 2) {
        // First report after a fresh start, and the signal is already too weak for stage 2. The
        // innovation and prompt tests are passed over, and Q stays 0.
        if (t.m_ulPrevStage == 1 && (c.next == 3 || c.next == 4)) {
            invalid(1);
            snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_HSS_TO_VLSS_OR_DATA_WIPE_OFF ");
            c.skip = true;
        } else {
            const GainRow& K = *c.K;
            float fw1 = (float)c.w1, fw2 = (float)c.w2, fw3 = (float)c.w3;
            // Size of the innovation as a quadratic form. The factor 2 stands for the two equal
            // cross terms of range and rate.
            c.Q = K.v * (K.D * fw1 * fw1 + K.W * fw2 * fw2 + K.U * fw3 * fw3 + 2.0f * K.C * fw1 * fw2);
            if (c.Q > 100000005.5f) {
                invalid(2);
                snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_LSS_INNOV_TEST_FAIL %f", (double)c.Q);
            }
            if (c.y3 < t.m_dPromptMin) {
                invalid(3);
                snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_LSS_SMALL_PROMPT %f (needed %f)",
                         c.y3, t.m_dPromptMin);
                c.skip = true;
            }
        }
    } else {
        if (t.m_ulPrevStage != 3 && t.m_ulPrevStage != 4) {
            t.m_ucRingIdx = 0;
            // On entry from outside stages 3 and 4, each slot gets a tenth of the limit, so ten
            // slots sum to exactly 21000. The first report thus passes just when its own energy
            // reaches 2100. A change between stages 3 and 4 keeps the history.
            for (u32 i = 0; i < ZrDspLssTrk::RING; ++i) t.m_aulRing[i] = t.m_ulEgyLimit / 10;
        } else {
            t.m_ucRingIdx = (u8)((t.m_ucRingIdx + 1) % ZrDspLssTrk::RING);
        }
        // The upper limit keeps the sum of ten slots below 2^32; the lower one avoids converting a
        // negative value to u32.
        double yc = c.y3 < 0.0 ? 0.0 : c.y3 > 214748364.0 ? 214748364.0 : c.y3;
        t.m_aulRing[t.m_ucRingIdx] = (u32)yc;
        u32 sum = 0;
        for (u32 i = 0; i < ZrDspLssTrk::RING; ++i) sum += t.m_aulRing[i];
        if (sum < t.m_ulEgyLimit) {
            invalid(10);
            snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_VLSS_MOV_AVG_ENERGY %lu < %lu",
                     (unsigned long)sum, (unsigned long)t.m_ulEgyLimit);
        }
        // GLONASS without its own wipe-off needs a much stronger signal to be accepted in stage 3.
        float vmin = (t.IsGlonass() && !in.m_bGlnsWipe) ? -154.0f : -163.5f;
        if (c.stage == 3 && S < vmin) {
            invalid(11);
            snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_SIG_STR_EST_LESS_THAN_VLSS_MIN %f",
                     (double)S);
            c.skip = true;
        } else if (c.stage == 4 && S < -166.5f) {
            invalid(12);
            snprintf(t.m_acValidText, sizeof(t.m_acValidText), "BAD_SIG_STR_EST_LESS_THAN_WIPEOFF_MIN %f",
                     (double)S);
            c.skip = true;
        }
    }
}

// The RMSEs of the estimate.
void EstimateRmse(ZrDspLssTrk& t, LssCycle& c) {
    // Value reported for a refused estimate. It lies exactly on the limit of the RMSE kill test,
    // so it does not trigger a kill by itself.
    c.rngRmse = 1000.0f;
    c.rateRmse = 1000.0f;
    c.inflate = false;
    if (c.valid && !c.skip) {
        bool ffix = t.OwnerIsFirstFix();
        // Error grows as the signal weakens: -150 gives 22.5, or 10.5 during a first fix.
        c.rngRmse = ffix ? -1.55f * c.S - 222.0f : -1.55f * c.S - 210.0f;
        c.rateRmse = 2.0f;
        // A large innovation or correction in stage 2 means the state is still moving, so both
        // errors are widened: 22.5 becomes 47.25. During a first fix this is left out.
        if (c.stage == 2 && (c.Q > 3.0f || fabs(c.dr) > 6.5 || fabs(c.dv) > 2.0) && !ffix) {
            c.rngRmse *= 2.1f;
            c.rateRmse = 4.2f;
            c.inflate = true;
        }
        // Strong signals would bring the line below 4, or even below zero.
        if (c.rngRmse < 4.0f) c.rngRmse = 4.0f;
    }
}

// The kill tests; a later one overrides code and status.
void RunKillTests(ZrDspLssTrk& t, const ZrDspLssMeas& in, LssCycle& c, ZrDspSetPair* ff) {
    c.kill = 0;
    c.status = c.next;
    strcpy(t.m_acKillText, "No Kill");
    if (!c.attenOk) {
        c.kill = 1;
        // Status 5 and 6 replace the stage number when the track is ended; WriteOutput gives no
        // correction for them.
        c.status = c.next == 3 ? 6 : 5;
        snprintf(t.m_acKillText, sizeof(t.m_acKillText), "MEAS_ATTEN_FACTOR %s",
                 !c.okP   ? "Prompt"
                 : !c.okE ? "Early"
                          : "Late");
    }
    if (ff) zrdsp_set_pair_update(*ff, ZRDSP_FF_ATTEN, !c.attenOk);
    bool runKill = false;
    // One valid report starts the count over. Otherwise the 26th invalid report in a row kills the
    // track, or the fifth for GLONASS without wipe-off.
    if (c.valid) {
        t.m_usInvalidCnt = 0;
    } else if (++t.m_usInvalidCnt >= ((t.IsGlonass() && !in.m_bGlnsWipe) ? 5 : 26)) {
        // Cleared on the kill too, so a tracker that keeps running gets a full new allowance.
        t.m_usInvalidCnt = 0;
        c.kill = 2;
        c.status = 5;
        runKill = true;
        snprintf(t.m_acKillText, sizeof(t.m_acKillText), "MANY_CONTIG_INVALID_BLKS ");
    }
    if (ff) zrdsp_set_pair_update(*ff, ZRDSP_FF_INVALID_RUN, runKill);
    bool rmseBad = c.rngRmse < 0.0f || c.rngRmse > 1000.0f;
    if (rmseBad) {
        c.kill = 4;
        c.status = 5;
        snprintf(t.m_acKillText, sizeof(t.m_acKillText), "INVALID_RNG_RMSE ");
    }
    if (ff) zrdsp_set_pair_update(*ff, ZRDSP_FF_RMSE, rmseBad);
    // The same condition that gives validity code 13, but here it ends the track at once instead
    // of waiting for the count. Being last, it wins over the other kills.
    if (!in.m_bWinObtained && !t.m_ulNoAidYet) {
        c.kill = 5;
        c.status = 5;
        snprintf(t.m_acKillText, sizeof(t.m_acKillText), "NEED_AID_TO_TRK_BUT_NOT_AVAIL ");
    }
}

// The output record, the run's bookkeeping and its log lines.
void WriteOutput(ZrDspLssTrk& t, const ZrDspLssMeas& in, const LssCycle& c, ZrDspLssOut& out) {
    const u32 status = c.status;
    const float S = c.S;
    const char* nm = c.nm;
    // Leaves the correction fields at zero unless the block below fills them.
    memset(&out, 0, sizeof(out));
    // Only the stage values 2 to 4 can pass, so a killed track gets no correction.
    bool strongEnough = ((status == 2 || status == 3) && S > -163.5f) || (status == 4 && S > -166.5f);
    if (c.valid && strongEnough) {
        // Correction in tap spacings: the rate error over one report plus a fifth of the range
        // error. With 10 m/s, 50 m, one second and 58.6 m taps it is 20 / -58.6 = -0.34.
        double adj = ((t.m_dRngRate - in.m_otAcq.m_fRngRate) * c.d + 0.2 * (t.m_dRng - in.m_dAccRng)) / -c.b;
        if (adj > 0.75) adj = 0.75;
        if (adj < -0.75) adj = -0.75;
        out.m_fCodeAdj = (float)adj;
        // The negated rate, carried forward by three seconds of acceleration.
        out.m_fRngRateAdj = (float)(-3.0 * c.g - t.m_dRngRate);
        out.m_bCorrPresent = 1;
    }
    out.m_dRng = t.m_dRng;
    out.m_fRngRate = (float)t.m_dRngRate;
    out.m_fSs = S;
    out.m_fRngRmse = c.rngRmse;
    out.m_fRngRateRmse = c.rateRmse;
    out.m_bValid = c.valid;
    out.m_ulStatus = status;
    out.m_ulValidCode = c.code;
    out.m_ulKillCode = c.kill;
    ++t.m_ulRunCnt;
    // Saved last, since the earlier steps compare this report with the previous one. The stage
    // stored is the one that ran, not the one proposed.
    t.m_ulAcqFlag = c.flag;
    t.m_ulPrevStage = c.stage;

    ZR_LOG(119, "%sOut %i %i %.3f  Rng %.1f %.1f RngRt %.1f %.1f SgStr %2.1f Valid %c\n", nm, c.svi, c.ch,
           in.m_dTime, t.m_dRng, (double)c.rngRmse, t.m_dRngRate, (double)c.rateRmse, (double)S,
           c.valid ? 'T' : 'F');
    ZR_LOG(119, "%sAux0 %i %i %.3f EL %li HL %li P %lu AqRng %.1f AqRngRte %.1f\n", nm, c.svi, c.ch,
           in.m_dTime, (long)in.m_lLateMinusEarly, (long)in.m_lLowMinusHigh, (unsigned long)in.m_ulPrompt,
           (double)in.m_otAcq.m_fRng, (double)in.m_otAcq.m_fRngRate);
    ZR_LOG(119, "%sAux1 %i %i %.3f AdjAqPrm %c RngAdjInDel %.2f RngRteAdj %.1f IncreaseEstRmse %c\n", nm,
           c.svi, c.ch, in.m_dTime, out.m_bCorrPresent ? 'T' : 'F', (double)out.m_fCodeAdj,
           (double)out.m_fRngRateAdj, c.inflate ? 'T' : 'F');
    ZR_LOG(119,
           "%sAux2 %i %i %.3f CrQnt %c CohInt %u DesTrkMode %c SatAccel %.2f AidPresent %c AidMode %s  \n",
           nm, c.svi, c.ch, in.m_dTime, c.flag ? 'T' : 'F', (unsigned)in.m_ucCoh, (char)('0' + status), c.g,
           in.m_bWinObtained ? 'T' : 'F', t.m_ulNoAidYet ? "NoAidYet" : "Aided");
    ZR_LOG(
        119, "%sAux3 %i %i %.3f Est-Aid %.1f Max %.1f Innov %.2f Prmpt %.1f VlssBufSum %lu VlssDisable %c\n",
        nm, c.svi, c.ch, in.m_dTime, (t.m_dRngRate / -kC - in.m_dWinDop) * 1e9, 3.0 * in.m_dWinDopUnc * 1e9,
        (double)c.Q, c.y3,
        (unsigned long)(t.m_aulRing[0] + t.m_aulRing[1] + t.m_aulRing[2] + t.m_aulRing[3] + t.m_aulRing[4] +
                        t.m_aulRing[5] + t.m_aulRing[6] + t.m_aulRing[7] + t.m_aulRing[8] + t.m_aulRing[9]),
        in.m_bDataWipe ? 'F' : 'T');
    ZR_LOG(119, "%sAux4 %i %i %.3f InvalidMode %s KillMode %s\n", nm, c.svi, c.ch, in.m_dTime,
           t.m_acValidText, t.m_acKillText);
}

}  // namespace

// A refused coherent count returns before the state, the fault record or the run count is touched.
// After that the order is fixed: the innovation needs the prediction, the verdict needs the
// updated strength, the kill tests need the RMSE, and WriteOutput finally replaces the previous
// stage and flag.
void ZrDspLssTrk::Run(const ZrDspLssMeas& in, ZrDspLssOut& out, ZrDspSetPair* ff) {
    LssCycle c{};
    c.stage = SelectStage(*this, in, out);
    if (c.stage == 0) return;
    // Stages are numbered from 2, the array from 0.
    c.st = &m_aotStage[c.stage - 2];
    c.nm = c.st->m_pcName;
    c.flag = in.m_otAcq.m_ulFlag;
    c.svi = in.m_ucSvId;
    c.ch = in.m_cChan;
    // Reference and noise must follow the same flag, because both depend on which of the two noise
    // factors the report was taken with.
    c.ref = c.flag ? m_fSb : m_fSa;
    c.noise = c.flag ? c.st->m_dNoiseB : c.st->m_dNoiseA;

    PredictState(*this, in, c);
    Innovate(*this, in, c, ff);
    UpdateState(*this, in, c);
    JudgeValidity(*this, in, c, ff);
    EstimateRmse(*this, c);
    RunKillTests(*this, in, c, ff);
    WriteOutput(*this, in, c, out);
}
