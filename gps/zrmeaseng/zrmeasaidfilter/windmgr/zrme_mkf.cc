/*
 * Turns one epoch's satellite measurements into a clock record in two stages. UpdateSv compares a
 * satellite's measurement with its aid and passes the differences to scalar filters for drift, GPS
 * offset and GLONASS offset; Output then reads the filters and hands the record to the clock
 * model. The flag bytes returned by UpdateSv, merged over the satellites, tell Output which
 * filters to read, so both must be called with the same chip time. Each filter predicts when the
 * time advances and only iterates while it stays the same. Limits on the variances come from the
 * clock model, which is therefore both source and sink.
 */
#include "zrme_mkf.h"

#include <float.h>
#include <math.h>

#include "zrme_meas.h"
#include "zrutl_log.h"

static void zrme_mkf_hook(void) {}

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/windmgr/zrme_mkf";

namespace {

// Equals (0.5 ms) squared: a residual is folded into half a millisecond either way, so a larger
// deviation would say nothing more.
const double kBiasPMax = 2.5e-7;
// Equals (90 ppb) squared. UpdateDrift applies it with fmin, so it is an upper limit on the stored
// measurement variance, not a lower one.
const double kDriftRFloor = 8.1e-15;

// fmod keeps the sign of its first argument, so negative remainders are lifted by one period:
// -0.0003 s modulo 0.001 s gives 0.0007 s.
double mod_pos(double t, double m) {
    double r = fmod(t, m);
    return r < 0 ? r + m : r;
}

void split(double t, long out[4]) {
    double a = fabs(t);
    // The negated comparison also catches NaN; such values are logged as zero because converting
    // them to long would be undefined.
    if (!(a < 2e9)) a = 0;
    double w = floor(a);
    out[0] = (long)w * (t < 0 ? -1 : 1);
    double f = a - w;
    for (int i = 1; i < 4; ++i) {
        f *= 1000;
        out[i] = (long)f;
        f -= (double)out[i];
    }
}

// A measurement the filters can weigh: finite, with a variance they can divide by.
bool usable(double z, double r) {
    return isfinite(z) && isfinite(r) && r >= 0;
}

}  // namespace

// All restart flags start set, so the first update of each filter initialises it even if Reset has
// not been called.
ZrMeMkf::ZrMeMkf(ZrMeSatAidMgr* satAid, ZrMeClkModMgr* clkMod, ZrMeMsmtSource* msmt)
    : m_pSatAid(satAid),
      m_pClkMod(clkMod),
      m_pMsmt(msmt),
      m_bRestartGps(1),
      m_bRestartGlns(1),
      m_bRestartDrift(1),
      m_bFirstBitGps(1),
      m_bFirstBitGlns(1) {
    CheckPatch(zrme_mkf_hook);
}

// The record carries a time but no flags. The filters are left alone and catch up through a larger
// time step at their next update.
void ZrMeMkf::EpochWithoutMeas(u32 targetLms) {
    ZrMeClkModel in;
    in.m_ulLms = targetLms;
    m_pClkMod->SetClkModFromNoMsmt(in);
}

void ZrMeMkf::InitBias(ZrMeKf& f, u8& firstBit) {
    f.m_dX = f.m_dQ = f.m_dK = f.m_dR = 0;
    f.m_ulLms = 0;
    f.m_dP = kBiasPMax;
    f.m_otFlags.Clear();
    firstBit = 1;
}

void ZrMeMkf::InitGpsBias() {
    InitBias(m_otGps, m_bFirstBitGps);
}

void ZrMeMkf::InitGlnsBias() {
    InitBias(m_otGlns, m_bFirstBitGlns);
}

void ZrMeMkf::InitDrift() {
    ZrMeKf& f = m_otDrift;
    f.m_dX = f.m_dQ = f.m_dK = f.m_dR = 0;
    f.m_ulLms = 0;
    // The limit is read from the clock model at each call, so a changed setting takes effect at
    // the next initialisation.
    f.m_dP = m_pClkMod->m_dMaxOscOffUnc * m_pClkMod->m_dMaxOscOffUnc;
    f.m_otFlags.Clear();
}

void ZrMeMkf::Reset() {
    InitGpsBias();
    InitGlnsBias();
    InitDrift();
    // Needed besides the initialisation: the filter times are now 0, and the flags keep the next
    // update from taking a time step from that.
    m_bRestartGps = m_bRestartGlns = m_bRestartDrift = 1;
}

