// Signal-processing base: SNR, noise power and signal strength from the chip's energy
// sums, the fixed-point logarithms and the carrier-frequency conversions.
#include <math.h>

#include "zrdsp_base.h"
#include "zrutl_log.h"

// Turns the chip's energy sums into SNR, noise power and signal level by table lookups and
// fixed-point logarithms. ProcessSNR and ProcessChanState store the sums, AGC word, code phase and
// sum count from response packets in members. The mode-1 estimators read those members together
// with the stored correlation cells, so the packets must be handled before an estimate is made.
// The mode-3 path instead takes a magnitude as an argument and sets it against table noise. The
// logarithms work in Q8, where 256 stands for one octave or one decibel.
static void zrdsp_base_snr_hook() {}

namespace {

const double kPi = 3.14159265358979323846;
const double kGpsCarrierHz = 1575420000.0;
const double kSpeedOfLight = 299792458.0;

// 256 x log2(1 + i / 32), rounded.
const u8 kLog2Frac[32] = {0,   11,  22,  33,  44,  54,  63,  73,  82,  92,  100, 109, 118, 126, 134, 142,
                          150, 157, 165, 172, 179, 186, 193, 200, 207, 213, 220, 226, 232, 238, 244, 250};

// Maps a coherent time to a table row; times between the listed steps take the next longer step's
// row, so 3 reads as 4 and 7 reads as 10. Only 5 selects row 3.
u32 Row8(u32 c) {
    if (c <= 1) return 0;
    if (c == 2) return 1;
    if (c <= 4) return 2;
    if (c == 5) return 3;
    if (c <= 10) return 4;
    if (c <= 20) return 5;
    if (c <= 40) return 6;
    return 7;
}

// Rows 1, 2, 4, 5, 6, 7 shared by the eight 8-row tables.
const float kCommonRows[8][2] = {
    {0.0f, 0.0f},
    {119384.2031f, 119384.2031f},
    {238768.4062f, 58078.7969f},
    {0.0f, 0.0f},
    {151650.1875f, 38719.2031f},
    {77438.4062f, 22586.1992f},
    {96798.0f, 29039.3984f},
    {132290.5938f, 45172.3984f},
};

// Rows 0 and 3 differ between the tables, so they come in as arguments, and the zeros at those
// places in kCommonRows are never read. Row 0 has one value for both columns.
float Table8(u32 c, u32 col, float row0, float row3a, float row3b) {
    ZR_ASSERT(col <= 1);
    u32 r = Row8(c);
    if (r == 0) return row0;
    if (r == 3) return col == 0 ? row3a : row3b;
    return kCommonRows[r][col];
}

const u32 kIntKnots[6] = {100, 500, 2000, 5000, 30000, 60000};
const u32 kSnrKnots[7] = {7, 15, 20, 25, 30, 35, 40};
// Indexed by coherent-time class, then kIntKnots, then kSnrKnots. The cells hold positive
// magnitudes; SnrToSigStrDbm negates them.
const u8 kSigStr[6][6][7] = {
    {{145, 140, 138, 135, 131, 128, 124},
     {148, 144, 142, 139, 136, 133, 129},
     {151, 147, 145, 142, 139, 136, 133},
     {153, 149, 147, 144, 142, 139, 136},
     {158, 153, 151, 148, 145, 143, 140},
     {160, 155, 152, 150, 147, 144, 142}},
    {{146, 142, 139, 136, 132, 128, 124},
     {150, 146, 143, 140, 137, 134, 130},
     {153, 149, 146, 143, 141, 138, 134},
     {155, 151, 148, 146, 143, 140, 137},
     {159, 155, 152, 149, 147, 144, 142},
     {161, 156, 154, 151, 148, 146, 143}},
    {{147, 143, 140, 136, 133, 129, 124},
     {150, 146, 144, 141, 138, 134, 130},
     {154, 149, 147, 144, 141, 138, 135},
     {156, 151, 149, 146, 144, 141, 138},
     {160, 155, 153, 150, 148, 145, 142},
     {162, 157, 154, 152, 149, 147, 144}},
    {{148, 143, 140, 137, 133, 129, 124},
     {152, 147, 145, 142, 138, 135, 131},
     {155, 151, 148, 145, 142, 139, 135},
     {157, 153, 150, 147, 145, 142, 138},
     {161, 157, 154, 151, 149, 146, 143},
     {162, 158, 155, 153, 150, 148, 145}},
    {{149, 145, 141, 138, 134, 129, 125},
     {153, 149, 146, 143, 139, 135, 131},
     {156, 152, 149, 146, 143, 140, 136},
     {158, 154, 152, 149, 146, 143, 139},
     {162, 158, 155, 153, 150, 148, 144},
     {164, 160, 157, 154, 152, 149, 146}},
    {{151, 146, 142, 138, 134, 129, 125},
     {155, 150, 147, 144, 140, 136, 131},
     {158, 153, 151, 148, 144, 141, 137},
     {160, 156, 153, 150, 147, 144, 140},
     {164, 159, 157, 154, 152, 149, 146},
     {165, 161, 158, 156, 153, 151, 148}},
};

u32 Clz32(u32 x) {
    // __builtin_clz is undefined for 0, so zero is answered here as 32.
    return x == 0 ? 32u : (u32)__builtin_clz(x);
}

}  // namespace

// ---- Fixed-point helpers ------------------------------------------------------------

s32 zrdsp_fix_log2(u32 x) {
    // Zero has no logarithm; -4096 is -16 octaves in Q8, below the 0 that an input of 1 gives.
    if (x == 0) return -4096;
    u32 n = 31 - Clz32(x);
    // Takes the five bits below the leading one as the table index. For x = 3, n is 1 and the
    // index is 16, giving 256 + 150 = 406 against an exact 405.75. Lower bits are dropped, so the
    // result steps 32 times per octave.
    u32 idx = n >= 5 ? (x >> (n - 5)) & 31u : (x << (5 - n)) & 31u;
    return (s32)(n * 256 + kLog2Frac[idx]);
}

s32 zrdsp_db_q8(u32 x) {
    // The input is Q8, hence 2048 (eight octaves) comes off, and 197283 / 65536 is 10 log10(2). An
    // input of 2560, a ratio of 10, gives 2898 - 2048 = 850 and then 2558, or 9.99 dB.
    return ((s32)(s16)(zrdsp_fix_log2(x) - 2048) * 197283) >> 16;
}

float zrdsp_ratio_to_db(float a, float b) {
    float x = a;
    // Written as a negated comparison so that NaN also becomes 0.
    if (!(x >= 0.0f)) x = 0.0f;
    // Keeps the Q24 product below 2^32; a value of 256 would no longer fit the u32.
    if (x > 255.99f) x = 255.99f;
    u32 q = (u32)floor((double)x * 16777216.0 + 0.5);
    if (q == 0) q = 1;
    // The divisor is cut to a whole number of at least 1, so fractions of b are lost and the
    // division cannot fault.
    u32 d = b >= 1.0f ? (u32)b : 1u;
    s32 l = zrdsp_fix_log2(q / d);
    // 6144 is 24 octaves and undoes the Q24 scaling, so a ratio of 1 reads -140 dB and a ratio of
    // 100 about -120 dB.
    return (float)((double)(s16)(l - 6144) * 197283.0 / 16777216.0 - 140.0);
}

s32 zrdsp_ratio_to_db_q8(u32 a, u32 b) {
    if (b == 0) b = 1;
    u64 q = ((u64)a << 16) / b;
    if (q > 0xFFFFFFFFull) q = 0xFFFFFFFFull;
    // The quotient is Q16 but 24 octaves come off, so -140 dB lies at a ratio of 256 here, not at
    // 1 as in zrdsp_ratio_to_db. The result is in Q8 decibels.
    return (((s32)(s16)(zrdsp_fix_log2((u32)q) - 6144) * 197283) >> 16) - 140 * 256;
}

double zrdsp_ratio_to_db_exact(float a, float b) {
    return 10.0 * log10((double)a / (double)b) - 140.0;
}

float zrdsp_ratio_to_db_exact(float a, u32 b) {
    return 10.0f * log10f(a / (float)b) - 140.0f;
}

// Packs x as a small float: the top 11 significant bits in bits 15-5 and the left shift that
// normalised it in bits 4-0. 4000 shifts by 20 and becomes 0xFA14. Zero packs to 0, which no other
// input gives, because a nonzero x sets bit 15.
u16 zrdsp_compress16(u32 x) {
    u32 n = Clz32(x);
    // A shift by 32 is undefined, so zero skips it.
    u32 norm = n >= 32 ? 0u : x << n;
    return (u16)((n & 0x1Fu) | ((norm >> 16) & ~0x1Fu));
}