u8 ZrMeMkf::UpdateSv(u8 sv, u32 targetLms) {
    ZrSatAidEntry* a = m_pSatAid->GetSatAid(sv, targetLms);
    if (!a || zrme_is_sbas(sv) || !a->m_otFlags.IsMember(ZRME_AID_CODE) ||
        !a->m_otFlags.IsMember(ZRME_AID_DOPPLER)) {
        ZR_LOG(167, "MKF skipping msmt because of aid inavailability for svid %d at time %lu\n", sv,
               (unsigned long)targetLms);
        return 0;
    }
    // Predicted satellite time at reception, in seconds. With chip time 1000 ms, range 0.07 s and
    // a received time of 1.0823 s, the receiver offset d below is 0.0123 s.
    double s = targetLms / 1000.0 + a->m_dRangeSec;
    double aDop = a->m_dDoppler, aDopUnc = a->m_dDopplerUnc, aUnc = a->m_dRangeUncSec;
    if (zrutl_log_enabled(78)) {
        long b[4];
        split(s, b);
        zrutl_log->Printf(78, "<DMkfAid><SV%i><LTMms=%lu><RST=%li.%03li.%03li.%03li,%g><DOPppb=%li, %li>\n",
                          sv, (unsigned long)targetLms, b[0], b[1], b[2], b[3], aUnc, (long)(aDop * 1e9),
                          (long)(aDopUnc * 1e9));
        double sys = m_pSatAid->GetAidSysTm(targetLms, nullptr, zrme_is_glonass(sv));
        split(sys, b);
        zrutl_log->Printf(78, "<DMkfAux><SV%i><LTMms=%lu><SYS=%li.%03li.%03li.%03li>\n", sv,
                          (unsigned long)targetLms, b[0], b[1], b[2], b[3]);
    }
    const ZrMeSigMeas& m = m_pMsmt->GetSigMeasForClockModel(sv, targetLms);
    if (m.m_otFlags.IsMember(ZRME_SIG_XCOR) || !m.m_otFlags.IsMember(ZRME_SIG_CL)) return 0;
    ZrUtlSet96 used;
    if (m.m_dDopplerErr < DBL_MAX) {
        ZrUtlSet96 f;
        f.Insert(ZRME_CLK_OSC);
        // The sign is turned because a positive oscillator offset lowers the measured Doppler: 940
        // ppb measured against 1000 ppb aided gives +60 ppb. Measurement and aid variances add.
        double z = -(m.m_dDoppler - aDop), r = m.m_dDopplerErr * m.m_dDopplerErr + aDopUnc * aDopUnc;
        if (usable(z, r)) {
            UpdateDrift(z, r, targetLms, f);
            used.Insert(ZRME_CLK_OSC);
            ZR_LOG(119, "<DMkfFlg>New meas%d: Add OSC_VAL\n", sv);
        }
    }
    bool glns = zrme_is_glonass(sv);
    bool bit = m.m_otFlags.IsMember(ZRME_SIG_BL) || m.m_otFlags.IsMember(ZRME_SIG_SL);
    double d = m.m_dRstBiasSec - s;
    double r = m.m_dRstUncSec * m.m_dRstUncSec + aUnc * aUnc;
    if (usable(d, r) && fabs(d) < 1e9) {
        ZrUtlSet96 f;
        // Only the part that the lock level resolves is kept: an offset of 0.0123 s stays 0.0123
        // with bit lock, but becomes 0.0003 with code lock alone.
        double z = mod_pos(d, bit ? 0.02 : 0.001);
        if (bit) f.Insert(glns ? ZRME_CLK_GLNS_BIT : ZRME_CLK_GPS_BIT);
        f.Insert(glns ? ZRME_CLK_GLNS_MS : ZRME_CLK_GPS_MS);
        if (glns)
            UpdateGlnsBias(z, r, targetLms, f);
        else
            UpdateGpsBias(z, r, targetLms, f);
        used.AddAll(f);
    }
    return used.FirstByte();
}