float zrdsp_isqrt_q8(float x) {
    if (!(x >= 0.0f)) return 0.0f;
    // The root of x times 65536 is 256 times the root of x, which is the Q8 result before the
    // final division.
    double scaled = (double)x * 65536.0;
    if (scaled > 4294967295.0) scaled = 4294967295.0;
    u32 v = (u32)scaled;
    // Needed before the loop: with v at 0 the first pass would bring s to 0 and the second would
    // divide by it.
    if (v == 0) return 0.0f;
    u32 bits = 32 - Clz32(v);
    // The starting power of two lies between the root and twice the root, close enough for three
    // Newton steps. For x = 2, s runs 512, 384, 362, 362, giving 1.414.
    u64 s = 1ull << ((bits + 1) / 2);
    for (u32 i = 0; i < 3; ++i) s = (s + v / s) / 2;
    return (float)s / 256.0f;
}

// ---- Noise power --------------------------------------------------------------------

float ZrDspBase::GetNoiseTableA(u32 c, u32 col) {
    return Table8(c, col, 248448.1875f, 316206.8125f, 77438.4062f);
}
float ZrDspBase::GetNoiseTableB(u32 c, u32 col) {
    return Table8(c, col, 222635.4062f, 266194.5f, 69371.9062f);
}
float ZrDspBase::GetNoiseTableC(u32 c, u32 col) {
    return Table8(c, col, 248448.1875f, 316206.8125f, 77438.4062f);
}
float ZrDspBase::GetNoiseTableD(u32 c, u32 col) {
    return Table8(c, col, 295233.875f, 387192.0f, 98411.2969f);
}
float ZrDspBase::GetNoiseTableE(u32 c, u32 col) {
    return Table8(c, col, 248448.1875f, 275874.3125f, 70985.2031f);
}
float ZrDspBase::GetNoiseTableF(u32 c, u32 col) {
    return Table8(c, col, 248448.1875f, 330726.5f, 74211.7969f);
}
float ZrDspBase::GetNoiseTableG(u32 c, u32 col) {
    if (m_bIsGlonass) return Table8(c, col, 190369.4062f, 240381.6875f, 61305.3984f);
    return Table8(c, col, 237155.0938f, 308140.3125f, 75825.0938f);
}
float ZrDspBase::GetNoiseTableH(u32 c, u32 col) {
    return GetNoiseTableG(c, col);
}
float ZrDspBase::GetNoiseTableI(u32 c, u32 col) {
    static const float kRows[4][2] = {
        {258128.0f, 258128.0f}, {80665.0f, 80665.0f}, {316206.8125f, 80665.0f}, {0.0f, 0.0f}};
    ZR_ASSERT(col <= 1);
    // This table has its own row limits and ends in zeros: a time above 5 yields a noise of 0,
    // which callers must be ready to divide by.
    u32 r = c <= 1 ? 0 : (c == 2 ? 1 : (c <= 5 ? 2 : 3));
    return kRows[r][col];
}

float ZrDspBase::GetNoisePower(u32 cohMs, u32 column) {
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    // The front-end type decides first. Only types not listed here fall through to the
    // radio-register flag, then to the chip type, and at last to table D.
    switch (cfg.m_eRfType) {
        case 12:
            return GetNoiseTableA(cohMs, column);
        case 13:
        case 14:
            return GetNoiseTableB(cohMs, column);
        case 16:
            return GetNoiseTableF(cohMs, column);
        case 17:
            return GetNoiseTableE(cohMs, column);
        case 5:
        case 6:
            return GetNoiseTableG(cohMs, column);
        case 18:
        case 19:
        case 20:
            return GetNoiseTableH(cohMs, column);
        default:
            break;
    }
    if (cfg.m_bRadioRegs) return GetNoiseTableC(cohMs, column);
    if (cfg.m_eChipType == 1 || cfg.m_eChipType == 2 || cfg.m_eChipType == 4)
        return GetNoiseTableI(cohMs, column);
    return GetNoiseTableD(cohMs, column);
}

void ZrDspBase::InitRefPowers() {
    CheckPatch(&zrdsp_base_snr_hook);
    static const float kBase[4] = {101612.59f, 279434.66f, 6350.787f, 279434.66f};
    // Scales the base values, which hold for table D, by the amplitude ratio of the chosen noise
    // to table D, hence the square roots. Front-end type 12 gives sqrt(248448 / 295234), about
    // 0.917. The configuration and the GLONASS flag must be set before this runs, since they
    // select the table.
    float k = sqrtf(GetNoisePower(1, 1)) / sqrtf(GetNoiseTableD(1, 1));
    for (u32 i = 0; i < 4; ++i) m_fRefPwr[i] = kBase[i] * k;
}

float ZrDspBase::CompensateNoisePwrForBlanking(float noise) {
    float ratio = (float)m_pAsicCtx->m_rCfg.GetBlankingRatio();
    // Leaves at least 1% of the noise, so full blanking does not bring the SNR divisor to zero:
    // noise 1000 at ratio 1.0 becomes 10.
    if (ratio > 0.99f) ratio = 0.99f;
    float adjusted = noise * (1.0f - ratio);
    ZR_LOG(
        143,
        "%sCompensateNoisePwrForBlanking: fUnadjustedNoisePwr = %f fBlankingRatio = %.6f fNoisePowerScale = "
        "%.6f fAdjustedNoisePwr = %f\n",
        Tag(), (double)noise, (double)ratio, (double)(1.0f - ratio), (double)adjusted);
    return adjusted;
}

float ZrDspBase::GetM3Snr(float mag, u32 cohMs, u16 eramSamples, u8 copCoh, u32 column, bool compensate) {
    // Noise power grows in proportion to the number of samples and of coherent sums.
    float noise = GetNoisePower(cohMs, column) * (float)eramSamples * (float)copCoh;
    float adjusted = compensate ? CompensateNoisePwrForBlanking(noise) : noise;
    ZR_LOG(143, "GetM3Snr:\n");
    ZR_LOG(143, "fNoisePwr = %f (from table)\n", (double)noise);
    ZR_LOG(143, "fAdjustedNoisePwr = %f (compensated for blanking)\n", (double)adjusted);
    ZR_LOG(143, "usNumEramSamps = %hu ucCopCoh = %u\n", eramSamples, (unsigned)copCoh);
    float unadj = noise > 0.0f ? mag / noise : 0.0f;
    // A zero noise power gives an SNR of 0 instead of a division by zero. With a blanking ratio of
    // 0.25, a magnitude of five times the table noise reads 5 / 0.75 = 6.67.
    float snr = adjusted > 0.0f ? mag / adjusted : 0.0f;
    if (mag != 0.0f) {
        ZR_LOG(143, "fMag = %f = %f\n", (double)mag, 10.0 * log10((double)mag));
        ZR_LOG(143, "M3SnrUnadjusted = %f = %f ", (double)unadj, 10.0 * log10((double)unadj));
        ZR_LOG(143, "M3SnrAdjusted = %f = %f\n", (double)snr, 10.0 * log10((double)snr));
    } else {
        ZR_LOG(143, "fMag = 0 = -Inf\n");
        ZR_LOG(143, "M3SnrUnadjusted = 0 = -Inf ");
        ZR_LOG(143, "M3SnrAdjusted = 0 = -Inf\n");
    }
    return snr;
}

float ZrDspBase::GetSignalPower(float scale, u32 cohMs, u32 count, u32 column) {
    // Here the count enters squared, unlike the linear noise scaling in GetM3Snr.
    return scale * GetNoisePower(cohMs, column) * (float)count * (float)count;
}

float ZrDspBase::DbmToPower(float dbm, float scale) {
    // Uses the same -140 dB reference as zrdsp_ratio_to_db: -140 returns scale itself, and -130
    // with a scale of 2 returns 20.
    return powf(10.0f, (dbm + 140.0f) / 10.0f) * scale;
}

// ---- Signal strength ----------------------------------------------------------------

float ZrDspBase::SnrToSigStrDbm(u32 c, u32 n, float s) {
    // Picks the table plane: up to 1, 2, 3-4, 5-9, 10-19, and 20 or more. These limits differ from
    // those of Row8.
    u32 o = c <= 1 ? 0 : (c == 2 ? 1 : (c <= 4 ? 2 : (c <= 9 ? 3 : (c <= 19 ? 4 : 5))));
    s32 e;
    if (s <= 5.0f) {
        e = 15;
    } else {
        double q = (double)s * 256.0;
        u32 x = q >= 4294967295.0 ? 0xFFFFFFFFu : (u32)q;
        // s is an amplitude ratio, so the decibels are doubled. Multiplying Q8 by 512 gives 20
        // log10(s) in Q16, and the added half rounds to whole decibels: s = 10 gives 2558, then
        // 20.
        e = (zrdsp_db_q8(x) * 512 + 0x8000) >> 16;
    }
    u32 cn = c * n;
    u32 t = 0;
    // Finds the highest knot not above cn. The loop stops at 1 because an unsigned index cannot go
    // below 0, and t stays 0 for anything under the second knot.
    for (u32 i = 5; i >= 1; --i)
        if (kIntKnots[i] <= cn) {
            t = i;
            break;
        }
    u32 u = 0;
    for (u32 i = 6; i >= 1; --i)
        if ((s32)kSnrKnots[i] <= e) {
            u = i;
            break;
        }
    // Below the first knot l turns negative and the table is extrapolated: cn = 50 gives l =
    // -0.125, so 140 and 144 combine to 139.5 and the result is -140.5. From the last knot on, l
    // is 0 and the last row holds.
    double l = t < 5 ? ((double)cn - kIntKnots[t]) / (double)(kIntKnots[t + 1] - kIntKnots[t]) : 0.0;
    double h = u < 6 ? ((double)e - kSnrKnots[u]) / (double)(kSnrKnots[u + 1] - kSnrKnots[u]) : 0.0;
    u32 t1 = t < 5 ? t + 1 : t;
    u32 u1 = u < 6 ? u + 1 : u;
    // Bilinear blend of the four surrounding cells. For c = 20, n = 50, s = 10, cn is 1000 and l
    // is 1/3 between 147 and 151, which gives 148.33 and a return of -149.33.
    double value = (1 - l) * (1 - h) * kSigStr[o][t][u] + l * (1 - h) * kSigStr[o][t1][u] +
                   l * h * kSigStr[o][t1][u1] + (1 - l) * h * kSigStr[o][t][u1];
    return (float)(-1.0 - value);
}