// Shared by both time offsets. The gain uses this measurement's own r, while m_dR keeps the
// smallest r of the epoch as a lower bound for the variance.
void ZrMeMkf::UpdateBias(ZrMeKf& f, u8& restart, u8& firstBit, u32 bitFlag, const char* name, double z,
                         double r, u32 lms, const ZrUtlSet96& fl) {
    s32 dt = 0;
    bool fresh = restart != 0;
    if (fresh) {
        InitBias(f, firstBit);
        restart = 0;
    } else {
        // The signed difference survives a wrap of the millisecond counter: from 4294967040 to 500
        // is 756 ms.
        dt = (s32)(lms - f.m_ulLms);
        if (dt < 0) zrutl_assert_failed(kUnit, 420);
    }
    if (fresh || dt > 0) {
        // A new epoch must earn its resolution level again, so flags from the previous one are
        // dropped.
        f.m_otFlags.Clear();
        f.m_dR = r;
        // Time error from the worst allowed oscillator offset: at 5000 ppb, 1 s adds 5 us, or
        // 2.5e-11 to the variance.
        double q = m_pClkMod->m_dMaxOscOffUnc * dt / 1000.0;
        f.m_dQ = q * q;
        f.m_dP = fmin(f.m_dP + f.m_dQ, kBiasPMax);
        f.m_ulLms = lms;
        ZR_LOG(79, "%s=%lu> <dT=%i> <MSMTus(Z,R)=(%.8f, %.8f)> <KF-PRP>\n", name, (unsigned long)lms, (int)dt,
               z * 1e6, sqrt(r) * 1e6);
    } else {
        f.m_dR = fmin(f.m_dR, r);
        ZR_LOG(79, "%s=%lu> <dT=%i> <MSMTus(Z,R)=(%.8f, %.8f)> <KF-ITR>\n", name, (unsigned long)lms, (int)dt,
               z * 1e6, sqrt(r) * 1e6);
    }
    double den = f.m_dP + r;
    // Nothing to weigh it against (zero variance on both sides): the state stays.
    if (!(den > 0) || !isfinite(den)) return;
    f.m_dK = f.m_dP / den;
    double e = z - f.m_dX;
    // Splits the residual into whole milliseconds and a rest within half a millisecond. State
    // 0.005 and measurement 0.0057 give e = 0.0007, s = -0.0003 and a whole part of 0.001.
    double s = fmod(e, 0.001);
    if (s > 0.0005)
        s -= 0.001;
    else if (s < -0.0005)
        s += 0.001;
    double b = zrme_time_ms_in_bit(e - s);
    bool bitMeas = fl.IsMember(bitFlag);
    // Once this epoch has a bit-level result, a millisecond-level measurement may only adjust the
    // fraction, as it does not know which millisecond of the bit it is in.
    if (!bitMeas && f.m_otFlags.IsMember(bitFlag)) {
        f.m_dX += f.m_dK * s;
    } else {
        if (bitMeas && firstBit) {
            // The first bit-level measurement nearly replaces the state. From state 0 and variance
            // 2.5e-7, a measurement of 0.0123 gives 0.0122985 and variance 1.25e-9.
            f.m_dK = 0.995;
            firstBit = 0;
        }
        // Whole milliseconds are added without the gain; weighting them would leave the state
        // between two possible values.
        f.m_dX += b + f.m_dK * s;
    }
    // Several satellites in one epoch cannot push the variance below that of the best single
    // measurement.
    f.m_dP = fmax((1 - f.m_dK) * f.m_dP, f.m_dR);
    for (u32 i = 1; i < 32; ++i)
        if (i != ZRME_CLK_OSC && fl.IsMember(i)) f.m_otFlags.Insert(i);
    ZR_LOG(
        79,
        "%s=%lu> <dT=%i> <STATEus(X,Q,P,K,RES,SubMs,SubBit)=(%.8f,%.8f,%.8f,%.8f,%.8f,%.8f,%.8f)> <KF-UPD>\n",
        name, (unsigned long)lms, (int)dt, f.m_dX * 1e6, f.m_dQ * 1e12, f.m_dP * 1e12, f.m_dK, e * 1e6,
        s * 1e6, b * 1e6);
    ZR_LOG(79, "%s=%lu> <dT=%i> <Cbus(%.8f,%.8f)> <FLG=%08x>\n", name, (unsigned long)lms, (int)dt,
           f.m_dX * 1e6, sqrt(f.m_dP) * 1e6, (unsigned)f.m_otFlags.GetWord(0));
}

void ZrMeMkf::UpdateGpsBias(double z, double r, u32 lms, const ZrUtlSet96& f) {
    UpdateBias(m_otGps, m_bRestartGps, m_bFirstBitGps, ZRME_CLK_GPS_BIT, "<DMkfCbGps><LTMms", z, r, lms, f);
}

void ZrMeMkf::UpdateGlnsBias(double z, double r, u32 lms, const ZrUtlSet96& f) {
    UpdateBias(m_otGlns, m_bRestartGlns, m_bFirstBitGlns, ZRME_CLK_GLNS_BIT, "<DMkfCbGlns><LTMms", z, r, lms,
               f);
}