float ZrDspBase::M3MagToSigStr(float a, u32 r, float s, float k, bool f) {
    if (!(k > 0.0f)) return 0.0f;
    double g = (double)s / (double)k;
    // The row comes from r / 5 in whole numbers, so r = 10 reads the row for 2. From r = 30 on the
    // table gives 0, which makes d zero and ends in the early return below.
    double T = GetNoiseTableI(r / 5, f ? 0u : 1u);
    // With k times T as mean power, m and d follow the mean and spread of a Rayleigh magnitude;
    // the mean is later scaled by g and the spread by its root, as for a sum of g independent
    // magnitudes.
    double m = sqrt((double)k * kPi * T * 0.25);
    double d = sqrt((double)k * (4.0 - kPi) * T * 0.25 * g);
    if (!(g > 0.0) || !(d > 0.0)) return 0.0f;
    // Expresses the excess of a over the noise mean in units of the noise spread, with both raised
    // by 1.09. An a at or below the noise mean is clamped to 0 below.
    double o = ((double)a - 1.09 * m * g) / (1.09 * d);
    if (!(o >= 0.0)) o = 0.0;
    if (o > 255.0) o = 255.0;
    // Squares the ratio, normalises it by g and scales it to Q8 for zrdsp_db_q8; the next line
    // keeps a tiny g from overflowing the u32.
    double xv = o * 256.0 * o / g;
    u32 x = xv >= 4294967295.0 ? 0xFFFFFFFFu : (u32)xv;
    double y = zrdsp_db_q8(x) / 256.0;
    // A cubic in the decibel value corrects the estimate. The result is a linear power ratio, not
    // dBm.
    return (float)pow(10.0,
                      0.1 * (-0.36692205 + 0.7073698 * y - 0.0014039236 * y * y + 0.0001420147 * y * y * y));
}

// ---- Mode-1 SNR estimators ----------------------------------------------------------

namespace {

// The averages are filled in even when M1Noise returns false, and both estimators pass them on to
// their callers in that case too.
struct M1Sums {
    u32 mean;
    u32 meanSq;
    u8 flag;
};

// Noise moments with the peak cells removed; false when the variance is negative.
bool M1Noise(u32 magSum, u32 pwrSum, u64 rem, u64 rem2, u32 n, bool round, M1Sums& out) {
    // The sums are unsigned, so removing more than they hold must stop at 0 instead of wrapping.
    u64 m = magSum > rem ? magSum - rem : 0;
    u64 p = pwrSum > rem2 ? pwrSum - rem2 : 0;
    if (n == 0) n = 1;
    if (round) {
        out.mean = (u32)floor((double)m / n + 0.5);
        out.meanSq = (u32)floor((double)p / n + 0.5);
    } else {
        out.mean = (u32)(m / n);
        out.meanSq = (u32)(p / n);
    }
    out.flag = 0;
    // Mean square less squared mean is the variance the callers compute unsigned, so a negative
    // one has to be caught here.
    if ((u64)out.mean * out.mean > out.meanSq) {
        out.flag = 1;
        return false;
    }
    return true;
}

}  // namespace