// Same scheme as UpdateBias, but drift has no ambiguity, so the whole residual is weighted.
void ZrMeMkf::UpdateDrift(double z, double r, u32 lms, const ZrUtlSet96& fl) {
    ZrMeKf& f = m_otDrift;
    const char* name = "<DMkfCbDot><LTMms";
    s32 dt = 0;
    bool fresh = m_bRestartDrift != 0;
    if (fresh) {
        InitDrift();
        m_bRestartDrift = 0;
    } else {
        dt = (s32)(lms - f.m_ulLms);
        if (dt < 0) zrutl_assert_failed(kUnit, 480);
    }
    double pMax = m_pClkMod->m_dMaxOscOffUnc * m_pClkMod->m_dMaxOscOffUnc;
    if (fresh || dt > 0) {
        f.m_otFlags.Clear();
        // Limits only the bound applied to the variance afterwards; the gain still uses the full
        // r, so a poor measurement keeps its low weight.
        f.m_dR = fmin(r, kDriftRFloor);
        // Deviation grows by 1.25 ppb for a step of 1000 ms.
        double q = dt * 1.25e-12;
        f.m_dQ = q * q;
        f.m_dP = fmin(f.m_dP + f.m_dQ, pMax);
        f.m_ulLms = lms;
        ZR_LOG(79, "%s=%lu> <dT=%i> <MSMTppb(Z,R)=(%.8f, %.8f)> <KF-PRP>\n", name, (unsigned long)lms,
               (int)dt, z * 1e9, sqrt(r) * 1e9);
    } else {
        f.m_dR = fmin(f.m_dR, r);
        ZR_LOG(79, "%s=%lu> <dT=%i> <MSMTppb(Z,R)=(%.8f, %.8f)> <KF-ITR>\n", name, (unsigned long)lms,
               (int)dt, z * 1e9, sqrt(r) * 1e9);
    }
    double den = f.m_dP + r;
    if (!(den > 0) || !isfinite(den)) return;
    f.m_dK = f.m_dP / den;
    double e = z - f.m_dX;
    f.m_dX += f.m_dK * e;
    f.m_dP = fmax((1 - f.m_dK) * f.m_dP, f.m_dR);
    if (fl.IsMember(ZRME_CLK_OSC)) f.m_otFlags.Insert(ZRME_CLK_OSC);
    ZR_LOG(79, "%s=%lu> <dT=%li> <STATEpbb(X,Q,P,K,RES)=(%.8f,%.8f,%.8f,%.8f,%.8f)> <KF-UPD>\n", name,
           (unsigned long)lms, (long)dt, f.m_dX * 1e9, f.m_dQ * 1e18, f.m_dP * 1e18, f.m_dK, e * 1e9);
    ZR_LOG(79, "%s=%lu> <dT=%li> <CbDotpbb(%.8f,%.8f)> <FLG=%08x>\n", name, (unsigned long)lms, (long)dt,
           f.m_dX * 1e9, sqrt(f.m_dP) * 1e9, (unsigned)f.m_otFlags.GetWord(0));
}

// Both outputs are written even when the answer is false, so callers must check it before using
// them.
bool ZrMeMkf::GetDrift(u32 lms, double& x, double& sd) {
    const ZrMeKf& f = m_otDrift;
    x = f.m_dX;
    sd = sqrt(f.m_dP);
    if (!f.m_otFlags.IsMember(ZRME_CLK_OSC)) return false;
    s32 dt = (s32)(lms - f.m_ulLms);
    if (dt > 0) sd += dt / 1000.0 * 1e-9;
    // Keeps the answer 2 ppb under the clock model's cap: with a cap of 300 ppb, at most 298 ppb
    // is reported.
    sd = fmin(sd, m_pClkMod->m_dOscUncCap - 2e-9);
    return sd < 5e-6;
}