u8 ZrDspBase::CalculateMode1SnrNorm(u8* flag, u32* mean, u32* meanSq) {
    const u16* v = m_ausNorm;
    s32 c = v[3] > v[2] ? 3 : 2;
    // p is 1, 2 or 3, so the four cells p - 1 to p + 2 stay within the six of the vector. The
    // window moves left when the left neighbour of the larger centre cell exceeds the right one.
    s32 p = v[c - 1] > v[c + 1] ? c - 1 : c;
    u32 peakSum = ((u32)v[p - 1] + v[p] + v[p + 1] + v[p + 2] + 1) >> 1;
    ZR_LOG(143, "CalculateMode1SnrNorm(sv=%d,ch=%d): peak sums %u\n", m_ucSvId, m_cChan, peakSum);
    // The number of entries in the chip's sums: 2046 code positions plus 66 repeated ones, or 1022
    // plus 14 for GLONASS.
    u32 n = m_bIsGlonass ? 1036 : 2112;
    u32 rep = m_bIsGlonass ? 14 : 66;
    // Each cell has its own code position (cell c sits at the code phase); only positions in the
    // repeated code start are in the sums twice, and a cell before position 0 is at the code's end.
    s32 len = (s32)(n - rep);
    s32 pos = (s32)m_usCodePhase + (p - c);
    u64 rem = 0, rem2 = 0;
    for (s32 i = p - 1; i <= p + 2; ++i) {
        // The remainder of a negative number is negative in C++, so len is added and the remainder
        // taken again: position -1 becomes 2045. At code phase 1 with p equal to c, the cells sit
        // at 0 to 3 and are removed twice, leaving n = 2104.
        s32 at = ((pos + (i - p)) % len + len) % len;
        u32 reps = at < (s32)rep ? 2 : 1;
        for (u32 k = 0; k < reps; ++k) {
            rem += v[i];
            rem2 += (u64)v[i] * v[i];
            --n;
        }
    }
    ZR_LOG(143, "CalculateMode1SnrNorm(sv=%d,ch=%d): packet sums %lu %lu\n", m_ucSvId, m_cChan,
           (unsigned long)m_ulMagSum, (unsigned long)m_ulPwrSum);
    ZR_LOG(143, "CalculateMode1SnrNorm(sv=%d,ch=%d): peak-removed sums %lu %lu\n", m_ucSvId, m_cChan,
           (unsigned long)rem, (unsigned long)rem2);
    M1Sums s;
    bool ok = M1Noise(m_ulMagSum, m_ulPwrSum, rem, rem2, n, false, s);
    *flag = s.flag;
    *mean = s.mean;
    *meanSq = s.meanSq;
    ZR_LOG(143, "CalculateMode1SnrNorm(sv=%d,ch=%d): normalised sums %lu %lu\n", m_ucSvId, m_cChan,
           (unsigned long)s.mean, (unsigned long)s.meanSq);
    if (!ok) return 0;
    u64 var = (u64)s.meanSq - (u64)s.mean * s.mean;
    // The factor 65536 under the root makes the deviation Q8.
    u32 stdev = (u32)floor(sqrt((double)var * 65536.0) + 0.5);
    ZR_LOG(143, "CalculateMode1SnrNorm(sv=%d,ch=%d): variance %lu stdev %u\n", m_ucSvId, m_cChan,
           (unsigned long)var, stdev);
    // Four cells halved carry two noise means. With cells 800, 3000, 2500 and 700, a mean of 300
    // and a spread of 40, the excess is 3500 - 600 = 2900, and the SNR 72.5 is returned as 73.
    s64 excess = (s64)peakSum - 2 * (s64)s.mean;
    ZR_LOG(143, "CalculateMode1SnrNorm(sv=%d,ch=%d): pkSum minus noise %ld\n", m_ucSvId, m_cChan,
           (long)excess);
    // A flat noise floor has no spread: read it as one count so the estimate stays finite.
    u32 sd = stdev ? stdev : 1;
    u64 snrQ8 = (u64)floor((double)(excess > 0 ? excess : 0) * 65536.0 / sd + 0.5);
    u32 denom = s.mean + m_usAgc;
    // Spread over mean in Q16, times the root of the sum count to undo the averaging. For averaged
    // Rayleigh noise with no AGC term it stays near 0.52 whatever the count.
    u64 ratio = denom ? (u64)floor((double)(((u64)stdev << 8) / denom) * sqrt((double)m_usNcStat)) : 0;
    // An all-ones power sum marks missing data. A Q8 value of 1 rounds to an SNR of 0, though the
    // check below can still return 1.
    if (m_ulPwrSum == 0xFFFFFFFFu) snrQ8 = 1;
    u64 snr = (snrQ8 + 128) >> 8;
    ZR_LOG(143, "CalculateMode1SnrNorm(sv=%d,ch=%d): ulSnrEst %lu\n", m_ucSvId, m_cChan, (unsigned long)snr);
    ZR_LOG(143,
           "CalculateMode1SnrNorm(sv=%d,ch=%d): ulMagSum %lu ulStdDev %.2f Std2MeanRatio %.2f ulSnrEst %lu "
           "NCStat %hu\n",
           m_ucSvId, m_cChan, (unsigned long)denom, stdev / 256.0, ratio / 65536.0, (unsigned long)snr,
           m_usNcStat);
    // 49807 is 0.76 in Q16. A larger spread with a weak peak counts as cross-correlation, reported
    // as SNR 1; GLONASS is exempt. A mean of 80, spread of 12 and count of 400 give a ratio of 3.
    if (ratio > 49807 && !m_bIsGlonass && snr <= 11) {
        ZR_LOG(
            4,
            "Xcor Detected(sv=%d,ch=%d): ulMagSum %lu ulStdDev %.2f Std2MeanRatio %.2f ulSnrEst %lu  NCStat "
            "%hu\n",
            m_ucSvId, m_cChan, (unsigned long)denom, stdev / 256.0, ratio / 65536.0, (unsigned long)snr,
            m_usNcStat);
        return 1;
    }
    // Limits before narrowing, or 256 would come out as 0.
    return (u8)(snr > 255 ? 255 : snr);
}