// The caller sets out.m_ulLms first; it is the time the filters are checked against. A bit flag
// without its millisecond flag is ignored.
void ZrMeMkf::BuildClockInput(ZrMeClkModel& out, u8 flags) {
    out.m_otFlags.Clear();
    u32 t = out.m_ulLms;
    struct {
        const ZrMeKf& f;
        u32 bit, ms;
        double &off, &unc;
        int lineBit, lineMs;
    } sides[2] = {
        {m_otGps, ZRME_CLK_GPS_BIT, ZRME_CLK_GPS_MS, out.m_dGpsBiasSec, out.m_dGpsBiasUncSec, 575, 584},
        {m_otGlns, ZRME_CLK_GLNS_BIT, ZRME_CLK_GLNS_MS, out.m_dGlnsBiasSec, out.m_dGlnsBiasUncSec, 593, 602}};
    for (auto& s : sides) {
        bool hasBit = (flags >> s.bit) & 1, hasMs = (flags >> s.ms) & 1;
        if (!hasMs) continue;
        if (s.f.m_ulLms != t) zrutl_assert_failed(kUnit, hasBit ? s.lineBit : s.lineMs);
        if (hasBit) out.m_otFlags.Insert(s.bit);
        out.m_otFlags.Insert(s.ms);
        // The filter state is not wrapped, so it is reduced here to the level reported: 0.0323
        // becomes 0.0123 at bit level and 0.0003 at millisecond level.
        s.off = mod_pos(s.f.m_dX, hasBit ? 0.02 : 0.001);
        s.unc = sqrt(s.f.m_dP);
    }
    if ((flags >> ZRME_CLK_OSC) & 1) {
        if (m_otDrift.m_ulLms != t) zrutl_assert_failed(kUnit, 611);
        double x = 0, sd = 0;
        if (GetDrift(t, x, sd)) {
            out.m_otFlags.Insert(ZRME_CLK_OSC);
            out.m_dOscOff = x;
            out.m_dOscUnc = sd;
        }
    }
}

void ZrMeMkf::Output(u32 targetLms, u8 flags) {
    ZrMeClkModel in;
    in.m_ulLms = targetLms;
    BuildClockInput(in, flags);
    if (zrutl_log_enabled(78)) {
        long b[4];
        split(in.m_dGpsBiasSec, b);
        zrutl_log->Printf(78, "GPS %s=%lu><RST=%li.%03li.%03li.%03li,%g><DOPppb=%li,%li,%s>\n",
                          "<DMkfOut><LTMms", (unsigned long)targetLms, b[0], b[1], b[2], b[3],
                          in.m_dGpsBiasUncSec, (long)(in.m_dOscOff * 1e9), (long)(in.m_dOscUnc * 1e9),
                          in.m_otFlags.IsMember(ZRME_CLK_OSC) ? "ok" : "--");
        split(in.m_dGlnsBiasSec, b);
        zrutl_log->Printf(78, "GLNS %s=%lu><RST=%li.%03li.%03li.%03li,%g><DOPppb=%li,%li,%s>\n",
                          "<DMkfOut><LTMms", (unsigned long)targetLms, b[0], b[1], b[2], b[3],
                          in.m_dGlnsBiasUncSec, (long)(in.m_dOscOff * 1e9), (long)(in.m_dOscUnc * 1e9),
                          in.m_otFlags.IsMember(ZRME_CLK_OSC) ? "ok" : "--");
    }
    // Handed over even with no flags set, since the clock model must still move to this epoch's
    // time.
    m_pClkMod->SetClkModFromMkf(in);
}

// p is a variance in seconds squared. The value counts as millisecond level only, so the bit flag
// is removed.
void ZrMeMkf::OverrideGpsBias(u32 lms, double x, double p) {
    m_otGps.m_ulLms = lms;
    m_otGps.m_dX = x;
    m_otGps.m_dP = p;
    m_otGps.m_otFlags.Insert(ZRME_CLK_GPS_MS);
    m_otGps.m_otFlags.Remove(ZRME_CLK_GPS_BIT);
    // Without this, a pending restart would wipe the override at the next update.
    m_bRestartGps = 0;
    ZR_LOG(79, "<DMkfCbGps><LTMms=%lu><STATEus(X,P)=(%.8f,%.8f)><KF-OVER>\n", (unsigned long)lms, x * 1e6,
           p * 1e12);
}

// x is a ratio, not ppb, and p its variance: 50 ppb is passed as 5e-8.
void ZrMeMkf::OverrideDrift(u32 lms, double x, double p) {
    m_otDrift.m_ulLms = lms;
    m_otDrift.m_dX = x;
    m_otDrift.m_dP = p;
    m_otDrift.m_otFlags.Insert(ZRME_CLK_OSC);
    m_bRestartDrift = 0;
    ZR_LOG(79, "<DMkfCbDot><LTMms=%lu><STATEppb(X,P)=(%.8f,%.8f)><FLG=%08x><KF-OVER>\n", (unsigned long)lms,
           x * 1e9, p * 1e18, (unsigned)m_otDrift.m_otFlags.GetWord(0));
}