u8 ZrDspBase::CalculateMode1SnrZoom(u8* flag, u32* mean, u32* meanSq) {
    const u16* v = m_ausZoom;
    s32 c = v[7] > v[6] ? 7 : 6;
    // c ends up as 5, 6 or 7, so the eight cells removed below, c - 3 to c + 4, stay between 2 and
    // 11.
    if (v[c - 1] > v[c + 1]) c = c - 1;
    u32 peakSum = (u32)floor(((double)v[c - 1] + v[c] + v[c + 1] + v[c + 2]) / 3.2 + 0.5);
    ZR_LOG(143, "CalculateMode1SnrZoom(sv=%d,ch=%d): peak sums %u\n", m_ucSvId, m_cChan, peakSum);
    u64 rem = 0, rem2 = 0;
    for (s32 i = c - 3; i <= c + 4; ++i) {
        rem += v[i];
        rem2 += (u64)v[i] * v[i];
    }
    // These counts are used as the divisor after the eight cells are gone; unlike the normal
    // estimator, nothing is subtracted from them.
    u32 n = m_bIsGlonass ? 902 : 542;
    ZR_LOG(143, "CalculateMode1SnrZoom(sv=%d,ch=%d): packet sums %lu %lu\n", m_ucSvId, m_cChan,
           (unsigned long)m_ulMagSum, (unsigned long)m_ulPwrSum);
    M1Sums s;
    bool ok = M1Noise(m_ulMagSum, m_ulPwrSum, rem, rem2, n, true, s);
    *flag = s.flag;
    *mean = s.mean;
    *meanSq = s.meanSq;
    if (!ok) return 0;
    u64 var = (u64)s.meanSq - (u64)s.mean * s.mean;
    u32 stdev = (u32)floor(sqrt((double)var * 65536.0) + 0.5);
    // Four cells divided by 3.2 carry 1.25 noise means. Cells 900, 1200, 1100 and 800 give 1250; a
    // mean of 200 leaves 1000, and a spread of 20 gives an SNR of 50.
    s64 excess = (s64)peakSum - (s64)s.mean - (s64)(s.mean / 4);
    ZR_LOG(143, "CalculateMode1SnrZoom(sv=%d,ch=%d): pkSum minus noise %ld\n", m_ucSvId, m_cChan,
           (long)excess);
    u32 sd = stdev ? stdev : 1;
    u64 snrQ8 = (u64)floor((double)(excess > 0 ? excess : 0) * 65536.0 / sd + 0.5);
    u32 denom = s.mean + m_usAgc;
    u64 ratio = denom ? (u64)floor((double)(((u64)stdev << 8) / denom) * sqrt((double)m_usNcStat)) : 0;
    if (m_ulPwrSum == 0xFFFFFFFFu) snrQ8 = 1;
    u64 snr = (snrQ8 + 128) >> 8;
    ZR_LOG(143,
           "CalculateMode1SnrZoom(sv=%d,ch=%d): ulMagSum %lu ulStdDev %.2f Std2MeanRatio %.2f ulSnrEst %lu "
           "NCStat %hu\n",
           m_ucSvId, m_cChan, (unsigned long)denom, stdev / 256.0, ratio / 65536.0, (unsigned long)snr,
           m_usNcStat);
    // The limit here is 0.9 in Q16, higher than in the normal estimator.
    if (ratio > 58982 && !m_bIsGlonass && snr <= 11) {
        ZR_LOG(95, "Xcor Detected\n");
        return 1;
    }
    return (u8)(snr > 255 ? 255 : snr);
}

// ---- Response handlers --------------------------------------------------------------

u8 ZrDspBase::ProcessSNR(const ZrMeRspPacket& p) {
    // Clearing this bit marks the response as received for the cycle bookkeeping; the other
    // handlers clear theirs the same way.
    m_usPendingRsp &= (u16)~ZRDSP_RSP_SNR;
    m_ulPwrSum = p.GetSnrPwrSum();
    m_ulMagSum = p.GetSnrMagSum();
    m_usAgc = (u16)p.GetSnrAgc();
    bool missing = m_ulPwrSum == 0xFFFFFFFFu;
    if (missing) {
        ZR_LOG(6, "INFO(sv=%d,ch=%d): SNPSS\n", m_ucSvId, m_cChan);
        m_ucSnr = 1;
    } else {
        m_ucSnr = (u8)p.GetSnrValue();
    }
    ZR_LOG(95, "%sProcessSNR(M1) channel0 %u, Prn %u, Snr %u MagSum=%lu  PwrSum=%lu Agc=%hu Stat=%s\n", Tag(),
           (unsigned)m_cChan, (unsigned)m_ucPrn, (unsigned)m_ucSnr, (unsigned long)m_ulMagSum,
           (unsigned long)m_ulPwrSum, m_usAgc, missing ? "INVALID" : "OK");
    return (u8)p.GetSnrStatus();
}

void ZrDspBase::ProcessChanState(const ZrMeRspPacket& p) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_CHAN_STATE;
    u32 w = 0;
    // A short packet may lack a word; the member and its have-flag then keep their earlier values.
    if (p.GetIndexedWord(13, &w)) {
        m_ulCarrierInc = w;
        m_bHaveCarrier = 1;
    }
    if (p.GetIndexedWord(17, &w)) {
        m_usCodePhase = (u16)w;
        m_usCodePhaseHi = (u16)(w >> 16);
        m_bHaveCodePhase = 1;
    }
    if (p.GetIndexedWord(18, &w)) {
        // The upper half holds the count less one, so 49 means 50; 0xFFFF would wrap to 0.
        m_usNcStat = (u16)((w >> 16) + 1);
        m_bHaveNcCount = 1;
    }
}

void ZrDspBase::ProcessHssFreq(const ZrMeRspPacket& p) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_HSS;
    p.GetHssFreq(m_otHss, m_pAsicCtx->m_rCfg);
    // Dividing by 2^25 and multiplying by 1000 gives hertz; over the carrier and times the speed
    // of light it is a speed in metres per second, used only in the log.
    double rangeRate = (double)m_otHss.m_lScaled / 33554432.0 * 1000.0 / CarrierHz() * kSpeedOfLight;
    ZR_LOG(95, "%sProcessHssFreq(M3Snr) channel0 %d, Prn %d, Snr %f Cop RangeRate=%f\n", Tag(), m_cChan,
           m_ucPrn, (double)m_otHss.m_fRatio, rangeRate);
}

// ---- Units and conversions ----------------------------------------------------------

double ZrDspBase::CarrierHz() const {
    // GLONASS satellites have a carrier per frequency channel: channel -7 lies at 1598.0625 MHz.
    if (m_bIsGlonass) return 1602000000.0 + (double)m_cGlnFreqChan * 562500.0;
    return kGpsCarrierHz;
}

u32 ZrDspBase::GetCodeUnitsPerSec() {
    // The units are fifths of a chip at fine resolution and halves otherwise. The choice follows
    // GlonassMode(), not m_bIsGlonass.
    if (GlonassMode()) return m_bFineCodeRes ? 2555000u : 1022000u;
    return m_bFineCodeRes ? 5115000u : 2046000u;
}

double ZrDspBase::GetCodeUnitsPerChip() {
    // The factors are the chip durations in seconds, so the result is close to 5 or 2 but not
    // exact.
    return GetCodeUnitsPerSec() * (GlonassMode() ? 1.9569472e-6 : 9.775172e-7);
}

double ZrDspBase::CarrierIncToFreq(u32 inc) {
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    double base = cfg.m_adCodeClkHz[CodeClkIndex()];
    // The increment counts against the base clock, so a larger one means a lower frequency. With
    // the clocks used in the tests, 0x10000000 is zero Doppler and 256 steps less is +1 Hz.
    return (base - (double)inc / (double)cfg.m_ulCarrierScale) * cfg.m_dClkFactor;
}
